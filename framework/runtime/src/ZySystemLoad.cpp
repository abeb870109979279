// Thread loads of the machine from /proc.
#include <runtime/ZySystemLoad.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace
{
// Reads in chunks until the end, because files under /proc do not tell their size beforehand. An
// empty file still gives true, which is why threadCpuNs() tests the text as well.
bool readFile(char const* path, std::string& text)
{
    FILE* const f = std::fopen(path, "re");
    if (f == nullptr)
    {
        return false;
    }
    char buffer[512];
    text.clear();
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    {
        text.append(buffer, n);
    }
    std::fclose(f);
    return true;
}

std::uint64_t ticksToNs(unsigned long long ticks)
{
    long const hz = sysconf(_SC_CLK_TCK);
    // At 100 ticks per second a tick is 10000000 ns, so 250 ticks give 2.5 s. The fallback of 100
    // also keeps the division from a zero or negative rate.
    return static_cast<std::uint64_t>(ticks) * (1000000000ull / static_cast<unsigned long long>(hz > 0 ? hz : 100));
}

// The fields of a stat line after the command name: [0] is the state.
bool statFields(int pid, int tid, std::vector<std::string>& fields)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
    std::string text;
    if (!readFile(path, text))
    {
        return false;
    }
    // The command name may contain blanks and brackets itself, as in "12 (a) b) S 1", so only the
    // last bracket ends it reliably. What follows starts with field 3 of the line, so fields[i] is
    // field i + 3.
    std::size_t const close = text.rfind(')');
    if (close == std::string::npos)
    {
        return false;
    }
    fields.clear();
    std::size_t at = close + 1;
    while (at < text.size())
    {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        {
            ++at;
        }
        std::size_t const start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
        {
            ++at;
        }
        if (at > start)
        {
            fields.push_back(text.substr(start, at - start));
        }
    }
    // Callers index up to fields[38]; a shorter line counts as unreadable, so they need no checks
    // of their own.
    return fields.size() > 39;
}

// A run-time reading at most this share ahead of the interval (1/10) is a
// thread that was busy throughout.
constexpr std::uint64_t kRunTimeSkewShare = 10;

// CPU time of a thread in ns; false when it is gone.
bool threadCpuNs(int pid, int tid, std::uint64_t& ns)
{
    // The first number of schedstat is the run time in ns. The stat line is only the fallback, as
    // its tick counts move in steps of 10 ms at 100 ticks per second.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", pid, tid);
    std::string text;
    if (readFile(path, text) && !text.empty())
    {
        ns = std::strtoull(text.c_str(), nullptr, 10);
        return true;
    }
    std::vector<std::string> fields;
    if (!statFields(pid, tid, fields))
    {
        return false;
    }
    // utime and stime are fields 14 and 15 of the line.
    ns = ticksToNs(std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10));
    return true;
}

// Picks the pid and tid directories from a listing that also holds "." and ".." and names in
// letters. "0" is refused too.
bool isNumber(char const* name)
{
    if (*name == '\0')
    {
        return false;
    }
    for (char const* p = name; *p != '\0'; ++p)
    {
        if (*p < '0' || *p > '9')
        {
            return false;
        }
    }
    return std::atoi(name) > 0;
}

// Idle time of the first CPU in ns.
std::uint64_t idleClock()
{
    std::string text;
    if (!readFile("/proc/stat", text))
    {
        return 0;
    }
    // The leading newline and the trailing blank pin the match to the line of CPU 0 and pass over
    // the "cpu" line with the sums. The scan starts 6 characters on, behind the label.
    std::size_t const at = text.find("\ncpu0 ");
    if (at == std::string::npos)
    {
        return 0;
    }
    unsigned long long values[4] = {0, 0, 0, 0};
    if (std::sscanf(text.c_str() + at + 6, "%llu %llu %llu %llu", &values[0], &values[1], &values[2], &values[3]) != 4)
    {
        return 0;
    }
    // The fourth number of the line is the idle time, after user, nice and system.
    return ticksToNs(values[3]);
}

void trimNewline(char* text)
{
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
    {
        text[--n] = '\0';
    }
}
} // namespace

CZySystemLoad::CZySystemLoad(tThreadInfoFunction supplier, unsigned short lines, unsigned short delayMs)
    : mFrameworkThreads(nullptr), mSupplier(supplier), mStart(0), mIdleStart(0), mIdleClockStart(0), mLines(lines),
      mDelayMs(delayMs)
{
}

// Takes the first reading of each thread. The measured interval is whatever time the caller lets
// pass before getMeasurement().
void CZySystemLoad::startMeasurement()
{
    // Without a supplier mFrameworkThreads stays empty; getThreadName() then refuses and the lines
    // keep their "TID n" names.
    if (mSupplier != nullptr)
    {
        mFrameworkThreads = mSupplier();
        ZyOperatingSystem::sleepMs(mDelayMs);
    }
    mThreads.clear();
    mThreads.reserve(mLines);
    DIR* const proc = opendir("/proc");
    if (proc != nullptr)
    {
        while (dirent* const entry = readdir(proc))
        {
            if (!isNumber(entry->d_name))
            {
                continue;
            }
            int const pid = std::atoi(entry->d_name);
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/task", pid);
            DIR* const tasks = opendir(path);
            // A process may end between the listing and this call, so it is skipped and the scan
            // goes on.
            if (tasks == nullptr)
            {
                std::printf("Error opening %s , skipping PID %d \n", path, pid);
                continue;
            }
            bool any = false;
            while (dirent* const task = readdir(tasks))
            {
                if (!isNumber(task->d_name))
                {
                    continue;
                }
                any = true;
                tFullThreadInfo const info = {pid, std::atoi(task->d_name), 0, 0, 0.0f};
                mThreads.push_back(info);
            }
            closedir(tasks);
            if (!any)
            {
                std::printf("Error retrieving proc info about pid %d\n", pid);
            }
        }
        closedir(proc);
    }
    ZyOperatingSystem::sleepMs(mDelayMs);
    mStart = ZyOperatingSystem::getMonotonicTime();
    // Readings start only when the list is complete, which keeps the CPU time of the directory
    // scan out of the intervals.
    for (tFullThreadInfo& thread : mThreads)
    {
        std::uint64_t ns = 0;
        thread.startStamp = ZyOperatingSystem::getMonotonicTime();
        thread.startTime = threadCpuNs(thread.pid, thread.tid, ns) ? ns : 0u;
    }
}

// 250 ms of CPU time in 1 s give 25. A value above 100 is taken as a bad reading and gives 0, so
// the caller has to cut small overruns beforehand.
float CZySystemLoad::computeLoad(std::uint64_t cpuNs, std::uint64_t elapsedNs)
{
    if (elapsedNs == 0)
    {
        return 0.0f;
    }
    float const load = static_cast<float>(cpuNs) * 100.0f / static_cast<float>(elapsedNs);
    return load > 100.0f ? 0.0f : load;
}

// Puts the highest load first, so that cutting the list at count keeps the busiest threads.
int CZySystemLoad::threadInfoCompare(void const* a, void const* b)
{
    float const la = static_cast<tFullThreadInfo const*>(a)->load;
    float const lb = static_cast<tFullThreadInfo const*>(b)->load;
    return la > lb ? -1 : (la < lb ? 1 : 0);
}

// Leaves the lines as they are when no measurement was started. The start values are kept, so a
// second call measures a longer interval from the same start.
void CZySystemLoad::getMeasurement(TZyVector<CZyThreadInfo>& lines, unsigned char count)
{
    if (mThreads.empty())
    {
        return;
    }
    // Each thread's CPU time over its own interval: from the stamp before
    // its first reading to the stamp after its second. One interval for all
    // would count the time the readings take for the threads read last.
    for (tFullThreadInfo& thread : mThreads)
    {
        std::uint64_t now = 0;
        bool const read = threadCpuNs(thread.pid, thread.tid, now);
        std::uint64_t const elapsed = ZyOperatingSystem::getMonotonicTime() - thread.startStamp;
        std::uint64_t used = read && now >= thread.startTime ? now - thread.startTime : 0u;
        // The kernel's run-time sum of a thread that ran the whole interval
        // reads up to several percent ahead of the monotonic clock: that is
        // a busy thread, not a clock that jumped, so it counts as 100.
        if (used > elapsed && used - elapsed <= elapsed / kRunTimeSkewShare)
        {
            // With 1000 ms elapsed, 1060 ms used are cut to 1000 and give 100; 1200 ms stay as
            // they are and computeLoad() turns them into 0.
            used = elapsed;
        }
        thread.load = computeLoad(used, elapsed);
    }
    ZyOperatingSystem::sleepMs(mDelayMs);
    std::qsort(mThreads.data(), mThreads.size(), sizeof(tFullThreadInfo), &CZySystemLoad::threadInfoCompare);
    lines.clear();
    for (std::size_t i = 0; i < mThreads.size() && i < count; ++i)
    {
        CZyThreadInfo line;
        line.pid = static_cast<std::uint32_t>(mThreads[i].pid);
        line.tid = static_cast<std::uint32_t>(mThreads[i].tid);
        line.load = mThreads[i].load;
        char name[32];
        std::snprintf(name, sizeof name, "TID %d", mThreads[i].tid);
        line.threadName = name;
        lines.push_back(line);
    }
    for (CZyThreadInfo& line : lines)
    {
        char name[64];
        if (getThreadName(static_cast<int>(line.pid), static_cast<int>(line.tid), name, sizeof name))
        {
            line.threadName = name;
        }
    }
    for (CZyThreadInfo& line : lines)
    {
        ZyOperatingSystem::sleepMs(mDelayMs / 2u);
        // Stays in place when the thread's stat line can no longer be read; such a line also gets
        // no priority.
        line.processName = "DEAD";
        int const pid = static_cast<int>(line.pid);
        std::vector<std::string> fields;
        if (!statFields(pid, static_cast<int>(line.tid), fields))
        {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
        char exe[512];
        // readlink() does not terminate its result, hence the byte held back for the zero. Kernel
        // threads have no executable to link to and take their name from comm below.
        ssize_t const n = readlink(path, exe, sizeof exe - 1);
        if (n > 0)
        {
            exe[n] = '\0';
            char const* const slash = std::strrchr(exe, '/');
            line.processName = slash != nullptr ? slash + 1 : exe;
        }
        else
        {
            std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
            std::string comm;
            if (readFile(path, comm))
            {
                std::vector<char> text(comm.begin(), comm.end());
                text.push_back('\0');
                trimNewline(text.data());
                line.processName = text.data();
            }
        }
        // Fields 18 (priority) and 40, 41 (real-time priority, policy).
        int const policy = std::atoi(fields[38].c_str());
        // Policies 1 (FIFO) and 2 (round robin) show the real-time priority, others the kernel's
        // own value. FIFO at 10 prints as " 10f", a normal thread at 20 as " 20?".
        short const priority = static_cast<short>((policy == 1 || policy == 2) ? std::atoi(fields[37].c_str())
                                                                               : std::atoi(fields[15].c_str()));
        char const letter = policy == 1 ? 'f' : (policy == 2 ? 'r' : '?');
        char text[16];
        std::snprintf(text, sizeof text, "%3hi%c", priority, letter);
        line.priority = text;
    }
}

void CZySystemLoad::startIdleMeasurement()
{
    mIdleStart = ZyOperatingSystem::getMonotonicTime();
    mIdleClockStart = idleClock();
}

// Both readings concern CPU 0 alone, so idle time can be set against elapsed time directly: 1.5 s
// idle in 2 s give 75. An idle clock that went backwards gives 0.
void CZySystemLoad::getIdleMeasurement(float& result, bool restart)
{
    std::uint64_t const now = ZyOperatingSystem::getMonotonicTime();
    std::uint64_t const idle = idleClock();
    std::uint64_t const elapsed = now - mIdleStart;
    result = elapsed > 0 && idle >= mIdleClockStart
                 ? static_cast<float>(idle - mIdleClockStart) * 100.0f / static_cast<float>(elapsed)
                 : 0.0f;
    // Tick granularity can carry a reading a little past the interval.
    if (result > 100.0f)
    {
        result = 100.0f;
    }
    if (restart)
    {
        // Starts over with fresh readings, so the next result covers only the time from here on.
        startIdleMeasurement();
    }
}

bool CZySystemLoad::getThreadName(int pid, int tid, char* buffer, unsigned int size)
{
    if (mFrameworkThreads.size() == 0 || buffer == nullptr || size == 0)
    {
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/comm", pid, tid);
    FILE* const f = std::fopen(path, "re");
    if (f == nullptr)
    {
        return false;
    }
    bool const ok = std::fgets(buffer, static_cast<int>(size), f) != nullptr;
    std::fclose(f);
    if (ok)
    {
        // The kernel ends the name with a newline, which fgets() keeps.
        trimNewline(buffer);
    }
    return ok;
}
