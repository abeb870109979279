/*
 * Runs dispatcher timers against a clock that the tests move with advance(), so expiry times can
 * be compared exactly. The fixture hooks the watcher into the dispatcher, and the recorder
 * handlers append their tag and the elapsed milliseconds to fired, whose order is the order of
 * expiry. The last test also adds timers from other threads, for which it registers the dispatcher
 * with a command queue and calls pump() to apply an addition.
 */
#include "DispatcherTestKit.hpp"

#include <someip/test/ManualClockWatcher.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace SomeIP;
using namespace someip_test;

namespace
{

class ManualClockTimers : public ::testing::Test
{
protected:
    ManualClockTimers() : watcher(disp) { disp.setWatcher(&watcher); }
    // Runs before the members are destroyed, and watcher is destroyed before disp, so the
    // dispatcher must let go of it here.
    ~ManualClockTimers() override { disp.setWatcher(nullptr); }

    // A handler that records "<tag>@<clock ms>" on every expiry.
    std::shared_ptr<CountingHandler> recorder(const std::string& tag)
    {
        auto h = std::make_shared<CountingHandler>();
        h->onCall = [this, tag](int) { fired.push_back(tag + "@" + std::to_string(watcher.nowMs() - start)); };
        return h;
    }

    CommandQueue queue;
    CDispatcher disp;
    test::ManualClockWatcher watcher;
    // Initialised after watcher because it is declared after it; moved up, it would read a clock
    // not yet built.
    const uint64_t start = watcher.nowMs();
    std::vector<std::string> fired;
};

TEST_F(ManualClockTimers, IdsAndZeroTimeout)
{
    auto h = recorder("z");
    EXPECT_EQ(disp.addTimer(0, h, false), 0x10000001);
    EXPECT_EQ(disp.addTimer(5, h, false), 0x10000002);
    EXPECT_TRUE(fired.empty()); // never inside addTimer
    watcher.advance(0);
    EXPECT_TRUE(fired.empty());
    watcher.advance(1);
    EXPECT_EQ(fired, std::vector<std::string>{"z@0"});
    EXPECT_EQ(disp.nowMs(), start + 1);
    EXPECT_EQ(h->lastFd, 0x10000001); // the handler gets the internal id
}

TEST_F(ManualClockTimers, OrderAndDeletionInAPass)
{
    auto a = recorder("a"), b = recorder("b"), c = recorder("c"), victim = recorder("victim");
    disp.addTimer(10, a, false);
    disp.addTimer(10, b, false);
    disp.addTimer(10, c, false);
    const int idVictim = disp.addTimer(10, victim, false);
    // prev holds a copy of the recording handler, so a still records before it deletes a timer due
    // in the same pass.
    a->onCall = [&, prev = a->onCall](int fd)
    {
        prev(fd);
        EXPECT_EQ(disp.deleteTimer(idVictim), 0);
    };
    watcher.advance(10);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@10", "b@10", "c@10"}));
    EXPECT_EQ(disp.deleteTimer(idVictim), -1);
}

TEST_F(ManualClockTimers, CyclicFiresAtEachPeriodAndCatchesUp)
{
    auto h = recorder("t");
    const int id = disp.addTimer(10, h, true);
    watcher.advance(10);
    watcher.advance(9);
    watcher.advance(1);
    EXPECT_EQ(fired, (std::vector<std::string>{"t@10", "t@20"}));
    fired.clear();
    // Between 20 and 70 ms five periods fall due; each call sees its own due time, not the final
    // 70.
    EXPECT_EQ(watcher.advance(50), 5);
    EXPECT_EQ(fired, (std::vector<std::string>{"t@30", "t@40", "t@50", "t@60", "t@70"}));
    // Deleting its own cyclic timer from its handler stops it.
    h->onCall = [&](int) { disp.deleteTimer(id); };
    watcher.advance(10);
    // Two calls, then five, then the one that deletes the timer.
    EXPECT_EQ(h->calls, 8);
    watcher.advance(100);
    EXPECT_EQ(h->calls, 8);
}

// A deletion in the loop of a timer whose foreign addition is still queued
// applies the addition first and then removes it.
TEST_F(ManualClockTimers, DeleteBeforeForeignAddIsApplied)
{
    queue.registerDispatcherToThis(disp);
    auto kept = recorder("kept"), dropped = recorder("dropped");
    auto first = std::async(std::launch::async, [&] { return disp.addTimer(5, kept, false); });
    ASSERT_TRUE(ready(first));
    EXPECT_GT(first.get(), 0);
    watcher.pump(); // applies it; this thread is now the dispatching one
    auto second = std::async(std::launch::async, [&] { return disp.addTimer(5, dropped, false); });
    ASSERT_TRUE(ready(second));
    const int id = second.get();
    ASSERT_GT(id, 0);
    EXPECT_EQ(disp.deleteTimer(id), 0);
    watcher.advance(10);
    EXPECT_EQ(fired, std::vector<std::string>{"kept@5"});
    queue.unregisterDispatcherFromThis(disp);
}

} // namespace
