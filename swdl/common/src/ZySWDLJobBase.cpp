// The job base: progress, the one finish, the result into the data object.
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileData.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>

#include "SwdlTrace.hpp"

namespace
{
#define JB_SCOPE SWDL_SCOPE_PREFIX "CZySWDLJobBase"
CZyTraceScopeDef sDataDef(JB_SCOPE, "receiveData");
CZyTraceScopeDef sRunDef(JB_SCOPE, "run");
CZyTraceScopeDef sProgressDef(JB_SCOPE, "progress");
CZyTraceScopeDef sFinishDef(JB_SCOPE, "finish");
} // namespace

CZySWDLJobBase::CZySWDLJobBase(IZySWDLBaseData* dataObject, tZyUInt32 jobId)
    : CZyJob(), mSpare8(0), mSpare16(0), mSpare32(0), mRunning(false), mFinished(false), mStartTime(0),
      mCurrentProgress(0), mTotalProgress(0), mErrorCode(0), mDataObject(dataObject),
      mHasDataObject(dataObject != nullptr), mJobId(jobId)
{
}

CZySWDLJobBase::~CZySWDLJobBase()
{
    mRunning.store(false);
    mSpare32 = 0;
    IZySWDLBaseData* const object = getDataObject();
    object->decrementJobCount();
    object->finish(static_cast<tZyUInt16>(mErrorCode.load() & 0xFFFFu));
}

IZySWDLBaseData* CZySWDLJobBase::getDummyDataObject()
{
    // No data handler: the dummy answers reads at once and takes no requests.
    static CZySWDLFileData sDummy(nullptr, "dummy", "dummy", "dummy", "dummy", "dummy", 0);
    return &sDummy;
}

void CZySWDLJobBase::receiveData(tZyUInt8*, tZyUInt32)
{
    CZyTraceScope(sDataDef).sendError("[SWDL JobBase] receiveData() This function should be overwritten!!!");
}

void CZySWDLJobBase::dataWritten(tZyUInt32)
{
    CZyTraceScope(sDataDef).sendError("[SWDL JobBase] dataWritten() This function should be overwritten!!!");
}

bool CZySWDLJobBase::execute(int&)
{
    // A job finished from another thread meanwhile is not run again.
    if (!mFinished.load())
    {
        startExecution();
    }
    bool const finished = mFinished.load();
    CZyTraceScope(sRunDef).sendFormattedMessage("[SWDL JobBase] Job finished:%s", finished ? "TRUE" : "FALSE");
    return finished;
}

void CZySWDLJobBase::onFinished() {}

void CZySWDLJobBase::startExecution()
{
    tZyUInt64 none = 0;
    mStartTime.compare_exchange_strong(none, CGSwdlToolbox::getTimeMs());
    mRunning.store(true);
    execute();
}

IZySWDLBaseData* CZySWDLJobBase::getDataObject()
{
    return mHasDataObject ? mDataObject : getDummyDataObject();
}

void CZySWDLJobBase::setInitialProgress(tZyUInt32 total)
{
    mTotalProgress = total;
    CZyString const name = getDataObject()->getName();
    CZyTraceScope(sProgressDef)
        .sendFormattedMessage("[SWDL JobBase] The TotalProgress of the Job %s is ABSOLUT %d", name.getBuffer(),
                              static_cast<int>(total));
}

void CZySWDLJobBase::progress(tZyUInt32 units)
{
    tZyUInt64 const sum = static_cast<tZyUInt64>(mCurrentProgress) + units;
    mCurrentProgress = sum > mTotalProgress ? mTotalProgress : static_cast<tZyUInt32>(sum);
    tZyUInt32 percent = 100;
    if (mTotalProgress != 0)
    {
        percent = CGSwdlToolbox::SwdlCeil(static_cast<double>(mCurrentProgress) / mTotalProgress * 100.0);
    }
    getDataObject()->setProgress(static_cast<tZyUInt8>(percent));
}

void CZySWDLJobBase::finish(tZyUInt32 errorCode)
{
    CZyTraceScope scope(sFinishDef);
    IZySWDLBaseData* const object = getDataObject();
    bool expected = false;
    if (!mFinished.compare_exchange_strong(expected, true))
    {
        CZyString const tag = object->getTargetTag();
        scope.sendFormattedError("[SWDL JobBase] Job %p with OID=%d (%s,%x) Running=%s, Finished=%s CALLED FINISH "
                                 "MORE THAN ONCE!!!",
                                 static_cast<void*>(this), static_cast<int>(object->getObjectID()), tag.getBuffer(),
                                 object->getTargetAddress(), mRunning.load() ? "RUNNING" : "NOT RUNNING", "FINISHED");
        return;
    }
    mRunning.store(false);
    mErrorCode.store(errorCode);
    if (errorCode == 0)
    {
        mCurrentProgress = mTotalProgress;
    }
    // What is traced below is read before the event: after it the queue
    // that owns a service-thread job may delete it.
    tZyUInt32 const objectId = object->getObjectID();
    CZyString const name = object->getName();
    tZyUInt64 const start = mStartTime.load();
    unsigned const active = mRunning.load() ? 1u : 0u;
    void* const self = this;
    CZySWDLJobFinishedEvent::create(CZySWDLJobFinishedEventData{this, errorCode})->send();
    onFinished();
    tZyUInt64 const duration = CGSwdlToolbox::getTimeMs() - start;
    if (errorCode == 0)
    {
        scope.sendFormattedMessage("[SWDL JobBase] Job %p (OID=%Xh, %s) finishes with OK, state of activation=%Xh. "
                                   "Start: %llums, duration=%llums",
                                   self, objectId, name.getBuffer(), active, static_cast<unsigned long long>(start),
                                   static_cast<unsigned long long>(duration));
    }
    else
    {
        scope.sendFormattedError("[SWDL JobBase] Job %p (OID=%Xh, %s) finishes with error %Xh, state of "
                                 "activation=%Xh. Start: %llums, duration=%llums",
                                 self, objectId, name.getBuffer(), errorCode, active,
                                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(duration));
        ZySyslog::logMsg(0, ZySyslog::ERROR,
                         "[SWDL JobBase] Job %p finishes with error %Xh, state of activation=%Xh. Start: %llums, "
                         "duration=%llums",
                         self, errorCode, active, static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(duration));
    }
}
