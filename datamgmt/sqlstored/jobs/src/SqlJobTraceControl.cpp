#include <sqlstored/SqlJobTraceControl.hpp>

#include <sqlstored/SqlDatabase.hpp>

CSqlJobTraceControl::CSqlJobTraceControl(CSqlDatabase* database, int operation)
    : CSqlJobBase(0, 0, database), mOperation(operation), mSetting(0), mThreshold(0), mpConnection(database)
{
}

CSqlJobTraceControl::CSqlJobTraceControl(CSqlDatabase* database, int setting, CZyString const& prefix)
    : CSqlJobBase(0, 0, database), mOperation(START_TRACING), mSetting(setting), mPrefix(prefix), mThreshold(0),
      mpConnection(database)
{
}

CSqlJobTraceControl::CSqlJobTraceControl(CSqlDatabase* database, int setting, CZyString const& prefix, int thresholdMs)
    : CSqlJobBase(0, 0, database), mOperation(START_PROFILING), mSetting(setting), mPrefix(prefix),
      mThreshold(thresholdMs), mpConnection(database)
{
}

bool CSqlJobTraceControl::execute(int&)
{
    setStarted();
    if (mpConnection == nullptr || !mpConnection->isOpen())
    {
        return true;
    }
    switch (mOperation)
    {
    case STOP_TRACING:
        mpConnection->stopSqlTrace(false);
        break;
    case STOP_PROFILING:
        mpConnection->stopSqlProfile(false);
        break;
    case START_TRACING:
        mpConnection->startSqlTrace(mSetting, mPrefix, false);
        break;
    case START_PROFILING:
        mpConnection->startSqlProfile(mSetting, mPrefix, mThreshold, false);
        break;
    default:
        break;
    }
    return true;
}
