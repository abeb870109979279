#ifndef SQLSTORED_SQLSTATEMENT_HPP
#define SQLSTORED_SQLSTATEMENT_HPP

// A prepared statement of the role's connection: parameters bound from the
// containers, run once or as a query that yields a result set.
#include <memory>
#include <string>
#include <sqlstore_values/DmsRecordset.hpp>
#include <sqlstore_values/DmsResult.hpp>

struct sqlite3_stmt;
class CSqlDatabase;
class CSqlRecordset;

// The columns of a prepared handle as read after its last preparation: a
// handle kept in the connection's cache keeps them, so that a select asked
// again reads neither its declared types nor its names anew.
struct SSqlColumns
{
    TZyVector<int> declTypes;
    TZyVector<CZyString> names;
    // SQLite's re-prepare count when they were read.
    int reprepares = 0;
};

class ISqlStatement : public CZyThreadSafeRefCounter
{
public:
    ~ISqlStatement() override;
    void lastReferenceRemoved() override;

    virtual bool bindParameters(CDmsVarRow const& row) = 0;
    virtual bool bindNamedParameters(CDmsVarMap const& map) = 0;
    virtual bool reset() = 0;
    virtual bool execute(int& changes) = 0;
    // A new result set (no references yet), or null when the step failed.
    virtual IDmsSqlRecordsetImpl* executeQuery() = 0;
    virtual bool queryIntValue(int& value) = 0;
    virtual int getParameterCount() = 0;
    virtual int getParameterIndex(CZyString const& name) = 0;
    virtual bool isValid() const = 0;
    virtual int getColumnCount() const = 0;
    virtual CZyString getColumnName(int index) const = 0;
    virtual int getColumnIndex(CZyString const& name) const = 0;
    virtual int getColumnDeclType(int index) const = 0;
    virtual int getColumnType(int index) const = 0;
    virtual void bindMixedParameters(CDmsVarMap const& map, CDmsVarRow const& row, CDmsResult& result) = 0;
};

class CSqlStatement : public ISqlStatement
{
public:
    explicit CSqlStatement(CSqlDatabase* database);
    CSqlStatement(sqlite3_stmt* handle, CSqlDatabase* database);
    ~CSqlStatement() override;
    CSqlStatement(CSqlStatement const&) = delete;
    CSqlStatement& operator=(CSqlStatement const&) = delete;

    // Takes the other's handle (the other keeps none) and reads the
    // declared column types.
    void takeOver(CSqlStatement& other);
    // Takes a freshly prepared handle, or a kept one with the columns it
    // kept (read anew when it was prepared again since).
    void takeHandle(sqlite3_stmt* handle, std::shared_ptr<SSqlColumns const> known = nullptr);
    // The handle goes back to the connection's cache under this text when
    // the statement closes.
    void setCacheKey(std::string const& sql) { mCacheKey = sql; }
    // The last count parameters are bound by the connection: the caller's
    // binding neither sees nor reaches them.
    void setBoundTail(int count) { mBoundTail = count; }
    // Whether a damaged file met by its steps starts the connection's
    // corruption handling (as its preparation asked).
    void setDetectCorruption(bool detect) { mDetectCorruption = detect; }
    bool detectsCorruption() const { return mDetectCorruption; }

    bool bindParameters(CDmsVarRow const& row) override;
    bool bindNamedParameters(CDmsVarMap const& map) override;
    bool reset() override;
    bool execute(int& changes) override;
    IDmsSqlRecordsetImpl* executeQuery() override;
    bool queryIntValue(int& value) override;
    int getParameterCount() override;
    int getParameterIndex(CZyString const& name) override;
    bool isValid() const override { return mValid; }
    int getColumnCount() const override;
    CZyString getColumnName(int index) const override;
    int getColumnIndex(CZyString const& name) const override;
    int getColumnDeclType(int index) const override;
    int getColumnType(int index) const override;
    void bindMixedParameters(CDmsVarMap const& map, CDmsVarRow const& row, CDmsResult& result) override;

    bool close();

    // getColumnDeclType without the virtual call, for a result set's cells.
    int declType(int index) const
    {
        int const* const type = columns().declTypes.get(index);
        return type != nullptr ? *type : 0;
    }

    // The declared types of all columns, for a reader of many cells.
    int const* declTypes(int& count) const
    {
        count = static_cast<int>(columns().declTypes.size());
        return columns().declTypes.data();
    }

    sqlite3_stmt* getHandle() const { return mHandle; }
    sqlite3_stmt* const* getHandleField() const { return &mHandle; }
    CSqlDatabase* getDatabase() const { return mDatabase; }

private:
    // The per-type binding rule; false for a value without a bindable type.
    bool bindValue(int index, CDmsVarValue const& value);
    int getColumnDeclTypeInternal(int index) const;
    void readDeclTypes();
    SSqlColumns const& columns() const;
    // Steps once into the recordset's state; false when the step failed.
    bool stepInto(CSqlRecordset& recordset);

    sqlite3_stmt* mHandle;
    bool mValid;
    std::shared_ptr<SSqlColumns const> mColumns;
    CSqlDatabase* mDatabase;
    std::string mCacheKey;
    int mBoundTail;
    bool mDetectCorruption;
};

#endif
