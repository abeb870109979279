#ifndef SQLSTORE_VALUES_DMSRECORDSET_HPP
#define SQLSTORE_VALUES_DMSRECORDSET_HPP

// Result sets: a table of value rows with the schema that names and types
// its columns, filled from a database result on the service side.
#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

#include <corekit/ZyRefCountPointer.hpp>

class CDmsRecordsetForm;

// A column description, implemented by the containers and by the SQL service.
class IDmsViewSchemaImpl : public CZyThreadSafeRefCounter
{
public:
    ~IDmsViewSchemaImpl() override;
    void lastReferenceRemoved() override;

    virtual int getColumnCount() const = 0;
    // Fundamental column type: 1 integer, 2 float, 3 text, 4 blob, 5 null.
    virtual int getColumnType(int index) const = 0;
    virtual CZyString getColumnName(int index) const = 0;
    virtual int getColumnIndex(CZyString const& name) const = 0;
};

// A database result as the SQL service's database layer produces it.
class IDmsSqlRecordsetImpl : public CZyThreadSafeRefCounter
{
public:
    ~IDmsSqlRecordsetImpl() override;
    void lastReferenceRemoved() override;

    virtual TZyRefCountPointer<IDmsViewSchemaImpl> getViewSchema() = 0;
    virtual bool isEmpty() = 0;
    // True while a row is current.
    virtual bool next() = 0;
    // True once a row could not be read: the rows so far are not the
    // whole result, and a reader answers an error instead of them.
    virtual bool readFailed() const { return false; }
    // Back to before the first row.
    virtual bool reset() = 0;
    virtual int getColumnType(int column) = 0;
    virtual CDmsVarValue getValue(int column) = 0;
    virtual bool isNull(int column) = 0;
    // The cell of the current row as a result set keeps it: a NULL cell as
    // the null value, else getValue. A source may answer both in one read.
    virtual CDmsVarValue getCell(int column);
    // Writes that cell to a result set's byte form; a source may write it
    // without making the value.
    virtual void writeCell(int column, CDmsRecordsetForm& form);
    // Writes the first columns cells of the current row, as writeCell does
    // one by one: a source may read a row's cells in one call.
    virtual void writeRow(int columns, CDmsRecordsetForm& form);
};

class CDmsViewSchemaImpl : public IDmsViewSchemaImpl, public IDmsSerializable
{
public:
    struct SColumnInfo
    {
        SColumnInfo() : type(5) {}
        SColumnInfo(int columnType, CZyString const& columnName) : type(columnType), name(columnName) {}
        SColumnInfo(SColumnInfo const& other) : type(other.type), name(other.name) {}
        SColumnInfo& operator=(SColumnInfo const& other)
        {
            type = other.type;
            name = other.name;
            return *this;
        }

        int type;
        CZyString name;
    };

    CDmsViewSchemaImpl() {}
    CDmsViewSchemaImpl(TZyRefCountPointer<IDmsViewSchemaImpl> const& source, int first, int last);
    ~CDmsViewSchemaImpl() override;

    static CDmsViewSchemaImpl* create(TZyRefCountPointer<IDmsViewSchemaImpl> const& source, int first, int last);

    // Appends the source's columns first..last (negative: from the first, to
    // the last); false when that range is empty.
    bool set(TZyRefCountPointer<IDmsViewSchemaImpl> const& source, int first, int last);
    void push_back(SColumnInfo const& column) { mColumns.push_back(column); }
    void clear();

    int getColumnCount() const override { return static_cast<int>(mColumns.size()); }
    int getColumnType(int index) const override;
    CZyString getColumnName(int index) const override;
    int getColumnIndex(CZyString const& name) const override;

    CDmsViewSchemaImpl* clone() const;

    int getDataSize() const override;
    bool serializeToByteStream(CZyByteStream& stream) const override;
    CZyBuffer getBuffer() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

private:
    TZyVector<SColumnInfo> mColumns;

    friend IZyIStream const& operator>>(IZyIStream const& stream, TZyRefCountPointer<CDmsViewSchemaImpl>& schema);
};

class CDmsRecordsetImpl;
template <class Impl, class Policy> class TDmsRefCountPtrRecordsetProxy;
typedef TDmsRefCountPtr<CDmsRecordsetImpl,
                        TDmsRefCountPtrRecordsetProxy<CDmsRecordsetImpl, TDmsRefCountCOWPolicy<CDmsRecordsetImpl>>>
    CDmsRecordset;

class CDmsRecordsetImpl : public TDmsSerializableImpl<CDmsRecordsetImpl>
{
public:
    CDmsRecordsetImpl();
    explicit CDmsRecordsetImpl(CZyBuffer const& buffer);
    ~CDmsRecordsetImpl() override;

    static CDmsRecordsetImpl* create(CZyBuffer const& buffer);
    // Filled with set(source, true, EMPTY_TYPES, first, last) when the source
    // is not null.
    static CDmsRecordsetImpl* create(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source, int first, int last);

    // Replaces the rows by those of the source, each cell converted to the
    // type the map asks for its column; with fillSchema the source's columns
    // are appended to the schema first. False only when that range is empty.
    bool set(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source, bool fillSchema, tDmsTypeMap const& types,
             int first, int last);
    void clear();

    CDmsVarRow getRow(int index) const;
    CDmsVarValue getValue(int row, int column) const;
    bool isNull(int column) const;
    int size() const;
    CDmsVarTable const& getTable() const { return mRows; }
    TZyRefCountPointer<CDmsViewSchemaImpl> const& getSchema() const { return mSchema; }

    CDmsRecordsetImpl* clone() const;

    int getDataSize() const override;
    // The whole byte form, as getDataSize counts it.
    template <class W> void writeForm(W& stream) const;

private:
    template <class S> void readFields(S const& stream);

    CDmsVarTable mRows;
    TZyRefCountPointer<CDmsViewSchemaImpl> mSchema;

    friend IZyIStream const& operator>>(IZyIStream const& stream, CDmsRecordset& recordset);
};

namespace DmsStatics
{
CDmsRecordset const& emptyRecordset();
}

inline constexpr TDmsStatic<CDmsRecordset, &DmsStatics::emptyRecordset> EMPTY_RECORDSET{};

template <class Impl, class Policy> class TDmsRefCountPtrRecordsetProxy : public TDmsRefCountPtrProxyBase<Impl, Policy>
{
    typedef TDmsRefCountPtrProxyBase<Impl, Policy> Base;

public:
    explicit TDmsRefCountPtrRecordsetProxy(Impl*& impl) : Base(impl) {}

    int size() const
    {
        return this->read(int(-1), [](Impl const& impl) { return impl.size(); });
    }
    CDmsVarRow getRow(int index) const
    {
        return this->reading() != nullptr ? this->reading()->getRow(index) : CDmsVarRow(EMPTY_VAR_ROW);
    }
    CDmsVarTable getTable() const
    {
        return this->reading() != nullptr ? this->reading()->getTable() : CDmsVarTable(EMPTY_VAR_TABLE);
    }

    void clear()
    {
        this->write([](Impl& impl) { impl.clear(); });
    }
};

// An empty handle is the single byte 01.
IZyOStream& operator<<(IZyOStream& stream, CDmsRecordset const& recordset);
// The absent flag leaves the handle as it was.
IZyIStream const& operator>>(IZyIStream const& stream, CDmsRecordset& recordset);
// Requires a schema.
IZyOStream& operator<<(IZyOStream& stream, TZyRefCountPointer<CDmsViewSchemaImpl> const& schema);
// The pointer always receives a new schema.
IZyIStream const& operator>>(IZyIStream const& stream, TZyRefCountPointer<CDmsViewSchemaImpl>& schema);

extern template class TDmsSerializableImpl<CDmsRecordsetImpl>;

#endif
