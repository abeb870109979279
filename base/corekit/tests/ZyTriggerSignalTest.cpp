// A caught signal during a timed trigger wait neither ends the wait nor moves its deadline.
#include <corekit/ZyTriggerAccess.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace
{
void onSignal(int) {}

TEST(ZyTriggerSignal, TimedWaitKeepsItsDeadlineAcrossSignals)
{
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

    ZyOSTypes::TRIGGER_HANDLE trigger;
    ASSERT_TRUE(ZyTriggerAccess::create(trigger));
    const pthread_t waiter = pthread_self();
    std::thread interrupter(
        [waiter]
        {
            for (int i = 0; i < 3; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                pthread_kill(waiter, SIGUSR1);
            }
        });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZyTriggerAccess::wait(trigger, 300));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    interrupter.join();
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));

    // A signal that arrives while the trigger is set still lets the wait take it.
    ASSERT_TRUE(ZyTriggerAccess::signal(trigger));
    EXPECT_TRUE(ZyTriggerAccess::wait(trigger, 300));
    ZyTriggerAccess::destroy(trigger);
    sigaction(SIGUSR1, &old, nullptr);
}
} // namespace
