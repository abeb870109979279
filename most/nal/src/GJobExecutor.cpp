#include <most/GJobExecutor.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>

namespace
{
CZyTraceScopeDef sRunTrace("sys_most_nal_CGJobExecutor", "run");

// Queue ids go up by one per executor of the process.
std::atomic<tZyUInt32> sQueueCounter{0};

typedef TZyAutoLock<CZyCriticalSection> tLock;
} // namespace

CGJobBase::CGJobBase() {}

CGJobBase::~CGJobBase() {}

void CGJobBase::cancel()
{
    mCancelled = 1;
}

void CGJobBase::wake()
{
    CGJobExecutor* executor = mWaitContext;
    if (!executor)
        return;
    mWaitContext = nullptr;
    executor->mOwner.onJobExecutorTrigger();
}

CGJobExecutor::CGJobExecutor(IGJobExecutorOwner& owner) : mQueueID(++sQueueCounter), mOwner(owner) {}

CGJobExecutor::~CGJobExecutor()
{
    CGJobBase* running = mRunning;
    mRunning = nullptr;
    if (running)
        running->destroy();
    for (;;)
    {
        CGJobBase* job;
        {
            tLock g(mLock);
            job = takeFirst();
        }
        if (!job)
            break;
        job->destroy();
    }
}

unsigned int CGJobExecutor::getQueuedCount() const
{
    tLock g(mLock);
    unsigned int n = 0;
    for (CGJobBase* j = mFirst; j; j = j->mNext)
        ++n;
    return n;
}

CGJobBase* CGJobExecutor::takeFirst()
{
    CGJobBase* job = mFirst;
    if (!job)
        return nullptr;
    mFirst = job->mNext;
    if (mFirst)
        mFirst->mPrevious = nullptr;
    else
        mLast = nullptr;
    job->mNext = job->mPrevious = nullptr;
    job->mQueue = nullptr;
    return job;
}

void CGJobExecutor::add(CGJobBase* job, tZyUInt32 priority)
{
    if (job)
    {
        tLock g(mLock);
        if (!job->mQueue && job != mRunning)
        {
            // After the last job of at least this priority: higher ones
            // first, equal ones in order of arrival.
            CGJobBase* after = mLast;
            while (after && after->mPriority < priority)
                after = after->mPrevious;
            job->mPrevious = after;
            job->mNext = after ? after->mNext : mFirst;
            if (job->mNext)
                job->mNext->mPrevious = job;
            else
                mLast = job;
            if (after)
                after->mNext = job;
            else
                mFirst = job;
            job->mQueueID = mQueueID;
            job->mSequence = ++mSequence;
            job->mQueue = this;
            job->mPriority = priority;
        }
    }
    mOwner.onJobExecutorTrigger();
}

tZyUInt32 CGJobExecutor::run()
{
    CZyTraceScope trace(sRunTrace);
    trace.sendFormattedMessage("CGJobExecutor::run: run job machine");
    if (!mRunning)
    {
        tLock g(mLock);
        mRunning = takeFirst();
    }
    CGJobBase* job = mRunning;
    if (!job || job->mWaitContext || job->mRetryTimerFlag)
        return 0;
    trace.sendFormattedMessage("CGJobExecutor::run: job is ready");
    if (!job->isReady())
    {
        trace.sendFormattedMessage("CGJobExecutor::run: start retry timer retrytime = 0x%x", job->mRetryTime);
        job->mRetryTimerFlag = 1;
        mOwner.onJobExecutorStartRetryTimer(job->mRetryTime);
        return 0;
    }
    trace.sendFormattedMessage("CGJobExecutor::run: job is done correctly");
    if (job->execute(*this) == 0)
        return 1;
    trace.sendFormattedMessage("CGJobExecutor::run: job is finished");
    if (job->hasNextStep())
        return 1;
    // Destroyed outside the lock: its report may queue the next job.
    mRunning = nullptr;
    job->destroy();
    tLock g(mLock);
    mRunning = takeFirst();
    return mRunning ? 1 : 0;
}

void CGJobExecutor::onRetryTimerExpired()
{
    if (mRunning)
        mRunning->mRetryTimerFlag = 0;
    mOwner.onJobExecutorTrigger();
}

void CGJobExecutor::cancelAll()
{
    CGJobBase* queued = nullptr;
    {
        tLock g(mLock);
        queued = mFirst;
        for (CGJobBase* j = mFirst; j; j = j->mNext)
            j->mQueue = nullptr;
        mFirst = mLast = nullptr;
    }
    while (queued)
    {
        CGJobBase* next = queued->mNext;
        queued->mNext = queued->mPrevious = nullptr;
        queued->destroy();
        queued = next;
    }
    CGJobBase* running = mRunning;
    mRunning = nullptr;
    if (running)
    {
        if (running->mCancellable && !running->mCancelled)
        {
            running->cancel();
            running->mCancelled = 1;
        }
        running->mWaitContext = nullptr;
        running->destroy();
    }
}
