#ifndef QDB_SQLSTATEMENTQDB_HPP
#define QDB_SQLSTATEMENTQDB_HPP

// A prepared statement of the server connection and the result sets that
// running it gives: the server hands back a query's rows as one complete
// result, so a result set is a cursor over it. A statement lives in counted
// pointers: its result sets hold references to it, and a result set whose
// result the statement has since dropped reads as empty.
#include <sqlstored/SqlStatement.hpp>

#include <string>

struct plat_qdb_result;
class CSqlDatabaseQDB;
class CSqlRecordsetQDB;

class CSqlStatementQDB final : public ISqlStatement
{
public:
    explicit CSqlStatementQDB(CSqlDatabaseQDB* database);
    CSqlStatementQDB(int id, CSqlDatabaseQDB* database);
    ~CSqlStatementQDB() override;
    CSqlStatementQDB(CSqlStatementQDB const&) = delete;
    CSqlStatementQDB& operator=(CSqlStatementQDB const&) = delete;

    bool bindParameters(CDmsVarRow const& row) override;
    // Binding by name is not supported: true only for an empty map.
    bool bindNamedParameters(CDmsVarMap const& map) override;
    bool reset() override { return true; }
    bool execute(int& changes) override;
    IDmsSqlRecordsetImpl* executeQuery() override;
    bool queryIntValue(int& value) override;
    int getParameterCount() override { return -1; }
    int getParameterIndex(CZyString const&) override { return -1; }
    bool isValid() const override { return mPrepared; }
    int getColumnCount() const override;
    CZyString getColumnName(int index) const override;
    int getColumnIndex(CZyString const& name) const override;
    int getColumnDeclType(int index) const override;
    int getColumnType(int index) const override { return getColumnDeclType(index); }
    // The row alone (the map is not used); 79 when a value does not bind.
    void bindMixedParameters(CDmsVarMap const& map, CDmsVarRow const& row, CDmsResult& result) override;

    // Closes what this holds, then takes the other's id, result and types.
    void moveFrom(CSqlStatementQDB& other);
    // Always true.
    bool close();
    int freeMemory();
    bool executeQuery(CSqlRecordsetQDB& target);
    void cacheColumnTypes();
    int getColumnDeclTypeInternal(int column) const;

    // The types getColumnDeclType gives, for a reader of many cells.
    int const* columnTypes(int& count) const
    {
        count = mPrepared ? static_cast<int>(mColumnTypes.size()) : 0;
        return mColumnTypes.data();
    }
    int getId() const { return mId; }
    plat_qdb_result* getResult() const { return mResult; }
    // Changes whenever the result is dropped.
    unsigned int getResultGeneration() const { return mGeneration; }
    void setPrepared(bool prepared) { mPrepared = prepared; }
    void setEpoch(unsigned int epoch) { mEpoch = epoch; }
    // The text under which close() hands the id back to the connection.
    void setCacheKey(std::string const& sql) { mCacheKey = sql; }

private:
    int mId;
    plat_qdb_result* mResult;
    bool mPrepared;
    TZyVector<int> mColumnTypes;
    CSqlDatabaseQDB* mDatabase;
    unsigned int mGeneration;
    unsigned int mEpoch;
    std::string mCacheKey;
};

// The column description of a result set, asked of its statement while the
// result is current.
class CSqlViewSchemaQDB : public IDmsViewSchemaImpl
{
public:
    CSqlViewSchemaQDB(TZyRefCountPointer<CSqlStatementQDB> const& statement, unsigned int generation)
        : mStatement(statement), mGeneration(generation)
    {
    }
    int getColumnCount() const override;
    int getColumnType(int index) const override;
    CZyString getColumnName(int index) const override;
    int getColumnIndex(CZyString const& name) const override;

private:
    bool current() const { return !mStatement.isNull() && mStatement->getResultGeneration() == mGeneration; }

    TZyRefCountPointer<CSqlStatementQDB> mStatement;
    unsigned int mGeneration;
};

class CSqlRecordsetQDB : public IDmsSqlRecordsetImpl
{
public:
    CSqlRecordsetQDB();
    ~CSqlRecordsetQDB() override;

    // The statement's current result with its row count; before the first row.
    void attach(CSqlStatementQDB* statement, plat_qdb_result* result, int rows);

    TZyRefCountPointer<IDmsViewSchemaImpl> getViewSchema() override { return mSchema; }
    bool isEmpty() override { return !current() || mRowCount == 0; }
    bool next() override;
    bool reset() override
    {
        mCurrentRow = -1;
        return true;
    }
    int getColumnType(int column) override;
    CDmsVarValue getValue(int column) override;
    bool isNull(int column) override;
    void writeCell(int column, CDmsRecordsetForm& form) override;
    void writeRow(int columns, CDmsRecordsetForm& form) override;

    int getInt32(int column);
    long long getInt64(int column);
    double getDouble(int column);
    // Numbers and blobs read as text too; null for a null cell.
    char const* getText(int column);
    CZyString getString(int column);
    // Null with length 0 for a null cell or without a row.
    void const* getBlob(int column, int& length);

private:
    bool current() const
    {
        return !mStatement.isNull() && mResult != nullptr && mStatement->getResultGeneration() == mGeneration;
    }
    bool hasRow() const { return current() && mRowCount > 0 && mCurrentRow >= 0 && mCurrentRow < mRowCount; }
    // The cell as getValue reads it (a NULL cell as the null value when
    // nullable), given to the cells' sink.
    template <class Cells> auto readCell(int column, bool nullable, Cells const& cells) -> decltype(cells.none());
    // readCell's read of a cell of the current row, of the declared type given.
    template <class Cells>
    auto rowCell(int column, int declType, bool nullable, Cells const& cells) -> decltype(cells.none());
    // The text of a cell of the current row with its type and bytes.
    char const* textOf(int column, int type, void const* data);
    // The cell's type (-1 when the call failed) and its bytes; inline, as
    // it is read for every cell.
    inline int cell(int column, void const*& data) const;
    // The type of a cell a number is read from, 0 (after a log line naming
    // method) when there is none.
    int numberCell(int column, char const* method, void const*& data) const;

    int mRowCount;
    // The result's columns, while it is current.
    int mColumnCount;
    TZyRefCountPointer<CSqlStatementQDB> mStatement;
    plat_qdb_result* mResult;
    unsigned int mGeneration;
    TZyRefCountPointer<IDmsViewSchemaImpl> mSchema;
    int mCurrentRow;
    std::string mText;
};

#endif
