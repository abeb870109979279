// Table states and their notifications.
#include <sqlstored/DmsActionFileCopy.hpp>
#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/DmsEngineering.hpp>
#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsLibraryLoader.hpp>
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/DmsStatementPreview.hpp>
#include <sqlstored/DmsStringUtilities.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlDatabaseSettings.hpp>

#include "DmsServiceInternal.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace DmsServiceInternal;

// ---- table states ----

int CDmsServiceImpl::findTableIndex(CZyString const& name) const
{
    // An exact match wins over the plain-name search below, so a stored unqualified entry is found
    // before a "<database>.<name>" entry that ends in the same name.
    for (std::size_t i = 0; i < mTableStates.size(); ++i)
    {
        if (mTableStates[i].table == name)
        {
            return static_cast<int>(i);
        }
    }
    std::string const wanted(name.getBuffer());
    // A name with a dot is already qualified and had its chance above, so it never falls back to
    // the same table name in another database.
    if (wanted.find('.') != std::string::npos)
    {
        return -1;
    }
    // A plain name finds the one qualified entry "<database>.<name>".
    int found = -1;
    for (std::size_t i = 0; i < mTableStates.size(); ++i)
    {
        std::string const entry(mTableStates[i].table.getBuffer());
        std::size_t const dot = entry.find('.');
        if (dot != std::string::npos && entry.compare(dot + 1, std::string::npos, wanted) == 0)
        {
            // A second hit makes the plain name ambiguous, which counts as not found. With
            // "a.orders" and "b.orders" stored, "orders" gives -1; with "a.orders" alone it gives
            // that entry's index.
            if (found != -1)
            {
                return -1;
            }
            found = static_cast<int>(i);
        }
    }
    return found;
}

// Overwrites only the state of an entry that is found and keeps its stored name, so a record for
// "orders" updates "a.orders" instead of adding a second entry. A name that is unknown or
// ambiguous is appended.
void CDmsServiceImpl::setTableState(DSYSDmsSql::SZyTableChange const& record)
{
    int const index = findTableIndex(record.table);
    if (index >= 0)
    {
        mTableStates[static_cast<std::size_t>(index)].state = record.state;
    }
    else
    {
        mTableStates.push_back(record);
    }
}

// Stores the state before passing the record on. The notification carries the name as the caller
// wrote it, which may be the plain form of the stored one.
void CDmsServiceImpl::announce(DSYSDmsSql::SZyTableChange const& record)
{
    setTableState(record);
    setTableChange(record);
}

// Only queues the names; their states are looked up in onTableEcho when the echo is handled, not
// at the time of this call. The result is true even when an empty list queues nothing.
bool CDmsServiceImpl::refreshTableStates(TZyVector<CZyString> const& names)
{
    if (!names.empty())
    {
        queueEcho(0u, eJobExecute, eEchoRefreshTableState, names, 0u);
    }
    return true;
}

// Announces the tables that transactionRequest stored for this session at COMMIT. Tables without a
// stored state are skipped, so this adds no entries to mTableStates.
void CDmsServiceImpl::finishSessionNotifications(int session)
{
    auto const it = mSessionNotifyTables.find(session);
    if (it == mSessionNotifyTables.end())
    {
        return;
    }
    TZyVector<CZyString> known;
    for (CZyString const& name : it->second)
    {
        if (findTableIndex(name) >= 0)
        {
            known.push_back(name);
        }
    }
    // The entry goes before the announcements, so a second call for the same session sends
    // nothing. The names had to be copied first because erasing invalidates the iterator.
    mSessionNotifyTables.erase(it);
    for (CZyString const& name : known)
    {
        announce(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState2, name));
    }
    // A second loop, so that every table has reported eTableState2 before the first one reports
    // eTableState4.
    for (CZyString const& name : known)
    {
        announce(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState4, name));
    }
}

namespace
{
std::vector<CZyString> allTables(tDmsTableList const& list)
{
    std::vector<CZyString> all;
    for (std::size_t d = 0; d < list.size(); ++d)
    {
        for (CZyString const& name : list[d].second.tables)
        {
            all.push_back(name);
        }
    }
    return all;
}
} // namespace

// Compares the reported tables with mDatabaseTables. Each reported name is struck from a copy of
// the known ones, and what remains has gone. Known {a, b} and reported {b, c} give added {c} and
// dropped {a}. An empty list changes nothing, so it does not drop all tables.
void CDmsServiceImpl::updateDatabaseTables(tDmsTableList const& tables)
{
    if (tables.empty())
    {
        return;
    }
    std::vector<CZyString> dropped = mDatabaseTables;
    TZyVector<CZyString> added;
    for (CZyString const& name : allTables(tables))
    {
        auto const known = std::find(dropped.begin(), dropped.end(), name);
        if (std::find(mDatabaseTables.begin(), mDatabaseTables.end(), name) == mDatabaseTables.end())
        {
            mDatabaseTables.push_back(name);
            added.push_back(name);
        }
        else if (known != dropped.end())
        {
            dropped.erase(known);
        }
    }
    for (CZyString const& name : dropped)
    {
        auto const it = std::find(mDatabaseTables.begin(), mDatabaseTables.end(), name);
        if (it != mDatabaseTables.end())
        {
            mDatabaseTables.erase(it);
        }
        // Only a table with a stored state is reported as gone. The change is sent with
        // setTableChange, because announce would put the entry just erased back into mTableStates.
        int const index = findTableIndex(name);
        if (index >= 0)
        {
            mTableStates.erase(mTableStates.begin() + index);
            setTableChange(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState6, name));
        }
    }
    refreshTableStates(added);
}

void CDmsServiceImpl::announceRestoredTables(tDmsTableList const& tables)
{
    // With the old states gone, onTableEcho finds these names only in mDatabaseTables and so
    // announces eTableState4 for them.
    mTableStates.clear();
    mDatabaseTables = allTables(tables);
    TZyVector<CZyString> names;
    for (CZyString const& name : mDatabaseTables)
    {
        names.push_back(name);
    }
    refreshTableStates(names);
}

void CDmsServiceImpl::requestSetTableState(CZyBuffer const& tables, DSYSDmsSql::eTableState state)
{
    if (checkOnOffState().getCode() != Dms::OK)
    {
        return;
    }
    // An empty buffer leaves names empty, which onTableEcho takes as all tables with a stored
    // state. The state travels as the extra value of the echo.
    TZyVector<CZyString> names;
    if (tables.getSize() != 0u && !CDmsConverter::convertBufferToStringVector(tables, names))
    {
        CDmsStringUtilities::handleErrorOutput("requestSetTableState", CZyString("Malformed request data"));
        return;
    }
    queueEcho(0u, eJobExecute, eEchoSetTableState, names, static_cast<std::uint32_t>(state));
}

void CDmsServiceImpl::requestGetTableState(CZyBuffer const& tables)
{
    TZyVector<CZyString> names;
    if (tables.getSize() != 0u && !CDmsConverter::convertBufferToStringVector(tables, names))
    {
        CDmsStringUtilities::handleErrorOutput("requestGetTableState", CZyString("Malformed request data"));
        return;
    }
    // Known tables are answered at once from the stored state; the others are collected and take
    // the way through the echo.
    TZyVector<CZyString> unknown;
    for (CZyString const& name : names)
    {
        int const index = findTableIndex(name);
        if (index >= 0)
        {
            setTableChange(mTableStates[static_cast<std::size_t>(index)]);
        }
        else
        {
            unknown.push_back(name);
        }
    }
    refreshTableStates(unknown);
}

void CDmsServiceImpl::onTableEcho(CSqlJobEchoValueEventData const& data)
{
    if (data.echoValue == eEchoSetTableState)
    {
        DSYSDmsSql::eTableState const state = static_cast<DSYSDmsSql::eTableState>(data.extraValue);
        if (data.strings.empty())
        {
            // The names are copied first because announce writes to mTableStates, which must not
            // change while it is being iterated.
            std::vector<CZyString> stored;
            for (DSYSDmsSql::SZyTableChange const& entry : mTableStates)
            {
                stored.push_back(entry.table);
            }
            for (CZyString const& name : stored)
            {
                announce(DSYSDmsSql::SZyTableChange(state, name));
            }
        }
        for (CZyString const& name : data.strings)
        {
            announce(DSYSDmsSql::SZyTableChange(state, name));
        }
        return;
    }
    for (CZyString const& name : data.strings)
    {
        int const index = findTableIndex(name);
        // The stored state comes first, then eTableState4 for a table listed in mDatabaseTables,
        // and eTableState6 for a name found in neither. The outcome is stored too, so the next
        // requestGetTableState for that name is answered directly.
        DSYSDmsSql::eTableState state = DSYSDmsSql::eTableState6;
        if (index >= 0)
        {
            state = mTableStates[static_cast<std::size_t>(index)].state;
        }
        else if (std::find(mDatabaseTables.begin(), mDatabaseTables.end(), name) != mDatabaseTables.end())
        {
            state = DSYSDmsSql::eTableState4;
        }
        announce(DSYSDmsSql::SZyTableChange(state, name));
    }
}
