#ifndef SQLSTORED_SQLTRANSACTION_HPP
#define SQLSTORED_SQLTRANSACTION_HPP

// The SQL that opens and closes one transaction on the connection.
class CSqlDatabase;

class CSqlTransaction
{
public:
    explicit CSqlTransaction(CSqlDatabase* database) : mDatabase(database), mActive(0u), mMode(1u) {}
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
    CSqlDatabase* mDatabase;
    unsigned int mActive;
    unsigned int mMode;
};

#endif
