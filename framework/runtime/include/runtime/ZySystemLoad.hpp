#ifndef RUNTIME_ZYSYSTEMLOAD_HPP
#define RUNTIME_ZYSYSTEMLOAD_HPP

// CPU load of every thread of every process of the machine over an interval,
// and the idle share, for diagnostic reports. One thread at a time.
#include <runtime/ZyThreadInfo.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <vector>

class CZySystemLoad
{
public:
    // One line of the report.
    struct CZyThreadInfo
    {
        CZyThreadInfo() : pid(0xFFFFFFFFu), tid(0), load(0.0f) {}
        std::uint32_t pid;
        std::uint32_t tid;
        float load; // percent of the interval
        CZyString processName;
        CZyString threadName;
        CZyString priority; // priority and policy letter
    };

    struct tFullThreadInfo
    {
        int pid;
        int tid;
        std::uint64_t startTime; // ns of CPU time
        // When startTime was read (monotonic ns): reading every thread of the
        // machine takes long enough to skew one interval for all.
        std::uint64_t startStamp;
        float load;
    };

    typedef CZyThreadInfoVector (*tThreadInfoFunction)();

    CZySystemLoad(tThreadInfoFunction supplier, unsigned short lines, unsigned short delayMs);

    void startMeasurement();
    void getMeasurement(TZyVector<CZyThreadInfo>& lines, unsigned char count);
    void startIdleMeasurement();
    void getIdleMeasurement(float& result, bool restart);
    bool getThreadName(int pid, int tid, char* buffer, unsigned int size);
    int translateToRealTid(int tid) const { return tid; }

    // Busiest first.
    static int threadInfoCompare(void const* a, void const* b);
    // Percent of elapsed; above 100 (a clock that jumped) counts as 0.
    static float computeLoad(std::uint64_t cpuNs, std::uint64_t elapsedNs);

private:
    std::vector<tFullThreadInfo> mThreads;
    CZyThreadInfoVector mFrameworkThreads;
    tThreadInfoFunction mSupplier;
    std::uint64_t mStart;
    std::uint64_t mIdleStart;
    std::uint64_t mIdleClockStart;
    unsigned short mLines;
    unsigned short mDelayMs;
};

#endif
