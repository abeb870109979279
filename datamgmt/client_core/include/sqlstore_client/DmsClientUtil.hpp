#ifndef SQLSTORE_CLIENT_DMSCLIENTUTIL_HPP
#define SQLSTORE_CLIENT_DMSCLIENTUTIL_HPP

// What both facade builds share besides the listener vectors: named-parameter
// merging, the enumeration conversions and the result of a failed request.
#include <sqlstore_client/DmsFacadeTypes.hpp>

#include <interfaces/DSYSDmsAdministration.hpp>
#include <interfaces/DSYSDmsSql.hpp>

#include <sqlstore_values/DmsResult.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

namespace NDmsClientUtil
{
// b's entries win; a fills in the names b lacks. Neither map changes.
CDmsVarMap mergeMaps(CDmsVarMap const& a, CDmsVarMap const& b);
// c becomes c over b over a.
void priorityMerge(CDmsVarMap const& a, CDmsVarMap const& b, CDmsVarMap& c);

DSYSDmsSql::eTransactionMode convertEnum(Dms::TransactionMode mode);
DSYSDmsSql::eTableState convertEnum(Dms::TableState state);
Dms::DatabaseState convertEnum(DSYSDmsAdministration::DMSState state);
DSYSDmsAdministration::ECloseMode convertEnum(Dms::DatabaseCloseMode mode);
DSYSDmsAdministration::ETraceSetting convertEnum(Dms::TraceSetting setting);
Dms::AdministrationRequest convertEnum(DSYSDmsAdministration::UpdateIdEnum responseId);

// The query of the facades' command forms: the command with the default
// execution flags, its alternative, the parameters (a row or a table) and
// the caller's flags.
CDmsQuery commandQuery(CZyString const& command, CZyString const& alternativeCommand, CDmsVarRow const* row,
                       CDmsVarTable const* table, Dms::ExecutionFlags flags);

// The query of the facades' command form of select: query (made from the
// command) with the flags, the window, the parameter row and the notify
// tables.
CDmsQuery selectQuery(CDmsQuery query, int viewStartPosition, int viewSize, TZyVector<CZyString> const& notifyTables,
                      Dms::ExecutionFlags flags, CDmsVarRow const& params, int viewSelectId);

// Points slot at facade, holding a reference on it and dropping the one on
// the facade it pointed at.
template <class F> void rebind(F*& slot, F* facade)
{
    if (facade == slot)
    {
        return;
    }
    if (facade != nullptr)
    {
        facade->addReference();
    }
    F* const old = slot;
    slot = facade;
    if (old != nullptr)
    {
        old->removeReference();
    }
}

// The answer a client library makes of a busy (517) or error (516) answer:
// the result type as code and its name as text.
CDmsResult failureResult(unsigned resultType, char const* name);
} // namespace NDmsClientUtil

#endif
