#ifndef SWDL_CONTAINER_SWDLOFFSETBUFFER_HPP
#define SWDL_CONTAINER_SWDLOFFSETBUFFER_HPP

// A read-only window of fixed length at a fixed position of a pending-data
// store. It names the owner and a position, not a data pointer, so it follows
// the owner's storage when that grows; the owner must not move its bytes
// (copyToFront, reset) while a window lives.
#include <corekit/ZyTypes.hpp>

class CSwdlOptimizedBuffer;

class CSwdlOffsetBuffer
{
public:
    CSwdlOffsetBuffer(CSwdlOptimizedBuffer const& owner, tZyUInt32 start, tZyUInt32 length);

    tZyUInt8 const* getBuffer() const;
    tZyUInt32 getSize() const;
    tZyUInt32 getStart() const { return mStart; }
    // n bytes at position of the window into destination: n, or 0 when the
    // destination is null or the bytes are not all inside the window.
    tZyUInt32 copyFrom(void* destination, tZyUInt32 n, tZyUInt32 position) const;

private:
    CSwdlOptimizedBuffer const& mOwner;
    tZyUInt32 mStart;
    tZyUInt32 mLength;
};

#endif
