/*
 * Decides from events and timers when the disk gets power, when normal startup may go on and
 * whether the safe-mode key may be switched. An event first updates mCur; doProcess() then runs
 * the current-state rule, the startup watch, the request handler mSMH and the startup machine mBP
 * on the same input. They detect changes by comparing mCur with mPrev, which catches up after they
 * have run. Decisions leave through mActions. Nothing here locks, so inputs must arrive one at a
 * time, after start().
 */
#include <hddmgr_safemode/SMEngineLimited.hpp>

#include <hddmgr_common/HMCommon.hpp>

#define SME_LOG(...) HM_DEBUG(::HMCommon::MOD_SAFEMODE, __VA_ARGS__)

namespace
{

// The name tables are indexed by enum value. A new value needs its name at the same position, and
// the bounds asserted in the accessors must grow with it.
const char* const kStateNames[] = {"SAFEMODE_STATE_UNKNOWN", "SAFEMODE_STATE_DISABLED", "SAFEMODE_STATE_ENABLED"};
const char* const kPowerNames[] = {"HDD_POWER_STATE_UNKNOWN", "HDD_POWER_OFF", "HDD_POWER_ON"};
const char* const kTempNames[] = {"TEMP_STATE_UNKNOWN", "TEMP_STATE_TOO_LOW", "TEMP_STATE_NORMAL",
                                  "TEMP_STATE_SENSOR_ERROR"};
const char* const kErrorNames[] = {
    "ERRCODE_TEMPSENSOR",          "ERRCODE_TEMP_RAISE_TIMEOUT", "ERRCODE_POWERSWITCH",       "ERRCODE_HDD_UNAVAILABLE",
    "ERRCODE_SERVICE_UNAVAILABLE", "ERRCODE_SYSET_KEYCHANGE",    "ERRCODE_BPPC_LIMIT_EXPIRED"};
const char* const kEventNames[] = {"ADMIN_REQCONTROLHDDSAFEMODE", "POWERCTL_CONNSTATUS",     "POWERCTL_POWERSTATE",
                                   "SYSETKEYCTL_CONNSTATUS",      "SYSETKEYCTL_SAFEMODEKEY", "HDDMGR_HDD_AVAILABLE",
                                   "HDDMGR_HDD_UNAVAILABLE",      "HDDMGR_HDD_TEMPSTATE"};
const char* const kBPNames[] = {"STATE_WACTIVATION",  "STATE_INIT_POWER_ON",   "STATE_BP_WAIT_INFO",
                                "STATE_BP_PC",        "STATE_ENV_WAIT_NORMAL", "STATE_ENV_PC",
                                "STATE_ENV_WAIT_HDD", "STATE_INACTIVE",        "STATE_ERROR"};
const char* const kJobNames[] = {"STATE_INACTIVE", "STATE_POWER_OFF", "STATE_DELAY", "STATE_POWER_ON"};

int limitOf(char c)
{
    // Returns -1 for no limit, 1 to 9 for a digit and 0 for a character that is not accepted, '0'
    // included.
    if (c == '*')
        return -1;
    if (c >= '1' && c <= '9')
        return c - '0';
    return 0;
}

} // namespace

const char* CSMEngineLimited::stateName(int state)
{
    HM_ASSERT(state < 3 && state >= 0);
    return kStateNames[state];
}

const char* CSMEngineLimited::powerName(int state)
{
    HM_ASSERT(state < 3 && state >= 0);
    return kPowerNames[state];
}

const char* CSMEngineLimited::resultName(int result)
{
    switch (result)
    {
    case RESULT_SUCCESS:
        return "RESULT_SUCCESS";
    case RESULT_FAILED:
        return "RESULT_FAILED";
    case RESULT_FAILED_EINVAL:
        return "RESULT_FAILED_EINVAL";
    default:
        return "RESULT_UNKNOWN";
    }
}

const char* CSMEngineLimited::tempName(int state)
{
    HM_ASSERT(state < 4 && state >= 0);
    return kTempNames[state];
}

const char* CSMEngineLimited::errorName(int idx)
{
    HM_ASSERT(idx < ERRCODE_CNT && idx >= 0);
    return kErrorNames[idx];
}

const char* CSMEngineLimited::errorStatusName(int status)
{
    return status == ERROR_ACTIVE ? "ACTIVE" : "CLEAR";
}

const char* CSMEngineLimited::eventName(int code)
{
    HM_ASSERT(code < EV_CNT && code >= 0);
    return kEventNames[code];
}

const char* CSMEngineLimited::bpStateName(int state)
{
    HM_ASSERT(state < BP_STATE_CNT && state >= 0);
    return kBPNames[state];
}

const char* CSMEngineLimited::jobStateName(int state)
{
    HM_ASSERT(state < JOB_STATE_CNT && state >= 0);
    return kJobNames[state];
}

bool CSMEngineLimited::parseSwitchLimits(const char* arg, int& whenEnabled, int& whenDisabled)
{
    // Accepts exactly three characters. "3:*" gives 3 switches when enabled and no limit when
    // disabled, while "10:1", "0:1" and "3:" are refused. The tests run from left to right, so
    // nothing is read past the end of a short string.
    if (arg == nullptr || arg[0] == '\0' || arg[1] != ':' || arg[2] == '\0' || arg[3] != '\0')
        return false;
    const int e = limitOf(arg[0]);
    const int d = limitOf(arg[2]);
    // The outputs are written after both halves have passed, so a refused argument leaves the
    // caller's values as they were.
    if (e == 0 || d == 0)
        return false;
    whenEnabled = e;
    whenDisabled = d;
    return true;
}

CSMEngineLimited::CSMEngineLimited(const SSettings& settings, CActionAccess& actions)
    : mSettings(settings), mActions(actions), mSMH(*this), mBP(*this)
{
    for (int& e : mErrors)
        e = ERROR_CLEAR;
}

int CSMEngineLimited::errorStatus(int code) const
{
    HM_ASSERT(code < ERRCODE_CNT && code >= 0);
    return mErrors[code];
}

void CSMEngineLimited::start()
{
    SME_LOG("SME: IN<START>: run engine");
    for (int& e : mErrors)
        e = ERROR_CLEAR;
    mCurrentState = SAFEMODE_STATE_UNKNOWN;
    // With reduced functionality neither the current nor the pending state is published.
    if (!mSettings.reducedFunctionality)
    {
        SME_LOG("SME: OUT<ACTION>: SetCurrentHddSafeMode: %s", stateName(mCurrentState));
        mActions.setCurrentHddSafeMode(mCurrentState);
        SME_LOG("SME: OUT<ACTION>: SetPendingHddSafeMode: %s", stateName(SAFEMODE_STATE_UNKNOWN));
        mActions.setPendingHddSafeMode(SAFEMODE_STATE_UNKNOWN);
    }
    // The watch runs until power control, power state and syset are all known; see
    // doStartupWatch().
    mWatchActive = true;
    doStartTimer(TIMER_WATCH, mSettings.startupInfoTimeout);
}

void CSMEngineLimited::processInputEvent(const SInputEvent& ev)
{
    // The code is used as an index for the name below, so an unknown one must be dropped first.
    if (ev.code >= EV_CNT)
    {
        HM_WARNING(::HMCommon::MOD_SAFEMODE, "WARNING: SME: unknown input event %u dropped", ev.code);
        return;
    }
    const char* name = eventName(static_cast<int>(ev.code));
    SME_LOG("SME: IN<START>: action, id=<%s> %u/%u", name, ev.value1, ev.value2);
    switch (ev.code)
    {
    case EV_POWERCTL_CONNSTATUS:
        // The low byte alone counts: a value of 0x100 means not connected.
        mCur.powerCtlConnected = (ev.value1 & 0xff) != 0;
        break;
    case EV_POWERCTL_POWERSTATE:
        // Values outside the enum become UNKNOWN, which keeps mCur within the range the name
        // functions assert. The key and temperature states below are treated alike.
        mCur.powerState = ev.value1 <= HDD_POWER_ON ? static_cast<int>(ev.value1) : HDD_POWER_STATE_UNKNOWN;
        break;
    case EV_SYSETKEYCTL_CONNSTATUS:
        mCur.sysetConnected = (ev.value1 & 0xff) != 0;
        break;
    case EV_SYSETKEYCTL_SAFEMODEKEY:
        mCur.keyState = ev.value1 <= SAFEMODE_STATE_ENABLED ? static_cast<int>(ev.value1) : SAFEMODE_STATE_UNKNOWN;
        break;
    case EV_HDDMGR_HDD_AVAILABLE:
        mCur.hddAvailable = 1;
        break;
    case EV_HDDMGR_HDD_UNAVAILABLE:
        mCur.hddAvailable = 0;
        break;
    case EV_HDDMGR_HDD_TEMPSTATE:
        mCur.tempState = ev.value1 <= TEMP_STATE_SENSOR_ERROR ? static_cast<int>(ev.value1) : TEMP_STATE_UNKNOWN;
        break;
    default:
        break;
    }
    doProcess(SInput{true, static_cast<int>(ev.code), &ev});
    // Must come after doProcess(). Done earlier, it would hide changes such as a key going from
    // unknown to enabled, which the rules find by comparing with mPrev.
    mPrev = mCur;
    SME_LOG("SME: IN<DONE>: action, id=<%s>", name);
}

void CSMEngineLimited::processInputTimer(int id)
{
    HM_ASSERT(id < TIMER_CNT && id >= 0);
    // The timer has already expired, so it is marked before the rules run; doStopTimer() then
    // makes no stop call for it. A rule may start it again.
    mTimerRunning[id] = false;
    SME_LOG("SME: IN<START>: timer, id=%i", id);
    doProcess(SInput{false, id, nullptr});
    SME_LOG("SME: IN<DONE>: timer, id=%i", id);
}

void CSMEngineLimited::doProcess(const SInput& input)
{
    if (!mSettings.reducedFunctionality && input.isEvent)
        doCurrentStateRule(input);
    // The watch must run before mBP. Both use TIMER_WATCH: a power-on event can end the watch,
    // which stops that timer, and then take mBP into STATE_BP_WAIT_INFO, which starts it again. In
    // the other order the stop would cancel the new timer.
    doStartupWatch(input);
    mSMH.process(input);
    mBP.process(input);
}

void CSMEngineLimited::doCurrentStateRule(const SInput& input)
{
    switch (input.id)
    {
    case EV_SYSETKEYCTL_SAFEMODEKEY:
    {
        const int k = mCur.keyState;
        // An unknown or repeated key value changes neither the current nor the pending state.
        if (k == SAFEMODE_STATE_UNKNOWN || k == mPrev.keyState)
            return;
        // The current state takes the first known key value. Afterwards a key change can bring it
        // down to DISABLED but not up to ENABLED. With the current state DISABLED, a key set to
        // ENABLED is published as pending and the current state stays.
        if (mCurrentState == SAFEMODE_STATE_UNKNOWN)
            doSetCurrent(k);
        else if (k == SAFEMODE_STATE_DISABLED && mCurrentState != SAFEMODE_STATE_DISABLED)
            doSetCurrent(SAFEMODE_STATE_DISABLED);
        SME_LOG("SME: OUT<ACTION>: SetPendingHddSafeMode: %s", stateName(k));
        mActions.setPendingHddSafeMode(k);
        break;
    }
    case EV_HDDMGR_HDD_AVAILABLE:
        // A disk that has just become available rules out an enabled safe mode, whatever the key
        // says. Repeated events are ignored through mPrev.
        if (mCurrentState != SAFEMODE_STATE_DISABLED && mPrev.hddAvailable == 0)
            doSetCurrent(SAFEMODE_STATE_DISABLED);
        break;
    case EV_POWERCTL_POWERSTATE:
        // The same holds for a disk that has power.
        if (mCur.powerState == HDD_POWER_ON && mCurrentState != SAFEMODE_STATE_DISABLED)
            doSetCurrent(SAFEMODE_STATE_DISABLED);
        break;
    default:
        break;
    }
}

void CSMEngineLimited::doStartupWatch(const SInput& input)
{
    if (!mWatchActive)
        return;
    if (input.isEvent)
    {
        // The other events can't complete the information the watch is waiting for.
        if (input.id != EV_POWERCTL_CONNSTATUS && input.id != EV_POWERCTL_POWERSTATE &&
            input.id != EV_SYSETKEYCTL_CONNSTATUS)
            return;
        // Syset is not required with reduced functionality, where requests and state rules are
        // switched off.
        if ((mCur.sysetConnected || mSettings.reducedFunctionality) && mCur.powerCtlConnected &&
            mCur.powerState != HDD_POWER_STATE_UNKNOWN)
        {
            mWatchActive = false;
            doStopTimer(TIMER_WATCH);
            doSetError(ERRCODE_SERVICE_UNAVAILABLE, ERROR_CLEAR);
        }
    }
    else if (input.id == TIMER_WATCH)
    {
        HM_WARNING(::HMCommon::MOD_SAFEMODE,
                   "WARNING: SME: SysetCtl/PowerCtl/PowerStateInfo did not become available [%i/%i/%i]",
                   mCur.sysetConnected, mCur.powerCtlConnected, mCur.powerState != HDD_POWER_STATE_UNKNOWN);
        // The watch stays active after the timeout, so that information arriving late still clears
        // the error.
        doSetError(ERRCODE_SERVICE_UNAVAILABLE, ERROR_ACTIVE);
    }
}

void CSMEngineLimited::doSetCurrent(int state)
{
    if (state == mCurrentState)
        return;
    mCurrentState = state;
    SME_LOG("SME: OUT<ACTION>: SetCurrentHddSafeMode: %s", stateName(state));
    mActions.setCurrentHddSafeMode(state);
}

void CSMEngineLimited::doSetError(int code, int status)
{
    HM_ASSERT(code < ERRCODE_CNT && code >= 0);
    // Changes are reported, repetitions are not. Callers may therefore set the same status again
    // and again, as doEvaluate() does on every event.
    if (mErrors[code] == status)
        return;
    mErrors[code] = status;
    SME_LOG("SME: OUT<ERROR>: code=%s status=%s", errorName(code), errorStatusName(status));
    mActions.reportError(code, status);
}

void CSMEngineLimited::doStartTimer(int id, unsigned ms)
{
    mTimerRunning[id] = true;
    SME_LOG("SME: OUT<TIMER>: start [id=%i, timeout=%u]", id, ms);
    mActions.startTimer(id, ms);
}

void CSMEngineLimited::doStopTimer(int id)
{
    // Stopping is allowed at any time; a timer that has expired or was not started causes no call.
    if (!mTimerRunning[id])
        return;
    mTimerRunning[id] = false;
    SME_LOG("SME: OUT<TIMER>: stop [id=%i]", id);
    mActions.stopTimer(id);
}

void CSMEngineLimited::doRequestPower(int powerState)
{
    SME_LOG("SME: OUT<ACTION>: SetHddPowerState: %s", powerName(powerState));
    mActions.setHddPowerState(powerState);
}

// ---- safe-mode requests

void CSMEngineLimited::CHDDSMH::process(const SInput& input)
{
    CSMEngineLimited& e = mEngine;
    if (e.mSettings.reducedFunctionality)
        return;
    // The switch limit follows the key state found when the key becomes known. With limits "3:*",
    // a key first seen as ENABLED allows 3 switches, and one first seen as DISABLED allows any
    // number.
    if (e.mPrev.keyState == SAFEMODE_STATE_UNKNOWN && e.mCur.keyState != SAFEMODE_STATE_UNKNOWN)
        mActiveLimit =
            e.mCur.keyState == SAFEMODE_STATE_ENABLED ? e.mSettings.limitWhenEnabled : e.mSettings.limitWhenDisabled;
    if (input.isEvent && input.id == EV_ADMIN_REQCONTROLHDDSAFEMODE)
    {
        const SRequest req{static_cast<int>(input.event->value1), static_cast<int>(input.event->value2)};
        // Requests wait while a switch is running and until syset has connected for the first
        // time. If syset is lost later they are not queued for that reason but answered with
        // RESULT_FAILED.
        if (mSwitchInProgress || (!e.mCur.sysetConnected && !mSysetSeen))
        {
            SME_LOG("SME: SMCTL: postpone request [cookie=%i, state=%s] [switch=%i,syset=%i]", req.cookie,
                    req.state <= SAFEMODE_STATE_ENABLED && req.state >= 0 ? stateName(req.state) : "!!UNKNOWN!!",
                    mSwitchInProgress, e.mCur.sysetConnected);
            mQueue.push_back(req);
            return;
        }
        // The request is either answered at once or starts a switch; doTakeQueued() at the end
        // sees which.
        mCurrent = req;
        doProcessActiveRequest();
    }
    else if (input.isEvent && input.id == EV_SYSETKEYCTL_CONNSTATUS && e.mCur.sysetConnected && !e.mPrev.sysetConnected)
    {
        // Remembered even when no request is waiting, because it decides how later requests are
        // treated.
        mSysetSeen = true;
        if (mSwitchInProgress || mQueue.empty())
            return;
        SME_LOG("SME: SMCTL: syset become available, execute %i postponed requests", static_cast<int>(mQueue.size()));
        mCurrent = mQueue.front();
        mQueue.pop_front();
        doProcessActiveRequest();
    }
    else if (mSwitchInProgress)
    {
        // Success is the key actually reporting the requested state, not the store call returning.
        // A key event with another state leaves the switch waiting.
        if (input.isEvent && input.id == EV_SYSETKEYCTL_SAFEMODEKEY && e.mCur.keyState == mCurrent.state)
        {
            e.doStopTimer(TIMER_KEY);
            mSwitchInProgress = false;
            doAnswer(RESULT_SUCCESS);
        }
        else if (!input.isEvent && input.id == TIMER_KEY)
        {
            e.doSetError(ERRCODE_SYSET_KEYCHANGE, ERROR_ACTIVE);
            // Must be cleared before doTakeQueued(), which takes nothing while a switch is
            // running.
            mSwitchInProgress = false;
            doAnswer(RESULT_FAILED);
        }
        else
            return;
    }
    else
        return;
    doTakeQueued();
}

void CSMEngineLimited::CHDDSMH::doTakeQueued()
{
    // A request that is answered at once must not hold up those behind it, so the loop goes on
    // until one starts a switch. With the key DISABLED and a queue of DISABLED, ENABLED, the first
    // is answered with success, the second starts a switch and the loop ends.
    while (!mSwitchInProgress && !mQueue.empty())
    {
        mCurrent = mQueue.front();
        mQueue.pop_front();
        SME_LOG("SME: SMCTL: get request from queue[cookie=%i, state=%i]", mCurrent.cookie, mCurrent.state);
        doProcessActiveRequest();
    }
}

void CSMEngineLimited::CHDDSMH::doProcessActiveRequest()
{
    CSMEngineLimited& e = mEngine;
    const int state = mCurrent.state;
    // The order of the checks decides the answer: an invalid state is refused even when syset is
    // away, and a state that is already set succeeds without using up a switch.
    if (state != SAFEMODE_STATE_DISABLED && state != SAFEMODE_STATE_ENABLED)
        return doAnswer(RESULT_FAILED_EINVAL);
    if (e.mCur.keyState == SAFEMODE_STATE_UNKNOWN || !e.mCur.sysetConnected)
        return doAnswer(RESULT_FAILED);
    if (state == e.mCur.keyState)
        return doAnswer(RESULT_SUCCESS);
    // A limit of -1 means none. With a limit of 3, counts 0, 1 and 2 pass and the fourth switch is
    // refused.
    if (mActiveLimit != -1 && mSwitchCount >= mActiveLimit)
    {
        SME_LOG("SME: SMCTL: state switch limit reached! [active_limit=%i]", mActiveLimit);
        return doAnswer(RESULT_FAILED_EINVAL);
    }
    // Counted when the switch begins, so one that runs into the timeout uses up the limit too.
    ++mSwitchCount;
    SME_LOG("SME: SMCTL: state switch permitted [cookie=%i,state=%s,cnt=%i]", mCurrent.cookie, stateName(state),
            mSwitchCount);
    mSwitchInProgress = true;
    SME_LOG("SME: OUT<ACTION>: SetKeyValueHddSafeMode: %s", stateName(state));
    e.mActions.setKeyValueHddSafeMode(state);
    e.doStartTimer(TIMER_KEY, e.mSettings.keyChangeTimeout);
}

void CSMEngineLimited::CHDDSMH::doAnswer(int result)
{
    SME_LOG("SME: OUT<ACTION>: ResponseControlHddSafeMode: %s", resultName(result));
    if (result != RESULT_SUCCESS)
        HM_WARNING(::HMCommon::MOD_SAFEMODE,
                   "WARNING: SME: ResponseControlHddSafeMode failed! [cookie=%i, result=<%s>]", mCurrent.cookie,
                   resultName(result));
    mEngine.mActions.responseControlHddSafeMode(mCurrent.cookie, result);
    // Forgets the cookie, as its request has now been answered.
    mCurrent = SRequest{-1, SAFEMODE_STATE_UNKNOWN};
}

// ---- start-up state machine

int CSMEngineLimited::CHDDBP::ready() const
{
    // STATE_ENV_WAIT_HDD reacts to a new availability event. A disk that is already there may not
    // send one, so that state is skipped for it.
    return mEngine.mCur.hddAvailable ? STATE_INACTIVE : STATE_ENV_WAIT_HDD;
}

void CSMEngineLimited::CHDDBP::doSwitch(int next)
{
    SME_LOG("SME: CHDDTH[%s -> %s]", bpStateName(mState), bpStateName(next));
    // The exit must come first, because states share TIMER_STEP and a later stop would cancel the
    // timer the new state has just started. mState is set before the entry, since doEntry() may
    // itself switch on; nothing follows it here that could overwrite that.
    doExit(mState);
    mState = next;
    doEntry(next);
}

void CSMEngineLimited::CHDDBP::doExit(int state)
{
    CSMEngineLimited& e = mEngine;
    // The two power-cycle states are absent because CPowerCycleJob stops its own step timer.
    switch (state)
    {
    case STATE_INIT_POWER_ON:
    case STATE_ENV_WAIT_NORMAL:
    case STATE_ENV_WAIT_HDD:
        e.doStopTimer(TIMER_STEP);
        break;
    case STATE_BP_WAIT_INFO:
        e.doStopTimer(TIMER_STEP);
        e.doStopTimer(TIMER_WATCH);
        break;
    default:
        break;
    }
}

void CSMEngineLimited::CHDDBP::doEntry(int state)
{
    CSMEngineLimited& e = mEngine;
    switch (state)
    {
    case STATE_INIT_POWER_ON:
        e.doRequestPower(HDD_POWER_ON);
        e.doStartTimer(TIMER_STEP, e.mSettings.powerSwitchTimeout);
        break;
    case STATE_BP_WAIT_INFO:
        // The temperature may be known already. doEvaluate() has then moved on to another state,
        // and starting the timers of this one would disturb it.
        if (!doEvaluate())
        {
            e.doStartTimer(TIMER_WATCH, e.mSettings.hddWaitTimeout);
            // The step timer ends later than the watch. With a wait of 10000 ms and an extra of
            // 5000 ms, the missing disk is reported after 10 s and the power cycle follows after
            // 15 s.
            e.doStartTimer(TIMER_STEP, e.mSettings.hddWaitTimeout + e.mSettings.bootPowerCycleExtra);
        }
        break;
    case STATE_BP_PC:
    case STATE_ENV_PC:
        // The job does not start with a delay of 0, without power control or with an unknown power
        // state. No event would then end this state, so it goes to STATE_ERROR directly.
        if (mJob.start(e.mSettings.powerCycleDelay) != eJOB_RESULT_INPROGRESS)
        {
            e.doSetError(ERRCODE_POWERSWITCH, ERROR_ACTIVE);
            doSwitch(STATE_ERROR);
        }
        break;
    case STATE_ENV_WAIT_NORMAL:
        e.doStartTimer(TIMER_STEP, e.mSettings.tempRaiseTimeout);
        break;
    case STATE_ENV_WAIT_HDD:
        e.doStartTimer(TIMER_STEP, e.mSettings.hddWaitTimeout);
        break;
    // An end state: process() ignores further input, so normal startup is entered once per run of
    // the machine.
    case STATE_INACTIVE:
        SME_LOG("SME: OUT<ACTION>: EnterNormalStartup");
        e.mActions.enterNormalStartup();
        break;
    default:
        break;
    }
}

// Returns true if it has switched to another state. The caller must then leave the timers of
// STATE_BP_WAIT_INFO alone.
bool CSMEngineLimited::CHDDBP::doEvaluate()
{
    CSMEngineLimited& e = mEngine;
    if (e.mCur.hddAvailable)
        e.doSetError(ERRCODE_HDD_UNAVAILABLE, ERROR_CLEAR);
    switch (e.mCur.tempState)
    {
    // A disk that is too cold first has to warm up; the power cycle follows when the temperature
    // is normal.
    case TEMP_STATE_TOO_LOW:
        e.doSetError(ERRCODE_TEMPSENSOR, ERROR_CLEAR);
        doSwitch(STATE_ENV_WAIT_NORMAL);
        return true;
    case TEMP_STATE_NORMAL:
        e.doSetError(ERRCODE_TEMPSENSOR, ERROR_CLEAR);
        doSwitch(STATE_INACTIVE);
        return true;
    // Without a usable temperature the machine stays where it is, and the step timer leads to a
    // power cycle.
    case TEMP_STATE_SENSOR_ERROR:
        e.doSetError(ERRCODE_TEMPSENSOR, ERROR_ACTIVE);
        return false;
    default:
        return false;
    }
}

void CSMEngineLimited::CHDDBP::process(const SInput& input)
{
    CSMEngineLimited& e = mEngine;
    const SSettings& s = e.mSettings;
    const bool timer2 = !input.isEvent && input.id == TIMER_STEP;
    switch (mState)
    {
    case STATE_WACTIVATION:
        // Timers don't move the machine out of its first state; the watch timer can expire here.
        if (!input.isEvent)
            return;
        // Power that is already on leads straight to the checks. Power that is off is requested if
        // safe mode is known to be disabled or functionality is reduced. Otherwise the machine
        // waits, and an available disk at normal temperature, or at any temperature with
        // ignoreExtremeCold, ends the wait.
        if (e.mCur.powerState == HDD_POWER_ON)
            doSwitch(s.ignoreExtremeCold ? ready() : STATE_BP_WAIT_INFO);
        else if (e.mCur.powerState == HDD_POWER_OFF &&
                 (e.mCur.keyState == SAFEMODE_STATE_DISABLED || e.mCurrentState == SAFEMODE_STATE_DISABLED ||
                  s.reducedFunctionality))
            doSwitch(STATE_INIT_POWER_ON);
        else if (e.mCur.hddAvailable && (s.ignoreExtremeCold || e.mCur.tempState == TEMP_STATE_NORMAL))
            doSwitch(STATE_INACTIVE);
        break;
    case STATE_INIT_POWER_ON:
        // The timeout is reported but the state is kept, so that a late power-on still clears the
        // error and continues.
        if (timer2)
            e.doSetError(ERRCODE_POWERSWITCH, ERROR_ACTIVE);
        else if (input.isEvent && e.mCur.powerState == HDD_POWER_ON)
        {
            e.doSetError(ERRCODE_POWERSWITCH, ERROR_CLEAR);
            doSwitch(s.ignoreExtremeCold ? ready() : STATE_BP_WAIT_INFO);
        }
        break;
    case STATE_BP_WAIT_INFO:
        if (input.isEvent)
            doEvaluate();
        else if (input.id == TIMER_WATCH)
            e.doSetError(ERRCODE_HDD_UNAVAILABLE, ERROR_ACTIVE);
        else if (timer2)
        {
            // With maxBootPowerCycles at 2, the first two expiries start a cycle and the third
            // reports the limit. No timer is started after that, but events are still evaluated
            // and can end the wait.
            ++mBootPowerCycles;
            if (mBootPowerCycles <= s.maxBootPowerCycles)
                doSwitch(STATE_BP_PC);
            else
                e.doSetError(ERRCODE_BPPC_LIMIT_EXPIRED, ERROR_ACTIVE);
        }
        break;
    case STATE_BP_PC:
    case STATE_ENV_PC:
    {
        const int result = mJob.process(input);
        if (result == eJOB_RESULT_INPROGRESS)
            return;
        // A boot cycle returns to the temperature check. A cycle after warming up has that check
        // behind it and needs just the disk.
        if (result == eJOB_RESULT_SUCCESS)
            doSwitch(mState == STATE_BP_PC ? STATE_BP_WAIT_INFO : ready());
        else
        {
            e.doSetError(ERRCODE_POWERSWITCH, ERROR_ACTIVE);
            doSwitch(STATE_ERROR);
        }
        break;
    }
    case STATE_ENV_WAIT_NORMAL:
        // The error does not end the wait: a normal temperature that comes later still starts the
        // power cycle.
        if (timer2)
            e.doSetError(ERRCODE_TEMP_RAISE_TIMEOUT, ERROR_ACTIVE);
        else if (input.isEvent && input.id == EV_HDDMGR_HDD_TEMPSTATE && e.mCur.tempState == TEMP_STATE_NORMAL)
            doSwitch(STATE_ENV_PC);
        break;
    case STATE_ENV_WAIT_HDD:
        // As above, the machine goes on waiting, and a disk that appears late clears the error.
        if (timer2)
            e.doSetError(ERRCODE_HDD_UNAVAILABLE, ERROR_ACTIVE);
        else if (input.isEvent && input.id == EV_HDDMGR_HDD_AVAILABLE)
        {
            e.doSetError(ERRCODE_HDD_UNAVAILABLE, ERROR_CLEAR);
            doSwitch(STATE_INACTIVE);
        }
        break;
    default:
        break;
    }
}

// ---- power cycle

int CSMEngineLimited::CPowerCycleJob::start(unsigned delayMs)
{
    CSMEngineLimited& e = mEngine;
    // A job that is still running is not restarted, and a delay of 0 counts as not configured to
    // run.
    if (mState != JOB_STATE_INACTIVE || delayMs == 0)
        return eJOB_RESULT_NOT_STARTED;
    // The job depends on power events to advance and on a known state to choose its first step.
    if (!e.mCur.powerCtlConnected || e.mCur.powerState == HDD_POWER_STATE_UNKNOWN)
        return eJOB_RESULT_REFUSED;
    mDelay = delayMs;
    mResult = eJOB_RESULT_INPROGRESS;
    // With the power already off, the job skips both the switch-off and the delay and requests
    // power at once.
    doSwitch(e.mCur.powerState == HDD_POWER_ON ? JOB_STATE_POWER_OFF : JOB_STATE_POWER_ON);
    return eJOB_RESULT_INPROGRESS;
}

void CSMEngineLimited::CPowerCycleJob::doSwitch(int next)
{
    CSMEngineLimited& e = mEngine;
    SME_LOG("SME: CPowerCycleJob[%s -> %s]", jobStateName(mState), jobStateName(next));
    // The job and the startup machine share TIMER_STEP, so the timer of the old step is stopped
    // before the new step starts its own.
    if (mState != JOB_STATE_INACTIVE)
        e.doStopTimer(TIMER_STEP);
    mState = next;
    switch (next)
    {
    case JOB_STATE_INACTIVE:
        // The caller of doSwitch() must have set the final result before the job becomes inactive.
        HM_ASSERT(mResult != eJOB_RESULT_INPROGRESS);
        break;
    case JOB_STATE_POWER_OFF:
        e.doStartTimer(TIMER_STEP, e.mSettings.powerSwitchTimeout);
        e.doRequestPower(HDD_POWER_OFF);
        break;
    case JOB_STATE_DELAY:
        e.doStartTimer(TIMER_STEP, mDelay);
        break;
    case JOB_STATE_POWER_ON:
        e.doStartTimer(TIMER_STEP, e.mSettings.powerSwitchTimeout);
        e.doRequestPower(HDD_POWER_ON);
        break;
    default:
        break;
    }
}

int CSMEngineLimited::CPowerCycleJob::process(const SInput& input)
{
    const bool timer2 = !input.isEvent && input.id == TIMER_STEP;
    const bool power = input.isEvent && input.id == EV_POWERCTL_POWERSTATE;
    const int ps = mEngine.mCur.powerState;
    switch (mState)
    {
    case JOB_STATE_POWER_OFF:
        // The first power event decides: OFF starts the delay, while another state fails the job.
        // Without an event the timer ends it as a timeout.
        if (power && ps == HDD_POWER_OFF)
            doSwitch(JOB_STATE_DELAY);
        else if (power || timer2)
        {
            mResult = power ? eJOB_RESULT_FAILED : eJOB_RESULT_TIMEOUT;
            doSwitch(JOB_STATE_INACTIVE);
            return mResult;
        }
        break;
    case JOB_STATE_DELAY:
        // Power events during the delay are ignored; the full delay has to pass before power is
        // requested.
        if (timer2)
            doSwitch(JOB_STATE_POWER_ON);
        break;
    case JOB_STATE_POWER_ON:
        if (power || timer2)
        {
            // A timer expiry gives a timeout, a power event with ON gives success and one with
            // another state gives a failure.
            mResult = timer2 ? eJOB_RESULT_TIMEOUT : (ps == HDD_POWER_ON ? eJOB_RESULT_SUCCESS : eJOB_RESULT_FAILED);
            doSwitch(JOB_STATE_INACTIVE);
            return mResult;
        }
        break;
    default:
        break;
    }
    // Input that does not concern the current step leaves the job running.
    return eJOB_RESULT_INPROGRESS;
}
