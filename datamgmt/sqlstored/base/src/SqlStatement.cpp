/*
 * Wraps one prepared SQLite statement: it binds values, runs the first step and describes the
 * result columns. A handle comes in through takeHandle, which also fixes the column description
 * that the name and type lookups use. The bind methods then fill parameters, and execute or
 * executeQuery runs the statement. Column names and declared types are read once and shared,
 * together with SQLite's reprepare count, so a changed count shows that they are stale. close
 * gives the handle up, either to the database for reuse or to sqlite3_finalize.
 */
#include <sqlstored/SqlRecordset.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/SqlDatabase.hpp>

#include <sqlite3.h>

#include <cstring>

ISqlStatement::~ISqlStatement() {}

void ISqlStatement::lastReferenceRemoved()
{
    // The object deletes itself here, so one that reaches this call must have been made with new,
    // and nothing may touch it afterwards.
    delete this;
}

CSqlStatement::CSqlStatement(CSqlDatabase* database)
    : mHandle(nullptr), mValid(false), mDatabase(database), mBoundTail(0), mDetectCorruption(false)
{
}

CSqlStatement::CSqlStatement(sqlite3_stmt* handle, CSqlDatabase* database)
    : mHandle(nullptr), mValid(false), mDatabase(database), mBoundTail(0), mDetectCorruption(false)
{
    // The members are set before this call because takeHandle first runs close(), which must find
    // a null handle and nothing to release. From here on the statement owns the handle.
    takeHandle(handle);
}

CSqlStatement::~CSqlStatement()
{
    close();
}

namespace
{
// Stands in when no columns have been read, so columns() can return a reference in every state.
SSqlColumns const sNoColumns;

int reprepares(sqlite3_stmt* handle)
{
    // The last argument 0 leaves SQLite's counter running. Resetting it would break the comparison
    // with the count stored beside the columns.
    return handle != nullptr ? sqlite3_stmt_status(handle, SQLITE_STMTSTATUS_REPREPARE, 0) : 0;
}
} // namespace

void CSqlStatement::takeHandle(sqlite3_stmt* handle, std::shared_ptr<SSqlColumns const> known)
{
    // The old handle must go first: close() decides its fate from the members that are about to be
    // overwritten, mColumns among them.
    close();
    mHandle = handle;
    // A description read earlier is adopted only if its reprepare count equals the handle's
    // present one. That saves reading each column again; with any other count the columns may
    // differ, so they are read afresh.
    if (known != nullptr && handle != nullptr && known->reprepares == reprepares(handle))
    {
        mColumns = std::move(known);
        return;
    }
    readDeclTypes();
}

void CSqlStatement::readDeclTypes()
{
    // A new object is built and swapped in rather than the old one changed, because the old
    // description may be shared with whoever else holds the pointer. With a null handle the column
    // count is 0 and both lists stay empty.
    std::shared_ptr<SSqlColumns> read = std::make_shared<SSqlColumns>();
    read->reprepares = reprepares(mHandle);
    for (int i = 0; i < getColumnCount(); ++i)
    {
        read->declTypes.push_back(getColumnDeclTypeInternal(i));
        char const* const name = sqlite3_column_name(mHandle, i);
        read->names.push_back(name != nullptr ? CZyString(name) : CZyString::null);
    }
    mColumns = std::move(read);
}

SSqlColumns const& CSqlStatement::columns() const
{
    // The reference may not survive the next readDeclTypes or takeHandle, since both replace the
    // object behind it.
    return mColumns != nullptr ? *mColumns : sNoColumns;
}

void CSqlStatement::takeOver(CSqlStatement& other)
{
    sqlite3_stmt* const handle = other.mHandle;
    // Cleared before takeHandle so that two statements never own the same handle and finalize it
    // twice.
    other.mHandle = nullptr;
    other.mValid = false;
    takeHandle(handle);
}

bool CSqlStatement::close()
{
    mValid = false;
    std::string key;
    // The key is moved out even when there is no handle, so it can't be applied to a handle taken
    // later.
    key.swap(mCacheKey);
    if (mHandle == nullptr)
    {
        return true;
    }
    sqlite3_stmt* const handle = mHandle;
    // The members are emptied before the handle is passed on, so a second close() finds nothing to
    // do and returns true.
    mHandle = nullptr;
    int const tail = mBoundTail;
    mBoundTail = 0;
    // When keepStatement returns true the database has the handle and it must not be finalized
    // here. Without a key, without a database or on refusal, it is finalized below.
    if (!key.empty() && mDatabase != nullptr && mDatabase->keepStatement(key, handle, mColumns))
    {
        return true;
    }
    // sqlite3_finalize reports the error of the last run, if there was one. The handle is gone
    // either way, so false does not mean that it can be closed again.
    bool const finalized = sqlite3_finalize(handle) == SQLITE_OK;
    if (tail != 0 && mDatabase != nullptr)
    {
        mDatabase->forgetShownText(handle);
    }
    return finalized;
}

bool CSqlStatement::bindValue(int index, CDmsVarValue const& value)
{
    // SQLite counts parameters from 1, so index 0 is refused here.
    if (index < 1 || mHandle == nullptr)
    {
        return false;
    }
    int rc = SQLITE_MISUSE;
    switch (value.getType())
    {
    case CDmsVarValue::TYPE_INT32:
        rc = sqlite3_bind_int(mHandle, index, value.getInt32());
        break;
    case CDmsVarValue::TYPE_UINT32:
        // Bound as 64 bits because values above 2147483647 don't fit a signed int: 4294967295
        // would otherwise arrive as -1.
        rc = sqlite3_bind_int64(mHandle, index, static_cast<sqlite3_int64>(value.getUInt32()));
        break;
    case CDmsVarValue::TYPE_INT64:
    case CDmsVarValue::TYPE_UINT64:
        rc = sqlite3_bind_int64(mHandle, index, value.getInt64());
        break;
    case CDmsVarValue::TYPE_DOUBLE:
        rc = sqlite3_bind_double(mHandle, index, value.getDouble());
        break;
    case CDmsVarValue::TYPE_BOOL:
        rc = sqlite3_bind_int(mHandle, index, value.getBool() ? 1 : 0);
        break;
    case CDmsVarValue::TYPE_STRING:
    {
        CZyString const text = value.getString();
        // The exact text LASTOBJECTID is a placeholder: the row id of the last insert is bound as
        // an integer in its place, or 0 without a database. A caller therefore can't store this
        // very string through a bind.
        if (std::strcmp(text.getBuffer(), "LASTOBJECTID") == 0)
        {
            long long const id = mDatabase != nullptr ? mDatabase->getLastInsertRowId() : 0;
            rc = sqlite3_bind_int64(mHandle, index, id);
        }
        else
        {
            // Copied: the value the caller passed need not outlive the run.
            rc = sqlite3_bind_text(mHandle, index, text.getBuffer(), -1, SQLITE_TRANSIENT);
        }
        break;
    }
    case CDmsVarValue::TYPE_BLOB:
    {
        CBlob const* const blob = value.getBlob();
        void const* const data = blob != nullptr ? blob->getData() : nullptr;
        int const length = blob != nullptr ? static_cast<int>(blob->getLength()) : 0;
        // A blob without data becomes a blob of length zero. Passing the null pointer to
        // sqlite3_bind_blob would bind NULL instead.
        rc = data != nullptr ? sqlite3_bind_blob(mHandle, index, data, length, SQLITE_TRANSIENT)
                             : sqlite3_bind_zeroblob(mHandle, index, 0);
        break;
    }
    case CDmsVarValue::TYPE_NULL:
        rc = sqlite3_bind_null(mHandle, index);
        break;
    default:
        return false;
    }
    return rc == SQLITE_OK;
}

bool CSqlStatement::bindParameters(CDmsVarRow const& row)
{
    // The sizes must match exactly; a value too few or too many fails before anything is bound.
    if (mHandle == nullptr || row->size() != getParameterCount())
    {
        return false;
    }
    for (int i = 0; i < row->size(); ++i)
    {
        // Row position 0 goes to parameter 1. On a failure the values bound so far stay bound.
        if (!bindValue(i + 1, row.get()->get(i)))
        {
            return false;
        }
    }
    return true;
}

bool CSqlStatement::bindNamedParameters(CDmsVarMap const& map)
{
    if (mHandle == nullptr || map->size() != getParameterCount())
    {
        return false;
    }
    for (int i = 0; i < map->size(); ++i)
    {
        CDmsVarMapImpl::Entry const& entry = map.get()->get(i);
        // SQLite looks a parameter up with its prefix, so the map's keys must carry it, as in
        // ":id". bindMixedParameters differs: there the keys come without the colon.
        int const index = getParameterIndex(entry.first);
        if (index < 1 || !bindValue(index, entry.second))
        {
            return false;
        }
    }
    return true;
}

void CSqlStatement::bindMixedParameters(CDmsVarMap const& map, CDmsVarRow const& row, CDmsResult& result)
{
    result = CDmsResult(Dms::OK, CZyString::null);
    if (mHandle == nullptr)
    {
        result = CDmsResult(Dms::BINDING_FAILED, CZyString::null);
        return;
    }
    int const n = getParameterCount();
    int cursor = 0;
    // Walks the parameters in SQLite's order, taking named ones from the map and nameless ones
    // from the row. For "a = :x and b = ? and c = ?", parameter 1 gets the map's "x", parameter 2
    // row value 0 and parameter 3 row value 1. Row values left over are not an error.
    for (int i = 1; i <= n; ++i)
    {
        char const* const name = sqlite3_bind_parameter_name(mHandle, i);
        CDmsVarValue value;
        if (name != nullptr && name[0] != 0)
        {
            // Only the colon form is accepted. "@x", "$x" and the numbered "?5", which SQLite also
            // reports as named, fail the binding.
            if (name[0] != ':' || map.isNull() || !map.get()->getValue(CZyString(name + 1), value))
            {
                result = CDmsResult(Dms::BINDING_FAILED, CZyString::null);
                return;
            }
        }
        else
        {
            if (row.isNull() || cursor >= row->size())
            {
                result = CDmsResult(Dms::BINDING_FAILED, CZyString::null);
                return;
            }
            value = row.get()->get(cursor++);
        }
        // Checked ahead of bindValue, which would also refuse such a type, so that the result is
        // BINDING_FAILED and not an unrelated last error of the database.
        if (value.getType() < CDmsVarValue::TYPE_INT32 || value.getType() > CDmsVarValue::TYPE_NULL)
        {
            result = CDmsResult(Dms::BINDING_FAILED, CZyString::null);
            return;
        }
        if (!bindValue(i, value))
        {
            result =
                mDatabase != nullptr ? mDatabase->getLastError() : CDmsResult(Dms::BINDING_FAILED, CZyString::null);
            return;
        }
    }
}

bool CSqlStatement::reset()
{
    // sqlite3_reset repeats the error of the preceding run, so false can follow a failed step
    // although the statement has been reset. Bound values are kept.
    return mHandle != nullptr && sqlite3_reset(mHandle) == SQLITE_OK;
}

bool CSqlStatement::execute(int& changes)
{
    if (mHandle == nullptr || mDatabase == nullptr)
    {
        return false;
    }
    return mDatabase->executeStep(&changes, *this, true);
}

bool CSqlStatement::stepInto(CSqlRecordset& recordset)
{
    if (mHandle == nullptr)
    {
        return false;
    }
    // The first step happens before the recordset is handed out, so errors surface here. The
    // recordset is told whether this step already found a row.
    int const rc = sqlite3_step(mHandle);
    // A schema change since the preparation made SQLite prepare it again:
    // the columns may have changed with it.
    if (reprepares(mHandle) != columns().reprepares)
    {
        readDeclTypes();
    }
    if (rc == SQLITE_ROW)
    {
        recordset.setFirstStep(true);
        return true;
    }
    if (rc == SQLITE_DONE)
    {
        // No row at all is still a success: the recordset is simply empty.
        recordset.setFirstStep(false);
        return true;
    }
    if (rc != SQLITE_OK)
    {
        CDmsExtendedTraceInfoWriter::doTrace("CSqlStatement", "executeQuery");
    }
    if (mDatabase != nullptr)
    {
        mDatabase->stepFailed(*this, rc);
    }
    return false;
}

IDmsSqlRecordsetImpl* CSqlStatement::executeQuery()
{
    CSqlRecordset* const recordset = new CSqlRecordset(this);
    if (!stepInto(*recordset))
    {
        // The pointer has not been handed to anyone yet, so it is deleted directly; on success the
        // caller receives it.
        delete recordset;
        return nullptr;
    }
    return recordset;
}

bool CSqlStatement::queryIntValue(int& value)
{
    CSqlRecordset* const recordset = new CSqlRecordset(this);
    // The counted pointer releases the recordset on each way out.
    TZyRefCountPointer<IDmsSqlRecordsetImpl> holder(recordset);
    bool const ok = stepInto(*recordset);
    // An empty result returns true and leaves value as the caller set it, so callers should preset
    // it.
    if (ok && recordset->next())
    {
        value = recordset->getInt32(0);
    }
    return ok;
}

int CSqlStatement::getParameterCount()
{
    // The last mBoundTail parameters are hidden from callers: with 5 in the SQL and a tail of 2,
    // this returns 3.
    return mHandle != nullptr ? sqlite3_bind_parameter_count(mHandle) - mBoundTail : 0;
}

int CSqlStatement::getParameterIndex(CZyString const& name)
{
    int const index = mHandle != nullptr ? sqlite3_bind_parameter_index(mHandle, name.getBuffer()) : 0;
    // A name that belongs to the hidden tail is reported as 0, the same as an unknown one.
    return index <= getParameterCount() ? index : 0;
}

int CSqlStatement::getColumnCount() const
{
    return mHandle != nullptr ? sqlite3_column_count(mHandle) : 0;
}

CZyString CSqlStatement::getColumnName(int index) const
{
    // SQLite's own when the handle was prepared again since the names were read.
    SSqlColumns const& known = columns();
    if (mHandle != nullptr && index >= 0 && static_cast<std::size_t>(index) < known.names.size() &&
        known.reprepares == reprepares(mHandle))
    {
        return known.names[static_cast<std::size_t>(index)];
    }
    char const* const name = mHandle != nullptr ? sqlite3_column_name(mHandle, index) : nullptr;
    return name != nullptr ? CZyString(name) : CZyString::null;
}

int CSqlStatement::getColumnIndex(CZyString const& name) const
{
    if (mHandle == nullptr)
    {
        return -1;
    }
    for (int i = 0; i < getColumnCount(); ++i)
    {
        char const* const column = sqlite3_column_name(mHandle, i);
        // The comparison is case-sensitive, and of several columns with the same name the first
        // wins.
        if (column != nullptr && std::strcmp(column, name.getBuffer()) == 0)
        {
            return i;
        }
    }
    return -1;
}

int CSqlStatement::getColumnDeclType(int index) const
{
    return declType(index);
}

int CSqlStatement::getColumnType(int index) const
{
    if (mHandle == nullptr)
    {
        // The numbers are SQLite's type codes: 1 integer, 2 float, 3 text, 4 blob, 5 null.
        return 5;
    }
    int const type = sqlite3_column_type(mHandle, index);
    if (type >= 1 && type <= 5)
    {
        return type;
    }
    int const declared = getColumnDeclType(index);
    return declared == 0 ? 5 : declared;
}

int CSqlStatement::getColumnDeclTypeInternal(int index) const
{
    if (mHandle == nullptr)
    {
        return 5;
    }
    char const* const declared = sqlite3_column_decltype(mHandle, index);
    if (declared == nullptr)
    {
        // SQLite has no declared type for an expression such as count(*), so it counts as text.
        return 3;
    }
    char lower[64];
    std::size_t n = 0;
    // Lowers ASCII letters only, independent of the locale, and looks at no more than the first 63
    // characters.
    for (; declared[n] != 0 && n + 1 < sizeof lower; ++n)
    {
        char const c = declared[n];
        lower[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower[n] = 0;
    // The order decides when several words fit: "BIGINT" gives 1, "VARCHAR(20)" gives 3, and a
    // name holding both "int" and "char" gives 1.
    if (std::strstr(lower, "int") != nullptr)
    {
        return 1;
    }
    if (std::strstr(lower, "char") != nullptr || std::strstr(lower, "clob") != nullptr ||
        std::strstr(lower, "text") != nullptr)
    {
        return 3;
    }
    if (std::strstr(lower, "real") != nullptr)
    {
        return 2;
    }
    return 4;
}
