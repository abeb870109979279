#ifndef SWDLPERIPH_GSWDLATMEGAUPDATE_HPP
#define SWDLPERIPH_GSWDLATMEGAUPDATE_HPP

// The common part of the jobs that flash the small AVR controllers through
// their serial programming instructions on an SPI node (each instruction one
// write of four bytes and one read of the four clocked back): the image's
// CRC-32 first, then programming mode (the concrete job's business),
// signature, chip erase with a blank check, page programming, read-back
// verify and the concrete job's last step. One step per execute call, in a
// worker thread.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <atomic>

class CZyTraceScope;
#include <memory>

class CGSwdlAtmegaUpdate : public CZySWDLJobBase
{
public:
    enum
    {
        RESULT_NOT_REACHABLE = 0x3011,
        RESULT_COMMUNICATION = 0x3013,
        RESULT_SECURITY = 0x3015,
        RESULT_PROGRAMMING = 0x3016,
        RESULT_FAILURE = 0x3017,
        RESULT_NOT_ERASED = 0x3018,
        RESULT_RANGE = 0x3022
    };
    // The bounds of the busy polls: a controller stuck busy ends the step.
    static constexpr unsigned kErasePolls = 2000;
    static constexpr unsigned kPagePolls = 1000;
    // The data wait: polls of 10 ms.
    static constexpr unsigned kDataPolls = 1000;
    // The largest payload the 16-bit addresses reach.
    static constexpr tZyUInt32 kMaxPayload = 65535;

    ~CGSwdlAtmegaUpdate() override;
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    bool startInWorkerThread() override;
    void execute() override;

    // The flash page size in bytes of a signature (32 words for one the
    // table does not know).
    static tZyUInt32 getFlashPageSize(tZyUInt32 signature);

protected:
    CGSwdlAtmegaUpdate(char const* spiPath, char const* resetPath, tZyUInt8 resetLevel, IZySWDLBaseData* dataObject,
                       tZyUInt32 handle, bool fuseBytes);

    // The last step after a good verify; result: the result so far.
    virtual tZyUInt32 finalize(tZyUInt32 result) = 0;
    // Brings the controller into programming mode.
    virtual tZyUInt32 enterBbootloader() = 0;
    // The generic entry: reset pulses until Programming Enable is echoed.
    virtual tZyUInt32 reset2BootloaderMode();
    virtual tZyUInt32 reset2ApplicationMode() = 0;
    // One instruction: the bytes read (4), or -1. answer gets byte 2 of the
    // answer for Programming Enable, else byte 3.
    virtual int flshat48Command(tZyUInt8 const* command, tZyUInt8* answer, bool loud);

    tZyUInt32 flshat48Init();
    tZyUInt32 flshat48Erase();
    tZyUInt32 flshat48CheckErased();
    tZyUInt32 flshat48ReadBlock(tZyUInt32 address, tZyUInt8* buffer, tZyUInt32 size);
    tZyUInt32 flshat48ProgBlock(tZyUInt32 address, tZyUInt8 const* data, tZyUInt32 size);
    tZyUInt32 erase();
    tZyUInt32 flash(tZyUInt32 size, tZyUInt8 const* data);
    tZyUInt32 verify(tZyUInt32 size, tZyUInt8 const* data);
    tZyUInt32 precheckData(tZyUInt32 size, tZyUInt8 const* data);

    // Polls RDY/BSY (after waitMs each) until ready, at most maxPolls times:
    // 0, or 0x3017 with failText traced when a poll fails or the bound is
    // reached.
    tZyUInt32 waitReady(unsigned maxPolls, unsigned waitMs, char const* failText);

    // A reset-pulse entry: per attempt the levels (reset level + offset) of
    // the writes, each followed by its wait; the last write's result decides
    // whether another attempt follows. Then up to 11 Programming Enable
    // polls, pollWaitMs before each (pollText warned first when given).
    struct SResetEntry
    {
        char const* prefix; // "[SWDL] FmVics:"
        char const* attemptText;
        tZyUInt8 offsets[3];
        unsigned waits[3];
        unsigned writes;
        char const* afterFirstText; // warned after the first write, or null
        unsigned pollWaitMs;
        char const* pollText;  // warned before each poll, or null
        char const* retryText; // warned before a further attempt, or null
    };
    tZyUInt32 resetEntry(SResetEntry const& entry);
    // Writes (value AND 1) to the reset line, traced with the prefix's write text.
    int writeReset(tZyUInt8 value, char const* prefix);
    bool openReset(char const* prefix);

    CZyIODevice mResetDevice;
    CZyString mResetPath;
    tZyUInt8 mResetLevel;
    bool mFuseBytesFlag;
    tZyUInt8 mFuseBytes[3];

private:
    void finishStep(bool failed);
    // The block lies in the flash and is not odd (oddText traced with
    // address and size when it is).
    bool blockFits(CZyTraceScope const& scope, tZyUInt32 address, tZyUInt32 size, bool odd, char const* oddText) const;

    std::unique_ptr<tZyUInt8[]> mImage;
    tZyUInt32 mImageSize;
    std::atomic<tZyUInt32> mDataLength;
    tZyUInt32 mFlashSize;
    tZyUInt32 mSignature;
    tZyUInt32 mResult;
    tZyInt32 mState;
    CZyIODevice mSpiDevice;
    CZyString mSpiPath;
    unsigned mDataPolls;
};

#endif
