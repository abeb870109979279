// A thread with a queue of events and a blocking wait on a channel.
#pragma once

#include <hddmgr_safemode/HMTCBController.hpp>

#include <sys/types.h>

#include <cstdint>
#include <string>

// Receives the events of an event thread.
class IHMEventConsumer
{
public:
    enum
    {
        EVENT_PLAIN = 0, // data is the sender's pointer
        EVENT_SYNC = 1,
        EVENT_COPY = 2,
    };
    virtual void processEvent(int eventType, void* data) = 0;
    virtual ~IHMEventConsumer() {}
};

// The owner's code on the new thread, before and after its loop.
class IHMEventThreadHooks
{
public:
    virtual void onThreadStart() = 0;
    virtual void onThreadStop() = 0;
    virtual ~IHMEventThreadHooks() {}
};

class IHMRunnable
{
public:
    virtual int run() = 0;
    virtual ~IHMRunnable() {}
};

class CHMThread
{
public:
    enum
    {
        FG_THREAD_RUNNING = 0x1,
        FG_THREAD_JOINED = 0x2,
    };
    CHMThread() {}
    ~CHMThread();
    CHMThread(const CHMThread&) = delete;
    CHMThread& operator=(const CHMThread&) = delete;

    void start(const char* name, IHMRunnable* runnable);
    // The runnable's exit code; later calls return the stored one.
    int join();
    bool isRunning() const { return (mFlags & FG_THREAD_RUNNING) != 0; }
    int tid() const { return mTid; }

private:
    static void* entry(void* arg);
    int mTid = 0;
    int mExitCode = 0;
    std::string mName;
    IHMRunnable* mRunnable = nullptr;
    unsigned mFlags = 0;
};

class CHMSignalChannel
{
public:
    enum
    {
        SIGNAL_ASYNC = 1,
        SIGNAL_SYNC = 3,
    };
    struct SSignal
    {
        int kind;
        int rcvid;
    };
    CHMSignalChannel();
    ~CHMSignalChannel();
    void signal();
    void signalSync();
    int waitForSignal(SSignal& out);
    void unblockSender(const SSignal& signal);
    int channelId() const { return mChid; }

private:
    int mChid = -1;
    int mCoid = -1;
    pid_t mPid;
};

class CHMEventThread : public IHMTCBEventSink
{
public:
    CHMEventThread(const char* name, IHMEventThreadHooks* hooks);
    ~CHMEventThread() override;
    CHMEventThread(const CHMEventThread&) = delete;
    CHMEventThread& operator=(const CHMEventThread&) = delete;

    // Returns once the loop runs; cacheEntries is only logged.
    void start(bool attachToTCB, int cacheEntries);
    // With flushQueue, returns after every event queued before was delivered.
    void stop(bool flushQueue);
    // 1 queued, 0 refused.
    int sendEvent(IHMEventConsumer* consumer, void* data);
    int sendTCBEvent(void* consumer, void* data) override;
    int sendTCBEventInlined(void* consumer, const void* data, int size) override;

    bool isRunning() const;
    // Events queued and not yet taken by the loop.
    int queuedEvents() const;
    int signalChannelId() const;
    // Heap copies of event data not yet delivered, in the whole process.
    static int heapBlocksInUse();

    class CImpl;

private:
    CImpl* mImpl;
};
