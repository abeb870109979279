#ifndef TAPSERVER_ZYCONFIGURABLELOADLIMITERSTRATEGY_HPP
#define TAPSERVER_ZYCONFIGURABLELOADLIMITERSTRATEGY_HPP

// Volume limiting per process group: a sliding window of ten 100 ms steps
// holds record and byte counts; plain messages are cut off at the low
// thresholds, warnings at the middle and everything else at the high ones.
#include <tapclient/ZyTraceMessageData.hpp>

#include <map>
#include <string>

class IZyLoadLimiterStrategy
{
public:
    virtual ~IZyLoadLimiterStrategy() {}
    // now: monotonic time in ns.
    virtual bool acceptMessage(unsigned long long now, int pid, const CZyTraceMessageData& record) = 0;
    virtual void addResolvePid(int pid) = 0;
    virtual void removeResolvePid(int pid) = 0;
};

class CZyAcceptAlwaysStrategy : public IZyLoadLimiterStrategy
{
public:
    bool acceptMessage(unsigned long long, int, const CZyTraceMessageData&) override { return true; }
    void addResolvePid(int) override {}
    void removeResolvePid(int) override {}
};

class CZyVolumeLimiterConfigReader
{
public:
    struct WaterMark
    {
        int first = -1;
        int second = -1;
    };
    static constexpr int sMaxProcesses = 62;
    struct GroupEntry
    {
        const char* name = nullptr;
        const char* processes[64] = {};
        WaterMark messages;
        WaterMark volume;
    };
    class IZyVolumeLimiterConfigHandler
    {
    public:
        virtual ~IZyVolumeLimiterConfigHandler() {}
        virtual void addGroupEntry(const GroupEntry& entry) = 0;
    };

    static bool load(const char* path, IZyVolumeLimiterConfigHandler& handler);
    // One line (modified in place); false for a malformed line. A comment
    // gives true with no name.
    static bool parseLine(char* line, GroupEntry& entry);
};
typedef CZyVolumeLimiterConfigReader::IZyVolumeLimiterConfigHandler IZyVolumeLimiterConfigHandler;

class CZyVolumeHistorizerBase
{
public:
    enum Priority
    {
        LOW = 0,
        MIDDLE = 1,
        HIGH = 2
    };
};

template <class T, int N = 10> class TZyVolumeHistorizer : public CZyVolumeHistorizerBase
{
public:
    TZyVolumeHistorizer() : TZyVolumeHistorizer(-1, -1) {}
    TZyVolumeHistorizer(T second, T first) : mCurrent(0), mSum(-1)
    {
        mThreshold[HIGH] = second;
        mThreshold[LOW] = first >= 0 ? first : second;
        mThreshold[MIDDLE] = second == -1 ? -1 : (mThreshold[LOW] + second) / 2;
        for (int i = 0; i < N; ++i)
        {
            mSlots[i] = 0;
        }
    }

    // Adds amount unless the window's sum would pass the priority's threshold.
    bool add(Priority priority, unsigned amount)
    {
        const T limit = mThreshold[priority];
        if (limit != -1 && sum() + static_cast<T>(amount) > limit)
        {
            return false;
        }
        sum();
        mSlots[mCurrent] += static_cast<T>(amount);
        mSum += static_cast<T>(amount);
        return true;
    }

    void tick()
    {
        if (mThreshold[LOW] == -1 && mThreshold[HIGH] == -1)
        {
            return;
        }
        mCurrent = (mCurrent + 1) % N;
        mSlots[mCurrent] = 0;
        mSum = -1;
    }

    T sum()
    {
        if (mSum == -1)
        {
            mSum = 0;
            for (int i = 0; i < N; ++i)
            {
                mSum += mSlots[i];
            }
        }
        return mSum;
    }
    T threshold(Priority p) const { return mThreshold[p]; }

private:
    T mSlots[N];
    T mThreshold[3];
    int mCurrent;
    T mSum;
};

class CZyConfigurableLoadLimiterStrategy : public IZyLoadLimiterStrategy, public IZyVolumeLimiterConfigHandler
{
public:
    struct HistorizerPair
    {
        HistorizerPair() {}
        HistorizerPair(const CZyVolumeLimiterConfigReader::WaterMark& messages,
                       const CZyVolumeLimiterConfigReader::WaterMark& volume);
        TZyVolumeHistorizer<int, 10> records;
        TZyVolumeHistorizer<long long, 10> bytes;
    };

    // now: the construction time (monotonic ns).
    explicit CZyConfigurableLoadLimiterStrategy(unsigned long long now);
    CZyConfigurableLoadLimiterStrategy();

    bool acceptMessage(unsigned long long now, int pid, const CZyTraceMessageData& record) override;
    void addResolvePid(int pid) override;
    void removeResolvePid(int pid) override;
    void addGroupEntry(const CZyVolumeLimiterConfigReader::GroupEntry& entry) override;

    void tick();
    int resolveProcess(int pid) const;
    int findGroup(const std::string& name) const;
    // Adds a process with a known executable name (what addResolvePid does
    // after reading it).
    void addProcess(int pid, const std::string& executable);
    // Base name of a process's executable, empty when it cannot be read.
    static std::string executableName(int pid);

private:
    std::map<std::string, int> mGroupsByName;
    std::map<int, HistorizerPair> mHistorizers;
    std::map<int, int> mGroupsByPid;
    unsigned long long mLastStep;
};

#endif
