#ifndef SQLSTORE_VALUES_DMSVALUEFORM_HPP
#define SQLSTORE_VALUES_DMSVALUEFORM_HPP

// The byte form of one value, for every stream type the library reads and
// writes (the final buffer reader and writer get direct calls).
#include <sqlstore_values/DmsVarValue.hpp>

#include "DmsStreamRead.hpp"

#include <cstring>
#include <new>

template <class W> void CDmsVarValue::writeForm(W& stream) const
{
    stream.doWrite(&mType, 4u);
    switch (mType)
    {
    case TYPE_INT32:
    case TYPE_UINT32:
    case TYPE_BOOL:
        stream.doWrite(&mPayload.u32, 4u);
        break;
    case TYPE_INT64:
    case TYPE_UINT64:
    case TYPE_DOUBLE:
        stream.doWrite(&mPayload.u64, 8u);
        break;
    case TYPE_STRING:
    {
        CZyString const& s = stringRef();
        unsigned int const n = s.getByteLength();
        stream.doWrite(&n, 4u);
        if (n > 0u)
        {
            stream.doWrite(s.getBuffer(), n);
        }
        break;
    }
    case TYPE_BLOB:
    {
        unsigned int const n = blobLength();
        stream.doWrite(&n, 4u);
        if (n > 0u)
        {
            stream.doWrite(mPayload.blob->getData(), n);
        }
        break;
    }
    default:
        break;
    }
}

namespace DmsStreamRead
{
// A code and N payload bytes at p, when room holds them.
template <unsigned int N> unsigned char* putFixed(unsigned char* p, std::size_t room, int type, void const* payload)
{
    if (room < 4u + N)
    {
        return nullptr;
    }
    std::memcpy(p, &type, 4u);
    std::memcpy(p + 4, payload, N);
    return p + 4 + N;
}
} // namespace DmsStreamRead

// Through a plain pointer, not a writer object, so that the position stays
// in a register across the bytes written.
inline unsigned char* CDmsVarValue::writeFormAt(unsigned char* p, unsigned char* end) const
{
    std::size_t const room = static_cast<std::size_t>(end - p);
    switch (mType)
    {
    case TYPE_INT32:
    case TYPE_UINT32:
    case TYPE_BOOL:
        return DmsStreamRead::putFixed<4u>(p, room, mType, &mPayload.u32);
    case TYPE_INT64:
    case TYPE_UINT64:
    case TYPE_DOUBLE:
        return DmsStreamRead::putFixed<8u>(p, room, mType, &mPayload.u64);
    case TYPE_STRING:
    case TYPE_BLOB:
    {
        unsigned int n = 0u;
        void const* bytes = nullptr;
        if (mType == TYPE_STRING)
        {
            n = stringRef().getByteLength();
            bytes = stringRef().getBuffer();
        }
        else if (mPayload.blob != nullptr)
        {
            n = mPayload.blob->getLength();
            bytes = mPayload.blob->getData();
        }
        if (room < 8u || n > room - 8u)
        {
            return nullptr;
        }
        std::memcpy(p, &mType, 4u);
        std::memcpy(p + 4, &n, 4u);
        DmsStreamRead::copyBytes(p + 8, bytes, n);
        return p + 8 + n;
    }
    default:
        return DmsStreamRead::putFixed<0u>(p, room, mType, &mPayload.u64);
    }
}

namespace DmsStreamRead
{
// A blob in the room given, or on the heap without one.
template <class... A> CBlob* makeBlob(void* room, A const&... a)
{
    return room != nullptr ? new (room) CBlob(a...) : new CBlob(a...);
}

// A blob's length and bytes. From the buffer reader the bytes are copied
// once into a blob of their size; an overlong length fails the stream and
// leaves the blob empty, as on any other stream.
inline CBlob* readBlob(CDmsFormReader const& stream, void* room)
{
    unsigned int n = 0u;
    if (!readWord(stream, n) || n == 0u)
    {
        return makeBlob(room);
    }
    tZyUInt8 const* const bytes = stream.readInPlace(n);
    return bytes != nullptr ? makeBlob(room, bytes, n) : makeBlob(room);
}

// A text's length and bytes, as a string made at where. From the buffer
// reader the string is built on the bytes in place, without the stream's
// calls per text; the text, its checks and the failures are those of
// reading it from any stream.
inline void readText(CDmsFormReader const& stream, void* where)
{
    unsigned int n = 0u;
    if (!readWord(stream, n) || n == 0u)
    {
        new (where) CZyString();
        return;
    }
    char const* const bytes =
        n < CZyString::sMaxCapacity ? reinterpret_cast<char const*>(stream.readInPlace(n)) : nullptr;
    if (bytes == nullptr)
    {
        stream.setReadFailed();
        new (where) CZyString();
        return;
    }
    new (where) CZyString(bytes, n);
}

inline void readText(IZyIStream const& stream, void* where)
{
    stream >> *new (where) CZyString();
}

inline CBlob* readBlob(IZyIStream const& stream, void* room)
{
    CBlob* const blob = makeBlob(room);
    stream >> static_cast<CZyByteStream&>(*blob);
    return blob;
}
} // namespace DmsStreamRead

template <class S> void CDmsVarValue::readForm(S const& stream)
{
    readForm(stream, nullptr);
}

template <class S> void CDmsVarValue::readForm(S const& stream, void* blobRoom)
{
    int type = 0;
    DmsStreamRead::readWord(stream, type);
    freePayload();
    mType = type;
    switch (type)
    {
    case TYPE_INT32:
    case TYPE_UINT32:
    case TYPE_BOOL:
        DmsStreamRead::readWord(stream, mPayload.u32);
        break;
    case TYPE_INT64:
    case TYPE_UINT64:
    case TYPE_DOUBLE:
        DmsStreamRead::readWord(stream, mPayload.u64);
        break;
    case TYPE_STRING:
        DmsStreamRead::readText(stream, mPayload.text);
        break;
    case TYPE_BLOB:
        mPayload.blob = DmsStreamRead::readBlob(stream, blobRoom);
        mBlobInRow = blobRoom != nullptr;
        break;
    default:
        break;
    }
}

// The bytes are checked as readForm reads them from a buffer: a form that
// readForm would not read whole is left to it.
inline unsigned char const* CDmsVarValue::readFormAt(unsigned char const* p, unsigned char const* end, void* blobRoom)
{
    std::size_t const room = static_cast<std::size_t>(end - p);
    if (room < 4u)
    {
        return nullptr;
    }
    int type = 0;
    std::memcpy(&type, p, 4u);
    unsigned int const t = static_cast<unsigned int>(type);
    if (t == TYPE_STRING || t == TYPE_BLOB)
    {
        unsigned int n = 0u;
        if (room < 8u || (std::memcpy(&n, p + 4, 4u), n > room - 8u) || n >= CZyString::sMaxCapacity)
        {
            return nullptr;
        }
        unsigned char const* const bytes = p + 8;
        if (t == TYPE_STRING)
        {
            if (n > 0u)
            {
                new (mPayload.text) CZyString(reinterpret_cast<char const*>(bytes), n);
            }
            else
            {
                new (mPayload.text) CZyString();
            }
        }
        else
        {
            mPayload.blob = n > 0u ? DmsStreamRead::makeBlob(blobRoom, bytes, n) : DmsStreamRead::makeBlob(blobRoom);
            mBlobInRow = blobRoom != nullptr;
        }
        mType = type;
        return bytes + n;
    }
    unsigned int const size = t <= TYPE_NULL ? sFixedFormBytes[t] : 4u;
    if (size > room)
    {
        return nullptr;
    }
    if (size == 8u)
    {
        std::memcpy(&mPayload.u32, p + 4, 4u);
    }
    else if (size == 12u)
    {
        std::memcpy(&mPayload.u64, p + 4, 8u);
    }
    mType = type;
    return p + size;
}

#endif
