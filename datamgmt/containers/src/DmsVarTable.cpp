#include <sqlstore_values/DmsVarTable.hpp>

#include "DmsValueForm.hpp"

namespace
{
// Smallest byte forms: a value is its code, a row or table its count, a
// map entry an empty name and a value code.
unsigned int const sMinValueBytes = 4u;
unsigned int const sMinRowBytes = 4u;
unsigned int const sMinEntryBytes = 8u;
} // namespace

CDmsRefCountImplBase::~CDmsRefCountImplBase() {}

void CDmsRefCountImplBase::lastReferenceRemoved()
{
    delete this;
}

// ---- rows

CDmsVarRowImpl::CDmsVarRowImpl(int capacity) : mValues(capacity) {}

CDmsVarRowImpl::CDmsVarRowImpl(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    readValues(stream, DmsStreamRead::readCount(stream, sMinValueBytes));
    mValid = !stream.isReadFailed();
}

template <class S> void CDmsVarRowImpl::readValues(S const& stream, int count)
{
    mValues.reserve(static_cast<std::size_t>(DmsStreamRead::reserveFor(stream, count)));
    for (int i = 0; i < count; ++i)
    {
        mValues.emplace_back();
        mValues.back().readForm(stream);
        if (stream.isReadFailed())
        {
            // Only whole values are kept.
            mValues.pop_back();
            break;
        }
    }
}

template <class S> void CDmsVarRowImpl::readInto(S const& stream, CDmsVarRow& row)
{
    int const n = DmsStreamRead::readCount(stream, sMinValueBytes);
    if (n == 0)
    {
        return;
    }
    CDmsVarRowImpl* const impl = new CDmsVarRowImpl(0);
    row = impl;
    impl->readValues(stream, n);
    impl->mValid = !stream.isReadFailed();
}

template void CDmsVarRowImpl::readInto(IZyIStream const&, CDmsVarRow&);
template void CDmsVarRowImpl::readInto(CDmsFormReader const&, CDmsVarRow&);

CDmsVarRowImpl::CDmsVarRowImpl(CDmsVarRowImpl const& other)
    : TDmsSerializableImpl<CDmsVarRowImpl>(other), mValues(other.mValues)
{
}

CDmsVarRowImpl::~CDmsVarRowImpl() {}

CDmsVarRowImpl* CDmsVarRowImpl::create(int capacity)
{
    return new CDmsVarRowImpl(capacity);
}

CDmsVarRowImpl* CDmsVarRowImpl::create(CZyBuffer const& buffer)
{
    return new CDmsVarRowImpl(buffer);
}

CDmsVarRowImpl* CDmsVarRowImpl::create(CDmsVarRow const& row)
{
    if (row.isNull())
    {
        return new CDmsVarRowImpl(0);
    }
    return new CDmsVarRowImpl(*row.get());
}

CDmsVarValue const& CDmsVarRowImpl::get(int index) const
{
    if (index < 0 || index >= size())
    {
        return mOutOfRange;
    }
    return mValues[static_cast<std::size_t>(index)];
}

CDmsVarValue& CDmsVarRowImpl::get(int index)
{
    if (index < 0 || index >= size())
    {
        return mOutOfRange;
    }
    return mValues[static_cast<std::size_t>(index)];
}

int CDmsVarRowImpl::find(CDmsVarValue const& value) const
{
    for (int i = 0; i < size(); ++i)
    {
        if (mValues[static_cast<std::size_t>(i)] == value)
        {
            return i;
        }
    }
    return -1;
}

bool CDmsVarRowImpl::compareTo(CDmsVarRow const& other) const
{
    CDmsVarRowImpl const* const o = other.get();
    if (o == nullptr || o->size() != size())
    {
        return false;
    }
    for (int i = 0; i < size(); ++i)
    {
        if (!(mValues[static_cast<std::size_t>(i)] == o->mValues[static_cast<std::size_t>(i)]))
        {
            return false;
        }
    }
    return true;
}

void CDmsVarRowImpl::clear()
{
    TZyVector<CDmsVarValue>().swap(mValues);
}

CDmsVarRowImpl* CDmsVarRowImpl::clone() const
{
    return new CDmsVarRowImpl(*this);
}

int CDmsVarRowImpl::getDataSize() const
{
    int size = 4;
    for (std::size_t i = 0; i < mValues.size(); ++i)
    {
        // Qualified: the values are never a derived type, so no virtual call.
        size += mValues[i].CDmsVarValue::getDataSize();
    }
    return size;
}

template <class W> void CDmsVarRowImpl::writeForm(W& stream) const
{
    int const n = static_cast<int>(mValues.size());
    stream.doWrite(&n, 4u);
    for (std::size_t i = 0; i < mValues.size(); ++i)
    {
        mValues[i].writeForm(stream);
    }
}

template void CDmsVarRowImpl::writeForm(IZyOStream&) const;
template void CDmsVarRowImpl::writeForm(CDmsFormWriter&) const;

bool operator==(CDmsVarRow const& a, CDmsVarRow const& b)
{
    CDmsVarRowImpl const* const x = a.get();
    CDmsVarRowImpl const* const y = b.get();
    if (x == nullptr || y == nullptr || x->size() != y->size())
    {
        return false;
    }
    for (int i = 0; i < x->size(); ++i)
    {
        if (x->get(i).compareTo(y->get(i)) != 0)
        {
            return false;
        }
    }
    return true;
}

IZyOStream& operator<<(IZyOStream& stream, CDmsVarRow const& row)
{
    if (row.isNull())
    {
        stream << 0;
    }
    else
    {
        row.get()->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarRow& row)
{
    CDmsVarRowImpl::readInto(stream, row);
    return stream;
}

// ---- tables

CDmsVarTableImpl::CDmsVarTableImpl(int capacity) : mRows(capacity) {}

CDmsVarTableImpl::CDmsVarTableImpl(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    int const n = DmsStreamRead::readCount(stream, sMinRowBytes);
    mRows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        mRows.emplace_back();
        CDmsVarRowImpl::readInto(stream, mRows.back());
        if (stream.isReadFailed())
        {
            mRows.pop_back();
        }
    }
    mValid = !stream.isReadFailed();
}

CDmsVarTableImpl::~CDmsVarTableImpl() {}

CDmsVarTableImpl* CDmsVarTableImpl::create(int capacity)
{
    return new CDmsVarTableImpl(capacity);
}

CDmsVarTableImpl* CDmsVarTableImpl::create(CZyBuffer const& buffer)
{
    return new CDmsVarTableImpl(buffer);
}

CDmsVarTableImpl* CDmsVarTableImpl::create(CDmsVarTable const& table)
{
    CDmsVarTableImpl const* const source = table.get();
    if (source == nullptr)
    {
        return new CDmsVarTableImpl(0);
    }
    CDmsVarTableImpl* const copy = new CDmsVarTableImpl(source->size());
    for (int i = 0; i < source->size(); ++i)
    {
        CDmsVarRow const& row = source->mRows[static_cast<std::size_t>(i)];
        copy->mRows.push_back(row.isNull() ? CDmsVarRow() : CDmsVarRow(CDmsVarRowImpl::create(row)));
    }
    return copy;
}

CDmsVarRow CDmsVarTableImpl::get(int index) const
{
    if (index < 0 || index >= size())
    {
        return EMPTY_VAR_ROW;
    }
    return mRows[static_cast<std::size_t>(index)];
}

CDmsVarRow const* CDmsVarTableImpl::at(int index) const
{
    if (index < 0 || index >= size())
    {
        return nullptr;
    }
    return &mRows[static_cast<std::size_t>(index)];
}

int CDmsVarTableImpl::find(CDmsVarRow const& row) const
{
    for (int i = 0; i < size(); ++i)
    {
        if (mRows[static_cast<std::size_t>(i)] == row)
        {
            return i;
        }
    }
    return -1;
}

void CDmsVarTableImpl::reserve(int capacity)
{
    if (capacity > 0)
    {
        mRows.reserve(static_cast<std::size_t>(capacity));
    }
}

void CDmsVarTableImpl::clear()
{
    // Dropping the handles leaves rows shared with other holders unchanged
    // there, as clearing each through its own handle would.
    TZyVector<CDmsVarRow>().swap(mRows);
}

CDmsVarTableImpl* CDmsVarTableImpl::clone() const
{
    CDmsVarTableImpl* const copy = new CDmsVarTableImpl(0);
    copy->mRows = mRows;
    copy->mValid = mValid;
    return copy;
}

int CDmsVarTableImpl::getDataSize() const
{
    int size = 4;
    for (std::size_t i = 0; i < mRows.size(); ++i)
    {
        CDmsVarRowImpl const* const row = mRows[i].get();
        size += row != nullptr ? row->CDmsVarRowImpl::getDataSize() : 4;
    }
    return size;
}

template <class W> void CDmsVarTableImpl::writeForm(W& stream) const
{
    int const n = static_cast<int>(mRows.size());
    stream.doWrite(&n, 4u);
    for (std::size_t i = 0; i < mRows.size(); ++i)
    {
        CDmsVarRowImpl const* const row = mRows[i].get();
        if (row == nullptr)
        {
            int const none = 0;
            stream.doWrite(&none, 4u);
        }
        else
        {
            row->writeForm(stream);
        }
    }
}

template void CDmsVarTableImpl::writeForm(IZyOStream&) const;
template void CDmsVarTableImpl::writeForm(CDmsFormWriter&) const;

IZyOStream& operator<<(IZyOStream& stream, CDmsVarTable const& table)
{
    if (table.isNull())
    {
        stream << 0;
    }
    else
    {
        table.get()->writeForm(stream);
    }
    return stream;
}

template <class S> void CDmsVarTableImpl::readInto(S const& stream, CDmsVarTable& table)
{
    int const n = DmsStreamRead::readCount(stream, sMinRowBytes);
    CDmsVarTableImpl* const impl = new CDmsVarTableImpl(DmsStreamRead::reserveFor(stream, n));
    table = impl;
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        CDmsVarRow row;
        CDmsVarRowImpl::readInto(stream, row);
        if (!row.isNull() && !stream.isReadFailed())
        {
            impl->mRows.push_back(static_cast<CDmsVarRow&&>(row));
        }
    }
    impl->mValid = !stream.isReadFailed();
}

template void CDmsVarTableImpl::readInto(IZyIStream const&, CDmsVarTable&);
template void CDmsVarTableImpl::readInto(CDmsFormReader const&, CDmsVarTable&);

IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarTable& table)
{
    CDmsVarTableImpl::readInto(stream, table);
    return stream;
}

// ---- maps

CDmsVarMapImpl::CDmsVarMapImpl() {}

CDmsVarMapImpl::CDmsVarMapImpl(int capacity) : mEntries(capacity) {}

CDmsVarMapImpl::CDmsVarMapImpl(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    readEntries(stream, DmsStreamRead::readCount(stream, sMinEntryBytes));
    mValid = !stream.isReadFailed();
}

CDmsVarMapImpl::~CDmsVarMapImpl() {}

CDmsVarMapImpl* CDmsVarMapImpl::create(int capacity)
{
    return new CDmsVarMapImpl(capacity);
}

CDmsVarMapImpl* CDmsVarMapImpl::create(CZyBuffer const& buffer)
{
    return new CDmsVarMapImpl(buffer);
}

CDmsVarMapImpl* CDmsVarMapImpl::create(CDmsVarMap const& map)
{
    CDmsVarMapImpl const* const source = map.get();
    return source != nullptr ? source->clone() : new CDmsVarMapImpl();
}

void CDmsVarMapImpl::readEntries(IZyIStream const& stream, int count)
{
    mEntries.reserve(static_cast<std::size_t>(DmsStreamRead::reserveFor(stream, count)));
    for (int i = 0; i < count && !stream.isReadFailed(); ++i)
    {
        CZyString name;
        CDmsVarValue value;
        stream >> name >> value;
        if (stream.isReadFailed())
        {
            break;
        }
        mEntries.insert(name, value);
    }
}

CDmsVarMapImpl::Entry const& CDmsVarMapImpl::get(int index) const
{
    if (index < 0 || index >= size())
    {
        return mOutOfRange;
    }
    return mEntries[static_cast<std::size_t>(index)];
}

int CDmsVarMapImpl::find(CZyString const& name) const
{
    return mEntries.find(name);
}

bool CDmsVarMapImpl::getValue(CZyString const& name, CDmsVarValue& value) const
{
    int const index = mEntries.find(name);
    if (index < 0)
    {
        return false;
    }
    value = mEntries[static_cast<std::size_t>(index)].second;
    return true;
}

bool CDmsVarMapImpl::insert(CZyString const& name, CDmsVarValue const& value)
{
    return mEntries.insert(name, value);
}

void CDmsVarMapImpl::setValue(CZyString const& name, CDmsVarValue const& value)
{
    mEntries.set(name, value);
}

bool CDmsVarMapImpl::remove(CZyString const& name)
{
    int const index = mEntries.find(name);
    if (index < 0)
    {
        return false;
    }
    mEntries.erase(index);
    return true;
}

void CDmsVarMapImpl::erase(int index)
{
    mEntries.erase(index);
}

void CDmsVarMapImpl::clear()
{
    Entries().swap(mEntries);
}

CDmsVarMapImpl* CDmsVarMapImpl::clone() const
{
    CDmsVarMapImpl* const copy = new CDmsVarMapImpl(size());
    // The entries are already in order: appending keeps it.
    copy->mEntries = mEntries;
    return copy;
}

int CDmsVarMapImpl::getDataSize() const
{
    int size = 4;
    for (std::size_t i = 0; i < mEntries.size(); ++i)
    {
        size += 4 + static_cast<int>(mEntries[i].first.getByteLength()) + mEntries[i].second.getDataSize();
    }
    return size;
}

template <class W> void CDmsVarMapImpl::writeForm(W& stream) const
{
    int const n = static_cast<int>(mEntries.size());
    stream.doWrite(&n, 4u);
    for (std::size_t i = 0; i < mEntries.size(); ++i)
    {
        stream << mEntries[i].first;
        mEntries[i].second.writeForm(stream);
    }
}

template void CDmsVarMapImpl::writeForm(IZyOStream&) const;
template void CDmsVarMapImpl::writeForm(CDmsFormWriter&) const;

IZyOStream& operator<<(IZyOStream& stream, CDmsVarMap const& map)
{
    if (map.isNull())
    {
        stream << 0;
    }
    else
    {
        map.get()->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsVarMap& map)
{
    int const n = DmsStreamRead::readCount(stream, sMinEntryBytes);
    if (n == 0)
    {
        return stream;
    }
    CDmsVarMapImpl* const impl = CDmsVarMapImpl::create(0);
    map = impl;
    impl->readEntries(stream, n);
    impl->mValid = !stream.isReadFailed();
    return stream;
}
template class TDmsSerializableImpl<CDmsVarRowImpl>;
template class TDmsSerializableImpl<CDmsVarTableImpl>;
template class TDmsSerializableImpl<CDmsVarMapImpl>;
