#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOSUtility.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyScaledClock.hpp>
#include <corekit/ZyVector.hpp>

#include "ZyCoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <thread>

using namespace ZyCoreTest;

namespace
{
int format(char* buffer, int size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = ZyOperatingSystem::vsnprintf(buffer, size, fmt, args);
    va_end(args);
    return n;
}

std::uint64_t monotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// spawnProcess starts "./<program>": run it from the helpers' directory.
struct InBinDir
{
    InBinDir()
    {
        char cwd[4096];
        mOld = ::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "/";
        EXPECT_EQ(::chdir(binDir().c_str()), 0);
    }
    ~InBinDir() { EXPECT_EQ(::chdir(mOld.c_str()), 0); }
    std::string mOld;
};

// A handler without SA_RESTART, so that blocking calls see EINTR.
void onSignal(int) {}

void installInterruptingHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
}

std::string readPipe(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
    {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}
} // namespace

TEST(ZyOperatingSystem, KernelTimeouts)
{
    EXPECT_EQ(ZyOperatingSystem::calculateKernelTimeout(-1), ~0ull);
    EXPECT_EQ(ZyOperatingSystem::calculateKernelTimeout(-50), ~0ull);
    const std::uint64_t before = monotonicNow();
    const std::uint64_t now = ZyOperatingSystem::calculateKernelTimeout(0);
    const std::uint64_t later = ZyOperatingSystem::calculateKernelTimeout(1500);
    const std::uint64_t after = monotonicNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_GE(later, before + 1500000000ull);
    EXPECT_LE(later, after + 1500000000ull);
}

TEST(ZyOperatingSystem, ClocksAndBias)
{
    const std::uint64_t before = monotonicNow();
    std::uint64_t out = 0;
    const std::uint64_t value = ZyOperatingSystem::getMonotonicTime(&out);
    EXPECT_EQ(out, value);
    EXPECT_GE(value, before);
    // Clock id 2 arrives as data and means monotonic.
    const std::uint64_t viaId = ZyOperatingSystem::getClockValue(2);
    EXPECT_GE(viaId, value);
    EXPECT_LE(viaId, monotonicNow());
    EXPECT_GT(ZyOperatingSystem::getClockValue(CLOCK_THREAD_CPUTIME_ID), 0u);

    std::uint64_t bias = 0;
    EXPECT_EQ(ZyOperatingSystem::getMonotonicBias(&bias), bias);
    EXPECT_LT(bias, before);
    EXPECT_EQ(ZyOperatingSystem::getMonotonicBias(), bias);

    errno = EPERM;
    ZyOperatingSystem::getMonotonicTime();
    EXPECT_EQ(ZyOperatingSystem::getLastError(), EPERM);
    ZyOperatingSystem::setLastError(0);
    EXPECT_EQ(errno, 0);

    const std::uint64_t earlier = ZyOperatingSystem::getMonotonicTime();
    ZyOperatingSystem::sleepMs(20);
    EXPECT_GE(ZyOperatingSystem::timeDiffMonotonic(earlier), 20000000ull);

    ::testing::internal::CaptureStderr();
    const std::uint32_t asserts = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(ZyOperatingSystem::timeDiffMonotonic(monotonicNow() + 60000000000ull), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(CZyAsserter::getOccuredAssertions(), asserts + 1);

    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    const std::uint32_t ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(real.tv_sec) * 1000u +
                                                        static_cast<std::uint64_t>(real.tv_nsec) / 1000000u);
    EXPECT_LE(ZyOperatingSystem::getRealTimeMs() - ms, 1000u);
}

TEST(ZyOperatingSystem, VsnprintfReportsTheStoredLength)
{
    struct Case
    {
        int size;
        const char* text;
        int result;
        const char* stored;
    };
    const Case cases[] = {
        {10, "0123456789", 9, "012345678"},
        {10, "01234567890123456789", 9, "012345678"},
        {10, "abc", 3, "abc"},
        {1, "abc", 0, ""},
    };
    for (const Case& c : cases)
    {
        char buffer[32];
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(format(buffer, c.size, "%s", c.text), c.result) << c.text;
        EXPECT_STREQ(buffer, c.stored);
    }
    char untouched = '#';
    EXPECT_EQ(format(&untouched, 0, "%s", "abc"), 0);
    EXPECT_EQ(untouched, '#');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(format(nullptr, 5, "%s", "abc"), 0);
    ::testing::internal::GetCapturedStderr();
}

TEST(ZyOperatingSystem, TranslateToOSTimeoutNormalises)
{
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    timespec t;
    CZyOSUtility::translateToOSTimeout(1999, t);
    EXPECT_LT(t.tv_nsec, 1000000000L);
    const long long diffMs = (t.tv_sec - before.tv_sec) * 1000LL + (t.tv_nsec - before.tv_nsec) / 1000000LL;
    EXPECT_GE(diffMs, 1999);
    EXPECT_LT(diffMs, 2500);
    CZyOSUtility::translateToOSTimeout(-100, t);
    EXPECT_LT((t.tv_sec - before.tv_sec) * 1000LL + (t.tv_nsec - before.tv_nsec) / 1000000LL, 500);
}

TEST(ZyOperatingSystem, SpawnSplitsTheArgumentTextAtBlanks)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ASSERT_EQ(::dup2(out[1], 1), 1);
    int pid;
    {
        InBinDir here;
        pid = ZyOperatingSystem::spawnProcess("corekit_coreprobe", "  args  hello");
    }
    ::dup2(saved, 1);
    ::close(saved);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ZyOperatingSystem::joinProcess(pid), 0);
    EXPECT_EQ(readPipe(out[0]), "argc=3\n[args]\n[hello]\n");
    ::close(out[0]);

    EXPECT_EQ(ZyOperatingSystem::spawnProcess(nullptr, "x"), -1);
    EXPECT_EQ(ZyOperatingSystem::spawnProcess("corekit_no_such_program", ""), -1);
    EXPECT_EQ(ZyOperatingSystem::joinProcess(-1), -1);
}

TEST(ZyOperatingSystem, JoinProcessReportsExitCodesAndSignals)
{
    InBinDir here;
    const int exited = ZyOperatingSystem::spawnProcess("corekit_coreprobe", "exit 255");
    ASSERT_GT(exited, 0);
    EXPECT_EQ(ZyOperatingSystem::joinProcess(exited), -1);
    const int three = ZyOperatingSystem::spawnProcess("corekit_coreprobe", "exit 3");
    EXPECT_EQ(ZyOperatingSystem::joinProcess(three), 3);
    const int sleeper = ZyOperatingSystem::spawnProcess("corekit_coreprobe", "sleep");
    ASSERT_GT(sleeper, 0);
    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(ZyOperatingSystem::joinProcess(sleeper), 9);
}

TEST(ZyOperatingSystem, WaitForProcessesReapsTheListedChildren)
{
    TZyVector<int> none;
    EXPECT_EQ(ZyOperatingSystem::waitForProcesses(none), 0);
    InBinDir here;
    TZyVector<int> pids;
    pids.push_back(ZyOperatingSystem::spawnProcess("corekit_coreprobe", "exit 0"));
    pids.push_back(ZyOperatingSystem::spawnProcess("corekit_coreprobe", "exit 4"));
    EXPECT_EQ(ZyOperatingSystem::waitForProcesses(pids), -1);
    EXPECT_EQ(pids.size(), 0u);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ZyOperatingSystem, SignalMaskReturnsThePreviousMask)
{
    sigset_t original;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &original), 0);
    const int first[] = {SIGUSR1, SIGUSR2};
    EXPECT_EQ(ZyOperatingSystem::setSignalMask(first, 2, nullptr, ZyOSTypes::SIGNAL_MASK_BLOCK), 0);
    const int more[] = {SIGHUP};
    int previous[64];
    const int n = ZyOperatingSystem::setSignalMask(more, 1, previous, ZyOSTypes::SIGNAL_MASK_BLOCK);
    ASSERT_GE(n, 2);
    EXPECT_NE(std::find(previous, previous + n, SIGUSR1), previous + n);
    EXPECT_NE(std::find(previous, previous + n, SIGUSR2), previous + n);
    EXPECT_EQ(std::find(previous, previous + n, SIGHUP), previous + n);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGHUP), 1);
    EXPECT_EQ(ZyOperatingSystem::setSignalMask(first, 2, nullptr, ZyOSTypes::SIGNAL_MASK_UNBLOCK), 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 0);
    const int bad[] = {1000};
    EXPECT_EQ(ZyOperatingSystem::setSignalMask(bad, 1, nullptr, ZyOSTypes::SIGNAL_MASK_BLOCK), -1);
    pthread_sigmask(SIG_SETMASK, &original, nullptr);
}

TEST(ZyOperatingSystem, SleepAndProcessJoinResumeAfterInterruptions)
{
    installInterruptingHandler();
    InBinDir here;
    const int sleeper = ZyOperatingSystem::spawnProcess("corekit_coreprobe", "sleep");
    ASSERT_GT(sleeper, 0);
    const pthread_t self = pthread_self();
    std::thread interrupter(
        [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                pthread_kill(self, SIGUSR2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(sleeper, SIGKILL);
            for (int i = 0; i < 3; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                pthread_kill(self, SIGUSR2);
            }
        });
    const auto start = std::chrono::steady_clock::now();
    ZyOperatingSystem::sleepMs(200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(ZyOperatingSystem::joinProcess(sleeper), 9);
    interrupter.join();
}

TEST(ZyOperatingSystem, TimeScaleDividesPeriodsAndKeepsThemAboveZero)
{
    struct
    {
        unsigned int scale;
        unsigned int ms;
        unsigned int scaled;
    } const rows[] = {{1, 0, 0},  {1, 1500, 1500}, {20, 5000, 250}, {20, 10, 1},
                      {20, 0, 0}, {1000, 999, 1},  {0, 700, 700},   {5000, 60000, 60}};
    for (auto const& r : rows)
    {
        ZyOperatingSystem::setTimeScale(r.scale);
        EXPECT_EQ(r.scaled, ZyOperatingSystem::scaledMs(r.ms)) << r.scale << " " << r.ms;
    }
    // Out of range: the nearest scale that is allowed.
    ZyOperatingSystem::setTimeScale(0);
    EXPECT_EQ(1u, ZyOperatingSystem::getTimeScale());
    ZyOperatingSystem::setTimeScale(5000);
    EXPECT_EQ(1000u, ZyOperatingSystem::getTimeScale());

    ZyOperatingSystem::setTimeScale(40);
    const std::uint64_t before = monotonicNow();
    ZyOperatingSystem::sleepMs(4000);
    const std::uint64_t slept = monotonicNow() - before;
    ZyOperatingSystem::setTimeScale(1);
    EXPECT_GE(slept, 100000000ull);
    EXPECT_LT(slept, 2000000000ull);
    // Kernel time-outs are bounds of the process's own work: never scaled.
    ZyOperatingSystem::setTimeScale(40);
    const std::uint64_t from = monotonicNow();
    const std::uint64_t deadline = ZyOperatingSystem::calculateKernelTimeout(1500);
    ZyOperatingSystem::setTimeScale(1);
    EXPECT_GE(deadline, from + 1500000000ull);
}

TEST(ZyOperatingSystem, ScaledClockRunsAtTheScaleAndNeverGoesBack)
{
    ZyOperatingSystem::setTimeScale(1);
    const std::uint64_t realFrom = monotonicNow();
    const std::uint64_t a = ZyOperatingSystem::getScaledMonotonicMs();
    ZyOperatingSystem::setTimeScale(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t b = ZyOperatingSystem::getScaledMonotonicMs();
    const std::uint64_t realMs = (monotonicNow() - realFrom) / 1000000u;
    ZyOperatingSystem::setTimeScale(1);
    const std::uint64_t c = ZyOperatingSystem::getScaledMonotonicMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t d = ZyOperatingSystem::getScaledMonotonicMs();
    EXPECT_GE(b - a, 50u * 100u);
    EXPECT_LE(b - a, 50u * (realMs + 1));
    EXPECT_GE(c, b);
    EXPECT_GE(d - c, 100u);
    EXPECT_LT(d - c, 50u * 100u);
}
