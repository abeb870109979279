#ifndef MOST_GJOBEXECUTOR_HPP
#define MOST_GJOBEXECUTOR_HPP

// The NAL's resource jobs, run one at a time in priority order in the NAL
// thread. A job may wait for an asynchronous answer (its callback wakes the
// executor), ask for a retry after its retry time (the owner runs the retry
// timer) or ask for another step. The executor has no thread and no timer of
// its own: its owner runs it when triggered.
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyTypes.hpp>

class CGJobExecutor;

class CGJobBase
{
public:
    CGJobBase();
    virtual ~CGJobBase();

    // Marks the job cancelled.
    virtual void cancel();
    // One step: 0 while it waits for an answer, non-zero when the step is over.
    virtual tZyUInt32 execute(CGJobExecutor& executor) = 0;
    // Reports the outcome and deletes the job.
    virtual void destroy() = 0;
    // 0: wait for the retry timer before running.
    virtual tZyUInt32 isReady() { return 1; }
    // Non-zero: keep the job for another run.
    virtual tZyUInt32 hasNextStep() { return 0; }

    // An answer arrived: the executor that waits for it runs again.
    void wake();

    tZyUInt32 getQueueID() const { return mQueueID; }
    tZyUInt32 getSequence() const { return mSequence; }
    tZyUInt32 getPriority() const { return mPriority; }
    bool isCancelled() const { return mCancelled != 0; }
    bool isQueued() const { return mQueue != nullptr; }
    bool isWaiting() const { return mWaitContext != nullptr; }
    void setCancellable(bool cancellable) { mCancellable = cancellable ? 1 : 0; }

protected:
    // Called by execute() before it answers 0.
    void setWaitContext(CGJobExecutor* executor) { mWaitContext = executor; }

    tZyUInt8 mRetries = 0;
    tZyUInt8 mRetryTime = 0;
    tZyUInt8 mRetriesDone = 0;

private:
    friend class CGJobExecutor;

    tZyUInt32 mQueueID = 0;
    tZyUInt32 mSequence = 0;
    CGJobBase* mNext = nullptr;
    CGJobBase* mPrevious = nullptr;
    tZyUInt8 mCancelled = 0;
    tZyUInt8 mCancellable = 1;
    CGJobExecutor* mQueue = nullptr;
    tZyUInt32 mPriority = 0;
    CGJobExecutor* mWaitContext = nullptr;
    tZyUInt8 mRetryTimerFlag = 0;
};

class IGJobExecutorOwner
{
public:
    virtual ~IGJobExecutorOwner() {}
    // Run the executor again (from the NAL thread's loop).
    virtual void onJobExecutorTrigger() = 0;
    // Start the retry timer; its expiry calls onRetryTimerExpired.
    virtual void onJobExecutorStartRetryTimer(tZyUInt32 retryTime) = 0;
};

class CGJobExecutor
{
public:
    explicit CGJobExecutor(IGJobExecutorOwner& owner);
    ~CGJobExecutor(); // destroys the running job and every queued one
    CGJobExecutor(CGJobExecutor const&) = delete;
    CGJobExecutor& operator=(CGJobExecutor const&) = delete;

    // From any thread. A job already in a queue is not added again.
    void add(CGJobBase* job, tZyUInt32 priority);
    // Non-zero: run again at once.
    tZyUInt32 run();
    void onRetryTimerExpired();
    void cancelAll();

    CGJobBase* getRunningJob() const { return mRunning; }
    tZyUInt32 getQueueID() const { return mQueueID; }
    unsigned int getQueuedCount() const;

private:
    friend class CGJobBase;
    // Takes the first queued job; the lock is held.
    CGJobBase* takeFirst();

    tZyUInt32 mQueueID;
    tZyUInt32 mSequence = 0;
    CGJobBase* mFirst = nullptr;
    CGJobBase* mLast = nullptr;
    mutable CZyCriticalSection mLock;
    CGJobBase* mRunning = nullptr;
    IGJobExecutorOwner& mOwner;
};

#endif
