#ifndef SQLSTORE_VALUES_TESTS_DMSTESTSUPPORT_HPP
#define SQLSTORE_VALUES_TESTS_DMSTESTSUPPORT_HPP

// Byte helpers and a small database result for the container tests.
#include <sqlstore_values/DmsRecordset.hpp>

#include <cstdint>
#include <vector>

typedef std::vector<std::uint8_t> tBytes;

inline tBytes bytesOf(CZyByteStream const& s)
{
    return s.getLength() == 0u ? tBytes() : tBytes(s.getData(), s.getData() + s.getLength());
}

inline tBytes bytesOf(CZyBuffer const& b)
{
    return b.getSize() == 0u ? tBytes() : tBytes(b.getData(), b.getData() + b.getSize());
}

inline CZyBuffer bufferOf(tBytes const& bytes)
{
    CZyBuffer b(static_cast<unsigned int>(bytes.size()));
    if (!bytes.empty())
    {
        b.copyTo(bytes.data(), static_cast<unsigned int>(bytes.size()), 0u);
    }
    return b;
}

template <class T> tBytes streamed(T const& v)
{
    CZyByteStream s;
    s << v;
    return bytesOf(s);
}

// A database result held in memory: a value of code 9 stands for NULL.
class CTestSchema : public IDmsViewSchemaImpl
{
public:
    std::vector<CDmsViewSchemaImpl::SColumnInfo> columns;

    int getColumnCount() const override { return static_cast<int>(columns.size()); }
    int getColumnType(int i) const override { return columns[static_cast<std::size_t>(i)].type; }
    CZyString getColumnName(int i) const override { return columns[static_cast<std::size_t>(i)].name; }
    int getColumnIndex(CZyString const&) const override { return -1; }
};

class CTestSqlRecordset : public IDmsSqlRecordsetImpl
{
public:
    CTestSqlRecordset() : schema(new CTestSchema()), current(-1), resetWorks(true) {}

    void addColumn(int type, char const* name)
    {
        schema->columns.push_back(CDmsViewSchemaImpl::SColumnInfo(type, CZyString(name)));
    }

    CTestSchema* schema;
    TZyRefCountPointer<IDmsViewSchemaImpl> schemaHolder{schema};
    std::vector<std::vector<CDmsVarValue>> rows;
    int current;
    bool resetWorks;

    TZyRefCountPointer<IDmsViewSchemaImpl> getViewSchema() override { return schemaHolder; }
    bool isEmpty() override { return rows.empty(); }
    bool next() override { return ++current < static_cast<int>(rows.size()); }
    bool reset() override
    {
        current = -1;
        return resetWorks;
    }
    int getColumnType(int c) override { return schema->getColumnType(c); }
    CDmsVarValue getValue(int c) override
    {
        return rows[static_cast<std::size_t>(current)][static_cast<std::size_t>(c)];
    }
    bool isNull(int c) override
    {
        return rows[static_cast<std::size_t>(current)][static_cast<std::size_t>(c)].getType() ==
               CDmsVarValue::TYPE_NULL;
    }
};

#endif
