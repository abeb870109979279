#ifndef TAPSERVER_ZYTRACEWRITER_HPP
#define TAPSERVER_ZYTRACEWRITER_HPP

// Decouples record producers from the PC-tool link: a limited queue for trace
// records, an unlimited one for control records, and a thread that writes
// them through the packager once a real stream is set.
#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyQueue.hpp>
#include <tapclient/ZyTraceMessageData.hpp>

#include <atomic>
#include <thread>
#include <unordered_map>
#include <vector>

class CZyTracePackager;

class CZyTraceWriter
{
public:
    enum EDiscardMode
    {
        DISCARD_OLDEST = 0,
        DISCARD_NEWEST = 1
    };
    typedef CZyTraceMessageData::CZyBodyStream::SZyData tData;
    typedef TZyQueue<tData, &tData::link> tQueue;

    explicit CZyTraceWriter(CZyTracePackager& packager);
    CZyTraceWriter(CZyTracePackager& packager, unsigned limit);
    CZyTraceWriter(CZyTracePackager& packager, unsigned limit, EDiscardMode mode);
    ~CZyTraceWriter();
    CZyTraceWriter(const CZyTraceWriter&) = delete;
    CZyTraceWriter& operator=(const CZyTraceWriter&) = delete;

    // Trace records of one process: taken from it, written to the tool,
    // dropped (by the limiter or a full queue).
    struct SCounts
    {
        unsigned long long received = 0;
        unsigned long long forwarded = 0;
        unsigned long long lost = 0;
    };

    // Takes the record's block (the record is left empty); origin is the
    // process it came from (0: the server's own).
    void sendMessage(const CZyTraceMessageData& record, int origin = 0);
    // A trace record of origin that was refused before the queue.
    void countRefused(int origin);
    // Counts of the processes in pids, in that order (zero for one without).
    std::vector<SCounts> counts(const std::vector<int>& pids) const;
    // Drops the counts of a process that went away.
    void forget(int origin);
    void start();
    void stop();
    void join();
    void run();
    // Wakes the thread (a new stream was set).
    void wakeUp() { mWakeUp.unlock(); }

    static bool isTraceRecord(unsigned char kind, unsigned char value);
    CZyTraceMessageData generateLossMessage(unsigned lost) const;

    unsigned queued() const;
    unsigned lost() const;

private:
    bool enQueue(tData* data, tQueue& queue);
    void handleMessageLoss();
    void countLost(const tData* data);

    CZyTracePackager& mPackager;
    tQueue mNormal;
    tQueue mPriority;
    mutable CZyCriticalSection mLock;
    CZyBinarySemaphore mWakeUp;
    std::atomic<bool> mRunning;
    unsigned mLimit;
    unsigned mLost;
    EDiscardMode mMode;
    std::unordered_map<int, SCounts> mCounts; // under mLock
    std::thread mThread;
    CZyCriticalSection mThreadLock;
};

#endif
