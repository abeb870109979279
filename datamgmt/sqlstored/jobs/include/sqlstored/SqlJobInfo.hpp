#ifndef SQLSTORED_SQLJOBINFO_HPP
#define SQLSTORED_SQLJOBINFO_HPP

// One-step jobs: SQLite's memory figures, the library version and the user
// procedures of the configuration library.
#include <sqlstored/SqlJobBase.hpp>

#include <sqlstore_values/DmsVarTable.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyString.hpp>

class IDmsQueryCatalog;
class IDmsUserProc;
class IDmsUserProcCatalog;

struct CSqlJobMemoryEventData : CSqlJobEventData
{
    long long value = -1;
};

struct CSqlJobMemoryReleaseEventData : CSqlJobEventData
{
    int released = -1;
};

struct CSqlJobInfoEventData : CSqlJobEventData
{
    CZyString text;
};

struct CSqlJobUserProcEventData : CSqlJobEventData
{
    CDmsVarTable table;
};

class CSqlJobMemoryUsedEvent : public TSqlJobEvent<CSqlJobMemoryUsedEvent, CSqlJobMemoryEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobMemoryHighWaterEvent : public TSqlJobEvent<CSqlJobMemoryHighWaterEvent, CSqlJobMemoryEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobMemoryReleaseEvent : public TSqlJobEvent<CSqlJobMemoryReleaseEvent, CSqlJobMemoryReleaseEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobGetSQLiteInfoEvent : public TSqlJobEvent<CSqlJobGetSQLiteInfoEvent, CSqlJobInfoEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobExecuteUserProcEvent : public TSqlJobEvent<CSqlJobExecuteUserProcEvent, CSqlJobUserProcEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobMemoryUsed : public CSqlJobBase
{
public:
    CSqlJobMemoryUsed(std::uint32_t sessionHandle, ISqlDatabase* database);
    bool execute(int& scratch) override;
};

class CSqlJobMemoryHighWater : public CSqlJobBase
{
public:
    CSqlJobMemoryHighWater(std::uint32_t sessionHandle, ISqlDatabase* database, bool reset);
    bool execute(int& scratch) override;

private:
    bool mReset;
};

class CSqlJobMemoryRelease : public CSqlJobBase
{
public:
    CSqlJobMemoryRelease(std::uint32_t sessionHandle, ISqlDatabase* database, int bytes);
    bool execute(int& scratch) override;

private:
    int mBytes;
};

class CSqlJobGetSQLiteInfo : public CSqlJobBase
{
public:
    CSqlJobGetSQLiteInfo(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database);
    bool execute(int& scratch) override;
};

class CSqlJobExecuteUserProc : public CSqlJobBase
{
public:
    CSqlJobExecuteUserProc(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                           IDmsUserProc* procedure, IDmsQueryCatalog* queries, IDmsUserProcCatalog* procedures,
                           CDmsVarTable const& parameters);
    bool execute(int& scratch) override;
    void requestCancel() override;
    void cancel() override;

private:
    void sendResult(CDmsVarTable const& table);

    CZyCriticalSection mLock;
    IDmsUserProc* mpProcedure;
    IDmsQueryCatalog* mpQueries;
    IDmsUserProcCatalog* mpProcedures;
    CDmsVarTable mResultTable;
    CDmsVarTable mParameters;
};

#endif
