#include <sqlstored/SqlJobBase.hpp>

#include <sqlstored/SqlDatabase.hpp>

#include <mutex>

CZyClassID const CSqlJobStandardEvent::sClassID("CSqlJobStandardEvent");

CSqlJobBase::CSqlJobBase(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database)
    : mSessionHandle(sessionHandle), mJobEventId(jobEventId), mCancelRequested(0), mStarted(0),
      mResult(Dms::OK, CZyString::null), mpDatabase(database)
{
}

CSqlJobBase::~CSqlJobBase() {}

bool CSqlJobBase::isDatabaseOpen() const
{
    return mpDatabase != nullptr && mpDatabase->isOpen();
}

void CSqlJobBase::cancel()
{
    if (isDatabaseOpen())
    {
        mpDatabase->cancel();
        setCancelRequested();
    }
}

void CSqlJobBase::requestCancel() {}

void CSqlJobBase::fillEventData(CSqlJobEventData& data) const
{
    data.sessionHandle = mSessionHandle;
    data.jobEventId = mJobEventId;
    data.result = mResult;
    data.jobId = getID();
}

void CSqlJobBase::sendStandardEvent()
{
    CSqlJobEventData data;
    fillEventData(data);
    CSqlJobStandardEvent::post(data);
}

CDmsResult SqlJobs::canceledResult()
{
    return CDmsResult(Dms::CANCELED_BY_USER, CZyString("Request was canceled on user request"));
}

CSqlJobSelfAnswering::CSqlJobSelfAnswering(std::uint32_t sessionHandle, std::uint32_t jobEventId,
                                           ISqlDatabase* database, CDmsResult const& cancelledAnswer)
    : CSqlJobBase(sessionHandle, jobEventId, database), mAnsweredBeforeStart(false), mCancelledAnswer(cancelledAnswer)
{
}

void CSqlJobSelfAnswering::requestCancel()
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    if (!isStarted())
    {
        setCancelRequested();
        mAnsweredBeforeStart = true;
        mResult = mCancelledAnswer;
        sendResult();
    }
}
