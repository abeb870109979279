#ifndef SQLSTORED_SQLJOBEXECUTE_HPP
#define SQLSTORED_SQLJOBEXECUTE_HPP

// The job of an execute request: its actions one per step, stopping at the
// first failure; a corrupted database file is replaced by the role's backup
// before the answer goes out.
#include <sqlstored/DmsAction.hpp>
#include <sqlstored/SqlBackupRestore.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlJobBase.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <memory>

struct CSqlJobExecuteEventData : CSqlJobEventData
{
    tDmsTableList tables;
    CDmsVarRow lastObjectIds;
    int reserved = -1;
    bool schemaChanged = false;
    bool noTransaction = true;
};

// The actions still to run, first the one that asked to wait; owned by the
// receiver, which must delete them when it does not queue them again.
struct CSqlJobPostponeExecuteEventData : CSqlJobEventData
{
    TZyVector<CDmsAction*> actions;
};

class CSqlJobExecuteEvent : public TSqlJobEvent<CSqlJobExecuteEvent, CSqlJobExecuteEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobPostponeExecuteEvent : public TSqlJobEvent<CSqlJobPostponeExecuteEvent, CSqlJobPostponeExecuteEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobExecute : public CSqlJobBase
{
public:
    enum EStep
    {
        eStart = 0,
        eFinish = 1,
        eRestore = 2,
        eCheckBackupFile = 3
    };

    CSqlJobExecute(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                   TZyVector<CDmsAction*> const& actions);
    ~CSqlJobExecute() override;

    // Only marks the job: the running action goes on, the next one is not run.
    void cancel() override;
    // Before the first step the answer goes out at once, exactly once.
    void requestCancel() override;
    bool execute(int& scratch) override;

    static char const* stepName(int step);

private:
    void isinterrupt();
    void discardActions();
    void sendResult(bool onWorker);

    TZyVector<CDmsAction*> mActions;
    int mStep;
    std::unique_ptr<CSqlBackupRestore> mRestore;
    tDmsTableList mTables;
    bool mSchemaChanged;
    int mActionCount;
    int mLastCompleted;
    CZyCriticalSection mLock;
    bool mAnswered;
};

#endif
