// The thread CPU load monitor of the cpuwatch tool: one object per run.
#pragma once

#include <corekit/ZyVector.hpp>

#include <toolhub/toolhub_plugin.h>

#include <cstdint>
#include <semaphore.h>

struct tFullThreadInfo
{
    int32_t pid;
    int32_t tid;
    int32_t schedFirst;  // first field of the partition query (not shown)
    int32_t partitionId; // -1 when the query failed
    int32_t status;      // state at the last rebuild (not shown)
    float partitionLoad;
    int32_t clockId;  // -1: no CPU-time clock
    uint64_t cpuTime; // ns at the last measurement
    float load;       // per cent
    uint64_t totalCpuMs;
    int32_t blockState; // 0: no watch
    int32_t blockLimit; // ms
    char threadName[64];
    char processName[64];
};

// Higher load first; at equal load, more total CPU time first.
bool cpuwatchComesFirst(const tFullThreadInfo& a, const tFullThreadInfo& b);
void cpuwatchSortThreads(TZyVector<tFullThreadInfo>& threads);

class CCPULoadMonitor
{
public:
    CCPULoadMonitor();
    ~CCPULoadMonitor();

    // 0 run, 1 help given (end quietly), 2 error.
    int parseArgs(int argc, char** argv);
    // 0 done, 1 stopped, 2 error.
    int doMonitoring();
    int trigger(const toolhub_tool_call_trigger* t);

    // Wakes the tool thread out of a trigger wait; safe at any time.
    static void postTrigger();

    static sem_t mWaitForTriggerSema;

private:
    int refreshClockIdList();
    int refreshClockId(int pid, const char* processName);
    int startMeasurement();
    int snapShot();
    void addIdleEntries();
    bool readCpu(const tFullThreadInfo& e, const uint64_t* idleNs, int cpus, uint64_t& ns) const;
    void remark(const tFullThreadInfo& e, char* out, size_t size) const;
    void updatePartitionLoads(uint64_t intervalNs);

    TZyVector<tFullThreadInfo> mThreads;
    int mCyclic;
    int mCycleDelay; // written by triggers
    int mThreadListRefreshRate;
    int mProcessNames;
    int mThreadNames;
    int mPriority;
    int mCpuTimeOnly;
    int mTriggerMode;
    float mLoadLimit;
    uint64_t mLastMeasurement;

    // per partition id: its members' CPU time at the last snapshot
    TZyVector<uint64_t> mPartitionBase;
};
