#ifndef SWDL_SECURITY_SECBUFFER_HPP
#define SWDL_SECURITY_SECBUFFER_HPP

// One queued data block of the security calculation. Its array only grows,
// so a recycled buffer serves every block up to the largest seen.
#include <corekit/ZyTypes.hpp>

#include <atomic>

class CSecBuffer
{
public:
    CSecBuffer() {}
    virtual ~CSecBuffer();
    CSecBuffer(CSecBuffer const&) = delete;
    CSecBuffer& operator=(CSecBuffer const&) = delete;

    // False for null data; the array grows to exactly size when it is too
    // small (one byte for a first empty block).
    bool setData(tZyUInt8 const* data, tZyUInt32 size, bool finalize);
    tZyUInt8 const* getData() const { return mpData; }
    tZyUInt32 getSize() const { return mSize; }
    tZyUInt32 getCapacity() const { return mCapacity; }
    bool isFinalize() const { return mFinalize; }

    // The calculation this block belongs to.
    tZyUInt32 generation = 0;

    // Arrays allocated by all buffers of the process (the recycler's cost).
    static tZyUInt32 getAllocationCount() { return sAllocations.load(); }

private:
    tZyUInt32 mCapacity = 0;
    tZyUInt8* mpData = nullptr;
    tZyUInt32 mSize = 0;
    bool mFinalize = false;
    static std::atomic<tZyUInt32> sAllocations;
};

#endif
