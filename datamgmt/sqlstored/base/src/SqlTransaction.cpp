/*
 * Runs SQL transactions on a database and remembers whether one is open. CSqlTransaction sends the
 * begin, commit and rollback statements and rolls back on destruction if still active. The
 * functions in SqlTransactions keep one such object in a slot, refuse calls that don't fit its
 * state and turn failures into results with the database's last error.
 */
#include <sqlstored/SqlTransaction.hpp>

#include <sqlstored/SqlDatabase.hpp>

#include <corekit/ZySyslog.hpp>

#include <sqlite3.h>

CSqlTransaction::~CSqlTransaction()
{
    // Leaving a scope without a commit undoes the work. The database must still exist at this
    // point, since the rollback runs on it.
    if (isActive() && !rollback())
    {
        ZySyslog::logMsg(17, ZySyslog::WARNING, "CSqlTransaction::destructor Could not rollback the transaction");
    }
}

bool CSqlTransaction::begin(int mode)
{
    if (isActive())
    {
        return false;
    }
    char const* sql = nullptr;
    switch (mode)
    {
    case 1:
        sql = "begin deferred";
        break;
    case 2:
        sql = "begin immediate";
        break;
    case 3:
        sql = "begin exclusive";
        break;
    // Mode 0 sends no SQL here, and commit and rollback send none for it either; only the active
    // flag changes.
    default:
        break;
    }
    if (sql != nullptr && !mDatabase->execute("%s", sql))
    {
        return false;
    }
    mActive = 1u;
    mMode = static_cast<unsigned int>(mode);
    return true;
}

int CSqlTransaction::commit(bool restart, int mode)
{
    if (!isActive())
    {
        return 3;
    }
    if (mMode != 0u && !mDatabase->execute("%s", "commit"))
    {
        // Returns 0 for done, 1 for committed but not restarted, 2 for busy and 3 for any other
        // failure or no open transaction. After a failed commit the transaction stays active, so a
        // busy one can be tried again or rolled back.
        return mDatabase->getLastErrorCode() == SQLITE_BUSY ? 2 : 3;
    }
    mActive = 0u;
    if (restart)
    {
        return begin(mode) ? 0 : 1;
    }
    return 0;
}

bool CSqlTransaction::rollback()
{
    if (!isActive())
    {
        return false;
    }
    if (mMode != 0u && !mDatabase->execute("%s", "rollback"))
    {
        // Still active after a failure, so the destructor will try once more.
        return false;
    }
    mActive = 0u;
    return true;
}

namespace SqlTransactions
{
CDmsResult begin(ISqlDatabase& database, CSqlTransactionSlot& transaction, int& count, int mode)
{
    if (transaction.get() != nullptr)
    {
        return CDmsResult(Dms::TRANSACTION_ALREADY_STARTED, CZyString("Transaction is allready started!!!"));
    }
    CSqlTransaction* const made = new CSqlTransaction(&database);
    if (!made->begin(mode))
    {
        CDmsResult const failed(database.getLastErrorCode(), CZyString(database.getLastErrorMessage()));
        delete made;
        return failed;
    }
    transaction.set(made);
    // Counted only after a successful begin; a failed one leaves both slot and count untouched.
    ++count;
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult commit(ISqlDatabase& database, CSqlTransactionSlot& transaction)
{
    if (transaction.get() == nullptr)
    {
        return CDmsResult(Dms::TRANSACTION_NOT_OPEN, CZyString("Transaction is not opened!!!"));
    }
    // The mode 2 has no effect here, as it is used only for a restart.
    int const rc = transaction.get()->commit(false, 2);
    transaction.update();
    if (rc != 0)
    {
        return CDmsResult(database.getLastErrorCode(), CZyString(database.getLastErrorMessage()));
    }
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult rollback(ISqlDatabase& database, CSqlTransactionSlot& transaction)
{
    if (transaction.get() == nullptr)
    {
        return CDmsResult(Dms::TRANSACTION_NOT_OPEN, CZyString("Transaction is not opened!!!"));
    }
    bool const ok = transaction.get()->rollback();
    transaction.update();
    if (!ok)
    {
        return CDmsResult(database.getLastErrorCode(), CZyString(database.getLastErrorMessage()));
    }
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult runDeferred(ISqlDatabase& database, TZyVector<CZyString>& statements, bool discard)
{
    // Runs the statements in order from the front and removes each one once it has succeeded. The
    // first failure drops all the rest and returns its error. With discard set the list is emptied
    // without running anything.
    while (!statements.empty())
    {
        if (!discard && !database.execute("%s", statements[0].getBuffer()))
        {
            statements.clear();
            return database.getLastError();
        }
        statements.erase(statements.begin());
    }
    return CDmsResult(Dms::OK, CZyString());
}
} // namespace SqlTransactions
