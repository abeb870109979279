/*
 * Drives the hard disk manager through its states on a thread of its own. raiseTrigger() posts a
 * trigger as a pulse, run() receives it, and handleTrigger() picks the target from the current
 * state; transition() then leaves the old state and enters the new one, where the services are
 * told what to do. Kernel hook passes and timer expiries end up as triggers too. The state, the
 * mode and environment flags and the pending targets are atomics, while the instance pointer and
 * the start-up table are shared by the whole unit. initFSM() has to follow the constructor before
 * a trigger can be delivered.
 */
#include <hddmgr_core/HddMgrFsm.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EarlySafeModeStatus.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/HMEnvMux.hpp>
#include <hddmgr_core/HddTimeoutCtrl.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/JobProcessor.hpp>
#include <hddmgr_core/Monitor.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>
#include <hddmgr_core/PartitionHandler.hpp>
#include <hddmgr_core/ThreadPool.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <plat/neutrino.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

using namespace HMCommon;

namespace NHddMgrGeneral
{

namespace
{
// Sizes both tables below, which are indexed by state number; a new state needs an entry in each.
const int kStateCount = 11;

// In which states start-up mode may last; cleared for good when it ends.
bool startupStateTable[kStateCount] = {false, false, true, true, true, false, true, false, false, false, false};

// Guards gInstance alone, not the object it points to.
std::mutex gInstanceMutex;
// The most recently constructed state machine; the static entry points reach their object through
// it.
CHddMgrFsm* gInstance = nullptr;

// Entry n names state n, so the order has to follow the state numbers.
const char* const kStateNames[kStateCount] = {
    "Default",       "Dummy_Mode",       "Initializing",         "HDD_Unavailable",
    "HDD_Available", "HDD_Detached",     "Partitions_Available", "Partitions_Job_Join",
    "Ready",         "Unmount_Job_Join", "Terminating"};

// The precedence of pending targets: a slot only takes a more urgent one.
int urgency(int state)
{
    // An empty slot holds 0, which falls to the default and ranks 0, so each of the three real
    // targets beats it.
    switch (state)
    {
    case Terminating:
        return 3;
    case HDD_Unavailable:
        return 2;
    case HDD_Detached:
        return 1;
    default:
        return 0;
    }
}

// The pulse the destructor ends the thread with; never a trigger.
const int kStopCode = 1;
// run() compares this together with the code and mStopping; a pulse that matches only in part does
// not end the thread.
const intptr_t kStopValue = 0x5709;
} // namespace

// Takes any number, including the -1 that mState holds before initFSM().
const char* CHddMgrFsm::stateName(int state)
{
    return state >= 0 && state < kStateCount ? kStateNames[state] : "!UNKNOWN!";
}

// Returns null for a number without a trigger. run() relies on that to reject gaps inside the
// range up to TRIGGER_MAX, so a new trigger must be added here or its pulse is ignored.
const char* CHddMgrFsm::triggerName(int trigger)
{
    switch (trigger)
    {
    case trigTerminate:
        return "trigTerminate";
    case trigNormalMode:
        return "trigNormalMode";
    case trigDummyMode:
        return "trigDummyMode";
    case trigHddAvailable:
        return "trigHddAvailable";
    case trigHddUnavailable:
        return "trigHddUnavailable";
    case trigPartitionsAvailable:
        return "trigPartitionsAvailable";
    case trigExplicitEnvirCondNormal:
        return "trigExplicitEnvirCondNormal";
    case trigExplicitEnvirCondCritical:
        return "trigExplicitEnvirCondCritical";
    case trigPartitionsJobAccomplished:
        return "trigPartitionsJobAccomplished";
    case trigPartitionsJobCanceled:
        return "trigPartitionsJobCanceled";
    case trigStartupModeExit:
        return "trigStartupModeExit";
    case trigOnOffAllowFullyOperable:
        return "trigOnOffAllowFullyOperable";
    case trigExitEarlyStartup:
        return "trigExitEarlyStartup";
    default:
        return nullptr;
    }
}

CHddMgrFsm::CHddMgrFsm(const char* name, const SHddMgrServices& services)
    : mName(name ? name : "Default"), mSvc(services), mKernelHook(*this), mKernelHookConsumer(*this)
{
    // Both are dereferenced in the lines that follow.
    HM_ASSERT(mSvc.gate && mSvc.dtc);
    mTimeoutHandler.reset(new CHddTimeoutActionHandler(*mSvc.gate));
    mTimeouts.reset(new CHddTimeoutCtrl(*mTimeoutHandler, mSvc.hddWaitMs, mSvc.partitionsWaitMs));
    mEarlySafeMode.reset(new CEarlySafeModeStatus(*mSvc.dtc, *mTimeouts));
    // The table belongs to the unit, not to the object, and an earlier state machine may have
    // cleared it; each new one starts with the full set again.
    for (int s = 0; s < kStateCount; ++s)
        startupStateTable[s] =
            s == Initializing || s == HDD_Unavailable || s == HDD_Available || s == Partitions_Available;
    // Published last: another thread may call raiseTrigger() at once, and that uses
    // mEarlySafeMode.
    std::lock_guard<std::mutex> g(gInstanceMutex);
    gInstance = this;
}

// The teardown runs from the outside in: first the instance pointer, so that new triggers get
// ESRCH, then the thread, then the connection and the channel it received on.
CHddMgrFsm::~CHddMgrFsm()
{
    {
        std::lock_guard<std::mutex> g(gInstanceMutex);
        // A state machine constructed later may have taken the place, and its registration must
        // stay.
        if (gInstance == this)
            gInstance = nullptr;
    }
    if (mThreadStarted)
    {
        // Set before the pulse goes out, because run() honours the stop pulse only when it finds
        // this flag.
        mStopping = true;
        // EAGAIN is a passing shortage, so the pulse is tried again after giving up the processor;
        // any other error ends the loop.
        while (plat_msg_send_pulse(mCoid, mPulsePriority, kStopCode, kStopValue) != 0 && errno == EAGAIN)
            sched_yield();
        pthread_join(mThread, nullptr);
    }
    // Negative when initFSM() was not called or failed before this point.
    if (mCoid >= 0)
        plat_connect_detach(mCoid);
    if (mChid >= 0)
        plat_channel_destroy(mChid);
}

// The callers go on to their next line without a check, so they depend on terminate() not
// returning.
void CHddMgrFsm::fail(const char* what, int rc)
{
    HM_LOG(LOG_ERROR, "%s : ERROR: %s failed with <%s>", mName, what, strerror(rc));
    terminate(rc);
}

// Returns 0 or an error number. The order matters: the channel and its connection must exist
// before the Default state is entered, since that entry already posts a trigger, and the thread
// comes last.
int CHddMgrFsm::initFSM(const Config& config)
{
    mConfig = config;
    // mState leaves -1 on entering Default, so a second call is refused even if the first one
    // failed at creating the thread.
    if (mThreadStarted || mState.load() != -1)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Calling initFSM() for already initialized FSM.", mName);
        return 22;
    }
    mWaitForOnOffPermit = config.waitForOnOffPermit != 0;
    mChid = plat_channel_create(0);
    // The process connects to its own channel; the triggers and the stop pulse are sent over this
    // connection.
    if (mChid < 0 || (mCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, mChid, PLAT_NTO_SIDE_CHANNEL, 0)) < 0)
    {
        // Kept before logging, which may change errno.
        const int rc = errno;
        HM_LOG(LOG_ERROR, "%s : ERROR: ChannelCreate() failed with <%s>", mName, strerror(rc));
        return rc;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc;
    // The platform's floor: the sanitizers and its logging need more than the unit.
    if ((rc = pthread_attr_setstacksize(&attr, plat_thread_stack_size(size_t(config.stackSize)))) != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: pthread_attr_setstacksize() failed with <%s>", mName, strerror(rc));
        pthread_attr_destroy(&attr);
        return rc;
    }
    // The guard area is as large as the configured stack, not the one-page default.
    if ((rc = pthread_attr_setguardsize(&attr, size_t(config.stackSize))) != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: pthread_attr_setguardsize() failed with <%s>", mName, strerror(rc));
        pthread_attr_destroy(&attr);
        return rc;
    }
    // Pulses carry the priority of the thread that called initFSM(), with 9 as the fallback when
    // it cannot be read.
    mPulsePriority = callerPriority();
    if (mPulsePriority < 0)
    {
        HM_LOG(LOG_WARNING, "pthread_getschedparam() failed with <%i|%s>", errno, strerror(errno));
        mPulsePriority = 9;
    }
    // Runs the whole service start-up on the caller's thread. The mode trigger raised in there
    // waits in the channel until the thread below receives it, so it cannot overtake the start-up.
    enterState(Default);
    // Joinable, unlike the unit's detached thread: a test's state machine
    // ends its thread before it goes.
    if ((rc = pthread_create(&mThread, &attr, &CHddMgrFsm::threadMain, this)) != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: pthread_create() failed with <%s>", mName, strerror(rc));
        pthread_attr_destroy(&attr);
        return rc;
    }
    pthread_attr_destroy(&attr);
    // Set only after the thread exists, so that the destructor never joins one that was not
    // created.
    mThreadStarted = true;
    return 0;
}

// The lock covers the read of the pointer only; the caller must know that the object lives as long
// as it uses it.
CHddMgrFsm* CHddMgrFsm::current()
{
    std::lock_guard<std::mutex> g(gInstanceMutex);
    return gInstance;
}

// Only posts the trigger; the state changes later, on the state machine's thread. Returns 0, ESRCH
// without an instance, 22 for a number out of range, or the error of the send.
int CHddMgrFsm::raiseTrigger(EHddMgrFsmTriggers trigger)
{
    CHddMgrFsm* fsm;
    {
        std::lock_guard<std::mutex> g(gInstanceMutex);
        fsm = gInstance;
    }
    if (!fsm)
        return ESRCH;
    // Reported on the caller's thread, ahead of the pulse, so early safe mode learns of the drive
    // without waiting for the queue.
    if (trigger == trigHddAvailable)
        fsm->mEarlySafeMode->reportHddDetected();
    if (int(trigger) > TRIGGER_MAX || int(trigger) < 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Called for invalid trigger [%d]", fsm->mName, int(trigger));
        return 22;
    }
    // Code 0 marks a trigger and the value is its number; run() treats other codes as spurious or
    // as the stop pulse.
    if (plat_msg_send_pulse(fsm->mCoid, fsm->mPulsePriority, 0, intptr_t(trigger)) != 0)
    {
        const int rc = errno;
        HM_LOG(LOG_ERROR, "%s : ERROR: Trigger pulse posting failed with <%s>", fsm->mName, strerror(rc));
        return rc;
    }
    return 0;
}

// For callers whose trigger must not get lost: a state machine that missed it would stay in the
// wrong state, so the failure ends in terminate().
void CHddMgrFsm::raiseOrDie(EHddMgrFsmTriggers trigger, const char* who)
{
    const int rc = raiseTrigger(trigger);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Triggering failed with <%s>", who, strerror(rc));
        terminate(rc);
    }
}

void* CHddMgrFsm::threadMain(void* self)
{
    static_cast<CHddMgrFsm*>(self)->run();
    return nullptr;
}

void CHddMgrFsm::run()
{
    mTid = plat_thread_self();
    HM_LOG(LOG_DETAIL, "Launched FSM thread [tid:%d] ...", mTid);
    for (;;)
    {
        // One buffer for both kinds of arrival: a pulse, or the head of a message whose type and
        // subtype are logged before it is refused.
        union
        {
            plat_pulse pulse;
            struct
            {
                uint16_t type;
                uint16_t subtype;
            } hdr;
            char bytes[64];
        } buf;
        // Cleared on each round, so that a short message does not show bytes of the one before.
        std::memset(&buf, 0, sizeof buf);
        struct plat_msg_info info;
        // Negative is an error, 0 a pulse, and a positive number a message whose sender is blocked
        // until it gets an answer.
        const int rcvid = plat_msg_receive(mChid, &buf, sizeof buf, &info);
        if (rcvid < 0)
        {
            if (errno != EINTR)
                HM_LOG(LOG_WARNING, "MsgReceive_r() failed with <%s>.", strerror(errno));
            continue;
        }
        if (rcvid > 0)
        {
            HM_LOG(LOG_WARNING,
                   "Got spurious message [type: %d, subtype: %d] from [nd: %d, pid: %d, tid: %d]. Rejecting ...",
                   int(buf.hdr.type), int(buf.hdr.subtype), int(info.nd), int(info.pid), int(info.tid));
            // Without this reply the sender would stay blocked.
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        const intptr_t value = intptr_t(buf.pulse.value.sival_ptr);
        if (buf.pulse.code == kStopCode && value == kStopValue && mStopping)
            return;
        if (buf.pulse.code != 0)
        {
            HM_LOG(LOG_WARNING, "Got spurious pulse [code: %d, value: 0x%x, scoid: %d]. Ignoring ...",
                   int(buf.pulse.code), unsigned(value), int(buf.pulse.scoid));
            continue;
        }
        if (value < 0 || value > TRIGGER_MAX || !triggerName(int(value)))
        {
            HM_LOG(LOG_WARNING, "Got unspecified pulse [value: 0x%x, scoid: %d]. Ignoring ...", unsigned(value),
                   int(buf.pulse.scoid));
            // Ignored trigger numbers count as taken too, and a handled one counts only after
            // handleTrigger() has returned, so a changed count means that the pulse is finished.
            // Pulses with another code are not counted.
            ++mPulsesTaken;
            continue;
        }
        handleTrigger(int(value));
        ++mPulsesTaken;
    }
}

// Opens the handling of a trigger; each true must be paired with leaveTrigger(), or later triggers
// are taken for nested ones and dropped.
bool CHddMgrFsm::enterTrigger(const char* name)
{
    const int s = mState.load();
    // handleTrigger() indexes startupStateTable with this state, so the range is settled here.
    if (s < 0 || s >= kStateCount)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Unspecified state detected<%d>", mName, s);
        terminate(22);
    }
    if (mInTrigger)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Nested trigger <%s> entering. Ignoring ... ", mName, name);
        return false;
    }
    HM_LOG(LOG_TRACE, "Trigger <%s> activated...", name);
    mInTrigger = true;
    return true;
}

// An unserviced trigger is only traced: many triggers have no meaning in some states, and that is
// no error.
void CHddMgrFsm::leaveTrigger(bool serviced)
{
    mInTrigger = false;
    HM_LOG(LOG_TRACE, "Leaving trigger... %s", serviced ? "" : "UNSERVICED");
}

// Best effort: a drive that cannot be read or set is logged, and the entry into HDD_Available goes
// on. A level of -1 leaves the drive as it is.
void CHddMgrFsm::applyApmLevel()
{
    const int level = mSvc.apmLevel;
    if (level == -1)
    {
        HM_LOG(LOG_MILESTONE, "apm_level: ignore");
        return;
    }
    uint8_t sector[512];
    int current = 0;
    // The level is asked for only after the identification sector could be read; either failure
    // ends the attempt.
    int rc = mSvc.drive->getEideIdentificationSector(sector, sizeof sector);
    if (rc == 0)
        rc = mSvc.drive->getEideAPMLevel(current);
    if (rc != 0)
    {
        // The services may return error numbers with either sign, and strerror() needs the
        // positive one: -5 is looked up as 5.
        HM_LOG(LOG_MILESTONE, "apm_level: failed to read identification sector with <%i|%s>", rc,
               strerror(rc < 0 ? -rc : rc));
        return;
    }
    if (current == level)
    {
        HM_LOG(LOG_MILESTONE, "apm_level: already set (%i)", level);
        return;
    }
    rc = mSvc.drive->setEideAPMLevel(level);
    if (rc != 0)
        HM_LOG(LOG_WARNING, "apm_level: <%i> -> <%i>: failed to change with <%i|%s>", current, level, rc,
               strerror(rc < 0 ? -rc : rc));
    else
        HM_LOG(LOG_MILESTONE, "apm_level: <%i> -> <%i>: done", current, level);
}

// Leaving comes first, and the start-up logic depends on it. On the way from HDD_Available to
// HDD_Detached, leaveState() drops the deferred user access, so leaveStartupMode(), called from
// enterState(), does not open a drive that is about to go to standby.
void CHddMgrFsm::transition(int to)
{
    const int from = mState.load();
    HM_LOG(LOG_NOTICE, "%s: transition <%s> -> <%s>...", mName, stateName(from), stateName(to));
    leaveState(from);
    enterState(to);
}

namespace
{
// Target 0 empties the slot. With HDD_Detached (1) stored, HDD_Unavailable (2) replaces it, but
// the other way round the slot keeps HDD_Unavailable; Terminating is stored in any case.
void storePending(std::atomic<int>& slot, int target)
{
    if (target == 0)
        slot = 0;
    else if (target == Terminating || urgency(target) > urgency(slot.load()))
        slot = target;
}
} // namespace

// Decides by trigger and current state. A pair without a rule leaves the state alone and is logged
// as unserviced.
void CHddMgrFsm::handleTrigger(int t)
{
    const char* name = triggerName(t);
    // The flags are updated before any decision, so they remember what the current state cannot
    // act on. Critical conditions during Initializing cause no transition, but the later
    // trigHddAvailable then leads to HDD_Detached.
    if (t == trigPartitionsAvailable)
        mEnvFlags |= ENV_PARTITIONS_SEEN;
    else if (t == trigExplicitEnvirCondCritical)
        mEnvFlags |= ENV_CRITICAL;
    else if (t == trigExplicitEnvirCondNormal)
        mEnvFlags &= ~unsigned(ENV_CRITICAL);
    if (!enterTrigger(name))
        return;
    // The state on arrival; the rules below test this copy even after a transition has changed
    // mState.
    const int s = mState.load();
    const bool startup = mModeFlags.load() & MODE_STARTUP;
    bool serviced = false;
    switch (t)
    {
    case trigNormalMode:
    case trigDummyMode:
        if (s == Default)
        {
            transition(t == trigNormalMode ? Initializing : Dummy_Mode);
            serviced = true;
        }
        break;
    case trigHddAvailable:
        // The wait for the drive is over in whichever state this arrives; only the transition
        // depends on the state.
        mTimeouts->reportHddDetected();
        if (s == Initializing || s == HDD_Unavailable)
        {
            transition((mEnvFlags.load() & ENV_CRITICAL) ? HDD_Detached : HDD_Available);
            serviced = true;
        }
        break;
    case trigPartitionsAvailable:
        mTimeouts->reportPartitionsDetected();
        // In any other state the partitions are just remembered in mEnvFlags, and HDD_Detached
        // uses that on its way back.
        if (s == HDD_Available)
        {
            transition(Partitions_Available);
            serviced = true;
        }
        break;
    case trigHddUnavailable:
    case trigExplicitEnvirCondCritical:
    case trigTerminate:
    {
        // The direct target, and the target behind a join state.
        const int target = t == trigHddUnavailable ? HDD_Unavailable : t == trigTerminate ? Terminating : HDD_Detached;
        // True where no partition job can be running, so the target is entered at once. Elsewhere
        // the job has to end first, and the target waits in a slot.
        bool direct;
        if (t == trigHddUnavailable)
            direct = s == Initializing || s == HDD_Available || s == HDD_Detached;
        else if (t == trigTerminate)
            direct =
                s == Dummy_Mode || s == Initializing || s == HDD_Unavailable || s == HDD_Available || s == HDD_Detached;
        else
            direct = s == HDD_Available;
        // During start-up the mounting is still deferred, so Partitions_Available has no job to
        // cancel.
        if (direct || (s == Partitions_Available && startup))
        {
            // Set before the transition: leaveState() for HDD_Detached reads it and would
            // otherwise wake the drive just to shut it down.
            if (t == trigTerminate)
                mTerminateRequested = true;
            transition(target);
            serviced = true;
        }
        else if (s == Partitions_Available)
        {
            // Stored before the join state is entered, because that entry asks for the
            // cancellation and the answering trigger needs the target.
            storePending(mPendingPartitions, target);
            transition(Partitions_Job_Join);
            serviced = true;
        }
        else if (s == Partitions_Job_Join)
        {
            // The job is already being cancelled, so no second request is sent and only the target
            // may rise: critical conditions followed by trigTerminate turn HDD_Detached into
            // Terminating.
            storePending(mPendingPartitions, target);
            serviced = true;
        }
        else if (s == Ready)
        {
            storePending(mPendingUnmount, target);
            transition(Unmount_Job_Join);
            serviced = true;
        }
        else if (s == Unmount_Job_Join)
        {
            storePending(mPendingUnmount, target);
            serviced = true;
        }
        break;
    }
    case trigExplicitEnvirCondNormal:
        if (s == HDD_Detached)
        {
            // Partitions seen before the detachment are still known, and no new report of them
            // need come, so the way back skips HDD_Available.
            transition((mEnvFlags.load() & ENV_PARTITIONS_SEEN) ? Partitions_Available : HDD_Available);
            serviced = true;
        }
        break;
    case trigPartitionsJobAccomplished:
        if (s == Partitions_Available)
        {
            transition(Ready);
            serviced = true;
        }
        break;
    case trigPartitionsJobCanceled:
    {
        // Each join state has a slot of its own. With an empty slot, or outside the join states,
        // the trigger is unserviced.
        std::atomic<int>* slot = s == Partitions_Job_Join ? &mPendingPartitions
                                 : s == Unmount_Job_Join  ? &mPendingUnmount
                                                          : nullptr;
        if (slot && slot->load() != 0)
        {
            // Copied first, since the slot is emptied next and leaveState() clears it as well.
            const int target = slot->load();
            *slot = 0;
            if (target == Terminating)
                mTerminateRequested = true;
            transition(target);
            serviced = true;
        }
        break;
    }
    case trigStartupModeExit:
        // The table is all false once start-up mode has ended, so a second exit trigger is
        // unserviced.
        if (startupStateTable[s])
        {
            leaveStartupMode();
            serviced = true;
        }
        break;
    case trigOnOffAllowFullyOperable:
        if (mWaitForOnOffPermit.load())
        {
            // Cleared before mounting is tried, because startPartitionMounting() reads it. In
            // states other than Partitions_Available the permit simply stands, and mounting starts
            // on entry there.
            mWaitForOnOffPermit = false;
            HM_LOG(LOG_MILESTONE, "switch to 'FullyOperable' OnOff state is allowed");
            if (s == Partitions_Available)
                startPartitionMounting();
            serviced = true;
        }
        break;
    case trigExitEarlyStartup:
        // The normal initialization runs without leaving Initializing; its outcome arrives as a
        // further trigger.
        if (s == Initializing)
        {
            HM_LOG(LOG_MILESTONE, "EarlyStartup: FSM: switch to normal startup sequence...");
            normalInit();
            serviced = true;
        }
        break;
    default:
        break;
    }
    leaveTrigger(serviced);
}

void CHddMgrFsm::enterState(int to)
{
    HM_LOG(LOG_DETAIL, "%s: Entering state <%s>", mName, stateName(to));
    if (to < 0 || to >= kStateCount)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Attempt to enter unspecified state <%d>", mName, to);
        terminate(22);
    }
    // Still the old state, as mState changes only further down. Moving from a start-up state to
    // one outside the table ends start-up mode for good.
    const int from = mState.load();
    if (from >= 0 && from < kStateCount && startupStateTable[from] && !startupStateTable[to])
        leaveStartupMode();
    mState = to;
    // Read after the possible exit above, so a state that ended start-up mode is entered as in
    // normal operation.
    const bool startup = mModeFlags.load() & MODE_STARTUP;
    switch (to)
    {
    case Default:
        serviceStartup();
        break;
    case Dummy_Mode:
    {
        const int rc = mSvc.monitor->init(true);
        if (rc != 0)
            fail("Monitor initialization", rc);
        break;
    }
    case Initializing:
    {
        const int rc = mSvc.gate->registerPathSpaceKernelHook();
        if (rc != 0)
            fail("Kernel hook setting", rc);
        mSvc.envMux->start();
        break;
    }
    case HDD_Unavailable:
        // Monitoring stops before access is closed, and the partitions are forgotten: after the
        // drive's return they must be detected anew.
        mSvc.monitor->stopMonitoring();
        publishTableState(0);
        mSvc.drive->changeUserDriveAccessState(false);
        mEnvFlags &= ~unsigned(ENV_PARTITIONS_SEEN);
        break;
    case HDD_Available:
        mSvc.monitor->reportHddAvailable();
        applyApmLevel();
        mTimeouts->activatePartitionsWait();
        // User access waits for the end of start-up mode. If the partitions come first, the
        // deferral passes to MODE_MOUNT_DEFERRED, and leaveStartupMode() then catches up on both.
        if (startup)
            mModeFlags |= MODE_USER_ACCESS_DEFERRED;
        else
            enableUserAccess();
        break;
    case HDD_Detached:
        // Access is closed before the drive is sent to standby, and the on/off logic hears of the
        // standby last, since it may publish its state on that report.
        mSvc.drive->changeUserDriveAccessState(false);
        setPowerMode(false);
        mSvc.onOff->reportStandby();
        break;
    case Partitions_Available:
        mSvc.dtc->reportPartitionsAvailable();
        publishTableState(1);
        if (startup)
            mModeFlags |= MODE_MOUNT_DEFERRED;
        else
            startPartitionMounting();
        break;
    case Partitions_Job_Join:
        // Users are shut out first, then the handler is asked to cancel. The state lasts until
        // trigPartitionsJobCanceled arrives.
        mSvc.drive->changeUserDriveAccessState(false);
        mSvc.gate->sendPartitionEventPulse(CPartitionHandler::CANCEL_AUTOMATISM);
        break;
    case Ready:
        break;
    case Unmount_Job_Join:
        // The stored target is entered when the partition job reports its end through
        // trigPartitionsJobCanceled.
        mSvc.gate->sendPartitionEventPulse(CPartitionHandler::UNMOUNT_PARTITIONS);
        break;
    case Terminating:
        runTerminationSequence();
        break;
    default:
        break;
    }
}

void CHddMgrFsm::leaveState(int from)
{
    HM_LOG(LOG_DETAIL, "%s Exiting state <%s>", mName, stateName(from));
    switch (from)
    {
    case Default:
    case Dummy_Mode:
    case Initializing:
    case HDD_Unavailable:
    case Ready:
        break;
    case HDD_Available:
        // A deferral belongs to its state; left set, it would make a later end of start-up mode
        // open the drive in the wrong state.
        mModeFlags &= ~unsigned(MODE_USER_ACCESS_DEFERRED);
        break;
    case Partitions_Available:
        mModeFlags &= ~unsigned(MODE_MOUNT_DEFERRED);
        break;
    case Partitions_Job_Join:
        mPendingPartitions = 0;
        break;
    case Unmount_Job_Join:
        mPendingUnmount = 0;
        break;
    case HDD_Detached:
        // Undoes what the entry did, in reverse order: power first, then access. For
        // HDD_Unavailable as the target, its entry closes the access again.
        if (!mTerminateRequested)
        {
            setPowerMode(true);
            mSvc.drive->changeUserDriveAccessState(true);
        }
        break;
    // Terminating ends up here too: it has no way out, so leaving it is as fatal as an unknown
    // number.
    default:
        if (from >= 0 && from < kStateCount)
            HM_LOG(LOG_ERROR, "%s : ERROR:  Attempt to call absent Leave state handler for <%d>", mName, from);
        else
            HM_LOG(LOG_ERROR, "%s : ERROR:  attempt to leave unspecified state <%d>", mName, from);
        terminate(22);
    }
}

// A failure is only a warning, and the transition that asked for the change goes on.
void CHddMgrFsm::setPowerMode(bool active)
{
    HM_LOG(LOG_NOTICE, "Set HDD power mode to '%s'", active ? "ACTIVE" : "STANDBY");
    const int rc = mSvc.monitor->setEidePowerMode(active ? EIDE_PM_ACTIVE : EIDE_PM_STANDBY);
    if (rc != 0)
        HM_LOG(LOG_WARNING, "Failed to change HDD power mode with <%s>", strerror(rc < 0 ? -rc : rc));
}

// 0 is published at start-up and when the drive is unavailable, 1 when the partitions are there,
// and 2 when the wait for them expired.
void CHddMgrFsm::publishTableState(int32_t state)
{
    publishAttribute(NHDDMgrDSI::ATTR_PARTITION_TABLE_STATE, state);
}

// diag is optional, the drive access is not.
void CHddMgrFsm::enableUserAccess()
{
    mSvc.drive->changeUserDriveAccessState(true);
    if (mSvc.diag)
        mSvc.diag->setDriveAccess(true);
}

// Starts mounting only when neither the permit nor start-up mode holds it back. The places that
// lift one of the two call this again, so whichever falls last starts it: with both set, the end
// of start-up mode still postpones, and the permit then mounts.
void CHddMgrFsm::startPartitionMounting()
{
    const bool permitWait = mWaitForOnOffPermit.load();
    const bool startup = mModeFlags.load() & MODE_STARTUP;
    if (!permitWait && !startup)
    {
        mSvc.onOff->reportPartitionMount();
        mSvc.gate->sendPartitionEventPulse(CPartitionHandler::START_AUTOMATISM);
        return;
    }
    HM_LOG(LOG_MILESTONE, "Partition mounting is postponed (waitForOnOffPermit=%i, startupMode=%i)", int(permitWait),
           int(startup));
}

// Ends start-up mode and catches up on what the current state had deferred. Calling it again does
// no harm, as the flag and the table are already cleared.
void CHddMgrFsm::leaveStartupMode()
{
    HM_LOG(LOG_DETAIL, "Exit startup operation mode...");
    const unsigned f = mModeFlags.load();
    if (f & MODE_STARTUP)
    {
        // Must be cleared before startPartitionMounting(), which would otherwise postpone the
        // mounting again.
        mModeFlags &= ~unsigned(MODE_STARTUP);
        if (f & MODE_USER_ACCESS_DEFERRED)
            enableUserAccess();
        else if (f & MODE_MOUNT_DEFERRED)
        {
            // Access was put off in HDD_Available and its flag dropped on leaving that state, so
            // it is made good here ahead of the mounting.
            enableUserAccess();
            startPartitionMounting();
        }
    }
    for (bool& b : startupStateTable)
        b = false;
}

// Brings up the pool, then the DSI side, then the reports that need it. It runs inside initFSM(),
// before the state machine's thread exists, and any failure is fatal.
void CHddMgrFsm::serviceStartup()
{
    CThreadPool& pool = *mSvc.pool;
    if (mSvc.dummyMode)
        mSvc.jobs->installDummyTable();
    HM_CHECK(mConfig.jobProcessorMaxThreadsCnt < 30);
    HM_CHECK(mConfig.stackSize >= 4096);

    // The handles are collected first because the gate needs all six, and they are handed over
    // before the pool starts its threads.
    const CThreadPool::tECHandle monitor = pool.addExecutionContext("Monitor", 0);
    pool.registerTimerEvent(monitor, mSvc.envMux, pool.addQuota(3, 3));
    const CThreadPool::tECHandle fsm = pool.addExecutionContext("FSM", 0);
    pool.registerTimerEvent(fsm, this, pool.addQuota(1, 1));
    pool.registerKernelHookEvent(fsm, &mKernelHookConsumer, pool.addQuota(1, 1));
    const CThreadPool::tECHandle partitions = pool.addExecutionContext("PartitionHandler", 0);
    pool.registerTimerEvent(partitions, &mSvc.partitions->timerConsumer(), pool.addQuota(1, 1));
    pool.registerPartitionEvent(partitions, &mSvc.partitions->partitionConsumer(), pool.addQuota(1, 1));
    const CThreadPool::tECHandle diag = pool.addExecutionContext("DIAG", 1);
    pool.registerTimerEvent(diag, mSvc.diag, -1);
    const CThreadPool::tECHandle env = pool.addExecutionContext("EnvController", 1);
    pool.registerTimerEvent(env, &mSvc.env->timerConsumer(), -1);
    const CThreadPool::tECHandle jobs = pool.addExecutionContext("JobProcessor", 0);
    pool.registerQueueEvent(jobs, mSvc.jobs, pool.addQuota(3, 0));

    HM_CHECK(mConfig.jobProcessorMaxThreadsCnt > 3);
    mSvc.gate->setContexts(fsm, partitions, monitor, env, diag, jobs);
    const int threads = mConfig.jobProcessorMaxThreadsCnt + POOL_EXTRA_THREADS;
    const int rc = pool.initThreadPool(uint8_t(threads), mConfig.stackSize);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Initializing thread pool failed with <%s>", mName, strerror(rc));
        terminate(-1);
    }
    HM_LOG(LOG_DETAIL, "Started Thread pool [max threads %u]...", unsigned(threads));

    // Only queued for now: the rest of this method still completes in Default before the trigger
    // is handled.
    const int trc = raiseTrigger(mSvc.dummyMode ? trigDummyMode : trigNormalMode);
    if (trc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: triggerng failed with <%s>", mName, strerror(trc));
        terminate(trc);
    }

    // These two are locals passed by pointer, so the pointers are valid only until this method
    // returns.
    NHDDMgrDSI::SHDDMgrInitialValues values;
    values.dummyMode = mSvc.dummyMode;
    NHDDMgrDSI::SHDDMgrDebugInitialValues debugValues;
    debugValues.debugMode = 2;
    debugValues.debugModeValid = mSvc.dummyMode;
    NHDDMgrDSI::SDSIManagerConfig init;
    init.hddMgrRole = "HDDMgr";
    init.hddMgrValues = &values;
    init.hddMgrDebugRole = "HDDMgr";
    init.hddMgrDebugValues = &debugValues;
    init.hddMgrDiagRole = "HDDMgr";
    init.onOffRole = "HDDMgr";
    init.versionInfoClientRole = "HDDMgr";
    init.usedErrorMemoryRole = "ErrorMemory";
    init.errorMemoryAppClientRole = "HDDMgr";
    init.safeModeTcb = mSvc.safeModeTcb;
    // Without a program path the DSI manager gets neither the DTC reporter nor the environment
    // controller.
    if (mSvc.programPath)
    {
        init.dtc = mSvc.dtc;
        init.env = mSvc.env;
        init.programPath = mSvc.programPath;
        init.reducedFunctionality = mSvc.reducedFunctionality;
    }
    // Captures nothing and looks the state machine up on each call, so a job that comes after its
    // end is refused instead of reaching a dead object.
    init.queueJob = [](NHDDMgrDSI::CDSIJob& job)
    {
        CHddMgrFsm* fsm = current();
        return fsm && fsm->mSvc.jobs && fsm->mSvc.jobs->addDSIJob(job);
    };
    // -1 stands for no partition, also when there is no state machine or no partition handler.
    init.partitionOfPath = [](const char* path, bool byDevice)
    {
        CHddMgrFsm* fsm = current();
        return fsm && fsm->mSvc.partitions ? fsm->mSvc.partitions->partitionByPath(path, byDevice) : -1;
    };
    int drc = NHDDMgrDSI::CHDDMgrDSIManager::init(init);
    if (drc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: DSI manager initialization failed with <%s>", mName, strerror(drc));
        terminate(drc);
    }
    drc = NHDDMgrDSI::CHDDMgrDSIManager::startDSI();
    if (drc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR:  DSI startup failed with <%s>", mName, strerror(drc));
        terminate(drc);
    }
    HM_LOG(LOG_NOTICE, "DSI startup accomplished, fsm_pulse_prio=%i", mPulsePriority);

    // After startDSI(), because this report may publish the on/off state at once.
    mSvc.onOff->reportDsiSetupDone();
    mSvc.partitions->publishPartitionList();
    if (mSvc.safeMode)
        mSvc.safeMode->start();
    publishTableState(0);
    // Dummy mode waits for no drive, so it ends start-up mode here and leaves the timers off.
    if (mSvc.dummyMode)
        leaveStartupMode();
    else
        mTimeouts->activate();
}

// Takes over from the early phase with a first look at the drive, then lets the kernel hook
// handler follow its changes.
void CHddMgrFsm::normalInit()
{
    HM_LOG(LOG_TRACE, "%s: doEnterNormalInit", mName);
    mSvc.drive->setDtcReporting(true);
    if (mSvc.diag)
        mSvc.diag->init();
    int rc = mSvc.monitor->init(false);
    if (rc != 0)
        fail("Monitor initialization", rc);
    const int up = isDriveConnectionUp();
    if (up == 1)
    {
        HM_LOG(LOG_TRACE, "CKernelHookHandlerBase: startup : HDD is already available...");
        // The query above has consumed the change, so the handler's next pass sees none. Without
        // this mark it would hold the drive absent and postpone the report of the partitions.
        mKernelHook.markEideAvailable();
    }
    mSvc.envMux->endEarlyPhase();
    mSvc.onOff->reportEideConnectionState(up == 1);
    if (up == 1)
    {
        mEarlySafeMode->reportHddDetected();
        mSvc.monitor->setEideConnectionState(true);
        mTimeouts->reportHddDetected();
        // The handler is in place before the trigger is raised, so that changes from here on are
        // followed.
        mSvc.envMux->setKernelHookHandler(&mKernelHook);
        raiseOrDie(trigHddAvailable, mName);
    }
    else if (up == 0)
    {
        mSvc.envMux->setKernelHookHandler(&mKernelHook);
        mSvc.monitor->setEideConnectionState(false);
        if (mSvc.diag)
            mSvc.diag->setDriveAccess(false);
        HM_LOG(LOG_NOTICE, "EIDE connection is not available yet...");
    }
    else
    {
        // This first query has to give 1 or 0; -1 means that the connection state was already
        // known before this point.
        HM_LOG(LOG_ERROR, "%s : ERROR: SYNC ERROR(!) helperManageEIDEConnection() - failed.", mName);
        terminate(22);
    }
    // Asks for a pass without a real event, so that partitions already present need not wait for
    // the next change.
    mSvc.gate->simulatePathSpaceKernelHook();
    mSvc.env->start(mSvc.persistencyWaitMs);
}

// Reports changes, not the state: 1 when the drive came, 0 when it went, -1 when nothing changed.
// Two calls with the drive up give 1 and then -1, so a caller that drops a result has lost that
// change.
int CHddMgrFsm::isDriveConnectionUp()
{
    CEideAccess& d = *mSvc.drive;
    bool now = d.checkConnection() == 0;
    if (!now)
    {
        // One attempt to set the connection up before the drive counts as absent.
        d.initConnection();
        now = d.checkConnection() == 0;
    }
    const int known = mConnectionState.load();
    if (known == 0)
    {
        if (!now)
            return -1;
        mConnectionState = 1;
        HM_LOG(LOG_WARNING, "HDD became available...");
        return 1;
    }
    if (known == 1)
    {
        if (now)
            return -1;
        mConnectionState = 0;
        HM_LOG(LOG_WARNING, "HDD became unavailable...");
        return 0;
    }
    // First call: there is nothing to compare with, so the state found is reported as a change
    // either way.
    mConnectionState = now ? 1 : 0;
    HM_LOG(LOG_WARNING, "Initialization: HDD is %s available.", now ? "" : "NOT");
    return now ? 1 : 0;
}

void CHddMgrFsm::processEvent(const EventData& data)
{
    HM_LOG(LOG_TRACE, "Processing timer event [%d] ...", data.value);
    if (data.value != mTimeoutHandler->timerId())
    {
        HM_LOG(LOG_WARNING, "Ignored timer event [%d] ...", data.value);
        return;
    }
    switch (mTimeouts->processTimerExpiry())
    {
    case CHddTimeoutCtrl::HDD_WAIT_EXPIRED:
        HM_LOG(LOG_WARNING, "HDD availability timer fired!");
        // The drive may have come just as the timer ran out; the expiry is then ignored. A state
        // not known yet counts as absent.
        if (mConnectionState.load() != 1)
        {
            mSvc.onOff->reportEideWaitTimeout();
            mSvc.dtc->reportEIDEWaitTimeoutExpired();
            raiseOrDie(trigHddUnavailable, mName);
        }
        break;
    case CHddTimeoutCtrl::PARTITIONS_WAIT_EXPIRED:
        HM_LOG(LOG_WARNING, "HDD partitions availability timer fired!");
        // No trigger here: the state stays, and partitions that appear later are still accepted.
        mSvc.dtc->reportPartitionsNotAvailable();
        publishTableState(2);
        break;
    default:
        break;
    }
}

void CHddMgrFsm::CKernelHookConsumer::processEvent(const EventData&)
{
    // The mux passes the event to the handler that normalInit() installed.
    mFsm.mSvc.envMux->notifyKernelHook();
}

// This and the next getters read atomics, so other threads may call them; the value can be
// outdated on return. A pending target of 0 means none.
int CHddMgrFsm::state()
{
    return mState.load();
}
unsigned CHddMgrFsm::modeFlags()
{
    return mModeFlags.load();
}
unsigned CHddMgrFsm::envFlags()
{
    return mEnvFlags.load();
}
int CHddMgrFsm::pendingAfterPartitionsJob()
{
    return mPendingPartitions.load();
}
int CHddMgrFsm::pendingAfterUnmountJob()
{
    return mPendingUnmount.load();
}
bool CHddMgrFsm::waitForOnOffPermit()
{
    return mWaitForOnOffPermit.load();
}

// ---- the kernel hook handler ----

void CKernelHookHandlerBase::markEideAvailable()
{
    mFlags |= FG_EIDE_AVAILABLE;
}

// The drive is checked before the partitions, so one pass can report both in the order the state
// machine needs: trigPartitionsAvailable has an effect only once HDD_Available is reached.
void CKernelHookHandlerBase::processKernelHook()
{
    HM_LOG(LOG_TRACE, "CKernelHookHandlerBase: current state flags : 0x%x", mFlags.load());
    const int eide = checkEideConnection();
    if (eide == 1)
    {
        mFlags |= FG_EIDE_AVAILABLE;
        HM_LOG(LOG_DETAIL, "EIDE connection state changed : %s", "AVAILABLE");
        onEideAvailable();
    }
    else if (eide == 0)
    {
        // Forgets the partition report as well, so that the partitions are reported afresh when
        // the drive returns.
        mFlags = 0;
        HM_LOG(LOG_DETAIL, "EIDE connection state changed : %s", "NOT AVAILABLE");
        onEideNotAvailable();
    }
    if (checkPartitions() != 1)
        mFlags &= ~unsigned(FG_PARTITIONS_REPORTED | FG_PARTITIONS_POSTPONED);
    else if (!(mFlags & FG_PARTITIONS_REPORTED))
    {
        HM_LOG(LOG_DETAIL, "All partitions has been detected");
        // Partitions without a drive are held back. The reported flag stays clear, so a later pass
        // that finds the drive makes up for the report.
        if (mFlags & FG_EIDE_AVAILABLE)
        {
            mFlags |= FG_PARTITIONS_REPORTED;
            mFlags &= ~unsigned(FG_PARTITIONS_POSTPONED);
            onPartitionsAvailable();
        }
        else
        {
            HM_LOG(LOG_NOTICE, "Partition devices are available, but HDD device is not! Postpone report");
            mFlags |= FG_PARTITIONS_POSTPONED;
        }
    }
    HM_LOG(LOG_TRACE, "CKernelHookHandlerBase: done, state flags : 0x%x", mFlags.load());
}

int CKernelHookHandler::checkEideConnection()
{
    return mFsm.isDriveConnectionUp();
}

int CKernelHookHandler::checkPartitions()
{
    return mFsm.mSvc.partitions->processKernelHook();
}

// The services learn of the drive before the trigger goes out, so they are up to date when the
// state machine acts on it.
void CKernelHookHandler::onEideAvailable()
{
    mFsm.mSvc.onOff->reportEideConnectionState(true);
    mFsm.mSvc.monitor->setEideConnectionState(true);
    mFsm.mTimeouts->reportHddDetected();
    mFsm.raiseOrDie(trigHddAvailable, "CKernelHookHandler");
}

void CKernelHookHandler::onEideNotAvailable()
{
    mFsm.mSvc.onOff->reportEideConnectionState(false);
    mFsm.mSvc.monitor->setEideConnectionState(false);
    // Diagnosis loses the drive at once, without waiting for the transition.
    if (mFsm.mSvc.diag)
        mFsm.mSvc.diag->setDriveAccess(false);
    mFsm.raiseOrDie(trigHddUnavailable, "CKernelHookHandler");
}

void CKernelHookHandler::onPartitionsAvailable()
{
    mFsm.mSvc.dtc->reportPartitionsAvailable();
    // Stops the wait here already, so that it does not run out while the trigger is queued.
    mFsm.mTimeouts->reportPartitionsDetected();
    mFsm.raiseOrDie(trigPartitionsAvailable, "CKernelHookHandler");
}

// ---- the environment objects' links to the on/off logic and the job processor ----
// In this unit, so that a static link that takes the state machine takes them too.

namespace
{
// Null when no state machine exists; the functions below then do nothing or return false.
const SHddMgrServices* currentServices()
{
    CHddMgrFsm* fsm = CHddMgrFsm::current();
    return fsm ? &fsm->services() : nullptr;
}
} // namespace

// Only ENV_CONDITIONS is passed on; other conditions are dropped.
void reportOnOffCondition(EOnOffCondition condition, bool critical)
{
    const SHddMgrServices* s = currentServices();
    if (s && s->onOff && condition == ENV_CONDITIONS)
        s->onOff->reportEnvConditions(critical);
}

// Without a job processor a job cannot be queued: the caller's refusal path.
bool addEnvironmentJob()
{
    const SHddMgrServices* s = currentServices();
    return s && s->jobs && s->jobs->addEnvJob();
}

bool addEnvironmentUpdateJob()
{
    const SHddMgrServices* s = currentServices();
    return s && s->jobs && s->jobs->addEnvUpdateJob();
}

// False, as in the two functions above, means that nothing was queued.
bool addFsmJob()
{
    const SHddMgrServices* s = currentServices();
    return s && s->jobs && s->jobs->addFSMJob();
}

} // namespace NHddMgrGeneral
