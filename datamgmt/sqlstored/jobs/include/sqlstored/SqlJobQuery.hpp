#ifndef SQLSTORED_SQLJOBQUERY_HPP
#define SQLSTORED_SQLJOBQUERY_HPP

// The job of one select request: an optional row count, then the select
// with its window placed into the statement text, in steps on the worker.
#include <sqlstored/DmsStatementInfo.hpp>
#include <sqlstored/SqlBackupRestore.hpp>
#include <sqlstored/SqlJobBase.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsRecordset.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <memory>

class ISqlStatement;

struct SSqlQueryWindow
{
    int start = -1;
    int size = -1;
    int selectId = -1;
};

struct CSqlJobQueryEventData : CSqlJobEventData
{
    // The result set in its byte form, as the answer carries it.
    CZyBuffer form;
    int windowPosition = -1;
    int rowCount = 0;
};

// Everything a deferred select is built again from.
struct CSqlJobQueryQueueEventData : CSqlJobEventData
{
    tDmsStatementInfoPtr select;
    tDmsStatementInfoPtr count;
    tDmsTypeMap types;
    bool convertWildcards = false;
    SSqlQueryWindow window;
    CDmsVarMap namedParameters;
};

class CSqlJobQueryEvent : public TSqlJobEvent<CSqlJobQueryEvent, CSqlJobQueryEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobQueryQueueEvent : public TSqlJobEvent<CSqlJobQueryQueueEvent, CSqlJobQueryQueueEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobQuery : public CSqlJobBase
{
public:
    enum EStep
    {
        eStart = 0,
        eGetCount = 1,
        eExecuteSelect = 2,
        eFinish = 3,
        // The select met a corrupted file: the backup replaces it first.
        eRestore = 4
    };
    static std::uint32_t const sJobEventId = 4712;

    CSqlJobQuery(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                 tDmsStatementInfoPtr const& select, tDmsStatementInfoPtr const& count, bool convertWildcards,
                 tDmsTypeMap const& types, SSqlQueryWindow const& window, bool deferDuringTransaction,
                 CDmsVarMap const& namedParameters);
    // A deferred job built again; the defer flag comes anew from the caller.
    CSqlJobQuery(CSqlJobQueryQueueEventData const& deferred, ISqlDatabase* database, bool deferDuringTransaction);
    ~CSqlJobQuery() override;

    bool execute(int& scratch) override;
    void requestCancel() override;

    // The statement text with the window's numbers in place of its
    // placeholders; integers only.
    static CZyString replaceWindow(CZyString const& text, SSqlQueryWindow const& window);
    static char const* stepName(int step);

    int getStep() const { return mStep.load(); }

private:
    ISqlStatement* prepare(CZyString const& text);
    bool bind(ISqlStatement& statement);
    void handleRecordset(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source);
    void takeLastError();
    // The result set could not be filled: a failed read answers the
    // connection's error (and a corrupted file starts its restore).
    void readFailed(IDmsSqlRecordsetImpl const& source);
    // After a failed step: the file the connection found corrupted is
    // replaced before the answer.
    void restoreWhenCorrupted();
    void sendResult();
    void sendError();
    void sendOutcome();

    tDmsStatementInfoPtr mSelect;
    tDmsStatementInfoPtr mCount;
    SSqlQueryWindow mWindow;
    bool mConvertWildcards;
    tDmsTypeMap mTypes;
    CZyBuffer mForm;
    int mWindowPosition;
    CZyCriticalSection mLock;
    bool mDeferDuringTransaction;
    CDmsVarMap mNamedParameters;
    int mRowCount;
    std::atomic<int> mStep;
    CDmsResult mBindResult;
    std::unique_ptr<CSqlBackupRestore> mRestore;
};

#endif
