#ifndef COREKIT_ZYBUFFER_HPP
#define COREKIT_ZYBUFFER_HPP

// The system's byte buffer: a CZyRCMemoryBuffer block that is copied before
// it is written while shared. Its size is the block's size.
#include <corekit/ZyRCMemoryBuffer.hpp>

class CZyByteStream;

class CZyBuffer : public CZyRCMemoryBuffer
{
public:
    CZyBuffer() {}
    explicit CZyBuffer(unsigned int size) : CZyRCMemoryBuffer(size) {}
    CZyBuffer(CZyBuffer const& other) : CZyRCMemoryBuffer(other) {}
    // Holds exactly the stream's written bytes.
    explicit CZyBuffer(CZyByteStream const& stream);
    CZyBuffer& operator=(CZyBuffer const& other);
    CZyBuffer& operator=(CZyByteStream const& stream);

    unsigned int getSize() const { return mBlock->size; }

    // New block of that size holding the first min(new, old) bytes; growing
    // leaves the new bytes uninitialised.
    void resize(unsigned int size, bool force);
    void resize(unsigned int size) { resize(size, false); }
    void reserve(unsigned int size, bool force);
    void reserve(unsigned int size) { reserve(size, false); }
    void truncate(unsigned int size);

    // count bytes from source into the buffer at offset (grows as needed).
    unsigned int copyTo(void const* source, unsigned int count, unsigned int offset);
    // Up to count bytes from offset into destination; returns the bytes copied.
    unsigned int copyFrom(void* destination, unsigned int count, unsigned int offset) const;

    void toDSIStream(IZyOStream& stream) const;
    void fromDSIStream(IZyIStream const& stream);
};

// A plain block with a capacity header for callers with their own allocator.
class CZyRawMemoryBuffer
{
public:
    typedef void* (*tAllocator)(unsigned int bytes);
    typedef void (*tReleaser)(void* block);

    static unsigned int adjustCapacity(unsigned int n) { return n < 8u ? 8u : n; }

    explicit CZyRawMemoryBuffer(unsigned int capacity);
    // A null allocator means the global operator new. A block from a custom
    // allocator is given to the releaser, or left to the caller without one.
    CZyRawMemoryBuffer(unsigned int capacity, tAllocator allocator, tReleaser releaser = nullptr);
    ~CZyRawMemoryBuffer();
    CZyRawMemoryBuffer(CZyRawMemoryBuffer const&) = delete;
    CZyRawMemoryBuffer& operator=(CZyRawMemoryBuffer const&) = delete;

    bool isValid() const { return mBlock != nullptr; }
    unsigned int getCapacity() const;
    tZyUInt8* getData() const;

private:
    void* mBlock;
    tReleaser mReleaser;
    bool mOwnAllocation;
};

#endif
