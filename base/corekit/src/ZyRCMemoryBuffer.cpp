#include <corekit/ZyRCMemoryBuffer.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAtomic.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyMemory.hpp>
#include <corekit/ZyOStream.hpp>

#include "ZyStreamRead.hpp"

#include <cstring>

namespace
{
char const* const sFile = "CZyRCMemoryBuffer";
unsigned int const sBlockHeader = 16u;
} // namespace

SZyRCMemoryBlock CZyRCMemoryBuffer::sNullBuffer = {1u, 0u, nullptr};

SZyRCMemoryBlock* CZyRCMemoryBuffer::allocBlock(unsigned int size)
{
    if (size == 0u)
    {
        return &sNullBuffer;
    }
    tZyUInt64 const bytes = ((static_cast<tZyUInt64>(size) + 7u) & ~static_cast<tZyUInt64>(7u)) + sBlockHeader;
    // A size that cannot be represented takes the router's exhaustion path.
    void* const mem = ZyMemory::allocChecked(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<tZyUInt32>(bytes));
    SZyRCMemoryBlock* const block = static_cast<SZyRCMemoryBlock*>(mem);
    block->refCount = 1u;
    block->size = size;
    block->data = static_cast<tZyUInt8*>(mem) + sBlockHeader;
    return block;
}

CZyRCMemoryBuffer::CZyRCMemoryBuffer(unsigned int size) : mBlock(allocBlock(size)) {}

CZyRCMemoryBuffer::CZyRCMemoryBuffer(CZyRCMemoryBuffer const& other) : mBlock(other.mBlock)
{
    addRef();
}

CZyRCMemoryBuffer& CZyRCMemoryBuffer::operator=(CZyRCMemoryBuffer const& other)
{
    if (mBlock != other.mBlock)
    {
        SZyRCMemoryBlock* const block = other.mBlock;
        if (block != &sNullBuffer)
        {
            ZyAtomic::increment(block->refCount);
        }
        removeRef();
        mBlock = block;
    }
    return *this;
}

CZyRCMemoryBuffer::~CZyRCMemoryBuffer()
{
    removeRef();
}

void CZyRCMemoryBuffer::addRef()
{
    if (mBlock != &sNullBuffer)
    {
        ZyAtomic::increment(mBlock->refCount);
    }
}

void CZyRCMemoryBuffer::removeRef()
{
    SZyRCMemoryBlock* const block = mBlock;
    mBlock = &sNullBuffer;
    if (block != &sNullBuffer && !ZyAtomic::testDecrement(block->refCount))
    {
        ZyMemory::release(block);
    }
}

tZyUInt8* CZyRCMemoryBuffer::getBuffer()
{
    if (isShared())
    {
        doCheapAssert(264, sFile);
    }
    return mBlock->data;
}

bool CZyRCMemoryBuffer::operator==(CZyRCMemoryBuffer const& other) const
{
    if (this == &other || mBlock == other.mBlock)
    {
        return true;
    }
    if (mBlock->data == nullptr || other.mBlock->data == nullptr)
    {
        return false;
    }
    return mBlock->size == other.mBlock->size && std::memcmp(mBlock->data, other.mBlock->data, mBlock->size) == 0;
}

IZyOStream& operator<<(IZyOStream& stream, CZyRCMemoryBuffer const& buffer)
{
    unsigned int const size = buffer.getSize();
    stream << size;
    if (size > 0u && stream.write(buffer.getData(), size) != size)
    {
        doCheapAssert(210, sFile);
    }
    return stream;
}

namespace
{
// Gives the buffer a block of its own of the given size; used while a
// body is read, so that growth copies what was read so far.
struct CBlockGrower : public CZyRCMemoryBuffer
{
    unsigned char* grow(unsigned int size)
    {
        SZyRCMemoryBlock* const bigger = allocBlock(size);
        unsigned int const keep = getSize() < size ? getSize() : size;
        if (keep > 0u)
        {
            std::memcpy(bigger->data, rawData(), keep);
        }
        removeRef();
        mBlock = bigger;
        return rawData();
    }

    void shrinkTo(unsigned int size) { setSizeInPlace(size); }
};
} // namespace

IZyIStream const& operator>>(IZyIStream const& stream, CZyRCMemoryBuffer& buffer)
{
    unsigned int n = 0;
    stream >> n;
    buffer.removeRef();
    if (n == 0u)
    {
        return stream;
    }
    if (!stream.checkReadLength(n))
    {
        return stream;
    }
    CBlockGrower body;
    unsigned int const got = ZyPrivate::readBounded(stream, n, [&body](unsigned int size) { return body.grow(size); });
    if (got < n)
    {
        // Only the bytes actually read become content.
        stream.setReadFailed();
        if (got == 0u)
        {
            return stream;
        }
        body.shrinkTo(got);
    }
    buffer = body;
    return stream;
}
