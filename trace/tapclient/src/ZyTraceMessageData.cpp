#include <tapclient/ZyTraceMessageData.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZySyslog.hpp>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

unsigned char gblTraceSIDInfoSentFlag = 0;

typedef CZyTraceMessageData::CZyBodyStream::SZyData SZyData;

namespace
{
const unsigned sMinCapacity = 16;
const unsigned sSpare = 3;

std::size_t blockSize(unsigned capacity)
{
    return offsetof(SZyData, body) + capacity + sSpare;
}
} // namespace

CZyTraceMessageData::CZyBodyStream::CZyBodyStream() : mData(nullptr), mCapacity(0), mReadPosition(0) {}

CZyTraceMessageData::CZyBodyStream::~CZyBodyStream()
{
    release(mData);
}

SZyData* CZyTraceMessageData::CZyBodyStream::allocate(unsigned capacity)
{
    void* p = ::operator new(blockSize(capacity));
    memset(p, 0, blockSize(capacity));
    return static_cast<SZyData*>(p);
}

void CZyTraceMessageData::CZyBodyStream::release(SZyData* data)
{
    ::operator delete(data);
}

SZyData* CZyTraceMessageData::CZyBodyStream::detach() const
{
    SZyData* d = mData;
    mData = nullptr;
    mCapacity = 0;
    mReadPosition = 0;
    return d;
}

void CZyTraceMessageData::CZyBodyStream::take(const CZyBodyStream& other) const
{
    if (&other == this)
    {
        return;
    }
    release(mData);
    const unsigned capacity = other.mCapacity;
    const unsigned position = other.mReadPosition;
    mData = other.detach();
    mCapacity = capacity;
    mReadPosition = position;
}

void CZyTraceMessageData::CZyBodyStream::writeString(const char* text, unsigned max, unsigned pad)
{
    if (text == nullptr)
    {
        return;
    }
    std::size_t n = strlen(text);
    if (max != 0 && n > max - 1)
    {
        n = max - 1;
    }
    doWrite(text, static_cast<unsigned>(n));
    unsigned zeros = pad > n ? static_cast<unsigned>(pad - n) : 1u;
    static const tZyUInt8 nul[64] = {};
    while (zeros > 0)
    {
        const unsigned k = zeros < sizeof nul ? zeros : static_cast<unsigned>(sizeof nul);
        doWrite(nul, k);
        zeros -= k;
    }
}

unsigned int CZyTraceMessageData::CZyBodyStream::doWrite(const void* source, unsigned int count)
{
    if (source == nullptr || count == 0)
    {
        return 0;
    }
    const unsigned length = mData != nullptr ? mData->bodyLength : 0;
    if (mData == nullptr || length + count > mCapacity)
    {
        reserve(length + count);
    }
    memcpy(mData->body + length, source, count);
    mData->bodyLength = length + count;
    return count;
}

unsigned CZyTraceMessageData::CZyBodyStream::readFromIStream(const IZyIStream& stream, unsigned n)
{
    if (n == 0)
    {
        return 0;
    }
    const unsigned length = mData != nullptr ? mData->bodyLength : 0;
    if (mData == nullptr || length + n > mCapacity)
    {
        reserve(length + n);
    }
    const unsigned got = stream.read(mData->body + length, n);
    mData->bodyLength = length + got;
    return got;
}

void CZyTraceMessageData::CZyBodyStream::reserve(unsigned capacity)
{
    SZyData* block = allocate(capacity);
    if (mData != nullptr)
    {
        const unsigned keep = mData->bodyLength < capacity ? mData->bodyLength : capacity;
        memcpy(block, mData, offsetof(SZyData, body) + keep);
        block->bodyLength = keep;
        release(mData);
    }
    mData = block;
    mCapacity = capacity;
}

void CZyTraceMessageData::CZyBodyStream::reset(unsigned char kind, unsigned char value, unsigned short capacity)
{
    const unsigned want = capacity > sMinCapacity ? capacity : sMinCapacity;
    mReadPosition = 0;
    if (mData == nullptr || mCapacity < want)
    {
        const tZyUInt16 shortLength = mData != nullptr ? mData->shortLength : 0;
        release(mData);
        mData = allocate(want);
        mCapacity = want;
        mData->shortLength = shortLength;
    }
    mData->kind = kind;
    mData->value = value;
    mData->bodyLength = 0;
}

tZyUInt8 CZyTraceMessageData::CZyBodyStream::readUInt8() const
{
    tZyUInt8 v = 0;
    doRead(&v, 1);
    return v;
}

tZyUInt16 CZyTraceMessageData::CZyBodyStream::readUInt16() const
{
    tZyUInt16 v = 0;
    doRead(&v, 2);
    return v;
}

tZyUInt32 CZyTraceMessageData::CZyBodyStream::readUInt32() const
{
    tZyUInt32 v = 0;
    doRead(&v, 4);
    return v;
}

tZyUInt8 CZyTraceMessageData::CZyBodyStream::readUInt8(unsigned position) const
{
    tZyUInt8 v = 0;
    if (mData != nullptr && position < mData->bodyLength)
    {
        v = mData->body[position];
    }
    return v;
}

tZyUInt16 CZyTraceMessageData::CZyBodyStream::readUInt16(unsigned position) const
{
    tZyUInt16 v = 0;
    if (mData != nullptr && position <= mData->bodyLength && mData->bodyLength - position >= 2)
    {
        memcpy(&v, mData->body + position, 2);
    }
    return v;
}

tZyUInt32 CZyTraceMessageData::CZyBodyStream::readUInt32(unsigned position) const
{
    tZyUInt32 v = 0;
    if (mData != nullptr && position <= mData->bodyLength && mData->bodyLength - position >= 4)
    {
        memcpy(&v, mData->body + position, 4);
    }
    return v;
}

unsigned int CZyTraceMessageData::CZyBodyStream::doRead(void* destination, unsigned int count) const
{
    if (mData == nullptr || destination == nullptr || mReadPosition >= mData->bodyLength)
    {
        return 0;
    }
    const unsigned left = mData->bodyLength - mReadPosition;
    const unsigned n = count < left ? count : left;
    memcpy(destination, mData->body + mReadPosition, n);
    mReadPosition += n;
    return n;
}

unsigned int CZyTraceMessageData::CZyBodyStream::getReadableBytes() const
{
    return mData != nullptr && mReadPosition < mData->bodyLength ? mData->bodyLength - mReadPosition : 0;
}

bool CZyTraceMessageData::CZyBodyStream::waitToRead(int)
{
    return true;
}

void CZyTraceMessageData::CZyBodyStream::ready() {}

void CZyTraceMessageData::CZyBodyStream::flush() {}

bool CZyTraceMessageData::CZyBodyStream::waitToWrite(int)
{
    return true;
}

const tZyUInt8* CZyTraceMessageData::CZyBodyStream::getStreamPtr() const
{
    if (!ZY_ASSERT_MSG(mData != nullptr, "empty trace message"))
    {
        return nullptr;
    }
    return mData->record();
}

unsigned CZyTraceMessageData::CZyBodyStream::getStreamLength() const
{
    if (!ZY_ASSERT_MSG(mData != nullptr, "empty trace message"))
    {
        return 0;
    }
    return mData->recordLength();
}

void CZyTraceMessageData::CZyBodyStream::setShortLength(tZyUInt16 length)
{
    if (mData != nullptr)
    {
        mData->shortLength = length;
    }
}

void CZyTraceMessageData::CZyBodyStream::finish()
{
    if (mData != nullptr)
    {
        const tZyUInt32 n = mData->bodyLength + (mData->kind == ZyTraceRecord::CALLBACK_RETVAL ? 4u : 0u);
        mData->shortLength = static_cast<tZyUInt16>(n);
    }
}

void CZyTraceMessageData::CZyBodyStream::dump(CZyString& out) const
{
    if (mData == nullptr)
    {
        return;
    }
    char hex[8];
    const tZyUInt8* rec = mData->record();
    for (unsigned i = 0; i < 4; ++i)
    {
        snprintf(hex, sizeof hex, "%.2X ", rec[i]);
        out.append(hex);
    }
    for (unsigned i = 0; i < mData->bodyLength; ++i)
    {
        snprintf(hex, sizeof hex, "%.2X ", mData->body[i]);
        out.append(hex);
    }
}

bool CZyTraceMessageData::CZyBodyStream::operator==(const CZyBodyStream& other) const
{
    if (mData == nullptr || other.mData == nullptr)
    {
        return mData == other.mData;
    }
    return mData->bodyLength == other.mData->bodyLength &&
           memcmp(mData->record(), other.mData->record(), mData->recordLength()) == 0;
}

// ---------------------------------------------------------------------------

CZyTraceMessageData::CZyTraceMessageData() {}

CZyTraceMessageData::CZyTraceMessageData(unsigned char kind, unsigned char value, unsigned short capacity)
{
    mBody.reset(kind, value, capacity);
    mBody.setShortLength(capacity);
}

CZyTraceMessageData::CZyTraceMessageData(const void* raw, unsigned length)
{
    if (raw == nullptr || length == 0)
    {
        return;
    }
    if (!ZY_ASSERT_MSG(length >= 9, "trace record too short"))
    {
        return;
    }
    tZyUInt32 bodyLength = 0;
    memcpy(&bodyLength, static_cast<const tZyUInt8*>(raw) + 4, 4);
    if (!ZY_ASSERT_MSG(bodyLength == length - 8, "trace record length mismatch"))
    {
        return;
    }
    mBody.reserve(length - 8);
    SZyData* d = const_cast<SZyData*>(reinterpret_cast<const SZyData*>(mBody.getStreamPtr() - offsetof(SZyData, kind)));
    memcpy(&d->kind, raw, length);
}

CZyTraceMessageData::CZyTraceMessageData(const CZyTraceMessageData& other)
{
    mBody.take(other.mBody);
}

CZyTraceMessageData& CZyTraceMessageData::operator=(const CZyTraceMessageData& other)
{
    mBody.take(other.mBody);
    return *this;
}

CZyTraceMessageData CZyTraceMessageData::lossRecord(unsigned lost, tZyUInt32 timeMs, tZyUInt32 pid)
{
    char text[64];
    snprintf(text, sizeof text, "%u trace messages lost!", lost);
    CZyTraceMessageData message(ZyTraceRecord::TEXT, 0x20, 64);
    message.writeUInt32(timeMs);
    message.writeUInt32(pid);
    message.writeUInt32(0);
    message.writeUInt32(0);
    message.writeString(text, 400, 0);
    message.finish();
    return message;
}

CZyTraceMessageData CZyTraceMessageData::dup() const
{
    CZyTraceMessageData copy;
    if (!mBody.isEmpty())
    {
        copy.mBody.reserve(mBody.getCapacity());
        SZyData* d =
            const_cast<SZyData*>(reinterpret_cast<const SZyData*>(copy.mBody.getStreamPtr() - offsetof(SZyData, kind)));
        memcpy(&d->kind, mBody.getStreamPtr(), mBody.getStreamLength());
    }
    return copy;
}

namespace
{
unsigned readFully(const IZyIStream& stream, void* buffer, unsigned n)
{
    unsigned got = 0;
    while (got < n)
    {
        const unsigned k = stream.read(static_cast<tZyUInt8*>(buffer) + got, n - got);
        if (k == 0)
        {
            break;
        }
        got += k;
    }
    return got;
}
} // namespace

IZyIStream const& operator>>(IZyIStream const& stream, CZyTraceMessageData& msg)
{
    tZyUInt8 head[4];
    tZyUInt32 bodyLength = 0;
    if (readFully(stream, head, 4) != 4 || readFully(stream, &bodyLength, 4) != 4)
    {
        return stream;
    }
    if (bodyLength > ZyTraceRecord::sMaxBodyLength)
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "Failed to read message from stream: message too big (size=%u)",
                         bodyLength);
        return stream;
    }
    CZyTraceMessageData::CZyBodyStream& body = msg.body();
    body.reset(head[0], head[1], static_cast<unsigned short>(bodyLength));
    tZyUInt16 shortLength = 0;
    memcpy(&shortLength, head + 2, 2);
    body.setShortLength(shortLength);
    unsigned left = bodyLength;
    while (left > 0)
    {
        const unsigned k = body.readFromIStream(stream, left);
        if (k == 0)
        {
            break;
        }
        left -= k;
    }
    return stream;
}

IZyOStream& operator<<(IZyOStream& stream, const SZyData& data)
{
    stream.write(data.record(), data.recordLength());
    return stream;
}
