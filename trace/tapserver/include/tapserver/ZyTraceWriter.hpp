#ifndef TAPSERVER_ZYTRACEWRITER_HPP
#define TAPSERVER_ZYTRACEWRITER_HPP

// Decouples record producers from the PC-tool link: a limited queue for trace
// records, an unlimited one for control records, and a thread that writes
// them through the packager once a real stream is set.
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyQueue.hpp>
#include <plat/neutrino.h>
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

    // Control records (replies, registrations, scope lists) that may wait
    // for a tool that does not take them; those beyond are lost and
    // counted in the loss record, as trace records beyond the limit are.
    static const unsigned kMaxControlRecords = 4096;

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
    void wakeUp();

    // While one lives, the records this thread queues wake the writer (also
    // one that spins) only when it ends (or at wakeNow): a dispatch thread
    // answers its client first and hands the record on after.
    class CZyLaterWakeUp
    {
    public:
        CZyLaterWakeUp();
        ~CZyLaterWakeUp();
        void wakeNow();
        CZyLaterWakeUp(const CZyLaterWakeUp&) = delete;
        CZyLaterWakeUp& operator=(const CZyLaterWakeUp&) = delete;
    };

    static bool isTraceRecord(unsigned char kind, unsigned char value);
    CZyTraceMessageData generateLossMessage(unsigned lost) const;

    unsigned queued() const;
    unsigned lost() const;
    // Whether the thread sleeps until a record comes.
    bool idle() const;

    // Most records and frame bytes one write to the stream carries.
    static constexpr unsigned sBatchRecords = 256;
    static constexpr unsigned sBatchBytes = 64 * 1024;

private:
    enum EWait
    {
        AWAKE,
        FOR_RECORDS,
        FOR_STREAM
    };

    bool enQueue(tData* data, tQueue& queue);
    // Under mLock: the losses to report now (mLost goes back to 0); in
    // DISCARD_NEWEST mode their report is queued behind the records.
    unsigned takeLoss();
    void countLost(const tData* data);
    // A process's counts as kept: what a producer counts for each record
    // apart from what the writer counts, so neither misses on the other's.
    struct SKept
    {
        alignas(64) unsigned long long received = 0;
        alignas(64) unsigned long long forwarded = 0;
        unsigned long long lost = 0;
    };
    SKept* countsOf(int origin);
    // Under mLock: takes what the next write carries into mBatch.
    void takeBatch();
    // Under mLock: counts the records of the last write (mWritten).
    void countWritten();
    void releaseWritten();
    // Under mLock: true when the thread waits (for records only when
    // records is set) and now is to be woken: the caller moves the word.
    bool alarm(bool records);
    // Wakes the thread when it sleeps in the futex.
    void wakeSleeper();
    // Moves the word on (a spinning writer goes on) and wakes a sleeper.
    void setGoing();
    // The writer's wait for the word to move from seen; spins first when
    // it waits for records.
    void sleepOn(tZyUInt32 seen, bool spin);

    CZyTracePackager& mPackager;
    // What a producer touches for each record, under the lock, in two cache
    // lines of their own: the writer's own state must not share them.
    alignas(64) mutable CZyCriticalSection mLock;
    EWait mWait; // under mLock
    unsigned mLimit;
    EDiscardMode mMode;
    unsigned mLost;
    tQueue mNormal;
    tQueue mPriority;
    int mLastOrigin; // under mLock: the last lookup
    SKept* mLastCounts;
    std::unordered_map<int, SKept> mCounts; // under mLock
    // The thread sleeps on this word (a futex); a producer wakes it only
    // when it sleeps for records, so a busy writer costs no system call.
    // Apart from the lock: the writer spins on it.
    alignas(64) std::atomic<tZyUInt32> mWakeWord;
    // Set while the thread is in (or about to enter) the futex.
    std::atomic<bool> mAsleep;
    // The writer thread's own: whether its waits are short enough to spin.
    plat_spinner_t mSpin;
    alignas(64) std::vector<tData*> mBatch; // the writer thread's: the next write
    std::vector<tData*> mWritten;           // and the last, mWrittenBytes of it taken
    size_t mWrittenBytes;
    std::atomic<bool> mRunning;
    std::thread mThread;
    CZyCriticalSection mThreadLock;
};

#endif
