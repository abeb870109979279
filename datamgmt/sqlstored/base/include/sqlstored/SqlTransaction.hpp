#ifndef SQLSTORED_SQLTRANSACTION_HPP
#define SQLSTORED_SQLTRANSACTION_HPP

// The SQL that opens and closes one transaction on the connection.
#include <sqlstore_values/DmsResult.hpp>

class ISqlDatabase;

class CSqlTransaction
{
public:
    explicit CSqlTransaction(ISqlDatabase* database) : mDatabase(database), mActive(0u), mMode(1u) {}
    // Rolls back a transaction that is still active.
    ~CSqlTransaction();
    CSqlTransaction(CSqlTransaction const&) = delete;
    CSqlTransaction& operator=(CSqlTransaction const&) = delete;

    // 1 deferred, 2 immediate, 3 exclusive; any other mode runs no SQL.
    bool begin(int mode);
    // 0 done, 1 restart failed, 2 busy (still active), 3 failed or not active.
    int commit(bool restart, int mode);
    bool rollback();

    bool isActive() const { return mActive != 0u; }
    int getMode() const { return static_cast<int>(mMode); }

private:
    ISqlDatabase* mDatabase;
    unsigned int mActive;
    unsigned int mMode;
};

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

// A connection's operations on its transaction object, alike for every back
// end: begin makes the object (deleted again when the begin fails) and counts
// the transaction; commit and rollback need one.
namespace SqlTransactions
{
CDmsResult begin(ISqlDatabase& database, CSqlTransaction*& transaction, int& count, int mode);
CDmsResult commit(ISqlDatabase& database, CSqlTransaction* transaction);
CDmsResult rollback(ISqlDatabase& database, CSqlTransaction* transaction);
// Runs the statements kept for later in order (or, with discard, drops
// them); the first failure is the result and clears the rest.
CDmsResult runDeferred(ISqlDatabase& database, TZyVector<CZyString>& statements, bool discard);
} // namespace SqlTransactions

#endif
