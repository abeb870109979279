// The robust read/write lock within one process: sizes, sharing, exclusion,
// deadlines, writer preference and unlock without a hold; a dead writer that
// is left unreaped or whose pid is taken again. Other killed holders are
// covered with real processes by the settings access-object tests.
#include <plat/rwlock.h>
#include <plat/test/Pids.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

timespec inMs(long ms)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L)
    {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool passed(const timespec& t)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec >= t.tv_nsec);
}

// Waits (bounded) until pred holds.
template <class F> bool eventually(F pred)
{
    for (int i = 0; i < 5000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

// A lock in memory shared with forked children.
struct SharedRwlock
{
    plat_rwlock_t* lock = static_cast<plat_rwlock_t*>(
        mmap(nullptr, sizeof(plat_rwlock_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    SharedRwlock() { plat_rwlock_init(lock); }
    ~SharedRwlock() { munmap(lock, sizeof(plat_rwlock_t)); }
    bool writerHeld() const { return (__atomic_load_n(&lock->writer, __ATOMIC_SEQ_CST) & 0x80000000u) != 0; }
};

// A child that takes the write lock and then waits for its end (or ends at
// once with `exitHolding`).
pid_t forkWriter(plat_rwlock_t* l, bool exitHolding)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (plat_rwlock_wrlock(l) != 0)
            _exit(2);
        if (exitHolding)
            _exit(0);
        for (;;)
            pause();
    }
    return pid;
}

bool isZombie(pid_t pid)
{
    siginfo_t si{};
    return waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
}

// Field 22 of /proc/<pid>/stat: start time in clock ticks since boot.
unsigned long long startTicks(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return 0;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string s(buf, n);
    size_t at = s.rfind(')');
    for (int i = 0; i < 20 && at != std::string::npos; ++i)
        at = s.find(' ', at + 1);
    return at == std::string::npos ? 0 : std::stoull(s.substr(at + 1));
}

unsigned long long bootTicks()
{
    timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const long hz = sysconf(_SC_CLK_TCK);
    return static_cast<unsigned long long>(ts.tv_sec) * hz +
           static_cast<unsigned long long>(ts.tv_nsec) * hz / 1000000000ull;
}

} // namespace

TEST(PlatRwlock, FortyEightZeroBytesAreAnUnlockedLock)
{
    static_assert(sizeof(plat_rwlock_t) == 48, "layout");
    alignas(8) unsigned char raw[48];
    std::memset(raw, 0, sizeof raw);
    plat_rwlock_t* l = reinterpret_cast<plat_rwlock_t*>(raw);
    EXPECT_EQ(0, plat_rwlock_wrlock(l));
    EXPECT_EQ(0, plat_rwlock_unlock(l));
    EXPECT_EQ(0, plat_rwlock_rdlock(l));
    EXPECT_EQ(0, plat_rwlock_unlock(l));
    EXPECT_EQ(0, plat_rwlock_destroy(l));
    // released completely: the bytes are zero again, apart from the wake counter
    plat_rwlock_t zero = PLAT_RWLOCK_INITIALIZER;
    zero.seq = l->seq;
    EXPECT_EQ(0, std::memcmp(&zero, l, sizeof zero));
}

TEST(PlatRwlock, ReadersShareAWriterExcludes)
{
    plat_rwlock_t l = PLAT_RWLOCK_INITIALIZER;
    ASSERT_EQ(0, plat_rwlock_rdlock(&l));
    ASSERT_EQ(0, plat_rwlock_rdlock(&l));
    EXPECT_EQ(EBUSY, plat_rwlock_destroy(&l));
    timespec soon = inMs(30);
    EXPECT_EQ(ETIMEDOUT, plat_rwlock_timedwrlock(&l, &soon));
    // the timed-out writer holds nothing back
    timespec later = inMs(1000);
    EXPECT_EQ(0, plat_rwlock_timedrdlock(&l, &later));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, plat_rwlock_unlock(&l));

    ASSERT_EQ(0, plat_rwlock_wrlock(&l));
    soon = inMs(30);
    EXPECT_EQ(ETIMEDOUT, plat_rwlock_timedrdlock(&l, &soon));
    soon = inMs(30);
    EXPECT_EQ(ETIMEDOUT, plat_rwlock_timedwrlock(&l, &soon));
    EXPECT_EQ(0, plat_rwlock_unlock(&l));
}

TEST(PlatRwlock, TimedLockGivesUpAtItsDeadlineNotBefore)
{
    plat_rwlock_t l = PLAT_RWLOCK_INITIALIZER;
    ASSERT_EQ(0, plat_rwlock_wrlock(&l));
    for (long ms : {0L, 120L})
    {
        const timespec deadline = inMs(ms);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ETIMEDOUT, plat_rwlock_timedrdlock(&l, &deadline));
        EXPECT_TRUE(passed(deadline)) << ms;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(ms + 500)) << ms;
    }
    const timespec bad = {0, 1000000000L};
    EXPECT_EQ(EINVAL, plat_rwlock_timedrdlock(&l, &bad));
    EXPECT_EQ(EINVAL, plat_rwlock_timedwrlock(&l, nullptr));
    EXPECT_EQ(0, plat_rwlock_unlock(&l));
}

TEST(PlatRwlock, AWaitingWriterHoldsBackNewReaders)
{
    plat_rwlock_t l = PLAT_RWLOCK_INITIALIZER;
    ASSERT_EQ(0, plat_rwlock_rdlock(&l));
    std::atomic<int> writerRc{-1};
    std::thread writer([&] { writerRc = plat_rwlock_wrlock(&l); });
    // the writer has announced itself once its pid is in the writer word
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&l.writer, __ATOMIC_SEQ_CST) != 0; }));
    timespec soon = inMs(50);
    EXPECT_EQ(ETIMEDOUT, plat_rwlock_timedrdlock(&l, &soon)) << "a new reader passed a waiting writer";
    EXPECT_EQ(-1, writerRc.load());
    EXPECT_EQ(0, plat_rwlock_unlock(&l));
    writer.join();
    EXPECT_EQ(0, writerRc.load());
    EXPECT_EQ(0, plat_rwlock_unlock(&l));
}

TEST(PlatRwlock, UnlockWithoutAHoldIsRefused)
{
    plat_rwlock_t l = PLAT_RWLOCK_INITIALIZER;
    EXPECT_EQ(EPERM, plat_rwlock_unlock(&l));
    ASSERT_EQ(0, plat_rwlock_rdlock(&l));
    EXPECT_EQ(0, plat_rwlock_unlock(&l));
    EXPECT_EQ(EPERM, plat_rwlock_unlock(&l));
}

TEST(PlatRwlock, AReaderWithoutAFreeSlotWaits)
{
    plat_rwlock_t l = PLAT_RWLOCK_INITIALIZER;
    for (int i = 0; i < PLAT_RWLOCK_READER_SLOTS; ++i)
        ASSERT_EQ(0, plat_rwlock_rdlock(&l));
    timespec soon = inMs(30);
    EXPECT_EQ(ETIMEDOUT, plat_rwlock_timedrdlock(&l, &soon));
    std::atomic<int> rc{-1};
    std::thread late([&] { rc = plat_rwlock_rdlock(&l); });
    EXPECT_EQ(0, plat_rwlock_unlock(&l));
    late.join();
    EXPECT_EQ(0, rc.load());
    for (int i = 0; i < PLAT_RWLOCK_READER_SLOTS; ++i)
        EXPECT_EQ(0, plat_rwlock_unlock(&l));
}

// Threads hammer the lock; writers keep two words equal, readers check them.
TEST(PlatRwlock, ReadersNeverSeeAHalfWrite)
{
    plat_rwlock_t l = PLAT_RWLOCK_INITIALIZER;
    long a = 0, b = 0;
    std::atomic<int> torn{0};
    std::atomic<int> failures{0};
    auto writer = [&]
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (plat_rwlock_wrlock(&l) != 0)
            {
                ++failures;
                continue;
            }
            ++a;
            ++b;
            if (plat_rwlock_unlock(&l) != 0)
                ++failures;
        }
    };
    auto reader = [&]
    {
        for (int i = 0; i < 4000; ++i)
        {
            if (plat_rwlock_rdlock(&l) != 0)
            {
                ++failures;
                continue;
            }
            if (a != b)
                ++torn;
            if (plat_rwlock_unlock(&l) != 0)
                ++failures;
        }
    };
    std::thread t[] = {std::thread(writer), std::thread(writer), std::thread(reader), std::thread(reader),
                       std::thread(reader)};
    for (auto& x : t)
        x.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(4000, a);
}

// A writer killed while it holds the lock and not reaped by its parent still
// answers kill(pid, 0); readers must take the lock back all the same, with
// EOWNERDEAD, while it is still a zombie.
TEST(PlatRwlock, AKilledWriterLeftAZombieIsTakenBack)
{
    SharedRwlock s;
    const pid_t writer = forkWriter(s.lock, false);
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(eventually([&] { return s.writerHeld(); }));
    ASSERT_EQ(0, kill(writer, SIGKILL));
    siginfo_t si{};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(writer), &si, WEXITED | WNOWAIT)); // zombie, not reaped
    const timespec deadline = inMs(10000);
    EXPECT_EQ(EOWNERDEAD, plat_rwlock_timedrdlock(s.lock, &deadline));
    EXPECT_TRUE(isZombie(writer)) << "the writer was reaped before the reader got the lock";
    EXPECT_EQ(0, plat_rwlock_unlock(s.lock));
    EXPECT_EQ(writer, waitpid(writer, nullptr, 0));
}

// A writer that died holding the lock, and a new live process that got its
// pid: the new process must not pass for the holder. The pid is handed out
// again through ns_last_pid (root only).
TEST(PlatRwlock, AWriterWhosePidWasTakenAgainIsTakenBack)
{
    SharedRwlock s;
    const pid_t writer = forkWriter(s.lock, true);
    ASSERT_GT(writer, 0);
    siginfo_t si{};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(writer), &si, WEXITED | WNOWAIT));
    ASSERT_EQ(0, si.si_status);
    ASSERT_TRUE(s.writerHeld());
    // the next process starts on a later clock tick than the writer did
    const unsigned long long writerStart = startTicks(writer);
    ASSERT_NE(0u, writerStart);
    ASSERT_EQ(writer, waitpid(writer, nullptr, 0));
    ASSERT_TRUE(eventually([&] { return bootTicks() > writerStart + 1; }));

    const pid_t again = plat::test::takePid(writer);
    if (again == 0)
        GTEST_SKIP() << "cannot hand the writer's pid to another process here";
    ASSERT_EQ(0, kill(writer, 0)) << "the pid names a live process again";
    const timespec deadline = inMs(10000);
    EXPECT_EQ(EOWNERDEAD, plat_rwlock_timedrdlock(s.lock, &deadline));
    EXPECT_EQ(0, plat_rwlock_unlock(s.lock));
    kill(again, SIGKILL);
    EXPECT_EQ(again, waitpid(again, nullptr, 0));
}
