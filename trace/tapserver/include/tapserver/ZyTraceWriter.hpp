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

    // Takes the record's block (the record is left empty).
    void sendMessage(const CZyTraceMessageData& record);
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

    CZyTracePackager& mPackager;
    tQueue mNormal;
    tQueue mPriority;
    mutable CZyCriticalSection mLock;
    CZyBinarySemaphore mWakeUp;
    std::atomic<bool> mRunning;
    unsigned mLimit;
    unsigned mLost;
    EDiscardMode mMode;
    std::thread mThread;
    CZyCriticalSection mThreadLock;
};

#endif
