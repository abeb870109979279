/*
 * Watches the drive's temperature, SMART status and power mode and the posted height, and turns
 * them into zones, trouble-code reports and environment updates. Timer events enter through
 * processEvent, which lets one temperature or SMART poll run at a time; runTimer then picks the
 * poll and arms the timer again with the period the poll returns. Polls, posts, simulation and
 * restored data all feed updateStates, which fills the pending update that commit hands to the
 * environment controller. One mutex guards the shared state, and the polls read the drive without
 * holding it. init comes first; temperature and SMART timers start only with reportHddAvailable.
 */
#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/Monitor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace HMCommon;
using HDDMgrData::EnvironmentData;

namespace NHddMgrGeneral
{

namespace
{
const char* const kWho = "CMonitor";

const int32_t kMinHeight = -1000, kMaxHeight = 6000; // m
const int32_t kMinTemp = -500, kMaxTemp = 1000;      // 0.1 degC
// The first five failures in a row are retried after kRetryMs; from the sixth on, when the count
// exceeds kFailuresBeforeSlowRetry, the poll waits kSlowRetryMs.
const int32_t kRetryMs = 1000, kSlowRetryMs = 10000;
const int kFailuresBeforeSlowRetry = 5;
// A failure that is logged sets the countdown to 10, the next ten failures only count it down, and
// the twelfth is logged again.
const int kLogAgainAfter = 10;

// updateStates kinds.
enum
{
    // One call may combine several sources. The provisional bits are separate for height and
    // temperature so that a restored height does not make a temperature in the same call
    // provisional, while UPD_NOT_AVAILABLE applies to every source named in the call.
    UPD_TEMP = 0x1,
    UPD_HEIGHT = 0x2,
    UPD_HEIGHT_TICK = 0x4,
    UPD_SMART = 0x8,
    UPD_NOT_AVAILABLE = 0x10,
    UPD_PROV_HEIGHT = 0x20,
    UPD_PROV_TEMP = 0x40,
};

// Overview values of the zones and the SMART status.
enum
{
    OV_ZONE_NOT_AVAILABLE = 0,
    OV_NOT_MONITORED = 1,
    OV_ZONE_NORMAL = 2,
    OV_ZONE_WARNING_HIGH = 3,
    OV_ZONE_CRITICAL_HIGH = 4,
    OV_ZONE_WARNING_LOW = 5,
    OV_ZONE_CRITICAL_LOW = 6,
    // SMART has its own overview field, so this 3 does not clash with OV_ZONE_WARNING_HIGH; "not
    // monitored" is 1 for zones but 3 here.
    OV_SMART_NOT_MONITORED = 3,
};

// flags144: polls postponed while another runs.
enum
{
    PF_TEMP = 0x1,
    PF_SMART = 0x2,
};

const char* smartStateName(int s)
{
    switch (s)
    {
    case CMonitor::SMART_RS_BAD:
        return "BAD";
    case CMonitor::SMART_RS_NORMAL:
        return "NORMAL";
    case CMonitor::SMART_RS_POLL_ERROR:
        return "POLL_ERROR";
    default:
        return "UNKNOWN";
    }
}

uint32_t zoneValue(const CTempHeightProcessor::SZone& z)
{
    // Direction 1 marks the low side, and any other value counts as high. A warning zone with
    // direction 1 therefore gives 5, and with another direction 3.
    const bool low = z.direction == 1;
    switch (z.zone)
    {
    case CTempHeightProcessor::ZONE_NORMAL:
        return OV_ZONE_NORMAL;
    case CTempHeightProcessor::ZONE_WARNING:
        return low ? OV_ZONE_WARNING_LOW : OV_ZONE_WARNING_HIGH;
    case CTempHeightProcessor::ZONE_CRITICAL:
        return low ? OV_ZONE_CRITICAL_LOW : OV_ZONE_CRITICAL_HIGH;
    default:
        return OV_ZONE_NOT_AVAILABLE;
    }
}

// Both cases mean there is no value to show or publish: nothing has been established yet, or the
// source was lost.
bool zoneUnknown(int zone)
{
    return zone == CTempHeightProcessor::ZONE_UNKNOWN || zone == CTempHeightProcessor::ZONE_NOT_AVAILABLE;
}
} // namespace

// State shared by timer events and callers. Environment updates, trouble-code reports and timer
// calls are made with the mutex held, and it is not recursive, so none of them may call back into
// a CMonitor method on the same thread.
struct CMonitor::CImpl
{
    enum
    {
        // PM_POLL_RUNNING and PM_SET_RUNNING exclude each other across drive calls made without
        // the mutex. PM_MODE_SET is never cleared once a mode has been requested; it makes
        // pm.requested count as an expectation.
        PM_POLL_RUNNING = 0x1,
        PM_MODE_SET = 0x2,
        PM_SET_RUNNING = 0x4,
        PM_SETTER_WAITS = 0x10,
    };

    // Only references and a raw pointer are kept for the collaborators, so they must outlive this
    // object. diag may be null, and pollSmart checks for that.
    CImpl(const SConfig& config, CITCGate& gate, CEideAccess& drive, CEnvironmentController& env, CDtcReporter& dtc,
          CHDDMgrDiagRequestProcessor* diag)
        : cfg(config), gate(gate), drive(drive), env(env), dtc(dtc), diag(diag)
    {
        zones.init(cfg.zones, cfg.heightConfirmCount, cfg.tempConfirmCount);
    }

    // Each with the mutex held.
    void updateStates(unsigned kind);
    // Passes on what has been collected in pending. Callers run updateStates or recomputeDebugMode
    // first, so that one update carries all their changes.
    void commit() { env.update(pending); }
    void recomputeDebugMode();
    int currentState() const
    {
        return monitorState(cfg.tempMonitoring, cfg.heightMonitoring, tempZone, heightZone, smartMonitorState);
    }
    void logConditions();

    // The polls: the next period.
    int32_t pollTemperature();
    int32_t tickHeight();
    int32_t pollSmart();
    int32_t pollPowerMode();
    void runTimer(int timerId);
    void forcePolls();

    const SConfig cfg;
    CITCGate& gate;
    CEideAccess& drive;
    CEnvironmentController& env;
    CDtcReporter& dtc;
    CHDDMgrDiagRequestProcessor* diag;

    std::mutex mutex;
    bool dummyMode = false;
    bool tempSimulated = false, heightSimulated = false, smartSimulated = false;
    bool debugMode = false;
    // -1 means that no timer exists. Id 0 is valid, because init and reportHddAvailable treat only
    // negative results as errors.
    int heightTimer = -1, tempTimer = -1, smartTimer = -1;
    // Ticks since the last tick that found a sample, and samples counted since then; tickHeight
    // resets both.
    int heightTicks = 0, heightSamples = 0;
    // Last accepted height, whether posted, simulated or restored. Range checks come before the
    // store, so updateStates can use it unchecked.
    int32_t lastHeight = -1;
    int32_t lastTemp = -10;
    // What was last read, simulated or restored. smartMonitorState below is derived from it in
    // updateStates and decides the overall state.
    int smartReturnState = SMART_RS_UNKNOWN;
    // -1 before any SMART update, 0 good, 2 bad, 3 polling error.
    int smartMonitorState = -1;
    int tempZone = CTempHeightProcessor::ZONE_UNKNOWN;
    int heightZone = CTempHeightProcessor::ZONE_UNKNOWN;
    int tempFailures = 0, smartFailures = 0;
    int smartLogCountdown = 0;
    bool smartErrorLogged = false;
    int powerLogCountdown = 0;
    SEnvUpdate pending;
    CTempHeightProcessor zones;
    struct
    {
        int timer = -1;
        unsigned flags = 0;
        int driveState = DS_UNKNOWN;
        // Makes the first result go out even if it equals the initial DS_UNKNOWN.
        bool driveStatePublished = false;
        // Last mode asked for through setEidePowerMode; meaningful only once PM_MODE_SET is set.
        int requested = -1;
        std::condition_variable cond;
        int lastMode = -1;
        int lastExtMode = -1;
        // True only after a successful read. It is false after a failed one, so the next good read
        // counts as a change even if the mode is the same.
        bool known = false;
    } pm;
    // Holds the bit of the temperature or SMART poll that is running plus the bit of the one
    // waiting; 0 means neither is active.
    unsigned flags144 = 0;
};

// Applies the sources named in kind to the SMART state and the zone processor, then moves whatever
// changed into pending and reports trouble codes. It sends nothing itself: the caller must commit.
void CMonitor::CImpl::updateStates(unsigned kind)
{
    if (kind & UPD_SMART)
    {
        const int s = smartReturnState;
        pending.setOverview(SEnvUpdate::OV_SMART, s == SMART_RS_BAD ? 1u : s == SMART_RS_NORMAL ? 2u : 0u);
        const int before = smartMonitorState;
        if (kind & UPD_NOT_AVAILABLE)
        {
            // Logged only on entering the error state, so repeated failed polls do not repeat the
            // line.
            if (smartMonitorState != 3)
                HM_LOG(LOG_NOTICE, "Disk SMART status polling error.");
            smartMonitorState = 3;
        }
        else
        {
            smartMonitorState = s == SMART_RS_BAD ? 2 : s == SMART_RS_POLL_ERROR ? 3 : 0;
        }
        // Trouble codes follow transitions only. Going from 0 to 2 reports critical and from 2 to
        // 0 non-critical, while a move to 3 reports nothing and leaves the last report standing.
        if (smartMonitorState != before && smartMonitorState == 2)
            dtc.reportCriticalSMART();
        else if (smartMonitorState != before && smartMonitorState == 0)
            dtc.reportNonCriticalSMART();
    }
    if (kind & UPD_HEIGHT)
    {
        // Loss of the source is tested first and wins over the other bits. Without a modifier bit,
        // lastHeight counts as a real sample.
        if (kind & UPD_NOT_AVAILABLE)
            zones.heightNotAvailable();
        else if (kind & UPD_HEIGHT_TICK)
            zones.heightTick();
        else if (kind & UPD_PROV_HEIGHT)
            zones.heightProvisional(lastHeight);
        else
            zones.heightSample(lastHeight);
    }
    if (kind & UPD_TEMP)
    {
        if (kind & UPD_NOT_AVAILABLE)
            zones.tempNotAvailable();
        else if (kind & UPD_PROV_TEMP)
            zones.tempProvisional(lastTemp);
        else
        {
            // Temperature has no tick timer of its own, so each ordinary update first advances the
            // processor by one tick and then adds the sample.
            zones.tempTick();
            zones.tempSample(lastTemp);
        }
    }
    // The flags are taken before clearValueUpdateFlags below, which ends this round of changes.
    const unsigned upd = zones.getUpdateFlags();
    const CTempHeightProcessor::SZone hz = zones.heightState();
    const CTempHeightProcessor::SZone tz = zones.tempState();
    heightZone = hz.zone;
    tempZone = tz.zone;
    if (upd & CTempHeightProcessor::UPD_HEIGHT_VALUE)
    {
        // UPDATE without VALID tells the receiver that the value is gone; UPDATE with VALID
        // carries a new value.
        pending.flags |= SEnvUpdate::FG_HEIGHT_UPDATE;
        // Before a first sample there is no value either.
        if (zoneUnknown(hz.zone))
            pending.flags &= ~unsigned(SEnvUpdate::FG_HEIGHT_VALID);
        else
        {
            pending.flags |= SEnvUpdate::FG_HEIGHT_VALID;
            pending.height = zones.heightValue();
        }
    }
    if (upd & CTempHeightProcessor::UPD_TEMP_VALUE)
    {
        pending.flags |= SEnvUpdate::FG_TEMP_UPDATE;
        if (zoneUnknown(tz.zone))
            pending.flags &= ~unsigned(SEnvUpdate::FG_TEMP_VALID);
        else
        {
            pending.flags |= SEnvUpdate::FG_TEMP_VALID;
            pending.temperature = zones.tempValue();
        }
    }
    if (upd & CTempHeightProcessor::UPD_HEIGHT_ZONE)
    {
        pending.setOverview(SEnvUpdate::OV_HEIGHT_ZONE, zoneValue(hz));
        // Warning counts as non-critical. An unknown or unavailable zone reports neither, so a
        // lost sensor does not clear a critical report.
        if (hz.zone == CTempHeightProcessor::ZONE_CRITICAL)
            dtc.reportCriticalHeight();
        else if (hz.zone == CTempHeightProcessor::ZONE_NORMAL || hz.zone == CTempHeightProcessor::ZONE_WARNING)
            dtc.reportNonCriticalHeight();
    }
    if (upd & CTempHeightProcessor::UPD_TEMP_ZONE)
    {
        pending.setOverview(SEnvUpdate::OV_TEMP_ZONE, zoneValue(tz));
        if (tz.zone == CTempHeightProcessor::ZONE_CRITICAL)
            dtc.reportCriticalTemp();
        else if (tz.zone == CTempHeightProcessor::ZONE_NORMAL || tz.zone == CTempHeightProcessor::ZONE_WARNING)
            dtc.reportNonCriticalTemp();
    }
    zones.clearValueUpdateFlags();
    // Every flag raised above must be gone by now. One left over would be handled a second time by
    // the next call, even one that concerns another source.
    HM_CHECK(!zones.getUpdateFlags());
}

// Debug mode is on while at least one source is simulated. An update is queued only when the
// result flips: simulating a height while the temperature is already simulated changes nothing.
void CMonitor::CImpl::recomputeDebugMode()
{
    const bool any = tempSimulated || heightSimulated || smartSimulated;
    if (any == debugMode)
        return;
    debugMode = any;
    pending.flags |= SEnvUpdate::FG_DEBUG_UPDATE | SEnvUpdate::FG_DEBUG_VALID;
    pending.debugMode = any ? 1 : 0;
}

// Reads the drive before taking the mutex, so that a slow drive does not hold up posts and
// getters. Returns the delay until the next poll.
int32_t CMonitor::CImpl::pollTemperature()
{
    int32_t t = 0;
    const int rc = drive.getEideTemperature(t);
    std::lock_guard<std::mutex> g(mutex);
    int32_t next;
    if (rc != 0)
    {
        ++tempFailures;
        updateStates(UPD_TEMP | UPD_NOT_AVAILABLE);
        // Codes may arrive with either sign, and strerror needs the positive one.
        HM_LOG(LOG_NOTICE, "Disk temperature poll failed with <%s>", strerror(rc < 0 ? -rc : rc));
        next = tempFailures > kFailuresBeforeSlowRetry ? kSlowRetryMs : kRetryMs;
    }
    else
    {
        tempFailures = 0;
        // While simulated, the drive is still read but its answer is not stored, so the simulated
        // lastTemp stays in effect. A reading outside -500 to 1000 is dropped in the same way.
        if (!tempSimulated && t >= kMinTemp && t <= kMaxTemp)
        {
            lastTemp = t;
            HM_LOG(LOG_TRACE, "Got temperature <%i> in [0.1C degrees]", int(t));
        }
        updateStates(UPD_TEMP);
        next = cfg.tempPollMs;
    }
    commit();
    return next;
}

// Gives the height zone its sense of time and notices when posts stop. With
// heightTicksToNotAvailable at 3, two ticks without a sample are plain ticks, the third marks the
// height not available, and the count starts again.
int32_t CMonitor::CImpl::tickHeight()
{
    std::lock_guard<std::mutex> g(mutex);
    ++heightTicks;
    if (heightSamples > 0)
    {
        heightTicks = 0;
        heightSamples = 0;
        updateStates(UPD_HEIGHT | UPD_HEIGHT_TICK);
    }
    else if (heightTicks >= cfg.heightTicksToNotAvailable)
    {
        heightTicks = 0;
        updateStates(UPD_HEIGHT | UPD_NOT_AVAILABLE);
    }
    else
        updateStates(UPD_HEIGHT | UPD_HEIGHT_TICK);
    commit();
    return cfg.heightTickMs;
}

// Reads the SMART status, updates the state and returns the next period. After a successful read
// the diagnostic processor is asked for its SMART parameter as well.
int32_t CMonitor::CImpl::pollSmart()
{
    int state = -1;
    const int rc = drive.getEideSmartStatus(state);
    // A lost connection is no SMART result: state, failure count and log countdown stay as they
    // are, and the poll just tries again in 1000 ms.
    if (rc == CEideAccess::RES_CONNECTION_LOST)
        return kRetryMs;
    int32_t next;
    {
        std::lock_guard<std::mutex> g(mutex);
        if (rc != 0)
        {
            // Set before updateStates, which derives the overview value from it; otherwise the
            // last good or bad result would stay in the overview.
            smartReturnState = SMART_RS_UNKNOWN;
            updateStates(UPD_SMART | UPD_NOT_AVAILABLE);
            ++smartFailures;
            if (smartLogCountdown == 0)
            {
                HM_LOG(LOG_WARNING, "Disk SMART status poll failed with <%s>", strerror(rc < 0 ? -rc : rc));
                smartLogCountdown = kLogAgainAfter;
            }
            else
                --smartLogCountdown;
            next = smartFailures > kFailuresBeforeSlowRetry ? kSlowRetryMs : kRetryMs;
            commit();
            return next;
        }
        // Clearing both counters makes the next failure retry quickly and get logged at once.
        smartFailures = 0;
        smartLogCountdown = 0;
        // Any answer other than good or bad counts as a poll error, although the read itself
        // succeeded.
        if (!smartSimulated)
            smartReturnState = state == HddCommonIO::SMART_GOOD  ? SMART_RS_NORMAL
                               : state == HddCommonIO::SMART_BAD ? SMART_RS_BAD
                                                                 : SMART_RS_POLL_ERROR;
        updateStates(UPD_SMART);
        commit();
        next = cfg.smartPollMs;
    }
    // The drive is read outside the mutex.
    if (diag != nullptr)
        diag->GetSMARTParameter(nullptr);
    return next;
}

// Reads the power mode, raises the removal or insertion trigger, publishes the drive state and
// puts the drive back into standby if it left that mode on its own. PM_POLL_RUNNING stays set from
// the first lock to the last, and both ways out must clear it and wake the waiting setter.
int32_t CMonitor::CImpl::pollPowerMode()
{
    int requested;
    {
        std::lock_guard<std::mutex> g(mutex);
        // Skipping costs little while a setter runs: setEidePowerMode arms a fresh poll when it is
        // done.
        if (pm.flags & (PM_POLL_RUNNING | PM_SET_RUNNING))
            return cfg.powerModePollMs;
        pm.flags |= PM_POLL_RUNNING;
        requested = pm.requested;
    }
    int mode = -1;
    int ext = -1;
    const int rc = drive.getEidePowerMode(mode, ext);
    bool fix = false;
    {
        std::lock_guard<std::mutex> g(mutex);
        bool changed = false;
        if (rc != 0)
        {
            if (powerLogCountdown == 0)
            {
                HM_LOG(LOG_WARNING, "Failed to get HDD power mode with <%s>", strerror(rc < 0 ? -rc : rc));
                powerLogCountdown = kLogAgainAfter;
            }
            else
                --powerLogCountdown;
            mode = -1;
            ext = -1;
            // Lets a failed read publish the state that belongs to an unknown mode; the comparison
            // with pm.driveState below keeps repeated failures from publishing it again.
            changed = true;
        }
        else
        {
            powerLogCountdown = 0;
            if (!pm.known || mode != pm.lastMode)
            {
                // Only a change of mode gets here, so a missing drive raises the trigger once and
                // not on every poll.
                if (mode == EIDE_PM_ERROR)
                {
                    HM_LOG(LOG_NOTICE, "Detected HDD removal ...");
                    CHddMgrFsm::raiseTrigger(trigHddUnavailable);
                }
                else if (pm.lastMode == EIDE_PM_ERROR)
                {
                    HM_LOG(LOG_NOTICE, "Detected HDD insertion ...");
                    CHddMgrFsm::raiseTrigger(trigHddAvailable);
                }
                changed = true;
            }
            // Only a requested standby is enforced. If standby was requested and the drive reports
            // active, it is sent back; if active was requested and it reports standby, that is
            // just logged as a change. A removed drive is left alone.
            if ((pm.flags & PM_MODE_SET) && requested == EIDE_PM_STANDBY && mode != EIDE_PM_STANDBY &&
                mode != EIDE_PM_ERROR)
            {
                HM_LOG(LOG_WARNING, "Got <%s> HDD power mode while <%s> HDD power mode is expected! Fix it...",
                       powerModeName(mode), powerModeName(requested));
                fix = true;
            }
            else if (!pm.known || mode != pm.lastMode || ext != pm.lastExtMode)
            {
                if (ext < 0 && pm.lastExtMode < 0)
                    HM_LOG(LOG_MILESTONE, "HDD power mode changed from <%s> to <%s>",
                           pm.known ? powerModeName(pm.lastMode) : "UNKNOWN", powerModeName(mode));
                else
                    HM_LOG(LOG_MILESTONE, "HDD power mode changed from <%s.%s> to <%s.%s>",
                           pm.known ? powerModeName(pm.lastMode) : "UNKNOWN",
                           CEideAccess::extPowerModeName(pm.lastExtMode), powerModeName(mode),
                           CEideAccess::extPowerModeName(ext));
            }
        }
        // The mode as read is stored, even when it is about to be corrected. After an unwanted
        // active, the next poll sees standby as a change and publishes it.
        pm.lastMode = mode;
        pm.lastExtMode = ext;
        pm.known = rc == 0;
        const int ds = driveStateOf(mode);
        if (changed && (ds != pm.driveState || !pm.driveStatePublished))
        {
            pm.driveState = ds;
            pm.driveStatePublished = true;
            publishAttribute(NHDDMgrDSI::ATTR_DRIVE_STATE, ds);
        }
        if (!fix)
        {
            pm.flags &= ~unsigned(PM_POLL_RUNNING);
            pm.cond.notify_all();
            return cfg.powerModePollMs;
        }
    }
    // Still marked as running: no setter comes between.
    const int set = drive.setEidePowerMode(EIDE_PM_STANDBY);
    if (set != 0)
        HM_LOG(LOG_WARNING, "Failed to restore <%s> HDD power mode with <%s>", powerModeName(EIDE_PM_STANDBY),
               strerror(set < 0 ? -set : set));
    std::lock_guard<std::mutex> g(mutex);
    pm.flags &= ~unsigned(PM_POLL_RUNNING);
    pm.cond.notify_all();
    return cfg.powerModePollMs;
}

// Finds the poll that belongs to a timer id, runs it and arms the timer with the period it
// returns.
void CMonitor::CImpl::runTimer(int id)
{
    int heightId, tempId, smartId, powerId;
    {
        // The ids are copied because the polls lock the same mutex themselves and so must be
        // called without it.
        std::lock_guard<std::mutex> g(mutex);
        heightId = heightTimer;
        tempId = tempTimer;
        smartId = smartTimer;
        powerId = pm.timer;
    }
    int32_t next;
    const char* failure;
    bool fatal = true;
    // Unset timers hold -1, so without the second test an event with id -1 would match a timer
    // that does not exist.
    if (id == tempId && id != -1)
    {
        next = pollTemperature();
        failure = "Monitor Temperature Polling";
    }
    else if (id == heightId && id != -1)
    {
        next = tickHeight();
        failure = "Monitor Height Report Delay";
    }
    else if (id == smartId && id != -1)
    {
        next = pollSmart();
        failure = "Monitor Disk State Polling";
    }
    else if (id == powerId && id != -1)
    {
        next = pollPowerMode();
        failure = "HDD power mode polling";
        // Failing to arm the power mode timer is only logged; for the other three the process
        // ends.
        fatal = false;
    }
    else
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Got spurious Monitor timer event [timerId: %d]", kWho, id);
        return;
    }
    int rc;
    {
        std::lock_guard<std::mutex> g(mutex);
        // A stop while it polled killed the timer: there is nothing to arm again.
        if (id != tempTimer && id != heightTimer && id != smartTimer && id != pm.timer)
            return;
        // The check above and this call share one lock, so stopMonitoring cannot kill the timer
        // between them.
        rc = gate.setTimer(id, next, next);
        if (rc == 0)
            HM_LOG(LOG_TRACE, "Polled Monitor State is <%s>", monitorStateName(currentState()));
    }
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: %s timer setting failed with <%s>", kWho, failure, strerror(rc < 0 ? -rc : rc));
        if (fatal)
            terminate(89);
    }
}

// Makes temperature and SMART timers fire almost at once instead of waiting out their periods. It
// takes the mutex itself, so callers must not hold it. Timers that do not exist are skipped.
void CMonitor::CImpl::forcePolls()
{
    const char* const names[2] = {"Monitor Temperature Polling", "Monitor Disk State Polling"};
    for (int i = 0; i < 2; ++i)
    {
        int rc = 0;
        {
            // Armed under the lock, so a stop in between cannot kill it first.
            std::lock_guard<std::mutex> g(mutex);
            int const id = i == 0 ? tempTimer : smartTimer;
            if (id != -1)
                rc = gate.setTimer(id, 1, 0);
        }
        if (rc != 0)
        {
            HM_LOG(LOG_ERROR, "%s : ERROR: %s timer setting failed with <%s>", kWho, names[i],
                   strerror(rc < 0 ? -rc : rc));
            terminate(89);
        }
    }
}

// Called with the mutex held. Values are read from the zone processor only when the zone is known,
// since otherwise there is none to show.
void CMonitor::CImpl::logConditions()
{
    HM_LOG(LOG_NOTICE, "Current environment conditions : debug mode '%s' (read sections 1-3 below)",
           debugMode ? "ENABLED" : "DISABLED");
    if (!cfg.heightMonitoring)
        HM_LOG(LOG_NOTICE, "Section 1. Height is not monitored");
    else if (zoneUnknown(heightZone))
        HM_LOG(LOG_NOTICE, "Section 1. Height is not available");
    else
        HM_LOG(LOG_NOTICE, "Section 1. Height=%i [metres]", int(zones.heightValue()));
    if (!cfg.tempMonitoring)
        HM_LOG(LOG_NOTICE, "Section 2. Temperature is not monitored)");
    else if (zoneUnknown(tempZone))
        HM_LOG(LOG_NOTICE, "Section 2. Temperature is not available");
    else
        HM_LOG(LOG_NOTICE, "Section 2. Temperature=%i [0.1 degrees]", int(zones.tempValue()));
    if (!cfg.smartMonitoring)
        HM_LOG(LOG_NOTICE, "Section 3. HDD smart status is not monitored");
    else
        HM_LOG(LOG_NOTICE, "Section 3. HDD smart status is '%s'", smartStateName(smartReturnState));
}

CMonitor::CMonitor(const SConfig& config, CITCGate& gate, CEideAccess& drive, CEnvironmentController& env,
                   CDtcReporter& dtc, CHDDMgrDiagRequestProcessor* diag)
    : mImpl(std::make_shared<CImpl>(config, gate, drive, env, dtc, diag))
{
}

static CMonitor::CImpl& impl(const std::shared_ptr<CMonitor::CImpl>& p)
{
    HM_ASSERT(p != nullptr);
    return *p;
}

// Starts the height timer and, unless in dummy mode, the power mode timer, and publishes which
// sources are not monitored. A failed timer does not stop the rest; the result is 0 or the
// positive error code of the last failure.
int CMonitor::init(bool dummy)
{
    CImpl& m = impl(mImpl);
    // Held across addTimer: an event that fires at once waits in processEvent until the new id is
    // stored, and is not taken for a spurious one.
    std::lock_guard<std::mutex> g(m.mutex);
    m.dummyMode = dummy;
    int result = 0;
    if (m.cfg.heightMonitoring)
    {
        const int id = m.gate.addTimer(CITCGate::TC_MONITOR, m.cfg.heightTickMs, 1000);
        if (id < 0)
        {
            HM_LOG(LOG_ERROR, "%s : ERROR: Height monitoring timer arming failed with <%s>", kWho, strerror(-id));
            result = -id;
        }
        else
            m.heightTimer = id;
    }
    if (!dummy)
    {
        const int id = m.gate.addTimer(CITCGate::TC_MONITOR, 25, m.cfg.powerModePollMs);
        if (id < 0)
        {
            HM_LOG(LOG_ERROR, "%s : ERROR: HDD power mode monitoring timer arming failed with <%s>", kWho,
                   strerror(-id));
            result = -id;
        }
        else
            m.pm.timer = id;
    }
    if (!m.cfg.tempMonitoring)
        m.pending.setOverview(SEnvUpdate::OV_TEMP_ZONE, OV_NOT_MONITORED);
    if (!m.cfg.heightMonitoring)
        m.pending.setOverview(SEnvUpdate::OV_HEIGHT_ZONE, OV_NOT_MONITORED);
    if (!m.cfg.smartMonitoring)
        m.pending.setOverview(SEnvUpdate::OV_SMART, OV_SMART_NOT_MONITORED);
    m.commit();
    return result;
}

// Starts the drive-dependent polls. Repeated calls are harmless, because a timer is added only
// while its id is -1; one that could not be added stays at -1 and is tried again on the next call.
void CMonitor::reportHddAvailable()
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    if (m.cfg.tempMonitoring && m.tempTimer == -1)
    {
        // Without a drive there is nothing to poll, so the temperature counts as simulated;
        // resetSimulation keeps it that way in dummy mode.
        if (m.dummyMode)
            m.tempSimulated = true;
        else
        {
            HM_LOG(LOG_DETAIL, "Start temperature monitoring...");
            const int id = m.gate.addTimer(CITCGate::TC_MONITOR, 5, m.cfg.tempPollMs);
            if (id < 0)
                HM_LOG(LOG_ERROR, "%s : ERROR: Temperature monitoring timer arming failed with <%s>", kWho,
                       strerror(-id));
            else
                m.tempTimer = id;
        }
    }
    if (m.cfg.smartMonitoring && !m.dummyMode && m.smartTimer == -1)
    {
        HM_LOG(LOG_DETAIL, "Start SMART status monitoring...");
        const int id = m.gate.addTimer(CITCGate::TC_MONITOR, 5, m.cfg.smartPollMs);
        if (id < 0)
            HM_LOG(LOG_ERROR, "%s : ERROR: Disk state monitoring timer arming failed with <%s>", kWho, strerror(-id));
        else
            m.smartTimer = id;
    }
}

// Stops only the polls that need a drive. Height does not depend on it, and the power mode poll
// has to go on because it is what detects an insertion.
void CMonitor::stopMonitoring()
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    if (m.tempTimer != -1)
    {
        HM_LOG(LOG_DETAIL, "Stop temperature monitoring...");
        m.gate.killTimer(m.tempTimer);
        // A poll already under way finds its id gone in runTimer and does not arm the timer again.
        m.tempTimer = -1;
    }
    if (m.smartTimer != -1)
    {
        HM_LOG(LOG_DETAIL, "Stop SMART status monitoring...");
        m.gate.killTimer(m.smartTimer);
        m.smartTimer = -1;
    }
}

// On connection, fresh polls are forced and the result is 0. On loss, temperature and SMART are
// marked not available at once, without waiting for a poll to fail, and the result is EINVAL.
int CMonitor::setEideConnectionState(bool up)
{
    CImpl& m = impl(mImpl);
    if (up)
    {
        m.forcePolls();
        return 0;
    }
    std::lock_guard<std::mutex> g(m.mutex);
    HM_LOG(LOG_NOTICE, "No connection with EIDE driver is available, force temperature/disk state update...");
    m.smartReturnState = SMART_RS_UNKNOWN;
    m.updateStates(UPD_TEMP | UPD_NOT_AVAILABLE);
    m.updateStates(UPD_SMART | UPD_NOT_AVAILABLE);
    m.commit();
    return EINVAL;
}

// Sends a mode request to the drive, taking turns with pollPowerMode. It waits for a running poll,
// blocks new ones during the drive call and then triggers a poll to confirm the result. In dummy
// mode it returns 0 and does nothing.
int CMonitor::setEidePowerMode(EEidePowerMode mode)
{
    CImpl& m = impl(mImpl);
    int timer;
    {
        std::unique_lock<std::mutex> l(m.mutex);
        if (m.dummyMode)
            return 0;
        // Callers must not overlap: there is one PM_SET_RUNNING flag, and the first to finish
        // would clear it for both.
        HM_CHECK(!(m.pm.flags & CImpl::PM_SET_RUNNING));
        // A loop, since a condition variable can wake without cause. The wait releases the mutex,
        // which the poll needs to finish.
        while (m.pm.flags & CImpl::PM_POLL_RUNNING)
        {
            m.pm.flags |= CImpl::PM_SETTER_WAITS;
            m.pm.cond.wait(l);
        }
        m.pm.flags &= ~unsigned(CImpl::PM_SETTER_WAITS);
        m.pm.flags |= CImpl::PM_SET_RUNNING | CImpl::PM_MODE_SET;
        // Recorded before the drive is asked and kept on failure, so after a failed standby
        // request the next successful poll finds the mismatch and tries again.
        m.pm.requested = mode;
    }
    const int rc = m.drive.setEidePowerMode(mode);
    if (rc != 0)
        HM_LOG(LOG_WARNING, "Failed to set <%s> HDD power mode with <%s>", powerModeName(mode),
               strerror(rc < 0 ? -rc : rc));
    {
        std::lock_guard<std::mutex> g(m.mutex);
        m.pm.flags &= ~unsigned(CImpl::PM_SET_RUNNING);
        timer = m.pm.timer;
    }
    // Armed after PM_SET_RUNNING is cleared; a poll that came earlier would return without reading
    // the drive.
    if (timer != -1)
        m.gate.setTimer(timer, 1, m.cfg.powerModePollMs);
    return rc;
}

// Entry point for timer events, with the timer id in data.value. Temperature and SMART polls run
// one at a time, while height and power mode events get no bit and run directly.
void CMonitor::processEvent(const SEventData& data)
{
    CImpl& m = impl(mImpl);
    unsigned bit = 0;
    {
        std::lock_guard<std::mutex> g(m.mutex);
        if (data.value != -1 && data.value == m.tempTimer)
            bit = PF_TEMP;
        else if (data.value != -1 && data.value == m.smartTimer)
            bit = PF_SMART;
        if (bit != 0)
        {
            const unsigned before = m.flags144;
            m.flags144 |= bit;
            // With the temperature poll running, flags144 is 0x1. A SMART event makes it 0x3 and
            // returns, and the thread running the temperature poll takes it over. A second
            // temperature event sets no new bit and is dropped.
            if (before != 0)
            {
                HM_LOG(LOG_DETAIL, "Ignore timer event (active timers 0x%x)", before);
                return;
            }
        }
    }
    int id = data.value;
    for (;;)
    {
        m.runTimer(id);
        if (bit == 0)
            return;
        // Held only to the end of this pass, so runTimer is again called without the mutex.
        std::lock_guard<std::mutex> g(m.mutex);
        m.flags144 &= ~bit;
        if (m.flags144 == 0)
            return;
        bit = m.flags144 & PF_TEMP ? unsigned(PF_TEMP) : unsigned(PF_SMART);
        HM_LOG(LOG_DETAIL, "Process postponed timer event(0x%x)", bit);
        // The id is read anew, since the timer may have been stopped meanwhile. It is then -1,
        // which runTimer logs as spurious, and the next pass still clears the bit.
        id = bit == PF_TEMP ? m.tempTimer : m.smartTimer;
    }
}

// Takes a live height. Both limits are inclusive: 6000 is accepted, while 6001 gives EINVAL and
// changes nothing.
int CMonitor::postHeight(int32_t metres)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    if (!m.cfg.heightMonitoring)
        return 0;
    // The simulated height wins: the posted number is ignored, even out of range, and lastHeight
    // is fed to the zones again.
    if (m.heightSimulated)
    {
        m.updateStates(UPD_HEIGHT);
        m.commit();
        return 0;
    }
    if (metres < kMinHeight || metres > kMaxHeight)
    {
        HM_LOG(LOG_WARNING, "Ignored out of range height %d [m]", int(metres));
        return EINVAL;
    }
    m.lastHeight = metres;
    ++m.heightSamples;
    m.updateStates(UPD_HEIGHT);
    HM_LOG(LOG_NOTICE, "Posted height %d [m]", int(metres));
    m.commit();
    return 0;
}

// Replaces the live height until resetSimulation. A value out of range returns before anything is
// changed, so an earlier simulation stays in force.
int CMonitor::simulateHeight(int32_t metres)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    if (!m.cfg.heightMonitoring)
        return 0;
    if (metres < kMinHeight || metres > kMaxHeight)
    {
        HM_LOG(LOG_WARNING, "Simulated height %d [m] is out of range", int(metres));
        return EINVAL;
    }
    m.heightSimulated = true;
    m.lastHeight = metres;
    ++m.heightSamples;
    m.recomputeDebugMode();
    m.updateStates(UPD_HEIGHT);
    HM_LOG(LOG_NOTICE, "Posted Simulated height %d [m]", int(metres));
    m.commit();
    return 0;
}

// Replaces the polled temperature until resetSimulation. A value out of range gives EINVAL and
// leaves lastTemp and the simulation flag alone, but the current value still passes through the
// zones.
int CMonitor::simulateTemperature(int32_t t)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    if (!m.cfg.tempMonitoring)
        return 0;
    int rc = 0;
    if (t >= kMinTemp && t <= kMaxTemp)
    {
        m.lastTemp = t;
        m.tempSimulated = true;
        m.recomputeDebugMode();
        HM_LOG(LOG_NOTICE, "Posted simulated temperature %d [0.1C]", int(t));
    }
    else
    {
        HM_LOG(LOG_WARNING, "Simulated temperature %d [0.1C] is out of range", int(t));
        rc = EINVAL;
    }
    m.updateStates(UPD_TEMP);
    m.commit();
    return rc;
}

// Replaces the polled SMART result until resetSimulation. Only BAD and NORMAL can be simulated;
// any other state gives EINVAL and is not stored.
int CMonitor::simulateDiskStatus(int state)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    if (!m.cfg.smartMonitoring)
        return 0;
    int rc = 0;
    if (state == SMART_RS_BAD || state == SMART_RS_NORMAL)
    {
        m.smartReturnState = state;
        m.smartSimulated = true;
        m.recomputeDebugMode();
        HM_LOG(LOG_NOTICE, "Posted simulated disk status <%s>", smartStateName(state));
    }
    else
    {
        HM_LOG(LOG_WARNING, "Simulated disk status <%s> is invalid", smartStateName(state));
        rc = EINVAL;
    }
    m.updateStates(UPD_SMART);
    m.commit();
    return rc;
}

// Hands all sources back to live data. Temperature and SMART are polled at once, while height has
// no poll and waits for the next post.
void CMonitor::resetSimulation()
{
    CImpl& m = impl(mImpl);
    {
        std::lock_guard<std::mutex> g(m.mutex);
        m.heightSimulated = false;
        m.smartSimulated = false;
        // In dummy mode no real temperature will come, so that simulation stays on and, with it,
        // debug mode.
        if (!m.dummyMode)
            m.tempSimulated = false;
        m.recomputeDebugMode();
        m.commit();
    }
    // Outside the block above, because forcePolls locks the mutex itself.
    m.forcePolls();
}

// Fills gaps from stored data at start-up without overriding anything live: a source is restored
// only if it is monitored and has no usable state yet. Data stored in debug mode also brings back
// the simulation.
void CMonitor::processPersistencyData(const EnvironmentData& data)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    const bool debug = (data.flags & EnvironmentData::FG_DEBUG_MODE) != 0;
    bool hasHeight = (data.flags & EnvironmentData::FG_HEIGHT_VALID) != 0;
    bool hasTemp = (data.flags & EnvironmentData::FG_TEMP_VALID) != 0;
    const bool smartGood = (data.flags & EnvironmentData::FG_SMART_GOOD) != 0;
    // If both SMART flags are set, good wins.
    const bool hasSmart = smartGood || (data.flags & EnvironmentData::FG_SMART_BAD);
    // A damaged or foreign record must not move a zone.
    if (hasHeight && (data.height < kMinHeight || data.height > kMaxHeight))
    {
        HM_LOG(LOG_WARNING, "Persisted height %i [m] is out of range, not taken", int(data.height));
        hasHeight = false;
    }
    if (hasTemp && (data.temperature < kMinTemp || data.temperature > kMaxTemp))
    {
        HM_LOG(LOG_WARNING, "Persisted temperature %i [0.1C] is out of range, not taken", int(data.temperature));
        hasTemp = false;
    }
    HM_LOG(LOG_MILESTONE, "Persistency data : debug mode '%s' (read sections 1-3 below)",
           debug ? "ENABLED" : "DISABLED");
    if (hasHeight)
        HM_LOG(LOG_MILESTONE, "Section 1. Height=%i [metres]", int(data.height));
    else
        HM_LOG(LOG_MILESTONE, "Section 1. Height is not available");
    if (hasTemp)
        HM_LOG(LOG_MILESTONE, "Section 2. Temperature=%i [0.1 degrees]", int(data.temperature));
    else
        HM_LOG(LOG_MILESTONE, "Section 2. Temperature is not available");
    if (hasSmart)
        HM_LOG(LOG_MILESTONE, "Section 3. Smart status is '%s'", smartGood ? "GOOD" : "BAD");
    else
        HM_LOG(LOG_MILESTONE, "Section 3. Smart status is not known");

    m.pending.flags |= SEnvUpdate::FG_PERSISTENCY_PROCESSED;
    // A running simulation takes precedence over the whole record, though the record still counts
    // as processed.
    if (!m.debugMode)
    {
        unsigned kinds = 0;
        if (m.cfg.heightMonitoring && zoneUnknown(m.heightZone) && hasHeight)
        {
            m.lastHeight = data.height;
            if (debug)
                m.heightSimulated = true;
            // Provisional, so the zone processor can tell a restored value from a real sample.
            kinds |= UPD_HEIGHT | UPD_PROV_HEIGHT;
        }
        // A stored temperature is taken only if it was simulated; otherwise the next poll supplies
        // a current one.
        if (m.cfg.tempMonitoring && zoneUnknown(m.tempZone) && hasTemp && debug)
        {
            m.lastTemp = data.temperature;
            m.tempSimulated = true;
            kinds |= UPD_TEMP | UPD_PROV_TEMP;
        }
        if (m.cfg.smartMonitoring && (m.smartMonitorState == -1 || m.smartMonitorState == 3) && hasSmart)
        {
            m.smartReturnState = smartGood ? SMART_RS_NORMAL : SMART_RS_BAD;
            if (debug)
                m.smartSimulated = true;
            kinds |= UPD_SMART;
        }
        m.recomputeDebugMode();
        if (kinds != 0)
            m.updateStates(kinds);
    }
    m.commit();
    // Logged last, to show the conditions that result and not those in the record above.
    m.logConditions();
}

int CMonitor::getDriveState()
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mutex);
    return m.pm.driveState;
}

int CMonitor::heightTimer()
{
    std::lock_guard<std::mutex> g(impl(mImpl).mutex);
    return mImpl->heightTimer;
}
int CMonitor::temperatureTimer()
{
    std::lock_guard<std::mutex> g(impl(mImpl).mutex);
    return mImpl->tempTimer;
}
int CMonitor::smartTimer()
{
    std::lock_guard<std::mutex> g(impl(mImpl).mutex);
    return mImpl->smartTimer;
}
int CMonitor::powerModeTimer()
{
    std::lock_guard<std::mutex> g(impl(mImpl).mutex);
    return mImpl->pm.timer;
}
unsigned CMonitor::powerModeFlags()
{
    std::lock_guard<std::mutex> g(impl(mImpl).mutex);
    return mImpl->pm.flags;
}
bool CMonitor::debugMode()
{
    std::lock_guard<std::mutex> g(impl(mImpl).mutex);
    return mImpl->debugMode;
}

// Reduces all sources to one state, with the first match winning: sensor error, critical, warning,
// normal, unknown. Sources that are not monitored are ignored. A height in the warning zone
// together with a bad SMART status gives critical.
int CMonitor::monitorState(bool tempMonitoring, bool heightMonitoring, int tempZone, int heightZone,
                           int smartMonitorState)
{
    typedef CTempHeightProcessor P;
    if (tempMonitoring)
    {
        // Sensor error needs both sensors monitored and both lost. It is tested first and so hides
        // even a bad SMART status; with only one sensor lost, the other sources decide.
        if (tempZone == P::ZONE_NOT_AVAILABLE && heightMonitoring && heightZone == P::ZONE_NOT_AVAILABLE)
            return MS_SENSOR_ERROR;
        if (tempZone == P::ZONE_CRITICAL)
            return MS_CRITICAL;
    }
    if ((heightMonitoring && heightZone == P::ZONE_CRITICAL) || smartMonitorState == 2)
        return MS_CRITICAL;
    if ((tempMonitoring && tempZone == P::ZONE_WARNING) || (heightMonitoring && heightZone == P::ZONE_WARNING))
        return MS_WARNING;
    // A source that is not available still counts as known here. A lost temperature with height
    // and SMART unused gives normal, not unknown.
    const bool known = (tempMonitoring && tempZone != P::ZONE_UNKNOWN) ||
                       (heightMonitoring && heightZone != P::ZONE_UNKNOWN) || smartMonitorState != -1;
    return known ? MS_NORMAL : MS_UNKNOWN;
}

int CMonitor::driveStateOf(int powerMode)
{
    switch (powerMode)
    {
    case EIDE_PM_ERROR:
        return DS_ERROR;
    case EIDE_PM_IDLE:
        return DS_IDLE;
    case EIDE_PM_STANDBY:
        return DS_STANDBY;
    case EIDE_PM_SLEEP:
        return DS_SLEEP;
    case EIDE_PM_ACTIVE:
        return DS_ACTIVE;
    default:
        return DS_UNKNOWN;
    }
}

// The table is shifted by one because states start at -1: state 2 reads names[3], "CRITICAL".
// Anything outside the range gives "UNKNOWN".
const char* CMonitor::monitorStateName(int state)
{
    static const char* const names[] = {"UNKNOWN", "NORMAL", "WARNING", "CRITICAL", "SENSOR_ERROR"};
    return state >= -1 && state <= MS_SENSOR_ERROR ? names[state + 1] : "UNKNOWN";
}

} // namespace NHddMgrGeneral
