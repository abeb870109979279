#include <sqlstored/DmsAction.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

namespace
{
int const sLogMajor = 17;

bool releasesAfterFailedRollback(int code)
{
    return code == Dms::SQL_BUSY || code == Dms::SQL_NOMEM || code == Dms::SQL_INTERRUPT || code == Dms::SQL_IOERR ||
           code == Dms::SQL_FULL;
}
} // namespace

CDmsAction::~CDmsAction() {}

bool CDmsActionBase::needsOpenDatabase(ISqlDatabase* database, char const* text)
{
    mDatabase = database;
    if (database != nullptr && !database->isOpen())
    {
        mResult = CDmsResult(Dms::ACTION_DATABASE_CLOSED, CZyString(text));
        return false;
    }
    return true;
}

bool CDmsActionOpenDatabase::eval(ISqlDatabase* database)
{
    mDatabase = database;
    if (database == nullptr)
    {
        return true;
    }
    if (!mLocation.path.isEmpty() && !mLocation.name.isEmpty())
    {
        database->configure(mLocation);
    }
    if (mConfiguration != nullptr)
    {
        tDmsTableList tables;
        mResult = database->openWithConfiguration(mConfiguration, tables);
    }
    else
    {
        mResult = database->open();
    }
    if ((mFlags & Dms::EXEC_IGNORE_ERRORS) != 0)
    {
        mResult = CDmsResult(Dms::OK, mResult.getText());
    }
    return true;
}

bool CDmsActionCloseDatabase::eval(ISqlDatabase* database)
{
    mDatabase = database;
    if (database == nullptr)
    {
        return true;
    }
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    if (database->isOpen())
    {
        mResult = database->close();
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CDmsActionCloseDatabase::eval role<%s> Database close result: %d",
                         role.getBuffer(), mResult.getCode());
    }
    else
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CDmsActionCloseDatabase::eval role<%s> Database is not open",
                         role.getBuffer());
        mResult = CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString());
    }
    return true;
}

bool CDmsActionBeginTransaction::eval(ISqlDatabase* database)
{
    mResult = CDmsResult(Dms::OK, CZyString());
    if (database == nullptr || !needsOpenDatabase(database, "Database is closed "))
    {
        return true;
    }
    if (mTransactionId == -1 && database->isTransactionActive() && mConfiguration != nullptr &&
        mConfiguration->isWaitForTransaction())
    {
        // The job waits and asks again.
        mResult = CDmsResult(Dms::OTHER_TRANSACTION_RUNNING, CZyString());
        return false;
    }
    createAndStartTransaction();
    if (mTransactionId != -1)
    {
        CDmsVarRow& ids = database->getLastObjectIdRow();
        ids->clear();
        ids->push_back(CDmsVarValue(database->getTransactionCount()));
    }
    return true;
}

void CDmsActionBeginTransaction::createAndStartTransaction()
{
    int mode = mMode;
    if (mode < 0 || mode > 3)
    {
        doAssert(__LINE__, __FILE__, "1: Unknown transaction mode");
        mode = 2;
    }
    mResult = mDatabase->beginTransaction(mode);
    if (mResult.getCode() == Dms::OK)
    {
        mDatabase->getLastObjectIdRow()->clear();
        mResult = mDatabase->dropIndexes(mIndexTables);
    }
}

bool CDmsActionCommitTransaction::eval(ISqlDatabase* database)
{
    if (database == nullptr || !needsOpenDatabase(database, "Database is closed "))
    {
        return true;
    }
    mResult = database->executeDeferredStatements(false);
    if (mResult.getCode() == Dms::OK)
    {
        // A refused commit keeps the transaction for a rollback.
        mResult = database->commitTransaction();
        if (mResult.getCode() == Dms::OK)
        {
            database->deleteTransaction();
        }
    }
    return true;
}

bool CDmsActionRollbackTransaction::eval(ISqlDatabase* database)
{
    if (database == nullptr || !needsOpenDatabase(database, "Database is closed "))
    {
        return true;
    }
    mResult = database->rollbackTransaction();
    database->executeDeferredStatements(true);
    if (mResult.getCode() == Dms::OK || releasesAfterFailedRollback(mResult.getCode()))
    {
        database->deleteTransaction();
    }
    database->getLastObjectIdRow()->clear();
    return true;
}
