/*
 * Runs prepared statements on a QDB connection and reads back the rows they return. Values are
 * bound on the connection, the statement is run through its database object, and the fetched
 * result stays with the statement while a recordset attached to it steps through the rows. A
 * generation number, raised when a result is freed or handed over, and the connection epoch tie
 * results and ids to the time they were valid. Column types are worked out once per query from the
 * cells and decide how a cell becomes a value. A statement must be prepared before it is bound or
 * run.
 */
#include <qdb/SqlDatabaseQDB.hpp>
#include <qdb/SqlStatementQDB.hpp>

#include "QdbTrace.hpp"

#include <sqlstored/SqlCells.hpp>

#include <plat/qdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
char const sStatementScope[] = "imp_sys_data_pf_dms_src_server_base_CSqlStatementQDB";
char const sRecordsetScope[] = "imp_sys_data_pf_dms_src_server_base_CSqlRecordsetQDB";
CZyTraceScopeDef const sRecordsetQDB_get(sRecordsetScope, "get");
CZyTraceScopeDef const sRecordsetQDB_next(sRecordsetScope, "next");
CZyTraceScopeDef const sStatementQDB_close(sStatementScope, "close");
CZyTraceScopeDef const sStatementQDB_executeQuery(sStatementScope, "executeQuery");
CZyTraceScopeDef const sStatementQDB_freeMemory(sStatementScope, "freeMemory");
CZyTraceScopeDef const sStatementQDB_getColumnCount(sStatementScope, "getColumnCount");
CZyTraceScopeDef const sStatementQDB_getColumnDeclTypeInternal(sStatementScope, "getColumnDeclTypeInternal");
CZyTraceScopeDef const sStatementQDB_getColumnIndex(sStatementScope, "getColumnIndex");
CZyTraceScopeDef const sStatementQDB_getColumnName(sStatementScope, "getColumnName");

// Column type by the server's cell type 0..6; anything else is null/unknown.
int columnTypeOfCell(int cellType)
{
    // Indexed by cell type: 1 gives column type 1, 3 and 4 both give 3, and 5 gives 4. readCell()
    // takes the results as 1 integer, 2 real, 3 text, 4 blob and 5 null.
    static int const sTypes[] = {3, 1, 2, 3, 3, 4, 5};
    return cellType >= 0 && cellType <= 6 ? sTypes[cellType] : 5;
}

// Puts the number together byte by byte, lowest byte first, so the data needs no alignment: bytes
// 02 01 followed by six zeros give 258.
long long readInt64(void const* data)
{
    unsigned char const* const p = static_cast<unsigned char const*>(data);
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i)
    {
        v |= static_cast<unsigned long long>(p[i]) << (8 * i);
    }
    return static_cast<long long>(v);
}

double readDouble(void const* data)
{
    double d = 0.0;
    // Copied rather than read through a cast pointer, as the cell's bytes need not be aligned for
    // a double.
    std::memcpy(&d, data, sizeof d);
    return d;
}

// What a cell of the server's type reads as a 64-bit and as a 32-bit
// number; 0 for any other.
struct SQdbNumber
{
    long long big;
    int small;
};

SQdbNumber realIntegersOf(int type, void const* data)
{
    if (type == PLAT_QDB_FLOAT)
    {
        // Toward zero, saturated as the containers convert.
        CDmsVarValue const real(readDouble(data));
        // A float of 3e9 gives 3000000000 and 2147483647, a float of 2.7 gives 2 and 2.
        return {real.getInt64(), real.getInt32()};
    }
    // The data is not touched for other types, so callers may pass a null pointer with them.
    return {0, 0};
}

// The integer cell read in place, the rest out of line.
inline SQdbNumber integersOf(int type, void const* data)
{
    if (type == PLAT_QDB_INTEGER)
    {
        // An integer cell of 4294967297 gives the pair 4294967297 and 1; the two halves differ
        // exactly when the value does not fit in 32 bits, which readCell() and rowCell() test.
        long long const v = readInt64(data);
        // The low 32 bits.
        return {v, static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v)))};
    }
    return realIntegersOf(type, data);
}

// Follows the type of the cell, not that of its column, so an integer cell in a real column still
// reads correctly. Other types give 0.0 without touching the data.
double doubleOf(int type, void const* data)
{
    switch (type)
    {
    case PLAT_QDB_INTEGER:
        return static_cast<double>(readInt64(data));
    case PLAT_QDB_FLOAT:
        return readDouble(data);
    default:
        return 0.0;
    }
}

// One value as the server binds it; the bytes stay with the value.
struct SQdbBinding
{
    int type;
    std::vector<unsigned char> bytes;
    // Points into bytes, or at a literal for empty text, so a copy of a filled binding would still
    // point at the bytes of the original.
    void const* data;
    int length;
};

// The value must be exactly 8 bytes long. They are copied, so the caller may pass the address of a
// local.
void setNumber(SQdbBinding& b, int type, void const* value)
{
    b.type = type;
    b.bytes.assign(static_cast<unsigned char const*>(value), static_cast<unsigned char const*>(value) + 8);
    b.data = b.bytes.data();
    b.length = 8;
}

// Fills b with the value in the server's terms. False means that the value cannot be bound, and b
// is then not to be used.
bool toBinding(CDmsVarValue const& value, long long lastInsertId, SQdbBinding& b)
{
    switch (value.getType())
    {
    case CDmsVarValue::TYPE_INT32:
    case CDmsVarValue::TYPE_BOOL:
    case CDmsVarValue::TYPE_UINT32:
    case CDmsVarValue::TYPE_INT64:
    case CDmsVarValue::TYPE_UINT64:
    {
        long long v = 0;
        if (value.getType() == CDmsVarValue::TYPE_INT32)
            v = value.getInt32();
        else if (value.getType() == CDmsVarValue::TYPE_BOOL)
            v = value.getBool() ? 1 : 0;
        else if (value.getType() == CDmsVarValue::TYPE_UINT32)
            v = static_cast<long long>(value.getUInt32());
        else
            v = value.getInt64();
        setNumber(b, PLAT_QDB_INTEGER, &v);
        return true;
    }
    case CDmsVarValue::TYPE_DOUBLE:
    {
        double const d = value.getDouble();
        setNumber(b, PLAT_QDB_FLOAT, &d);
        return true;
    }
    case CDmsVarValue::TYPE_STRING:
    {
        CZyString const text = value.getString();
        // A string of exactly this text is a placeholder: the id of the last inserted row is bound
        // in its place, as an integer. The comparison is case-sensitive.
        if (std::strcmp(text.getBuffer(), "LASTOBJECTID") == 0)
        {
            setNumber(b, PLAT_QDB_INTEGER, &lastInsertId);
            return true;
        }
        b.type = PLAT_QDB_TEXT;
        b.bytes.assign(text.getBuffer(), text.getBuffer() + std::strlen(text.getBuffer()));
        // An empty vector may return a null data pointer; the literal keeps empty text a non-null
        // pointer with length 0, distinct from the NULL binding below.
        b.data = b.bytes.empty() ? static_cast<void const*>("") : b.bytes.data();
        b.length = static_cast<int>(b.bytes.size());
        return true;
    }
    case CDmsVarValue::TYPE_BLOB:
    {
        CBlob const* const blob = value.getBlob();
        // A blob without data is refused, not bound as NULL; a caller who wants NULL has to pass a
        // value of the null type.
        if (blob == nullptr || blob->getData() == nullptr)
        {
            return false;
        }
        unsigned char const* const p = static_cast<unsigned char const*>(blob->getData());
        b.type = PLAT_QDB_BLOB;
        b.bytes.assign(p, p + blob->getLength());
        b.data = b.bytes.data();
        b.length = static_cast<int>(b.bytes.size());
        return true;
    }
    case CDmsVarValue::TYPE_NULL:
        b.type = PLAT_QDB_NULL;
        b.data = nullptr;
        b.length = 0;
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- statement

CSqlStatementQDB::CSqlStatementQDB(CSqlDatabaseQDB* database)
    : mId(-1), mResult(nullptr), mPrepared(false), mDatabase(database), mGeneration(0u),
      mEpoch(database != nullptr ? database->getConnectionEpoch() : 0u)
{
}

// Takes over an existing statement id. The object is not yet marked as prepared, but close() still
// releases the id because it is not -1.
CSqlStatementQDB::CSqlStatementQDB(int id, CSqlDatabaseQDB* database) : CSqlStatementQDB(database)
{
    mId = id;
}

CSqlStatementQDB::~CSqlStatementQDB()
{
    close();
    // close() returns early when no statement is held, so a result that is still there is released
    // here.
    freeMemory();
}

// Takes the id, result, column types and epoch from the other statement, after letting go of its
// own. The other is left with id -1 and no result, so only one of the two releases them.
void CSqlStatementQDB::moveFrom(CSqlStatementQDB& other)
{
    close();
    freeMemory();
    mId = other.mId;
    mResult = other.mResult;
    mColumnTypes = other.mColumnTypes;
    mEpoch = other.mEpoch;
    // Both generations move on, so a number that a recordset took from either statement in
    // attach() is out of date.
    ++mGeneration;
    other.mId = -1;
    other.mResult = nullptr;
    other.mPrepared = false;
    ++other.mGeneration;
}

// Gives up the statement id, either to the database's cache or to the server. It returns true even
// when the server call fails, which shows only in the trace, and a second call does nothing.
bool CSqlStatementQDB::close()
{
    if (!mPrepared && mId == -1)
    {
        return true;
    }
    // The result goes first, so a statement put into the cache leaves no open result behind.
    freeMemory();
    int rc = -1;
    std::string key;
    // Swapping empties the member, so the key is used for one hand-over at most.
    key.swap(mCacheKey);
    // A disconnect freed the ids of its connection; another connection's
    // id of the same number is not this statement's.
    if (mDatabase != nullptr && mDatabase->isOpen() && mDatabase->getConnectionEpoch() == mEpoch && mId != -1)
    {
        // Once the database has kept the statement, the id belongs to it and must not be freed
        // here.
        if (!key.empty() && mDatabase->keepStatement(key, mId))
        {
            mId = -1;
            mPrepared = false;
            return true;
        }
        rc = plat_qdb_stmt_free(mDatabase->handle(), mId);
    }
    mId = -1;
    mPrepared = false;
    QdbTrace::message(sStatementQDB_close,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage(
                              "CSqlStatementQDB::close role<%s> statement %s, errno=%d, errorcode=(%d, '%s')",
                              QdbTrace::role().getBuffer(), rc != -1 ? "success" : "failed", errno,
                              mDatabase != nullptr ? mDatabase->getLastErrorCode() : 0,
                              mDatabase != nullptr ? mDatabase->getLastErrorMessage() : "");
                      });
    return true;
}

// May be called at any time; without a result it returns 0. The pointer is cleared before the
// return code is looked at, so a failed release is not tried again with the same pointer.
int CSqlStatementQDB::freeMemory()
{
    if (mResult == nullptr)
    {
        return 0;
    }
    int const rc = plat_qdb_freeresult(mResult);
    mResult = nullptr;
    ++mGeneration;
    if (rc != 0)
    {
        QdbTrace::message(sStatementQDB_freeMemory,
                          [&](CZyTraceScope const& t)
                          {
                              t.sendFormattedMessage(
                                  "CSqlStatementQDB::freeMemory role<%s> result %s, errno=%d, errorcode=(%d, '%s')",
                                  QdbTrace::role().getBuffer(), "failed", errno,
                                  mDatabase != nullptr ? mDatabase->getLastErrorCode() : 0,
                                  mDatabase != nullptr ? mDatabase->getLastErrorMessage() : "");
                          });
    }
    return rc;
}

// Binds the row's values by position. They are recorded on the connection handle, not under the
// statement's id, so this statement has to be run before anything else runs on the connection. A
// null row binds nothing and succeeds.
bool CSqlStatementQDB::bindParameters(CDmsVarRow const& row)
{
    if (!mPrepared || mDatabase == nullptr || !mDatabase->isOpen())
    {
        return false;
    }
    // Read once, so every placeholder in the row receives the same id.
    long long const lastInsertId = mDatabase->getLastInsertRowId();
    int const n = row.isNull() ? 0 : row->size();
    // Every value is checked before the first is recorded: the server keeps
    // recorded values for the connection's next run, whichever it is.
    std::vector<SQdbBinding> bindings(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        if (!toBinding(row.get()->get(i), lastInsertId, bindings[static_cast<std::size_t>(i)]))
        {
            return false;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        SQdbBinding const& b = bindings[static_cast<std::size_t>(i)];
        // The server counts parameters from 1: the value at index 0 goes to parameter 1.
        if (plat_qdb_binding(mDatabase->handle(), i + 1, b.type, b.data, b.length) == -1)
        {
            return false;
        }
    }
    return true;
}

// Binding by name is not available here, so just a null or empty map succeeds.
bool CSqlStatementQDB::bindNamedParameters(CDmsVarMap const& map)
{
    return map.isNull() || map->size() == 0;
}

// Only the positional values are bound; the map is not looked at. The outcome is reported through
// result.
void CSqlStatementQDB::bindMixedParameters(CDmsVarMap const&, CDmsVarRow const& row, CDmsResult& result)
{
    result = CDmsResult(Dms::OK, CZyString());
    if (!bindParameters(row))
    {
        result = CDmsResult(Dms::BINDING_FAILED, CZyString());
    }
}

// Runs a statement for its effect and reports the number of changed rows. Without a prepared
// statement, changes keeps its old value.
bool CSqlStatementQDB::execute(int& changes)
{
    if (!mPrepared || mDatabase == nullptr)
    {
        return false;
    }
    unsigned int count = 0;
    bool const ok = mDatabase->executeStep(&count, *this);
    changes = static_cast<int>(count);
    return ok;
}

// Runs the statement and attaches the target to the new result. The statement keeps ownership of
// the result, so the target can read it only until the next query, freeMemory() or close().
bool CSqlStatementQDB::executeQuery(CSqlRecordsetQDB& target)
{
    if (!mPrepared || mDatabase == nullptr)
    {
        return false;
    }
    // The previous result is released before the run, which also outdates recordsets attached to
    // it.
    freeMemory();
    plat_qdb_hdl* const h = mDatabase->handle();
    if (h != nullptr && mDatabase->runPrepared(h, mId) >= 0)
    {
        mResult = plat_qdb_getresult(h);
        int const rows = mResult != nullptr ? plat_qdb_rows(mResult) : -1;
        if (rows != -1)
        {
            // The types need the new result, and readers ask for them as soon as the target is
            // attached, so they are cached first.
            cacheColumnTypes();
            target.attach(this, mResult, rows);
            return true;
        }
    }
    mDatabase->setLastError(mDatabase->getLastErrorCode());
    QdbTrace::message(sStatementQDB_executeQuery,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage(
                              "CSqlStatementQDB::executeQuery role<%s> failed, errno=%d, errorcode=(%d, '%s')",
                              QdbTrace::role().getBuffer(), errno, mDatabase->getLastErrorCode(),
                              mDatabase->getLastErrorMessage());
                      });
    return false;
}

// The caller receives ownership of the new recordset, or null if the query failed.
IDmsSqlRecordsetImpl* CSqlStatementQDB::executeQuery()
{
    CSqlRecordsetQDB* const recordset = new CSqlRecordsetQDB();
    if (!executeQuery(*recordset))
    {
        delete recordset;
        return nullptr;
    }
    return recordset;
}

// True means that the query ran, not that a row came back: with no rows, value stays as it was, so
// the caller should preset it.
bool CSqlStatementQDB::queryIntValue(int& value)
{
    TZyRefCountPointer<CSqlRecordsetQDB> recordset(new CSqlRecordsetQDB());
    bool const ok = executeQuery(*recordset);
    if (ok && recordset->next())
    {
        value = recordset->getInt32(0);
    }
    return ok;
}

int CSqlStatementQDB::getColumnCount() const
{
    int const n = mPrepared && mResult != nullptr ? plat_qdb_columns(mResult) : -1;
    if (n < 0)
    {
        QdbTrace::message(sStatementQDB_getColumnCount,
                          [&](CZyTraceScope const& t)
                          {
                              t.sendFormattedMessage(
                                  "CSqlStatementQDB::getColumnCount role<%s> failed : errno=%d, errorcode=(%d, '%s')",
                                  QdbTrace::role().getBuffer(), errno,
                                  mDatabase != nullptr ? mDatabase->getLastErrorCode() : 0,
                                  mDatabase != nullptr ? mDatabase->getLastErrorMessage() : "");
                          });
        // Failure is reported as 0, never as a negative number; cacheColumnTypes() converts the
        // count to an unsigned size and depends on this.
        return 0;
    }
    return n;
}

CZyString CSqlStatementQDB::getColumnName(int index) const
{
    char const* const name = mPrepared && mResult != nullptr ? plat_qdb_column_name(mResult, index) : nullptr;
    if (name == nullptr)
    {
        QdbTrace::message(sStatementQDB_getColumnName,
                          [&](CZyTraceScope const& t)
                          {
                              t.sendFormattedMessage(
                                  "CSqlStatementQDB::getColumnName role<%s> failed : errno=%d, errorcode=(%d, '%s')",
                                  QdbTrace::role().getBuffer(), errno,
                                  mDatabase != nullptr ? mDatabase->getLastErrorCode() : 0,
                                  mDatabase != nullptr ? mDatabase->getLastErrorMessage() : "");
                          });
        return CZyString();
    }
    return CZyString(name);
}

int CSqlStatementQDB::getColumnIndex(CZyString const& name) const
{
    if (!mPrepared || mResult == nullptr || name.isEmpty())
    {
        QdbTrace::message(sStatementQDB_getColumnIndex,
                          [&](CZyTraceScope const& t)
                          {
                              t.sendFormattedMessage(
                                  "CSqlStatementQDB::getColumnIndex role<%s> failed : errno=%d, errorcode=(%d, '%s')",
                                  QdbTrace::role().getBuffer(), errno,
                                  mDatabase != nullptr ? mDatabase->getLastErrorCode() : 0,
                                  mDatabase != nullptr ? mDatabase->getLastErrorMessage() : "");
                          });
        return -1;
    }
    return plat_qdb_column_index(mResult, name.getBuffer());
}

// Answers from the types cached by the last query, without asking the server. An index without an
// entry gives 5, the null type.
int CSqlStatementQDB::getColumnDeclType(int index) const
{
    int const* const type = mPrepared ? mColumnTypes.get(index) : nullptr;
    return type != nullptr ? *type : 5;
}

void CSqlStatementQDB::cacheColumnTypes()
{
    mColumnTypes.clear();
    int const n = getColumnCount();
    mColumnTypes.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        mColumnTypes.push_back(getColumnDeclTypeInternal(i));
    }
}

// Derives a column's type from its cells. With cells NULL, NULL and integer, the third row
// decides. A column of nulls is read to its last row, a cost paid once per query because the
// answer is cached.
int CSqlStatementQDB::getColumnDeclTypeInternal(int column) const
{
    int const n = mResult != nullptr ? plat_qdb_columns(mResult) : 0;
    if (column >= n)
    {
        QdbTrace::error(
            sStatementQDB_getColumnDeclTypeInternal,
            [&](CZyTraceScope const& t)
            {
                t.sendFormattedError(
                    "CSqlStatementQDB::getColumnDeclTypeInternal role<%s> columnIndex(%d) is greater than the "
                    "number of columns(%d)!",
                    QdbTrace::role().getBuffer(), column, n);
            });
        return 5;
    }
    if (!mPrepared || mResult == nullptr)
    {
        return 5;
    }
    // The server types cells, not columns: the first cell that is neither
    // null nor untyped tells.
    int cellType = PLAT_QDB_NULL;
    int const rows = plat_qdb_rows(mResult);
    for (int row = 0; row < rows; ++row)
    {
        cellType = plat_qdb_cell_type(mResult, row, column);
        if (cellType != 0 && cellType != PLAT_QDB_NULL)
        {
            break;
        }
    }
    // If no cell qualified, this is the last one read: an untyped last cell (0) gives column type
    // 3.
    int const type = columnTypeOfCell(cellType);
    QdbTrace::message(sStatementQDB_getColumnDeclTypeInternal,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage(
                              "CSqlStatementQDB::getColumnDeclTypeInternal role<%s> column = %d, type = %d",
                              QdbTrace::role().getBuffer(), column, type);
                      });
    return type;
}

// ---- schema

int CSqlViewSchemaQDB::getColumnCount() const
{
    // The schema holds no copy of the columns but asks the statement each time. When it is no
    // longer current, the getters return neutral values: 0 columns, type 5, an empty name and
    // index -1.
    return current() ? mStatement->getColumnCount() : 0;
}

int CSqlViewSchemaQDB::getColumnType(int index) const
{
    return current() ? mStatement->getColumnDeclType(index) : 5;
}

CZyString CSqlViewSchemaQDB::getColumnName(int index) const
{
    return current() ? mStatement->getColumnName(index) : CZyString();
}

int CSqlViewSchemaQDB::getColumnIndex(CZyString const& name) const
{
    return current() ? mStatement->getColumnIndex(name) : -1;
}

// ---- result set

CSqlRecordsetQDB::CSqlRecordsetQDB()
    : mRowCount(0), mColumnCount(0), mResult(nullptr), mGeneration(0u),
      mSchema(new CSqlViewSchemaQDB(TZyRefCountPointer<CSqlStatementQDB>(), 0u)), mCurrentRow(-1)
{
}

// Frees no result, since that belongs to the statement.
CSqlRecordsetQDB::~CSqlRecordsetQDB() {}

// Points the recordset at a new result and places it before the first row, so next() has to be
// called before a cell is read.
void CSqlRecordsetQDB::attach(CSqlStatementQDB* statement, plat_qdb_result* result, int rows)
{
    mStatement = statement;
    mResult = result;
    mRowCount = rows;
    mColumnCount = result != nullptr ? plat_qdb_columns(result) : 0;
    // Taken after executeQuery() has released the old result, so it is the number that belongs to
    // this one.
    mGeneration = statement != nullptr ? statement->getResultGeneration() : 0u;
    mSchema = new CSqlViewSchemaQDB(mStatement, mGeneration);
    mCurrentRow = -1;
}

// With 3 rows the position goes from -1 to 0, 1 and 2; the fourth call returns false and leaves it
// at 2.
bool CSqlRecordsetQDB::next()
{
    if (!isEmpty() && mCurrentRow < mRowCount - 1)
    {
        ++mCurrentRow;
        return true;
    }
    QdbTrace::message(sRecordsetQDB_next,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage("CSqlRecordsetQDB::next role<%s> rowcount=%d",
                                                 QdbTrace::role().getBuffer(), mCurrentRow + 1);
                      });
    return false;
}

int CSqlRecordsetQDB::getColumnType(int column)
{
    return current() ? mStatement->getColumnDeclType(column) : 5;
}

// Fetches type and bytes together. It does not check the position, so callers make sure of a row
// first. Type -1 means that the lookup failed.
inline int CSqlRecordsetQDB::cell(int column, void const*& data) const
{
    int const type = plat_qdb_cell_type(mResult, mCurrentRow, column);
    // A null cell, or none, has no bytes to fetch.
    data = type == PLAT_QDB_NULL || type == -1 ? nullptr : plat_qdb_cell(mResult, mCurrentRow, column);
    return type;
}

// Also false when there is no current row, so false alone does not prove that a value exists.
bool CSqlRecordsetQDB::isNull(int column)
{
    return hasRow() && plat_qdb_cell_type(mResult, mCurrentRow, column) == PLAT_QDB_NULL;
}

// Shared front of the number getters: returns the cell's type and its bytes, or type 0 with null
// data when there is nothing to read. The converters turn that into zero. A NULL cell takes this
// path without a trace.
int CSqlRecordsetQDB::numberCell(int column, char const* method, void const*& data) const
{
    data = nullptr;
    if (!hasRow())
    {
        QdbTrace::message(
            sRecordsetQDB_get, [&](CZyTraceScope const& t)
            { t.sendFormattedMessage("CSqlRecordsetQDB::%s role<%s> failed", method, QdbTrace::role().getBuffer()); });
        return 0;
    }
    int const type = cell(column, data);
    if (type == -1)
    {
        QdbTrace::message(sRecordsetQDB_get,
                          [&](CZyTraceScope const& t)
                          {
                              t.sendFormattedMessage("CSqlRecordsetQDB::qdbColumnCast role<%s> failed, errno=%d",
                                                     QdbTrace::role().getBuffer(), errno);
                          });
        return 0;
    }
    return data != nullptr ? type : 0;
}

// An integer cell beyond 32 bits is cut to its low half, so 4294967297 reads as 1, whereas a float
// cell saturates.
int CSqlRecordsetQDB::getInt32(int column)
{
    void const* data = nullptr;
    int const type = numberCell(column, "getInt32", data);
    return integersOf(type, data).small;
}

long long CSqlRecordsetQDB::getInt64(int column)
{
    void const* data = nullptr;
    int const type = numberCell(column, "getInt64", data);
    return integersOf(type, data).big;
}

double CSqlRecordsetQDB::getDouble(int column)
{
    void const* data = nullptr;
    int const type = numberCell(column, "getDouble", data);
    return doubleOf(type, data);
}

// The pointer leads either into the result or into mText. The first ends with the result, the
// second is overwritten by the next non-text cell read as text, so copy the text if it must last.
char const* CSqlRecordsetQDB::getText(int column)
{
    if (!hasRow())
    {
        return nullptr;
    }
    void const* data = nullptr;
    int const type = cell(column, data);
    return textOf(column, type, data);
}

char const* CSqlRecordsetQDB::textOf(int column, int type, void const* data)
{
    if (data == nullptr)
    {
        QdbTrace::message(
            sRecordsetQDB_get, [&](CZyTraceScope const& t)
            { t.sendFormattedMessage("CSqlRecordsetQDB::getText role<%s> failed", QdbTrace::role().getBuffer()); });
        return nullptr;
    }
    // Only a text cell ends in a NUL: the others are read as the text they
    // stand for, never past their bytes.
    char number[32];
    switch (type)
    {
    case PLAT_QDB_TEXT:
        return static_cast<char const*>(data);
    case PLAT_QDB_INTEGER:
        // The longest 64-bit number, -9223372036854775808, takes 20 characters and the NUL, so 32
        // bytes are enough.
        std::snprintf(number, sizeof number, "%lld", readInt64(data));
        mText = number;
        break;
    case PLAT_QDB_FLOAT:
        std::snprintf(number, sizeof number, "%.15g", readDouble(data));
        mText = number;
        break;
    default:
    {
        int const length = plat_qdb_cell_length(mResult, mCurrentRow, column);
        mText.assign(static_cast<char const*>(data), length > 0 ? static_cast<std::size_t>(length) : 0u);
        // Cuts the text at its first NUL: bytes 41 42 00 43 become "AB".
        mText = mText.c_str();
        break;
    }
    }
    return mText.c_str();
}

// A NULL cell and an empty text both come back as an empty string; isNull() tells them apart.
CZyString CSqlRecordsetQDB::getString(int column)
{
    char const* const text = getText(column);
    return CZyString(text != nullptr ? text : "");
}

// Returns the bytes in place, without a copy, so they are gone once the statement releases its
// result. On failure length is 0.
void const* CSqlRecordsetQDB::getBlob(int column, int& length)
{
    length = 0;
    if (!hasRow())
    {
        QdbTrace::message(
            sRecordsetQDB_get, [&](CZyTraceScope const& t)
            { t.sendFormattedMessage("CSqlRecordsetQDB::getBlob role<%s> failed", QdbTrace::role().getBuffer()); });
        return nullptr;
    }
    int const n = plat_qdb_cell_length(mResult, mCurrentRow, column);
    if (n < 0)
    {
        return nullptr;
    }
    length = n;
    return plat_qdb_cell(mResult, mCurrentRow, column);
}

// Turns one cell into whatever the cells object builds, so values and form entries share the same
// rules. A column out of range gives none(), which is kept apart from null().
template <class Cells>
auto CSqlRecordsetQDB::readCell(int column, bool nullable, Cells const& cells) -> decltype(cells.none())
{
    // With a row, its cell is fetched once and the statement asked directly;
    // without one, every getter fails as it reports.
    bool const row = hasRow();
    // Without a row the count comes from the schema, which says 0 once it is outdated, so every
    // column then ends in none().
    int const columns = row ? mColumnCount : mSchema->getColumnCount();
    if (column < 0 || column >= columns)
    {
        return cells.none();
    }
    if (row)
    {
        return rowCell(column, mStatement->getColumnDeclType(column), nullable, cells);
    }
    switch (mSchema->getColumnType(column))
    {
    case 1:
    {
        SQdbNumber const n{getInt64(column), getInt32(column)};
        // The smallest fitting width is chosen: 5 becomes an int32, while 5000000000 has the low
        // half 705032704, which differs, and becomes an int64.
        return n.big == static_cast<long long>(n.small) ? cells.int32(n.small) : cells.int64(n.big);
    }
    case 2:
        return cells.real(getDouble(column));
    case 3:
    {
        char const* const text = getText(column);
        return cells.text(text != nullptr ? text : "");
    }
    case 4:
    {
        int length = 0;
        void const* const data = getBlob(column, length);
        return cells.blob(data, static_cast<unsigned int>(length));
    }
    default:
        return cells.null();
    }
}

// Needs a current row and a valid column, both checked by the callers. The column's type chooses
// the kind of value and the cell's own type how the bytes are read: a float cell of 2.7 in an
// integer column gives the integer 2.
template <class Cells>
auto CSqlRecordsetQDB::rowCell(int column, int declType, bool nullable, Cells const& cells) -> decltype(cells.none())
{
    void const* data = nullptr;
    int const type = cell(column, data);
    // When nullable is false, a NULL cell goes on and becomes the empty value of its column's
    // type: 0, 0.0, empty text or a blob of length 0.
    if (nullable && type == PLAT_QDB_NULL)
    {
        return cells.null();
    }
    switch (declType)
    {
    case 1:
    {
        SQdbNumber const n = integersOf(type, data);
        return n.big == static_cast<long long>(n.small) ? cells.int32(n.small) : cells.int64(n.big);
    }
    case 2:
        return cells.real(doubleOf(type, data));
    case 3:
    {
        char const* const text = textOf(column, type, data);
        return cells.text(text != nullptr ? text : "");
    }
    case 4:
    {
        int const length = data != nullptr ? plat_qdb_cell_length(mResult, mCurrentRow, column) : 0;
        return cells.blob(data, static_cast<unsigned int>(length));
    }
    default:
        return cells.null();
    }
}

CDmsVarValue CSqlRecordsetQDB::getValue(int column)
{
    return readCell(column, false, SSqlValueCells());
}

void CSqlRecordsetQDB::writeCell(int column, CDmsRecordsetForm& form)
{
    // As getCell: a NULL cell is the null value whatever its column's type.
    readCell(column, true, SSqlFormCells{form});
}

// The reads of a row's cells inlined into its loop.
[[gnu::flatten]] void CSqlRecordsetQDB::writeRow(int columns, CDmsRecordsetForm& form)
{
    SSqlFormCells const cells{form};
    if (!hasRow())
    {
        // Each column still goes through readCell(), so the missing row is reported by the getters
        // and the form gets its call per column.
        for (int c = 0; c < columns; ++c)
        {
            readCell(c, true, cells);
        }
        return;
    }
    // The row, its column count and the types are taken once for all its
    // cells.
    int count = 0;
    int const* const types = mStatement->columnTypes(count);
    for (int c = 0; c < columns; ++c)
    {
        // The caller may ask for more columns than the result has; the surplus gets none() without
        // a lookup on the server's result.
        if (c >= mColumnCount)
        {
            cells.none();
            continue;
        }
        // The type list is guarded by its own length; a column beyond it counts as type 5 and is
        // written as null.
        rowCell(c, c < count ? types[c] : 5, true, cells);
    }
}
