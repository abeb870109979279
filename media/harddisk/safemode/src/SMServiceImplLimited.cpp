#include <hddmgr_safemode/SMAdminServer.hpp>
#include <hddmgr_safemode/SMCommSysetKeyCtl.hpp>
#include <hddmgr_safemode/SMPowerClient.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>
#include <hddmgr_safemode/SMServiceThread.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_syset/HMSysetKeyAccess.hpp>

#define SMS_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

using E = CSMEngineLimited;

CSMServiceImplLimited::CSMServiceImplLimited(int argc, char* const argv[], const SOptions& options)
    : mEnv(options.environment ? *options.environment : mNoEnvironment), mTcb(false)
{
    if (!options.reducedFunctionality)
    {
        mAdmin.reset(new CSMAdminServer(options.adminRole, mTcb));
        mAdmin->attachImplementation(this);
    }
    mPower.reset(new CSMPowerClient(options.powerRole, mTcb, *this));
    mKeyListener.reset(new CSMIfDsiSysetKeyCtl(*this));
    mKeyCtl.reset(new CSMCommSysetKeyCtl(mTcb, *mKeyListener, options.sysetGetRole, options.sysetStoreRole));
    if (options.timing)
        mSettings = *options.timing;
    mSettings.ignoreExtremeCold = options.ignoreExtremeCold;
    mSettings.reducedFunctionality = options.reducedFunctionality;
    CSMServiceThread::doSetupSMSwitchLimits(argc, argv, mSettings);
    mThread.reset(new CSMServiceThread(mSettings, *this));
}

CSMServiceImplLimited::~CSMServiceImplLimited()
{
    if (mState == STATE_RUNNING)
        stop();
    if (mAdmin)
        mAdmin->attachImplementation(nullptr);
}

const char* CSMServiceImplLimited::serviceStateName(int state)
{
    static const char* const names[] = {"STATE_NOT_STARTED", "STATE_RUNNING", "STATE_STOPPED"};
    return state >= 0 && state < 3 ? names[state] : "!!UNKNOWN!!";
}

void CSMServiceImplLimited::start()
{
    if (mState != STATE_NOT_STARTED)
    {
        HM_INTERNAL(::HMCommon::MOD_SAFEMODE, "WARNING_INTERNAL: Ignore request! State=%s", serviceStateName(mState));
        return;
    }
    {
        std::lock_guard<std::mutex> const guard(mEarlyLock);
        mThread->start();
        for (CSMEngineLimited::SInputEvent const& e : mEarly)
            if (!mThread->post(e.code, e.value1, e.value2))
                HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: event %s dropped: the service thread does not run",
                           E::eventName(int(e.code)));
        mEarly.clear();
        mState = STATE_RUNNING;
    }
    postSysetKey(CHMSysetKeySafeMode::instance().getSourceState());
}

void CSMServiceImplLimited::stop()
{
    if (mState != STATE_RUNNING)
    {
        SMS_LOG("Ignore request! State=%s", serviceStateName(mState));
        return;
    }
    mThread->stop();
    std::lock_guard<std::mutex> const guard(mEarlyLock);
    mState = STATE_STOPPED;
}

void CSMServiceImplLimited::post(uint32_t code, uint32_t value1, uint32_t value2)
{
    {
        std::lock_guard<std::mutex> const guard(mEarlyLock);
        if (mState == STATE_NOT_STARTED)
        {
            mEarly.push_back(CSMEngineLimited::SInputEvent{code, value1, value2});
            return;
        }
    }
    if (!mThread->post(code, value1, value2))
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: event %s dropped: the service thread does not run",
                   E::eventName(int(code)));
}

void CSMServiceImplLimited::postAdminRequest(int cookie, int state)
{
    post(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, uint32_t(cookie), uint32_t(state));
}
void CSMServiceImplLimited::postPowerCtlConnected(bool connected)
{
    post(E::EV_POWERCTL_CONNSTATUS, connected ? 1 : 0);
}
void CSMServiceImplLimited::postPowerState(int powerState)
{
    post(E::EV_POWERCTL_POWERSTATE, uint32_t(powerState));
}
void CSMServiceImplLimited::postSysetConnected(bool connected)
{
    post(E::EV_SYSETKEYCTL_CONNSTATUS, connected ? 1 : 0);
}
void CSMServiceImplLimited::postSysetKey(int keyState)
{
    post(E::EV_SYSETKEYCTL_SAFEMODEKEY, uint32_t(keyState));
}
void CSMServiceImplLimited::postHddAvailable()
{
    post(E::EV_HDDMGR_HDD_AVAILABLE);
}
void CSMServiceImplLimited::postHddUnavailable()
{
    post(E::EV_HDDMGR_HDD_UNAVAILABLE);
}
void CSMServiceImplLimited::postHddTempState(ETempState state)
{
    post(E::EV_HDDMGR_HDD_TEMPSTATE, uint32_t(state));
}

void CSMServiceImplLimited::setCurrentHddSafeMode(int state)
{
    if (mAdmin)
        mAdmin->setCurrent(state);
    if (state == E::SAFEMODE_STATE_DISABLED)
        mEnv.unlockDtcAccess();
}

void CSMServiceImplLimited::setPendingHddSafeMode(int state)
{
    if (mAdmin)
        mAdmin->setPlanned(state);
}

void CSMServiceImplLimited::setKeyValueHddSafeMode(int state)
{
    if (mKeyCtl->setHDDSafeModeKey(state == E::SAFEMODE_STATE_ENABLED) < 0)
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: SME: the key was not sent to the store [state=%s]",
                   E::stateName(state));
}

void CSMServiceImplLimited::responseControlHddSafeMode(int cookie, int result)
{
    if (mAdmin)
        mAdmin->respond(cookie, result);
}

void CSMServiceImplLimited::setHddPowerState(int powerState)
{
    if (mPower->switchPower(powerState == E::HDD_POWER_ON) < 0)
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: SME: requestSetHddPower not sent [state=%s]",
                   E::powerName(powerState));
}

void CSMServiceImplLimited::reportError(int code, int status)
{
    if (code == E::ERRCODE_HDD_UNAVAILABLE)
    {
        if (status == E::ERROR_ACTIVE)
            mEnv.reportEIDEWaitTimeoutExpired();
        else
            mEnv.reportEIDEAccessOk();
    }
    else if (code == E::ERRCODE_TEMPSENSOR && status == E::ERROR_ACTIVE)
        mEnv.reportTempSensorError();
}

void CSMServiceImplLimited::enterNormalStartup()
{
    mEnv.enterNormalStartup();
}
