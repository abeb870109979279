/*
 * Keeps a growing sequence of bytes in a reference-counted block, written at mLength and read from
 * mReadPosition. Copies share the block, and writing moves to a block of its own first if
 * isShared() says so. The read position is kept within mLength, and mLength within the block size.
 * A read beyond the end sets mReadFailed, after which reads deliver nothing until clear, an
 * assignment or a load resets it. Reading is const, so position and flag change even through a
 * const reference.
 */
#include <corekit/ZyByteStream.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyString.hpp>

#include "ZyStreamRead.hpp"

#include <cstdint>
#include <cstring>

namespace
{
char const* const sFile = "CZyByteStream";

// Compared as integers because ordering pointers into different blocks has no specified result.
bool pointsInto(void const* p, tZyUInt8 const* data, unsigned int size)
{
    std::uintptr_t const x = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t const d = reinterpret_cast<std::uintptr_t>(data);
    return data != nullptr && x >= d && x < d + size;
}
} // namespace

CZyByteStream::CZyByteStream() : mLength(0u), mReadPosition(0u), mReadFailed(false) {}

CZyByteStream::CZyByteStream(unsigned int capacity)
    : mBlock(capacity), mLength(0u), mReadPosition(0u), mReadFailed(false)
{
}

CZyByteStream::CZyByteStream(void const* data, unsigned int length)
    : mBlock(length), mLength(0u), mReadPosition(0u), mReadFailed(false)
{
    // What writing the bytes into a new stream of that capacity leaves.
    if (length > 0u && data == nullptr)
    {
        doCheapAssert(134, sFile);
    }
    else if (length > 0u)
    {
        std::memcpy(mBlock.mBlock->data, data, length);
        mLength = length;
    }
}

// Shares the block instead of copying it; a length beyond its end is clamped.
CZyByteStream::CZyByteStream(CZyRCMemoryBuffer const& block, unsigned int length)
    : mBlock(block), mLength(length <= block.getSize() ? length : block.getSize()), mReadPosition(0u),
      mReadFailed(false)
{
}

CZyByteStream::CZyByteStream(CZyBuffer const& buffer)
    : mBlock(buffer), mLength(buffer.getSize()), mReadPosition(0u), mReadFailed(false)
{
}

// A copy starts reading at the first byte, wherever other stands.
CZyByteStream::CZyByteStream(CZyByteStream const& other)
    : IZyIOStream(), mBlock(other.mBlock), mLength(other.mLength), mReadPosition(0u), mReadFailed(false)
{
}

CZyByteStream& CZyByteStream::operator=(CZyByteStream const& other)
{
    if (this == &other)
    {
        return *this;
    }
    // An empty source has no bytes to share, so this stream keeps its own block for later writes.
    if (other.mLength != 0u)
    {
        mBlock = other.mBlock;
    }
    mLength = other.mLength;
    mReadPosition = 0u;
    mReadFailed = false;
    return *this;
}

CZyByteStream& CZyByteStream::operator=(CZyBuffer const& buffer)
{
    mBlock = buffer;
    mLength = buffer.getSize();
    mReadPosition = 0u;
    mReadFailed = false;
    return *this;
}

CZyByteStream::~CZyByteStream()
{
    mLength = 0u;
    mReadPosition = 0u;
}

// Waiting brings no new bytes into memory, so the timeout is ignored.
bool CZyByteStream::waitToRead(int)
{
    return mReadPosition < mLength;
}

void CZyByteStream::ready() {}

void CZyByteStream::flush() {}

bool CZyByteStream::waitToWrite(int)
{
    return true;
}

// Keeps the block, so its capacity is there for the next writes.
void CZyByteStream::clear()
{
    mLength = 0u;
    mReadPosition = 0u;
    mReadFailed = false;
}

void CZyByteStream::reserve(unsigned int capacity, bool force)
{
    unsigned int const oldSize = mBlock.getSize();
    if (capacity <= oldSize && !force)
    {
        return;
    }
    SZyRCMemoryBlock* const block = CZyRCMemoryBuffer::allocBlock(capacity);
    // Goes by the block size rather than mLength: readFromIStream and operator>> place bytes
    // behind mLength and count them at the end, and these must survive a further growth.
    unsigned int const keep = capacity < oldSize ? capacity : oldSize;
    if (keep > 0u)
    {
        if (mBlock.mBlock->data == nullptr)
        {
            doCheapAssert(255, sFile);
        }
        else
        {
            std::memcpy(block->data, mBlock.mBlock->data, keep);
        }
    }
    mBlock.removeRef();
    mBlock.mBlock = block;
    // A forced shrink must not leave the length behind the block.
    if (mLength > capacity)
    {
        mLength = capacity;
    }
    if (mReadPosition > mLength)
    {
        mReadPosition = mLength;
    }
}

unsigned int CZyByteStream::doWrite(void const* source, unsigned int count)
{
    // Common case: room in a block of our own.
    unsigned int const room = mBlock.getSize() - mLength;
    if (count <= room && count != 0u && source != nullptr && !mBlock.isShared())
    {
        // memmove, since source may lie in this same block.
        std::memmove(mBlock.mBlock->data + mLength, source, count);
        mLength += count;
        return count;
    }
    if (count == 0u)
    {
        return 0u;
    }
    if (source == nullptr)
    {
        doCheapAssert(134, sFile);
        return 0u;
    }
    tZyUInt64 const needed = static_cast<tZyUInt64>(mLength) + count;
    if (needed > 0xFFFFFFFFu)
    {
        doCheapAssert(140, sFile);
        return 0u;
    }
    tZyUInt64 target = needed;
    if (needed > mBlock.getSize())
    {
        // Doubling from 32 saves a copy on each small write: 30 bytes held plus 10 new need 40 and
        // get 64. If the doubled size passes 32 bits, the exact need is used.
        target = 32u;
        while (target < needed)
        {
            target *= 2u;
        }
        if (target > 0xFFFFFFFFu)
        {
            target = needed;
        }
    }
    // Bytes from this stream's own block must survive a reallocation.
    CZyRCMemoryBuffer keep;
    if (pointsInto(source, mBlock.getData(), mBlock.getSize()))
    {
        // Held twice now, the block counts as shared, so reserve builds a new one and source still
        // points to valid bytes.
        keep = mBlock;
    }
    reserve(static_cast<unsigned int>(target), mBlock.isShared());
    tZyUInt8* const data = writableData();
    if (data == nullptr)
    {
        doCheapAssert(156, sFile);
        return 0u;
    }
    std::memmove(data + mLength, source, count);
    mLength += count;
    return count;
}

// A short read delivers what is left, fills the rest with zeros and fails the stream: with 2 bytes
// left, a read of 4 returns 2 and zeroes the last two. Later reads return 0 and leave destination
// untouched.
unsigned int CZyByteStream::doRead(void* destination, unsigned int count) const
{
    if (mReadFailed || count == 0u)
    {
        return 0u;
    }
    if (destination == nullptr)
    {
        doCheapAssert(180, sFile);
        return 0u;
    }
    unsigned int const left = mLength - mReadPosition;
    if (count <= left)
    {
        std::memcpy(destination, mBlock.getData() + mReadPosition, count);
        mReadPosition += count;
        return count;
    }
    if (left > 0u)
    {
        std::memcpy(destination, mBlock.getData() + mReadPosition, left);
    }
    std::memset(static_cast<tZyUInt8*>(destination) + left, 0, count - left);
    mReadPosition = mLength;
    mReadFailed = true;
    return left;
}

// Follows doRead without the copy: a skip past the end stops at the end and sets the failure flag.
void CZyByteStream::readSkip(unsigned int count) const
{
    if (mReadFailed || count == 0u)
    {
        return;
    }
    if (count <= mLength - mReadPosition)
    {
        mReadPosition += count;
        return;
    }
    mReadPosition = mLength;
    mReadFailed = true;
}

unsigned int CZyByteStream::getReadableBytes() const
{
    return mReadFailed ? 0u : mLength - mReadPosition;
}

void CZyByteStream::setReadFailed() const
{
    mReadPosition = mLength;
    mReadFailed = true;
}

bool CZyByteStream::isReadFailed() const
{
    return mReadFailed;
}

// Appends up to count bytes behind mLength and returns how many arrived; the read position stays.
unsigned int CZyByteStream::readFromIStream(IZyIStream const& stream, unsigned int count)
{
    if (static_cast<tZyUInt64>(mLength) + count > 0xFFFFFFFFu)
    {
        count = 0xFFFFFFFFu - mLength;
    }
    unsigned int const readable = stream.getReadableBytes();
    if (readable != IZyIStream::sUnknownLength)
    {
        if (count > readable)
        {
            count = readable;
        }
        // A known size is reserved in one step. count is already limited to what the stream can
        // give, so a huge request does not cost a huge block.
        reserve(mLength + count, mBlock.isShared());
    }
    else if (count == 0u)
    {
        reserve(mLength, mBlock.isShared());
    }
    // A stream of unknown size grows the block only with what arrives.
    if (count == 0u)
    {
        return 0u;
    }
    unsigned int const start = mLength;
    unsigned int const got = ZyPrivate::readBounded(stream, count,
                                                    [this, start](unsigned int size)
                                                    {
                                                        // reserve may replace the block, so the target
                                                        // address is worked out anew on each call.
                                                        reserve(start + size, mBlock.isShared());
                                                        return writableData() + start;
                                                    });
    // Set from the bytes that arrived, so a short read adds no unwritten bytes to the content.
    mLength = start + got;
    return got;
}

// Takes the text up to the first NUL or the end and moves the read position past it and its NUL.
// From ab, NUL, cd the first call gives ab and advances by 3, the second gives cd.
CZyString CZyByteStream::toString() const
{
    CZyString result;
    if (mReadPosition > mLength)
    {
        doCheapAssert(291, sFile);
        return result;
    }
    if (mReadPosition == mLength)
    {
        return result;
    }
    char const* const text = reinterpret_cast<char const*>(mBlock.getData()) + mReadPosition;
    unsigned int const left = mLength - mReadPosition;
    void const* const nul = std::memchr(text, 0, left);
    unsigned int const textLength =
        nul != nullptr ? static_cast<unsigned int>(static_cast<char const*>(nul) - text) : left;
    result.append(text, textLength);
    unsigned int const taken = result.getByteLength();
    unsigned int advance = taken;
    // Text that is cut short by a bad sequence would otherwise be found
    // again by every later call; a text without any good byte is skipped.
    if (taken == textLength || taken == 0u)
    {
        advance = textLength + (nul != nullptr ? 1u : 0u);
    }
    mReadPosition += advance;
    if (mReadPosition > mLength)
    {
        doCheapAssert(355, sFile);
        mReadPosition = mLength;
    }
    return result;
}

// Appends the whole content as hex, whatever the read position. Each byte takes three characters:
// 0x4F becomes 4F and a space.
void CZyByteStream::dump(CZyString& out) const
{
    static char const hex[] = "0123456789ABCDEF";
    out.reserve(out.getByteLength() + 3u * mLength);
    tZyUInt8 const* const data = mBlock.getData();
    for (unsigned int i = 0; i < mLength; ++i)
    {
        char const item[3] = {hex[data[i] >> 4], hex[data[i] & 0x0Fu], ' '};
        out.internalAppend(item, 3u);
    }
}

// Copies out of the stream by absolute offset and leaves the read position alone;
// CZyBuffer::copyTo goes the other way.
unsigned int CZyByteStream::copyTo(void* destination, unsigned int count, unsigned int offset) const
{
    if (destination == nullptr || offset >= mLength)
    {
        return 0u;
    }
    unsigned int const left = mLength - offset;
    unsigned int const n = count < left ? count : left;
    std::memcpy(destination, mBlock.getData() + offset, n);
    return n;
}

bool CZyByteStream::operator==(CZyByteStream const& other) const
{
    if (this == &other)
    {
        return true;
    }
    if (mLength != other.mLength)
    {
        return false;
    }
    // Content starts at the first byte of the block, so the same block with the same length means
    // equal bytes. Read positions do not count.
    if (mLength == 0u || mBlock.mBlock == other.mBlock.mBlock)
    {
        return true;
    }
    return std::memcmp(mBlock.getData(), other.mBlock.getData(), mLength) == 0;
}

void CZyByteStream::toDSIStream(IZyOStream& stream) const
{
    stream.align(4u);
    stream << *this;
}

void CZyByteStream::fromDSIStream(IZyIStream const& stream)
{
    // Mirrors the alignment in toDSIStream, so both ends agree on where the data starts.
    stream.align(4u);
    CZyRCMemoryBuffer block;
    stream >> block;
    mBlock = block;
    mLength = block.getSize();
    mReadPosition = 0u;
    mReadFailed = false;
}

// Writes the length, then the bytes; an empty stream is just the length 0.
IZyOStream& operator<<(IZyOStream& stream, CZyByteStream const& bs)
{
    unsigned int const n = bs.getLength();
    stream << n;
    if (n > 0u)
    {
        stream.write(bs.getData(), n);
    }
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyByteStream& bs)
{
    bs.mReadPosition = 0u;
    bs.mReadFailed = false;
    unsigned int n = 0;
    stream >> n;
    // Emptied before the length is judged, so a zero or refused length leaves an empty stream.
    bs.mLength = 0u;
    if (n == 0u || !stream.checkReadLength(n))
    {
        return stream;
    }
    unsigned int const got = ZyPrivate::readBounded(stream, n,
                                                    [&bs](unsigned int size)
                                                    {
                                                        bs.reserve(size, bs.mBlock.isShared());
                                                        return bs.writableData();
                                                    });
    // Only the bytes actually read count as written.
    bs.mLength = got;
    // The bytes that arrived are kept, but the source is marked as failed so that the caller can
    // tell the content is short.
    if (got < n)
    {
        stream.setReadFailed();
    }
    return stream;
}
