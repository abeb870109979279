// The core's worker pool: events of execution contexts arrive as pulses on
// the pool's channel and run on whichever pool thread their quota allows.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>

#include <plat/threadpool.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace NHddMgrGeneral
{

// Hands pulses from one channel to registered consumers while limiting how many threads a context
// and a quota may occupy. A context owns a list of events, and each event names its quota and its
// consumer, so an address made of two indices leads to the code to run. The platform's pool enters
// through the static callbacks, and mayRun decides between a private thread, a shared thread and
// waiting. Events that have to wait sit in a fixed table linked by index.
class CThreadPool
{
public:
    typedef int tECHandle;
    typedef int tEQHandle;
    enum
    {
        PENDING_MAX = 80,
        TIMER_SLOTS = 16,
        // Pulse codes are held in int8_t, whose highest value is 127; events therefore end at 126,
        // which leaves this code free for the unblock pulse.
        UNBLOCK_PULSE_CODE = 127,
        LAST_EVENT_PULSE_CODE = 126,
        KERNEL_HOOK_VALUE = 42367,
    };

    CThreadPool();
    ~CThreadPool();
    // A copy would share the channel, the platform pool and the mutex state with its source, so
    // copying is ruled out.
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    tECHandle addExecutionContext(const char* description, uint8_t maxThreadsQuota);
    tEQHandle addQuota(uint8_t privateThreadsCnt, uint8_t maxAllowedThreadsCnt);
    // The consumer is untyped here, so type must match the interface behind the pointer. The typed
    // functions below tie the two together through their parameter; prefer them.
    void doRegisterECEvent(tECHandle ecHandle, EEventType type, void* consumer, tEQHandle eqHandle);
    void registerKernelHookEvent(tECHandle ec, IEventConsumer<KERNEL_HOOK_EVENT>* consumer, tEQHandle eq);
    void registerPartitionEvent(tECHandle ec, IEventConsumer<PARTITION_EVENT>* consumer, tEQHandle eq);
    void registerTimerEvent(tECHandle ec, IEventConsumer<TIMER_EVENT>* consumer, tEQHandle eq);
    void registerQueueEvent(tECHandle ec, IEventConsumer<QUEUE_EVENT>* consumer, tEQHandle eq);

    // 0, or 22 for a bad configuration or argument, or the error of the platform.
    int initThreadPool(uint8_t maxThreads, int32_t stackSize);
    // 0, the send error, or -22 for an unknown context or event.
    int sendEvent(tECHandle ec, EEventType type, int32_t value);
    // A timer id (> 0), or a negative error; 0 while stopping.
    int addTimer(tECHandle ec, int32_t delayMs, int32_t intervalMs);
    int setTimer(int timerId, int32_t delayMs, int32_t intervalMs);
    int killTimer(int timerId);
    // 0, 89 without a channel, 9 when the registration failed.
    int registerPathSpaceNotification();
    int simulatePathSpaceNotification();
    void stop();
    void printConfiguration();
    // The threads that run an event now and since when.
    void printWatchdog();

    // The channel the pool's threads receive on (-1 before initThreadPool).
    int channelId() const { return mChid; }
    int pendingEventsCount();
    int runningThreadsCount();
    int sharedThreadsCount();

    static const char* eventName(int type);

private:
    struct SEvent
    {
        EEventType type;
        tEQHandle quota;
        void* consumer;
    };
    struct SContext
    {
        std::string description;
        std::vector<SEvent> events;
        uint8_t maxThreadsQuota;
        uint8_t running;
        int8_t firstCode;
        int8_t lastCode;
    };
    struct SQuota
    {
        uint8_t privateThreadsCnt;
        uint8_t maxAllowedThreadsCnt;
        uint8_t running;
    };
    // Both indices are 8 bits wide: a list position of 256 would wrap to 0 and name the wrong
    // entry.
    struct SEventAddress
    {
        uint8_t context;
        uint8_t event;
    };
    struct SPending
    {
        bool used;
        // Neighbours are positions in mPending, not pointers, so an entry can be unlinked from the
        // middle without moving the others.
        int prev;
        int next;
        SEventAddress address;
        int32_t value;
    };
    struct STimerSlot
    {
        int osTimer; // -1 when free
        uint16_t arming;
        tECHandle context;
    };
    struct SWatchdog
    {
        bool inUse;
        int tid;
        int64_t startNs;
        SEventAddress address;
    };
    struct SPoolContext;
    enum ERun
    {
        RUN_WAIT = 0,
        RUN_PRIVATE = 1,
        RUN_SHARED = 2,
    };

    // Static because the platform pool takes plain function pointers, which carry no object.
    static void* poolAllocFunc(void* handle);
    static void poolFreeFunc(void* ctp);
    static void* poolBlockFunc(void* ctp);
    static void poolUnblockFunc(void* ctp);
    static int poolHandlerFunc(void* ctp);

    int doCheckEnumerate(uint8_t maxThreads);
    void processPulse(int8_t code, int32_t value);
    ERun mayRun(const SEventAddress& a);
    void runEvents(SEventAddress a, int32_t value, ERun how);
    bool appendPending(const SEventAddress& a, int32_t value);
    void removePending(int index);
    int removePendingOfTimer(int slot);
    int timerPulseCode(tECHandle ec);
    int armTimer(int slot, int32_t delayMs, int32_t intervalMs);
    void printPendingLocked();
    void printWatchdogLocked();
    void lock();
    void unlock();

    std::vector<SContext> mContextList;
    std::vector<SQuota> mQuotaList;
    SPending mPending[PENDING_MAX];
    // Position 0 is a valid entry, so the empty list needs -1.
    int mPendingHead = -1;
    int mPendingTail = -1;
    int mPendingCount = 0;
    STimerSlot mTimers[TIMER_SLOTS];
    std::vector<SWatchdog> mWatchdog;
    int mMaxThreads = 0;
    int mSharedThreads = 0;
    int mThreadsRunning = 0;
    int mSharedThreadsRunning = 0;
    int mKernelHookCode = -1;
    // Atomic, so it can be read without holding mMutex.
    std::atomic<int> mStopping{0};
    int mChid = -1;
    int mCoid = -1;
    pthread_attr_t mThreadAttr;
    bool mHaveAttr = false;
    plat_thread_pool_t* mPool = nullptr;
    pthread_mutex_t mMutex;
};

} // namespace NHddMgrGeneral
