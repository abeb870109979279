/*
 * Builds query handles, merges variable maps and translates between the Dms enums and their DSYS
 * counterparts. The query builders set up a handle and return it, so callers go on with the
 * returned one. Enums whose values run from 0 without gaps are converted by a shared range check
 * that has a fallback for each target, while the administration ids need an explicit table.
 */
#include <sqlstore_client/DmsClientUtil.hpp>

namespace NDmsClientUtil
{
CDmsQuery commandQuery(CZyString const& command, CZyString const& alternativeCommand, CDmsVarRow const* row,
                       CDmsVarTable const* table, Dms::ExecutionFlags flags)
{
    int const kDefaultExecutionFlags = 4016;
    CDmsQuery query(CDmsQueryImpl::create(command, EMPTY_VAR_ROW.object(), kDefaultExecutionFlags));
    query->setAlternativeCommand(alternativeCommand);
    if (row != nullptr)
    {
        query->addRowParameters(*row);
    }
    if (table != nullptr)
    {
        // Replaces the parameters as a whole, so when both row and table are given the table wins
        // and the row added above is gone.
        query->setParameters(*table);
    }
    // Assigns the flag word instead of or-ing into it: the query ends up with exactly the flags
    // passed in.
    query->setExecutionFlag(flags);
    return query;
}

// Starts from b and adds only the keys b lacks, so b wins on duplicates: a {x:1, y:2} with b {y:3}
// gives {y:3, x:1}. A null b returns a itself.
CDmsVarMap mergeMaps(CDmsVarMap const& a, CDmsVarMap const& b)
{
    if (b.isNull())
    {
        return a;
    }
    CDmsVarMap result(b);
    int const n = a->size();
    for (int i = 0; i < n; ++i)
    {
        CDmsVarMapImpl::Entry const entry = a->get(i);
        if (result->find(entry.first) < 0)
        {
            result->insert(entry.first, entry.second);
        }
    }
    return result;
}

// Precedence rises from a over b to c, which is input and result at once. With k set to 1, 2 and 3
// in a, b and c, the first merge keeps 2 and the second 3.
void priorityMerge(CDmsVarMap const& a, CDmsVarMap const& b, CDmsVarMap& c)
{
    CDmsVarMap const t = mergeMaps(a, b);
    c = mergeMaps(t, c);
}

namespace
{
// Casts by number, so both enums must use the same values from 0 to last, which is included. With
// last 3, the value 3 is cast while 4 and -1 give the fallback. Adding an enumerator means raising
// last in the caller.
template <class To, class From> To inRange(From value, int last, To fallback)
{
    int const v = static_cast<int>(value);
    return v >= 0 && v <= last ? static_cast<To>(v) : fallback;
}
} // namespace

DSYSDmsSql::eTransactionMode convertEnum(Dms::TransactionMode mode)
{
    return inRange(mode, 3, DSYSDmsSql::eTransactionModeNone);
}

DSYSDmsSql::eTableState convertEnum(Dms::TableState state)
{
    return inRange(state, 6, DSYSDmsSql::eTableState6);
}

Dms::DatabaseState convertEnum(DSYSDmsAdministration::DMSState state)
{
    return inRange(state, 3, Dms::DATABASE_STATE_2);
}

DSYSDmsAdministration::ECloseMode convertEnum(Dms::DatabaseCloseMode mode)
{
    return inRange(mode, 2, DSYSDmsAdministration::ECloseMode0);
}

DSYSDmsAdministration::ETraceSetting convertEnum(Dms::TraceSetting setting)
{
    return inRange(setting, 2, DSYSDmsAdministration::TRACE_SETTING_TRACE);
}

Dms::AdministrationRequest convertEnum(DSYSDmsAdministration::UpdateIdEnum responseId)
{
    // The ids have the top bit set, so they are compared as unsigned 32-bit values. Their order
    // differs from that of the requests, hence one case each; an unknown id gives ADMIN_NONE.
    switch (static_cast<tZyUInt32>(responseId))
    {
    case 0x80000006u:
        return Dms::ADMIN_SQL_STATEMENT;
    case 0x80000005u:
        return Dms::ADMIN_SET_COLLATION_KEY_LEVEL;
    case 0x80000000u:
        return Dms::ADMIN_SET_LOCALE;
    case 0x80000003u:
        return Dms::ADMIN_BACKUP;
    case 0x80000004u:
        return Dms::ADMIN_CANCEL_QUERY;
    case 0x80000002u:
        return Dms::ADMIN_EXECUTE_STARTUP_SCRIPT;
    case 0x80000001u:
        return Dms::ADMIN_STARTUP_SCRIPT_RESULT;
    case 0x80000007u:
        return Dms::ADMIN_RESTORE_BACKUP;
    default:
        return Dms::ADMIN_NONE;
    }
}

CDmsResult failureResult(unsigned resultType, char const* name)
{
    // A null name becomes an empty text, as the string is built from a valid pointer either way.
    return CDmsResult(static_cast<int>(resultType), CZyString(name != nullptr ? name : ""));
}

CDmsQuery selectQuery(CDmsQuery query, int viewStartPosition, int viewSize, TZyVector<CZyString> const& notifyTables,
                      Dms::ExecutionFlags flags, CDmsVarRow const& params, int viewSelectId)
{
    query->setExecutionFlag(flags);
    query->setViewStartPosition(viewStartPosition);
    query->setViewSize(viewSize);
    query->setViewSelectId(viewSelectId);
    query->addRowParameters(params);
    query->setNotifyTables(notifyTables);
    return query;
}
} // namespace NDmsClientUtil
