#ifndef MODEL_ZYDEBUG_HPP
#define MODEL_ZYDEBUG_HPP

// The framework's debug commands, called by name from the trace tool, and
// the text about the calling thread that the backtrace handler writes.
#include <cstdint>

class CZyString;

namespace ZyDebug
{
// Appends the thread list (heading, one line per framework thread).
void dumpThreadList(CZyString& text);
// "<component> in <thread> TID(<tid>) from <process> PID(<pid>)\n"; the
// process name goes to processName.
CZyString getInfos(CZyString& processName);
// Calls the commands only while executeTraceClientCallbacks is set (never
// in normal operation), so that the linker keeps them.
void linkerDoNotRemoveTraceClientCallbacks();
extern bool executeTraceClientCallbacks;

// What TRACE_MemoryInfo reports from the free and total bytes (-1 unknown).
struct SZyMemoryUsage
{
    std::int64_t totalKB; // 131072 when the total is unknown
    std::int64_t freeBytes;
    std::int64_t usedBytes;
    std::uint32_t usage; // percent
};
SZyMemoryUsage memoryUsage(std::int64_t freeBytes, std::int64_t totalBytes);

// One TRACE_CPUUsage row, or false for a thread whose load rounds to 0.
struct SZyCPUUsageRow
{
    std::int32_t iid;
    std::uint32_t usage;
    char const* nameSuffix; // appended to the process name; null: none
};
bool cpuUsageRow(std::uint32_t pid, std::uint32_t tid, float load, char const* threadName, SZyCPUUsageRow& row);
} // namespace ZyDebug

extern "C"
{
    int ZyDebug_dumpThreads(int);
    int ZyDebug_dumpComponentRegistry(int);
    int ZyDebug_getQueueStates(int);
    int TRACE_MemoryInfo(int);
    int TRACE_CPUUsage(int);
}

#endif
