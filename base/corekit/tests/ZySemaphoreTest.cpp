/*
 * Tests the blocking primitives of the library: semaphores, mutexes, condition variables, triggers
 * and barriers. Most cases run a second thread, or a second process for the shared semaphore, and
 * use sleeps to give it time to block before the test thread posts, signals or arrives. Results
 * are read from return values, errno and atomic counters, and elapsed time is compared with a
 * limit slightly below the requested wait. Threads are joined before the objects they use are
 * destroyed, except where the waiter itself deletes its semaphore.
 */
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyBarrier.hpp>
#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyConditionVariableAccess.hpp>
#include <corekit/ZyCountingSemaphore.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZyTriggerAccess.hpp>
#include <corekit/ZyWaitCondition.hpp>

#include "ZyCoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/mman.h>
#include <thread>

using namespace ZyCoreTest;

namespace
{
long long msSince(std::chrono::steady_clock::time_point start)
{
    // The cast drops fractions of a millisecond, one reason why the callers compare with a little
    // less than the nominal wait.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Takes counts with polls until none is left.
int drain(ZyOSTypes::SEMHANDLE& sem)
{
    int taken = 0;
    while (ZySemaphoreAccess::lock(sem, 0))
    {
        ++taken;
    }
    return taken;
}
} // namespace

TEST(ZySemaphore, InitialCountIsClampedAndPostsAboveTheMaximumAreDropped)
{
    struct Case
    {
        int initial;
        int maximum;
        int posts;
        int expected;
    };
    // Row {5, 3, 0, 3} starts above the maximum and is cut to 3, and {-1, 3, 0, 0} is raised to 0.
    // In {0, 3, 5, 3} the last two of five posts are dropped, while {2, 5, 1, 3} stays below the
    // maximum and simply adds up.
    const Case cases[] = {{5, 3, 0, 3}, {-1, 3, 0, 0}, {0, 1, 2, 1}, {1, 1, 1, 1}, {0, 3, 5, 3}, {2, 5, 1, 3}};
    for (const Case& c : cases)
    {
        CZyCountingSemaphore sem(c.initial, c.maximum);
        for (int i = 0; i < c.posts; ++i)
        {
            // A dropped post still returns 0, so the caller cannot tell it from one that was
            // counted.
            EXPECT_EQ(sem.unlock(), 0);
        }
        EXPECT_EQ(drain(sem.getHandle()), c.expected) << c.initial << "/" << c.maximum << "+" << c.posts;
    }
}

TEST(ZySemaphore, BinarySemaphorePostedTwiceIsTakenOnce)
{
    CZyBinarySemaphore sem(false);
    EXPECT_EQ(sem.unlock(), 0);
    EXPECT_EQ(sem.unlock(), 0);
    EXPECT_TRUE(sem.lock(0));
    EXPECT_FALSE(sem.lock(0));
    CZyBinarySemaphore signalled(true);
    // With -1 the lock waits without limit, so a semaphore that did not start signalled would hang
    // here.
    EXPECT_TRUE(signalled.lock(-1));
}

TEST(ZySemaphore, PollTimeoutAndSuccessSetTheLastError)
{
    CZyBinarySemaphore sem(false);
    // Both 0 and -5 poll and fail with EAGAIN. A negative time-out therefore does not in general
    // mean an endless wait, as -1 does.
    for (int timeout : {0, -5})
    {
        errno = 0;
        EXPECT_FALSE(sem.lock(timeout));
        EXPECT_EQ(errno, EAGAIN) << timeout;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sem.lock(60));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(msSince(start), 55);
    sem.unlock();
    // A stale error is planted to show that a successful lock sets errno to 0 and does not merely
    // leave it alone.
    errno = EINVAL;
    EXPECT_TRUE(sem.lock(60));
    EXPECT_EQ(errno, 0);
    // The kernel time-out of a lock that did not block must not hit the next wait.
    std::thread poster(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            sem.unlock();
        });
    // The earlier lock(60) succeeded without blocking. The post comes after 150 ms, so a 60 ms
    // limit left over from that call would end this wait too early.
    EXPECT_TRUE(sem.lock(-1));
    poster.join();
}

TEST(ZySemaphore, WaiterIsWokenByAPostFromAnotherThread)
{
    CZyCountingSemaphore sem(0, 10);
    std::atomic<int> taken{0};
    std::thread waiter(
        [&]
        {
            if (sem.lock(5000))
            {
                ++taken;
            }
            if (sem.lock(-1))
            {
                ++taken;
            }
        });
    // Gives the waiter time to block in its first lock. The result does not depend on it, because
    // the maximum of 10 lets both posts be stored if they come early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sem.unlock();
    sem.unlock();
    waiter.join();
    EXPECT_EQ(taken, 2);
}

// A waiter may destroy its semaphore as soon as it has taken it (one on its
// stack goes when its function returns): the post must be done with the
// semaphore by then. The thread sanitizer sees a post that still touches
// it afterwards.
TEST(ZySemaphore, AWaiterMayDestroyTheSemaphoreOnceItHasTakenIt)
{
    for (int round = 0; round < 50; ++round)
    {
        CZyBinarySemaphore* const sem = new CZyBinarySemaphore(false);
        // Taken before the thread starts, because the waiter deletes the semaphore and this
        // reference dies with it.
        ZyOSTypes::SEMHANDLE& handle = sem->getHandle();
        std::thread waiter(
            [sem]
            {
                EXPECT_TRUE(sem->lock(-1));
                delete sem;
            });
        // Posted once the waiter waits, so the post has a waiter to wake.
        for (;;)
        {
            pthread_mutex_lock(&handle.mutex);
            // The waiter count is read under the semaphore's own mutex, since the other thread
            // changes it while locking.
            bool const waiting = handle.waiters > 0;
            pthread_mutex_unlock(&handle.mutex);
            if (waiting)
                break;
            std::this_thread::yield();
        }
        // From this post on the waiter may already have deleted the semaphore, so neither sem nor
        // handle may be used again in this round.
        EXPECT_EQ(0, sem->unlock());
        waiter.join();
    }
}

TEST(ZySemaphore, DroppedPostReleasesTheMutex)
{
    CZyBinarySemaphore sem(true);
    EXPECT_EQ(sem.unlock(), 0); // at the maximum: dropped
    // A trylock succeeds only on a free mutex, so a post that returned early with the mutex held
    // would show here.
    EXPECT_EQ(pthread_mutex_trylock(&sem.getHandle().mutex), 0);
    pthread_mutex_unlock(&sem.getHandle().mutex);
}

TEST(ZySemaphore, ZeroMaximumIsAnAssertionAndLeavesTheHandleInvalid)
{
    ::testing::internal::CaptureStderr();
    ZyOSTypes::SEMHANDLE sem = ZyOSTypes::sInvalidSemHandle;
    ZySemaphoreAccess::create(sem, 0, 0, false);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ASSERTION"), std::string::npos);
    EXPECT_EQ(sem.valid, 0u);
    ZySemaphoreAccess::destroy(sem);
}

TEST(ZySemaphore, ProcessSharedSemaphoreIsPostedByAnotherProcess)
{
    // The process id keeps test runs going on at the same time from meeting under one name.
    const std::string name = "/zycore-sem-" + std::to_string(getpid());
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // A new shared memory object has length zero, and touching a mapping beyond its end would
    // fault, so it is sized before use.
    ASSERT_EQ(ftruncate(fd, sizeof(ZyOSTypes::SEMHANDLE)), 0);
    void* mem = mmap(nullptr, sizeof(ZyOSTypes::SEMHANDLE), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mem, MAP_FAILED);
    // Builds the handle inside the mapping, where the other process finds it by name. It is never
    // deleted: the semaphore is destroyed first, then the memory is unmapped and the name removed.
    auto* sem = new (mem) ZyOSTypes::SEMHANDLE(ZyOSTypes::sInvalidSemHandle);
    ZySemaphoreAccess::create(*sem, 0, 5, true);
    ASSERT_EQ(sem->valid, 1u);

    TempWorld world;
    std::atomic<int> taken{0};
    std::thread waiter(
        [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                // The 10 s limit turns a lost post into a failed count instead of a hang.
                if (ZySemaphoreAccess::lock(*sem, 10000))
                {
                    ++taken;
                }
            }
        });
    // The probe receives the name and the number of posts, which must match the three rounds of
    // the waiter.
    const ProcessResult r = runProbe(world, {"sempost", name, "3"});
    waiter.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(taken, 3);
    ZySemaphoreAccess::destroy(*sem);
    munmap(mem, sizeof(ZyOSTypes::SEMHANDLE));
    shm_unlink(name.c_str());
}

TEST(ZyMutex, LockedConstructionAndTimeouts)
{
    // Passing false creates the mutex already locked by this thread. The check needs another
    // thread, because a recursive mutex would let its holder in again.
    CZyMutex held(false, CZyMutex::RECURSIVE);
    std::atomic<bool> gotIt{true};
    std::thread other([&] { gotIt = ZyMutexAccess::lock(held.getHandle(), 0); });
    other.join();
    EXPECT_FALSE(gotIt);
    EXPECT_EQ(held.lock(), 0); // recursive: the holder may take it again
    // Undoes only the second lock. The one from construction stays, so the timed attempt below
    // still finds the mutex held.
    EXPECT_EQ(held.unlock(), 0);

    std::thread timed(
        [&]
        {
            errno = EPERM;
            const auto start = std::chrono::steady_clock::now();
            gotIt = ZyMutexAccess::lock(held.getHandle(), 50);
            EXPECT_GE(msSince(start), 45);
            EXPECT_EQ(errno, EPERM); // a lock time-out leaves the last error alone
        });
    timed.join();
    EXPECT_FALSE(gotIt);
    EXPECT_EQ(held.unlock(), 0);
    EXPECT_TRUE(ZyMutexAccess::lock(held.getHandle(), -7));
    EXPECT_TRUE(ZyMutexAccess::unlock(held.getHandle()));

    // Passing true creates it unlocked. Being non-recursive, it refuses the second attempt even
    // from the thread that holds it.
    CZyMutex plain(true, CZyMutex::NON_RECURSIVE);
    EXPECT_TRUE(plain.lock(0));
    EXPECT_FALSE(plain.lock(0));
    plain.unlock();
}

TEST(ZyMutex, AutoLockHoldsForItsScope)
{
    CZyCriticalSection section;
    {
        TZyAutoLock<CZyCriticalSection> guard(section);
        // This works from the same thread only because the section's mutex is not recursive; a
        // recursive one would be granted again.
        EXPECT_NE(pthread_mutex_trylock(&section.getHandle()), 0);
    }
    EXPECT_EQ(pthread_mutex_trylock(&section.getHandle()), 0);
    // Gives back the lock taken by the trylock above, not one taken through the section.
    section.unlock();
}

TEST(ZyConditionVariable, TimeoutsAndSignals)
{
    pthread_cond_t cond;
    ASSERT_TRUE(ZyConditionVariableAccess::create(cond));
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    const auto start = std::chrono::steady_clock::now();
    // A wait that times out still returns true and reports the time-out in errno, whereas a wait
    // of 0 returns false with the same errno. Callers must look at both.
    EXPECT_TRUE(ZyConditionVariableAccess::wait(cond, mutex, 100));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(msSince(start), 95);
    EXPECT_FALSE(ZyConditionVariableAccess::wait(cond, mutex, 0));
    EXPECT_EQ(errno, ETIMEDOUT);

    bool ready = false;
    // The test thread holds the mutex here, so the signaller cannot set the flag before the wait
    // below releases it, and the signal cannot be lost.
    std::thread signaller(
        [&]
        {
            pthread_mutex_lock(&mutex);
            ready = true;
            ZyConditionVariableAccess::signal(cond);
            pthread_mutex_unlock(&mutex);
        });
    bool woke = true;
    // The flag decides, not the wake-up, because a condition variable may wake without a signal.
    // The errno test ends the loop after a time-out, for which wait alone would return true.
    while (!ready && woke)
    {
        woke = ZyConditionVariableAccess::wait(cond, mutex, 5000) && errno == 0;
    }
    EXPECT_TRUE(ready);
    // Must come before the join: after a time-out the signaller could still be waiting for this
    // mutex.
    pthread_mutex_unlock(&mutex);
    signaller.join();
    EXPECT_EQ(ZyConditionVariableAccess::destroy(cond), 0);

    CZyWaitCondition condition;
    CZyMutex lock;
    lock.lock();
    EXPECT_TRUE(condition.wait(lock.getHandle(), 10));
    EXPECT_EQ(errno, ETIMEDOUT);
    lock.unlock();
}

TEST(ZyTrigger, HoldsOneSignalAtMost)
{
    ZyOSTypes::TRIGGER_HANDLE trigger = ZyOSTypes::sInvalidTriggerHandle;
    ASSERT_TRUE(ZyTriggerAccess::create(trigger));
    EXPECT_EQ(ZyTriggerAccess::tryWait(trigger), 0);
    // Three signals in a row leave one pending, so one wait takes it and the next poll finds
    // nothing.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(ZyTriggerAccess::signal(trigger));
    }
    EXPECT_TRUE(ZyTriggerAccess::wait(trigger));
    EXPECT_EQ(ZyTriggerAccess::tryWait(trigger), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZyTriggerAccess::wait(trigger, 50));
    EXPECT_GE(msSince(start), 45);
    EXPECT_FALSE(ZyTriggerAccess::wait(trigger, -1)); // the deadline lies in the past
    ZyTriggerAccess::signal(trigger);
    EXPECT_TRUE(ZyTriggerAccess::wait(trigger, 50));
    ZyTriggerAccess::signal(trigger);
    EXPECT_EQ(ZyTriggerAccess::tryWait(trigger), 1);
    EXPECT_TRUE(ZyTriggerAccess::destroy(trigger));
}

TEST(ZyTrigger, UntimedWaitResumesAfterAnInterruption)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    // The empty handler keeps SIGUSR2 from ending the process, so that it merely interrupts the
    // blocking call.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0); // no SA_RESTART

    ZyOSTypes::TRIGGER_HANDLE trigger = ZyOSTypes::sInvalidTriggerHandle;
    ASSERT_TRUE(ZyTriggerAccess::create(trigger));
    const pthread_t self = pthread_self();
    std::thread helper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Aimed at the test thread, since a signal sent to the process could be delivered to
            // the helper instead.
            pthread_kill(self, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ZyTriggerAccess::signal(trigger);
        });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZyTriggerAccess::wait(trigger));
    // The signal arrives after about 50 ms and the trigger after about 150 ms. Returning at the
    // interruption would miss this bound.
    EXPECT_GE(msSince(start), 140);
    helper.join();
    ZyTriggerAccess::destroy(trigger);
}

TEST(ZyBarrier, ReleasesAllArrivalsAndWorksAgain)
{
    // With a count of one, each arrival completes its own cycle and never blocks.
    CZyBarrier single(1);
    single.wait();
    single.wait();

    CZyBarrier barrier(3);
    std::atomic<int> passed{0};
    auto worker = [&]
    {
        for (int cycle = 0; cycle < 5; ++cycle)
        {
            barrier.wait();
            ++passed;
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Two of the three arrivals are in, so nobody may have passed. The call of worker() on this
    // thread brings the third.
    EXPECT_EQ(passed, 0);
    worker();
    a.join();
    b.join();
    // Three threads run five cycles each, which makes 15 passes.
    EXPECT_EQ(passed, 15);
}

TEST(ZyBarrier, BreakThroughReleasesTheWaitersOfTheCycle)
{
    CZyBarrier barrier(3);
    std::atomic<int> released{0};
    std::thread a(
        [&]
        {
            barrier.wait();
            ++released;
        });
    std::thread b(
        [&]
        {
            barrier.wait();
            ++released;
        });
    // Gives both threads time to arrive, because breakThrough() frees those waiting in the current
    // cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released, 0);
    barrier.breakThrough();
    a.join();
    b.join();
    EXPECT_EQ(released, 2);

    // The next cycle needs three arrivals again.
    std::thread c(
        [&]
        {
            barrier.wait();
            ++released;
        });
    std::thread d(
        [&]
        {
            barrier.wait();
            ++released;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Arrivals left over from the broken cycle would have let c or d through by now.
    EXPECT_EQ(released, 2);
    barrier.wait();
    c.join();
    d.join();
    EXPECT_EQ(released, 4);
}
