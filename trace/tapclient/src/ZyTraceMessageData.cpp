#include <tapclient/ZyTraceMessageData.hpp>
#include <tapclient/ZyTraceFormat.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZySyslog.hpp>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZY_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZY_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZY_POOL_POISON(p, n) ((void)(p), (void)(n))
#define ZY_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

unsigned char gblTraceSIDInfoSentFlag = 0;

typedef CZyTraceMessageData::CZyBodyStream::SZyData SZyData;

namespace
{
const unsigned sMinCapacity = 16;
// SZyData::pooled of a block in the caller's storage.
const tZyUInt32 sBorrowed = 2;
const unsigned sSpare = CZyTraceMessageData::CZyBodyStream::sSpare;

std::size_t blockSize(unsigned capacity)
{
    return offsetof(SZyData, body) + capacity + sSpare;
}

// Records are made in one thread and freed in another (a server's dispatch
// thread and its writer, a client and its flush thread), where the heap
// takes a lock per block. Blocks of one small size instead go back to this
// thread's list, or when that is full to a shared list, pushed one at a
// time and taken all at once, so the common path takes no lock; beyond the
// bound they go back to the heap.
const std::size_t sPooledBlock = CZyTraceMessageData::CZyBodyStream::sPooledBlock;
const unsigned sPooledCapacity = CZyTraceMessageData::CZyBodyStream::sPooledCapacity;
static_assert(offsetof(SZyData, body) + sPooledCapacity + sSpare == sPooledBlock, "a pooled block holds its capacity");
// The link stays usable while a block waits in a list.
const std::size_t sLinkBytes = sizeof(SZyData*);

std::atomic<SZyData*> sSharedFirst{nullptr};
std::atomic<unsigned> sSharedCount{0};

// A pooled block the lists have no room for.
void heapFree(SZyData* block)
{
    ZY_POOL_UNPOISON(reinterpret_cast<char*>(block) + sLinkBytes, sPooledBlock - sLinkBytes);
    ::operator delete(block);
}

// A thread's own list: count is what it released into the list since the
// list was last empty (at most sPoolPerThread), so the list holds at most
// that and one take of the shared list.
struct SThreadBlocks
{
    SZyData* first = nullptr;
    unsigned count = 0;
    bool gone = false;

    ~SThreadBlocks()
    {
        // What the thread kept goes to the others; a release after this
        // point bypasses the thread's list.
        gone = true;
        while (first != nullptr)
        {
            SZyData* block = first;
            first = block->link;
            giveShared(block);
        }
        count = 0;
    }

    static void giveShared(SZyData* block)
    {
        if (sSharedCount.fetch_add(1, std::memory_order_relaxed) >= CZyTraceMessageData::CZyBodyStream::sPoolShared)
        {
            sSharedCount.fetch_sub(1, std::memory_order_relaxed);
            heapFree(block);
            return;
        }
        // Pushes race only with other pushes and with taking the whole list,
        // so a changed first block is all the exchange has to notice.
        SZyData* first = sSharedFirst.load(std::memory_order_relaxed);
        do
        {
            block->link = first;
        } while (
            !sSharedFirst.compare_exchange_weak(first, block, std::memory_order_release, std::memory_order_relaxed));
    }
};

thread_local SThreadBlocks tBlocks;

SZyData* takePooled()
{
    SThreadBlocks& own = tBlocks;
    if (own.first == nullptr && !own.gone && sSharedFirst.load(std::memory_order_relaxed) != nullptr)
    {
        // The shared count starts again with the list (a push between the
        // two steps is forgotten until the next take).
        SZyData* taken = sSharedFirst.exchange(nullptr, std::memory_order_acquire);
        sSharedCount.store(0, std::memory_order_relaxed);
        own.first = taken;
    }
    SZyData* block = own.first;
    if (block != nullptr)
    {
        own.first = block->link;
        if (own.first == nullptr)
        {
            own.count = 0;
        }
        ZY_POOL_UNPOISON(reinterpret_cast<char*>(block) + sLinkBytes, sPooledBlock - sLinkBytes);
        return block;
    }
    block = static_cast<SZyData*>(::operator new(sPooledBlock));
    block->pooled = 1;
    return block;
}

void givePooled(SZyData* block)
{
    SThreadBlocks& own = tBlocks;
    ZY_POOL_POISON(reinterpret_cast<char*>(block) + sLinkBytes, sPooledBlock - sLinkBytes);
    if (!own.gone && own.count < CZyTraceMessageData::CZyBodyStream::sPoolPerThread)
    {
        block->link = own.first;
        own.first = block;
        ++own.count;
        return;
    }
    SThreadBlocks::giveShared(block);
}
} // namespace

CZyTraceMessageData::CZyBodyStream::CZyBodyStream() : mData(nullptr), mCapacity(0), mReadPosition(0) {}

CZyTraceMessageData::CZyBodyStream::~CZyBodyStream()
{
    release(mData);
}

SZyData* CZyTraceMessageData::CZyBodyStream::allocate(unsigned capacity)
{
    // Zero as far as this capacity reaches, also in a larger pooled block.
    if (capacity <= sPooledCapacity)
    {
        SZyData* block = takePooled();
        memset(block, 0, blockSize(capacity));
        block->pooled = 1;
        return block;
    }
    void* p = ::operator new(blockSize(capacity));
    memset(p, 0, blockSize(capacity));
    return static_cast<SZyData*>(p);
}

void CZyTraceMessageData::CZyBodyStream::release(SZyData* data)
{
    if (data == nullptr)
    {
        return;
    }
    if (data->pooled == sBorrowed)
    {
        return;
    }
    if (data->pooled != 0)
    {
        givePooled(data);
        return;
    }
    ::operator delete(data);
}

unsigned CZyTraceMessageData::CZyBodyStream::pooledBlocks()
{
    return sSharedCount.load(std::memory_order_relaxed) + tBlocks.count;
}

SZyData* CZyTraceMessageData::CZyBodyStream::detach() const
{
    SZyData* d = mData;
    if (d != nullptr && d->pooled == sBorrowed)
    {
        // The caller's storage stays with the caller: a pooled block of the
        // same capacity takes the record (what take() keeps), zero after it.
        const unsigned length = d->bodyLength;
        SZyData* own = takePooled();
        memcpy(own, d, offsetof(SZyData, body) + length);
        memset(own->body + length, 0, sPooledCapacity + sSpare - length);
        own->pooled = 1;
        d = own;
    }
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

void CZyTraceMessageData::CZyBodyStream::borrow(void* storage, unsigned char kind, unsigned char value,
                                                unsigned short shortLength)
{
    release(mData);
    // The header only: the body is written before it is read.
    SZyData* block = static_cast<SZyData*>(storage);
    block->link = nullptr;
    block->origin = 0;
    block->pooled = sBorrowed;
    block->kind = kind;
    block->value = value;
    block->shortLength = shortLength;
    block->bodyLength = 0;
    mData = block;
    mCapacity = sPooledCapacity;
    mReadPosition = 0;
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

void CZyTraceMessageData::CZyBodyStream::writeFormatted(unsigned max, const char* format, va_list args)
{
    if (max == 0 || format == nullptr)
    {
        return;
    }
    const unsigned length = mData != nullptr ? mData->bodyLength : 0;
    if (mData == nullptr || length + 1 > mCapacity)
    {
        reserve(length + 1);
    }
    // First into the room the block has; a longer text once more into a
    // block of its length (at most max - 1 characters).
    unsigned size = mCapacity - length < max ? mCapacity - length : max;
    va_list again;
    va_copy(again, args);
    int n = ZyTraceFormat::format(reinterpret_cast<char*>(mData->body + length), size, format, args);
    if (n >= 0 && static_cast<unsigned>(n) >= size && size < max)
    {
        size = static_cast<unsigned>(n) + 1 < max ? static_cast<unsigned>(n) + 1 : max;
        reserve(length + size);
        n = ZyTraceFormat::format(reinterpret_cast<char*>(mData->body + length), size, format, again);
    }
    va_end(again);
    const unsigned k = n <= 0 ? 0 : static_cast<unsigned>(n) < size ? static_cast<unsigned>(n) : size - 1;
    mData->body[length + k] = 0;
    mData->bodyLength = length + k + 1;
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
        const tZyUInt32 pooled = block->pooled;
        memcpy(block, mData, offsetof(SZyData, body) + keep);
        block->pooled = pooled;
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

CZyTraceMessageData::CZyTraceMessageData(SZyLocalBlock& block, unsigned char kind, unsigned char value)
{
    mBody.borrow(block.bytes, kind, value, static_cast<unsigned short>(CZyBodyStream::sPooledCapacity));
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

namespace
{
// The record's header read: a block for its body, or false for a body
// above the reader's limit.
bool startRecord(CZyTraceMessageData::CZyBodyStream& body, const tZyUInt8* head, tZyUInt32 bodyLength)
{
    if (bodyLength > ZyTraceRecord::sMaxBodyLength)
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "Failed to read message from stream: message too big (size=%u)",
                         bodyLength);
        return false;
    }
    body.reset(head[0], head[1], static_cast<unsigned short>(bodyLength));
    tZyUInt16 shortLength = 0;
    memcpy(&shortLength, head + 2, 2);
    body.setShortLength(shortLength);
    return true;
}
} // namespace

unsigned CZyTraceMessageData::readFrom(const void* bytes, unsigned n)
{
    const tZyUInt8* at = static_cast<const tZyUInt8*>(bytes);
    if (at == nullptr || n < ZyTraceRecord::sHeaderSize)
    {
        return n;
    }
    tZyUInt32 bodyLength = 0;
    memcpy(&bodyLength, at + 4, 4);
    if (!startRecord(mBody, at, bodyLength))
    {
        return ZyTraceRecord::sHeaderSize;
    }
    const unsigned left = n - ZyTraceRecord::sHeaderSize;
    const unsigned take = bodyLength < left ? bodyLength : left;
    mBody.doWrite(at + ZyTraceRecord::sHeaderSize, take);
    return ZyTraceRecord::sHeaderSize + take;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyTraceMessageData& msg)
{
    tZyUInt8 head[4];
    tZyUInt32 bodyLength = 0;
    if (readFully(stream, head, 4) != 4 || readFully(stream, &bodyLength, 4) != 4)
    {
        return stream;
    }
    CZyTraceMessageData::CZyBodyStream& body = msg.body();
    if (!startRecord(body, head, bodyLength))
    {
        return stream;
    }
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
