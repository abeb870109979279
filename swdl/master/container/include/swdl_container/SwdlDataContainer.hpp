#ifndef SWDL_CONTAINER_SWDLDATACONTAINER_HPP
#define SWDL_CONTAINER_SWDLDATACONTAINER_HPP

// One container cut out of an update container stream: its header fields
// and a window over its payload in the reader's pending data. Construction
// checks the CRC (protocol version 2 and above, always), traces the
// container and, when the dump switch is on, writes the payload to
// "/var/SIDxxTIDxxMIDxxxx_dc.bin".
#include <corekit/ZyTypes.hpp>

class CSwdlOffsetBuffer;

class CSwdlDataContainer
{
public:
    // Takes the payload window.
    CSwdlDataContainer(tZyUInt8 sessionId, tZyUInt8 typeId, tZyUInt8 version, tZyUInt16 moduleId, tZyUInt16 blockCount,
                       CSwdlOffsetBuffer* payload, tZyUInt32 storedCrc);
    ~CSwdlDataContainer();
    CSwdlDataContainer(CSwdlDataContainer const&) = delete;
    CSwdlDataContainer& operator=(CSwdlDataContainer const&) = delete;

    bool isValid() const;
    tZyUInt8 getSessionId() const { return mSessionId; }
    tZyUInt8 getTypeId() const { return mTypeId; }
    tZyUInt8 getVersion() const { return mVersion; }
    tZyUInt16 getModuleId() const { return mModuleId; }
    tZyUInt32 getSize() const { return mSize; }
    tZyUInt16 getBlockCount() const { return mBlockCount; }
    tZyUInt32 getCrc() const { return mCrc; }
    tZyUInt32 getError() const { return mError; }
    CSwdlOffsetBuffer const* getPayload() const { return mPayload; }

    // Debug commands ("SwdlControlRoot_CSwdlDataContainer_dumpData",
    // "..._doDataCrc"): 1 enable, 0 disable; the argument is returned.
    static int dumpData(int enable);
    // Also creates (1) or deletes (0) the switch file
    // "/var/opt/sys/enableSWDL.crc" that decides the switch at the first
    // container of a later process.
    static int doDataCrc(int enable);
    // Both switches undecided again, as in a new process: the next container
    // reads the switch file (a test process).
    static void resetSwitchesForTest();

private:
    tZyUInt8 mSessionId;
    tZyUInt8 mTypeId;
    tZyUInt8 mVersion;
    tZyUInt16 mModuleId;
    tZyUInt32 mSize;
    tZyUInt16 mBlockCount;
    CSwdlOffsetBuffer* mPayload;
    tZyUInt32 mCrc;
    tZyUInt32 mError;
};

#endif
