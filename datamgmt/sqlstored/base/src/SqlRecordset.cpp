#include <sqlstored/SqlRecordset.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/SqlDatabase.hpp>

#include <sqlstored/SqlCells.hpp>

#include <sqlite3.h>

#include <cerrno>

namespace
{
char const sEmptyText[] = "";
}

int CSqlViewSchema::getColumnCount() const
{
    return mStatement != nullptr ? mStatement->getColumnCount() : 0;
}

int CSqlViewSchema::getColumnType(int index) const
{
    return mStatement != nullptr ? mStatement->getColumnDeclType(index) : 5;
}

CZyString CSqlViewSchema::getColumnName(int index) const
{
    return mStatement != nullptr ? mStatement->getColumnName(index) : CZyString::null;
}

int CSqlViewSchema::getColumnIndex(CZyString const& name) const
{
    return mStatement != nullptr ? mStatement->getColumnIndex(name) : -1;
}

CSqlRecordset::CSqlRecordset()
    : mEmpty(true), mFirstRowPending(true), mEmptyText(sEmptyText), mStatement(nullptr), mHandleField(nullptr),
      mSchema(new CSqlViewSchema(nullptr))
{
}

CSqlRecordset::CSqlRecordset(CSqlStatement* statement)
    : mEmpty(true), mFirstRowPending(true), mEmptyText(sEmptyText), mStatement(statement),
      mHandleField(statement != nullptr ? statement->getHandleField() : nullptr), mSchema(new CSqlViewSchema(statement))
{
}

CSqlRecordset::~CSqlRecordset() {}

bool CSqlRecordset::next()
{
    if (mEmpty)
    {
        return false;
    }
    if (mFirstRowPending)
    {
        mFirstRowPending = false;
        return true;
    }
    if (handle() == nullptr)
    {
        return false;
    }
    errno = 0;
    int const rc = sqlite3_step(handle());
    if (rc == SQLITE_ROW)
    {
        return true;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_OK)
    {
        CDmsExtendedTraceInfoWriter::doTrace("CSqlRecordset", "next");
        mFailed = true;
        CSqlDatabase* const database = mStatement != nullptr ? mStatement->getDatabase() : nullptr;
        if (database != nullptr)
        {
            database->stepFailed(*mStatement, rc);
        }
    }
    return false;
}

bool CSqlRecordset::reset()
{
    if (handle() == nullptr)
    {
        return false;
    }
    errno = 0;
    // Still on the first row the query stepped to: that row is where a reset
    // would lead, so the select is not run a second time (nor its read lock
    // taken again).
    if (mFirstRowPending && sqlite3_stmt_busy(handle()) != 0)
    {
        return true;
    }
    mFirstRowPending = false;
    int const rc = sqlite3_reset(handle());
    if (rc != SQLITE_OK)
    {
        CDmsExtendedTraceInfoWriter::doTrace("CSqlRecordset", "reset");
        return false;
    }
    return true;
}

int CSqlRecordset::getColumnType(int column)
{
    return mStatement != nullptr ? mStatement->getColumnDeclType(column) : 5;
}

bool CSqlRecordset::isNull(int column)
{
    return hasData() && sqlite3_column_type(handle(), column) == SQLITE_NULL;
}

int CSqlRecordset::getInt32(int column)
{
    return hasData() ? sqlite3_column_int(handle(), column) : 0;
}

long long CSqlRecordset::getInt64(int column)
{
    return hasData() ? sqlite3_column_int64(handle(), column) : 0;
}

double CSqlRecordset::getDouble(int column)
{
    return hasData() ? sqlite3_column_double(handle(), column) : 0.0;
}

char const* CSqlRecordset::getText(int column)
{
    if (!hasData())
    {
        return mEmptyText;
    }
    char const* const text = reinterpret_cast<char const*>(sqlite3_column_text(handle(), column));
    return text != nullptr ? text : mEmptyText;
}

CZyString CSqlRecordset::getStringValue(int column)
{
    return CZyString(getText(column));
}

void const* CSqlRecordset::getBlob(int column, int& size)
{
    size = 0;
    if (!hasData())
    {
        return nullptr;
    }
    void const* const data = sqlite3_column_blob(handle(), column);
    size = sqlite3_column_bytes(handle(), column);
    return data;
}

CDmsVarValue CSqlRecordset::getValue(int column)
{
    if (column < 0 || column >= mSchema->getColumnCount())
    {
        return CDmsVarValue();
    }
    if (!hasData())
    {
        // No row: the reads give their defaults.
        switch (mSchema->getColumnType(column))
        {
        case 1:
            return CDmsVarValue(0);
        case 2:
            return CDmsVarValue(0.0);
        case 3:
            return CDmsVarValue(CZyString(mEmptyText));
        case 4:
            return CDmsVarValue();
        default:
            return CDmsVarValue::makeNull();
        }
    }
    return readColumn(handle(), column, false);
}

CDmsVarValue CSqlRecordset::getCell(int column)
{
    sqlite3_stmt* const st = handle();
    if (mEmpty || st == nullptr)
    {
        return getValue(column);
    }
    return readColumn(st, column, true);
}

namespace
{
// The value of a column of the current row by its declared type; a NULL
// reads as its type's value unless nullable.
template <class Cells>
auto readCell(sqlite3_stmt* st, int column, int declType, bool nullable, char const* emptyText, Cells const& cells)
    -> decltype(cells.none())
{
    // Every column call costs, so the type is asked only when the read alone
    // cannot tell NULL apart: a number read as 0, a text or blob read
    // without bytes. Those reads leave a NULL unconverted, so the type asked
    // afterwards is still the stored one. A column out of range reads as
    // NULL too.
    auto const isNull = [nullable, st, column] { return nullable && sqlite3_column_type(st, column) == SQLITE_NULL; };
    switch (declType)
    {
    case 1:
    {
        long long const big = sqlite3_column_int64(st, column);
        if (big == 0 && isNull())
        {
            return cells.null();
        }
        // The 32-bit read is the low word of the 64-bit one.
        int const small = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(big)));
        return big == static_cast<long long>(small) ? cells.int32(small) : cells.int64(big);
    }
    case 2:
    {
        double const value = sqlite3_column_double(st, column);
        if (value == 0.0 && isNull())
        {
            return cells.null();
        }
        return cells.real(value);
    }
    case 3:
    {
        char const* const text = reinterpret_cast<char const*>(sqlite3_column_text(st, column));
        if (text == nullptr && isNull())
        {
            return cells.null();
        }
        return cells.text(text != nullptr ? text : emptyText);
    }
    case 4:
    {
        void const* const data = sqlite3_column_blob(st, column);
        if (data == nullptr)
        {
            return isNull() ? cells.null() : cells.none();
        }
        return cells.blob(data, static_cast<unsigned int>(sqlite3_column_bytes(st, column)));
    }
    default:
        return cells.null();
    }
}
} // namespace

CDmsVarValue CSqlRecordset::readColumn(sqlite3_stmt* st, int column, bool nullable) const
{
    return readCell(st, column, mStatement->declType(column), nullable, mEmptyText, SSqlValueCells());
}

void CSqlRecordset::writeCell(int column, CDmsRecordsetForm& form)
{
    writeCells(column, column + 1, form);
}

void CSqlRecordset::writeRow(int columns, CDmsRecordsetForm& form)
{
    writeCells(0, columns, form);
}

void CSqlRecordset::writeCells(int first, int end, CDmsRecordsetForm& form)
{
    sqlite3_stmt* const st = handle();
    if (mEmpty || st == nullptr)
    {
        for (int c = first; c < end; ++c)
        {
            form.putValue(getValue(c));
        }
        return;
    }
    // The only reader of form cells: the types are taken once for the row,
    // and the cell reads are inlined into this loop.
    int count = 0;
    int const* const types = mStatement->declTypes(count);
    SSqlFormCells const cells{form};
    for (int c = first; c < end; ++c)
    {
        int const type = static_cast<unsigned int>(c) < static_cast<unsigned int>(count) ? types[c] : 0;
        readCell(st, c, type, true, mEmptyText, cells);
    }
}
