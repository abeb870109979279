#ifndef SQLSTORED_DMSACTIONLISTBUILDER_HPP
#define SQLSTORED_DMSACTIONLISTBUILDER_HPP

// Turns the queries of one request into actions: catalog references
// expand, each statement becomes the action of its kind, and the ordinary
// statements outside a client transaction share one implicit transaction,
// whose commit the builder appends when it goes.
#include <sqlstored/DmsAction.hpp>

// The statements whose meaning differs between the database back ends; the
// defaults are the SQLite connection's.
struct SDmsAnalysisPolicy
{
    // "create database" opens a file or an in-memory database; else plain SQL.
    bool createDatabase = true;
    // Set: "connect <name>" opens the database this makes of the name; else
    // the statement is plain SQL.
    SDmsDatabaseLocation (*connectEntry)(CZyString const& name) = nullptr;
    // A saved database is named by its logical name (it has no file of its
    // own), else by its path.
    bool saveByName = false;
};

class CDmsActionListBuilder
{
public:
    CDmsActionListBuilder(ISqlDatabase* database, IDmsServiceConfiguration* configuration, CZyString const& role,
                          int transactionMode, TZyVector<CZyString> const& indexTables, int transactionId,
                          TZyVector<CDmsAction*>& actions, TZyVector<CZyString>& changedTables,
                          CDmsVarMap const& namedParameters, SDmsAnalysisPolicy const& policy = SDmsAnalysisPolicy());
    ~CDmsActionListBuilder();
    CDmsActionListBuilder(CDmsActionListBuilder const&) = delete;
    CDmsActionListBuilder& operator=(CDmsActionListBuilder const&) = delete;

    CDmsResult addQuery(CDmsQuery const& query);

private:
    CDmsResult addStatement(tDmsStatementInfoPtr const& info);
    CDmsResult addCreateDatabase(tDmsStatementInfoPtr const& info, TZyVector<CZyString> const& words);
    void addCloseDatabase(TZyVector<CZyString> const& words);

    ISqlDatabase* mDatabase;
    IDmsServiceConfiguration* mConfiguration;
    TZyVector<CDmsAction*>& mActions;
    TZyVector<CZyString>& mChangedTables;
    CZyString mRole;
    int mTransactionMode;
    TZyVector<CZyString> mIndexTables;
    int mTransactionId;
    bool mImplicitTransaction;
    CDmsVarMap mNamedParameters;
    SDmsAnalysisPolicy mPolicy;
};

#endif
