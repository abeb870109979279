#ifndef SWDLJOBS_ZYJOBIOCBASE_HPP
#define SWDLJOBS_ZYJOBIOCBASE_HPP

// The base of the I/O controller's update jobs: one request at a time on
// the channel "PGSWDLChannel", each answer (a notification of the IPC
// worker, GSwdlIpcWorker.hpp) driving the next step. Frames out are
// [N][message][checksum] with N counting itself; frames in are [n][answer]
// with n counting the answer bytes only. The process-wide part (checksum
// mode of the last erase, the erased areas with their block length, the
// boot image of each processor) outlives the jobs, so an erase hands its
// area to the program and verify jobs of the same memory type behind it.
//
// Every registered job receives every frame: the jobs run one after
// another, in one queue, all in the service thread.
#include <swdljobs/GSwdlIpcWorker.hpp>

#include <swdl_common/ZySWDLJobBase.hpp>

#include <runtime/ZyTimer.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <atomic>

class IZySWDLBaseData;
class CZyTraceScope;

// One answer pattern (or request template): the leading bytes, the event
// an answer of this form raises, and 1 for a valid entry (0 ends a table).
struct SKWPEntry
{
    tZyUInt8 length;
    tZyUInt8 bytes[18];
    tZyUInt8 event;
    tZyUInt8 valid;
};

// An erase's area, kept for the later jobs of its memory type.
struct SIOCStaticJobInfo
{
    CZyString name;
    tZyUInt32 address;
    tZyUInt32 blockLength;
    tZyUInt32 size;
    tZyInt32 memType;
    SIOCStaticJobInfo* next;
};

// The software of one processor: {image, version 1, version 2} of the
// bootloader (kind 1), application (2), emergency (0) and BIOS (3).
struct SIOCSwInfo
{
    tZyUInt8 group[4][3];
};

class CZyJobIOCBase : public IZyTypedEventConsumer<CGSwdlIpcWorkerNotificationEvent>, public CZySWDLJobBase
{
public:
    enum
    {
        FRAME_SIZE = 256,
        // Data bytes of a transfer frame: the frame's 256 bytes less the
        // count, the identifier and room for the largest checksum.
        MAX_BLOCK = 251,
        NO_WORKER = 0x7FFF,
        READY_TIMEOUT_MS = 30000
    };
    enum ECpu
    {
        CPU_V850 = 0,
        CPU_JACINTO = 1,
        CPU_OMAP = 2,
        CPU_INTEL = 3
    };

    CZyJobIOCBase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIOCBase() override;
    // The controller's session as at the process's start: the receiver not
    // yet ready, no checksum in force, no software versions read. For a test
    // process, while no job runs.
    static void resetSessionForTest();

    void processEvent(CGSwdlIpcWorkerNotificationEvent const& event) override { processIPCEvent(event); }
    virtual void processIPCEvent(CGSwdlIpcWorkerNotificationEvent const& event);
    bool startInWorkerThread() override { return false; }
    virtual tZyUInt32 init(bool requireReadable);
    // Unregisters from the notifications, then the job base's finish.
    virtual void finish(tZyUInt32 result);
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    virtual int sendStartProgrammingSession();
    virtual int sendRequestIdentify();
    virtual int sendRequestSwVersion(tZyUInt8 first, tZyUInt8 second);
    virtual int sendRequestDownload();
    virtual int sendTransferData(bool request);
    virtual int sendTransferExit();
    virtual int sendCheckCRC();
    virtual int sendECUReset();
    virtual int sendActivateModule(tZyUInt8 const* payload, tZyUInt32 n);
    virtual int sendActivateModuleWithVersionInfo(tZyUInt8 const* payload, tZyUInt32 n);

    // frame: FRAME_SIZE bytes, of which length were read.
    void processIPCMessage(tZyUInt8 const* frame, tZyUInt32 length = FRAME_SIZE);
    // 1 and the entry's event for the first entry whose pattern leads
    // message (length bytes); 0 and event 0 when none does.
    static int diagParser(SKWPEntry const* table, tZyUInt8 const* message, tZyUInt32 length, tZyUInt8& event);
    // Bytes written, -1 when the channel is not open (the job then ended
    // with 0x3016).
    int writeIPCData(tZyInt32 checksumType);
    int startErase(tZyInt32 memType, tZyUInt32 address, tZyUInt32 size, tZyInt32 checksumType);
    int startProgram(tZyInt32 memType);
    int startVerify(tZyInt32 memType, tZyUInt32 address, tZyUInt32 size);
    int startGetHUDeviceName();
    int startActivateDeactivate(tZyUInt8 action, tZyUInt8 cpu, tZyUInt8 swId, tZyUInt8 const version[2]);
    tZyInt32 getIOCMemType();
    static tZyInt32 getIOCMemType(CZyString const& tag);
    static char const* memTypeName(tZyInt32 memType);
    static SIOCStaticJobInfo const* getStaticJobInfo(tZyInt32 memType);
    static void setSwInfo(tZyUInt32 cpu, tZyUInt32 kind, tZyUInt8 const* version, tZyUInt8 const* image);
    static void getSwInfo(tZyUInt32 cpu, tZyUInt32 kind, tZyUInt8 out[3]);
    static tZyUInt8 getBootImage(tZyUInt32 cpu);
    static int extractSwInfo(CZyString const& hwIdentifier);
    void cleanup(tZyUInt32 error);

    static SKWPEntry const sKWPTable[];
    static bool isIPCReady() { return sIPCReady; }
    CZyString const& getHWIdentifier() const { return mHWIdentifier; }
    tZyUInt32 getCurrentLength() const { return mCurrentLength; }
    tZyUInt32 getSize() const { return mSize; }
    tZyUInt32 getAddress() const { return mAddress; }
    // The ".info" file of a processor's boot image.
    static char const* bootImageFile(tZyUInt32 cpu);
    static tZyUInt32 maxBlock();

protected:
    // The job's own first step, run once the receiver is ready.
    virtual void execute() override = 0;
    // Arms the bound on the wait for the receiver-ready frame.
    void waitForReady();

    tZyUInt8 mFrame[FRAME_SIZE];
    tZyUInt32 mSize;
    tZyUInt32 mAddress;
    tZyInt32 mMemType;
    tZyInt32 mTransmitted;
    tZyUInt32 mTDCount;
    tZyUInt32 mCurrentLength;
    tZyUInt8* mData;
    CZyString mHWIdentifier;
    tZyUInt8* mChecksumBuffer;

    static CZyIODevice mIPCHandle;
    static tZyUInt16 sIPCWorkerThreadId;
    static tZyUInt32 sInstanceCount;
    static bool sIPCReady;
    static tZyInt32 sChecksumType;
    static tZyUInt16 sChecksumSize;
    static bool sAddressTrace;
    static tZyUInt32 sNextAddress;
    static SIOCStaticJobInfo* sStaticJobInfoList;
    static SIOCSwInfo sSwInfo[3];

public:
    // Read and cleared by the IPC worker.
    static std::atomic<bool> sWriteRequestPending;
    static std::atomic<tZyUInt32> sTDCount;

private:
    struct SReadyTimer : public IZyTimerConsumer
    {
        explicit SReadyTimer(CZyJobIOCBase& j) : job(j), timer(*this, "iocReady") {}
        void processEvent(CZyTimerEvent const& event) override;
        CZyJobIOCBase& job;
        CZyTimer timer;
    };
    void handleDownloadAnswer(tZyUInt8 const* frame);
    void handleTransferAnswer(tZyUInt8 const* frame);
    int sendFromTable(int index, tZyInt32 checksumType);
    bool blockLengthZero(CZyTraceScope const& scope);
    SReadyTimer* mReadyTimer;
    bool mRegistered;
};

#endif
