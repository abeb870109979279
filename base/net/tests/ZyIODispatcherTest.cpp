// The reactor: registration rules, dispatch order, cancellation, timers.
#include <corekit_net/ZyIODescriptorDevice.hpp>
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOPipe.hpp>

#include "NetTestUtil.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

namespace
{
// A handler that records its calls and runs a test action.
template <class TTraits> class Probe : public ZyIO::HandlerBase
{
public:
    typedef TTraits EventTraits;

    Probe(std::string name, std::vector<std::string>& log, std::function<bool(int, short)> action,
          int* deaths = nullptr)
        : mName(std::move(name)), mLog(log), mAction(std::move(action)), mDeaths(deaths)
    {
    }
    ~Probe() override
    {
        if (mDeaths != nullptr)
        {
            ++*mDeaths;
        }
    }
    bool eval(int fd, short revents) override
    {
        mLog.push_back(mName);
        return mAction(fd, revents);
    }

private:
    std::string mName;
    std::vector<std::string>& mLog;
    std::function<bool(int, short)> mAction;
    int* mDeaths;
};
typedef Probe<ZyIO::ReadEventTraits> ReadProbe;
typedef Probe<ZyIO::WriteEventTraits> WriteProbe;

bool once(int, short)
{
    return false;
}

struct PairFixture : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE(ZyIO::Pipe::create(fds)); }
    void TearDown() override { ZyIO::Pipe::destroy(fds); }

    // Runs turns until pred holds or the turn budget runs out.
    bool turnUntil(std::function<bool()> pred, int turns = 50)
    {
        while (!pred() && turns-- > 0)
        {
            // A timer bounds every wait of the test.
            ZyIO::NativeTimer guard(d);
            guard.start(1000, [](ZyIO::error_code) { return false; });
            if (d.poll(0) != 0)
            {
                return false;
            }
        }
        return pred();
    }

    ZyIO::Dispatcher d{8};
    int fds[2] = {-1, -1};
    std::vector<std::string> log;
};
} // namespace

TEST_F(PairFixture, WritesCompleteInQueueingOrderIncludingWritesQueuedByCallbacks)
{
    d.enqueueEvent(fds[0], new WriteProbe("w1", log,
                                          [&](int fd, short)
                                          {
                                              d.enqueueEvent(fd, new WriteProbe("w3", log, once));
                                              return false;
                                          }));
    d.enqueueEvent(fds[0], new WriteProbe("w2", log, once));
    ASSERT_TRUE(turnUntil([&] { return log.size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"w1", "w2", "w3"}), log);
    EXPECT_EQ(0, d.getMask(fds[0]));
}

TEST_F(PairFixture, OnlyTheHeadOfTheWriteQueueRunsAndKeepsItsPlace)
{
    int calls = 0;
    d.enqueueEvent(fds[0], new WriteProbe("head", log, [&](int, short) { return ++calls < 3; }));
    d.enqueueEvent(fds[0], new WriteProbe("next", log, once));
    ASSERT_TRUE(turnUntil([&] { return log.size() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"head", "head", "head", "next"}), log);
}

TEST_F(PairFixture, ReadHandlerThatStaysDoesNotReattach)
{
    int reads = 0;
    d.enqueueEvent(fds[0], new ReadProbe("r", log,
                                         [&](int fd, short revents)
                                         {
                                             EXPECT_EQ(POLLIN, revents);
                                             char c;
                                             EXPECT_EQ(1, ::read(fd, &c, 1));
                                             return ++reads < 3;
                                         }));
    unsigned long const attaches = d.getAttachCount();
    ASSERT_EQ(3, ::write(fds[1], "abc", 3));
    ASSERT_TRUE(turnUntil([&] { return reads == 3; }));
    // One detach when the handler finished, nothing while it stayed.
    EXPECT_EQ(attaches + 1, d.getAttachCount());
    EXPECT_EQ(0, d.getMask(fds[0]));
}

TEST_F(PairFixture, InputGoesFirstAndBothDirectionsAreServed)
{
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    int reads = 0;
    d.enqueueEvent(fds[0], new ReadProbe("r", log, [&](int, short) { return ++reads < 5; })); // never drains
    d.enqueueEvent(fds[0], new WriteProbe("w", log, once));
    ASSERT_TRUE(turnUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ("r", log[0]);
    EXPECT_EQ("w", log[1]); // a readable descriptor does not starve its writer
}

TEST_F(PairFixture, CancellationRemovesWithoutCallAndKeepsOthers)
{
    int deaths = 0;
    unsigned int const r = d.enqueueEvent(fds[0], new ReadProbe("r", log, once, &deaths));
    unsigned int const w1 = d.enqueueEvent(fds[0], new WriteProbe("w1", log, once, &deaths));
    d.enqueueEvent(fds[0], new WriteProbe("w2", log, once, &deaths));
    EXPECT_EQ(POLLIN | POLLOUT, d.getMask(fds[0]));

    unsigned long const attaches = d.getAttachCount();
    EXPECT_EQ(0, d.removeEvent(fds[0], 12345)); // not pending: nothing, no re-attach
    EXPECT_EQ(0, d.removeEvent(fds[1], r));
    EXPECT_EQ(attaches, d.getAttachCount());

    EXPECT_EQ(1, d.removeEvent(fds[0], r));
    EXPECT_EQ(POLLOUT, d.getMask(fds[0]));
    EXPECT_EQ(1, d.removeEvent(fds[0], w1));
    EXPECT_EQ(2, deaths);
    ASSERT_TRUE(turnUntil([&] { return log.size() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"w2"}), log);
    EXPECT_EQ(3, deaths);

    // A cancelled read may be replaced by a new one.
    unsigned int const r2 = d.enqueueEvent(fds[0], new ReadProbe("r2", log, once));
    EXPECT_EQ(1, d.removeEvent(fds[0], r2));
    d.enqueueEvent(fds[0], new ReadProbe("r3", log, once));
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    ASSERT_TRUE(turnUntil([&] { return log.size() == 2; }));
    EXPECT_EQ("r3", log[1]);
}

TEST_F(PairFixture, CallbacksMayCancelAndClearTheirOwnDescriptor)
{
    int deaths = 0;
    unsigned int selfId = 0;
    unsigned int otherId = 0;
    // Cancels itself and returns true: deleted once, never called again.
    selfId = d.enqueueEvent(fds[0], new WriteProbe(
                                        "self", log,
                                        [&](int fd, short)
                                        {
                                            EXPECT_EQ(1, d.removeEvent(fd, selfId));
                                            EXPECT_EQ(1, d.removeEvent(fd, otherId));
                                            return true;
                                        },
                                        &deaths));
    otherId = d.enqueueEvent(fds[0], new WriteProbe("other", log, once, &deaths));
    d.enqueueEvent(fds[0], new WriteProbe(
                               "last", log,
                               [&](int fd, short)
                               {
                                   // Clearing from inside drops everything, the running handler after it returns.
                                   d.enqueueEvent(fd, new ReadProbe("read", log, once, &deaths));
                                   d.doRemoveAll(fd);
                                   return true;
                               },
                               &deaths));
    ASSERT_TRUE(turnUntil([&] { return log.size() == 2; }));
    // Nothing left to run; give the loop a few turns to prove it.
    turnUntil([] { return false; }, 3);
    EXPECT_EQ((std::vector<std::string>{"self", "last"}), log);
    EXPECT_EQ(4, deaths);
    EXPECT_EQ(0, d.getMask(fds[0]));
}

TEST_F(PairFixture, ClosingADeviceDropsPendingOperationsWithoutCalls)
{
    int deaths = 0;
    int fd = ::dup(fds[0]);
    ZyIO::DescriptorDevice device(&d, fd);
    d.enqueueEvent(fd, new ReadProbe("r", log, once, &deaths));
    d.enqueueEvent(fd, new WriteProbe("w", log, once, &deaths));
    EXPECT_EQ(0, device.close());
    EXPECT_EQ(-1, device.getDescriptor());
    EXPECT_EQ(2, deaths);
    EXPECT_EQ(0, device.close());
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    turnUntil([] { return false; }, 2);
    EXPECT_TRUE(log.empty());
}

TEST_F(PairFixture, HangUpReachesTheReadHandler)
{
    short seen = 0;
    d.enqueueEvent(fds[0], new ReadProbe("r", log,
                                         [&](int fd, short revents)
                                         {
                                             seen = revents;
                                             char c;
                                             EXPECT_EQ(0, ::read(fd, &c, 1));
                                             return false;
                                         }));
    ::close(fds[1]);
    fds[1] = -1;
    ASSERT_TRUE(turnUntil([&] { return log.size() == 1; }));
    EXPECT_NE(0, seen & (POLLIN | POLLHUP));
}

TEST(ZyIODispatcher, QueueingOnAClosedDescriptorDeletesTheHandler)
{
    ZyIO::Dispatcher d;
    std::vector<std::string> log;
    int deaths = 0;
    EXPECT_EQ(0u, d.enqueueEvent(-1, new ReadProbe("r", log, once, &deaths)));
    EXPECT_EQ(1, deaths);
    EXPECT_TRUE(log.empty());
}

TEST(ZyIODispatcher, SecondReadOnOneDescriptorIsRefused)
{
    ZyIO::Dispatcher d;
    int fds[2];
    ASSERT_TRUE(ZyIO::Pipe::create(fds));
    std::vector<std::string> log;
    int deaths = 0;
    d.enqueueEvent(fds[0], new ReadProbe("r1", log, once, &deaths));
    NetTest::ExpectAssertions quiet(1);
    d.enqueueEvent(fds[0], new ReadProbe("r2", log, once, &deaths));
    EXPECT_EQ(1u, quiet.occurred());
    EXPECT_EQ(1, deaths);
    d.doRemoveAll(fds[0]);
    EXPECT_EQ(2, deaths);
    ZyIO::Pipe::destroy(fds);
}

namespace
{
// Records what the base hands to the dispatcher, to check the id rules.
class IdDispatcher : public ZyIO::DispatcherBase<IdDispatcher>
{
public:
    int doEnqueueEvent(int, ZyIO::HandlerBase* handler, short mask)
    {
        masks.push_back(mask);
        delete handler;
        return 0;
    }
    int poll(int) { return turns-- > 0 ? 0 : -1; }
    void setLastId(unsigned int id) { mLastId = id; }

    std::vector<short> masks;
    int turns = 0;
};
} // namespace

TEST(ZyIODispatcherBase, IdsWrapAndSkipZeroAndKindsGiveTheMask)
{
    IdDispatcher d;
    std::vector<std::string> log;
    EXPECT_EQ(1u, d.enqueueEvent(3, new ReadProbe("r", log, once)));
    d.setLastId(0xFFFFFFFEu);
    EXPECT_EQ(0xFFFFFFFFu, d.enqueueEvent(3, new WriteProbe("w", log, once)));
    EXPECT_EQ(1u, d.enqueueEvent(3, new ReadProbe("r", log, once)));
    EXPECT_EQ(2u, d.enqueueEvent(3, new ReadProbe("r", log, once)));
    EXPECT_EQ((std::vector<short>{POLLIN, POLLOUT, POLLIN, POLLIN}), d.masks);
}

TEST(ZyIODispatcherBase, RunEndsWithTheStopValueOrMinusOne)
{
    IdDispatcher d;
    d.turns = 5;
    EXPECT_EQ(-1, d.run());
    EXPECT_EQ(-1, d.getExitValue());

    ZyIO::Dispatcher real;
    int fds[2];
    ASSERT_TRUE(ZyIO::Pipe::create(fds));
    std::vector<std::string> log;
    real.enqueueEvent(fds[0], new ReadProbe("stop", log,
                                            [&](int, short)
                                            {
                                                real.stop(7);
                                                return false;
                                            }));
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    EXPECT_EQ(7, real.run());
    EXPECT_EQ(1u, log.size());
    ZyIO::Pipe::destroy(fds);
}

TEST(ZyIONativeTimer, FiresAgainOnlyWhileTheCallbackSaysSo)
{
    ZyIO::Dispatcher d;
    ZyIO::NativeTimer timer(d);
    std::vector<std::int64_t> at;
    std::int64_t const start = NetTest::nowMs();
    ASSERT_TRUE(timer.start(30,
                            [&](ZyIO::error_code ec)
                            {
                                EXPECT_EQ(0, ec);
                                at.push_back(NetTest::nowMs() - start);
                                if (at.size() == 3)
                                {
                                    d.stop(0);
                                }
                                return at.size() < 3;
                            }));
    EXPECT_FALSE(timer.start(30, [](ZyIO::error_code) { return false; })); // already running
    EXPECT_EQ(0, d.run());
    ASSERT_EQ(3u, at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
    {
        EXPECT_GE(at[i], static_cast<std::int64_t>(30 * (i + 1)) - 2);
    }
    EXPECT_LT(at[2], 1000);
    EXPECT_FALSE(timer.isPending());
}

TEST(ZyIONativeTimer, StoppedAndDestroyedTimersDoNotFire)
{
    ZyIO::Dispatcher d;
    int fired = 0;
    auto count = [&](ZyIO::error_code)
    {
        ++fired;
        return true;
    };
    ZyIO::NativeTimer stopped(d);
    ASSERT_TRUE(stopped.start(5, count));
    {
        ZyIO::NativeTimer destroyed(d);
        ASSERT_TRUE(destroyed.start(5, count));
    }
    ::usleep(20000); // both have expired in the kernel by now
    stopped.stop();
    EXPECT_FALSE(stopped.isPending());

    ZyIO::NativeTimer end(d);
    ASSERT_TRUE(end.start(40,
                          [&](ZyIO::error_code)
                          {
                              d.stop(0);
                              return false;
                          }));
    EXPECT_EQ(0, d.run());
    EXPECT_EQ(0, fired);
}

TEST(ZyIONativeTimer, CallbackMayStopRestartOrDestroyItsTimer)
{
    ZyIO::Dispatcher d;
    int calls = 0;
    ZyIO::NativeTimer restarted(d);
    // Restarting from inside wins over the true result (no double arming).
    ASSERT_TRUE(restarted.start(5,
                                [&](ZyIO::error_code)
                                {
                                    ++calls;
                                    EXPECT_TRUE(restarted.start(10,
                                                                [&](ZyIO::error_code)
                                                                {
                                                                    ++calls;
                                                                    return false;
                                                                }));
                                    return true;
                                }));
    ZyIO::NativeTimer* self = new ZyIO::NativeTimer(d);
    ASSERT_TRUE(self->start(5,
                            [&](ZyIO::error_code)
                            {
                                ++calls;
                                delete self;
                                self = nullptr;
                                return true; // its timer is gone: nothing is re-armed
                            }));
    ZyIO::NativeTimer end(d);
    ASSERT_TRUE(end.start(80,
                          [&](ZyIO::error_code)
                          {
                              d.stop(0);
                              return false;
                          }));
    EXPECT_EQ(0, d.run());
    EXPECT_EQ(3, calls);
    EXPECT_EQ(nullptr, self);
    EXPECT_FALSE(restarted.isPending());
}

TEST(ZyIONativeTimer, TimerOutlivingItsDispatcherStaysIdle)
{
    ZyIO::Dispatcher* d = new ZyIO::Dispatcher;
    ZyIO::NativeTimer timer(d);
    ASSERT_TRUE(timer.start(1000, [](ZyIO::error_code) { return false; }));
    delete d;
    EXPECT_EQ(nullptr, timer.getDispatcher());
    EXPECT_FALSE(timer.isPending());
    EXPECT_FALSE(timer.start(10, [](ZyIO::error_code) { return false; }));
}

TEST_F(PairFixture, ServesDescriptorsBeyondASelectSet)
{
    int const high = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 1100);
    if (high < 0)
    {
        GTEST_SKIP() << "descriptor limit below 1100";
    }
    d.enqueueEvent(high, new ReadProbe("high", log,
                                       [](int fd, short)
                                       {
                                           char c;
                                           return ::read(fd, &c, 1) != 1;
                                       }));
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    EXPECT_TRUE(turnUntil([&] { return log.size() == 1; }));
    EXPECT_EQ(0, d.getMask(high));
    ::close(high);
}
