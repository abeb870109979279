// The disk safe-mode service: owns the service thread with the engine and
// routes the engine's outputs to the service-interface parties and to the
// hard-disk manager above it.
#pragma once

#include <hddmgr_safemode/HMTCB.hpp>
#include <hddmgr_safemode/SMEngineLimited.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// What the hard-disk manager's state machine and early start-up post to the
// safe mode; a test of the manager may put a recorder in its place.
class ISMHddInputs
{
public:
    enum ETempState
    {
        TEMP_STATE_UNKNOWN = 0,
        TEMP_STATE_TOO_LOW = 1,
        TEMP_STATE_NORMAL = 2,
        TEMP_STATE_SENSOR_ERROR = 3,
    };
    virtual ~ISMHddInputs() {}
    // Started by the state machine's start-up.
    virtual void start() = 0;
    // The drive became accessible or inaccessible.
    virtual void postHddAvailable() = 0;
    virtual void postHddUnavailable() = 0;
    // The early temperature evaluation: TEMP_STATE_TOO_LOW, _NORMAL or _SENSOR_ERROR.
    virtual void postHddTempState(ETempState state) = 0;
};

// The effects of the engine's outputs on the hard-disk manager, filled by the
// program; each does nothing by default. Called on the safe-mode thread.
class ISMServiceEnvironment
{
public:
    virtual ~ISMServiceEnvironment() {}
    virtual void unlockDtcAccess() {}
    virtual void reportEIDEWaitTimeoutExpired() {}
    virtual void reportEIDEAccessOk() {}
    virtual void reportTempSensorError() {}
    // Trigger 15 of the state machine.
    virtual void enterNormalStartup() {}
};

class CSMAdminServer;
class CSMPowerClient;
class CSMCommSysetKeyCtl;
class CSMIfDsiSysetKeyCtl;
class CSMServiceThread;

class CSMServiceImplLimited : public ISMHddInputs, private CSMEngineLimited::CActionAccess
{
public:
    enum EServiceState
    {
        STATE_NOT_STARTED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
    };
    struct SOptions
    {
        bool ignoreExtremeCold = false;
        bool reducedFunctionality = false;
        const char* adminRole = "HDDMgr";
        const char* powerRole = "EnvPeriphery";
        const char* sysetGetRole = "PageMirror";
        const char* sysetStoreRole = "SysetSrv";
        ISMServiceEnvironment* environment = nullptr;
        // Only tests shorten the engine's times.
        const CSMEngineLimited::SSettings* timing = nullptr;
    };
    // Reads option -q of the command line; a bad one ends the process.
    // The parties in tcb() belong to the DSI connection once it started:
    // the service outlives that connection.
    CSMServiceImplLimited(int argc, char* const argv[], const SOptions& options);
    ~CSMServiceImplLimited() override;
    CSMServiceImplLimited(const CSMServiceImplLimited&) = delete;
    CSMServiceImplLimited& operator=(const CSMServiceImplLimited&) = delete;

    void start() override;
    // Every event queued before is processed first.
    void stop();
    int state() const { return mState; }
    static const char* serviceStateName(int state);

    // The block of service-interface parties for the DSI thread.
    HMTCB& tcb() { return mTcb; }
    const CSMEngineLimited::SSettings& settings() const { return mSettings; }

    // Posting operations, any thread.
    void postAdminRequest(int cookie, int state);
    void postPowerCtlConnected(bool connected);
    void postPowerState(int powerState);
    void postSysetConnected(bool connected);
    void postSysetKey(int keyState);
    void postHddAvailable() override;
    void postHddUnavailable() override;
    void postHddTempState(ETempState state) override;

    // The parties, for tests; the admin server is null in reduced mode.
    CSMAdminServer* adminServer() { return mAdmin.get(); }
    CSMPowerClient& powerClient() { return *mPower; }
    CSMCommSysetKeyCtl& keyControl() { return *mKeyCtl; }

private:
    void post(uint32_t code, uint32_t value1 = 0, uint32_t value2 = 0);
    // The engine's outputs, on the service thread.
    void setCurrentHddSafeMode(int state) override;
    void setPendingHddSafeMode(int state) override;
    void setKeyValueHddSafeMode(int state) override;
    void responseControlHddSafeMode(int cookie, int result) override;
    void setHddPowerState(int powerState) override;
    void reportError(int code, int status) override;
    void enterNormalStartup() override;
    void startTimer(int, unsigned) override {}
    void stopTimer(int) override {}

    CSMEngineLimited::SSettings mSettings;
    ISMServiceEnvironment mNoEnvironment;
    ISMServiceEnvironment& mEnv;
    HMTCB mTcb;
    std::unique_ptr<CSMAdminServer> mAdmin;
    std::unique_ptr<CSMPowerClient> mPower;
    std::unique_ptr<CSMIfDsiSysetKeyCtl> mKeyListener;
    std::unique_ptr<CSMCommSysetKeyCtl> mKeyCtl;
    std::unique_ptr<CSMServiceThread> mThread;
    // Inputs that come before start (a client connects as soon as the DSI
    // thread runs) wait here and go to the thread first when it starts.
    std::mutex mEarlyLock;
    std::vector<CSMEngineLimited::SInputEvent> mEarly;
    int mState = STATE_NOT_STARTED;
};
