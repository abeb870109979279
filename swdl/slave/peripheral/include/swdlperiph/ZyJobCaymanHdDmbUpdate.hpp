#ifndef SWDLPERIPH_ZYJOBCAYMANHDDMBUPDATE_HPP
#define SWDLPERIPH_ZYJOBCAYMANHDDMBUPDATE_HPP

// The tuner baseband chip's firmware update (HD on I2C, DMB on SPI). The
// reference-clock chip is started first; then the chip's own firmware takes
// the image in framed messages, or the ROM boot loader is entered and a
// phase-1 loader receives, checks and programs it. One state per execute
// step; the boot loader's transfers one write of at most 128 bytes a step.
#include <swdlperiph/TunerLoaderImages.hpp>

#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <atomic>

class CZyJobCaymanHdDmbUpdate : public CZySWDLJobBase
{
public:
    enum EVariant
    {
        VARIANT_HD = 2,
        VARIANT_DMB = 3
    };
    enum EState
    {
        eError = -1,
        eJobInit = 0,
        eRequestData,
        eWaitData,
        eDataReceived,
        eResetChip,
        eInitHd,
        eGetVersion,
        eSendData,
        eVerifyData,
        eFinished,
        eBootstrap,
        ePhase1_SendUpdater,
        ePhase2_Setup,
        ePhase2_SendBinary,
        ePhase2_CheckBinary,
        ePhase3_FlashBinary,
        eFinalCheck
    };
    static constexpr tZyUInt32 kSegmentPayload = 2035;
    static constexpr tZyUInt32 kMaxMessage = 2048;
    static constexpr tZyUInt32 kAnswerSize = 65;
    // Status polls of CheckAndActivate while the chip erases, programs or
    // verifies: two minutes, then the boot loader is tried.
    static constexpr int kStatusPolls = 24;

    // Process-wide settings (the debug commands set the first two).
    static std::atomic<tZyUInt8> sBootstrap;
    static std::atomic<tZyUInt8> sWrProtection;
    static std::atomic<tZyUInt8> sSecondChance;
    // The three as at the process's start (a test process).
    static void resetSettingsForTest();

    CZyJobCaymanHdDmbUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle, CZyString const& ioDevice, tZyUInt32 variant,
                            tZyUInt8 instance);
    ~CZyJobCaymanHdDmbUpdate() override;

    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    bool startInWorkerThread() override { return true; }
    void execute() override;

    int getState() const { return mState; }
    tZyUInt32 getResultCode() const { return mResultCode; }
    tZyUInt32 getWrProtectionMode() const { return mWrProtectionMode; }
    CZyString const& getChipVersion() const { return mChipVersion; }
    tZyUInt8* transmitBuffer() { return mTx; }
    tZyUInt8* receiveBuffer() { return mRx; }
    // Opens the chip device (state eJobInit does it in a job).
    bool openIoDevice();

    // Boot loader.
    void Reset(tZyUInt8 polarity, unsigned activeMs, unsigned startupMs);
    int sendSequence(tZyUInt8 const* bytes, int length, unsigned interCharDelayMs);
    tZyUInt8 getAnswer(int attempts, int timeoutMs);
    int Phase1_ResetSync();
    int Phase2_Setup();
    int Phase2_CheckBinary();
    int Phase3_FlashBinary();
    int doDirtyFlashViaSpi();

    // Framed messages of the running firmware.
    bool InitFlash(tZyUInt32 payloadSize);
    static tZyUInt32 NumberOfDataSegments(tZyUInt32 n);
    static tZyUInt8 BuildChecksum(tZyUInt8 const* bytes, tZyUInt32 n);
    bool ValidationReadWriteCheck(tZyUInt8 const* request, tZyUInt8 const* answer);
    bool Read(tZyUInt8 const* request, tZyUInt32 length, tZyUInt8* answer);
    bool Write(tZyUInt8 const* request, tZyUInt32 length, tZyUInt8* answer);
    bool GetVersion(CZyString& version);
    tZyUInt8 GetFlashStatus();
    tZyUInt8 CheckWrProtection();
    bool HandleWrProtection(tZyUInt8 value);
    bool FlashWrite(tZyUInt32 size, tZyUInt8 const* data);
    bool CheckAndActivate(CZyString& version);

    // Reference clock.
    bool getDiranaDlFiles(TZyVector<CZyString>& list);
    bool startDiranaDL(TZyVector<CZyString> const& list);
    void startDirana();
    bool sendFWFiletoDirana(char const* path);
    tZyUInt32 writeToSPI(tZyUInt8 const* bytes, tZyUInt32 length, int timeoutMs);

private:
    // A command message with one data byte: its length (14).
    tZyUInt32 buildCommand(tZyUInt8 opcode, tZyUInt8 dataByte);
    void setResult(tZyUInt32 code)
    {
        if (mResultCode == 0)
            mResultCode = code;
    }
    int unknownAnswer(tZyUInt8 answer, char const* text);
    // A wait of the road (the chip's own time); false once the agent stops,
    // and the job then ends with an error at its next state.
    bool pause(unsigned ms);
    bool spiMode(int mode);
    bool spiRead4(tZyUInt8* out);
    bool sendBlocks(tZyUInt8 const* data, tZyUInt32 size, bool firmware);
    void getVersionRetries();

    tZyUInt32 mResultCode = 0;
    bool mStopped = false;
    tZyUInt8 mMessageCounter = 0;
    tZyUInt32 mSegmentNumber = 0;
    tZyUInt32 mNumberOfSegments = 0;
    tZyUInt32 mFlashWriteCalls = 0;
    tZyUInt32 mPayloadSize = 0;
    tZyUInt32 mSegmentFill = 0;
    tZyUInt32 mBytesTaken = 0;
    tZyUInt32 mVariant;
    tZyUInt8 mInstance;
    bool mLayoutSet = false;
    tZyUInt32 mDataSize = 0;
    tZyUInt32 mBufferSize = 0;
    tZyUInt8* mData = nullptr;
    tZyUInt8 mTx[kMaxMessage] = {};
    tZyUInt8 mRx[80] = {};
    unsigned mPauseAfterWrite = 2;
    unsigned mPauseBeforeRead = 12;
    unsigned mRetryPause = 5;
    tZyUInt8 mResetPolarity;
    bool mFirstWrite = false;
    tZyUInt32 mWrProtectionMode = 0;
    CZyIODevice mIoDevice;
    CZyString mIoDevicePath;
    CZyString mChipVersion;
    // Written by receiveData in the data object's thread too.
    std::atomic<int> mState{eJobInit};
    tZyUInt32 mTransferOffset = 0;
    tZyUInt32 mAnswerCounter = 0;
    char const* mPhase1Name;
    tZyUInt8 const* mPhase1;
    tZyUInt32 mPhase1Size;
    CZyIODevice mDiranaI2c;
    CZyIODevice mDiranaSpi;
    CZyIODevice mDiranaReset;
};

#endif
