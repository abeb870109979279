#ifndef SQLSTORED_SQLRECORDSET_HPP
#define SQLSTORED_SQLRECORDSET_HPP

// The result of a query on a statement: its rows are read in place, so it
// never outlives the statement that made it.
#include <sqlstored/SqlStatement.hpp>

class CSqlViewSchema : public IDmsViewSchemaImpl
{
public:
    explicit CSqlViewSchema(CSqlStatement const* statement) : mStatement(statement) {}

    int getColumnCount() const override;
    int getColumnType(int index) const override;
    CZyString getColumnName(int index) const override;
    int getColumnIndex(CZyString const& name) const override;

private:
    CSqlStatement const* mStatement;
};

class CSqlRecordset : public IDmsSqlRecordsetImpl
{
public:
    CSqlRecordset();
    explicit CSqlRecordset(CSqlStatement* statement);
    ~CSqlRecordset() override;

    TZyRefCountPointer<IDmsViewSchemaImpl> getViewSchema() override { return mSchema; }
    bool isEmpty() override { return mEmpty; }
    bool next() override;
    bool readFailed() const override { return mFailed; }
    bool reset() override;
    int getColumnType(int column) override;
    CDmsVarValue getValue(int column) override;
    bool isNull(int column) override;
    CDmsVarValue getCell(int column) override;
    void writeCell(int column, CDmsRecordsetForm& form) override;
    void writeRow(int columns, CDmsRecordsetForm& form) override;

    virtual int getInt32(int column);
    virtual long long getInt64(int column);
    virtual double getDouble(int column);
    virtual char const* getText(int column);
    virtual CZyString getStringValue(int column);
    virtual void const* getBlob(int column, int& size);

    // Set by the statement's first step.
    void setFirstStep(bool hasRow)
    {
        mEmpty = !hasRow;
        mFirstRowPending = hasRow;
    }

private:
    sqlite3_stmt* handle() const { return mHandleField != nullptr ? *mHandleField : nullptr; }
    bool hasData() const { return !mEmpty && handle() != nullptr; }
    // The value of a column of the current row by its declared type; a NULL
    // reads as its type's value unless nullable.
    CDmsVarValue readColumn(sqlite3_stmt* handle, int column, bool nullable) const;
    // The cells of columns first to end (not included) into the form.
    void writeCells(int first, int end, CDmsRecordsetForm& form);

    bool mEmpty;
    bool mFirstRowPending;
    bool mFailed = false;
    char const* mEmptyText;
    CSqlStatement* mStatement;
    sqlite3_stmt* const* mHandleField;
    TZyRefCountPointer<IDmsViewSchemaImpl> mSchema;
};

#endif
