#ifndef SWDL_CONTAINER_SWDLDATACONTAINERHANDLER_HPP
#define SWDL_CONTAINER_SWDLDATACONTAINERHANDLER_HPP

// The reader of update container streams: one record of pending data per
// diagnosis session. Transfer blocks are appended (inflated in protocol
// version 2), and whole containers are cut off the front as data containers
// whose payloads are windows into the pending data. Used in one thread.
//
// Stream: containers of a 9-byte header (TypeID u8, ModuleID u16, Length
// u32, Blockcnt u16, little-endian), Length payload bytes and, in version 2,
// a CRC-32 of header and payload. A version-2 stream is a protocol header
// (TypeID 1, payload byte 0 = 2) with its CRC, then one zlib stream of the
// further containers.
//
// Caps (a crafted header never makes the reader allocate or read beyond
// them): a container's Length is at most kMaxContainerLength; the pending
// data of a session, inflated output included, at most kMaxPendingBytes.
// Container sizes are computed in 64 bits.
#include <swdl_container/SwdlOptimizedBuffer.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CSwdlDataContainer;
struct z_stream_s;

enum EContainerType
{
    CONTAINER_PROTOCOL_HEADER = 1,
    CONTAINER_MODULE_HEADER = 2,
    CONTAINER_FILEDATA = 3,
    CONTAINER_STREAMDATA = 4,
    CONTAINER_SHMEMDATA = 5
};

// The pending data of one session.
struct SDataHandler
{
    tZyUInt8 sessionId;
    tZyUInt8 protocolVersion;
    tZyUInt8 rawData;
    tZyUInt32 dataOffset;
    CSwdlOptimizedBuffer pendingData;
    tZyUInt32 error;
    z_stream_s* inflateStream;
};

class CSwdlDataContainerHandler
{
public:
    static constexpr tZyUInt32 kHeaderSize = 9u;
    static constexpr tZyUInt32 kMaxContainerLength = 0x4000000u; // 64 MiB
    static constexpr tZyUInt32 kMaxPendingBytes = 0x8000000u;    // 128 MiB
    // Growth reserves this much beyond what is needed.
    static constexpr tZyUInt32 kHeadroom = 0x400010u;

    static constexpr tZyUInt32 kErrorMedium = 0x1200u;
    static constexpr tZyUInt32 kErrorCorruptData = 0x120Fu;
    static constexpr tZyUInt32 kErrorOutOfMemory = 0x3029u;

    CSwdlDataContainerHandler();
    ~CSwdlDataContainerHandler();
    CSwdlDataContainerHandler(CSwdlDataContainerHandler const&) = delete;
    CSwdlDataContainerHandler& operator=(CSwdlDataContainerHandler const&) = delete;

    // initDataHandling, then appendDataToDataHandling with data. A record
    // lives as long as the handler, so the pointer stays valid.
    SDataHandler* init(tZyUInt8 sessionId, CZyBuffer const& data, tZyUInt32 offset);
    SDataHandler* initDataHandling(tZyUInt8 sessionId, tZyUInt32 offset);
    void appendDataToDataHandling(SDataHandler* handler, CZyBuffer const& data);
    bool haveEnoughData(SDataHandler* handler);
    // 0 while fewer than 9 bytes are pending, and for a Length above the cap.
    tZyUInt32 calcContainerSize(SDataHandler const* handler) const;
    // The front container, or null (nothing whole is pending).
    CSwdlDataContainer* createContainer(SDataHandler* handler);
    void destroyContainer(CSwdlDataContainer* container);
    void removeDataFromDataHandling(SDataHandler* handler, tZyUInt32 count);
    tZyUInt32 getError(SDataHandler const* handler) const;
    void setError(SDataHandler* handler, tZyUInt32 code);
    tZyUInt32 getSizeOfPendingData(SDataHandler const* handler) const;
    void resetPendingData(SDataHandler* handler);
    int getHandlerIndex(tZyUInt8 sessionId) const;
    // A session without a record gives a shared empty record (no pending
    // data) after an error trace; that record is never stored or changed.
    SDataHandler* getDataHandler(tZyUInt8 sessionId);

    // Front header fields; 0 while the field is not wholly pending.
    tZyUInt8 getTypeId(SDataHandler const* handler) const;
    tZyUInt16 getModuleId(SDataHandler const* handler) const;
    tZyUInt32 getLength(SDataHandler const* handler) const;
    tZyUInt16 getBlockCount(SDataHandler const* handler) const;
    // The CRC behind the front payload in version 2 when pending, else
    // 0xFFFFFFFF.
    tZyUInt32 getCrc(SDataHandler const* handler) const;
    void dumpData(SDataHandler const* handler) const;

private:
    static bool isDetached(SDataHandler const* handler);
    // The front container's size in 64 bits with the given version; 0 while
    // fewer than 9 bytes are pending.
    tZyUInt64 containerSize64(SDataHandler const* handler) const;
    // The TypeID (and Length cap) check of the front container.
    void checkFront(SDataHandler* handler, bool adding);
    // The Length the front header will have once bytes are appended is
    // checked before anything is grown.
    bool frontLengthAllowed(SDataHandler* handler, tZyUInt8 const* a, tZyUInt32 aSize, tZyUInt8 const* b,
                            tZyUInt32 bSize);

    TZyVector<SDataHandler*> mHandlers;
};

#endif
