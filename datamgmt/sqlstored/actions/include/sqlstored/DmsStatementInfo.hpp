#ifndef SQLSTORED_DMSSTATEMENTINFO_HPP
#define SQLSTORED_DMSSTATEMENTINFO_HPP

// One statement as the execute actions and the query job run it.
#include <sqlstore_values/DmsVarTable.hpp>

#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>

class CDmsStatementInfo : public CZyThreadSafeRefCounter
{
public:
    CDmsStatementInfo() : mParameters(EMPTY_VAR_TABLE), mFlags(0), mObjectIdSlot(-1) {}
    explicit CDmsStatementInfo(CZyString const& statement)
        : mStatement(statement), mParameters(EMPTY_VAR_TABLE), mFlags(0), mObjectIdSlot(-1)
    {
    }
    ~CDmsStatementInfo() override {}
    void lastReferenceRemoved() override { delete this; }

    CZyString const& getStatement() const { return mStatement; }
    CZyString const& getAlternativeStatement() const { return mAlternativeStatement; }
    CDmsVarTable const& getParameters() const { return mParameters; }
    int getExecutionFlags() const { return mFlags; }
    int getObjectIdSlot() const { return mObjectIdSlot; }

    void setStatement(CZyString const& statement) { mStatement = statement; }
    void setAlternativeStatement(CZyString const& statement) { mAlternativeStatement = statement; }
    void setParameters(CDmsVarTable const& parameters) { mParameters = parameters; }
    void setExecutionFlags(int flags) { mFlags = flags; }
    void setObjectIdSlot(int slot) { mObjectIdSlot = slot; }

private:
    CZyString mStatement;
    CZyString mAlternativeStatement;
    CDmsVarTable mParameters;
    int mFlags;
    int mObjectIdSlot;
};

typedef TZyRefCountPointer<CDmsStatementInfo> tDmsStatementInfoPtr;

#endif
