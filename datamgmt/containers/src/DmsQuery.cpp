#include <sqlstore_values/DmsQuery.hpp>

#include "DmsValueForm.hpp"

namespace
{
unsigned int const sMinQueryBytes = 1u;
unsigned int const sMinNameBytes = 4u;

// What a query vector answers for an index outside it.
CDmsQuery const& outOfRangeQuery()
{
    static CDmsQuery const query(CDmsQueryImpl::create(CZyString(), EMPTY_VAR_ROW, 0));
    return query;
}
} // namespace

CDmsQueryImpl::CDmsQueryImpl(CZyString const& command)
    : mFlags(0), mCommand(command), mParameters(CDmsVarTableImpl::create(0)), mViewStartPosition(0), mViewSize(-1),
      mViewSelectId(-1)
{
}

CDmsQueryImpl::CDmsQueryImpl(CZyBuffer const& buffer)
    : mFlags(0), mParameters(CDmsVarTableImpl::create(0)), mViewStartPosition(0), mViewSize(-1), mViewSelectId(-1)
{
    CDmsFormReader stream(buffer);
    unsigned char absent = 0u;
    if (DmsStreamRead::readWord(stream, absent) && absent == 0u)
    {
        readFields(stream);
    }
    mValid = !stream.isReadFailed();
}

CDmsQueryImpl::CDmsQueryImpl(CDmsQueryImpl const& other)
    : TDmsSerializableImpl<CDmsQueryImpl>(other), mFlags(other.mFlags), mCommand(other.mCommand),
      mAlternativeCommand(other.mAlternativeCommand), mNotifyTables(other.mNotifyTables),
      mViewStartPosition(other.mViewStartPosition), mViewSize(other.mViewSize), mViewSelectId(other.mViewSelectId)
{
}

CDmsQueryImpl::~CDmsQueryImpl() {}

CDmsQueryImpl* CDmsQueryImpl::create(CZyBuffer const& buffer)
{
    return new CDmsQueryImpl(buffer);
}

CDmsQueryImpl* CDmsQueryImpl::create(CZyString const& command, CDmsVarTable const& parameters, int flags)
{
    CDmsQueryImpl* const query = new CDmsQueryImpl(command);
    query->mParameters = parameters;
    query->mFlags = flags;
    return query;
}

CDmsQueryImpl* CDmsQueryImpl::create(CZyString const& command, CDmsVarRow const& parameters, int flags)
{
    CDmsQueryImpl* const query = new CDmsQueryImpl(command);
    query->mParameters->push_back(parameters);
    query->mFlags = flags;
    return query;
}

CDmsQueryImpl* CDmsQueryImpl::create(CDmsQuery const& query)
{
    CDmsQueryImpl const* const source = query.get();
    if (source == nullptr)
    {
        return new CDmsQueryImpl(CZyString());
    }
    CDmsQueryImpl* const copy = new CDmsQueryImpl(*source);
    copy->mParameters = CDmsVarTableImpl::create(source->mParameters);
    return copy;
}

void CDmsQueryImpl::setParameters(CDmsVarRow const& parameters)
{
    clearParameters();
    mParameters->push_back(parameters);
}

void CDmsQueryImpl::addRowParameters(CDmsVarRow const& parameters)
{
    mParameters->push_back(parameters);
}

void CDmsQueryImpl::clearParameters()
{
    mParameters->clear();
}

CDmsQueryImpl* CDmsQueryImpl::clone() const
{
    CDmsQueryImpl* const copy = new CDmsQueryImpl(*this);
    copy->mParameters = mParameters->clone();
    return copy;
}

int CDmsQueryImpl::getDataSize() const
{
    int size = 29 + static_cast<int>(mCommand.getByteLength()) + static_cast<int>(mAlternativeCommand.getByteLength());
    CDmsVarTableImpl const* const table = mParameters.get();
    size += table != nullptr ? table->getDataSize() : 4;
    for (std::size_t i = 0; i < mNotifyTables.size(); ++i)
    {
        size += 4 + static_cast<int>(mNotifyTables[i].getByteLength());
    }
    return size;
}

template <class W> void CDmsQueryImpl::writeForm(W& stream) const
{
    stream << static_cast<unsigned char>(0u) << mFlags << mCommand << mAlternativeCommand;
    if (mParameters.isNull())
    {
        stream << 0;
    }
    else
    {
        mParameters.get()->writeForm(stream);
    }
    stream << mViewStartPosition << mViewSize << mViewSelectId;
    stream << static_cast<int>(mNotifyTables.size());
    for (std::size_t i = 0; i < mNotifyTables.size(); ++i)
    {
        stream << mNotifyTables[i];
    }
}

template void CDmsQueryImpl::writeForm(IZyOStream&) const;
template void CDmsQueryImpl::writeForm(CDmsFormWriter&) const;

void CDmsQueryImpl::readFields(IZyIStream const& stream)
{
    DmsStreamRead::readWord(stream, mFlags);
    stream >> mCommand >> mAlternativeCommand;
    CDmsVarTableImpl::readInto(stream, mParameters);
    DmsStreamRead::readWord(stream, mViewStartPosition);
    DmsStreamRead::readWord(stream, mViewSize);
    DmsStreamRead::readWord(stream, mViewSelectId);
    int const n = DmsStreamRead::readCount(stream, sMinNameBytes);
    mNotifyTables.clear();
    mNotifyTables.reserve(static_cast<std::size_t>(DmsStreamRead::reserveFor(stream, n)));
    for (int i = 0; i < n && !stream.isReadFailed(); ++i)
    {
        CZyString name;
        stream >> name;
        if (stream.isReadFailed())
        {
            break;
        }
        mNotifyTables.push_back(name);
    }
}

IZyOStream& operator<<(IZyOStream& stream, CDmsQuery const& query)
{
    if (query.isNull())
    {
        stream << static_cast<unsigned char>(1u);
    }
    else
    {
        query.get()->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsQuery& query)
{
    unsigned char absent = 1u;
    if (!DmsStreamRead::readWord(stream, absent) || absent != 0u)
    {
        return stream;
    }
    CDmsQueryImpl* const impl = new CDmsQueryImpl(CZyString());
    query = impl;
    impl->readFields(stream);
    impl->mValid = !stream.isReadFailed();
    return stream;
}

// ---- query vectors

CDmsQueryVectorImpl::CDmsQueryVectorImpl(int capacity) : mQueries(capacity) {}

CDmsQueryVectorImpl::CDmsQueryVectorImpl(CZyBuffer const& buffer)
{
    CDmsFormReader stream(buffer);
    readQueries(stream, DmsStreamRead::readCount(stream, sMinQueryBytes));
    mValid = !stream.isReadFailed();
}

CDmsQueryVectorImpl::~CDmsQueryVectorImpl() {}

CDmsQueryVectorImpl* CDmsQueryVectorImpl::create(int capacity)
{
    return new CDmsQueryVectorImpl(capacity);
}

CDmsQueryVectorImpl* CDmsQueryVectorImpl::create(CZyBuffer const& buffer)
{
    return new CDmsQueryVectorImpl(buffer);
}

void CDmsQueryVectorImpl::readQueries(IZyIStream const& stream, int count)
{
    mQueries.reserve(static_cast<std::size_t>(DmsStreamRead::reserveFor(stream, count)));
    for (int i = 0; i < count && !stream.isReadFailed(); ++i)
    {
        mQueries.emplace_back();
        stream >> mQueries.back();
        if (stream.isReadFailed())
        {
            mQueries.pop_back();
        }
    }
}

CDmsQuery CDmsQueryVectorImpl::get(int index) const
{
    if (index < 0 || index >= size())
    {
        return outOfRangeQuery();
    }
    return mQueries[static_cast<std::size_t>(index)];
}

void CDmsQueryVectorImpl::clear()
{
    TZyVector<CDmsQuery>().swap(mQueries);
}

void CDmsQueryVectorImpl::ensureCapacity(int capacity)
{
    if (capacity > 0)
    {
        mQueries.reserve(static_cast<std::size_t>(capacity));
    }
}

CDmsQueryVectorImpl* CDmsQueryVectorImpl::clone() const
{
    CDmsQueryVectorImpl* const copy = new CDmsQueryVectorImpl(0);
    copy->mQueries = mQueries;
    copy->mValid = mValid;
    return copy;
}

int CDmsQueryVectorImpl::getDataSize() const
{
    int size = 4;
    for (std::size_t i = 0; i < mQueries.size(); ++i)
    {
        CDmsQueryImpl const* const query = mQueries[i].get();
        size += query != nullptr ? query->getDataSize() : 1;
    }
    return size;
}

template <class W> void CDmsQueryVectorImpl::writeForm(W& stream) const
{
    stream << static_cast<int>(mQueries.size());
    for (std::size_t i = 0; i < mQueries.size(); ++i)
    {
        CDmsQueryImpl const* const query = mQueries[i].get();
        if (query == nullptr)
        {
            stream << static_cast<unsigned char>(1u);
        }
        else
        {
            query->writeForm(stream);
        }
    }
}

template void CDmsQueryVectorImpl::writeForm(IZyOStream&) const;
template void CDmsQueryVectorImpl::writeForm(CDmsFormWriter&) const;

IZyOStream& operator<<(IZyOStream& stream, CDmsQueryVector const& queries)
{
    if (queries.isNull())
    {
        stream << 0;
    }
    else
    {
        queries.get()->writeForm(stream);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CDmsQueryVector& queries)
{
    int const n = DmsStreamRead::readCount(stream, sMinQueryBytes);
    if (n == 0)
    {
        return stream;
    }
    CDmsQueryVectorImpl* const impl = CDmsQueryVectorImpl::create(0);
    queries = impl;
    impl->readQueries(stream, n);
    impl->mValid = !stream.isReadFailed();
    return stream;
}
template class TDmsSerializableImpl<CDmsQueryImpl>;
template class TDmsSerializableImpl<CDmsQueryVectorImpl>;
