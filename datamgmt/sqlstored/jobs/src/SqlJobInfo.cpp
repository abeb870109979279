#include <sqlstored/SqlJobInfo.hpp>

#include <sqlstored/DmsServiceConfiguration.hpp>
#include <sqlstored/SqlDatabase.hpp>

#include <sqlite3.h>

CZyClassID const CSqlJobMemoryUsedEvent::sClassID("CSqlJobMemoryUsedEvent");
CZyClassID const CSqlJobMemoryHighWaterEvent::sClassID("CSqlJobMemoryHighWaterEvent");
CZyClassID const CSqlJobMemoryReleaseEvent::sClassID("CSqlJobMemoryReleaseEvent");
CZyClassID const CSqlJobGetSQLiteInfoEvent::sClassID("CSqlJobGetSQLiteInfoEvent");
CZyClassID const CSqlJobExecuteUserProcEvent::sClassID("CSqlJobExecuteUserProcEvent");

namespace
{
CDmsResult notOpened()
{
    return CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened."));
}

CDmsVarTable emptyTable()
{
    return CDmsVarTable(new CDmsVarTableImpl(0));
}
} // namespace

CSqlJobMemoryUsed::CSqlJobMemoryUsed(std::uint32_t sessionHandle, ISqlDatabase* database)
    : CSqlJobBase(sessionHandle, 0, database)
{
}

bool CSqlJobMemoryUsed::execute(int&)
{
    setStarted();
    CSqlJobMemoryEventData data;
    if (isDatabaseOpen())
    {
        mResult = mpDatabase->getMemoryUsed(data.value);
    }
    else
    {
        mResult = notOpened();
        data.value = -1;
    }
    fillEventData(data);
    CSqlJobMemoryUsedEvent::post(data);
    return true;
}

CSqlJobMemoryHighWater::CSqlJobMemoryHighWater(std::uint32_t sessionHandle, ISqlDatabase* database, bool reset)
    : CSqlJobBase(sessionHandle, 0, database), mReset(reset)
{
}

bool CSqlJobMemoryHighWater::execute(int&)
{
    setStarted();
    CSqlJobMemoryEventData data;
    if (isDatabaseOpen())
    {
        mResult = mpDatabase->getMemoryHighwater(mReset, data.value);
    }
    else
    {
        mResult = notOpened();
        data.value = -1;
    }
    fillEventData(data);
    CSqlJobMemoryHighWaterEvent::post(data);
    return true;
}

CSqlJobMemoryRelease::CSqlJobMemoryRelease(std::uint32_t sessionHandle, ISqlDatabase* database, int bytes)
    : CSqlJobBase(sessionHandle, 0, database), mBytes(bytes)
{
}

bool CSqlJobMemoryRelease::execute(int&)
{
    setStarted();
    CSqlJobMemoryReleaseEventData data;
    if (isDatabaseOpen())
    {
        mResult = mpDatabase->releaseMemory(mBytes, data.released);
    }
    else
    {
        mResult = notOpened();
        data.released = -1;
    }
    fillEventData(data);
    CSqlJobMemoryReleaseEvent::post(data);
    return true;
}

CSqlJobGetSQLiteInfo::CSqlJobGetSQLiteInfo(std::uint32_t sessionHandle, std::uint32_t jobEventId,
                                           ISqlDatabase* database)
    : CSqlJobBase(sessionHandle, jobEventId, database)
{
}

bool CSqlJobGetSQLiteInfo::execute(int&)
{
    setStarted();
    CSqlJobInfoEventData data;
    data.text = CZyString(sqlite3_libversion());
    mResult = CDmsResult(Dms::OK, CZyString::null);
    fillEventData(data);
    CSqlJobGetSQLiteInfoEvent::post(data);
    return true;
}

CSqlJobExecuteUserProc::CSqlJobExecuteUserProc(std::uint32_t sessionHandle, std::uint32_t jobEventId,
                                               ISqlDatabase* database, IDmsUserProc* procedure,
                                               IDmsQueryCatalog* queries, IDmsUserProcCatalog* procedures,
                                               CDmsVarTable const& parameters)
    : CSqlJobBase(sessionHandle, jobEventId, database), mpProcedure(procedure), mpQueries(queries),
      mpProcedures(procedures), mResultTable(emptyTable()), mParameters(parameters)
{
}

void CSqlJobExecuteUserProc::sendResult(CDmsVarTable const& table)
{
    CSqlJobUserProcEventData data;
    fillEventData(data);
    data.table = table;
    CSqlJobExecuteUserProcEvent::post(data);
}

bool CSqlJobExecuteUserProc::execute(int&)
{
    mLock.lock();
    if (isCancelRequested() && !isStarted())
    {
        // requestCancel answered already.
        mResult = SqlJobs::canceledResult();
        mLock.unlock();
        return true;
    }
    setStarted();
    mLock.unlock();
    if (isDatabaseOpen() && mpProcedure != nullptr)
    {
        mResult = mpProcedure->run(mpDatabase, mpQueries, mpProcedures, mParameters, mResultTable);
    }
    if (isCancelRequested())
    {
        mResult = SqlJobs::canceledResult();
    }
    sendResult(mResult.getCode() != 0 ? emptyTable() : mResultTable);
    return true;
}

void CSqlJobExecuteUserProc::requestCancel()
{
    mLock.lock();
    if (!isStarted() && !isCancelRequested())
    {
        setCancelRequested();
        mResult = SqlJobs::canceledResult();
        sendResult(emptyTable());
    }
    mLock.unlock();
}

void CSqlJobExecuteUserProc::cancel()
{
    if (isDatabaseOpen())
    {
        mLock.lock();
        setCancelRequested();
        mLock.unlock();
        if (mpProcedure != nullptr)
        {
            mpProcedure->cancel();
        }
        mpDatabase->cancel();
    }
}
