/*
 * Gives a reference-counted memory block the operations of a resizable byte buffer, and wraps a
 * second kind of block that carries its capacity in a header. CZyBuffer may share its block with
 * other buffers and byte streams, so changes are made in a block of its own. Growing goes through
 * reserve and resize, which replace mBlock, so pointers into the old data must be fetched again
 * afterwards.
 */
#include <corekit/ZyBuffer.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <cstdint>
#include <cstring>
#include <new>

namespace
{
char const* const sFile = "CZyBuffer";
}

CZyBuffer::CZyBuffer(CZyByteStream const& stream) : CZyRCMemoryBuffer(stream.getMemoryBuffer())
{
    // The block can be larger than the bytes the stream has used, so it is cut to the stream's
    // length. While the block is shared, force gives this buffer its own copy even if the sizes
    // agree.
    resize(stream.getLength(), isShared());
}

CZyBuffer& CZyBuffer::operator=(CZyBuffer const& other)
{
    CZyRCMemoryBuffer::operator=(other);
    return *this;
}

CZyBuffer& CZyBuffer::operator=(CZyByteStream const& stream)
{
    CZyRCMemoryBuffer::operator=(stream.getMemoryBuffer());
    resize(stream.getLength(), isShared());
    return *this;
}

// Moves to a new block and keeps what fits of the old content; bytes added by growing are not set
// here. force asks for a new block even at equal size, which is how callers leave a shared one.
void CZyBuffer::resize(unsigned int size, bool force)
{
    if (size == mBlock->size && !force)
    {
        return;
    }
    SZyRCMemoryBlock* const block = allocBlock(size);
    unsigned int const keep = size < mBlock->size ? size : mBlock->size;
    if (keep > 0u)
    {
        std::memcpy(block->data, mBlock->data, keep);
    }
    // Given up after the copy, because this may be the last reference to the old bytes.
    removeRef();
    mBlock = block;
}

void CZyBuffer::reserve(unsigned int size, bool force)
{
    if (size <= mBlock->size && !force)
    {
        return;
    }
    // With force, a smaller request keeps the present size, so no content is lost.
    resize(size > mBlock->size ? size : mBlock->size, force);
}

void CZyBuffer::truncate(unsigned int size)
{
    if (size < mBlock->size)
    {
        if (isShared())
        {
            // The other holders keep their bytes; this buffer takes a copy.
            doCheapAssert(79, sFile);
            resize(size, true);
            return;
        }
        setSizeInPlace(size);
    }
    else if (size > mBlock->size)
    {
        resize(size);
    }
}

// Copies into this buffer, while copyFrom copies out of it. The buffer grows to offset + count if
// needed and does not shrink.
unsigned int CZyBuffer::copyTo(void const* source, unsigned int count, unsigned int offset)
{
    if (source == nullptr)
    {
        return 0u;
    }
    if (static_cast<tZyUInt64>(offset) + count > 0xFFFFFFFFu)
    {
        doCheapAssert(120, sFile);
        return 0u;
    }
    // A source inside this buffer's block must survive the reallocation.
    CZyRCMemoryBuffer keep;
    std::uintptr_t const src = reinterpret_cast<std::uintptr_t>(source);
    std::uintptr_t const data = reinterpret_cast<std::uintptr_t>(mBlock->data);
    if (mBlock->data != nullptr && src >= data && src < data + mBlock->size)
    {
        // The extra reference also makes isShared() true, so reserve below moves to a new block
        // while source stays readable in the old one.
        keep = *this;
    }
    unsigned int const oldSize = mBlock->size;
    reserve(offset + count, isShared());
    // Clears the gap: with 4 bytes held and offset 6, bytes 4 and 5 become 0.
    if (offset > oldSize)
    {
        std::memset(rawData() + oldSize, 0, offset - oldSize);
    }
    if (count > 0u)
    {
        std::memmove(rawData() + offset, source, count);
    }
    return count;
}

unsigned int CZyBuffer::copyFrom(void* destination, unsigned int count, unsigned int offset) const
{
    if (destination == nullptr || offset >= mBlock->size)
    {
        return 0u;
    }
    unsigned int const left = mBlock->size - offset;
    unsigned int const n = count < left ? count : left;
    std::memcpy(destination, mBlock->data + offset, n);
    return n;
}

void CZyBuffer::toDSIStream(IZyOStream& stream) const
{
    stream.align(4u);
    stream << static_cast<CZyRCMemoryBuffer const&>(*this);
}

void CZyBuffer::fromDSIStream(IZyIStream const& stream)
{
    stream.align(4u);
    stream >> static_cast<CZyRCMemoryBuffer&>(*this);
}

// ---------------------------------------------------------- raw memory block

namespace
{
// Space before the data: the capacity takes the first 4 bytes, and 8 keeps the data aligned to 8
// if the block is.
unsigned int const sRawHeader = 8u;
}

CZyRawMemoryBuffer::CZyRawMemoryBuffer(unsigned int capacity) : CZyRawMemoryBuffer(capacity, nullptr, nullptr) {}

CZyRawMemoryBuffer::CZyRawMemoryBuffer(unsigned int capacity, tAllocator allocator, tReleaser releaser)
    : mBlock(nullptr), mReleaser(releaser), mOwnAllocation(allocator == nullptr)
{
    unsigned int const adjusted = adjustCapacity(capacity);
    std::size_t const bytes = static_cast<std::size_t>(adjusted) + sRawHeader;
    if (allocator == nullptr)
    {
        mBlock = ::operator new(bytes);
    }
    else if (bytes <= 0xFFFFFFFFu)
    {
        mBlock = allocator(static_cast<unsigned int>(bytes));
    }
    if (mBlock != nullptr)
    {
        *static_cast<tZyUInt32*>(mBlock) = adjusted;
    }
}

CZyRawMemoryBuffer::~CZyRawMemoryBuffer()
{
    if (mBlock == nullptr)
    {
        return;
    }
    // Memory from a custom allocator must not go to operator delete, so the constructor records
    // where the block came from.
    if (mOwnAllocation)
    {
        ::operator delete(mBlock);
    }
    else if (mReleaser != nullptr)
    {
        mReleaser(mBlock);
    }
}

unsigned int CZyRawMemoryBuffer::getCapacity() const
{
    return mBlock != nullptr ? *static_cast<tZyUInt32 const*>(mBlock) : 0u;
}

tZyUInt8* CZyRawMemoryBuffer::getData() const
{
    return mBlock != nullptr ? static_cast<tZyUInt8*>(mBlock) + sRawHeader : nullptr;
}
