/*
 * Stores message bytes in a growable heap array and moves stream positions over it. Reads and
 * writes are all or nothing: they return the full length or 0, and a stream advances by just that
 * result. Writes past the end grow the array first, which may move it, so pointers into it don't
 * survive a write.
 */
#include <someip/Logger.hpp>
#include <someip/SomeIPBuffer.hpp>

#include <cstdlib>
#include <cstring>

using namespace SomeIP;

namespace
{
const uint32_t kMaxInitial = 0x10000000u;
// The highest power of two in 32 bits; for a larger request the doubling in expand() would wrap to
// 0 and never end.
const uint32_t kMaxGrowth = 0x80000000u;

// The end of [pos, pos + len), false when it does not fit in 32 bits.
bool endOf(unsigned int pos, unsigned int len, uint32_t& end)
{
    const uint64_t e = static_cast<uint64_t>(pos) + len;
    end = static_cast<uint32_t>(e);
    return e <= UINT32_MAX;
}
} // namespace

// mData is allocated from mSize, so mSize must be declared first. Size 0 still allocates one byte,
// so a null mData means failure. Without data the bytes stay uninitialised.
CSomeIPBufferBase::CSomeIPBufferBase(unsigned char* data, unsigned int size)
    : mSize(size < kMaxInitial ? size : kMaxInitial), mData(static_cast<unsigned char*>(std::malloc(mSize ? mSize : 1)))
{
    if (CLogger::mLogLevel >= 3)
        logDebug() << "CSomeIPBufferBase::CSomeIPBufferBase(" << static_cast<void*>(data) << ", " << size << ")"
                   << CLogger::_ENDLOG;
    if (!mData)
        logError() << "CSomeIPBufferBase::CSomeIPBufferBase(" << static_cast<void*>(data) << ":" << size
                   << "): alloc failed" << CLogger::_ENDLOG;
    else if (data && mSize)
        std::memcpy(mData, data, mSize);
}

CSomeIPBufferBase::~CSomeIPBufferBase()
{
    std::free(mData);
}

// With 16 bytes stored, pos 12 and len 8 end at 20, so nothing is read. A null dst still returns
// len, which lets a stream skip bytes.
unsigned int CSomeIPBufferBase::read(unsigned int pos, unsigned int len, unsigned char* dst) const
{
    uint32_t end;
    if (!endOf(pos, len, end) || end > mSize)
        return 0;
    if (dst && mData && len)
        std::memcpy(dst, mData + pos, len);
    return len;
}

unsigned int CSomeIPBufferBase::write(unsigned int pos, unsigned int len, const unsigned char* src)
{
    uint32_t end;
    if (!endOf(pos, len, end))
        return 0;
    if (end > mSize && expand(end) == 0)
        return 0;
    if (src && mData && len)
        std::memcpy(mData + pos, src, len);
    return len;
}

// Rounds up to a power of two: n = 20 gives 32. On failure the old array and size stay valid.
unsigned int CSomeIPBufferBase::expand(unsigned int n)
{
    if (n > kMaxGrowth)
        return 0;
    uint32_t size = 1;
    while (size < n)
        size <<= 1;
    auto* grown = static_cast<unsigned char*>(std::realloc(mData, size));
    if (!grown)
        return 0;
    mData = grown;
    mSize = size;
    return size;
}

// Returns the padding added, or -1 on failure. At position 10 with n = 8 the rest is 2, so 6 bytes
// of 0xFE bring it to 16.
int CSomeIPStreamBase::align(unsigned int n)
{
    if (n == 0)
        return -1;
    const unsigned int rest = mPos % n;
    if (n == 1 || rest == 0)
        return 0;
    const unsigned int pad = n - rest;
    unsigned char fill[64];
    std::memset(fill, 0xFE, sizeof fill);
    uint32_t end;
    // Room for the whole padding is made up front, so the chunked writes below can't run out
    // halfway.
    if (!endOf(mPos, pad, end) || (end > mBuffer.size() && mBuffer.expand(end) == 0))
        return -1;
    for (unsigned int done = 0; done < pad;)
    {
        const unsigned int chunk = pad - done < sizeof fill ? pad - done : static_cast<unsigned int>(sizeof fill);
        mBuffer.write(mPos + done, chunk, fill);
        done += chunk;
    }
    mPos += pad;
    return static_cast<int>(pad);
}

unsigned int CSomeIPIStream::readThrough(unsigned char* dst, unsigned int len)
{
    const unsigned int n = mBuffer.read(mPos, len, dst);
    mPos += n;
    return n;
}

unsigned int CSomeIPOStream::writeThrough(const unsigned char* src, unsigned int len)
{
    const unsigned int n = mBuffer.write(mPos, len, src);
    mPos += n;
    return n;
}
