// The counting mutex, triggers and named semaphores, within a process and
// between real processes of a world.
#include "CommTest.hpp"
#include "Shared.hpp"

#include <communication/Mutex.hpp>
#include <communication/Semaphore.hpp>
#include <communication/Trigger.hpp>

#include <plat/shm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

using communication::Mutex;
using communication::Semaphore;
using communication::Trigger;

namespace
{

// Adds shared memory to the common fixture, so that one lock can be placed where this process and
// a spawned peer both map it. The tests check blocking and counting through return values, and the
// logging through the lines captured by the fixture.
class LockTest : public commtest::CommTest
{
protected:
    // A new object of size bytes in the world's shared memory, mapped here.
    void* makeObject(const char* name, size_t size)
    {
        // O_EXCL makes a name that already exists an error, so a test cannot pick up the state of
        // an older object.
        const int fd = plat_shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << strerror(errno);
        // A new object has length zero, and touching a mapping beyond the end of its object raises
        // SIGBUS; the size has to be set before use.
        EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping keeps the object alive, so the descriptor is no longer needed.
        close(fd);
        EXPECT_NE(MAP_FAILED, at);
        return at;
    }
};

TEST_F(LockTest, RecursiveMutexStopsAtTheHundredAndSecondLock)
{
    Mutex mutex(Mutex::Recursive, "deep");
    for (int i = 0; i < 101; ++i)
    {
        ASSERT_TRUE(mutex.lock());
    }
    EXPECT_EQ(101u, mutex.count());
    EXPECT_TRUE(lines("lock mutex").empty()) << "a quiet mutex logs nothing up to 101 locks";
    // The count stands at 101 here. The next lock is the one that must stop, and it logs its line
    // although the mutex is not traced.
    EXPECT_STOPS_WITH(mutex.lock(), "[communication::Mutex]   lock mutex pid=");
    const auto logged = lines("deep@");
    ASSERT_EQ(1u, logged.size());
    EXPECT_THAT(logged[0], ::testing::MatchesRegex(
                               R"(\[communication::Mutex\]   lock mutex pid=[0-9]+, tid=[0-9]+ deep@0x[0-9a-f]+)"));
    // Undoes the 101 locks that succeeded; a pthread mutex must not be destroyed while it is held.
    for (int i = 0; i < 101; ++i)
    {
        mutex.unlock();
    }
}

TEST_F(LockTest, TracedMutexLogsEveryLockAndUnlock)
{
    Mutex mutex(Mutex::Plain, "traced", true);
    ASSERT_TRUE(mutex.lock());
    EXPECT_EQ(0, mutex.unlock());
    // The bracket and the spaces belong to the search: "lock mutex" alone is also part of "unlock
    // mutex".
    EXPECT_EQ(1u, lines("]   lock mutex").size());
    EXPECT_EQ(1u, lines("] unlock mutex").size());
}

TEST_F(LockTest, UnlockAtCountZeroLogsTheUnlockLine)
{
    Mutex mutex(Mutex::Recursive, "wrapped");
    // Held without the count, so that the unlock is a real one.
    ASSERT_EQ(0, pthread_mutex_lock(mutex.native()));
    EXPECT_EQ(0, mutex.unlock());
    const auto logged = lines("] unlock mutex");
    ASSERT_EQ(1u, logged.size());
    EXPECT_THAT(logged[0], ::testing::MatchesRegex(
                               R"(\[communication::Mutex\] unlock mutex pid=[0-9]+, tid=[0-9]+ wrapped@0x[0-9a-f]+)"));
}

TEST_F(LockTest, SharedRecursiveMutexSerialisesTwoProcesses)
{
    constexpr int kRounds = 20000;
    void* at = makeObject("/comm_counter", sizeof(commtest::SharedCounter));
    // Constructed before the peer is spawned, so the peer can map an object whose mutex is already
    // set up.
    auto* shared = new (at) commtest::SharedCounter();
    auto peer = world.spawn(
        "local", {plat::test::World::binary("communication_peer"), "mutex", "/comm_counter", std::to_string(kRounds)});
    // The peer reports ready before it is told to go, so its start-up is over when the counting
    // begins and the two loops can overlap.
    ASSERT_TRUE(peer->expect("ready"));
    ASSERT_TRUE(peer->writeLine("go"));
    commtest::countUnderLock(*shared, kRounds);
    ASSERT_TRUE(peer->expect("done", nullptr, plat::test::scaledTimeout(60000)));
    // Each side adds 20000, which makes 40000. An increment lost to a missing lock would leave the
    // sum lower.
    EXPECT_EQ(2u * kRounds, shared->counter);
    EXPECT_EQ(0u, shared->mutex.count());
    // Placement new has no matching delete, so the destructor is called by hand, after the peer is
    // done and before the memory is unmapped.
    shared->~SharedCounter();
    munmap(at, sizeof(commtest::SharedCounter));
}

// The state of a thread of this process ('S' while it sleeps in a wait).
char threadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the thread's name in parentheses and may itself hold spaces or a ')'.
    // The last ')' ends it for certain: in "12 (a) b) S 1" the state is two characters further on.
    // An unreadable file gives '?'.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST_F(LockTest, NamedTriggerBlocksTheFirstWaitUntilTriggered)
{
    Trigger trigger("wake");
    // Zero until the thread has stored its id; no thread has the id 0.
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> passed{false};
    std::thread thread(
        [&]
        {
            waiter = gettid();
            trigger.wait();
            passed = true;
        });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeping state shows that the thread has really reached the wait; without this the check
    // below could pass just because the thread was late. The limit keeps a broken trigger from
    // looping here for ever.
    while ((waiter == 0 || threadState(waiter) != 'S') && std::chrono::steady_clock::now() < limit)
    {
        std::this_thread::yield();
    }
    EXPECT_FALSE(passed) << "the first wait of a trigger with a name blocks";
    trigger.trigger();
    thread.join();
    EXPECT_TRUE(passed);
}

TEST_F(LockTest, UnnamedTriggerLetsTheFirstWaitPassAndCountsTriggers)
{
    Trigger trigger;
    // Three waits in all: this one uses up the initial pass, the last two use the two triggers. If
    // triggers were merged into one, the final wait would hang.
    trigger.wait();
    trigger.trigger(__FILE__, __LINE__);
    trigger.trigger();
    trigger.wait(__FILE__, __LINE__);
    trigger.wait();
    EXPECT_TRUE(lines("communication::Trigger").empty());
}

TEST_F(LockTest, SemaphoreWaitTimesOutWithoutAPost)
{
    Semaphore semaphore("/comm_timeout");
    ASSERT_TRUE(semaphore.isOpen());
    EXPECT_TRUE(semaphore.wait(0)) << "a new semaphore holds one";
    const auto start = std::chrono::steady_clock::now();
    // The single unit was taken above, so this wait has to run its full 150 ms before it fails.
    EXPECT_FALSE(semaphore.wait(150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    semaphore.post();
    EXPECT_TRUE(semaphore.wait(150));
    EXPECT_EQ(0, semaphore.release());
    EXPECT_EQ(0, semaphore.release()) << "nothing left to release";
}

TEST_F(LockTest, SemaphoreThatCannotOpenLogsAndCountsAsTaken)
{
    Semaphore semaphore("no-leading-slash");
    EXPECT_FALSE(semaphore.isOpen());
    EXPECT_EQ(1u, lines("[communication::Semaphore] ERROR ").size());
    // Without an open semaphore the wait succeeds at once, so callers go on without any exclusion.
    EXPECT_TRUE(semaphore.wait(0));
    semaphore.post();
    EXPECT_EQ(1u, lines("[communication::Semaphore] semaphore not initialized").size());
}

TEST_F(LockTest, NamedSemaphoreExcludesProcessesOfOneWorldOnly)
{
    // Creating a world switches the test process into it, hence the step back into the fixture's
    // world before the semaphore is made.
    plat::test::World other;
    world.enter("local"); // a new world makes itself the test's
    Semaphore semaphore("/comm_shared");
    ASSERT_TRUE(semaphore.wait(0));
    const std::string peer = plat::test::World::binary("communication_peer");
    auto same = world.spawn("local", {peer, "sem", "/comm_shared"});
    auto elsewhere = other.spawn("local", {peer, "sem", "/comm_shared"});
    ASSERT_TRUE(same->expect("open"));
    ASSERT_TRUE(elsewhere->expect("open"));

    ASSERT_TRUE(elsewhere->writeLine("wait 10000"));
    EXPECT_TRUE(elsewhere->expect("taken")) << "another world has a semaphore of its own";

    ASSERT_TRUE(same->writeLine("wait 100"));
    EXPECT_TRUE(same->expect("timeout")) << "held by the test";
    // The one unit now travels from the test to the peer and back. Every step waits for the peer's
    // answer, so the order does not depend on timing.
    semaphore.post();
    ASSERT_TRUE(same->writeLine("wait 10000"));
    EXPECT_TRUE(same->expect("taken"));
    EXPECT_FALSE(semaphore.wait(100)) << "held by the peer";
    ASSERT_TRUE(same->writeLine("post"));
    ASSERT_TRUE(same->expect("posted"));
    EXPECT_TRUE(semaphore.wait(10000));
}

} // namespace
