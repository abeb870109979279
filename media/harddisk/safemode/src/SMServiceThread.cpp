#include <hddmgr_safemode/SMServiceThread.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <cstring>

#define SMS_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

// The engine's timer actions go to the thread's timers, the rest to the owner.
class CSMServiceThread::CTimedActions : public CSMEngineLimited::CActionAccess
{
public:
    explicit CTimedActions(CSMServiceThread& s) : mS(s) {}
    void setCurrentHddSafeMode(int state) override { mS.mOutputs.setCurrentHddSafeMode(state); }
    void setPendingHddSafeMode(int state) override { mS.mOutputs.setPendingHddSafeMode(state); }
    void setKeyValueHddSafeMode(int state) override { mS.mOutputs.setKeyValueHddSafeMode(state); }
    void responseControlHddSafeMode(int cookie, int result) override
    {
        mS.mOutputs.responseControlHddSafeMode(cookie, result);
    }
    void setHddPowerState(int powerState) override { mS.mOutputs.setHddPowerState(powerState); }
    void reportError(int code, int status) override { mS.mOutputs.reportError(code, status); }
    void enterNormalStartup() override { mS.mOutputs.enterNormalStartup(); }
    void startTimer(int id, unsigned ms) override
    {
        HM_ASSERT(mS.mTimers[id]);
        mS.mTimers[id]->start(ms);
    }
    void stopTimer(int id) override
    {
        HM_ASSERT(mS.mTimers[id]);
        mS.mTimers[id]->stop();
    }

private:
    CSMServiceThread& mS;
};

CSMServiceThread::CSMServiceThread(const CSMEngineLimited::SSettings& settings,
                                   CSMEngineLimited::CActionAccess& outputs)
    : mSettings(settings), mOutputs(outputs), mThread("HMSafeModeServiceThread", this)
{
}

CSMServiceThread::~CSMServiceThread()
{
    if (mThread.isRunning())
        stop();
}

void CSMServiceThread::start()
{
    mThread.start(true, -1);
}

void CSMServiceThread::stop()
{
    SMS_LOG("Stop SafeMode service ...");
    mThread.stop(true);
}

bool CSMServiceThread::post(uint32_t code, uint32_t value1, uint32_t value2)
{
    auto* ev = new CSMEngineLimited::SInputEvent{code, value1, value2};
    if (mThread.sendEvent(this, ev) == 1)
        return true;
    delete ev;
    return false;
}

void CSMServiceThread::processEvent(int, void* data)
{
    auto* ev = static_cast<CSMEngineLimited::SInputEvent*>(data);
    if (!ev)
        return;
    SMS_LOG("Event processing: started [evCode=%i]", int(ev->code));
    if (mEngine)
        mEngine->processInputEvent(*ev);
    SMS_LOG("Event processing: done [evCode=%i]", int(ev->code));
    SMS_LOG("Event processing: data cleanup");
    delete ev;
    SMS_LOG("Event processing: finished");
}

void CSMServiceThread::onThreadStart()
{
    static const char* const names[CSMEngineLimited::TIMER_CNT] = {"SMTimer0", "SMTimer1", "SMTimer2"};
    // Timers register with the calling thread: they are made here.
    for (int i = 0; i < CSMEngineLimited::TIMER_CNT; ++i)
        mTimers[i].reset(new CHMTimer(this, names[i]));
    mActions.reset(new CTimedActions(*this));
    mEngine.reset(new CSMEngineLimited(mSettings, *mActions));
    mEngine->start();
}

void CSMServiceThread::onThreadStop()
{
    mEngine.reset();
    mActions.reset();
    for (auto& t : mTimers)
        t.reset();
}

void CSMServiceThread::timerExpired(CHMTimer& timer)
{
    HM_ASSERT(mTimers[0]);
    for (int i = 0; i < CSMEngineLimited::TIMER_CNT; ++i)
        if (mTimers[i].get() == &timer)
        {
            if (mEngine)
                mEngine->processInputTimer(i);
            return;
        }
}

void CSMServiceThread::doSetupSMSwitchLimits(int argc, char* const argv[], CSMEngineLimited::SSettings& settings)
{
    for (int i = 1; i < argc && argv[i]; ++i)
    {
        if (strcmp(argv[i], "--") == 0)
            return;
        if (strncmp(argv[i], "-q", 2) != 0)
            continue;
        const char* arg = argv[i][2] != '\0' ? argv[i] + 2 : (i + 1 < argc ? argv[i + 1] : nullptr);
        if (arg == nullptr)
        {
            HM_PROBLEM(::HMCommon::MOD_SAFEMODE, "ERROR: SME: '%s' option requires an argument!", "-q");
            ::HMCommon::terminate(-1);
        }
        if (!CSMEngineLimited::parseSwitchLimits(arg, settings.limitWhenEnabled, settings.limitWhenDisabled))
        {
            HM_PROBLEM(::HMCommon::MOD_SAFEMODE, "ERROR: SME: '%s' option: argument <%s> has invalid format!", "-q",
                       arg);
            ::HMCommon::terminate(-1);
        }
        return;
    }
}
