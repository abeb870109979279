#ifndef COREKIT_ZYRCMEMORYBUFFER_HPP
#define COREKIT_ZYRCMEMORYBUFFER_HPP

// A reference-counted block of raw bytes shared by copies.
#include <corekit/ZyAtomic.hpp>
#include <corekit/ZyTypes.hpp>

class IZyIStream;
class IZyOStream;

// Block header; the data follows at offset 16 (size rounded up to 8).
struct SZyRCMemoryBlock
{
    tZyUInt32 refCount; // changed atomically
    tZyUInt32 size;
    tZyUInt8* data; // null only in the static empty block
};

class CZyRCMemoryBuffer
{
public:
    static SZyRCMemoryBlock sNullBuffer;

    CZyRCMemoryBuffer() : mBlock(&sNullBuffer) {}
    // Size 0 gives the empty block; other bytes are not initialised.
    explicit CZyRCMemoryBuffer(unsigned int size);
    CZyRCMemoryBuffer(CZyRCMemoryBuffer const& other);
    CZyRCMemoryBuffer& operator=(CZyRCMemoryBuffer const& other);
    ~CZyRCMemoryBuffer();

    void addRef();
    // Releases this object's reference; it then holds the empty block.
    void removeRef();

    // Writable data; reports an assertion when the block is shared.
    tZyUInt8* getBuffer();
    tZyUInt8 const* getData() const { return mBlock->data; }
    unsigned int getSize() const { return mBlock->size; }
    bool isShared() const { return mBlock != &sNullBuffer && ZyAtomic::get(mBlock->refCount) > 1u; }

    bool operator==(CZyRCMemoryBuffer const& other) const;
    bool operator!=(CZyRCMemoryBuffer const& other) const { return !(*this == other); }

protected:
    // Data pointer without the sharing check, for owners that copy first.
    tZyUInt8* rawData() const { return mBlock->data; }
    void setSizeInPlace(unsigned int size) { mBlock->size = size; }
    static SZyRCMemoryBlock* allocBlock(unsigned int size);

    SZyRCMemoryBlock* mBlock;

    friend class CZyByteStream;
};

// u32 size, then the bytes; reading n = 0 empties the buffer.
IZyOStream& operator<<(IZyOStream& stream, CZyRCMemoryBuffer const& buffer);
IZyIStream const& operator>>(IZyIStream const& stream, CZyRCMemoryBuffer& buffer);

#endif
