// The hard-disk manager's state machine. Its thread receives triggers as
// pulses on a private channel; every other thread only raises triggers.
// Entering its first state runs the start-up of the whole service.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>
#include <hddmgr_core/KernelHookHandler.hpp>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

class ISMHddInputs;

namespace NHddMgrGeneral
{

enum EHddMgrFsmTriggers
{
    trigTerminate = 0,
    trigNormalMode = 1,
    trigDummyMode = 2,
    trigHddAvailable = 3,
    trigHddUnavailable = 4,
    trigPartitionsAvailable = 5,
    trigExplicitEnvirCondNormal = 6,
    trigExplicitEnvirCondCritical = 7,
    trigPartitionsJobAccomplished = 8,
    trigPartitionsJobCanceled = 9,
    trigStartupModeExit = 11,
    trigOnOffAllowFullyOperable = 12,
    trigExitEarlyStartup = 15,
};

enum EHddMgrFsmState
{
    Default = 0,
    Dummy_Mode = 1,
    Initializing = 2,
    HDD_Unavailable = 3,
    HDD_Available = 4,
    HDD_Detached = 5,
    Partitions_Available = 6,
    Partitions_Job_Join = 7,
    Ready = 8,
    Unmount_Job_Join = 9,
    Terminating = 10,
};

class CThreadPool;
class CITCGate;
class CJobProcessor;
class CPartitionHandler;
class CMonitor;
class CEnvironmentController;
class CEideAccess;
class CDtcReporter;
class CHDDMgrDiagRequestProcessor;
class COnOffStateImpl;
class CHMEnvMux;
class CHddTimeoutCtrl;
class CHddTimeoutActionHandler;
class CEarlySafeModeStatus;
class CHddMgrFsm;

class CKernelHookHandler : public CKernelHookHandlerBase
{
public:
    explicit CKernelHookHandler(CHddMgrFsm& fsm) : mFsm(fsm) {}

protected:
    int checkEideConnection() override;
    int checkPartitions() override;
    void onEideAvailable() override;
    void onEideNotAvailable() override;
    void onPartitionsAvailable() override;

private:
    CHddMgrFsm& mFsm;
};

// The objects the state machine works with; the service creates them.
struct SHddMgrServices
{
    CThreadPool* pool = nullptr;
    CITCGate* gate = nullptr;
    CJobProcessor* jobs = nullptr;
    CPartitionHandler* partitions = nullptr;
    CMonitor* monitor = nullptr;
    CEnvironmentController* env = nullptr;
    CEideAccess* drive = nullptr;
    CDtcReporter* dtc = nullptr;
    CHDDMgrDiagRequestProcessor* diag = nullptr;
    COnOffStateImpl* onOff = nullptr;
    CHMEnvMux* envMux = nullptr;
    ISMHddInputs* safeMode = nullptr;
    void* safeModeTcb = nullptr; // handed to the service-interface manager
    bool dummyMode = false;
    int32_t persistencyWaitMs = 2000;
    int32_t hddWaitMs = 32000;
    int32_t partitionsWaitMs = 33000;
    // The drive's APM level to apply when it becomes available; -1: leave it.
    int32_t apmLevel = -1;
    // The program's path (argv[0]); null: the service-interface layer runs
    // without its life-cycle, error-memory and persistence entries.
    const char* programPath = nullptr;
    bool reducedFunctionality = false;
};

class CHddMgrFsm : public IEventConsumer<TIMER_EVENT>
{
public:
    struct Config
    {
        uint8_t waitForOnOffPermit = 0;
        int32_t stackSize = 16384;
        uint8_t jobProcessorMaxThreadsCnt = 5;
    };
    enum
    {
        MODE_STARTUP = 0x1,
        MODE_USER_ACCESS_DEFERRED = 0x2,
        MODE_MOUNT_DEFERRED = 0x4,
        ENV_CRITICAL = 0x1,
        ENV_PARTITIONS_SEEN = 0x2,
        TRIGGER_MAX = 15,
        POOL_EXTRA_THREADS = 8,
    };

    // The process's state machine; raiseTrigger reaches the last one created.
    CHddMgrFsm(const char* name, const SHddMgrServices& services);
    ~CHddMgrFsm() override;
    CHddMgrFsm(const CHddMgrFsm&) = delete;
    CHddMgrFsm& operator=(const CHddMgrFsm&) = delete;

    // Runs the service start-up, then starts the state-machine thread.
    int initFSM(const Config& config);
    // The process's state machine, null when there is none.
    static CHddMgrFsm* current();
    // 0 or an error number; any thread.
    static int raiseTrigger(EHddMgrFsmTriggers trigger);
    // The start-up wait timers of the FSM context.
    void processEvent(const EventData& data) override;
    // 1 became up, 0 became down, -1 unchanged (first call: the state).
    int isDriveConnectionUp();

    int state();
    unsigned modeFlags();
    unsigned envFlags();
    int pendingAfterPartitionsJob();
    int pendingAfterUnmountJob();
    bool waitForOnOffPermit();
    int threadId() const { return mTid; }
    int channelId() const { return mChid; }
    // Trigger pulses the thread has taken, handled or not.
    unsigned pulsesTaken() const { return mPulsesTaken.load(); }
    int pulsePriority() const { return mPulsePriority; }
    CHddTimeoutCtrl& timeouts() { return *mTimeouts; }
    CEarlySafeModeStatus& earlySafeModeStatus() { return *mEarlySafeMode; }
    CKernelHookHandler& kernelHookHandler() { return mKernelHook; }
    const SHddMgrServices& services() const { return mSvc; }
    const char* name() const { return mName; }

    static const char* stateName(int state);
    static const char* triggerName(int trigger);

private:
    friend class CKernelHookHandler;
    class CKernelHookConsumer : public IEventConsumer<KERNEL_HOOK_EVENT>
    {
    public:
        explicit CKernelHookConsumer(CHddMgrFsm& fsm) : mFsm(fsm) {}
        void processEvent(const EventData& data) override;

    private:
        CHddMgrFsm& mFsm;
    };

    static void* threadMain(void* self);
    void run();
    void handleTrigger(int trigger);
    bool enterTrigger(const char* name);
    void leaveTrigger(bool serviced);
    void transition(int to);
    void enterState(int state);
    void leaveState(int state);
    void applyApmLevel();

    void serviceStartup();
    void normalInit();
    void enableUserAccess();
    void forbidUserAccess();
    void startPartitionMounting();
    void leaveStartupMode();
    void setPowerMode(bool active);
    void publishTableState(int32_t state);
    void raiseOrDie(EHddMgrFsmTriggers trigger, const char* who);
    [[noreturn]] void fail(const char* what, int rc);

    // Triggers of the table; each returns whether it was serviced.
    bool onHddAvailable();
    bool onHddUnavailable();
    bool onCritical();
    bool onNormal();
    bool onJobCanceled();
    bool onTerminate();
    bool onOnOffPermit();

    const char* mName;
    SHddMgrServices mSvc;
    Config mConfig;
    // Written by the state-machine thread only (and the Default entry before it).
    std::atomic<int> mState{-1};
    std::atomic<unsigned> mModeFlags{MODE_STARTUP};
    std::atomic<unsigned> mEnvFlags{0};
    std::atomic<int> mPendingPartitions{0};
    std::atomic<int> mPendingUnmount{0};
    std::atomic<bool> mWaitForOnOffPermit{false};
    bool mInTrigger = false;
    bool mTerminateRequested = false;
    int mChid = -1;
    int mCoid = -1;
    int mTid = -1;
    int mPulsePriority = 9;
    pthread_t mThread{};
    bool mThreadStarted = false;
    std::atomic<bool> mStopping{false};
    std::atomic<unsigned> mPulsesTaken{0};
    std::atomic<int> mConnectionState{-1};
    std::unique_ptr<CHddTimeoutActionHandler> mTimeoutHandler;
    std::unique_ptr<CHddTimeoutCtrl> mTimeouts;
    std::unique_ptr<CEarlySafeModeStatus> mEarlySafeMode;
    CKernelHookHandler mKernelHook;
    CKernelHookConsumer mKernelHookConsumer;
};

// Declared here, implemented with the program: the termination sequence
// entering Terminating runs.
void runTerminationSequence();

} // namespace NHddMgrGeneral
