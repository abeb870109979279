#ifndef SQLSTORED_DMSSERVICECONFIGURATION_HPP
#define SQLSTORED_DMSSERVICECONFIGURATION_HPP

// The binary interface between the service and its configuration library:
// the objects the library hands out and every operation the service calls.
// The library exports "getInstance" (and optionally "releaseInstance") as
// plain C functions.
#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsResult.hpp>

#include <corekit/ZyPair.hpp>
#include <corekit/ZyVector.hpp>

struct sqlite3;
class CCollationKey;
class ICollationKey;
class ISqlDatabase;

// One statement of a query-catalog entry.
struct SDmsCatalogStatement
{
    SDmsCatalogStatement() : notify(0), quiet(0), parameters(0) {}

    CZyString sql;
    CZyString table;
    // 1: the table is reported as changed.
    int notify;
    // 1 or more: the statement's errors are not reported.
    int quiet;
    // 1: the statement receives the request's parameters.
    int parameters;
};

class IDmsQueryCatalog
{
public:
    virtual ~IDmsQueryCatalog() {}
    virtual void reserved() {}
    virtual bool lookup(CZyString const& name, TZyVector<SDmsCatalogStatement>& statements) = 0;
};

class IDmsStartupScripts
{
public:
    virtual ~IDmsStartupScripts() {}
    virtual void reserved() {}
    virtual CDmsQuery getStartupQuery(CZyString const& role, int index) = 0;
    virtual int getStartupQueryCount(CZyString const& role) = 0;
};

class IDmsSettingsProvider
{
public:
    virtual ~IDmsSettingsProvider() {}
    virtual void reserved() {}
    virtual bool getSettings(CZyString const& role, CDmsVarMap& settings) = 0;
};

class IDmsUserProcCatalog;

// A user procedure: run fills the result table; cancel may come from another
// thread while run is busy.
class IDmsUserProc
{
public:
    virtual ~IDmsUserProc() {}
    virtual void reserved() {}
    virtual CDmsResult run(ISqlDatabase* database, IDmsQueryCatalog* catalog, IDmsUserProcCatalog* procedures,
                           CDmsVarTable const& parameters, CDmsVarTable& result) = 0;
    virtual void cancel() = 0;
};

class IDmsUserProcCatalog
{
public:
    virtual ~IDmsUserProcCatalog() {}
    virtual void reserved() {}
    virtual IDmsUserProc* getUserProc(CZyString const& name) = 0;
};

class ISqlDatabaseObserver
{
public:
    virtual ~ISqlDatabaseObserver() {}
    virtual void reserved() {}
    virtual void onDatabaseRemoved(CZyString const& path, CZyString const& name) = 0;
    virtual void onBackupRemoved(CZyString const& backupFile, CZyString const& name) = 0;
    // Answer of the busy handler for that call count: non-zero retries.
    virtual int onBusy(int count) = 0;
    // 0 no busy handler, 1 sleep and retry, 2 ask onBusy.
    virtual int getBusyHandlerMode() = 0;
};

class ISqlDatabaseOpenListener
{
public:
    virtual ~ISqlDatabaseOpenListener() {}
    virtual void reserved() {}
    virtual void onDatabaseOpened(sqlite3* handle) = 0;
};

typedef TZyVector<TZyPair<CZyString, CCollationKey*>> tDmsCollationKeys;
typedef TZyVector<TZyPair<CZyString, ICollationKey*>> tDmsCollationInterfaces;

class IDmsServiceConfiguration
{
public:
    virtual ~IDmsServiceConfiguration() {}
    virtual void reserved() {}

    virtual IDmsQueryCatalog* getQueryCatalog() = 0;
    virtual IDmsStartupScripts* getStartupScripts() = 0;
    virtual CDmsVarMap getStartupParameters(CZyString const& role) = 0;
    virtual ISqlDatabaseObserver* getDatabaseObserver() = 0;
    virtual IDmsSettingsProvider* getSettingsProvider() = 0;
    virtual IDmsUserProcCatalog* getUserProcCatalog() = 0;
    virtual void reservedFirst() {}
    virtual void reservedSecond() {}
    virtual ISqlDatabaseOpenListener* getOpenListener() = 0;
    virtual bool isVerifyOnOpen() = 0;
    virtual tDmsCollationKeys getCollationKeys() = 0;
    virtual tDmsCollationInterfaces getCollationInterfaces() = 0;
    virtual bool isWaitForTransaction() = 0;
    virtual bool isDeferSelectInTransaction() = 0;
    virtual unsigned int getCopyBufferSize() = 0;
    virtual CZyString getFirstGzipMode() = 0;
    virtual CZyString getSecondGzipMode() = 0;
    virtual bool isCompressedBackup() = 0;
    virtual unsigned int getStateChangeTimeout() = 0;
};

extern "C"
{
    typedef IDmsServiceConfiguration* (*tDmsGetInstance)();
    typedef void (*tDmsReleaseInstance)();
}

#endif
