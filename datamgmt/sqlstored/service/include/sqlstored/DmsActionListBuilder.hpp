#ifndef SQLSTORED_DMSACTIONLISTBUILDER_HPP
#define SQLSTORED_DMSACTIONLISTBUILDER_HPP

// Turns the queries of one request into actions: catalog references
// expand, each statement becomes the action of its kind, and the ordinary
// statements outside a client transaction share one implicit transaction,
// whose commit the builder appends when it goes.
#include <sqlstored/DmsAction.hpp>

class CDmsActionListBuilder
{
public:
    CDmsActionListBuilder(ISqlDatabase* database, IDmsServiceConfiguration* configuration, CZyString const& role,
                          int transactionMode, TZyVector<CZyString> const& indexTables, int transactionId,
                          TZyVector<CDmsAction*>& actions, TZyVector<CZyString>& changedTables,
                          CDmsVarMap const& namedParameters);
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
};

#endif
