#ifndef SQLSTORED_SQLDATABASE_HPP
#define SQLSTORED_SQLDATABASE_HPP

// The SQLite connection of one data role, used only from the role's worker
// thread (cancel and the location's getters excepted).
#include <sqlstored/DmsCollationAdapter.hpp>
#include <sqlstored/DmsServiceConfiguration.hpp>
#include <sqlstored/SqlDatabaseSettings.hpp>
#include <sqlstored/SqlStatementCache.hpp>
#include <sqlstored/SqlStatement.hpp>
#include <sqlstored/SqlTraceWriter.hpp>
#include <sqlstored/SqlTransaction.hpp>

#include <corekit/ZyMap.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

struct sqlite3;

struct SDmsDatabaseLocation
{
    SDmsDatabaseLocation() : imageCompressed(false), inMemory(false) {}

    CZyString path;
    CZyString name;
    CZyString imagePath;
    CZyString alternativeImagePath;
    bool imageCompressed;
    bool inMemory;
};

// Database name ("" for main) to its schema version and sorted table names.
struct SDmsTableListEntry
{
    SDmsTableListEntry() : schemaVersion(0) {}
    int schemaVersion;
    TZyVector<CZyString> tables;
};
typedef TZyMap<CZyString, SDmsTableListEntry, SDmsNameOrder> tDmsTableList;

class ISqlDatabase
{
public:
    virtual ~ISqlDatabase();

    virtual void configure(SDmsDatabaseLocation const& location) = 0;
    virtual CZyString getDatabasePath() const = 0;
    virtual CZyString getDatabaseName() const = 0;
    virtual CZyString getCheckFileName() const = 0;
    virtual CZyString getJournalFileName() const = 0;
    virtual CZyString getBackupFileName() const = 0;
    virtual CZyString getBackupFileName(bool compressed) const = 0;
    virtual CZyString getImagePath() const = 0;
    virtual CZyString getAlternativeImagePath() const = 0;
    virtual bool isOpen() const = 0;
    virtual int getLastErrorCode() const = 0;
    virtual char const* getLastErrorMessage() const = 0;
    virtual CDmsResult getLastError() const = 0;
    virtual bool setBusyTimeout(int milliseconds) = 0;
    virtual bool registerKeyCollation(CZyString const& name, CCollationKey* key) = 0;
    virtual bool registerObjectCollation(CZyString const& name, ICollationKey* object) = 0;
    virtual bool hasCollations() const = 0;
    virtual bool attachDatabase(char const* file, char const* alias) = 0;
    virtual bool detachDatabase(char const* alias) = 0;
    virtual CDmsResult checkIntegrity() = 0;
    virtual bool getSchemaVersion(int& sum) = 0;
    virtual bool existsObject(CZyString const& name, bool& exists) = 0;
    virtual bool execute(char const* format, ...) = 0;
    virtual void cancel() = 0;
    // Asked now and then while a statement runs, in the connection's thread:
    // true stops the statement as cancel does. SQLite drops an interrupt
    // that comes before a statement's first step; this check does not miss
    // a cancel made then. Null removes it.
    virtual void setCancelCheck(int (*check)(void*), void* context)
    {
        (void)check;
        (void)context;
    }
    virtual long long getLastInsertRowId() const = 0;
    virtual int getLastNumberOfChanges() const = 0;
    virtual bool isTransactionActive() const = 0;
    virtual int getTransactionCount() const = 0;
    virtual bool isCorruptionHandlingEnabled() const = 0;
    virtual void setCorruptionHandling(bool on) = 0;
    // Null when the text does not prepare; the caller takes the first reference.
    virtual ISqlStatement* createStatement(char const* sql, bool detectCorruption) = 0;
    // The same for a text that is asked again and again (a query's select):
    // its prepared form may be kept for the next request.
    virtual ISqlStatement* createCachedStatement(char const* sql, bool detectCorruption)
    {
        return createStatement(sql, detectCorruption);
    }
    // The statement of written, which is sql with the integer parameter name
    // written out as offset: the connection may keep sql prepared with name
    // bound, across offsets, where that runs exactly as written does.
    virtual ISqlStatement* createCachedStatementWithOffset(char const* sql, char const* name, int offset,
                                                           char const* written, bool detectCorruption)
    {
        (void)sql;
        (void)name;
        (void)offset;
        return createCachedStatement(written, detectCorruption);
    }
    virtual CDmsResult beginTransaction(int mode) = 0;
    virtual CDmsResult commitTransaction() = 0;
    virtual CDmsResult rollbackTransaction() = 0;
    virtual void deleteTransaction() = 0;
    virtual CDmsVarRow& getLastObjectIdRow() = 0;
    virtual CDmsResult dropIndexes(TZyVector<CZyString> const& tables) = 0;
    virtual CDmsResult executeDeferredStatements(bool discard) = 0;
    virtual unsigned int getFreeSize() = 0;
    virtual CDmsResult open() = 0;
    virtual CDmsResult openWithCollations(tDmsCollationKeys const& collations, tDmsTableList& tables) = 0;
    virtual CDmsResult openWithConfiguration(IDmsServiceConfiguration* configuration, tDmsTableList& tables) = 0;
    virtual bool getTableList(tDmsTableList& list) = 0;
    virtual CDmsResult verifyRestoredDatabase() = 0;
    virtual CDmsResult close() = 0;
    virtual CDmsResult getMemoryUsed(long long& used) = 0;
    virtual CDmsResult releaseMemory(int bytes, int& released) = 0;
    virtual CDmsResult getMemoryHighwater(bool reset, long long& highwater) = 0;
};

class CSqlDatabase : public ISqlDatabase
{
public:
    CSqlDatabase(char const* path, CZyString const& name, SSqlDatabaseSettings const& settings,
                 ISqlDatabaseOpenListener* openListener, ISqlDatabaseObserver* observer, bool verifyOnOpen,
                 CZyString const& imagePath, CZyString const& alternativeImagePath, bool imageCompressed);
    ~CSqlDatabase() override;
    CSqlDatabase(CSqlDatabase const&) = delete;
    CSqlDatabase& operator=(CSqlDatabase const&) = delete;

    void configure(SDmsDatabaseLocation const& location) override;
    // The location's getters may be asked from the service thread while the
    // worker configures the connection anew.
    CZyString getDatabasePath() const override { return locationPart(mPath); }
    CZyString getDatabaseName() const override { return locationPart(mName); }
    CZyString getCheckFileName() const override;
    CZyString getJournalFileName() const override;
    CZyString getBackupFileName() const override { return getBackupFileName(mCompressedBackup); }
    CZyString getBackupFileName(bool compressed) const override;
    CZyString getImagePath() const override { return locationPart(mImagePath); }
    CZyString getAlternativeImagePath() const override { return locationPart(mAlternativeImagePath); }
    bool isImageCompressed() const
    {
        std::lock_guard<std::mutex> const guard(mLocationLock);
        return mImageCompressed;
    }
    bool isOpen() const override { return mHandle.load(std::memory_order_acquire) != nullptr; }
    int getLastErrorCode() const override;
    char const* getLastErrorMessage() const override;
    CDmsResult getLastError() const override;
    bool setBusyTimeout(int milliseconds) override;
    bool registerKeyCollation(CZyString const& name, CCollationKey* key) override;
    bool registerObjectCollation(CZyString const& name, ICollationKey* object) override;
    bool hasCollations() const override { return mCollationsRegistered; }
    bool attachDatabase(char const* file, char const* alias) override;
    bool detachDatabase(char const* alias) override;
    CDmsResult checkIntegrity() override;
    bool getSchemaVersion(int& sum) override;
    bool existsObject(CZyString const& name, bool& exists) override;
    // SQLite's printf forms: %q and %Q quote a literal, %w an identifier.
    bool execute(char const* format, ...) override;
    void cancel() override;
    void setCancelCheck(int (*check)(void*), void* context) override;
    long long getLastInsertRowId() const override;
    int getLastNumberOfChanges() const override;
    bool isTransactionActive() const override { return mTransaction.isActive(); }
    int getTransactionCount() const override { return mTransactionCount; }
    bool isCorruptionHandlingEnabled() const override { return mCorruptionHandling; }
    void setCorruptionHandling(bool on) override { mCorruptionHandling = on; }
    CSqlStatement* createStatement(char const* sql, bool detectCorruption) override;
    CSqlStatement* createCachedStatement(char const* sql, bool detectCorruption) override;
    CSqlStatement* createCachedStatementWithOffset(char const* sql, char const* name, int offset, char const* written,
                                                   bool detectCorruption) override;
    // The text a statement handed out with a bound offset shows in traces
    // (the written one); sqlite3_sql for any other.
    char const* getShownText(sqlite3_stmt* handle) const;
    void forgetShownText(sqlite3_stmt* handle);
    // A cached statement's handle back, reset, with the columns read for it;
    // false when it is not kept (the caller finalizes it).
    bool keepStatement(std::string const& sql, sqlite3_stmt* handle, std::shared_ptr<SSqlColumns const> columns);
    CDmsResult beginTransaction(int mode) override;
    CDmsResult commitTransaction() override;
    CDmsResult rollbackTransaction() override;
    void deleteTransaction() override;
    CDmsVarRow& getLastObjectIdRow() override { return mLastObjectIds; }
    CDmsResult dropIndexes(TZyVector<CZyString> const& tables) override;
    CDmsResult executeDeferredStatements(bool discard) override;
    unsigned int getFreeSize() override;
    TZyVector<CZyString> const& getDeferredStatements() const { return mDeferred; }

    // The SQL hooks; the connection owns a writer it is given (null removes
    // the hook). Safe from another thread than the worker's.
    void setSqlTraceWriter(ISqlTraceWriter* writer);
    void setSqlProfileWriter(ISqlProfileWriter* writer);
    // The trace control's writers: start makes or, unless force is false
    // while a trace command is in force, updates the writer and hooks it
    // when open (true then); stop unhooks it the same way, the writer stays.
    bool startSqlTrace(int setting, CZyString const& prefix, bool force);
    bool startSqlProfile(int setting, CZyString const& prefix, int thresholdMs, bool force);
    void stopSqlTrace(bool force);
    void stopSqlProfile(bool force);
    CDmsResult open() override;
    CDmsResult openWithCollations(tDmsCollationKeys const& collations, tDmsTableList& tables) override;
    CDmsResult openWithConfiguration(IDmsServiceConfiguration* configuration, tDmsTableList& tables) override;
    tDmsCollationTable const& getCollations() const { return mCollations; }
    bool getTableList(tDmsTableList& list) override;
    CDmsResult verifyRestoredDatabase() override;
    CDmsResult close() override;
    CDmsResult getMemoryUsed(long long& used) override;
    CDmsResult releaseMemory(int bytes, int& released) override;
    CDmsResult getMemoryHighwater(bool reset, long long& highwater) override;

    bool prepare(char const* sql, CSqlStatement& statement, bool detectCorruption);
    bool executeStep(int* changes, CSqlStatement& statement, bool detectCorruption);
    // A select's step that failed: its code is the request's answer, and a
    // damaged file goes to the corruption handling where the statement
    // detects it.
    void stepFailed(CSqlStatement& statement, int rc);
    bool executePragma(char const* name, int value);
    int getBusyHandlerMode() const { return mBusyMode; }
    sqlite3* getHandle() const { return mHandle; }
    int getLastResultCode() const { return mLastResultCode; }
    bool isVerifyOnOpen() const { return mVerifyOnOpen; }

    // Check file: one state byte appended per step, the last one counts.
    enum CheckState
    {
        CHECK_OPENING = 0,
        CHECK_VERIFYING = 1,
        CHECK_VERIFIED = 2,
        CHECK_OPEN = 3,
        CHECK_OPENING_RESTORED = 4,
        CHECK_VERIFYING_RESTORED = 5,
        CHECK_OPEN_RESTORED = 7,
        CHECK_CLOSED = 8,
        CHECK_RESTORED = 9,
        CHECK_VERIFY_FAILED_TWICE = 10,
        CHECK_VERIFY_RESTORED_FAILED = 11
    };
    // 0 when the file opens for reading, -1 when it does not exist, else the
    // errno of the failed open.
    int checkFile(CZyString const& path) const;
    // As checkFile; a file the file system reports corrupt is deleted (-1).
    int validateFile(CZyString const& path) const;
    // Always true; the outcome is the last result code (73, 74 or SQLite's).
    bool handleCorruption();
    SSqlDatabaseSettings const& getSettings() const { return mSettings; }

private:
    CZyString locationPart(CZyString const& part) const
    {
        std::lock_guard<std::mutex> const guard(mLocationLock);
        return part;
    }
    int openDatabase();
    // A file cut to nothing while a backup exists: the backup replaces it.
    bool emptyWithBackup() const;
    // The check of every open with verification: true only for a verdict
    // of damage (quick_check answers other than "ok", the file is no
    // database, or its header does not hold together).
    bool quickCheckFails();
    bool headerIsSound() const;
    // checkState -1 keeps the check file open and unchanged.
    int closeDatabase(int checkState);
    int openCheckFile();
    void writeCheckState(int state, bool truncate);
    int readCheckState();
    void closeCheckFile(int state);
    void removeDatabase();
    void removeBackup();
    bool isCorruptionCode(int rc) const { return mCorruptionHandling && (rc == 11 || rc == 26); }
    bool setConfiguration();
    bool runExtraPragma(CZyString const& name, CDmsVarValue const& value);
    bool listAttachedDatabases(TZyVector<CZyString>& names);
    // First column of the first row as an int; false when nothing came back.
    bool queryInt(char const* sql, int& value);
    bool readTableNames(char const* sql, char const* prefix, TZyVector<CZyString>& names);
    CDmsResult memoryClosed() const;
    static int busyHandler(void* self, int count);
    bool executeText(char const* sql);
    bool registerCollation(CZyString const& name, CDmsCollationAdapter const& adapter);
    static int traceCallback(unsigned int type, void* self, void* statement, void* detail);
    // Opens and registers every collation of the registry, then lists the tables.
    CDmsResult openAndRegister(tDmsTableList& tables);
    void dropCachedStatements();
    // sql prepared with name left a parameter, when it provably runs as
    // written; definite tells whether a null answer holds for every offset.
    sqlite3_stmt* prepareWithOffset(char const* sql, char const* name, int offset, char const* written, bool& definite);

    bool mInMemory;
    CSqlTransactionSlot mTransaction;
    // The location (path, image path, name, alternative image path, image
    // compression): written by the worker (configure) under this lock, which
    // the getters take; the worker's own reads go without it. Nothing is
    // locked under it.
    mutable std::mutex mLocationLock;
    CZyString mPath;
    CZyString mImagePath;
    CZyString mName;
    SSqlDatabaseSettings mSettings;
    // Written by the worker only; a cancel from another thread reads it
    // under mInterruptLock, which a close holds while it takes the handle
    // away, so an interrupt never meets a freed connection.
    std::atomic<sqlite3*> mHandle;
    std::mutex mInterruptLock;
    // Prepared statements of repeated selects, reset, most recent last
    // (worker thread, like every use of the connection); finalized before
    // the connection closes.
    struct SKeptHandle
    {
        sqlite3_stmt* handle = nullptr;
        std::shared_ptr<SSqlColumns const> columns;
    };
    static void finalizeKept(SKeptHandle const& kept);
    TSqlStatementCache<SKeptHandle> mStatementCache;
    // Written texts of the statements out with a bound offset (worker thread).
    std::vector<std::pair<sqlite3_stmt*, std::string>> mShownTexts;
    // While the connection compares statements of its own: they are not
    // what a request ran, the hooks leave them out.
    bool mHooksQuiet = false;
    int mTransactionCount;
    ISqlDatabaseOpenListener* mOpenListener;
    ISqlDatabaseObserver* mObserver;
    int mBusyMode;
    bool mVerifyOnOpen;
    int mLastResultCode;
    CDmsVarRow mLastObjectIds;
    bool mCorruptionHandling;
    bool mImageCompressed;
    CZyString mAlternativeImagePath;
    bool mCompressedBackup;
    int mLastWrittenState;
    int mCheckFd;
    tDmsCollationTable mCollations;
    bool mCollationsRegistered;
    TZyVector<CZyString> mDeferred;
    std::mutex mHookLock;
    std::unique_ptr<ISqlTraceWriter> mTraceWriter;
    std::unique_ptr<ISqlProfileWriter> mProfileWriter;
    bool mTraceHooked;
    bool mProfileHooked;
};

#endif
