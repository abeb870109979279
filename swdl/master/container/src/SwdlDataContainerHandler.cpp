// The update container reader: pending data per session, inflation, cutting.
#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlDataContainerHandler.hpp>
#include <swdl_container/SwdlOffsetBuffer.hpp>

#include <swdl_common/GSwdlToolbox.hpp>

#include "SwdlTrace.hpp"

#include <corekit/ZyAssert.hpp>

#include <cstring>

namespace
{
// Collects incoming bytes per session and cuts them into containers. init finds or creates the
// session's record and appends the data behind its offset; with a protocol version above 1 the
// bytes are inflated first. haveEnoughData then tells whether the front container is complete, and
// createContainer cuts it out and consumes its bytes. Header fields are read from the front of the
// pending store: type at byte 0, module at 1, length at 3 and block count at 7, little-endian,
// with the payload and an optional CRC behind them. Failures are stored in the record and read
// with getError.
#define CH_SCOPE SWDL_MASTER_SCOPE_PREFIX "CSwdlDataContainerHandler"
CZyTraceScopeDef sInitDef(CH_SCOPE, "init");
CZyTraceScopeDef sInitHandlingDef(CH_SCOPE, "initDataHandling");
CZyTraceScopeDef sAppendDef(CH_SCOPE, "appendDataToDataHandling");
CZyTraceScopeDef sEnoughDef(CH_SCOPE, "haveEnoughData");
CZyTraceScopeDef sCalcDef(CH_SCOPE, "calcContainerSize");
CZyTraceScopeDef sCreateDef(CH_SCOPE, "createContainer");
CZyTraceScopeDef sRemoveDef(CH_SCOPE, "removeDataFromDataHandling");
CZyTraceScopeDef sErrorDef(CH_SCOPE, "setError");
CZyTraceScopeDef sPendingDef(CH_SCOPE, "getSizeOfPendingData");
CZyTraceScopeDef sResetDef(CH_SCOPE, "resetPendingData");
CZyTraceScopeDef sIndexDef(CH_SCOPE, "getHandlerIndex");
CZyTraceScopeDef sHandlerDef(CH_SCOPE, "getDataHandler");
CZyTraceScopeDef sDumpDef(CH_SCOPE, "dumpData");

char const sFile[] = "SwdlDataContainerHandler.cpp";

constexpr tZyUInt64 kFourGiB = 0x100000000ull;

// One shared record that getDataHandler returns for an unknown session, so that callers get a
// non-null pointer. It is constructed on the first call. Its initializer goes by position and must
// follow the field order of SDataHandler.
SDataHandler& emptyRecord()
{
    static SDataHandler record = {0, 1, 0, 0, CSwdlOptimizedBuffer(), 0, nullptr};
    return record;
}

// Gives a newly allocated record its start state. Version 1 means that bytes are stored as they
// come until createContainer reads a higher version from a protocol header. pendingData is not
// touched because its constructor already leaves it empty.
void initRecord(SDataHandler& h, tZyUInt8 sessionId, tZyUInt32 offset)
{
    h.sessionId = sessionId;
    h.protocolVersion = 1;
    h.rawData = 0;
    h.dataOffset = offset;
    h.error = 0;
    h.inflateStream = nullptr;
}

// Reads bytes [position, position + n) of the concatenation of the pending
// data and the two spans still to be appended; false when they are not all
// there.
bool peekAhead(CSwdlOptimizedBuffer const& pending, tZyUInt8 const* a, tZyUInt32 aSize, tZyUInt8 const* b,
               tZyUInt32 bSize, tZyUInt8* out, tZyUInt32 n)
{
    // Example with n = 7, 5 bytes pending, aSize = 1 and bSize = 10: 5 bytes come from the store,
    // 1 from a and 1 from b, so have ends at 7. The pending bytes must come first because they
    // precede the new data in the stream.
    tZyUInt32 have = 0;
    tZyUInt32 const fromPending = pending.getSize() < n ? pending.getSize() : n;
    if (fromPending > 0)
    {
        pending.copyFrom(out, fromPending, 0);
        have = fromPending;
    }
    tZyUInt8 const* spans[2] = {a, b};
    tZyUInt32 const sizes[2] = {aSize, bSize};
    for (int i = 0; i < 2 && have < n; ++i)
    {
        tZyUInt32 const take = sizes[i] < n - have ? sizes[i] : n - have;
        if (take > 0)
        {
            std::memcpy(out + have, spans[i], take);
            have += take;
        }
    }
    return have == n;
}
} // namespace

CSwdlDataContainerHandler::CSwdlDataContainerHandler() {}

CSwdlDataContainerHandler::~CSwdlDataContainerHandler()
{
    // The records belong to this object, so pointers handed out by init and getDataHandler end
    // with it. The inflate stream is ended while the record still holds the pointer to it.
    for (SDataHandler* h : mHandlers)
    {
        if (h->inflateStream != nullptr)
        {
            CGSwdlToolbox::zlibInflateStreamEnd(&h->inflateStream);
        }
        delete h;
    }
}

// The comparison goes by address, not by session id: the shared record carries id 0, which a real
// session may use as well.
bool CSwdlDataContainerHandler::isDetached(SDataHandler const* handler)
{
    return handler == nullptr || handler == &emptyRecord();
}

// The record is returned even when the append failed, so the result has to be checked with
// getError. Calling init again for the same session continues its byte stream and does not start a
// new one.
SDataHandler* CSwdlDataContainerHandler::init(tZyUInt8 sessionId, CZyBuffer const& data, tZyUInt32 offset)
{
    CZyTraceScope(sInitDef).sendFormattedMessage("[SWDL_DIAG, ContainerHandler] init: session=%Xh, offset=%Xh",
                                                 sessionId, offset);
    SDataHandler* const h = initDataHandling(sessionId, offset);
    appendDataToDataHandling(h, data);
    return h;
}

// A known session keeps its pending bytes, protocol version, inflate stream and error; just the
// offset is replaced. resetPendingData is the way to start such a session afresh.
SDataHandler* CSwdlDataContainerHandler::initDataHandling(tZyUInt8 sessionId, tZyUInt32 offset)
{
    int const index = getHandlerIndex(sessionId);
    if (index >= 0)
    {
        SDataHandler* const h = mHandlers[static_cast<std::size_t>(index)];
        h->dataOffset = offset;
        // This may move the pending bytes within the store. Windows of containers cut earlier hold
        // absolute positions, so those containers must be finished with before the next init for
        // this session.
        h->pendingData.copyToFront();
        return h;
    }
    SDataHandler* const h = new SDataHandler;
    initRecord(*h, sessionId, offset);
    // The list holds pointers, so a record stays at its address when the list grows, and pointers
    // returned earlier remain valid.
    mHandlers.push_back(h);
    CZyTraceScope(sInitHandlingDef)
        .sendFormattedMessage("[SWDL_DIAG, ContainerHandler] initDataHandling: new handler for session=%Xh", sessionId);
    return h;
}

// Works in three steps: choose the bytes (raw, inflated, or inflated plus a raw remainder), check
// length and memory limits, then grow the store and append. When one of the checks fails, the
// error is set and none of the new bytes are stored, while the bytes already pending stay.
void CSwdlDataContainerHandler::appendDataToDataHandling(SDataHandler* h, CZyBuffer const& data)
{
    CZyTraceScope scope(sAppendDef);
    if (isDetached(h))
    {
        scope.sendError("[SWDL_DIAG, ContainerHandler] append data: no handler for data available!");
        return;
    }
    tZyUInt32 const size = data.getSize();
    tZyUInt32 const offset = h->dataOffset;
    // An offset equal to the size passes and leaves nothing to append. Without this check, size -
    // offset below would wrap around to a huge count.
    if (size < offset)
    {
        scope.sendFormattedError(
            "[SWDL_DIAG, ContainerHandler] append data: offset (%Xh) in data greater than data size (%Xh), error=%Xh",
            offset, size, kErrorCorruptData);
        setError(h, kErrorCorruptData);
        return;
    }
    tZyUInt32 const pending = h->pendingData.getSize();
    // The bytes to append: first (raw or inflated), then the rest behind the
    // end of the zlib stream, unchanged.
    tZyUInt8 const* first = data.getData() + offset;
    tZyUInt32 firstSize = size - offset;
    tZyUInt8 const* rest = nullptr;
    tZyUInt32 restSize = 0;
    tZyUInt32 usedOffset = offset;
    CZyBuffer inflated;
    // Inflation needs a version above 1 and a session that has not fallen back to raw bytes. The
    // stream is created on first use and kept in the record, because one zlib stream can span
    // several calls.
    if (h->protocolVersion > 1 && h->rawData == 0 && firstSize > 0)
    {
        if (h->inflateStream == nullptr)
        {
            tZyUInt32 const code = CGSwdlToolbox::zlibInflateStreamInit(&h->inflateStream);
            if (code != 0)
            {
                scope.sendError("[SWDL-DIAG, ContainerHandler] Cannot initialize zlib!");
                setError(h, code);
                return;
            }
        }
        tZyUInt32 produced = 0;
        tZyUInt32 unconsumed = 0;
        tZyUInt32 position = offset;
        // Limits the inflated output to what the store may still take, so that a small compressed
        // input cannot expand without bound. At or above the limit room is 0, which also keeps the
        // subtraction from wrapping.
        tZyUInt32 const room = pending < kMaxPendingBytes ? kMaxPendingBytes - pending : 0;
        tZyUInt32 const code =
            CGSwdlToolbox::zlibInflateStream(inflated, produced, unconsumed, data, h->inflateStream, &position, room);
        if (code == kErrorOutOfMemory)
        {
            scope.sendFormattedError("[SWDL_DIAG, ContainerHandler] SWDL out of memory: inflated data above %Xh "
                                     "bytes pending (stored=%Xh): error=%Xh",
                                     kMaxPendingBytes, pending, kErrorOutOfMemory);
            setError(h, kErrorOutOfMemory);
            return;
        }
        // On a zlib error, first and firstSize still describe the untouched input, so the bytes
        // are stored raw. rawData also turns off inflation for later calls, and haveEnoughData
        // uses it to test whether the peer really speaks version 1.
        if (code != 0)
        {
            scope.sendWarning("[SWDL-DIAG, ContainerHandler] Error while inflating compressed data. Will try to switch "
                              "back to uncompressed data!");
            h->rawData = 1;
        }
        else
        {
            scope.sendFormattedMessage("[SWDL_DIAG, ContainerHandler] data: inflated=%Xh, compressed=%Xh, offset=%Xh",
                                       produced, size, offset);
            // From here on first points into inflated, which therefore has to live until the
            // append at the end of the method.
            first = inflated.getData();
            firstSize = produced;
            usedOffset = 0;
            // Input left over lies behind the end of the zlib stream. Example: size = 100h and
            // unconsumed = 20h give a remainder of 20h bytes starting at E0h. It is appended
            // unchanged after the inflated bytes, and later calls store their data raw.
            if (unconsumed != 0)
            {
                scope.sendFormattedWarning("[SWDL-DIAG, ContainerHandler] Did not inflate all compressed data: "
                                           "rest=%Xh/%d. Try to switch back to uncompressed data!",
                                           unconsumed, static_cast<int>(unconsumed));
                h->rawData = 1;
                rest = data.getData() + (size - unconsumed);
                restSize = unconsumed;
            }
        }
    }
    tZyUInt64 const total64 = static_cast<tZyUInt64>(firstSize) + restSize;
    scope.sendFormattedMessage(
        "[SWDL_DIAG, ContainerHandler] append data: offset=%Xh, stored=%Xh, append=%Xh (rest in append is %Xh) ",
        usedOffset, pending, static_cast<tZyUInt32>(total64), restSize);
    // Nothing new to store, for example when the inflater has produced no output yet. Bytes that
    // are already pending are still checked, so a corrupt front is reported here too.
    if (total64 == 0)
    {
        if (pending > 0)
        {
            checkFront(h, true);
        }
        return;
    }
    // Must run before the store grows: the capacity below is derived from the front container's
    // length, and an excessive length should not lead to a large allocation.
    if (!frontLengthAllowed(h, first, firstSize, rest, restSize))
    {
        return;
    }
    // The sum is formed in 64 bits, since two 32-bit counts could wrap and slip below the limit.
    if (static_cast<tZyUInt64>(pending) + total64 > kMaxPendingBytes)
    {
        scope.sendFormattedWarning("[SWDL_DIAG, ContainerHandler] SWDL out of memory: %Xh bytes pending and %Xh "
                                   "to add are above %Xh: error=%Xh",
                                   pending, static_cast<tZyUInt32>(total64), kMaxPendingBytes, kErrorOutOfMemory);
        setError(h, kErrorOutOfMemory);
        return;
    }
    tZyUInt32 const total = static_cast<tZyUInt32>(total64);
    if (!h->pendingData.isFree(total))
    {
        // Asks for more than is needed now, so that following appends seldom have to copy the
        // store. Once a header is pending, room for the whole front container is reserved.
        // Example: with 10h bytes pending of a version 1 container of length 10000h, at least
        // kHeaderSize + 10000h + kHeadroom is requested.
        tZyUInt64 capacity = static_cast<tZyUInt64>(pending) + total + restSize + kHeadroom;
        if (pending > 8)
        {
            tZyUInt64 const front = containerSize64(h) + kHeadroom;
            capacity = front > capacity ? front : capacity;
        }
        // Capping cannot make the store too small for this append, because pending + total was
        // checked against the same limit above.
        if (capacity > kMaxPendingBytes)
        {
            capacity = kMaxPendingBytes;
        }
        tZyUInt64 const avail = CGSwdlToolbox::getMemoryInfo(nullptr, nullptr);
        if (avail < kFourGiB && avail < capacity)
        {
            scope.sendFormattedWarning(
                "[SWDL_DIAG, ContainerHandler] SWDL out of memory (avail=%lluMB, requested=%dMB): error=%Xh",
                static_cast<unsigned long long>(avail >> 20), static_cast<int>(capacity >> 20), kErrorOutOfMemory);
            setError(h, kErrorOutOfMemory);
            return;
        }
        scope.sendFormattedWarning("[SWDL_DIAG, ContainerHandler] resize buffer from %Xh to %Xh", pending,
                                   static_cast<tZyUInt32>(capacity));
        if (!h->pendingData.resize(static_cast<tZyUInt32>(capacity)))
        {
            setError(h, kErrorOutOfMemory);
            return;
        }
    }
    // Space for both parts has been secured above, so neither call has to grow the store. The
    // order matters: rest follows the inflated bytes in the stream. With restSize 0, rest is null,
    // which appendData accepts for an empty append.
    h->pendingData.appendData(first, firstSize);
    h->pendingData.appendData(rest, restSize);
    checkFront(h, true);
}

// Looks at the length of the front container as it would be after the append, without storing
// anything. The length ends at byte 6, so 7 bytes are needed; with fewer the answer is true and
// the length is checked by a later append, once it is complete.
bool CSwdlDataContainerHandler::frontLengthAllowed(SDataHandler* h, tZyUInt8 const* a, tZyUInt32 aSize,
                                                   tZyUInt8 const* b, tZyUInt32 bSize)
{
    tZyUInt8 head[7];
    if (!peekAhead(h->pendingData, a, aSize, b, bSize, head, sizeof head))
    {
        return true;
    }
    tZyUInt32 const length = CGSwdlToolbox::getUInt32LE(head + 3);
    if (length <= kMaxContainerLength)
    {
        return true;
    }
    CZyTraceScope(sAppendDef)
        .sendFormattedError("[SWDL_DIAG, ContainerHandler] append data: container length %Xh above %Xh (type=%02Xh), "
                            "data dropped, error=%Xh",
                            length, kMaxContainerLength, head[0], kErrorCorruptData);
    setError(h, kErrorCorruptData);
    return false;
}

// Validates the header now at the front, after an append or a removal. An unknown type or an
// excessive length sets kErrorCorruptData but leaves the bytes in place; getting rid of them takes
// resetPendingData. An empty store is accepted, as there is no type to judge.
void CSwdlDataContainerHandler::checkFront(SDataHandler* h, bool adding)
{
    if (h->pendingData.getSize() == 0)
    {
        return;
    }
    char const* const when = adding ? "after adding data" : "after removing data";
    CZyTraceScope scope(adding ? sAppendDef : sRemoveDef);
    tZyUInt8 const type = getTypeId(h);
    if (type >= CONTAINER_PROTOCOL_HEADER && type <= CONTAINER_STREAMDATA)
    {
        // The type is known from the first byte, but the length needs 7 bytes. Until then
        // getLength returns 0, which says nothing about the container.
        if (h->pendingData.getSize() >= 7 && getLength(h) > kMaxContainerLength)
        {
            scope.sendFormattedError("[SWDL_DIAG, ContainerHandler] %s: container length %Xh above %Xh, error=%Xh",
                                     when, getLength(h), kMaxContainerLength, kErrorCorruptData);
            setError(h, kErrorCorruptData);
            dumpData(h);
        }
        return;
    }
    if (type == CONTAINER_SHMEMDATA)
    {
        scope.sendFormattedError(
            "[SWDL_DIAG, ContainerHandler] TypeID %02Xh('SHMEMDATA') not yes supported, fallthrough to default error!",
            type);
    }
    setError(h, kErrorCorruptData);
    scope.sendFormattedError("[SWDL_DIAG, ContainerHandler] %s: handling with corrupt TypeID (%02Xh), error=%Xh", when,
                             type, kErrorCorruptData);
    dumpData(h);
}

// Tells whether createContainer can cut the front container. This is more than a query: for a
// session that stores raw bytes it may switch the protocol version back to 1, which changes the
// container size, so it has to run before createContainer.
bool CSwdlDataContainerHandler::haveEnoughData(SDataHandler* h)
{
    CZyTraceScope scope(sEnoughDef);
    if (isDetached(h))
    {
        return false;
    }
    tZyUInt32 const pending = h->pendingData.getSize();
    if (pending <= 8)
    {
        scope.sendFormattedMessage(
            "[SWDL_DIAG, ContainerHandler]: not enough data (%Xh) to parase header info(min. %Xh)", pending,
            kHeaderSize);
        return false;
    }
    tZyUInt64 size = containerSize64(h);
    // Inflation failed earlier, so the peer may be sending version 1 containers, which have no
    // CRC. For length 10h the version 2 size is kHeaderSize + 14h. Exactly kHeaderSize + 10h bytes
    // pending is taken as a complete version 1 container.
    if (h->rawData != 0 && h->protocolVersion <= 2 && size > 4)
    {
        if (pending == size - 4)
        {
            scope.sendWarning("[SWDL_DIAG, ContainerHandler]: fallback to v1 protocol");
            h->rawData = 0;
            h->protocolVersion = 1;
            size = pending;
        }
        else if (pending >= size)
        {
            // With enough bytes for a version 2 container, the CRC decides. It covers header and
            // payload, that is size - 4 bytes, and is compared with the 4 bytes behind them. On a
            // mismatch those 4 bytes are taken as the start of the next container.
            tZyUInt32 crc = 0xFFFFFFFFu;
            CGSwdlToolbox::crc32Update(static_cast<tZyUInt32>(size - 4), crc, h->pendingData.getBuffer(), true);
            if (crc != getCrc(h))
            {
                scope.sendWarning("[SWDL_DIAG, ContainerHandler]: CRC does not match: fallback to v1 protocol");
                h->rawData = 0;
                h->protocolVersion = 1;
            }
        }
    }
    // Size 0 means that the size is unknown or the length is not acceptable, so it must not count
    // as enough. After a CRC mismatch size is still the larger version 2 value, and the smaller
    // version 1 container fits as well.
    bool const enough = size != 0 && pending >= size;
    scope.sendFormattedMessage("[SWDL_DIAG, ContainerHandler]: available data (%Xh) %s enough for container (%Xh)",
                               pending, enough ? "" : "not", static_cast<tZyUInt32>(size));
    if (sEnoughDef.isFlagSet(0x08))
    {
        scope.sendMessageUnconditionally("[SWDL_DIAG] incoming data :");
        scope.sendHexArray(h->pendingData.getBuffer(), pending < kHeaderSize ? pending : kHeaderSize);
    }
    return enough;
}

// Returns header, payload and CRC together, or 0 while the header is incomplete or when its length
// is above the limit. Callers must treat 0 as "no size", not as an empty container.
tZyUInt64 CSwdlDataContainerHandler::containerSize64(SDataHandler const* h) const
{
    tZyUInt32 const pending = h->pendingData.getSize();
    if (pending < kHeaderSize)
    {
        return 0;
    }
    tZyUInt8 const type = getTypeId(h);
    tZyUInt32 const length = getLength(h);
    if (length > kMaxContainerLength)
    {
        return 0;
    }
    // A protocol header container announces the version in its first payload byte, and that
    // version already applies to the container itself. Example: the session is at version 1 and
    // the byte is 2, so the size includes 4 CRC bytes. While the byte is not pending yet, the
    // session's version is used.
    tZyUInt8 version = h->protocolVersion;
    if (type == CONTAINER_PROTOCOL_HEADER && length > 0 && pending > kHeaderSize)
    {
        version = h->pendingData.getBuffer()[kHeaderSize];
    }
    tZyUInt64 const size = static_cast<tZyUInt64>(length) + kHeaderSize + (version > 1 ? 4u : 0u);
    CZyTraceScope(sCalcDef).sendFormattedMessage(
        "[SWDL_DIAG, ContainerHandler] calculate: container size=%Xh (session=%Xh, "
        "type=%Xh(%d), module=%Xh, len=%Xh%s, blkcnt=%Xh)",
        static_cast<tZyUInt32>(size), h->sessionId, type, version, getModuleId(h), length,
        version > 1 ? "(w/o crc)" : "", getBlockCount(h));
    return size;
}

tZyUInt32 CSwdlDataContainerHandler::calcContainerSize(SDataHandler const* h) const
{
    return isDetached(h) ? 0 : static_cast<tZyUInt32>(containerSize64(h));
}

// Call this after haveEnoughData returned true. If the container is incomplete, null is returned
// and the pending bytes are consumed up to the computed size. The result is released with
// destroyContainer. Its payload is a window into the pending store, so it depends on that store
// staying unreset and uncompacted.
CSwdlDataContainer* CSwdlDataContainerHandler::createContainer(SDataHandler* h)
{
    CZyTraceScope scope(sCreateDef);
    if (isDetached(h))
    {
        return nullptr;
    }
    tZyUInt32 const pending = h->pendingData.getSize();
    tZyUInt8 const type = getTypeId(h);
    tZyUInt16 const module = getModuleId(h);
    tZyUInt32 const length = getLength(h);
    tZyUInt16 const blocks = getBlockCount(h);
    tZyUInt32 const size = calcContainerSize(h);
    bool convert = false;
    // A complete protocol header container with a payload can change the session's version. The
    // bytes behind it were stored under the old version, so convert marks them for a second pass
    // through the append.
    if (size != 0 && pending >= size && type == CONTAINER_PROTOCOL_HEADER && length > 0)
    {
        tZyUInt8 const version = h->pendingData.getBuffer()[kHeaderSize];
        if (version != h->protocolVersion)
        {
            h->protocolVersion = version;
            convert = true;
        }
    }
    // Has to be read after the version switch, since getCrc returns FFFFFFFFh for version 1, and
    // before the removal, since it reads at the front of the store.
    tZyUInt32 const crc = getCrc(h);
    scope.sendFormattedMessage("[SWDL_DIAG, ContainerHandler] new container(session=%Xh, type=%Xh(v%d), module=%Xh, "
                               "len=%Xh, blkcnt=%Xh, container size=%Xh)",
                               h->sessionId, type, h->protocolVersion, module, length, blocks, size);
    CSwdlDataContainer* container = nullptr;
    if (size != 0 && pending >= size)
    {
        // The window covers the payload alone. Its position is fixed here, so consuming the
        // container's bytes below does not shift it.
        CSwdlOffsetBuffer* const window = h->pendingData.createOffsetBuffer(kHeaderSize, length);
        if (window != nullptr)
        {
            container = new CSwdlDataContainer(h->sessionId, type, h->protocolVersion, module, blocks, window, crc);
        }
    }
    if (container == nullptr)
    {
        doCheapAssert(__LINE__, sFile);
        scope.sendFormattedError("[SWDL-DIAG, ContainerHandler] Cannot create data container(session=%Xh, type=%Xh, "
                                 "module=%Xh, len=%Xh, blkcnt=%Xh, container size=%Xh)",
                                 h->sessionId, type, module, length, blocks, size);
    }
    // The plain case also checks the next header. An error found there is stored in the record
    // although the container returned by this call is valid.
    if (!convert)
    {
        removeDataFromDataHandling(h, size);
    }
    else
    {
        // What follows is still in the old form (compressed bytes start with
        // 78h): its front is checked once it has been re-fed.
        h->pendingData.setDataOffset(size);
        scope.sendFormattedWarning(
            "[SWDL_DIAG, ContainerHandler] need to convert data according to requirements of protcol v%d",
            h->protocolVersion);
        tZyUInt32 const n = h->pendingData.getSize();
        if (static_cast<tZyUInt64>(n) + h->dataOffset > 0xFFFFFFFFull)
        {
            setError(h, kErrorCorruptData);
            return container;
        }
        // The handler's offset is skipped again when the bytes are re-fed.
        CZyBuffer again(n + h->dataOffset);
        // Example: 40h bytes follow and dataOffset is 4, so the buffer has 44h bytes, the first 4
        // of them zero, and the append starts reading at 4. The bytes must be copied out before
        // they are consumed below.
        if (n + h->dataOffset > 0)
        {
            std::memset(again.getBuffer(), 0, h->dataOffset);
            h->pendingData.copyFrom(again.getBuffer() + h->dataOffset, n, 0);
        }
        // Consumes the old form first; otherwise the same bytes would be pending twice, once as
        // received and once converted.
        h->pendingData.setDataOffset(n);
        appendDataToDataHandling(h, again);
        scope.sendFormattedWarning(
            "[SWDL_DIAG, ContainerHandler] converted&appended %Xh bytes (uncompressed=%Xh) according to v%d", n,
            h->pendingData.getSize(), h->protocolVersion);
    }
    return container;
}

void CSwdlDataContainerHandler::destroyContainer(CSwdlDataContainer* container)
{
    delete container;
}

// Moves the front of the store without erasing anything, so the windows of containers just cut
// stay readable. A count above the pending size removes what is there.
void CSwdlDataContainerHandler::removeDataFromDataHandling(SDataHandler* h, tZyUInt32 count)
{
    CZyTraceScope scope(sRemoveDef);
    if (isDetached(h))
    {
        return;
    }
    tZyUInt32 const before = h->pendingData.getSize();
    tZyUInt32 const after = count < before ? before - count : 0;
    scope.sendFormattedMessage("[SWDL_DIAG, ContainerHandler] removeDataFromDataHandling: remove %Xh bytes => old=%Xh, "
                               "new=%Xh",
                               count, before, after);
    h->pendingData.setDataOffset(count);
    if (sRemoveDef.isFlagSet(0x08))
    {
        scope.sendWarningUnconditionally("[SWDL_DIAG, ContainerHandler] Removed %Xh from data handling, still %Xh left",
                                         count, after);
        scope.sendWarningUnconditionally("[SWDL_DIAG, ContainerHandler] Next data object in front:");
        dumpData(h);
    }
    if (after > 0)
    {
        checkFront(h, false);
    }
}

tZyUInt32 CSwdlDataContainerHandler::getError(SDataHandler const* h) const
{
    return isDetached(h) ? 0 : h->error;
}

// A later code replaces an earlier one, and 0 clears the error. On the shared record nothing is
// stored, so a failure in one unknown session cannot show up in another.
void CSwdlDataContainerHandler::setError(SDataHandler* h, tZyUInt32 code)
{
    if (isDetached(h))
    {
        return;
    }
    if (code != 0)
    {
        CZyTraceScope(sErrorDef).sendFormattedError("[SWDL-DIAG, ContainerHandler] Set error to %Xh", code);
    }
    h->error = code;
}

tZyUInt32 CSwdlDataContainerHandler::getSizeOfPendingData(SDataHandler const* h) const
{
    tZyUInt32 const size = isDetached(h) ? 0 : h->pendingData.getSize();
    CZyTraceScope(sPendingDef)
        .sendFormattedMessage("[SWDL_DIAG, ContainerHandler] getSizeOfPendingData: size=%Xh", size);
    return size;
}

// Brings the record back to version 1 with an empty store and no error, while session id and
// offset stay. Containers still reading from the store must be finished with before, since their
// bytes go away here.
void CSwdlDataContainerHandler::resetPendingData(SDataHandler* h)
{
    if (isDetached(h))
    {
        return;
    }
    if (h->pendingData.getSize() > 0)
    {
        CZyTraceScope(sResetDef).sendFormattedMessage("[SWDL_DIAG, ContainerHandler] resetPendingData: size=%Xh",
                                                      h->pendingData.getSize());
    }
    h->error = 0;
    h->rawData = 0;
    h->protocolVersion = 1;
    h->pendingData.reset();
    if (h->inflateStream != nullptr)
    {
        CGSwdlToolbox::zlibInflateStreamEnd(&h->inflateStream);
    }
}

// Returns -1 for an unknown session. The first match is enough, because initDataHandling adds a
// record just when none exists for the id.
int CSwdlDataContainerHandler::getHandlerIndex(tZyUInt8 sessionId) const
{
    int index = -1;
    for (std::size_t i = 0; i < mHandlers.size(); ++i)
    {
        if (mHandlers[i]->sessionId == sessionId)
        {
            index = static_cast<int>(i);
            break;
        }
    }
    CZyTraceScope(sIndexDef).sendFormattedMessage("[SWDL_DIAG, ContainerHandler] getHandlerIndex: index=%Xh", index);
    return index;
}

// Does not create a record, unlike init. For an unknown session the result is the shared record,
// on which getError gives 0 and haveEnoughData gives false.
SDataHandler* CSwdlDataContainerHandler::getDataHandler(tZyUInt8 sessionId)
{
    int const index = getHandlerIndex(sessionId);
    if (index < 0)
    {
        CZyTraceScope(sHandlerDef)
            .sendError("[SWDL_DIAG, ContainerHandler] getHandler: no handler for data available!");
        return &emptyRecord();
    }
    return mHandlers[static_cast<std::size_t>(index)];
}

// Like the other header readers below, returns 0 when its bytes are not pending. A 0 can therefore
// also be a value that was read, and callers check the pending size where the difference matters.
tZyUInt8 CSwdlDataContainerHandler::getTypeId(SDataHandler const* h) const
{
    tZyUInt8 v = 0;
    return h->pendingData.copyFrom(&v, 1, 0) == 1 ? v : 0;
}

tZyUInt16 CSwdlDataContainerHandler::getModuleId(SDataHandler const* h) const
{
    tZyUInt8 b[2];
    return h->pendingData.copyFrom(b, 2, 1) == 2 ? CGSwdlToolbox::getUInt16LE(b) : 0;
}

tZyUInt32 CSwdlDataContainerHandler::getLength(SDataHandler const* h) const
{
    tZyUInt8 b[4];
    return h->pendingData.copyFrom(b, 4, 3) == 4 ? CGSwdlToolbox::getUInt32LE(b) : 0;
}

tZyUInt16 CSwdlDataContainerHandler::getBlockCount(SDataHandler const* h) const
{
    tZyUInt8 b[2];
    return h->pendingData.copyFrom(b, 2, 7) == 2 ? CGSwdlToolbox::getUInt16LE(b) : 0;
}

// FFFFFFFFh stands for "no CRC": the version has none, or its bytes are not pending yet. The CRC
// lies directly behind the payload, at kHeaderSize + length.
tZyUInt32 CSwdlDataContainerHandler::getCrc(SDataHandler const* h) const
{
    if (h->protocolVersion <= 1 || h->pendingData.getSize() < kHeaderSize)
    {
        return 0xFFFFFFFFu;
    }
    // Computed in 64 bits because the length comes from the data and may be close to the 32-bit
    // limit.
    tZyUInt64 const at = static_cast<tZyUInt64>(getLength(h)) + kHeaderSize;
    tZyUInt8 b[4];
    if (at + 4 > h->pendingData.getSize() || h->pendingData.copyFrom(b, 4, static_cast<tZyUInt32>(at)) != 4)
    {
        return 0xFFFFFFFFu;
    }
    return CGSwdlToolbox::getUInt32LE(b);
}

// The limits 1, 3, 7 and 9 are the ends of the header fields, so a partly received header is
// traced as far as it goes. Expects a real record, as it does not test for null.
void CSwdlDataContainerHandler::dumpData(SDataHandler const* h) const
{
    CZyTraceScope scope(sDumpDef);
    tZyUInt32 const pending = h->pendingData.getSize();
    if (pending >= 1)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] TypeID=%Xh", getTypeId(h));
    }
    if (pending >= 3)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] ModuleID=%Xh", getModuleId(h));
    }
    if (pending >= 7)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] Length=%Xh", getLength(h));
    }
    if (pending >= 9)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] Blockcnt=%Xh", getBlockCount(h));
    }
    if (pending > kHeaderSize && sDumpDef.isFlagSet(0x20))
    {
        tZyUInt32 const n = pending - kHeaderSize < 16 ? pending - kHeaderSize : 16;
        scope.sendWarning("[SWDL_DIAG] Payload data starts with");
        scope.sendHexArray(h->pendingData.getBuffer() + kHeaderSize, n);
    }
}
