#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyScaledClock.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOSUtility.hpp>
#include <corekit/ZySyslog.hpp>
#include <corekit/ZyThreadCtrl.hpp>
#include <corekit/ZyVector.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr std::uint64_t kNsPerSecond = 1000000000ull;
constexpr std::size_t kMaxSpawnText = 4096; // the text is copied to the stack
constexpr int kMaxSpawnArgs = 14;
constexpr unsigned int kMaxTimeScale = 1000;
std::atomic<unsigned int> sTimeScale{0}; // 0: not read from the environment yet

// The scaled clock: scaled = sScaledBase + (real - sRealBase) * sBaseScale,
// rebased where the scale changes.
std::mutex sScaledLock;
std::uint64_t sRealBase = 0;
std::uint64_t sScaledBase = 0;
unsigned int sBaseScale = 0; // 0: not started

std::uint64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Under sScaledLock: the scaled time now, the base moved to now and scale.
std::uint64_t rebaseScaledClock(unsigned int scale)
{
    const std::uint64_t now = monotonicMs();
    if (sBaseScale == 0)
    {
        sRealBase = now;
        sScaledBase = now;
        sBaseScale = scale;
    }
    const std::uint64_t scaled = sScaledBase + (now - sRealBase) * sBaseScale;
    sRealBase = now;
    sScaledBase = scaled;
    sBaseScale = scale;
    return scaled;
}

std::uint64_t readClock(clockid_t clock)
{
    timespec ts;
    if (clock_gettime(clock, &ts) != 0)
    {
        return 0;
    }
    const std::uint64_t value =
        static_cast<std::uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<std::uint64_t>(ts.tv_nsec);
    return value == 0 ? 1 : value; // 0 is reserved for failure
}

std::uint64_t sMonotonicBias = 0;

struct SBiasAtLoad
{
    SBiasAtLoad() { ZyOperatingSystem::getMonotonicBias(); }
} sBiasAtLoad;
} // namespace

namespace ZyOperatingSystem
{
const int sHighestPriority = CZyThreadCtrl::PRIORITY_HIGHEST;
const int sNormalPriority = CZyThreadCtrl::PRIORITY_NORMAL;
const int sDefaultStackSize = CZyThreadCtrl::DEFAULTSTACKSIZE;

void setLastError(int error)
{
    errno = error;
}

int getLastError()
{
    return errno;
}

int getCurrentTID()
{
    return plat_thread_self();
}

int getCurrentPID()
{
    return static_cast<int>(getpid());
}

std::uint64_t getSysPageTime()
{
    // The vDSO clock reads without entering the kernel.
    return readClock(CLOCK_MONOTONIC);
}

std::uint64_t getClockValue(int clockId)
{
    if (clockId == sClockMonotonic)
    {
        return getSysPageTime();
    }
    return readClock(static_cast<clockid_t>(clockId));
}

std::uint64_t getMonotonicTime(std::uint64_t* out)
{
    const int savedErrno = errno;
    const std::uint64_t now = getSysPageTime();
    if (now == 0)
    {
        doAssert(__LINE__, "ZyOperatingSystem", "monotonic clock reads 0");
    }
    if (out != nullptr)
    {
        *out = now;
    }
    errno = savedErrno;
    return now;
}

std::uint64_t getMonotonicBias(std::uint64_t* out)
{
    std::uint64_t bias = __atomic_load_n(&sMonotonicBias, __ATOMIC_ACQUIRE);
    if (bias == 0)
    {
        std::uint64_t expected = 0;
        const std::uint64_t now = getSysPageTime();
        if (!__atomic_compare_exchange_n(&sMonotonicBias, &expected, now, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        {
            bias = expected;
        }
        else
        {
            bias = now;
        }
    }
    if (out != nullptr)
    {
        *out = bias;
    }
    return bias;
}

std::uint64_t timeDiffMonotonic(std::uint64_t earlier)
{
    const std::uint64_t now = getMonotonicTime();
    if (earlier > now)
    {
        doAssert(__LINE__, "ZyOperatingSystem", "time lies in the future");
        return 0;
    }
    return now - earlier;
}

std::uint32_t getRealTimeMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

unsigned int getTimeScale()
{
    unsigned int scale = sTimeScale.load(std::memory_order_relaxed);
    if (scale == 0)
    {
        scale = 1;
        const char* v = getenv("ZY_TIME_SCALE");
        if (v != nullptr && *v != '\0')
        {
            char* end = nullptr;
            const unsigned long n = strtoul(v, &end, 10);
            if (*end == '\0' && n >= 1 && n <= kMaxTimeScale)
            {
                scale = static_cast<unsigned int>(n);
            }
            else
            {
                fprintf(stderr, "ZY_TIME_SCALE: '%s' is not a whole number from 1 to %u; 1 is used\n", v,
                        kMaxTimeScale);
            }
        }
        unsigned int unset = 0;
        // A setTimeScale that came first wins.
        if (!sTimeScale.compare_exchange_strong(unset, scale, std::memory_order_relaxed))
        {
            scale = unset;
        }
    }
    return scale;
}

void setTimeScale(unsigned int scale)
{
    const unsigned int s = scale < 1 ? 1 : (scale > kMaxTimeScale ? kMaxTimeScale : scale);
    std::lock_guard<std::mutex> const lock(sScaledLock);
    if (sBaseScale != 0)
    {
        rebaseScaledClock(sBaseScale);
        sBaseScale = s;
    }
    sTimeScale.store(s, std::memory_order_relaxed);
}

std::uint64_t getScaledMonotonicMs()
{
    const unsigned int scale = getTimeScale();
    std::lock_guard<std::mutex> const lock(sScaledLock);
    return rebaseScaledClock(sBaseScale == 0 ? scale : sBaseScale);
}

unsigned int scaledMs(unsigned int ms)
{
    const unsigned int scale = getTimeScale();
    if (scale == 1 || ms == 0)
    {
        return ms;
    }
    const unsigned int scaled = ms / scale;
    return scaled == 0 ? 1 : scaled;
}

void sleepMs(unsigned int ms)
{
    ms = scaledMs(ms);
    timespec request;
    request.tv_sec = static_cast<time_t>(ms / 1000u);
    request.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
    {
        request = remaining;
    }
}

std::uint64_t calculateKernelTimeout(int ms)
{
    if (ms < 0)
    {
        return sNoKernelTimeout;
    }
    const std::uint64_t now = getClockValue(sClockMonotonic);
    if (now == 0)
    {
        return 0;
    }
    return now + static_cast<std::uint64_t>(ms) * 1000000ull;
}

bool setKernelTimeout(std::uint64_t deadline, int states)
{
    plat_sigevent notify;
    PLAT_SIGEV_UNBLOCK_INIT(&notify);
    const unsigned flags = static_cast<unsigned>(states) | PLAT_TIMER_ABSTIME;
    int rc;
    do
    {
        rc = plat_timer_timeout(CLOCK_MONOTONIC, flags, &notify, &deadline, nullptr);
    } while (rc == -1 && errno == EINTR);
    return rc != -1;
}

void resetKernelTimeout()
{
    const std::uint64_t zero = 0;
    int rc;
    do
    {
        rc = plat_timer_timeout(CLOCK_MONOTONIC, 0, nullptr, &zero, nullptr);
    } while (rc == -1 && errno == EINTR);
}

int vsnprintf(char* buffer, int size, const char* format, va_list args)
{
    if (size <= 0)
    {
        return 0;
    }
    if (buffer == nullptr)
    {
        doAssert(__LINE__, "ZyOperatingSystem", "buffer != 0");
        return 0;
    }
    const int n = std::vsnprintf(buffer, static_cast<std::size_t>(size), format, args);
    if (n < 0)
    {
        return n;
    }
    return n < size ? n : size - 1;
}

int spawnProcess(const char* program, const char* arguments)
{
    if (program == nullptr)
    {
        return -1;
    }
    const std::size_t textLength = arguments != nullptr ? std::strlen(arguments) : 0;
    const std::size_t programLength = std::strlen(program);
    if (textLength >= kMaxSpawnText || programLength >= kMaxSpawnText)
    {
        doAssert(__LINE__, "ZyOperatingSystem", "argument text too long");
        return -1;
    }
    char text[kMaxSpawnText];
    char path[kMaxSpawnText + 2];
    std::memcpy(text, arguments != nullptr ? arguments : "", textLength + 1);
    std::snprintf(path, sizeof(path), "./%s", program);

    char* argv[kMaxSpawnArgs + 2];
    int argc = 0;
    argv[argc++] = const_cast<char*>(program);
    char* cursor = text;
    while (argc <= kMaxSpawnArgs)
    {
        while (*cursor == ' ')
        {
            ++cursor;
        }
        if (*cursor == '\0')
        {
            break;
        }
        argv[argc++] = cursor;
        while (*cursor != '\0' && *cursor != ' ')
        {
            ++cursor;
        }
        if (*cursor == '\0')
        {
            break;
        }
        *cursor++ = '\0';
    }
    argv[argc] = nullptr;

    pid_t pid = -1;
    if (posix_spawnp(&pid, path, nullptr, nullptr, argv, environ) != 0)
    {
        return -1;
    }
    return static_cast<int>(pid);
}

int joinProcess(int pid)
{
    if (pid == -1)
    {
        return -1;
    }
    int status = 0;
    pid_t rc;
    do
    {
        rc = waitpid(static_cast<pid_t>(pid), &status, 0);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1)
    {
        return -1;
    }
    if (WIFEXITED(status))
    {
        return static_cast<signed char>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status))
    {
        return WTERMSIG(status);
    }
    return -1;
}

int waitForProcesses(TZyVector<int>& pids)
{
    if (pids.size() == 0)
    {
        return 0;
    }
    while (pids.size() != 0)
    {
        int status = 0;
        pid_t pid;
        do
        {
            pid = wait(&status);
        } while (pid == -1 && errno == EINTR);
        if (pid == -1)
        {
            pids.clear();
            break;
        }
        const int index = pids.find(static_cast<int>(pid));
        if (index >= 0)
        {
            pids.erase(index);
        }
        ZySyslog::logMsg(0, ZySyslog::INFO, "process %d has terminated with exit code %d", static_cast<int>(pid),
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return -1;
}

int setSignalMask(const int* signals, unsigned int count, int* previous, ZyOSTypes::SignalMaskMode mode)
{
    sigset_t set;
    if (sigemptyset(&set) != 0)
    {
        return -1;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        if (signals == nullptr || sigaddset(&set, signals[i]) != 0)
        {
            return -1;
        }
    }
    sigset_t old;
    if (pthread_sigmask(static_cast<int>(mode), &set, &old) != 0)
    {
        return -1;
    }
    if (previous == nullptr)
    {
        return 0;
    }
    int n = 0;
    for (int sig = 1; sig <= 64; ++sig)
    {
        const int member = sigismember(&old, sig);
        if (member < 0)
        {
            // Real-time numbers that glibc keeps for itself cannot be queried; skip them.
            if (errno == EINVAL)
            {
                continue;
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return -1;
        }
        if (member == 1)
        {
            previous[n++] = sig;
        }
    }
    return n;
}

void waitAttachDebugger() {}

void setThreadName(const char* name)
{
    if (plat_thread_set_name(plat_thread_self(), name != nullptr ? name : "") != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE, name != nullptr ? "cannot set thread name" : "cannot reset thread name");
    }
}
} // namespace ZyOperatingSystem

timespec& CZyOSUtility::translateToOSTimeout(int ms, timespec& result)
{
    if (ms < 0)
    {
        ms = 0;
    }
    clock_gettime(CLOCK_REALTIME, &result);
    result.tv_sec += ms / 1000;
    result.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (result.tv_nsec >= 1000000000L)
    {
        result.tv_sec += 1;
        result.tv_nsec -= 1000000000L;
    }
    return result;
}
