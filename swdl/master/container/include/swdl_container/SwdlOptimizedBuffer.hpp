#ifndef SWDL_CONTAINER_SWDLOPTIMIZEDBUFFER_HPP
#define SWDL_CONTAINER_SWDLOPTIMIZEDBUFFER_HPP

// The pending-data store of one diagnosis session: bytes are appended at the
// end and consumed at the front by moving a read position, so cutting a
// container off copies nothing. The CZyBuffer size is the capacity; the
// pending bytes lie between readOffset and usedLength. Every read is bounded
// by the pending bytes.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>

class CSwdlOffsetBuffer;

class CSwdlOptimizedBuffer : public CZyBuffer
{
public:
    // Consumed bytes beyond this are moved out at the next compaction.
    static constexpr tZyUInt32 kCompactThreshold = 0x300010u;

    CSwdlOptimizedBuffer();
    // The copy holds only the source's pending bytes, at offset 0.
    CSwdlOptimizedBuffer(CSwdlOptimizedBuffer const& other);
    CSwdlOptimizedBuffer& operator=(CSwdlOptimizedBuffer const& other);

    // First pending byte.
    tZyUInt8 const* getBuffer() const;
    // Storage + position (absolute); null when position is past the storage.
    tZyUInt8 const* getBufferOnOffset(tZyUInt32 position) const;
    // Pending bytes.
    tZyUInt32 getSize() const { return mUsedLength - mReadOffset; }
    tZyUInt32 getCapacity() const { return CZyBuffer::getSize(); }
    tZyUInt32 getReadOffset() const { return mReadOffset; }
    tZyUInt32 getUsedLength() const { return mUsedLength; }
    // n more bytes fit behind usedLength without growing.
    bool isFree(tZyUInt32 n) const { return n <= getCapacity() - mUsedLength; }
    // At least n bytes from readOffset to the end of the storage; never
    // shrinks. False (nothing changed) when that does not fit 32 bits.
    bool resize(tZyUInt32 n);
    // Appends n bytes (growing exactly when needed); false when the total
    // would not fit 32 bits.
    bool appendData(void const* data, tZyUInt32 n);
    // Consumes n pending bytes (at most all of them).
    void setDataOffset(tZyUInt32 n);
    // n bytes from readOffset + position into destination: n, or 0 (nothing
    // copied) when they are not all pending or destination is null.
    tZyUInt32 copyFrom(void* destination, tZyUInt32 n, tZyUInt32 position) const;
    // A window over n pending bytes at readOffset + position, owned by the
    // caller; null when they are not all pending.
    CSwdlOffsetBuffer* createOffsetBuffer(tZyUInt32 position, tZyUInt32 n) const;
    // Empty storage, both positions 0.
    void reset();
    // Moves the pending bytes to the front once more than kCompactThreshold
    // bytes have been consumed.
    void copyToFront();

private:
    void assignPending(CSwdlOptimizedBuffer const& other);

    tZyUInt32 mUsedLength;
    tZyUInt32 mReadOffset;
};

#endif
