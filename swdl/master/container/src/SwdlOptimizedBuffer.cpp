// The pending-data store: append at the end, consume at the front.
#include <swdl_container/SwdlOffsetBuffer.hpp>
#include <swdl_container/SwdlOptimizedBuffer.hpp>

#include "SwdlTrace.hpp"

#include <cstring>

namespace
{
// Keeps bytes in one allocation with two marks: mReadOffset, where the pending bytes start, and
// mUsedLength, where they end. appendData writes at the end and grows the allocation through
// resize when needed; setDataOffset consumes by moving the front mark, without touching the bytes.
// Windows from createOffsetBuffer hold absolute positions, so they survive consuming and growing,
// but not copyToFront, reset or an assignment to this buffer.
#define OB_SCOPE SWDL_MASTER_SCOPE_PREFIX "CSwdlOptimizedBuffer"
CZyTraceScopeDef sCctorDef(OB_SCOPE, "cctor");
CZyTraceScopeDef sAssignDef(OB_SCOPE, "assignment");
CZyTraceScopeDef sResizeDef(OB_SCOPE, "resize");
CZyTraceScopeDef sAppendDef(OB_SCOPE, "appendData");
CZyTraceScopeDef sOffsetDef(OB_SCOPE, "setDataOffset");
CZyTraceScopeDef sCopyDef(OB_SCOPE, "copyFrom");
CZyTraceScopeDef sWindowDef(OB_SCOPE, "createOffsetBuffer");
CZyTraceScopeDef sResetDef(OB_SCOPE, "reset");
CZyTraceScopeDef sFrontDef(OB_SCOPE, "copyToFront");

// A 64-bit end position inside the pending bytes.
bool inPending(tZyUInt64 end, tZyUInt32 pending)
{
    return end <= pending;
}
} // namespace

CSwdlOptimizedBuffer::CSwdlOptimizedBuffer() : mUsedLength(0), mReadOffset(0) {}

// The base starts empty instead of being copied from other, since just the pending bytes are taken
// over. Absolute positions in other therefore do not apply to the copy.
CSwdlOptimizedBuffer::CSwdlOptimizedBuffer(CSwdlOptimizedBuffer const& other)
    : CZyBuffer(), mUsedLength(0), mReadOffset(0)
{
    CZyTraceScope(sCctorDef).sendFormattedMessage(
        "[SWDL] CSwdlOptimizedBuffer::cctor : %p reset and copy %Xh bytes to buffer on offset 0",
        static_cast<void*>(this), other.getSize());
    assignPending(other);
}

CSwdlOptimizedBuffer& CSwdlOptimizedBuffer::operator=(CSwdlOptimizedBuffer const& other)
{
    if (this != &other)
    {
        CZyTraceScope(sAssignDef)
            .sendFormattedMessage(
                "[SWDL] CSwdlOptimizedBuffer::assignment : %p reset and assign %Xh bytes to buffer on offset 0",
                static_cast<void*>(this), other.getSize());
        assignPending(other);
    }
    return *this;
}

// Example: other has 30h bytes written and a read offset of 10h, so 20h bytes are copied and the
// new marks are 20h and 0. The marks must change together with the allocation, as they are
// positions in it.
void CSwdlOptimizedBuffer::assignPending(CSwdlOptimizedBuffer const& other)
{
    tZyUInt32 const n = other.getSize();
    CZyBuffer fresh(n);
    if (n > 0)
    {
        std::memcpy(fresh.getBuffer(), other.getBuffer(), n);
    }
    CZyBuffer::operator=(fresh);
    mUsedLength = n;
    mReadOffset = 0;
}

tZyUInt8 const* CSwdlOptimizedBuffer::getBuffer() const
{
    return rawData() + mReadOffset;
}

// Takes an absolute position, not one relative to the pending bytes, so it also reaches bytes that
// are already consumed. The position right at the capacity is allowed, which an empty window at
// the end needs.
tZyUInt8 const* CSwdlOptimizedBuffer::getBufferOnOffset(tZyUInt32 position) const
{
    return position <= getCapacity() ? rawData() + position : nullptr;
}

// n counts from the read offset and includes the bytes already pending. Example: with a read
// offset of 100h, resize(50h) asks for a capacity of 150h. The allocation is not made smaller, and
// both marks keep their values because the bytes stay at their positions.
bool CSwdlOptimizedBuffer::resize(tZyUInt32 n)
{
    tZyUInt64 const wanted = static_cast<tZyUInt64>(n) + mReadOffset;
    if (wanted <= getCapacity())
    {
        return true;
    }
    if (wanted > 0xFFFFFFFFu)
    {
        CZyTraceScope(sResizeDef)
            .sendFormattedError("[SWDL] CSwdlOptimizedBuffer::resize : %p cannot hold %Xh bytes behind %Xh",
                                static_cast<void*>(this), n, mReadOffset);
        return false;
    }
    CZyTraceScope(sResizeDef)
        .sendFormattedMessage("[SWDL] CSwdlOptimizedBuffer::resize : %p resize from %Xh to %Xh",
                              static_cast<void*>(this), getCapacity(), static_cast<tZyUInt32>(wanted));
    // Only the written bytes are worth copying; windows of containers cut
    // just before may still look at bytes below readOffset.
    CZyBuffer grown(static_cast<tZyUInt32>(wanted));
    if (mUsedLength > 0)
    {
        std::memcpy(grown.getBuffer(), rawData(), mUsedLength);
    }
    CZyBuffer::operator=(grown);
    return true;
}

bool CSwdlOptimizedBuffer::appendData(void const* data, tZyUInt32 n)
{
    CZyTraceScope scope(sAppendDef);
    scope.sendFormattedMessage("[SWDL] CSwdlOptimizedBuffer::appendData : %p add %Xh to buffer (size:%Xh, real:%Xh) ",
                               static_cast<void*>(this), n, getSize(), getCapacity());
    // Tested before the null check, so an empty append with a null pointer succeeds.
    if (n == 0)
    {
        return true;
    }
    if (data == nullptr || static_cast<tZyUInt64>(mUsedLength) + n > 0xFFFFFFFFu)
    {
        scope.sendFormattedError("[SWDL] CSwdlOptimizedBuffer::appendData : %p cannot add %Xh bytes behind %Xh",
                                 static_cast<void*>(this), n, mUsedLength);
        return false;
    }
    // resize adds the read offset again, so it is subtracted here. Example: used = 30h, read
    // offset = 10h and n = 8 pass 28h, which becomes a wanted capacity of 38h. The check above
    // keeps this sum within 32 bits.
    if (!isFree(n) && !resize(mUsedLength + n - mReadOffset))
    {
        return false;
    }
    std::memcpy(rawData() + mUsedLength, data, n);
    mUsedLength += n;
    return true;
}

// The step is relative to the current front, so repeated calls add up. It is limited to the
// pending size: consuming 50h of 30h bytes moves the front by 30h and leaves the store empty, with
// the read offset at the used length.
void CSwdlOptimizedBuffer::setDataOffset(tZyUInt32 n)
{
    tZyUInt32 const step = n < getSize() ? n : getSize();
    CZyTraceScope(sOffsetDef)
        .sendFormattedMessage("[SWDL] CSwdlOptimizedBuffer::setDataOffset : %p consume %Xh of %Xh bytes",
                              static_cast<void*>(this), step, getSize());
    mReadOffset += step;
}

// Copies without consuming, with position counted from the first pending byte. Either n bytes are
// copied or none, so callers detect a short store by comparing the result with n.
tZyUInt32 CSwdlOptimizedBuffer::copyFrom(void* destination, tZyUInt32 n, tZyUInt32 position) const
{
    if (destination == nullptr || !inPending(static_cast<tZyUInt64>(position) + n, getSize()))
    {
        CZyTraceScope(sCopyDef).sendFormattedMessage(
            "[SWDL] CSwdlOptimizedBuffer::copyFrom : %p %Xh bytes at %Xh not pending (%Xh)",
            static_cast<void const*>(this), n, position, getSize());
        return 0;
    }
    if (n > 0)
    {
        std::memcpy(destination, getBuffer() + position, n);
    }
    return n;
}

CSwdlOffsetBuffer* CSwdlOptimizedBuffer::createOffsetBuffer(tZyUInt32 position, tZyUInt32 n) const
{
    CZyTraceScope scope(sWindowDef);
    if (!inPending(static_cast<tZyUInt64>(position) + n, getSize()))
    {
        scope.sendFormattedError("[SWDL] CSwdlOptimizedBuffer::createOffsetBuffer : %p %Xh bytes at %Xh not pending "
                                 "(%Xh)",
                                 static_cast<void const*>(this), n, position, getSize());
        return nullptr;
    }
    scope.sendFormattedMessage("[SWDL] CSwdlOptimizedBuffer::createOffsetBuffer : %p window of %Xh bytes at %Xh",
                               static_cast<void const*>(this), n, mReadOffset + position);
    // The relative position becomes absolute here, so a later setDataOffset does not move the
    // window. The object is allocated with new and passes to the caller. An n of 0 gives an empty
    // window, not null.
    return new CSwdlOffsetBuffer(*this, mReadOffset + position, n);
}

void CSwdlOptimizedBuffer::reset()
{
    CZyTraceScope(sResetDef).sendFormattedMessage("[SWDL] CSwdlOptimizedBuffer::reset : %p drop %Xh bytes",
                                                  static_cast<void*>(this), getSize());
    CZyBuffer::operator=(CZyBuffer());
    mUsedLength = 0;
    mReadOffset = 0;
}

// Reclaims the consumed space at the front, without changing the capacity. At or below the
// threshold the bytes stay where they are, which saves copying them for a small gain.
void CSwdlOptimizedBuffer::copyToFront()
{
    CZyTraceScope scope(sFrontDef);
    if (mReadOffset <= kCompactThreshold)
    {
        scope.sendFormattedMessage(
            "[SWDL] CSwdlOptimizedBuffer::copyToFront : NO need to copy to front, because Offset is %Xh", mReadOffset);
        return;
    }
    tZyUInt32 const n = getSize();
    scope.sendFormattedMessage(
        "[SWDL] CSwdlOptimizedBuffer::copyToFront : %p copy rest from %Xh to front of the buffer (Size: %Xh/%Xh)",
        static_cast<void*>(this), mReadOffset, n, getCapacity());
    if (n > 0)
    {
        // Source and target overlap when more bytes are pending than were consumed, for example
        // 50h bytes moved down by 30h, so memcpy would not do.
        std::memmove(rawData(), rawData() + mReadOffset, n);
    }
    mUsedLength = n;
    mReadOffset = 0;
}
