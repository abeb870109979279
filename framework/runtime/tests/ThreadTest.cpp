#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyThread.hpp>
#include <runtime/ZyThreadInfo.hpp>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using fwtest::FrameworkTest;
using fwtest::SThreadRow;

namespace
{
struct SProbe
{
    std::atomic<bool> constructed{false};
    std::atomic<int> constructedIn{-1};
    std::atomic<int> priorityAtConstruction{-1};
    std::atomic<int> priorityInRun{-1};
};

// Records where and at which priority it was built and run, then returns.
class CProbeRunnable : public IZyRunnable
{
public:
    explicit CProbeRunnable(SProbe& probe) : mProbe(probe)
    {
        mProbe.constructedIn = CZyThread::currentContextID();
        mProbe.priorityAtConstruction = CZyThread::getOSPriority(CZyThread::CURRENT_CONTEXT_ID);
        mProbe.constructed = true;
    }
    void run() override { mProbe.priorityInRun = CZyThread::getOSPriority(CZyThread::CURRENT_CONTEXT_ID); }
    void stop() override {}

private:
    SProbe& mProbe;
};

// Small server: the root, one thread and its timer manager leave two slots.
class ThreadTableTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<SThreadRow> rows = defaultRows();
        rows.push_back({"Low", 20, fwtest::defaultParam(20), ""});
        rows.push_back({"Mapped", 21, fwtest::defaultParam(), "MappedRunName"});
        ZyOSTypes::SZyThreadParam partitioned = fwtest::defaultParam();
        partitioned.partitionId = 77;
        rows.push_back({"Partitioned", 22, partitioned, ""});
        bringUp(rows, 5, 32);
    }
};
} // namespace

TEST_F(ThreadTableTest, UnknownNameAndDuplicateContextIdFailAndLeaveNothingBehind)
{
    EXPECT_EQ(32767, startEventThread("NoSuchThread"));
    ASSERT_EQ(1, startEventThread("EvA"));
    // Each failed attempt would hold a timer slot if it leaked one.
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(32767, startEventThread("EvA"));
    }
    ZyOSTypes::SZyThreadInfo infos[8];
    EXPECT_EQ(2u, CZyThread::getLocalThreadInfo(infos, 8));
    EXPECT_EQ(2, startEventThread("EvB"));
}

TEST_F(ThreadTableTest, StartReturnsOnceTheRunnableWasBuiltInTheNewThread)
{
    SProbe probe;
    unsigned short const id = TZyThread<CProbeRunnable>::start("Mapped", probe);
    ASSERT_EQ(21, id);
    EXPECT_TRUE(probe.constructed);
    EXPECT_EQ(21, probe.constructedIn);
    ZyOSTypes::SZyThreadInfo info;
    ASSERT_TRUE(CZyThread::getLocalThreadInfo(id, info));
    EXPECT_STREQ("MappedRunName", info.threadName);
    EXPECT_STREQ("fwtest", info.processName);
    EXPECT_EQ(0, CZyThread::parentContextID(id));
    EXPECT_TRUE(CZyThread::join(id));
    EXPECT_FALSE(CZyThread::join(id));
}

TEST_F(ThreadTableTest, ThreadStartsAtItsCreatorsHigherPriorityAndLowersItselfInRun)
{
    int const before = CZyThread::getOSPriority(CZyThread::CURRENT_CONTEXT_ID);
    ASSERT_TRUE(CZyThread::setOSPriority(50, CZyThread::CURRENT_CONTEXT_ID));
    SProbe probe;
    unsigned short const id = TZyThread<CProbeRunnable>::start("Low", probe);
    ASSERT_EQ(20, id);
    EXPECT_EQ(50, probe.priorityAtConstruction);
    ASSERT_TRUE(fwtest::waitUntil([&] { return CZyThread::hasTerminated(id); }));
    EXPECT_EQ(20, probe.priorityInRun);
    EXPECT_EQ(20, CZyThread::getOSPriority(id));
    EXPECT_TRUE(CZyThread::join(id));
    CZyThread::setOSPriority(before, CZyThread::CURRENT_CONTEXT_ID);
}

TEST_F(ThreadTableTest, APartitionThatCannotBeJoinedIsLoggedAndTheThreadStarts)
{
    SProbe probe;
    unsigned short const id = TZyThread<CProbeRunnable>::start("Partitioned", probe);
    ASSERT_EQ(22, id);
    EXPECT_TRUE(probe.constructed);
    bool logged = false;
    for (plat::test::SlogRecord const& record : world().slog("local"))
    {
        if (record.text.find("APS partition ID: 77 could not be set") != std::string::npos)
        {
            logged = true;
            EXPECT_EQ(5, record.severity);
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(CZyThread::join(id));
}

TEST_F(FrameworkTest, QueriesOutsideFrameworkThreadsAndRefusedIds)
{
    EXPECT_FALSE(CZyThread::join(65535));
    EXPECT_FALSE(CZyThread::join(32767));
    EXPECT_FALSE(CZyThread::stop(32767));
    EXPECT_EQ(0, CZyThread::currentContextID());
    unsigned short context = 0;
    std::uint32_t limit = 0;
    CZyThread* thread = reinterpret_cast<CZyThread*>(1);
    CZyThreadLocalStorage::TLSEntry* slot = reinterpret_cast<CZyThreadLocalStorage::TLSEntry*>(1);
    std::thread outside(
        [&]
        {
            context = CZyThread::currentContextID();
            limit = CZyThread::getWatchdogLimit();
            thread = CZyThread::getCurrentThread();
            slot = CZyThread::getTLSEntry(0);
        });
    outside.join();
    EXPECT_EQ(32767, context);
    EXPECT_EQ(0xFFFFFFFFu, limit);
    EXPECT_EQ(nullptr, thread);
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(32767, CZyThread::parentContextID(9));
    EXPECT_EQ(0u, CZyThread::getOSThreadID(9));
}

namespace
{
struct SCounts
{
    std::atomic<int> initialized{0};
    std::atomic<int> destroyed{0};
};
SCounts gKeyCounts;

class CCountingKey : public CZyThreadLocalStorage
{
public:
    void initialize(TLSEntry& entry) override
    {
        entry.value = 7;
        ++gKeyCounts.initialized;
    }
    void destroy(TLSEntry&) override { ++gKeyCounts.destroyed; }
};

class StorageTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        mKey.reset(new CCountingKey);
        gKeyCounts.initialized = 0;
        gKeyCounts.destroyed = 0;
        bringUp(defaultRows());
    }
    void TearDown() override
    {
        bringDown();
        mKey.reset();
    }
    std::unique_ptr<CCountingKey> mKey;
};
} // namespace

TEST_F(StorageTest, KeysBeforeSetUpGetSlotsInEveryThreadAndLaterKeysNone)
{
    ASSERT_GE(mKey->getIndex(), 0);
    EXPECT_EQ(1, gKeyCounts.initialized); // the root
    CZyThreadLocalStorage late;
    EXPECT_EQ(-1, late.getIndex());
    EXPECT_EQ(nullptr, CZyThread::getTLSEntry(-1));
    EXPECT_EQ(nullptr, late.getEntry());

    unsigned short const id = startEventThread("EvA");
    std::uintptr_t seen = 0;
    std::uintptr_t after = 0;
    runIn(id,
          [&]
          {
              seen = mKey->getEntry()->value;
              CZyThreadLocalStorage::TLSEntry e;
              e.value = 99;
              mKey->set(e);
              after = CZyThread::getTLSEntry(mKey->getIndex())->value;
          });
    EXPECT_EQ(7u, seen);
    EXPECT_EQ(99u, after);
    EXPECT_EQ(2, gKeyCounts.initialized);
    EXPECT_TRUE(joinThread(id));
    EXPECT_EQ(1, gKeyCounts.destroyed);
}

namespace
{
std::vector<std::string> gCleanups;
void cleanupF()
{
    gCleanups.push_back("f");
}
void cleanupG()
{
    gCleanups.push_back("g");
}

void returnsWithoutRun(void* argument, CZyThread&)
{
    *static_cast<int*>(argument) = 1;
}
} // namespace

TEST_F(FrameworkTest, CleanupFunctionsRunLastAddedFirstAfterTheJoin)
{
    gCleanups.clear();
    unsigned short const id = startEventThread("EvA");
    runIn(id,
          []
          {
              CZyThread::addCleanup(&cleanupF);
              CZyThread::addCleanup(&cleanupG);
          });
    EXPECT_TRUE(gCleanups.empty());
    ASSERT_TRUE(joinThread(id));
    EXPECT_EQ((std::vector<std::string>{"g", "f"}), gCleanups);
}

TEST_F(FrameworkTest, ThreadFunctionThatNeverRunsARunnableReleasesItsStarter)
{
    int ran = 0;
    unsigned short const id = CZyThread::start(&returnsWithoutRun, &ran, "EvB");
    ASSERT_EQ(2, id);
    EXPECT_EQ(1, ran);
    EXPECT_TRUE(fwtest::waitUntil([&] { return CZyThread::hasTerminated(id); }));
    EXPECT_TRUE(CZyThread::join(id));
}

namespace
{
class CTerminating : public IZyRunnable
{
public:
    explicit CTerminating(std::atomic<bool>& destroyed) : mDestroyed(destroyed) {}
    ~CTerminating() override { mDestroyed = true; }
    void run() override { CZyThread::terminate(); }
    void stop() override {}

private:
    std::atomic<bool>& mDestroyed;
};
} // namespace

TEST_F(FrameworkTest, TerminateEndsOnlyTheCallingThread)
{
    unsigned short const other = startEventThread("EvA");
    std::atomic<bool> destroyed(false);
    unsigned short const id = TZyThread<CTerminating>::start("EvB", destroyed);
    ASSERT_EQ(2, id);
    ASSERT_TRUE(fwtest::waitUntil([&] { return CZyThread::hasTerminated(id); }));
    EXPECT_TRUE(CZyThread::join(id));
    EXPECT_TRUE(destroyed); // the stack was unwound
    EXPECT_EQ(1, fwtest::countSlog(world(), "terminating thread \"EvB\""));
    unsigned short seen = 0;
    runIn(other, [&] { seen = CZyThread::currentContextID(); });
    EXPECT_EQ(other, seen);
}

TEST_F(FrameworkTest, LocalThreadInfoListsTheRootFirst)
{
    startEventThread("EvA");
    startEventThread("EvB");
    ZyOSTypes::SZyThreadInfo infos[8];
    ASSERT_EQ(3u, CZyThread::getLocalThreadInfo(infos, 8));
    EXPECT_EQ(0, infos[0].contextId);
    EXPECT_STREQ("Root", infos[0].threadName);
    EXPECT_STREQ("fwtest", infos[0].processName);
    EXPECT_EQ(static_cast<std::uint32_t>(getpid()), infos[0].processId);
    EXPECT_GT(infos[0].executionTime, 0u);
    std::vector<int> others = {infos[1].contextId, infos[2].contextId};
    std::sort(others.begin(), others.end());
    EXPECT_EQ((std::vector<int>{1, 2}), others);
    EXPECT_EQ(1u, CZyThread::getLocalThreadInfo(infos, 1));
}

TEST(ThreadInfoVector, OutOfRangeYieldsTheDefaultRecordAndCopiesShare)
{
    // A count and two records, as a debug command hands them over.
    std::vector<std::uint64_t> buffer(
        (sizeof(ZyOSTypes::SZyThreadInfoArray) + sizeof(ZyOSTypes::SZyThreadInfo)) / sizeof(std::uint64_t) + 1, 0);
    ZyOSTypes::SZyThreadInfoArray* const array = reinterpret_cast<ZyOSTypes::SZyThreadInfoArray*>(buffer.data());
    array->count = 2;
    ZyOSTypes::SZyThreadInfo* const records = array->infos;
    records[0].contextId = 4;
    records[0].processName = nullptr;
    records[1].contextId = 5;
    records[1].processName = "proc";

    CZyThreadInfoVector vector(array);
    CZyThreadInfoVector copy;
    copy = vector;
    ASSERT_EQ(2u, copy.size());
    EXPECT_EQ(4, copy[0].contextId);
    EXPECT_STREQ("", copy[0].processName);
    EXPECT_STREQ("proc", copy[1].processName);
    for (int bad : {-1, 2})
    {
        CZyThreadInfo const& record = vector[bad];
        EXPECT_EQ(32767, record.contextId);
        EXPECT_EQ(-2, record.processIndex);
        EXPECT_EQ(0xFFFFFFFFu, record.processId);
    }
    EXPECT_EQ(0u, CZyThreadInfoVector(nullptr).size());
}
