// The update handler and its job queues.
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>
#include <swdl_common/ZySWDLKeys.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include "SwdlTrace.hpp"

#include <runtime/ZyJobExecutor.hpp>

namespace
{
#define UH_SCOPE SWDL_SCOPE_PREFIX "CZySWDLUpdateHandler"
#define JQ_SCOPE SWDL_SCOPE_PREFIX "CZySWDLJobQueue"
CZyTraceScopeDef sJobAddedDef(UH_SCOPE, "processEvent_JobAdded");
CZyTraceScopeDef sHandlerDef(UH_SCOPE, "handleError");
CZyTraceScopeDef sQueueDef(JQ_SCOPE, "queue");
CZyTraceScopeDef sJobFinishedDef(JQ_SCOPE, "processEvent_JobFinished");

char const* const sThreadNames[] = {
    "SWDLJobWorkerThread0",  "SWDLJobWorkerThread1",  "SWDLJobWorkerThread2",  "SWDLJobWorkerThread3",
    "SWDLJobWorkerThread4",  "SWDLJobWorkerThread5",  "SWDLJobWorkerThread6",  "SWDLJobWorkerThread7",
    "SWDLJobWorkerThread8",  "SWDLJobWorkerThread9",  "SWDLJobWorkerThread10", "SWDLJobWorkerThread11",
    "SWDLJobWorkerThread12", "SWDLJobWorkerThread13", "SWDLJobWorkerThread14", "SWDLFileCopyJobWorkerThread"};
tZyUInt32 const kWorkerNames = 15; // the last name is the file-copy queue's

unsigned char const kPriority = 127;
// The result of a job whose queue has no executor thread.
tZyUInt32 const kNoThreadError = 0x120E;

// Service-thread state of the process.
CZySWDLUpdateHandler* sCurrentHandler = nullptr;
bool sErrorMode = false;
tZyUInt32 sErrorModeCode = 0; // the code that started error mode

} // namespace

// ---- queue ----

CZySWDLJobQueue::CZySWDLJobQueue(CZySWDLUpdateHandler* owner, CZyString const& id, char const* threadName)
    : mId(id), mReserved(32767), mExecutor(new CZyJobExecutor(threadName, true)), mOwner(owner), mPending(),
      mCurrentJob(nullptr), mOwnsCurrentJob(false), mBusy(false)
{
    CZySWDLJobFinishedEvent::addListener(*this);
    CZyTraceScope(sQueueDef).sendFormattedMessage(
        "[SWDL_CORE] new JobQueue created with ID %s -- Executer thread count is %Xh", mId.getBuffer(),
        owner != nullptr ? owner->getThreadNameCount() : 0u);
}

CZySWDLJobQueue::~CZySWDLJobQueue()
{
    mExecutor.reset();
    // Jobs never run still give their objects a result, so no object
    // waits for one that never comes.
    while (!mPending.empty())
    {
        CZySWDLJobBase* const job = mPending.back();
        mPending.pop_back();
        deleteUnrun(job, 0);
    }
    if (mOwnsCurrentJob && mCurrentJob != nullptr)
    {
        delete mCurrentJob;
    }
}

void CZySWDLJobQueue::addJob(CZySWDLJobBase* job)
{
    CZyTraceScope scope(sQueueDef);
    if (job == nullptr)
    {
        scope.sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- Job is NULL. Ignore...", mId.getBuffer());
        return;
    }
    scope.sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- new Job added to this queue %p ", mId.getBuffer(),
                               static_cast<void*>(job));
    if (isIdle())
    {
        scope.sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- start job %p directly because queue was empty",
                                   mId.getBuffer(), static_cast<void*>(job));
        startJob(job);
    }
    else
    {
        mPending.push_back(job);
    }
}

void CZySWDLJobQueue::startJob(CZySWDLJobBase* job)
{
    if (job == nullptr)
    {
        return;
    }
    CZyTraceScope scope(sQueueDef);
    IZySWDLBaseData* const object = job->getDataObject();
    CZyString const name = object->getName();
    mBusy = true;
    mCurrentJob = job;
    if (job->startInWorkerThread())
    {
        scope.sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- Start Job %p for object %s (ID: %Xh)",
                                   mId.getBuffer(), static_cast<void*>(job), name.getBuffer(), object->getObjectID());
        mOwnsCurrentJob = false;
        if (!mExecutor->start())
        {
            // No thread for it: the job fails instead of waiting for ever.
            scope.sendFormattedError("[SWDL_CORE] JobQueue (ID: %s) -- no executor thread for job %p", mId.getBuffer(),
                                     static_cast<void*>(job));
            mCurrentJob = nullptr;
            mBusy = false;
            deleteUnrun(job, kNoThreadError);
            if (mOwner != nullptr)
            {
                mOwner->handleError(kNoThreadError);
            }
            return;
        }
        job->mRunning.store(true);
        mExecutor->execute(job, kPriority);
    }
    else
    {
        scope.sendFormattedMessage(
            "[SWDL_CORE] JobQueue (ID: %s) -- Execute Job %p for object %s (ID: %Xh) in ServiceThread context",
            mId.getBuffer(), static_cast<void*>(job), name.getBuffer(), object->getObjectID());
        mOwnsCurrentJob = true;
        job->startExecution();
    }
}

void CZySWDLJobQueue::processEvent(CZySWDLJobFinishedEvent const& event)
{
    CZySWDLJobFinishedEventData const& data = event.getData();
    if (!mBusy || data.job != mCurrentJob)
    {
        return;
    }
    CZyTraceScope scope(sJobFinishedDef);
    scope.sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- job %p has finished", mId.getBuffer(),
                               static_cast<void*>(data.job));
    if (mOwnsCurrentJob)
    {
        delete mCurrentJob;
    }
    mCurrentJob = nullptr;
    if (data.errorCode != 0)
    {
        if (mOwner != nullptr)
        {
            mOwner->handleError(data.errorCode);
        }
        scope.sendFormattedError("[SWDL_CORE] JobQueue (ID: %s) -- job has finished WITH ERROR %Xh", mId.getBuffer(),
                                 data.errorCode);
    }
    if (!mPending.empty())
    {
        CZySWDLJobBase* const next = mPending.front();
        mPending.erase(mPending.begin());
        startJob(next);
    }
    else
    {
        scope.sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- no further job to execute ", mId.getBuffer());
        mOwnsCurrentJob = false;
        mBusy = false;
    }
}

void CZySWDLJobQueue::reset(tZyUInt32 errorCode)
{
    CZyTraceScope(sQueueDef).sendFormattedMessage("[SWDL_CORE] JobQueue (ID: %s) -- reset Queue %Xh jobs deleted",
                                                  mId.getBuffer(), static_cast<unsigned>(mPending.size()));
    while (!mPending.empty())
    {
        CZySWDLJobBase* const job = mPending.back();
        mPending.pop_back();
        deleteUnrun(job, errorCode);
    }
}

void CZySWDLJobQueue::deleteUnrun(CZySWDLJobBase* job, tZyUInt32 errorCode)
{
    job->mErrorCode.store(errorCode);
    delete job;
}

// ---- handler ----

CZySWDLUpdateHandler::CZySWDLUpdateHandler(CZySWDLDeviceController* owner)
    : CZySWDLComponentBase(), mOwner(owner), mThreadNameCount(0), mDefaultQueue(), mFileCopyQueue(), mQueues()
{
    char const* const first = takeThreadName();
    mDefaultQueue.reset(new CZySWDLJobQueue(this, "swdl:default", first));
    mFileCopyQueue.reset(new CZySWDLJobQueue(this, "swdl:filecopy", sThreadNames[kWorkerNames]));
    CZySWDLJobAddedEvent::addListener(*this);
    sCurrentHandler = this;
}

CZySWDLUpdateHandler::~CZySWDLUpdateHandler()
{
    if (sCurrentHandler == this)
    {
        sCurrentHandler = nullptr;
    }
    mDefaultQueue.reset();
    mFileCopyQueue.reset();
    while (!mQueues.empty())
    {
        delete mQueues.back();
        mQueues.pop_back();
    }
}

char const* CZySWDLUpdateHandler::takeThreadName()
{
    if (mThreadNameCount >= kWorkerNames)
    {
        return nullptr;
    }
    return sThreadNames[mThreadNameCount++];
}

void CZySWDLUpdateHandler::start() {}

void CZySWDLUpdateHandler::finish()
{
    CZySWDLJobAddedEvent::removeListener(*this);
    CZySWDLComponentBase::finish();
}

void CZySWDLUpdateHandler::cleanUp() {}

void CZySWDLUpdateHandler::processEvent(CZySWDLJobAddedEvent const& event)
{
    CZySWDLJobBase* const job = event.getData();
    if (job == nullptr)
    {
        return;
    }
    CZyTraceScope scope(sJobAddedDef);
    IZySWDLBaseData* const object = job->getDataObject();
    scope.sendFormattedMessage("[SWDL_CORE] UpdateHandler -- new Job %p ( id: %Xh ) was added ",
                               static_cast<void*>(job), object->getObjectID());
    if (sErrorMode)
    {
        scope.sendError("[SWDL-CORE] UpdateHandler - we ARE in ErrorMode and cannot execute further Jobs....");
        CZySWDLJobQueue::deleteUnrun(job, sErrorModeCode);
        return;
    }
    bool const fileCopy = object->getValue(ZySWDLKeys::KEY_Tag) == "FIL";
    if (object->hasKey(ZySWDLKeys::KEY_QueueId))
    {
        CZyString const id = object->getValue(ZySWDLKeys::KEY_QueueId);
        for (CZySWDLJobQueue* queue : mQueues)
        {
            if (queue->hasId(id))
            {
                scope.sendFormattedMessage("[SWDL_CORE] UpdateHandler -- found existing queue for id %s ",
                                           id.getBuffer());
                queue->addJob(job);
                return;
            }
        }
        char const* const threadName = takeThreadName();
        if (threadName != nullptr)
        {
            scope.sendFormattedMessage("[SWDL_CORE] UpdateHandler -- create new queue for id %s ", id.getBuffer());
            CZySWDLJobQueue* const queue = new CZySWDLJobQueue(this, id, threadName);
            mQueues.push_back(queue);
            queue->addJob(job);
            return;
        }
        // No executor name is left for a further queue.
        if (fileCopy)
        {
            scope.sendFormattedError("[SWDL_CORE] UpdateHandler -- no queue for id %s, execute Job in filecopy queue ",
                                     id.getBuffer());
            mFileCopyQueue->addJob(job);
        }
        else
        {
            scope.sendError("[SWDL_CORE] UpdateHandler -- execute Job in default queue ");
            mDefaultQueue->addJob(job);
        }
        return;
    }
    if (fileCopy)
    {
        mFileCopyQueue->addJob(job);
    }
    else
    {
        scope.sendMessage("[SWDL_CORE] UpdateHandler -- execute Job in default queue ");
        mDefaultQueue->addJob(job);
    }
}

void CZySWDLUpdateHandler::handleError(tZyUInt32 errorCode)
{
    if (errorCode != 0)
    {
        CZyTraceScope(sHandlerDef)
            .sendFormattedError("[SWDL_CORE] UpdateHandler -- ERROR %Xh detected - resetting all the queues",
                                errorCode);
        if (!sErrorMode)
        {
            sErrorModeCode = errorCode;
        }
    }
    mDefaultQueue->reset(errorCode);
    mFileCopyQueue->reset(errorCode);
    for (CZySWDLJobQueue* queue : mQueues)
    {
        queue->reset(errorCode);
    }
    sErrorMode = true;
}

void CZySWDLUpdateHandler::resetErrorMode()
{
    CZyTraceScope(sHandlerDef).sendMessage("[SWDL_CORE] UpdateHandler -- set to normal operation mode");
    if (sCurrentHandler != nullptr)
    {
        sCurrentHandler->handleError(0);
    }
    sErrorMode = false;
    sErrorModeCode = 0;
}

bool CZySWDLUpdateHandler::isInErrorMode()
{
    return sErrorMode;
}
