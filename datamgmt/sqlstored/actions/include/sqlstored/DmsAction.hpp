#ifndef SQLSTORED_DMSACTION_HPP
#define SQLSTORED_DMSACTION_HPP

// The units of work of the execute job: each runs on the role's connection
// in the worker thread; eval answers false while it wants to be called again.
#include <sqlstored/DmsStatementInfo.hpp>
#include <sqlstored/SqlDatabase.hpp>

class CDmsAction
{
public:
    CDmsAction() {}
    virtual ~CDmsAction();
    CDmsAction(CDmsAction const&) = delete;
    CDmsAction& operator=(CDmsAction const&) = delete;

    virtual bool eval(ISqlDatabase* database) = 0;
    virtual CDmsResult getResult() const = 0;
    // The set of tables may have changed; the job reads it again.
    virtual bool changesSchema() const = 0;
};

// The part every member shares: a result and the connection of the last eval.
class CDmsActionBase : public CDmsAction
{
public:
    CDmsResult getResult() const override { return mResult; }
    bool changesSchema() const override { return false; }

protected:
    CDmsActionBase() : mDatabase(nullptr) {}
    // Keeps the connection; false (result 53) when it is there but closed.
    bool needsOpenDatabase(ISqlDatabase* database, char const* text);

    ISqlDatabase* mDatabase;
    CDmsResult mResult;
};

class CDmsActionOpenDatabase : public CDmsActionBase
{
public:
    CDmsActionOpenDatabase(IDmsServiceConfiguration* configuration, int flags, SDmsDatabaseLocation const& location)
        : mConfiguration(configuration), mFlags(flags), mLocation(location)
    {
    }
    bool eval(ISqlDatabase* database) override;
    bool changesSchema() const override { return true; }
    SDmsDatabaseLocation const& getLocation() const { return mLocation; }
    int getExecutionFlags() const { return mFlags; }

private:
    IDmsServiceConfiguration* mConfiguration;
    int mFlags;
    SDmsDatabaseLocation mLocation;
};

class CDmsActionCloseDatabase : public CDmsActionBase
{
public:
    bool eval(ISqlDatabase* database) override;
};

class CDmsActionBeginTransaction : public CDmsActionBase
{
public:
    CDmsActionBeginTransaction(int transactionId, IDmsServiceConfiguration* configuration, int mode,
                               TZyVector<CZyString> const& indexTables)
        : mTransactionId(transactionId), mConfiguration(configuration), mMode(mode), mIndexTables(indexTables)
    {
    }
    bool eval(ISqlDatabase* database) override;
    int getTransactionId() const { return mTransactionId; }

private:
    void createAndStartTransaction();

    int mTransactionId;
    IDmsServiceConfiguration* mConfiguration;
    int mMode;
    TZyVector<CZyString> mIndexTables;
};

class CDmsActionCommitTransaction : public CDmsActionBase
{
public:
    bool eval(ISqlDatabase* database) override;
};

class CDmsActionRollbackTransaction : public CDmsActionBase
{
public:
    bool eval(ISqlDatabase* database) override;
};

class CDmsActionExecute : public CDmsActionBase
{
public:
    CDmsActionExecute(tDmsStatementInfoPtr const& query, int transactionId, CDmsVarMap const& namedParameters);
    bool eval(ISqlDatabase* database) override;

    tDmsStatementInfoPtr const& getQuery() const { return mQuery; }
    int getTransactionId() const { return mTransactionId; }
    int getChangedRows() const { return mChangedRows; }

protected:
    // The statement of one row, with the alternative after a failure.
    void executeSqlStatement(ISqlStatement* command, ISqlStatement* alternative, CDmsVarRow const& row);

private:
    void runStatements();
    // Null when nothing could be prepared; result then tells why.
    ISqlStatement* prepare(CZyString const& text, CDmsResult& result);
    bool runOne(ISqlStatement* statement, CDmsVarRow const& row, CDmsResult& result, int& changes);

    tDmsStatementInfoPtr mQuery;
    CDmsVarRow mObjectIds;
    int mTransactionId;
    bool mCollectObjectIds;
    int mRowIndex;
    bool mInTransaction;
    int mChangedRows;
    CDmsVarMap mNamedParameters;
};

class CDmsActionCreateIfNotExists : public CDmsActionExecute
{
public:
    CDmsActionCreateIfNotExists(tDmsStatementInfoPtr const& query, int transactionId, CDmsVarMap const& namedParameters)
        : CDmsActionExecute(query, transactionId, namedParameters)
    {
    }
    bool eval(ISqlDatabase* database) override;
    bool changesSchema() const override { return true; }
};

class CDmsActionAttachDetach : public CDmsActionExecute
{
public:
    CDmsActionAttachDetach(tDmsStatementInfoPtr const& query, int transactionId, CDmsVarMap const& namedParameters)
        : CDmsActionExecute(query, transactionId, namedParameters)
    {
    }
    bool eval(ISqlDatabase* database) override;
    bool changesSchema() const override { return true; }
};

#endif
