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

#include <atomic>

// A connection's transaction object. The worker makes, ends and deletes it;
// whether one is active is also asked from the service thread (suspend,
// shutdown), so that answer is a copy kept here, never a read of the object.
class CSqlTransactionSlot
{
public:
    CSqlTransactionSlot() : mObject(nullptr), mActive(false) {}
    CSqlTransactionSlot(CSqlTransactionSlot const&) = delete;
    CSqlTransactionSlot& operator=(CSqlTransactionSlot const&) = delete;

    CSqlTransaction* get() const { return mObject; }
    bool isActive() const { return mActive.load(std::memory_order_acquire); }
    // The worker's side: a new object, an object deleted (which rolls an
    // active transaction back), the copy brought up to date after the
    // object began, committed or rolled back.
    void set(CSqlTransaction* object)
    {
        mObject = object;
        update();
    }
    void reset()
    {
        delete mObject;
        mObject = nullptr;
        update();
    }
    void update() { mActive.store(mObject != nullptr && mObject->isActive(), std::memory_order_release); }

private:
    CSqlTransaction* mObject;
    std::atomic<bool> mActive;
};

// A connection's operations on its transaction object, alike for every back
// end: begin makes the object (deleted again when the begin fails) and counts
// the transaction; commit and rollback need one.
namespace SqlTransactions
{
CDmsResult begin(ISqlDatabase& database, CSqlTransactionSlot& transaction, int& count, int mode);
CDmsResult commit(ISqlDatabase& database, CSqlTransactionSlot& transaction);
CDmsResult rollback(ISqlDatabase& database, CSqlTransactionSlot& transaction);
// Runs the statements kept for later in order (or, with discard, drops
// them); the first failure is the result and clears the rest.
CDmsResult runDeferred(ISqlDatabase& database, TZyVector<CZyString>& statements, bool discard);
} // namespace SqlTransactions

#endif
