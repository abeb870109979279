// The safe-mode decision engine: single-threaded, fed one input at a time by
// the safe-mode service thread; everything it does goes out through
// CActionAccess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// Decides the hard disk's safe mode from input events and timer expiries, and acts on the outside
// through the action interface alone. Both kinds of input are packed into one SInput form for the
// sub-machines: CHDDSMH keeps the control requests, and CHDDBP runs its own state sequence and
// owns a power cycle job. The sub-machines hold a reference back to the engine and share its input
// status, timers and errors. Nothing here locks, so inputs and the state accessors belong on one
// thread.
class CSMEngineLimited
{
public:
    enum ESafeModeState
    {
        SAFEMODE_STATE_UNKNOWN = 0,
        SAFEMODE_STATE_DISABLED = 1,
        SAFEMODE_STATE_ENABLED = 2,
    };
    enum EPowerState
    {
        HDD_POWER_STATE_UNKNOWN = 0,
        HDD_POWER_OFF = 1,
        HDD_POWER_ON = 2,
    };
    enum EResult
    {
        RESULT_SUCCESS = 1,
        RESULT_FAILED = 2,
        RESULT_FAILED_EINVAL = 3,
    };
    enum ETempState
    {
        TEMP_STATE_UNKNOWN = 0,
        TEMP_STATE_TOO_LOW = 1,
        TEMP_STATE_NORMAL = 2,
        TEMP_STATE_SENSOR_ERROR = 3,
    };
    enum EErrorStatus
    {
        ERROR_ACTIVE = 1,
        ERROR_CLEAR = 2,
    };
    // The codes index mErrors, so they must stay contiguous from 0, with ERRCODE_CNT last as the
    // array's size.
    enum EErrorCode
    {
        ERRCODE_TEMPSENSOR = 0,
        ERRCODE_TEMP_RAISE_TIMEOUT = 1,
        ERRCODE_POWERSWITCH = 2,
        ERRCODE_HDD_UNAVAILABLE = 3,
        ERRCODE_SERVICE_UNAVAILABLE = 4,
        ERRCODE_SYSET_KEYCHANGE = 5,
        ERRCODE_BPPC_LIMIT_EXPIRED = 6,
        ERRCODE_CNT = 7,
    };
    enum EEventCode
    {
        EV_ADMIN_REQCONTROLHDDSAFEMODE = 0,
        EV_POWERCTL_CONNSTATUS = 1,
        EV_POWERCTL_POWERSTATE = 2,
        EV_SYSETKEYCTL_CONNSTATUS = 3,
        EV_SYSETKEYCTL_SAFEMODEKEY = 4,
        EV_HDDMGR_HDD_AVAILABLE = 5,
        EV_HDDMGR_HDD_UNAVAILABLE = 6,
        EV_HDDMGR_HDD_TEMPSTATE = 7,
        EV_CNT = 8,
    };
    // The ids index mTimerRunning, and the same number comes back through processInputTimer when
    // the timer expires. A new id goes before TIMER_CNT; the array then grows with it and the
    // added entry starts as false.
    enum ETimerId
    {
        TIMER_WATCH = 0,
        TIMER_KEY = 1,
        TIMER_STEP = 2,
        TIMER_CNT = 3,
    };

    // The 12-byte input event.
    struct SInputEvent
    {
        uint32_t code;
        uint32_t value1;
        uint32_t value2;
    };

    // Times are in milliseconds, the unit startTimer takes: 8000 is 8 seconds and 900000 is 15
    // minutes. A switch limit of -1 means unlimited, so both directions are unlimited by default.
    struct SSettings
    {
        unsigned startupInfoTimeout = 8000;
        unsigned keyChangeTimeout = 6000;
        unsigned hddWaitTimeout = 32000;
        unsigned tempRaiseTimeout = 900000;
        unsigned powerSwitchTimeout = 10000;
        unsigned powerCycleDelay = 5000;
        unsigned bootPowerCycleExtra = 28000;
        int maxBootPowerCycles = 10;
        bool ignoreExtremeCold = false;
        int limitWhenEnabled = -1;
        int limitWhenDisabled = -1;
        bool reducedFunctionality = false;
    };

    // No action returns a value, so the engine can't learn from the call whether it worked. A
    // requested power state, for example, is confirmed only by a later EV_POWERCTL_POWERSTATE
    // input, and a started timer by processInputTimer with the same id.
    class CActionAccess
    {
    public:
        virtual ~CActionAccess() {}
        virtual void setCurrentHddSafeMode(int state) = 0;
        virtual void setPendingHddSafeMode(int state) = 0;
        virtual void setKeyValueHddSafeMode(int state) = 0;
        virtual void responseControlHddSafeMode(int cookie, int result) = 0;
        virtual void setHddPowerState(int powerState) = 0;
        virtual void reportError(int code, int status) = 0;
        virtual void enterNormalStartup() = 0;
        virtual void startTimer(int id, unsigned ms) = 0;
        virtual void stopTimer(int id) = 0;
    };

    // The input status, current and previous copy.
    struct SInputStatus
    {
        // Everything starts at 0, which for powerState and tempState is their UNKNOWN value rather
        // than off or too low.
        int hddAvailable = 0;
        int powerCtlConnected = 0;
        int powerState = 0;
        int sysetConnected = 0;
        int keyState = 0;
        int tempState = 0;
    };

    enum EBPState
    {
        STATE_WACTIVATION = 0,
        STATE_INIT_POWER_ON = 1,
        STATE_BP_WAIT_INFO = 2,
        STATE_BP_PC = 3,
        STATE_ENV_WAIT_NORMAL = 4,
        STATE_ENV_PC = 5,
        STATE_ENV_WAIT_HDD = 6,
        STATE_INACTIVE = 7,
        STATE_ERROR = 8,
        BP_STATE_CNT = 9,
    };
    enum EJobState
    {
        JOB_STATE_INACTIVE = 0,
        JOB_STATE_POWER_OFF = 1,
        JOB_STATE_DELAY = 2,
        JOB_STATE_POWER_ON = 3,
        JOB_STATE_CNT = 4,
    };
    enum EJobResult
    {
        eJOB_RESULT_INPROGRESS = 0,
        eJOB_RESULT_SUCCESS = 1,
        eJOB_RESULT_TIMEOUT = 2,
        eJOB_RESULT_REFUSED = 3,
        eJOB_RESULT_FAILED = 4,
        eJOB_RESULT_NOT_STARTED = 5,
    };

    // What one input hands to the sub-machines.
    struct SInput
    {
        // Tells how to read id, because the two number ranges overlap: id 1 is
        // EV_POWERCTL_CONNSTATUS when this is true and TIMER_KEY when it is false. Check it before
        // comparing id with either enum.
        bool isEvent;
        int id; // event code or timer id
        // Borrowed, not copied: keep the values needed later, not the pointer.
        const SInputEvent* event;
    };

    // Switches the disk off, waits and switches it on again, as a state machine that is advanced
    // by inputs instead of blocking the thread.
    class CPowerCycleJob
    {
    public:
        explicit CPowerCycleJob(CSMEngineLimited& engine) : mEngine(engine) {}
        int start(unsigned delayMs);
        // The result once the job left its running states, else in progress.
        int process(const SInput& input);
        int state() const { return mState; }
        // A job that was never started also reads as in progress, since that is the initial value;
        // state() tells the two apart, being JOB_STATE_INACTIVE then.
        int result() const { return mResult; }

    private:
        void doSwitch(int next);
        CSMEngineLimited& mEngine;
        int mState = JOB_STATE_INACTIVE;
        int mResult = eJOB_RESULT_INPROGRESS;
        unsigned mDelay = 0;
    };

    class CHDDBP
    {
    public:
        explicit CHDDBP(CSMEngineLimited& engine) : mEngine(engine), mJob(engine) {}
        void process(const SInput& input);
        int state() const { return mState; }
        int bootPowerCycles() const { return mBootPowerCycles; }
        const CPowerCycleJob& job() const { return mJob; }

    private:
        void doSwitch(int next);
        void doEntry(int state);
        void doExit(int state);
        // BP_WAIT_INFO's evaluation; true when it switched.
        bool doEvaluate();
        int ready() const;
        CSMEngineLimited& mEngine;
        CPowerCycleJob mJob;
        int mState = STATE_WACTIVATION;
        // Kept here and not in the job, so that the count can span several runs of the same job
        // object.
        int mBootPowerCycles = 0;
    };

    class CHDDSMH
    {
    public:
        explicit CHDDSMH(CSMEngineLimited& engine) : mEngine(engine) {}
        void process(const SInput& input);
        int switchCount() const { return mSwitchCount; }
        int activeLimit() const { return mActiveLimit; }
        bool switchInProgress() const { return mSwitchInProgress; }
        // Counts the waiting requests in mQueue only; mCurrent is stored separately.
        size_t queued() const { return mQueue.size(); }

    private:
        struct SRequest
        {
            int cookie;
            int state;
        };
        void doProcessActiveRequest();
        // Takes just the result, as the cookie that leads the response back to its requester is
        // kept in mCurrent.
        void doAnswer(int result);
        void doTakeQueued();
        CSMEngineLimited& mEngine;
        bool mSwitchInProgress = false;
        int mActiveLimit = -1;
        int mSwitchCount = 0;
        std::deque<SRequest> mQueue;
        // The cookie -1 stands for no request taken yet.
        SRequest mCurrent{-1, SAFEMODE_STATE_UNKNOWN};
        bool mSysetSeen = false;
    };

    CSMEngineLimited(const SSettings& settings, CActionAccess& actions);
    // A copy's sub-machines would still refer to the engine they were copied from, so copying is
    // ruled out.
    CSMEngineLimited(const CSMEngineLimited&) = delete;
    CSMEngineLimited& operator=(const CSMEngineLimited&) = delete;

    void start();
    void processInputEvent(const SInputEvent& event);
    void processInputTimer(int id);

    int currentState() const { return mCurrentState; }
    int errorStatus(int code) const;
    int bpState() const { return mBP.state(); }
    int jobState() const { return mBP.job().state(); }
    bool watchActive() const { return mWatchActive; }
    const CHDDSMH& smh() const { return mSMH; }
    const CHDDBP& bp() const { return mBP; }
    const SInputStatus& input() const { return mCur; }
    const SSettings& settings() const { return mSettings; }

    // -q's argument: "<e>:<d>", each 1..9 or '*' (unlimited, -1).
    static bool parseSwitchLimits(const char* arg, int& whenEnabled, int& whenDisabled);

    static const char* stateName(int state);
    static const char* powerName(int state);
    static const char* resultName(int result);
    static const char* tempName(int state);
    static const char* errorName(int code);
    static const char* errorStatusName(int status);
    static const char* eventName(int code);
    static const char* bpStateName(int state);
    static const char* jobStateName(int state);

private:
    friend class CHDDBP;
    friend class CHDDSMH;
    friend class CPowerCycleJob;
    void doProcess(const SInput& input);
    void doCurrentStateRule(const SInput& input);
    void doStartupWatch(const SInput& input);
    void doSetCurrent(int state);
    void doSetError(int code, int status);
    void doStartTimer(int id, unsigned ms);
    void doStopTimer(int id);
    void doRequestPower(int powerState);

    // A copy, so later changes to the caller's settings have no effect on a running engine.
    SSettings mSettings;
    // Only referenced, so the action object must outlive the engine.
    CActionAccess& mActions;
    SInputStatus mCur;
    // Comparing it with mCur shows what an input has changed, which the current values alone can't
    // tell.
    SInputStatus mPrev;
    int mCurrentState = SAFEMODE_STATE_UNKNOWN;
    // Has no initializer here, unlike its neighbours, so the constructor has to fill every entry
    // before errorStatus is used.
    int mErrors[ERRCODE_CNT];
    bool mTimerRunning[TIMER_CNT] = {false, false, false};
    bool mWatchActive = false;
    // Declared after the state they work on, so the sub-machines are constructed last and
    // destroyed first. Their constructors receive an engine that is still being built and may only
    // store the reference.
    CHDDSMH mSMH;
    CHDDBP mBP;
};
