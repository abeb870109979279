#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTimerManager.hpp>
#include <runtime/ZyTimerServer.hpp>
#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyOperatingSystem.hpp>
#include <plat/neutrino.h>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" int plat__spin_us(int us);

using fwtest::FrameworkTest;

namespace
{
struct SExpiry
{
    CZyTimer const* timer;
    bool reusable;
    std::uint32_t tick;
    std::uint64_t tick64;
};

class CTimerRecorder : public IZyTimerConsumer
{
public:
    void processEvent(CZyTimerEvent const& event) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mExpiries.push_back({event.getTimer(), event.isReusable(), CZyTimerManager::getCurrentTickMs(),
                             CZyTimerManager::getCurrentTick64()});
        mCount.fetch_add(1);
    }
    std::vector<SExpiry> expiries()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mExpiries;
    }
    int count() const { return mCount.load(); }

private:
    std::mutex mMutex;
    std::vector<SExpiry> mExpiries;
    std::atomic<int> mCount{0};
};

// A consumer with its timers, built and destroyed in the event thread.
struct STimers
{
    CTimerRecorder consumer;
    CZyTimer first{consumer, "first"};
    CZyTimer second{consumer, "second"};
};

class TimerTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        mThread = startEventThread("EvA");
        runIn(mThread, [this] { mTimers.reset(new STimers); });
    }
    void TearDown() override
    {
        runIn(mThread, [this] { mTimers.reset(); });
        FrameworkTest::TearDown();
    }
    CZyTimerManager& manager() { return *CZyTimerManager::getInstance(); }

    unsigned short mThread = 32767;
    std::unique_ptr<STimers> mTimers;
};
} // namespace

TEST_F(TimerTest, RestartMovesTheTimerAndNeverListsItTwice)
{
    runIn(mThread,
          [this]
          {
              mTimers->first.start(100000, 1);
              mTimers->first.start(200000, 1);
              EXPECT_EQ(1u, manager().getTable().getCount());
              EXPECT_GT(mTimers->first.getTimePending(), 100000u);
              mTimers->first.stop();
              EXPECT_EQ(0u, manager().getTable().getCount());
              EXPECT_EQ(0xFFFFFFFFu, mTimers->first.getTimePending());
          });
}

TEST_F(TimerTest, IntervalZeroExpiresInTheNextPass)
{
    runIn(mThread, [this] { mTimers->first.start(0, 1); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mTimers->consumer.count() == 1; }));
    runIn(mThread, [this] { EXPECT_FALSE(mTimers->first.isRunning()); });
}

TEST_F(TimerTest, EqualExpiriesFireLowerAddressFirstWithOneReusedAndOneNewEvent)
{
    CZyTimer* low = &mTimers->first < &mTimers->second ? &mTimers->first : &mTimers->second;
    CZyTimer* high = low == &mTimers->first ? &mTimers->second : &mTimers->first;
    runIn(mThread,
          [&]
          {
              do
              {
                  high->start(50, 1);
                  low->start(50, 1);
              } while (high->getNextExpiry() != low->getNextExpiry());
          });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mTimers->consumer.count() == 2; }));
    std::vector<SExpiry> const seen = mTimers->consumer.expiries();
    EXPECT_EQ(low, seen[0].timer);
    EXPECT_EQ(high, seen[1].timer);
    EXPECT_TRUE(seen[0].reusable);
    EXPECT_FALSE(seen[1].reusable);
}

TEST_F(TimerTest, StopRemovesAnAlreadyQueuedExpiry)
{
    runIn(mThread,
          [this]
          {
              mTimers->first.start(10, 1);
              mTimers->second.start(10, 1);
              CZyTimerManager& m = manager();
              EXPECT_EQ(2u, m.getTable().fireTimeouts(CZyTimerManager::getCurrentTick64() + 10, m.getDispatcher()));
              EXPECT_EQ(2u, mTimers->consumer.getPendingCount());
              mTimers->first.stop();  // holds the reusable event
              mTimers->second.stop(); // holds a new one
              EXPECT_EQ(0u, mTimers->consumer.getPendingCount());
              m.getDispatcher().dispatchInternalEvents();
              // The reusable event is free again for the next expiry.
              mTimers->first.start(0, 1);
          });
    ASSERT_TRUE(fwtest::waitUntil([&] { return mTimers->consumer.count() == 1; }));
    std::vector<SExpiry> const seen = mTimers->consumer.expiries();
    EXPECT_EQ(&mTimers->first, seen[0].timer);
    EXPECT_TRUE(seen[0].reusable);
}

TEST_F(TimerTest, CountedAndPeriodicTimers)
{
    runIn(mThread,
          [this]
          {
              mTimers->first.start(2, 3);
              mTimers->second.start(3, CZyTimer::CONTINUOUSLY);
          });
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            int first = 0;
            int second = 0;
            for (SExpiry const& e : mTimers->consumer.expiries())
            {
                (e.timer == &mTimers->first ? first : second) += 1;
            }
            return first >= 3 && second >= 6;
        }));
    runIn(mThread,
          [this]
          {
              EXPECT_FALSE(mTimers->first.isRunning());
              EXPECT_TRUE(mTimers->second.isRunning());
              mTimers->second.stop();
          });
    int first = 0;
    for (SExpiry const& e : mTimers->consumer.expiries())
    {
        first += e.timer == &mTimers->first ? 1 : 0;
    }
    EXPECT_EQ(3, first);
}

TEST_F(TimerTest, APeriodicTimerThreeIntervalsLateFiresThreeTimesInOnePass)
{
    runIn(mThread,
          [this]
          {
              mTimers->first.start(10, CZyTimer::CONTINUOUSLY);
              CZyTimerManager& m = manager();
              std::uint64_t const due = mTimers->first.getNextExpiry();
              EXPECT_EQ(3u, m.getTable().fireTimeouts(due + 20, m.getDispatcher()));
              EXPECT_EQ(due + 30, mTimers->first.getNextExpiry());
              m.getDispatcher().dispatchInternalEvents();
              mTimers->first.stop();
          });
    std::vector<SExpiry> const seen = mTimers->consumer.expiries();
    ASSERT_EQ(3u, seen.size());
    EXPECT_TRUE(seen[0].reusable);
    EXPECT_FALSE(seen[1].reusable);
    EXPECT_FALSE(seen[2].reusable);
}

TEST_F(TimerTest, CountZeroIsRefused)
{
    runIn(mThread,
          [this]
          {
              mTimers->first.start(5, 0);
              EXPECT_FALSE(mTimers->first.isRunning());
              EXPECT_EQ(0u, manager().getTable().getCount());
          });
    EXPECT_EQ(1, fwtest::countSlog(world(), "failed in CZyTimer"));
}

TEST_F(TimerTest, OutsideAnEventThreadStartAndStopAssert)
{
    CTimerRecorder consumer;
    CZyTimer timer(consumer, "outside");
    timer.start(5, 1);
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(2, fwtest::countSlog(world(), "failed in CZyTimer"));
}

TEST_F(TimerTest, APeriodicTimerKeepsItsPaceAcrossTheWrapOfTheMillisecondTick)
{
    std::uint64_t const wrap = 1ull << 32;
    std::uint64_t startTick = 0;
    runIn(mThread,
          [&]
          {
              // 300 ms before the 32-bit tick wraps.
              CZyTimerManager::setTickOffsetForTest(wrap - 300 - CZyTimerManager::getCurrentTick64());
              startTick = CZyTimerManager::getCurrentTick64();
              mTimers->first.start(20, CZyTimer::CONTINUOUSLY);
          });
    auto afterWrap = [&]
    {
        int n = 0;
        for (SExpiry const& e : mTimers->consumer.expiries())
        {
            n += e.tick64 >= wrap ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(fwtest::waitUntil([&] { return afterWrap() >= 3; }));
    runIn(mThread, [this] { mTimers->first.stop(); });
    ASSERT_LT(startTick, wrap);
    std::vector<SExpiry> const seen = mTimers->consumer.expiries();
    for (std::size_t i = 1; i < seen.size(); ++i)
    {
        EXPECT_LE(seen[i - 1].tick64, seen[i].tick64);
    }
    // Every interval since the start has fired (late ones in one pass).
    EXPECT_GE(static_cast<std::uint64_t>(seen.size()) + 1, (seen.back().tick64 - startTick) / 20);
    EXPECT_LT(seen.back().tick, 0x10000u); // the 32-bit tick did wrap
}

TEST_F(TimerTest, DumpOfTheTimerStatistics)
{
    ASSERT_TRUE(fwtest::setTraceLevel("sys_orvex_comm_itc_CZyTimer", "dumpTimerStatistics", ZyTraceLevel::MESSAGE));
    bool registered = false;
    CZyTraceCallbackManager* const callbacks = CZyTraceCallbackManager::getInstance();
    for (unsigned int i = 0; i < callbacks->getNumberOfCallbacks(); ++i)
    {
        CZyTraceCallbackDef* const c = callbacks->getCallbackDef(i);
        registered = registered ||
                     (c != nullptr && std::strcmp(c->getName(), "ZyDebug_dumpTimerStatistics") == 0 &&
                      std::strcmp(c->getDescription(), "Dumps the currently and maximum number of allocated CZyTimer "
                                                       "objects") == 0);
    }
    EXPECT_TRUE(registered);

    unsigned int const live = CZyTimer::getLiveCount();
    unsigned int const maximum = CZyTimer::getMaxLiveCount();
    EXPECT_GE(live, 2u);
    EXPECT_EQ(0, ZyDebug_dumpTimerStatistics(0));
    fwtest::setTraceLevel("sys_orvex_comm_itc_CZyTimer", "dumpTimerStatistics", 0);
    EXPECT_EQ(1, fwtest::countSlog(world(), "number of currently allocated CZyTimer objects: " + std::to_string(live)));
    EXPECT_EQ(1, fwtest::countSlog(world(), "max. number of allocated CZyTimer objects: " + std::to_string(maximum)));
}

namespace
{
std::atomic<int> gCallbacks(0);
int countCallback(void*)
{
    gCallbacks.fetch_add(1);
    return -1;
}
} // namespace

namespace
{
// A bare server of a given size in a world of its own.
class TimerServer : public ::testing::Test
{
protected:
    void start(unsigned int slots)
    {
        mWorld.enter();
        server = ZyTimer::createTimerServer(slots);
        ASSERT_NE(nullptr, server);
    }
    void TearDown() override
    {
        if (server != nullptr)
        {
            EXPECT_TRUE(ZyTimer::destroyTimerServer(server));
        }
    }
    plat::test::World mWorld;
    ZyTimer::SZyTimerServer* server = nullptr;
};
} // namespace

TEST_F(TimerServer, FullServerAnswersInvalidHandleWithEagain)
{
    start(2);
    std::uint32_t const a = ZyTimer::createTimer(*server);
    std::uint32_t const b = ZyTimer::createTimer(*server);
    EXPECT_EQ(1u, a); // the free list starts with the last slot
    EXPECT_EQ(0u, b);
    errno = 0;
    EXPECT_EQ(ZyTimer::INVALID_HANDLE, ZyTimer::createTimer(*server));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_TRUE(ZyTimer::destroyTimer(*server, a));
    EXPECT_FALSE(ZyTimer::destroyTimer(*server, a)); // a free slot
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(ZyTimer::setTimer(*server, 9, 1, &countCallback, nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(ZyTimer::destroyTimer(*server, ZyTimer::INVALID_HANDLE)); // nothing sent
    ZyTimer::SZyTimerServerInfo info;
    EXPECT_TRUE(ZyTimer::getTimerServerInfo(*server, info));
    EXPECT_EQ(server->threadId, info.threadId);
    EXPECT_TRUE(ZyTimer::destroyTimerServer(nullptr));
}

TEST_F(TimerServer, AStalePulseOfAReArmedSlotIsIgnored)
{
    start(4);
    std::uint32_t const handle = ZyTimer::createTimer(*server);
    gCallbacks = 0;
    std::uint64_t const later = ZyOperatingSystem::getMonotonicTime() + 60ull * 1000000000ull;
    ASSERT_TRUE(ZyTimer::setTimerAbs(*server, handle, later, &countCallback, nullptr));
    // The expiry pulse of an earlier arming arrives late.
    ASSERT_EQ(0, plat_msg_send_pulse(server->connectionId, 63, 0, static_cast<intptr_t>(handle)));
    // A request after the pulse is served after it.
    std::uint32_t const other = ZyTimer::createTimer(*server);
    EXPECT_NE(ZyTimer::INVALID_HANDLE, other);
    EXPECT_EQ(0, gCallbacks.load());
    EXPECT_EQ(static_cast<std::uint32_t>(ZyTimer::SLOT_ARMED), server->slots[handle].state);
    ASSERT_TRUE(ZyTimer::setTimer(*server, handle, 1, &countCallback, nullptr));
    ASSERT_TRUE(fwtest::waitUntil([] { return gCallbacks.load() == 1; }));
    EXPECT_TRUE(ZyTimer::setTimer(*server, handle, -1, nullptr, nullptr));
}

namespace
{
std::atomic<std::uint64_t> gCalledAt(0);
int stampCallback(void*)
{
    gCalledAt = ZyOperatingSystem::getMonotonicTime();
    gCallbacks.fetch_add(1);
    return -1;
}

// The state letter of this process's thread of that name ('?' for none).
char stateOfThread(char const* name)
{
    char state = '?';
    DIR* const tasks = opendir("/proc/self/task");
    while (dirent const* entry = tasks != nullptr ? readdir(tasks) : nullptr)
    {
        std::string const task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
        {
            continue;
        }
        std::string line;
        std::getline(std::ifstream(task + "/stat"), line);
        std::string::size_type const end = line.rfind(')');
        state = end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
    }
    if (tasks != nullptr)
    {
        closedir(tasks);
    }
    return state;
}
} // namespace

// Spinning (as where waiters spin), the server serves a run of requests,
// expires a slot at its due time and not before, once although both its wait
// and its timer find it due, and then sleeps.
TEST_F(TimerServer, ASpinningServerServesARunExpiresOnTimeOnceAndThenSleeps)
{
    struct SSpin
    {
        int const before = plat__spin_us(1000);
        ~SSpin() { plat__spin_us(before); }
    } const spin;
    start(4);
    std::uint32_t const handle = ZyTimer::createTimer(*server);
    ASSERT_NE(ZyTimer::INVALID_HANDLE, handle);
    std::uint64_t const later = ZyOperatingSystem::getMonotonicTime() + 60ull * 1000000000ull;
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(ZyTimer::setTimerAbs(*server, handle, later, &countCallback, nullptr));
        ASSERT_TRUE(ZyTimer::setTimer(*server, handle, -1, nullptr, nullptr));
    }
    gCallbacks = 0;
    for (int round = 0; round < 3; ++round)
    {
        std::uint64_t const due = ZyOperatingSystem::getMonotonicTime() + 3000000u;
        ASSERT_TRUE(ZyTimer::setTimerAbs(*server, handle, due, &stampCallback, nullptr));
        ASSERT_TRUE(fwtest::waitUntil([&] { return gCallbacks.load() == round + 1; }));
        EXPECT_GE(gCalledAt.load(), due);
        // The slot's own pulse, late: a request after it is served after it.
        ASSERT_EQ(0, plat_msg_send_pulse(server->connectionId, 63, 0, static_cast<intptr_t>(handle)));
        std::uint32_t const other = ZyTimer::createTimer(*server);
        ASSERT_NE(ZyTimer::INVALID_HANDLE, other);
        EXPECT_TRUE(ZyTimer::destroyTimer(*server, other));
        EXPECT_EQ(round + 1, gCallbacks.load());
        EXPECT_EQ(static_cast<std::uint32_t>(ZyTimer::SLOT_CREATED), server->slots[handle].state);
    }
    EXPECT_TRUE(fwtest::waitUntil([] { return stateOfThread("[timerServer]") == 'S'; }, 5000))
        << "state " << stateOfThread("[timerServer]");
}

TEST(TimerServerTable, SortedSlotTable)
{
    ZyTimer::SZyTimerInfo slots[3];
    std::memset(slots, 0, sizeof slots);
    slots[0].expiry = 30;
    slots[1].expiry = 10;
    slots[2].expiry = 10;
    std::vector<std::uint64_t> storage(8, 0);
    ZyTimer::SZyTimerTable* const table = reinterpret_cast<ZyTimer::SZyTimerTable*>(storage.data());
    ZyTimer::SZyTimerInfo** const records = table->records;
    for (ZyTimer::SZyTimerInfo& s : slots)
    {
        ZyTimer::insertTimer(*table, s);
    }
    ASSERT_EQ(3u, table->count);
    EXPECT_EQ(&slots[0], records[0]);
    EXPECT_EQ(&slots[2], records[1]); // same expiry: the higher address sorts first
    EXPECT_EQ(&slots[1], records[2]);
    EXPECT_EQ(0, ZyTimer::findTimerByTimeout(&slots[1], slots[1]));
    EXPECT_EQ(1, ZyTimer::findTimerByTimeout(&slots[0], slots[1]));
    EXPECT_EQ(-1, ZyTimer::findTimerByTimeout(&slots[1], slots[2]));
    gCallbacks = 0;
    slots[1].callback = &countCallback;
    ZyTimer::processTimers(*table, 10);
    EXPECT_EQ(1u, table->count);
    EXPECT_EQ(1, gCallbacks.load());
    ZyTimer::removeTimer(*table, slots[0]);
    EXPECT_EQ(0u, table->count);
}
