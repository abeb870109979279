/*
 * Reads and seeks within a block of memory that the caller owns and has to keep alive. seek picks
 * a handler from a table by direction, and the handlers set mCurrent, which read then advances. A
 * position may be anything from 0 to mSize inclusive; a refused seek sets errno to EINVAL and
 * leaves the position unchanged.
 */
#include <corekit/ZyBufferReader.hpp>

#include <corekit/ZyAssert.hpp>

#include <cerrno>
#include <cstring>

// Indexed by the value of SeekDirection, so the order must follow that enumeration and the size
// must agree with the check in seek.
const CZyBufferReader::SeekFunction CZyBufferReader::ms_seektable[4] = {
    &CZyBufferReader::seek_set, &CZyBufferReader::seek_cur, &CZyBufferReader::seek_end, &CZyBufferReader::seek_none};

CZyBufferReader::CZyBufferReader(const void* data, tZyUInt32 size)
    : mBase(static_cast<const tZyUInt8*>(data)), mSize(size), mCurrent(static_cast<const tZyUInt8*>(data))
{
    if (data == nullptr || size == 0)
    {
        doCheapAssert(120, "CZyBufferReader");
        mSize = 0; // nothing can be read from it
    }
}

bool CZyBufferReader::seek(int offset, SeekDirection direction)
{
    const unsigned int d = static_cast<unsigned int>(direction);
    if (d >= 4)
    {
        errno = EINVAL;
        return false;
    }
    return ms_seektable[d](*this, offset);
}

bool CZyBufferReader::seek_set(CZyBufferReader& reader, int offset)
{
    if (offset < 0 || static_cast<tZyUInt32>(offset) > reader.mSize)
    {
        errno = EINVAL;
        return false;
    }
    reader.mCurrent = reader.mBase + offset;
    return true;
}

bool CZyBufferReader::seek_cur(CZyBufferReader& reader, int offset)
{
    // Added in 64 bits so that a large offset cannot overflow before the range check.
    const long long target = static_cast<long long>(reader.tell()) + offset;
    if (target < 0 || target > static_cast<long long>(reader.mSize))
    {
        errno = EINVAL;
        return false;
    }
    reader.mCurrent = reader.mBase + target;
    return true;
}

bool CZyBufferReader::seek_end(CZyBufferReader& reader, int offset)
{
    // Offsets count back from the end: with size 10, -3 gives position 7. Widening before negating
    // keeps the smallest int from overflowing.
    if (offset > 0 || -static_cast<long long>(offset) > static_cast<long long>(reader.mSize))
    {
        errno = EINVAL;
        return false;
    }
    reader.mCurrent = reader.mBase + reader.mSize + offset;
    return true;
}

bool CZyBufferReader::seek_none(CZyBufferReader&, int)
{
    errno = EINVAL;
    return false;
}

int CZyBufferReader::read(void* destination, int count, int)
{
    if (destination == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    const int left = static_cast<int>(mSize) - tell();
    // The end of the data gives 0, unlike the -1 for a null destination.
    if (count <= 0 || left <= 0)
    {
        return 0;
    }
    const int n = count < left ? count : left;
    std::memcpy(destination, mCurrent, static_cast<std::size_t>(n));
    mCurrent += n;
    return n;
}
