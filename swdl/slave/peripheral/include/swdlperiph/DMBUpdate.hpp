#ifndef SWDLPERIPH_DMBUPDATE_HPP
#define SWDLPERIPH_DMBUPDATE_HPP

// The DMB modules' update machinery: one serial connection (loader boot pin,
// reset line, port), one update thread and one CDMBUpdate per module, and the
// process-wide manager that hands the firmware to all registered modules in
// packets of 256 bytes and joins their reports into one result for the job.
#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyTypes.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

// Destroys the managers (joining the update threads): run when the thread
// that made them ends, before the framework goes down.
void dmbShutdown();

class CQnxSerComBase
{
public:
    virtual ~CQnxSerComBase() {}
};

// A module's serial connection to its flash loader.
class CQnxSerCom : public CQnxSerComBase
{
public:
    CQnxSerCom();
    ~CQnxSerCom() override;
    // Boot pin, reset, open (when not open yet) and purge.
    virtual bool EstablishConnection(tZyUInt32 module, tZyUInt32 bootMode);
    virtual bool Write(tZyUInt8 const* buffer, tZyUInt32 length);
    // Reads exactly length bytes, each device read waiting at most
    // timeoutMs; length gets what arrived.
    virtual bool Read(tZyUInt8* buffer, tZyUInt32& length, int timeoutMs);
    virtual void Close();

    tZyUInt32 getModule() const { return mModule; }
    static char const* portOf(tZyUInt32 module);
    static char const* resetLineOf(tZyUInt32 module);
    static char const* const kBootModePin;

private:
    bool SetBootModePin(tZyUInt32 bootMode);
    bool ResetDabModule();
    void PurgeComm();

    CZyIODevice mPort;
    tZyUInt32 mModule;
};

class CSerComMgr
{
public:
    static CSerComMgr& getInstance();
    virtual ~CSerComMgr();
    // An established connection of the module, or null. A connection that
    // exists already is established anew, so a sequence starts from a
    // freshly reset loader.
    CQnxSerCom* getConnection(tZyUInt32 module, tZyUInt32 bootMode);

private:
    friend void dmbShutdown();
    CSerComMgr() {}
    static void destroyInstance();
    static CSerComMgr* spInstance;
    std::vector<CQnxSerCom*> mConnections;
};

// One module's loader protocol; every operation runs in the module's update
// thread and ends with one report to the update manager.
class CDMBUpdate
{
public:
    enum ECommand : tZyUInt32
    {
        CMD_NONE = 0,
        CMD_ERASE = 1,
        CMD_FLASH = 2,
        CMD_VERIFY = 3
    };
    // Codes of the loader's command frames.
    enum ECode : tZyUInt8
    {
        SFL_WLCS0 = 0x00,
        SFL_WHCS0 = 0x04,
        SFL_WADDR = 0x10,
        SFL_WDI = 0x20,
        SFL_WDT = 0x30,
        SFL_LOOPBACK = 0x40,
        SFL_RHCS0 = 0x84
    };
    // Results reported for the module.
    enum EResult : tZyUInt32
    {
        RES_OK = 0,
        RES_NO_ANSWER = 1,
        RES_WRONG_ANSWER = 2,
        RES_WRONG_DATA = 3,
        RES_BUSY = 4,
        RES_CRC = 5
    };
    static constexpr tZyUInt32 kBlock = 256;
    static constexpr tZyUInt32 kTrailer = 18;
    static constexpr tZyUInt16 kMaxPolls = 65535;
    static constexpr int kReadTimeoutMs = 10000;

    CDMBUpdate();
    virtual ~CDMBUpdate();

    bool Init(tZyUInt32 module);
    void Erase();
    void Flash(tZyUInt8 const* piece, tZyUInt32 length);
    void Verify();
    // Takes the recorded command and runs it.
    void ExecuteCurrentCommand();
    // Clears and answers the recorded command (the update thread's start).
    tZyUInt32 takeCommand();
    void execute(tZyUInt32 command);
    tZyUInt32 getModule() const { return mModule; }

    bool ProcessDmbCmd(tZyUInt8 code, tZyUInt8*& data, tZyUInt32& length, tZyUInt32 expected);
    bool IsFlashBusy(tZyUInt16 maxPolls, bool& error);

private:
    tZyUInt32 SetUpTransmitBuffer(tZyUInt8 code, tZyUInt8 const* data, tZyUInt32 length);
    bool ExtractRecDataFrame(tZyUInt8 code, tZyUInt8*& data, tZyUInt32& length, tZyUInt32 received);
    // An exchange without answer data.
    bool send(tZyUInt8 code, tZyUInt8 const* payload, tZyUInt32 length);
    void doErase();
    void doFlash();
    void doVerify();
    // The last access of an operation to this object.
    void report(tZyUInt32 result);

    tZyUInt32 mModule;
    std::atomic<tZyUInt32> mCommand;
    CQnxSerCom* mConnection;
    tZyUInt8 mFrame[264];
    tZyUInt8 const* mPiece;
    tZyUInt32 mPieceLength;
    tZyUInt32 mFlashAddress;
    tZyUInt32 mProgrammed;
    tZyUInt8 mTrailer[kTrailer];
};

class CDMBUpdateListener
{
public:
    virtual ~CDMBUpdateListener() {}
    virtual void OperationFinished(tZyUInt32 result) = 0;
    virtual void SetOutProgress(tZyUInt32 bytes) = 0;

    bool addModule(tZyUInt32 module);
    void writeData(tZyUInt8 const* data, tZyUInt32 length, bool final);
    void startErase();
    void startVerify();
    void cleanup();
};

class CUpdateMgr
{
public:
    static CUpdateMgr& getInstance();
    virtual ~CUpdateMgr();

    bool addModule(tZyUInt32 module, CDMBUpdateListener* listener);
    void writeData(tZyUInt8 const* data, tZyUInt32 length, bool final);
    void startErase();
    void startVerify();
    void cleanup();
    void moduleFinished(tZyUInt32 module, tZyUInt32 result);
    size_t updateCount() const { return mUpdates.size(); }

private:
    friend void dmbShutdown();
    CUpdateMgr();
    static CUpdateMgr* spInstance;

    std::vector<CDMBUpdate*> mUpdates;
    std::vector<tZyUInt32> mFinished;
    CDMBUpdateListener* mListener;
    CZyBinarySemaphore mLock;
    tZyUInt16 mPacketCount;
    tZyUInt16 mOverflowCount;
    tZyUInt32 mJoinedResult;
    tZyUInt8 mPacket[256];
    tZyUInt8 mOverflow[256];
};

class IDMBThread
{
public:
    virtual ~IDMBThread() {}
    virtual void start(tZyUInt32 module) = 0;
    virtual void idle() {}
    virtual tZyUInt32 getModule() const = 0;
};

// A module's update thread: a framework thread whose worker polls the
// module's CDMBUpdate for a command once a millisecond.
class CDMBOrvexThread : public IDMBThread
{
public:
    CDMBOrvexThread();
    ~CDMBOrvexThread() override;
    void start(tZyUInt32 module) override;
    tZyUInt32 getModule() const override { return mModule; }
    static char const* threadNameOf(tZyUInt32 module);

private:
    tZyUInt32 mModule;
    tZyUInt16 mThreadId;
};

class CDMBThreadMgr
{
public:
    static CDMBThreadMgr& getInstance();
    virtual ~CDMBThreadMgr();
    bool addUpdate(CDMBUpdate* update);
    CDMBUpdate* findUpdate(tZyUInt32 module);
    // The registered update of the module with its command taken, or null
    // when there is none or it has no command: the object cannot be deleted
    // between finding it and seeing its command.
    CDMBUpdate* takeWork(tZyUInt32 module, tZyUInt32& command);
    // Ends the run of an update takeWork handed out.
    void workDone();
    // Forgets the registered updates; returns once no update runs, so the
    // caller may delete them.
    void clearUpdates();
    size_t threadCount() const { return mThreads.size(); }

private:
    friend void dmbShutdown();
    friend class CUpdateMgr;
    CDMBThreadMgr();
    static CDMBThreadMgr* spInstance;
    std::vector<IDMBThread*> mThreads;
    std::vector<CDMBUpdate*> mUpdates;
    CZyBinarySemaphore mLock;
    // Updates handed out by takeWork and still running.
    std::mutex mRunMutex;
    std::condition_variable mRunEnded;
    int mRunning = 0;
};

#endif
