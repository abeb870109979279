// The five debug commands of every framework process and the thread text of
// the backtrace handler. The commands run in the trace client's command
// thread and answer through their return tables.
#include <model/ZyApplication.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyDebug.hpp>
#include <model/ZyMemoryInfo.hpp>
#include <model/ZyProxyMux.hpp>

#include <runtime/ZyDispatcherInfo.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZySystemLoad.hpp>
#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyString.hpp>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyDebug_callbacks(
    "sys_orvex_appbase_application_base_ZyDebug", "callbacks");

bool ZyDebug::executeTraceClientCallbacks = false;

namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyDebug_callbacks);
unsigned char const sDetailBit = 0x08;
std::int64_t const sDefaultTotalKB = 131072;
unsigned char const sMaxCPURows = 20;

char const sDashes[] = "------------------------------------------------------------------------------------------";
static_assert(sizeof sDashes == 91, "90 dashes");

// Integer columns are 32 bits on the wire: larger values saturate instead
// of wrapping.
int clampInt(std::int64_t value)
{
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
}

// Each piece of text before a line break as one trace message.
void traceLines(CZyString const& text)
{
    char const* line = text.getBuffer();
    while (char const* const end = std::strchr(line, '\n'))
    {
        std::string const piece(line, static_cast<std::size_t>(end - line));
        sTrace.sendFormattedMessage("%s", piece.c_str());
        line = end + 1;
    }
}

CZyThreadInfoVector threadInfos()
{
    return ZyApplication::getThreadInfo();
}
} // namespace

extern "C" int ZyDebug_dumpThreads(int)
{
    CZyString text;
    ZyDebug::dumpThreadList(text);
    traceLines(text);
    return 0;
}

extern "C" int ZyDebug_dumpComponentRegistry(int)
{
    CZyString text;
    CZyProxyMux::getComponentRegistryDump(text);
    traceLines(text);
    return 0;
}

namespace
{
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

CZyTraceCallbackDef
    gDumpThreadsDef(ZyDebug_dumpThreads, "ZyDebug_dumpThreads",
                    "Dumps a list of known threads with their names, context indexes, OS-ids and watchdogs");
CZyTraceCallbackDef gDumpRegistryDef(ZyDebug_dumpComponentRegistry, "ZyDebug_dumpComponentRegistry",
                                     "Dumps the componentregistry of the current process");

CZyTraceCallbackDef gQueueDef(ZyDebug_getQueueStates, "ZyDebug_getQueueStates",
                              "Returns the queue states of all threads in this process");
CZyTraceCallbackRetVal gQueueName(gQueueDef, "threadName", STRING);
CZyTraceCallbackRetVal gQueueInt(gQueueDef, "intQsize", INTEGER);
CZyTraceCallbackRetVal gQueueExt(gQueueDef, "extQsize", INTEGER);
CZyTraceCallbackRetVal gQueueIntMax(gQueueDef, "intQsizeMax", INTEGER);
CZyTraceCallbackRetVal gQueueExtMax(gQueueDef, "extQsizeMax", INTEGER);

CZyTraceCallbackDef gMemoryDef(TRACE_MemoryInfo, "TRACE_MemoryInfo", " Free Memory on System");
CZyTraceCallbackRetVal gMemoryIdx(gMemoryDef, "IDX", INTEGER);
CZyTraceCallbackRetVal gMemoryFree(gMemoryDef, "BYTES_FREE", INTEGER);
CZyTraceCallbackRetVal gMemoryUsed(gMemoryDef, "BYTES_USED", INTEGER);
CZyTraceCallbackRetVal gMemoryBlocksFree(gMemoryDef, "BLOCKS_FREE", INTEGER);
CZyTraceCallbackRetVal gMemoryBlocksUsed(gMemoryDef, "BLOCKS_USED", INTEGER);
CZyTraceCallbackRetVal gMemoryMaxFree(gMemoryDef, "MAX_FREE_BLOCK", INTEGER);
CZyTraceCallbackRetVal gMemoryUsage(gMemoryDef, "USAGE", INTEGER);

CZyTraceCallbackDef gCPUDef(TRACE_CPUUsage, "TRACE_CPUUsage", " Query the CPU load");
CZyTraceCallbackRetVal gCPUIid(gCPUDef, "IID", INTEGER);
CZyTraceCallbackRetVal gCPUPid(gCPUDef, "PID", INTEGER);
CZyTraceCallbackRetVal gCPUTid(gCPUDef, "TID", INTEGER);
CZyTraceCallbackRetVal gCPUName(gCPUDef, "NAME", STRING);
CZyTraceCallbackRetVal gCPUVisCount(gCPUDef, "VISCOUNT", INTEGER);
CZyTraceCallbackRetVal gCPUUsage(gCPUDef, "USAGE", INTEGER);

// Only the command thread uses these.
std::uint32_t sMemoryCalls = 0;
CZySystemLoad* spLoad = nullptr;
bool sLoadStarted = false;
} // namespace

extern "C" int ZyDebug_getQueueStates(int)
{
    ZySystemConfig::SZySystemConfig const* const config = IZyApplicationController::getSystemConfig();
    if (config == nullptr || config->threadConfig.threads == nullptr)
    {
        return 0;
    }
    unsigned int threads = 0;
    for (std::uint32_t i = 0; i < config->threadConfig.count; ++i)
    {
        if (static_cast<std::int64_t>(config->threadConfig.threads[i].processIndex) == config->processIndex)
        {
            ++threads;
        }
    }
    if (threads == 0)
    {
        return 0;
    }
    std::vector<SZyDispatcherInfo> infos(threads);
    unsigned int const answered = CZyInterThreadComm::sInstance.getLocalDispatcherInfo(infos.data(), threads);
    for (unsigned int row = 0; row < answered && row < threads; ++row)
    {
        SZyDispatcherInfo const& info = infos[row];
        gQueueDef.setReturnRow(static_cast<unsigned short>(row));
        gQueueDef.returnString(gQueueName, CZyString(ZyApplication::getThreadName(info.contextId, "???")));
        gQueueDef.returnInt(gQueueInt, clampInt(info.internalCurrent));
        gQueueDef.returnInt(gQueueIntMax, clampInt(info.internalMaximum));
        gQueueDef.returnInt(gQueueExt, clampInt(info.externalCurrent));
        gQueueDef.returnInt(gQueueExtMax, clampInt(info.externalMaximum));
    }
    return 0;
}

ZyDebug::SZyMemoryUsage ZyDebug::memoryUsage(std::int64_t freeBytes, std::int64_t totalBytes)
{
    SZyMemoryUsage result;
    result.totalKB = totalBytes < 0 ? sDefaultTotalKB : totalBytes / 1024;
    std::int64_t const total = totalBytes < 0 ? sDefaultTotalKB * 1024 : totalBytes;
    result.freeBytes = freeBytes;
    // An unreadable free size, or one above an assumed total, leaves used
    // at the bounds rather than negative or above the total.
    std::int64_t const free = freeBytes < 0 ? 0 : (freeBytes > total ? total : freeBytes);
    result.usedBytes = total - free;
    result.usage =
        result.totalKB > 0 ? static_cast<std::uint32_t>(100 * (result.usedBytes / 1024) / result.totalKB) : 0;
    return result;
}

extern "C" int TRACE_MemoryInfo(int)
{
    CZyMemoryInfo const info;
    ZyDebug::SZyMemoryUsage const usage = ZyDebug::memoryUsage(info.getFreeBytes(), info.getTotalRAM());
    gMemoryDef.setReturnRow(0);
    gMemoryDef.returnInt(gMemoryIdx, static_cast<int>(sMemoryCalls++));
    gMemoryDef.returnInt(gMemoryFree, clampInt(usage.freeBytes));
    gMemoryDef.returnInt(gMemoryUsed, clampInt(usage.usedBytes));
    gMemoryDef.returnInt(gMemoryUsage, static_cast<int>(usage.usage));
    sTrace.sendFormattedMessage("RAM available : %u kB free memory : %u kB usage %u",
                                static_cast<unsigned>(usage.totalKB),
                                static_cast<unsigned>(usage.freeBytes < 0 ? 0 : usage.freeBytes / 1024), usage.usage);
    return 0;
}

bool ZyDebug::cpuUsageRow(std::uint32_t pid, std::uint32_t tid, float load, char const* threadName, SZyCPUUsageRow& row)
{
    row.usage = load > 0.0f ? static_cast<std::uint32_t>(load + 0.49f) : 0u;
    if (row.usage == 0)
    {
        return false;
    }
    row.iid = static_cast<std::int32_t>((pid & 0xFFFFu) | (tid & 0xFFFFu) << 16);
    row.nameSuffix = threadName != nullptr && std::strstr(threadName, "TID") == nullptr ? threadName : nullptr;
    return true;
}

extern "C" int TRACE_CPUUsage(int)
{
    if (spLoad == nullptr)
    {
        spLoad = new CZySystemLoad(&threadInfos, 256, 0);
    }
    if (!sLoadStarted)
    {
        spLoad->startIdleMeasurement();
        spLoad->startMeasurement();
        ZyOperatingSystem::sleepMs(1000);
        sLoadStarted = true;
    }
    float idle = 0.0f;
    spLoad->getIdleMeasurement(idle, true);
    TZyVector<CZySystemLoad::CZyThreadInfo> lines;
    spLoad->getMeasurement(lines, sMaxCPURows);
    spLoad->startMeasurement();
    bool const detailed =
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyDebug_callbacks.isFlagSet(sDetailBit);
    for (unsigned int i = 0; i < lines.size(); ++i)
    {
        CZySystemLoad::CZyThreadInfo const& line = lines[static_cast<int>(i)];
        if (detailed && line.load > 0.0f)
        {
            sTrace.sendMessageUnconditionally("CPU : %3.3f %% %s %s Prio : %s ", static_cast<double>(line.load),
                                              line.processName.getBuffer(), line.threadName.getBuffer(),
                                              line.priority.getBuffer());
        }
        ZyDebug::SZyCPUUsageRow row;
        if (!ZyDebug::cpuUsageRow(line.pid, line.tid, line.load, line.threadName.getBuffer(), row))
        {
            continue;
        }
        CZyString name(line.processName);
        if (row.nameSuffix != nullptr)
        {
            name.append(row.nameSuffix);
        }
        gCPUDef.setReturnRow(static_cast<unsigned short>(i));
        gCPUDef.returnInt(gCPUIid, row.iid);
        gCPUDef.returnInt(gCPUPid, static_cast<int>(line.pid));
        gCPUDef.returnInt(gCPUTid, static_cast<int>(line.tid));
        gCPUDef.returnString(gCPUName, name);
        gCPUDef.returnInt(gCPUVisCount, 10);
        gCPUDef.returnInt(gCPUUsage, static_cast<int>(row.usage));
    }
    sTrace.sendFormattedMessage("Current CPU load %3.3f %%", static_cast<double>(100.0f - idle));
    return 0;
}

void ZyDebug::dumpThreadList(CZyString& text)
{
    text.append(sDashes);
    text.append("\n rq5 pid |     OS pid | rq5 tid |     OS tid | CPU time ms | Watchdog    | rq5 thread name\n");
    text.append(sDashes);
    text.append("\n");
    CZyThreadInfoVector const infos = ZyApplication::getThreadInfo();
    for (unsigned int i = 0; i < infos.size(); ++i)
    {
        CZyThreadInfo const& info = infos[static_cast<int>(i)];
        CZyString line;
        line.format(" %7d | %10d | %7d | %10d |  %10d |  %10d | %s\n", info.processIndex,
                    static_cast<int>(info.processId), info.contextId, static_cast<int>(info.osThreadId),
                    static_cast<int>(info.executionTime / 1000000u), static_cast<int>(info.watchdogLimit),
                    info.threadName);
        text.append(line);
    }
    text.append(sDashes);
    text.append("\n\n");
}

CZyString ZyDebug::getInfos(CZyString& processName)
{
    CZyThreadInfo const info = ZyApplication::getThreadInfo(CZyThread::CURRENT_CONTEXT_ID);
    processName = info.processName != nullptr ? info.processName : "";
    CZyString text;
    text.format("%s in %s TID(%d) from %s PID(%d)\n", CZyComponentInfo::getCurrent()->getName(), info.threadName,
                static_cast<int>(info.osThreadId), processName.getBuffer(), static_cast<int>(info.processId));
    return text;
}

void ZyDebug::linkerDoNotRemoveTraceClientCallbacks()
{
    if (executeTraceClientCallbacks)
    {
        ZyDebug_dumpThreads(0);
        ZyDebug_dumpComponentRegistry(0);
        ZyDebug_getQueueStates(0);
        TRACE_MemoryInfo(0);
        TRACE_CPUUsage(0);
    }
}
