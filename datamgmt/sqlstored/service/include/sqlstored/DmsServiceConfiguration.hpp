#ifndef SQLSTORED_DMSSERVICECONFIGURATION_HPP
#define SQLSTORED_DMSSERVICECONFIGURATION_HPP

// Objects of the configuration library that the database connection calls.
#include <corekit/ZyString.hpp>

struct sqlite3;

class ISqlDatabaseObserver
{
public:
    virtual ~ISqlDatabaseObserver() {}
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
    virtual void onDatabaseOpened(sqlite3* handle) = 0;
};

#endif
