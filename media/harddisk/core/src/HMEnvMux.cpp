/*
 * Splits drive events between two phases. In the early phase this code itself probes the drive,
 * reads the temperature on a timer and posts changes to safe mode; afterwards timer events go to
 * the monitor and kernel hooks to the registered handler. start() opens the early phase and
 * simulates a first hook, endEarlyPhase() closes it, and stop() makes later events return at once.
 * Flags, timer id, handler and last known states are shared under mMutex, which is released before
 * the drive, the monitor, the handler, safe mode or the DTC reporter is called.
 */
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/HMEnvMux.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/KernelHookHandler.hpp>
#include <hddmgr_core/Monitor.hpp>

#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <hddmgr_common/HMCommon.hpp>

using namespace HMCommon;

// Each line in its short and its detailed form.
#define ENV_LOG(fmt, ...)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        HM_PROGRESS(MOD_EARLY_STARTUP, "EarlyStartup: " fmt, ##__VA_ARGS__);                                           \
        HM_TRACE(MOD_EARLY_STARTUP, "CHMEnvMux", "EarlyStartup: " fmt, ##__VA_ARGS__);                                 \
    } while (0)
#define ENV_WARN(fmt, ...)                                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        HM_PROBLEM(MOD_EARLY_STARTUP, "WARNING: EarlyStartup: " fmt, ##__VA_ARGS__);                                   \
        HM_TRACE(MOD_EARLY_STARTUP, "CHMEnvMux", "WARNING: EarlyStartup: " fmt, ##__VA_ARGS__);                        \
    } while (0)

namespace NHddMgrGeneral
{

CHMEnvMux::CHMEnvMux(CITCGate& gate, CEideAccess& drive, CDtcReporter& dtc, ISMHddInputs& safeMode, CMonitor& monitor,
                     bool ignoreExtremeCold)
    : mGate(gate), mDrive(drive), mDtc(dtc), mSafeMode(safeMode), mMonitor(monitor),
      mIgnoreExtremeCold(ignoreExtremeCold)
{
}

void CHMEnvMux::start()
{
    {
        std::lock_guard<std::mutex> g(mMutex);
        // FG_STARTED is not cleared by stop() or endEarlyPhase(), so a second start() has no
        // effect, even on a stopped object.
        if (mFlags & FG_STARTED)
            return;
        ENV_LOG("activate...\n");
        mFlags |= FG_STARTED | FG_EARLY_PHASE | FG_RUNNING;
        // With extreme cold ignored no timer is created, and notifyKernelHook() skips its reading
        // as well.
        if (!mIgnoreExtremeCold)
        {
            ENV_LOG("start early temperature monitoring\n");
            mFlags |= FG_EARLY_TEMP_POLLING;
            // The first expiry comes after a full period. A reading before that can come from
            // notifyKernelHook(), as soon as the drive is found accessible.
            const int id = mGate.addTimer(CITCGate::TC_MONITOR, kTempPollPeriodMs, kTempPollPeriodMs);
            if (id < 0)
                HM_FATAL("Adding temperature polling timer failed! retCode=%i\n", id);
            mTimerId = id;
        }
    }
    // The drive devices present already are seen through a first kernel hook.
    mGate.simulatePathSpaceKernelHook();
}

void CHMEnvMux::stop()
{
    int timer;
    {
        std::lock_guard<std::mutex> g(mMutex);
        mFlags &= ~unsigned(FG_RUNNING);
        // The id is taken and reset in one lock section, so if stop() and endEarlyPhase() run at
        // the same time, just one of them gets to kill the timer.
        timer = mTimerId;
        mTimerId = -1;
    }
    if (timer >= 0)
        mGate.killTimer(timer);
}

void CHMEnvMux::endEarlyPhase()
{
    int timer = -1;
    bool accessOk = false;
    {
        std::lock_guard<std::mutex> g(mMutex);
        // Makes the end of the early phase a one-time step: a repeated call, or one before
        // start(), returns here and reports nothing.
        if (!(mFlags & FG_EARLY_PHASE))
            return;
        mFlags &= ~unsigned(FG_EARLY_PHASE | FG_EARLY_TEMP_POLLING);
        timer = mTimerId;
        mTimerId = -1;
        // Read in the same lock section that clears the phase flag. notifyKernelHook() checks that
        // flag again before it stores a new state, so the value cannot change behind this copy.
        accessOk = mAccessState == ACCESS_OK;
    }
    if (timer >= 0)
        mGate.killTimer(timer);
    if (accessOk)
        mDtc.reportEIDEAccessOk();
}

void CHMEnvMux::setKernelHookHandler(CKernelHookHandlerBase* handler)
{
    std::lock_guard<std::mutex> g(mMutex);
    mKernelHookHandler = handler;
}

void CHMEnvMux::processEvent(const EventData& data)
{
    bool early, accessible;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (!(mFlags & FG_RUNNING))
            return;
        early = (mFlags & FG_EARLY_PHASE) != 0;
        accessible = mAccessState == ACCESS_OK;
    }
    // Later events are passed on unread. In the early phase an event just triggers a reading, and
    // it is dropped while the drive is not accessible.
    if (!early)
        mMonitor.processEvent(data);
    else if (accessible)
        doUpdateTempState();
}

void CHMEnvMux::doUpdateTempState()
{
    // Two readers (the Monitor context's timer events, the kernel hook on the
    // FSM context) take turns: each reading is compared with the one before
    // it and every change is reported once, in reading order.
    std::lock_guard<std::mutex> turn(mUpdateMutex);
    int32_t temperature = 0;
    const int rc = mDrive.getEideTemperature(temperature);
    if (rc == 0)
    {
        ENV_LOG("Got <%i> temperature\n", int(temperature));
        const int next = temperature < kColdLimit ? TEMP_TOO_LOW : TEMP_NORMAL;
        int previous;
        {
            std::lock_guard<std::mutex> g(mMutex);
            previous = mTempState;
            mTempState = next;
            mLastTemperature = temperature;
        }
        // Readings that stay on the same side of kColdLimit end here, so DTCs and safe mode posts
        // go out on a change and not once per timer period.
        if (next == previous)
            return;
        if (next == TEMP_TOO_LOW)
        {
            if (previous == TEMP_NORMAL)
                ENV_WARN("Unexpected TEMP_NORMAL -> TEMP_CRITICAL transition!\n");
            mDtc.reportCriticalTemp();
            mSafeMode.postHddTempState(ISMHddInputs::TEMP_STATE_TOO_LOW);
        }
        else
        {
            ENV_LOG("Temperature entered normal operating range!\n");
            mDtc.reportNonCriticalTemp();
            mSafeMode.postHddTempState(ISMHddInputs::TEMP_STATE_NORMAL);
        }
    }
    else if (rc != -1)
    {
        // A result of -1 is passed over in silence. Other failures are posted each time they occur
        // and leave mTempState and mLastTemperature as they were.
        ENV_WARN("Temperature sensor error!\n");
        mSafeMode.postHddTempState(ISMHddInputs::TEMP_STATE_SENSOR_ERROR);
    }
}

bool CHMEnvMux::driveAccessible()
{
    if (mDrive.checkConnection() == 0)
        return true;
    // The connection is set up again just once per call, and the second check decides. The drive
    // can take time here, so callers hold no mutex.
    mDrive.initConnection();
    return mDrive.checkConnection() == 0;
}

void CHMEnvMux::notifyKernelHook()
{
    CKernelHookHandlerBase* handler;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (!(mFlags & FG_RUNNING))
            return;
        // The pointer is copied under the lock and used after it is released, so the handler may
        // call back into this object.
        handler = (mFlags & FG_EARLY_PHASE) ? nullptr : mKernelHookHandler;
        if (!(mFlags & FG_EARLY_PHASE))
        {
            if (handler)
                HM_TRACE(MOD_EARLY_STARTUP, "CHMEnvMux", "EarlyStartup: forward kernel hook!");
        }
    }
    if (handler)
    {
        handler->processKernelHook();
        return;
    }
    // Also reached after the early phase when no handler is set; the check of the flags below then
    // discards the result.
    const bool accessible = driveAccessible();
    const int state = accessible ? ACCESS_OK : ACCESS_NONE;
    {
        std::lock_guard<std::mutex> g(mMutex);
        const unsigned need = FG_RUNNING | FG_EARLY_PHASE;
        // The probe ran without the lock, so stop() or endEarlyPhase() may have come in between.
        // An unchanged state ends here too, which keeps repeated hooks from posting twice.
        if (state == mAccessState || (mFlags & need) != need)
            return;
        mAccessState = state;
    }
    ENV_LOG("HDD access state changed to <%s>\n", accessible ? "AVAILABLE" : "UNAVAILABLE");
    if (accessible)
    {
        // Availability is posted before the first temperature state that follows from it.
        mSafeMode.postHddAvailable();
        if (!mIgnoreExtremeCold)
            doUpdateTempState();
    }
    else
        mSafeMode.postHddUnavailable();
}

int CHMEnvMux::accessState()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mAccessState;
}

int CHMEnvMux::tempState()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mTempState;
}

int CHMEnvMux::timerId()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mTimerId;
}

unsigned CHMEnvMux::flags()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mFlags;
}

} // namespace NHddMgrGeneral
