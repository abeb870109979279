#include <sqlstore_values/DmsRecordset.hpp>

#include "DmsValueForm.hpp"

#include <vector>

namespace
{
// A column is its type and an empty name.
unsigned int const sMinColumnBytes = 8u;

// The cell of a column the client asked a type for.
CDmsVarValue convertCell(CDmsVarValue const& v, CDmsVarValue::TypeInfo requested)
{
    switch (requested)
    {
    case CDmsVarValue::TYPE_INT32:
        return CDmsVarValue(v.getInt32());
    case CDmsVarValue::TYPE_UINT32:
        return CDmsVarValue(static_cast<unsigned int>(v.getUInt64()));
    case CDmsVarValue::TYPE_INT64:
        return CDmsVarValue(v.getInt64());
    case CDmsVarValue::TYPE_UINT64:
        return CDmsVarValue(static_cast<unsigned long long>(v.getInt64()));
    case CDmsVarValue::TYPE_DOUBLE:
        return CDmsVarValue(v.getDouble());
    case CDmsVarValue::TYPE_BOOL:
        return CDmsVarValue(v.getInt32() != 0);
    case CDmsVarValue::TYPE_STRING:
        return CDmsVarValue(v.getString());
    case CDmsVarValue::TYPE_BLOB:
        return v.getType() == CDmsVarValue::TYPE_BLOB ? v : CDmsVarValue::makeNull();
    default:
        return CDmsVarValue::makeNull();
    }
}
} // namespace

IDmsViewSchemaImpl::~IDmsViewSchemaImpl() {}

void IDmsViewSchemaImpl::lastReferenceRemoved()
{
    delete this;
}

IDmsSqlRecordsetImpl::~IDmsSqlRecordsetImpl() {}

void IDmsSqlRecordsetImpl::lastReferenceRemoved()
{
    delete this;
}

CDmsVarValue IDmsSqlRecordsetImpl::getCell(int column)
{
    return isNull(column) ? CDmsVarValue::makeNull() : getValue(column);
}

// ---- schema

CDmsViewSchemaImpl::CDmsViewSchemaImpl(TZyRefCountPointer<IDmsViewSchemaImpl> const& source, int first, int last)
{
    if (!source.isNull())
    {
        set(source, first, last);
    }
}

CDmsViewSchemaImpl::~CDmsViewSchemaImpl() {}

CDmsViewSchemaImpl* CDmsViewSchemaImpl::create(TZyRefCountPointer<IDmsViewSchemaImpl> const& source, int first,
                                               int last)
{
    return new CDmsViewSchemaImpl(source, first, last);
}

bool CDmsViewSchemaImpl::set(TZyRefCountPointer<IDmsViewSchemaImpl> const& source, int first, int last)
{
    if (source.isNull())
    {
        return false;
    }
    if (first < 0)
    {
        first = 0;
    }
    if (last < 0)
    {
        last = source->getColumnCount() - 1;
    }
    if (first > last)
    {
        return false;
    }
    mColumns.reserve(mColumns.size() + static_cast<std::size_t>(last - first + 1));
    for (int i = first; i <= last; ++i)
    {
        mColumns.push_back(SColumnInfo(source->getColumnType(i), source->getColumnName(i)));
    }
    return true;
}

void CDmsViewSchemaImpl::clear()
{
    TZyVector<SColumnInfo>().swap(mColumns);
}

int CDmsViewSchemaImpl::getColumnType(int index) const
{
    if (index < 0 || index >= getColumnCount())
    {
        return 5;
    }
    return mColumns[static_cast<std::size_t>(index)].type;
}

CZyString CDmsViewSchemaImpl::getColumnName(int index) const
{
    if (index < 0 || index >= getColumnCount())
    {
        return CZyString::null;
    }
    return mColumns[static_cast<std::size_t>(index)].name;
}

int CDmsViewSchemaImpl::getColumnIndex(CZyString const&) const
{
    // Columns are not looked up by name on this side.
    return -1;
}

CDmsViewSchemaImpl* CDmsViewSchemaImpl::clone() const
{
    CDmsViewSchemaImpl* const copy = new CDmsViewSchemaImpl();
    copy->mColumns = mColumns;
    return copy;
}

int CDmsViewSchemaImpl::getDataSize() const
{
    int size = 4;
    for (std::size_t i = 0; i < mColumns.size(); ++i)
    {
        size += 8 + static_cast<int>(mColumns[i].name.getByteLength());
    }
    return size;
}

bool CDmsViewSchemaImpl::serializeToByteStream(CZyByteStream& stream) const
{
    return dmsSerializeInto(*this, stream);
}

CZyBuffer CDmsViewSchemaImpl::getBuffer() const
{
    return dmsFormBuffer(*this, getDataSize());
}

template <class W> void CDmsViewSchemaImpl::writeForm(W& stream) const
{
    stream << static_cast<int>(mColumns.size());
    for (std::size_t i = 0; i < mColumns.size(); ++i)
    {
        stream << mColumns[i].type << mColumns[i].name;
    }
}

template void CDmsViewSchemaImpl::writeForm(IZyOStream&) const;
template void CDmsViewSchemaImpl::writeForm(CDmsFormWriter&) const;

IZyOStream& operator<<(IZyOStream& stream, TZyRefCountPointer<CDmsViewSchemaImpl> const& schema)
{
    if (schema.isNull())
    {
        stream << 0;
    }
    else
    {
        schema->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, TZyRefCountPointer<CDmsViewSchemaImpl>& schema)
{
    CDmsViewSchemaImpl* const impl = new CDmsViewSchemaImpl();
    schema = impl;
    int const n = DmsStreamRead::readCount(stream, sMinColumnBytes);
    impl->mColumns.reserve(static_cast<std::size_t>(DmsStreamRead::reserveFor(stream, n)));
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        CDmsViewSchemaImpl::SColumnInfo column;
        DmsStreamRead::readWord(stream, column.type);
        stream >> column.name;
        if (stream.isReadFailed())
        {
            break;
        }
        impl->mColumns.push_back(column);
    }
    return stream;
}

// ---- result sets

CDmsRecordsetImpl::CDmsRecordsetImpl() : mRows(CDmsVarTableImpl::create(0)), mSchema(new CDmsViewSchemaImpl()) {}

CDmsRecordsetImpl::CDmsRecordsetImpl(CZyBuffer const& buffer)
    : mRows(CDmsVarTableImpl::create(0)), mSchema(new CDmsViewSchemaImpl())
{
    CDmsFormReader stream(buffer);
    unsigned char absent = 0u;
    if (DmsStreamRead::readWord(stream, absent) && absent == 0u)
    {
        readFields(stream);
    }
    mValid = !stream.isReadFailed();
}

CDmsRecordsetImpl::~CDmsRecordsetImpl() {}

CDmsRecordsetImpl* CDmsRecordsetImpl::create(CZyBuffer const& buffer)
{
    return new CDmsRecordsetImpl(buffer);
}

CDmsRecordsetImpl* CDmsRecordsetImpl::create(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source, int first,
                                             int last)
{
    CDmsRecordsetImpl* const recordset = new CDmsRecordsetImpl();
    if (!source.isNull())
    {
        recordset->set(source, true, EMPTY_TYPES, first, last);
    }
    return recordset;
}

bool CDmsRecordsetImpl::set(TZyRefCountPointer<IDmsSqlRecordsetImpl> const& source, bool fillSchema,
                            tDmsTypeMap const& types, int first, int last)
{
    mRows->clear();
    if (source.isNull())
    {
        return true;
    }
    if (fillSchema && !mSchema->set(source->getViewSchema(), first, last))
    {
        return false;
    }
    if (!source->reset())
    {
        return true;
    }
    int const columns = mSchema->getColumnCount();
    CDmsVarTableImpl* const table = const_cast<CDmsVarTableImpl*>(mRows.get());
    // The table was just cleared through its handle, so this set holds it alone.
    IDmsSqlRecordsetImpl* const from = source.get();
    CDmsVarRowImpl::CSlabs slabs;
    if (types.size() == 0u)
    {
        // No conversions: every cell is the source's cell as it is.
        while (from->next())
        {
            CDmsVarRowImpl* const row = CDmsVarRowImpl::inBlock(columns, 0, &slabs);
            for (int c = 0; c < columns; ++c)
            {
                row->append([from, c] { return from->getCell(c); });
            }
            table->push_back(CDmsVarRow(row));
        }
        return !from->readFailed();
    }
    // The conversion of each column, looked up once rather than per cell.
    std::vector<int> wanted(static_cast<std::size_t>(columns), -1);
    for (int c = 0; c < columns; ++c)
    {
        wanted[static_cast<std::size_t>(c)] = types.find(c);
    }
    while (from->next())
    {
        CDmsVarRowImpl* const row = CDmsVarRowImpl::inBlock(columns, 0, &slabs);
        for (int c = 0; c < columns; ++c)
        {
            // Each cell is built in its place in the row.
            int const w = wanted[static_cast<std::size_t>(c)];
            if (w < 0)
            {
                row->append([from, c] { return from->getCell(c); });
            }
            else if (from->isNull(c))
            {
                row->append([] { return CDmsVarValue::makeNull(); });
            }
            else
            {
                CDmsVarValue const v = from->getValue(c);
                row->append([&v, &types, w] { return convertCell(v, types[static_cast<std::size_t>(w)].second); });
            }
        }
        table->push_back(CDmsVarRow(row));
    }
    return !from->readFailed();
}

void CDmsRecordsetImpl::clear()
{
    mRows->clear();
    mSchema->clear();
}

CDmsVarRow CDmsRecordsetImpl::getRow(int index) const
{
    return mRows->get(index);
}

CDmsVarValue CDmsRecordsetImpl::getValue(int row, int column) const
{
    CDmsVarRow const* const r = mRows.get()->at(row);
    if (r == nullptr || r->isNull())
    {
        return CDmsVarValue();
    }
    return r->get()->get(column);
}

bool CDmsRecordsetImpl::isNull(int column) const
{
    return mSchema->getColumnType(column) == 5;
}

int CDmsRecordsetImpl::size() const
{
    return mRows->size();
}

CDmsRecordsetImpl* CDmsRecordsetImpl::clone() const
{
    CDmsRecordsetImpl* const copy = new CDmsRecordsetImpl();
    copy->mRows = mRows->clone();
    copy->mSchema = mSchema->clone();
    copy->mValid = mValid;
    return copy;
}

int CDmsRecordsetImpl::getDataSize() const
{
    return 1 + mRows.get()->getDataSize() + mSchema->getDataSize();
}

template <class W> void CDmsRecordsetImpl::writeForm(W& stream) const
{
    stream << static_cast<unsigned char>(0u);
    mRows.get()->writeForm(stream);
    mSchema->writeForm(stream);
}

template void CDmsRecordsetImpl::writeForm(IZyOStream&) const;
template void CDmsRecordsetImpl::writeForm(CDmsFormWriter&) const;

template <class S> void CDmsRecordsetImpl::readFields(S const& stream)
{
    CDmsVarTableImpl::readInto(stream, mRows);
    stream >> mSchema;
}

IZyOStream& operator<<(IZyOStream& stream, CDmsRecordset const& recordset)
{
    if (recordset.isNull())
    {
        stream << static_cast<unsigned char>(1u);
    }
    else
    {
        recordset.get()->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsRecordset& recordset)
{
    unsigned char absent = 1u;
    if (!DmsStreamRead::readWord(stream, absent) || absent != 0u)
    {
        return stream;
    }
    CDmsRecordsetImpl* const impl = new CDmsRecordsetImpl();
    recordset = impl;
    impl->readFields(stream);
    impl->mValid = !stream.isReadFailed();
    return stream;
}
template class TDmsSerializableImpl<CDmsRecordsetImpl>;
