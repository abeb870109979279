#ifndef QDB_SQLDATABASEQDB_HPP
#define QDB_SQLDATABASEQDB_HPP

// The role's connection to the database server: the database interface of
// the SQL service on the server's client calls. It keeps no files of its
// own; names are the ones the server knows. Used from the role's worker
// thread, cancel excepted.
#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlStatementCache.hpp>

#include <qdb/SqlStatementQDB.hpp>

#include <atomic>
#include <mutex>
#include <string>

struct plat_qdb_hdl;

// The page figures of the main database: page count is always 0.
struct SQdbPageStatistics
{
    int pageSize = 0;
    int pageCount = 0;
    int freeListCount = 0;
    int maxPageCount = 0;
};

class CSqlDatabaseQDB : public ISqlDatabase
{
public:
    CSqlDatabaseQDB();
    ~CSqlDatabaseQDB() override;
    CSqlDatabaseQDB(CSqlDatabaseQDB const&) = delete;
    CSqlDatabaseQDB& operator=(CSqlDatabaseQDB const&) = delete;

    // Disconnects first when connected; path is the server's name.
    void configure(SDmsDatabaseLocation const& location) override;
    CZyString getDatabasePath() const override { return mPath; }
    CZyString getDatabaseName() const override { return mName; }
    CZyString getCheckFileName() const override { return CZyString(); }
    CZyString getJournalFileName() const override { return CZyString(); }
    CZyString getBackupFileName() const override { return CZyString(); }
    CZyString getBackupFileName(bool) const override { return CZyString(); }
    CZyString getImagePath() const override { return CZyString(); }
    CZyString getAlternativeImagePath() const override { return CZyString(); }
    bool isOpen() const override { return handle() != nullptr; }
    int getLastErrorCode() const override;
    char const* getLastErrorMessage() const override;
    CDmsResult getLastError() const override;
    bool setBusyTimeout(int milliseconds) override;
    bool registerKeyCollation(CZyString const&, CCollationKey*) override { return false; }
    bool registerObjectCollation(CZyString const&, ICollationKey*) override { return false; }
    bool hasCollations() const override { return false; }
    bool attachDatabase(char const* file, char const* alias) override;
    bool detachDatabase(char const* alias) override;
    CDmsResult checkIntegrity() override { return CDmsResult(Dms::OK, CZyString()); }
    bool getSchemaVersion(int& sum) override;
    bool existsObject(CZyString const& name, bool& exists) override;
    // The server's printf forms: %q quotes a literal, %w an identifier.
    bool execute(char const* format, ...) override;
    // From another thread: stops the statement the worker runs; with none
    // running it does nothing.
    void cancel() override;
    // Asked as each statement starts: true stops it as a cancel does.
    void setCancelCheck(int (*check)(void*), void* context) override;
    long long getLastInsertRowId() const override;
    int getLastNumberOfChanges() const override;
    bool isTransactionActive() const override { return mTransaction.isActive(); }
    int getTransactionCount() const override { return mTransactionCount; }
    bool isCorruptionHandlingEnabled() const override { return false; }
    void setCorruptionHandling(bool) override {}
    CSqlStatementQDB* createStatement(char const* sql, bool detectCorruption) override;
    // A statement the connection prepared before for the same text, when one
    // is kept; else a new one that is kept when it is closed. Texts with "*"
    // are not kept.
    CSqlStatementQDB* createCachedStatement(char const* sql, bool detectCorruption) override;
    // Keeps the id of a closed statement of this connection for its text;
    // false when it cannot be kept (the caller frees it).
    bool keepStatement(std::string const& sql, int id);
    CDmsResult beginTransaction(int mode) override;
    CDmsResult commitTransaction() override;
    CDmsResult rollbackTransaction() override;
    void deleteTransaction() override;
    CDmsVarRow& getLastObjectIdRow() override { return mRow; }
    CDmsResult dropIndexes(TZyVector<CZyString> const& tables) override;
    CDmsResult executeDeferredStatements(bool discard) override;
    unsigned int getFreeSize() override;
    CDmsResult open() override;
    CDmsResult openWithCollations(tDmsCollationKeys const&, tDmsTableList& tables) override
    {
        return openAndList(tables);
    }
    CDmsResult openWithConfiguration(IDmsServiceConfiguration*, tDmsTableList& tables) override
    {
        return openAndList(tables);
    }
    bool getTableList(tDmsTableList& list) override;
    CDmsResult verifyRestoredDatabase() override { return CDmsResult(Dms::OK, CZyString()); }
    CDmsResult close() override { return CDmsResult(closeDatabase(), CZyString()); }
    CDmsResult getMemoryUsed(long long& used) override;
    CDmsResult releaseMemory(int bytes, int& released) override;
    CDmsResult getMemoryHighwater(bool reset, long long& highwater) override;

    // 0 or 14 (no such database).
    int openDatabase();
    // What the disconnect returned; 0 when not connected.
    int closeDatabase();
    // Hands the prepared text to target (which closes what it held first).
    bool prepare(char const* sql, CSqlStatementQDB& target, bool flag);
    bool executeStep(unsigned int* changes, CSqlStatementQDB& statement);
    // The server's run of a prepared statement, as cancel sees it: what
    // plat_qdb_stmt_exec returned.
    int runPrepared(plat_qdb_hdl* h, int id);
    bool getPageStatistics(SQdbPageStatistics& record);
    // page size x (free list + maximum - page count) in 64 bits, clamped to
    // 0..0xFFFFFFFE.
    static unsigned int freeSpace(SQdbPageStatistics const& record);
    bool listDatabases(TZyVector<CZyString>& names);

    plat_qdb_hdl* handle() const { return mConnection.load(std::memory_order_acquire); }
    // Counts connects: a statement frees its id only on the connection that
    // made it.
    unsigned int getConnectionEpoch() const { return mEpoch; }
    void setLastError(int code) { mLastError = code; }
    int getStoredError() const { return mLastError; }
    TZyVector<CZyString> const& getPendingStatements() const { return mPendingStatements; }

private:
    CDmsResult openAndList(tDmsTableList& tables);
    // First column of the first row as an int; false when that failed.
    bool queryInt(char const* sql, int& value);
    // The version and the table names of one database ("" for main).
    bool listTables(char const* versionSql, SDmsTableListEntry& record, CZyString const& database);
    bool postPrepare(CSqlStatementQDB& statement, SDmsTableListEntry& record, CZyString const& database);
    // Text by the server's printf forms; false when it cannot be built.
    static bool formatSql(CZyString& text, char const* format, ...);
    CDmsResult memoryClosed() const;
    // A run of the server's between the marks cancel looks at.
    template <class Call> int run(plat_qdb_hdl* h, Call const& call);

    CSqlTransactionSlot mTransaction;
    CZyString mPath;
    CZyString mName;
    std::atomic<plat_qdb_hdl*> mConnection;
    int mTransactionCount;
    int mLastError;
    CDmsVarRow mRow;
    TZyVector<CZyString> mPendingStatements;
    unsigned int mEpoch;
    // Prepared ids of this connection; they go with the connection.
    TSqlStatementCache<int> mStatementCache;
    // The server keeps an interrupt that comes while it runs nothing for
    // its next run, so one is sent only while a run is on.
    std::mutex mRunLock;
    bool mRunning;
    // An interrupt went out during the last run: it may have come after
    // the server ended that run.
    bool mInterruptSent;
    int (*mCancelCheck)(void*);
    void* mCancelContext;
};

namespace DmsQdb
{
// A database entry of the server's database: path and name with two further
// strings, both flags false.
SDmsDatabaseLocation databaseEntry(CZyString const& path, CZyString const& name, CZyString const& imagePath,
                                   CZyString const& alternativeImagePath);
// The analysis of the server's build: "connect <name>" opens that database,
// "create database" is plain SQL, a save names the database by its name.
SDmsAnalysisPolicy analysisPolicy();
} // namespace DmsQdb

#endif
