#include "DispatcherTestKit.hpp"

#include <someip/TimerQNX.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

using namespace SomeIP;
using namespace someip_test;

namespace
{

// The dispatcher run in a thread of its own, with a command queue registered
// so that other threads post.
class DispatcherInThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        queue.registerDispatcherToThis(disp);
        disp.setInternalCounter(counter);
        loop = std::async(std::launch::async, [this] { disp.run(); });
        // The loop runs once it has handled a command.
        ASSERT_TRUE(inLoop([] {}));
    }
    void TearDown() override
    {
        if (loop.valid())
        {
            disp.stop();
            EXPECT_TRUE(ready(loop));
        }
    }

    // Runs f in the dispatching thread; false when it did not run in time.
    bool inLoop(std::function<void()> f)
    {
        auto done = std::make_shared<std::promise<void>>();
        auto fut = done->get_future();
        queue.push(
            [f, done]
            {
                f();
                done->set_value();
            });
        disp.wakeup();
        return ready(fut);
    }

    // Queues a command that holds the loop until `until` is ready (or for
    // 10 s, which only a failure reaches); ready once the loop is inside it.
    template <class T> std::future<void> hold(std::shared_future<T> until)
    {
        auto inside = std::make_shared<std::promise<void>>();
        auto entered = inside->get_future();
        queue.push(
            [inside, until]
            {
                inside->set_value();
                until.wait_for(std::chrono::seconds(10));
            });
        disp.wakeup();
        return entered;
    }

    WatchCounter counter;
    CommandQueue queue;
    CDispatcher disp;
    std::future<void> loop;
};

TEST_F(DispatcherInThread, RemovalsAnsweredAfterTheyAreApplied)
{
    TestPipe p;
    auto h = std::make_shared<CountingHandler>();
    int inside = 0;
    ASSERT_TRUE(inLoop([&] { inside = disp.addFD(p.fd[0], WATCH_READ, h); }));
    EXPECT_EQ(inside, 0);
    ASSERT_TRUE(inLoop([&] { inside = disp.removeFD(999); }));
    EXPECT_EQ(inside, -1);
    EXPECT_GT(disp.removeFD(999), 0); // attempted in the loop, fails there
    const int removedBefore = counter.removed;
    EXPECT_GT(disp.removeFD(p.fd[0]), 0);
    EXPECT_EQ(counter.removed, removedBefore + 1);
}

// A waiter that times out returns -1, and its late reply releases nobody
// else: a second waiter, waiting while that reply comes and its own reply is
// held back, times out too; a third is answered once its removal is applied.
TEST_F(DispatcherInThread, WaiterTimesOutAndStaleReplyReleasesNoOtherWaiter)
{
    TestPipe a, b, c;
    auto h = std::make_shared<CountingHandler>();
    // Attached in the loop: nothing posted waits in the pipe before the
    // removals below.
    int added = -1;
    ASSERT_TRUE(inLoop(
        [&]
        {
            added = disp.addFD(a.fd[0], WATCH_READ, h) | disp.addFD(b.fd[0], WATCH_READ, h) |
                    disp.addFD(c.fd[0], WATCH_READ, h);
        }));
    EXPECT_EQ(added, 0);
    const int removedBefore = counter.removed;
    std::promise<void> release;
    // Posted only once the loop is inside the hold, so nothing can answer it.
    ASSERT_TRUE(ready(hold(release.get_future().share())));
    EXPECT_EQ(disp.removeFD(a.fd[0]), -1);
    auto second = std::async(std::launch::async,
                             [&]
                             {
                                 const int r = disp.removeFD(b.fd[0]);
                                 return std::make_pair(r, counter.removed.load());
                             })
                      .share();
    // Released, the loop applies a's removal (the late reply), then holds
    // again, before b's removal, until b's call has returned.
    hold(second);
    release.set_value();
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(second.get(), std::make_pair(-1, removedBefore + 1));
    EXPECT_GT(disp.removeFD(c.fd[0]), 0);
    EXPECT_EQ(counter.removed, removedBefore + 3); // b's and c's removals applied before it returned
}

TEST_F(DispatcherInThread, StopFromHandlerAndFromOtherThread)
{
    queue.push([this] { disp.stop(); });
    disp.wakeup();
    ASSERT_TRUE(ready(loop));
    loop.get();
    // Run again; a stop from this thread goes through the pipe at once.
    loop = std::async(std::launch::async, [this] { disp.run(); });
    ASSERT_TRUE(inLoop([] {}));
    const auto t0 = std::chrono::steady_clock::now();
    disp.stop();
    ASSERT_TRUE(ready(loop));
    loop.get();
    // Well before the blocking wait's 3 s bound would have ended the step.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
}

// The test thread is the dispatching one and steps the loop itself.
class DispatcherStepped : public ::testing::Test
{
protected:
    void SetUp() override
    {
        queue.registerDispatcherToThis(disp);
        disp.initRun(); // wakes the loop once
        disp.step();
    }
    CommandQueue queue;
    CDispatcher disp;
};

TEST_F(DispatcherStepped, ForeignAddAttachesWhenTheLoopReadsIt)
{
    TestPipe mine, theirs;
    auto h = std::make_shared<CountingHandler>();
    EXPECT_EQ(disp.addFD(mine.fd[0], WATCH_READ, h), 0);
    auto posted = std::async(std::launch::async, [&] { return disp.addFD(theirs.fd[0], WATCH_READ, h); });
    ASSERT_TRUE(ready(posted));
    EXPECT_EQ(posted.get(), 8); // one pointer
    theirs.poke();
    disp.step(); // reads the event: attached now
    EXPECT_EQ(h->calls, 0);
    disp.step();
    EXPECT_EQ(h->calls, 1);
    EXPECT_EQ(h->lastFd, theirs.fd[0]);
    EXPECT_TRUE(OS_Specific::isDataAvailable(h->lastFlags));
    EXPECT_FALSE(OS_Specific::isOutputBufAvaialable(h->lastFlags));
    EXPECT_EQ(disp.removeFD(theirs.fd[0]), 0);
    EXPECT_EQ(disp.removeFD(theirs.fd[0]), -1);
}

TEST_F(DispatcherStepped, HangUpAndWriteReadiness)
{
    auto h = std::make_shared<CountingHandler>();
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    EXPECT_EQ(disp.addFD(fd[1], WATCH_WRITE, h), 0);
    disp.step();
    EXPECT_TRUE(OS_Specific::isOutputBufAvaialable(h->lastFlags));
    EXPECT_EQ(disp.removeFD(fd[1]), 0);
    close(fd[1]);
    EXPECT_EQ(disp.addFD(fd[0], WATCH_READ, h), 0);
    disp.step();
    EXPECT_TRUE(OS_Specific::isHangUP(h->lastFlags));
    EXPECT_EQ(disp.removeFD(fd[0]), 0);
    close(fd[0]);
}

// Work the dispatchable queues for itself runs without another event: no
// step waits for the 3 s bound.
TEST_F(DispatcherStepped, SelfQueuedWorkRunsInTheNextStep)
{
    std::vector<int> ran;
    std::function<void(int)> command = [&](int n)
    {
        ran.push_back(n);
        if (n < 3)
            queue.push([&command, n] { command(n + 1); });
    };
    queue.push([&] { command(1); });
    const auto t0 = std::chrono::steady_clock::now();
    disp.step();
    EXPECT_EQ(ran, std::vector<int>{1}); // not in the drain that queued it
    disp.step();
    disp.step();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
}

// Without a dispatchable every thread applies directly.
TEST(Dispatcher, WithoutDispatchableEveryThreadAppliesDirectly)
{
    CDispatcher disp;
    TestPipe p;
    auto h = std::make_shared<CountingHandler>();
    auto other = std::async(std::launch::async,
                            [&]
                            {
                                const int add = disp.addFD(p.fd[0], WATCH_READ, h);
                                const int rm = disp.removeFD(999);
                                const int id = disp.addTimer(1000, h, false);
                                return std::vector<int>{add, rm, disp.deleteTimer(id), disp.deleteTimer(id)};
                            });
    ASSERT_TRUE(ready(other));
    EXPECT_EQ(other.get(), (std::vector<int>{0, -1, 0, -1}));
}

// Four threads add and remove descriptors and timers while the loop starts
// and stops again and again: every call is answered, whether a loop runs to
// take it or none does (none waits out its reply time-out and returns -1),
// and the sanitizer sees no race.
TEST(DispatcherThreads, AddAndRemoveWhileTheLoopStartsAndStops)
{
    WatchCounter counter; // outlives the dispatcher, which reports to it
    CommandQueue queue;
    CDispatcher disp;
    queue.registerDispatcherToThis(disp);
    std::atomic<bool> over{false};
    std::atomic<int> unanswered{0};
    auto worker = [&]
    {
        TestPipe p;
        auto h = std::make_shared<CountingHandler>();
        while (!over.load())
        {
            const int add = disp.addFD(p.fd[0], WATCH_READ, h);
            const int id = disp.addTimer(60000, h, false);
            const int rm = disp.removeFD(p.fd[0]);
            const int del = disp.deleteTimer(id);
            unanswered += (add <= 0) + (id <= 0) + (rm <= 0) + (del <= 0);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back(worker);
    for (int round = 0; round < 30; ++round)
    {
        std::thread loop([&] { disp.run(); });
        const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (disp.mThreadId.load() == 0 && std::chrono::steady_clock::now() < started)
            std::this_thread::yield();
        disp.stop();
        loop.join();
    }
    over = true;
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(unanswered.load(), 0);
    // No loop runs now: this thread's removal is applied here, not posted to
    // wait for a loop that never answers.
    TestPipe last;
    auto h = std::make_shared<CountingHandler>();
    disp.setInternalCounter(counter);
    EXPECT_GT(disp.addFD(last.fd[0], WATCH_READ, h), 0);
    EXPECT_GT(disp.removeFD(last.fd[0]), 0);
    EXPECT_EQ(counter.added, 1);
    EXPECT_EQ(counter.removed, 1);
}

// A stop made before the loop's thread reaches run() ends that run at once,
// and only that one: the next run goes on until it is stopped again.
TEST(DispatcherThreads, StopBeforeRunEndsThatRunOnly)
{
    for (const bool withQueue : {false, true})
    {
        CommandQueue queue;
        CDispatcher disp;
        if (withQueue)
            queue.registerDispatcherToThis(disp);
        TestPipe p;
        auto h = std::make_shared<CountingHandler>();
        h->onCall = [&](int fd)
        {
            char c;
            ssize_t n = read(fd, &c, 1);
            (void)n;
            disp.stop();
        };
        std::future<void> loop;
        // True when the loop ended by itself; else stopped from here.
        auto endedByItself = [&]
        {
            if (ready(loop))
                return true;
            disp.stop(); // the loop runs now: this one reaches it
            EXPECT_TRUE(ready(loop));
            return false;
        };
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(testing::Message() << "dispatchable " << withQueue << ", round " << round);
            disp.stop();
            loop = std::async(std::launch::async, [&] { disp.run(); });
            EXPECT_TRUE(endedByItself());
            loop = std::async(std::launch::async, [&] { disp.run(); });
            EXPECT_GE(disp.addFD(p.fd[0], WATCH_READ, h), 0);
            const int calls = h->calls;
            p.poke(); // its handler stops the loop
            EXPECT_TRUE(endedByItself());
            EXPECT_EQ(h->calls, calls + 1);
            EXPECT_GE(disp.removeFD(p.fd[0]), 0);
        }
    }
}

// Records the order in which the loop applies added watches and timers.
struct AppliedOrder : CDispatcherInternalCounter
{
    void addWatch() override { note('W'); }
    void addTimer() override { note('T'); }
    void note(char c)
    {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(c);
        changed.notify_all();
    }
    std::string applied()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    std::string waitFor(size_t n)
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait_for(l, std::chrono::seconds(10), [&] { return seen.size() >= n; });
        return seen;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::string seen;
};

// Far more posts than the internal pipe holds (64 KiB by default: 8192
// pointers) while no loop runs: no poster blocks, and the loop started
// afterwards applies every one in the order posted.
TEST(DispatcherThreads, PostsBeyondThePipeWithNoLoopAreAppliedInOrder)
{
    struct Setup
    {
        AppliedOrder order; // outlives the dispatcher, which reports to it
        CommandQueue queue;
        TestPipe p;
        CDispatcher disp;
        std::shared_ptr<CountingHandler> h = std::make_shared<CountingHandler>();
    };
    auto s = std::make_shared<Setup>();
    s->queue.registerDispatcherToThis(s->disp);
    s->disp.setInternalCounter(s->order);
    std::string expected;
    for (int i = 0; i < 3 * 8192; ++i)
        expected.push_back(i % 3 == 2 ? 'T' : 'W');
    auto posted = std::make_shared<std::promise<int>>();
    auto postedFuture = posted->get_future();
    std::thread poster(
        [s, posted, expected]
        {
            int failed = 0;
            for (const char c : expected)
                failed += (c == 'W' ? s->disp.addFD(s->p.fd[0], WATCH_READ, s->h)
                                    : s->disp.addTimer(600000, s->h, false)) <= 0;
            posted->set_value(failed);
        });
    if (!ready(postedFuture))
    {
        // Stuck for good: it keeps what it uses.
        poster.detach();
        FAIL() << "a poster blocked while no loop ran";
    }
    poster.join();
    EXPECT_EQ(postedFuture.get(), 0);
    EXPECT_EQ(s->order.applied(), "") << "applied without a loop";
    std::thread loop([s] { s->disp.run(); });
    const std::string applied = s->order.waitFor(expected.size());
    s->disp.stop();
    loop.join();
    EXPECT_EQ(applied.size(), expected.size());
    EXPECT_TRUE(applied == expected) << "applied out of order";
}

// With the real clock timers never fire early.
TEST(Dispatcher, RealClockTimersNeverFireEarly)
{
    CDispatcher disp;
    using clk = std::chrono::steady_clock;
    std::mutex lock;
    std::vector<clk::time_point> oneShot, cyclic;
    struct Recorder : CHandler
    {
        Recorder(std::mutex& l, std::vector<clk::time_point>& v) : lock(l), at(v) {}
        int exec(int, int) override
        {
            std::lock_guard<std::mutex> g(lock);
            at.push_back(clk::now());
            return 0;
        }
        std::mutex& lock;
        std::vector<clk::time_point>& at;
    };
    auto one = std::make_shared<Recorder>(lock, oneShot);
    auto cyc = std::make_shared<Recorder>(lock, cyclic);
    disp.initRun();
    const auto t0 = clk::now();
    ASSERT_GT(disp.addTimer(20, one, false), 0);
    ASSERT_GT(disp.addTimer(20, cyc, true), 0);
    for (int i = 0; i < 2000; ++i)
    {
        disp.step();
        std::lock_guard<std::mutex> g(lock);
        if (cyclic.size() >= 4 && !oneShot.empty())
            break;
    }
    ASSERT_EQ(oneShot.size(), 1u);
    ASSERT_GE(cyclic.size(), 4u);
    EXPECT_GE(oneShot[0] - t0, std::chrono::milliseconds(20));
    for (size_t n = 0; n < cyclic.size(); ++n)
        EXPECT_GE(cyclic[n] - t0, std::chrono::milliseconds(20 * (n + 1))) << n;
}

TEST(Random, RangeAndSeeding)
{
    EXPECT_EQ(SomeIP::random(5, 5), 5);
    EXPECT_EQ(SomeIP::random(7, 3), 7);
    bool seen[11] = {};
    for (int i = 0; i < 1000; ++i)
    {
        const int v = SomeIP::random(0, 10);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 10);
        seen[v] = true;
    }
    for (int v = 0; v < 10; ++v)
        EXPECT_TRUE(seen[v]) << v;
    const int first = SomeIP::random(0, 1000);
    bool differs = false;
    for (int i = 0; i < 100 && !differs; ++i)
        differs = SomeIP::random(0, 1000) != first;
    EXPECT_TRUE(differs);
}

} // namespace
