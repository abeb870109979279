#ifndef SQLSTORE_VALUES_DMSSTREAMREAD_HPP
#define SQLSTORE_VALUES_DMSSTREAMREAD_HPP

// Bounded reads of the container byte forms: a count or a length from the
// input never reserves more than the unread bytes can hold. The helpers are
// templates so that the buffer readers and writers below, which are final,
// are called directly on the hot paths.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <sqlstore_values/DmsRefCountPtr.hpp>

#include <cstring>

// Reads a byte form from a buffer that it shares.
class CDmsFormReader final : public IZyIStream
{
public:
    explicit CDmsFormReader(CZyBuffer const& buffer)
        : mBuffer(buffer), mData(buffer.getData()), mLength(buffer.getSize()), mPosition(0u), mFailed(false)
    {
    }

    bool waitToRead(int) override { return mPosition < mLength; }
    void ready() override {}
    void readSkip(unsigned int count) const override
    {
        if (count > mLength - mPosition)
        {
            setReadFailed();
            return;
        }
        mPosition += count;
    }
    unsigned int doRead(void* destination, unsigned int count) const override
    {
        if (mFailed || count > mLength - mPosition)
        {
            if (count > 0u)
            {
                std::memset(destination, 0, count);
                setReadFailed();
            }
            return 0u;
        }
        if (count > 0u)
        {
            std::memcpy(destination, mData + mPosition, count);
        }
        mPosition += count;
        return count;
    }
    unsigned int getReadableBytes() const override { return mFailed ? 0u : mLength - mPosition; }
    void setReadFailed() const override
    {
        mFailed = true;
        mPosition = mLength;
    }
    bool isReadFailed() const override { return mFailed; }
    // The stream's own check without its calls: every row's count asks it.
    bool checkReadLength(unsigned int n) const
    {
        unsigned int const readable = CDmsFormReader::getReadableBytes();
        bool const ok = readable == sUnknownLength ? n <= sMaxReadLength : n <= readable;
        if (!ok)
        {
            CDmsFormReader::setReadFailed();
        }
        return ok;
    }

    // The unread bytes (getReadableBytes of them), left unread.
    tZyUInt8 const* unread() const { return mData + mPosition; }

    // The next n bytes in place, or null (the stream failed) when fewer are left.
    tZyUInt8 const* readInPlace(unsigned int n) const
    {
        if (mFailed || n > mLength - mPosition)
        {
            setReadFailed();
            return nullptr;
        }
        tZyUInt8 const* const p = mData + mPosition;
        mPosition += n;
        return p;
    }

private:
    CZyBuffer mBuffer;
    tZyUInt8 const* mData;
    unsigned int mLength;
    mutable unsigned int mPosition;
    mutable bool mFailed;
};

// Writes a byte form of known size into a new buffer of exactly that size.
class CDmsFormWriter final : public IZyOStream
{
public:
    explicit CDmsFormWriter(unsigned int size)
        : mBuffer(size), mData(mBuffer.getBuffer()), mSize(size), mLength(0u), mOverflow(false)
    {
    }

    void flush() override {}
    bool waitToWrite(int) override { return true; }
    // Inlined with a constant count, the room check and copy are a compare
    // and a move; a write that does not fit spoils the whole form.
    unsigned int doWrite(void const* source, unsigned int count) override
    {
        if (count > mSize - mLength)
        {
            mOverflow = true;
            return 0u;
        }
        if (count > 0u)
        {
            std::memcpy(mData + mLength, source, count);
        }
        mLength += count;
        return count;
    }

    // The room left, for forms written in place: advanceTo takes the end of
    // what was written there, or null when the form did not fit.
    tZyUInt8* cursor() const { return mData + mLength; }
    tZyUInt8* end() const { return mData + mSize; }
    void advanceTo(tZyUInt8* p)
    {
        if (p == nullptr)
        {
            mOverflow = true;
        }
        else
        {
            mLength = static_cast<unsigned int>(p - mData);
        }
    }

    // The buffer, or an empty one when the form did not fill it exactly.
    CZyBuffer take() const { return mLength == mSize && !mOverflow ? mBuffer : CZyBuffer(); }

private:
    CZyBuffer mBuffer;
    tZyUInt8* mData;
    unsigned int mSize;
    unsigned int mLength;
    bool mOverflow;
};

namespace DmsStreamRead
{
// Reads n bytes; a short read marks the stream failed.
template <class S> bool readExact(S const& stream, void* destination, unsigned int n)
{
    if (stream.doRead(destination, n) == n)
    {
        return true;
    }
    stream.setReadFailed();
    return false;
}

template <class S, class T> bool readWord(S const& stream, T& value)
{
    return readExact(stream, &value, sizeof(T));
}

// An i32 count of elements of at least minBytes each. A negative count,
// or one the unread bytes (or the read cap) cannot hold, marks the stream
// failed and reads as 0.
template <class S> int readCount(S const& stream, unsigned int minBytes)
{
    int n = 0;
    if (!readWord(stream, n))
    {
        return 0;
    }
    if (n < 0)
    {
        stream.setReadFailed();
        return 0;
    }
    unsigned long long const bytes = static_cast<unsigned long long>(n) * minBytes;
    if (bytes > IZyIStream::sMaxReadLength || !stream.checkReadLength(static_cast<unsigned int>(bytes)))
    {
        stream.setReadFailed();
        return 0;
    }
    return n;
}

// Room to reserve for a count that readCount accepted: the count itself on
// a stream of known size, a modest start otherwise.
template <class S> int reserveFor(S const& stream, int count)
{
    if (stream.getReadableBytes() != IZyIStream::sUnknownLength)
    {
        return count;
    }
    return count < 1024 ? count : 1024;
}
} // namespace DmsStreamRead

// The byte form of any object that names its size and writes its form to a
// stream, in a buffer of its own.
template <class T> CZyBuffer dmsFormBuffer(T const& object, int size)
{
    if (size <= 0)
    {
        return CZyBuffer();
    }
    CDmsFormWriter writer(static_cast<unsigned int>(size));
    object.writeForm(writer);
    return writer.take();
}

// Appends the byte form to a stream; true when exactly getDataSize bytes
// were written.
template <class T> bool dmsSerializeInto(T const& object, CZyByteStream& stream)
{
    int const size = object.getDataSize();
    unsigned int const start = stream.getLength();
    stream.reserve(start + static_cast<unsigned int>(size));
    object.writeForm(static_cast<IZyOStream&>(stream));
    return stream.getLength() - start == static_cast<unsigned int>(size);
}

template <class Derived> bool TDmsSerializableImpl<Derived>::serializeToByteStream(CZyByteStream& stream) const
{
    return dmsSerializeInto(static_cast<Derived const&>(*this), stream);
}

template <class Derived> CZyBuffer TDmsSerializableImpl<Derived>::getBuffer() const
{
    Derived const& self = static_cast<Derived const&>(*this);
    return dmsFormBuffer(self, self.getDataSize());
}

#endif
