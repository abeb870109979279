#ifndef SWDLPERIPH_GSWDLUBLOXLOWLOVEL_HPP
#define SWDLPERIPH_GSWDLUBLOXLOWLOVEL_HPP

// The GPS receiver's update over its binary UBX protocol: frames with their
// checksum, the receive buffer and the message handlers, the receiver's
// start (driver stop, reset pulse, autobaud), the firmware image checks,
// the compiled-in flash description with its sector arithmetic, and the
// update core (RunUpdateStateMachine) that drives the receiver's flash
// loader. Used from one thread (the GPS job's executor).
#include <swdlperiph/GSwdlUbloxCom.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <cstdint>
#include <vector>

// What the update core asks of the job that owns it.
class IGSwdlUbloxOwner
{
public:
    virtual ~IGSwdlUbloxOwner() {}
    virtual void setTotalProgress(tZyUInt32 total) = 0;
    virtual void addProgress(tZyUInt32 units) = 0;
    virtual bool checkForceUpdate() = 0;
    // 0 continue, 1 finish with success, other: fail.
    virtual int checkJedecMismatch() = 0;
};

struct SUbxFlashGroup
{
    tZyUInt32 count;
    tZyUInt32 size; // bytes
};
typedef std::vector<SUbxFlashGroup> tUbxFlashDef;

class CGSwdlUbloxLowLovel
{
public:
    enum EState
    {
        INIT = 0x00,
        CYCLIC_MSG_OFF = 0x01,
        CYCLIC_MSG_OFF_R = 0x02,
        CYCLIC_MSG_OFF_WAIT = 0x03,
        CYCLIC_MSG_DONE = 0x04,
        VERCHECK = 0x05,
        VERCHECK_R = 0x06,
        WAIT_VERCHECK_RESPONSE = 0x07,
        GET_ROMVERSION = 0x08,
        GET_ROMVERSION_R = 0x09,
        WAIT_GET_ROMVERSION_RESPONSE = 0x0A,
        CHECK_ROM_COMPATIBILITY = 0x0B,
        SAFEBOOT = 0x0F,
        FLASHDET = 0x10,
        FLASHDET_R = 0x11,
        WAIT_FLASHDET_RESPONSE = 0x12,
        STARTLDR = 0x13,
        STARTLDR_R = 0x14,
        WAIT_STARTLDR = 0x15,
        IDENTIFY = 0x16,
        IDENTIFY_R = 0x17,
        WAIT_IDENTIFY_RESPONSE = 0x18,
        GET_MAGICPRESENT = 0x19,
        GET_MAGICPRESENT_R = 0x1A,
        WAIT_GET_MAGICPRESENT_RESPONSE = 0x1B,
        CHECK_MAGICPRESENT_MATCH = 0x1C,
        GET_FLASH_ORG = 0x1D,
        ERASE = 0x1E,
        DOWNLOAD = 0x1F,
        VERIFY = 0x20,
        VERIFY_R = 0x21,
        WAIT_CRC_RESPONSE = 0x22,
        MAGICWORD = 0x23,
        MAGICWORD_R = 0x24,
        WAIT_MAGIC_RESPONSE = 0x25,
        CLEANUP = 0x26,
        DONE_SUCCESS = 0x27,
        DONE_FAILURE = 0x28,
        IDENTIFY_AUTOBAUD = 0x2A,
        ERASE_TIMEOUT_PATCH_1 = 0x2B,
        ERASE_TIMEOUT_PATCH_1_R = 0x2C,
        WAIT_ERASE_TIMEOUT_PATCH_1 = 0x2D,
        ERASE_TIMEOUT_PATCH_2 = 0x2E,
        ERASE_TIMEOUT_PATCH_2_R = 0x2F,
        WAIT_ERASE_TIMEOUT_PATCH_2 = 0x30,
        ERASE_TIMEOUT_PATCH_INVALIDATE = 0x31,
        ERASE_TIMEOUT_PATCH_INVALIDATE_R = 0x32,
        WAIT_ERASE_TIMEOUT_PATCH_INVALIDATE = 0x33
    };
    enum
    {
        REC_BUF_SIZE = 65536,
        SYNC_LEN = 2,
        CRC_LEN = 2,
        HEADER_LEN = 6,
        FRAME_OVERHEAD = 8,
        MAX_FRAME = 16384,
        PACKET_SIZE = 32,
        FLASH_BASE = 0x00800000,
        VERSION_TEXT_LEN = 60,
        HEADER_SIZE = 48
    };
    static constexpr tZyUInt32 ROM_UNKNOWN_ACCEPTED = 0xFFFFFFFFu;
    static constexpr char const* RESET_DEVICE = "/dev/sysregs/GpsReset";

    CGSwdlUbloxLowLovel(CZyString const& gpsDevice, CZyString const& serialDevice, IGSwdlUbloxOwner* owner);
    virtual ~CGSwdlUbloxLowLovel();

    // ---- frames ----
    // The frame in a new buffer (delete[] by the caller).
    bool UbxCreateMessage(tZyUInt8 cls, tZyUInt8 id, tZyUInt8 const* payload, tZyUInt16 length, tZyUInt8** msg,
                          tZyUInt32* msgSize);
    static tZyUInt16 GetUbxCrc(tZyUInt8 const* data, tZyUInt32 length);
    bool UbxSearchMsg(tZyUInt8* buffer, tZyUInt32 size, tZyUInt8** msg);
    bool UbxCheckCrc(tZyUInt8 const* msg);

    // ---- senders ----
    bool sendSetBaudrate(tZyUInt32 rate);
    bool SendCyclicMsgOff();
    bool SendNavMsgOff();
    bool GetVersion();
    bool SendPresentMagicRead(tZyUInt32 address);
    bool SendRomCrcRead(tZyUInt32 start, tZyUInt32 size);
    bool SendIdentify();
    bool SendSafeboot();
    bool StartLoader();
    bool SendFlashIdentify(tZyUInt32 address);
    bool SendErase(tZyUInt32 sector);
    tZyUInt32 SendWrite(tZyUInt32 packet, tZyUInt8 const* image);
    bool SendMagicWrite(tZyUInt8 const* image);
    bool SendFlashVerify(tZyUInt32 address, tZyUInt32 size);
    bool SendFlashVerifyCompare(tZyUInt32 address, tZyUInt32 size, tZyUInt32 const* crc);
    bool SendReboot();
    void SendBufferFlush(tZyUInt32 n);

    // ---- the link ----
    bool SetComMode(tZyUInt32 mode, tZyUInt32 rate);
    bool OpenCom();
    void init();
    CGSwdlUbloxCom& com() { return mCom; }
    void emptyReceiveBuffer() { mRecEnd = 0; }

    // ---- receive path and handlers ----
    void ProcessReceived(tZyUInt32* state);
    void ProcessAckMsg(tZyUInt8 const* msg, tZyUInt32* state);
    void ProcessUbxMsg(tZyUInt8 const* msg, tZyUInt32* state);
    void ProcessUpdMsg(tZyUInt8 const* msg, tZyUInt32* state);

    // ---- image and receiver facts ----
    bool ValidateImage(tZyUInt8 const* image, tZyUInt32 size, char* version, tZyUInt32 length);
    bool CheckUbxCrc(tZyUInt8 const* data, tZyUInt32 size);
    static void GetUbxCrc(tZyUInt32* crcA, tZyUInt32* crcB, tZyUInt8 const* data, tZyUInt32 size);
    bool CheckRomImageCompatibility(tZyUInt32 romField, tZyUInt32 romMask, tZyUInt32 romVersion);
    // Hardware version text (9 bytes compared) to generation x 10; 0 unknown.
    static tZyUInt32 generationOf(char const* hwText);
    // ROM checksum to version x 100; false when unknown.
    static bool romVersionOf(tZyUInt32 checksum, tZyUInt32* version);
    // The ROM area whose last word holds the checksum, by generation.
    static void romAreaOf(tZyUInt32 generation, tZyUInt32* start, tZyUInt32* size);
    // Generation x 10 of an image's magic word; 0 when not one of the five.
    static tZyUInt32 imageGeneration(tZyUInt8 const* image);
    bool GetFlashOrganisation(tZyUInt16 manId, tZyUInt16 devId, tUbxFlashDef* groups, tZyUInt32* total,
                              char const* definitionName);
    void DumpFlashInfo(tUbxFlashDef const* groups, tZyUInt32 total);
    int GetSectorNrForSize(tZyUInt32 offset, tZyUInt32 size, tUbxFlashDef const* groups);
    int GetSectorNrForAddress(tZyUInt32 address, tZyUInt32 base, tZyUInt32 offset, tUbxFlashDef const* groups);
    int GetPacketNrForSector(tZyUInt32 offset, tZyUInt32 sector, tUbxFlashDef const* groups, tZyUInt32 packetSize);
    static char const* flashDescription();

    // ---- the update core ----
    bool RunUpdateStateMachine(tZyUInt8 const* image, char const* flashDefinition, tZyUInt32 size, bool cyclicMessages,
                               bool safeBoot, bool reset, bool checkUpdateNeeded, bool eraseAll, bool eraseOnly,
                               tZyUInt32 jedec, tZyUInt32 attempt);
    void CleanUpStatemachine();
    void DumpAck();
    bool OpenAndBufferFile(char const* name, tZyUInt8 const* data, tZyUInt32 size);
    static tZyUInt64 get_time();
    void reportProgress(tZyUInt32 bytes);

    char* versionText() { return mVersionText; }
    void forgetOwner() { mOwner = nullptr; }

    // Receiver facts and statistics of the last run (read by tests and traces).
    tZyUInt32 mGeneration;
    tZyUInt32 mRomVersion;
    tZyUInt16 mManId;
    tZyUInt16 mDevId;
    tZyUInt32 mFlashMagic;
    tZyUInt32 mErasesSent;
    tZyUInt32 mWritesSent;
    tZyUInt32 mEraseTimeouts;
    tZyUInt32 mWriteTimeouts;

private:
    bool send(tZyUInt8 cls, tZyUInt8 id, tZyUInt8 const* payload, tZyUInt16 length);
    void stopGpsDriver();
    void resetPulse();
    void erasePass(tZyUInt32& state);
    void downloadPass(tZyUInt32& state);
    bool sendPatch(tZyUInt32 address, tZyUInt32 data, char const* name);
    void statistics();
    tZyUInt32 imageWord(tZyUInt32 offset) const;

    CGSwdlUbloxCom mCom;
    IGSwdlUbloxOwner* mOwner;
    tZyUInt8 mRecBuf[REC_BUF_SIZE];
    tZyUInt32 mRecEnd; // unprocessed bytes are always at the start
    char mVersionText[VERSION_TEXT_LEN];
    std::vector<tZyUInt32> mAutobaud;
    tZyUInt8 mBaudIndex;

    // Options and context of the run.
    tZyUInt8 const* mImage;
    tZyUInt32 mImageSize;
    tZyUInt32 mJedec;
    tZyUInt32 mAttempt;
    bool mSafeBoot;
    bool mCheckOnly;
    bool mEraseAll;
    bool mEraseOnly;
    tZyUInt64 mStartTime;
    tZyUInt32 mBase;
    tZyUInt32 mFlashOffset;
    tZyUInt32 mPacketCount;
    tZyUInt32 mPendingErases;
    int mRetry;
    std::vector<char> mPacketState;
    std::vector<tZyUInt64> mWriteDeadline;
    std::vector<tZyUInt8> mWriteRetry;
    tZyUInt32 mSectorCount;
    std::vector<char> mSectorState;
    std::vector<tZyUInt64> mEraseDeadline;
    std::vector<tZyUInt8> mEraseRetry;
    tUbxFlashDef mFlashDef;
    tZyUInt32 mFlashSize;

    // Progress.
    tZyUInt32 mProgressMax;
    tZyUInt32 mProgressStep;
    tZyUInt32 mProgressSum;
    tZyUInt32 mProgressLast;
};

#endif
