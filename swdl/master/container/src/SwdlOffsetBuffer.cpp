// A window into the pending-data store.
#include <swdl_container/SwdlOffsetBuffer.hpp>
#include <swdl_container/SwdlOptimizedBuffer.hpp>

#include "SwdlTrace.hpp"

#include <cstring>

namespace
{
// Gives bounds-checked read access to a fixed stretch of another buffer without copying its bytes.
// The start is an absolute position in the owner's allocation and is turned into a pointer on each
// getBuffer call, so the window still works after the owner has grown into a new allocation.
#define OFB_SCOPE SWDL_MASTER_SCOPE_PREFIX "CSwdlOffsetBuffer"
CZyTraceScopeDef sSizeDef(OFB_SCOPE, "getSize");
CZyTraceScopeDef sCopyFromDef(OFB_SCOPE, "copyFrom");
} // namespace

CSwdlOffsetBuffer::CSwdlOffsetBuffer(CSwdlOptimizedBuffer const& owner, tZyUInt32 start, tZyUInt32 length)
    : mOwner(owner), mStart(start), mLength(length)
{
}

tZyUInt8 const* CSwdlOffsetBuffer::getBuffer() const
{
    return mOwner.getBufferOnOffset(mStart);
}

tZyUInt32 CSwdlOffsetBuffer::getSize() const
{
    CZyTraceScope(sSizeDef).sendFormattedMessage("[SWDL] CSwdlOffsetBuffer::getSize - size of buffer %p is %Xh",
                                                 static_cast<void const*>(this), mLength);
    return mLength;
}

tZyUInt32 CSwdlOffsetBuffer::copyFrom(void* destination, tZyUInt32 n, tZyUInt32 position) const
{
    CZyTraceScope scope(sCopyFromDef);
    if (destination == nullptr)
    {
        scope.sendError("[SWDL] CSwdlOffsetBuffer::copyFrom - NULL pointer for buffer");
        return 0;
    }
    // All or nothing: with mLength = 10h, position = 0Ch and n = 8 the end is 14h, so nothing is
    // copied and 0 is returned. The 64-bit sum keeps a large position from wrapping past the
    // check.
    if (static_cast<tZyUInt64>(position) + n > mLength)
    {
        scope.sendFormattedError(
            "[SWDL] CSwdlOffsetBuffer::copyFrom - should copy %Xh bytes at %Xh - buffer %p is only "
            "%Xh long",
            n, position, static_cast<void const*>(this), mLength);
        return 0;
    }
    if (n > 0)
    {
        std::memcpy(destination, getBuffer() + position, n);
    }
    scope.sendFormattedMessage("[SWDL] CSwdlOffsetBuffer::copyFrom - %Xh byte copied from buffer %p at %Xh", n,
                               static_cast<void const*>(this), position);
    return n;
}
