/*
 * Collects height, temperature, debug mode and SMART state, publishes them as attributes, and
 * decides when start-up mode ends. Start-up begins with start, which arms a timer while persisted
 * data are awaited; it ends through processed data, a report that there are none, the timeout, a
 * drive state switch, termination, or once height, temperature and SMART are all known. Live
 * values gather in mCurrent and the saved record in mPersisted, and getDataToSave chooses between
 * them. The timer callback and the public methods share this state through CImpl under mMutex.
 */
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

#include <cstring>
#include <mutex>

using namespace HMCommon;
using HDDMgrData::EnvironmentData;

namespace NHddMgrGeneral
{

namespace
{
const char* const kWho = "CEnvironmentController";
// Tested in getDataToSave: when none of these bits is set and no record was reported, there is
// nothing to save.
const unsigned kAnythingKnown = 0x47800;

// Published values, which differ from the request's debugMode: a request of 1 is published as 2, a
// request of 0 as 1.
enum
{
    DEBUG_MODE_OFF = 1,
    DEBUG_MODE_ON = 2,
};
} // namespace

// State shared by the controller and its timer callback. The helpers below do not lock: call them
// with mMutex held, and do not call a locking method of the controller from there, as std::mutex
// is not recursive.
class CEnvironmentController::CImpl : public IEventConsumer<TIMER_EVENT>
{
public:
    explicit CImpl(CITCGate* gate) : mGate(gate) {}

    void processEvent(const EventData& data) override;

    // True from construction, as mFlags starts at 0, until one of the exit origin bits is set.
    bool inStartupMode() const { return (mFlags & MASK_STARTUP_MODE_EXITED) == 0; }
    void leaveStartupMode(unsigned origin);
    void killWaitTimer();
    void queueEnvironmentJob();

    CITCGate* mGate;
    unsigned mFlags = 0;
    // Live values, written by update and persistSectorCounts.
    EnvironmentData mCurrent{};
    // The record reported from persistency, later overwritten by mCurrent when getDataToSave
    // decides that live values count.
    EnvironmentData mPersisted{};
    std::mutex mMutex;
    // Id of the pending wait timer, or -1 when none is pending.
    int mPersistencyWaitTimer = -1;
};

// The origin must contain an exit bit, or the mode would not end. Debug mode is published as off
// unless update has already settled it, so an earlier "on" is not overwritten. No state machine
// trigger is raised here: callers choose which one fits.
void CEnvironmentController::CImpl::leaveStartupMode(unsigned origin)
{
    HM_CHECK(origin & MASK_STARTUP_MODE_EXITED);
    if (!(mFlags & FG_DEBUG_PUBLISHED))
        publishAttribute(NHDDMgrDSI::ATTR_DEBUG_MODE, DEBUG_MODE_OFF);
    killWaitTimer();
    mFlags |= origin;
    HM_LOG(LOG_MILESTONE, "Leave startup operation mode (fg 0x%x)", mFlags & MASK_STARTUP_MODE_EXITED);
}

// Without a gate there is no timer to kill, yet the id is still reset. An expiry event already on
// its way then no longer matches and is ignored by processEvent.
void CEnvironmentController::CImpl::killWaitTimer()
{
    if (mPersistencyWaitTimer != -1 && mGate != nullptr)
        mGate->killTimer(mPersistencyWaitTimer);
    mPersistencyWaitTimer = -1;
}

void CEnvironmentController::CImpl::queueEnvironmentJob()
{
    if (!addEnvironmentJob())
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to process persistency data : the system is overloaded!", kWho);
        terminate(-1);
    }
}

// Ends start-up mode when the data did not arrive in time. Events whose id is not the pending
// timer, such as one killed a moment ago, are ignored.
void CEnvironmentController::CImpl::processEvent(const EventData& data)
{
    bool expired = false;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (data.value != mPersistencyWaitTimer)
            return;
        // Reset before leaveStartupMode, so that killWaitTimer does not ask the gate to kill a
        // timer that has already fired.
        mPersistencyWaitTimer = -1;
        if (inStartupMode())
        {
            // Raised with mMutex held, here and in the other methods, so raiseTrigger must not
            // call back into this controller on the same thread.
            CHddMgrFsm::raiseTrigger(trigStartupModeExit);
            leaveStartupMode(FG_EXIT_WAIT_EXPIRED);
            // A getPersistencyData call after this point returns false, because start-up mode is
            // already over.
            queueEnvironmentJob();
            expired = true;
        }
    }
    if (expired)
        HM_LOG(LOG_WARNING, "Persistency data wait timeout expired");
}

// Without a gate the object can gather values, but start fails its gate check.
CEnvironmentController::CEnvironmentController() : mImpl(std::make_shared<CImpl>(nullptr)) {}

CEnvironmentController::CEnvironmentController(CITCGate& gate) : mImpl(std::make_shared<CImpl>(&gate)) {}

static CEnvironmentController::CImpl& impl(const std::shared_ptr<CEnvironmentController::CImpl>& p)
{
    HM_ASSERT(p != nullptr);
    return *p;
}

IEventConsumer<TIMER_EVENT>& CEnvironmentController::timerConsumer()
{
    return impl(mImpl);
}

// Needs a gate, a positive timeout in milliseconds and no wait already pending.
void CEnvironmentController::start(int32_t persistencyWaitTimeout)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    HM_CHECK(m.mGate != nullptr);
    HM_CHECK(persistencyWaitTimeout > 0);
    HM_CHECK(-1 == m.mPersistencyWaitTimer);
    // The mutex is held from before the timer exists until its id is stored. Even an immediate
    // expiry waits in processEvent and then finds the right id.
    const int id = m.mGate->addTimer(CITCGate::TC_ENV_CONTROLLER, persistencyWaitTimeout, 0);
    if (id < 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to create persistency wait timeout timer", kWho);
        terminate(-1);
    }
    m.mPersistencyWaitTimer = id;
    HM_LOG(LOG_DETAIL, "Wait for persistency data...(use %i ms timeout)", int(persistencyWaitTimeout));
}

// The first answer wins: once data, or the absence of data, has been reported, later data are
// logged and dropped.
void CEnvironmentController::reportPersistencyData(const EnvironmentData& data)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    if (m.mFlags & (FG_PERSISTENCY_REPORTED | FG_NO_PERSISTENCY))
    {
        HM_LOG(LOG_WARNING,
               "Unexpected persistency behaviour : persistency data were already reported, ignore persistency data "
               "update  (fg=0x%x)",
               m.mFlags);
        return;
    }
    m.killWaitTimer();
    m.mPersisted = data;
    m.mFlags |= FG_PERSISTENCY_REPORTED;
    // Late data are kept and flagged but not processed. getDataToSave can still hand them back if
    // no live value is known, so the old record is not lost.
    if (!m.inStartupMode() || (m.mFlags & FG_SAVED_ON_TERMINATION))
    {
        HM_LOG(LOG_WARNING, "Persistency data are late...(fg=0x%x)", m.mFlags);
        return;
    }
    m.queueEnvironmentJob();
    HM_LOG(LOG_DETAIL, "Start persistency data processing...");
}

// Does nothing if data were already reported or start-up mode is over. Setting FG_NO_PERSISTENCY
// makes reportPersistencyData refuse data that turn up afterwards.
void CEnvironmentController::reportNoPersistencyData()
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    if ((m.mFlags & (FG_PERSISTENCY_REPORTED | FG_NO_PERSISTENCY)) || !m.inStartupMode())
        return;
    CHddMgrFsm::raiseTrigger(trigStartupModeExit);
    m.mFlags |= FG_NO_PERSISTENCY;
    m.leaveStartupMode(FG_EXIT_PERSISTENCY);
    HM_LOG(LOG_NOTICE, "There are no persistency data are available, leave startup mode...");
}

// Gives out the record only during start-up mode; on false, out is left untouched.
bool CEnvironmentController::getPersistencyData(EnvironmentData& out)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    if (!(m.mFlags & FG_PERSISTENCY_REPORTED) || !m.inStartupMode())
        return false;
    out = m.mPersisted;
    return true;
}

// Picks the record to store. Without a reported record it is mCurrent, or false with out untouched
// if nothing is known. With one, live values replace it only after start-up mode has ended; until
// then the reported record goes out unchanged, so half-gathered values do not overwrite it.
bool CEnvironmentController::getDataToSave(EnvironmentData& out)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    const bool known = (m.mFlags & kAnythingKnown) != 0;
    if (!(m.mFlags & FG_PERSISTENCY_REPORTED))
    {
        if (!known)
            return false;
        m.mPersisted = m.mCurrent;
    }
    else if (!m.inStartupMode() && known)
    {
        // The whole record is replaced, not merged field by field.
        m.mPersisted = m.mCurrent;
    }
    out = m.mPersisted;
    m.mFlags |= FG_DATA_HANDED_OUT;
    return true;
}

// Leaves start-up mode first, so that getDataToSave prefers known live values over the reported
// record. The termination flag keeps later persistency data from queueing a job.
void CEnvironmentController::saveOnTermination()
{
    CImpl& m = impl(mImpl);
    HM_LOG(LOG_NOTICE, "Save environment data to persistency on HddMgr termination...");
    {
        std::lock_guard<std::mutex> g(m.mMutex);
        if (m.inStartupMode())
            m.leaveStartupMode(FG_EXIT_TERMINATION);
        m.mFlags |= FG_SAVED_ON_TERMINATION;
    }
    // Called after the mutex is released, so that code reached from here can take it again.
    triggerService(0);
}

// An explicit drive state ends start-up mode whatever the kind, even an unknown one, which is then
// just logged.
void CEnvironmentController::switchDriveState(int kind)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    bool leftNow = false;
    if (m.inStartupMode())
    {
        m.leaveStartupMode(FG_EXIT_DRIVE_STATE);
        leftNow = true;
    }
    switch (kind)
    {
    // One trigger is enough: leaving start-up mode already stands for the normal state, so the
    // explicit trigger is used only when the mode had ended before.
    case DRIVE_NORMAL:
        if (leftNow)
            CHddMgrFsm::raiseTrigger(trigStartupModeExit);
        else
            CHddMgrFsm::raiseTrigger(trigExplicitEnvirCondNormal);
        break;
    case DRIVE_PARTIAL_SHUTDOWN:
        CHddMgrFsm::raiseTrigger(trigExplicitEnvirCondCritical);
        break;
    case DRIVE_SHUTDOWN:
        CHddMgrFsm::raiseTrigger(trigTerminate);
        break;
    default:
        HM_LOG(LOG_ERROR, "%s : ERROR: Unknown drive state %i", kWho, kind);
        break;
    }
}

// Applies one batch of changes and clears r at the end, so the caller gets it back empty. The
// order matters: step 1 rewrites the debug fields that step 4 publishes, and step 6 judges flags
// set in steps 2 to 5. A batch without flags returns at once and does not report the condition
// either.
void CEnvironmentController::update(SEnvUpdate& r)
{
    if (r.flags == 0)
        return;
    CImpl& m = impl(mImpl);
    bool critical;
    {
        std::lock_guard<std::mutex> g(m.mMutex);
        // 1. Simulation and debug mode.
        if (r.flags & SEnvUpdate::FG_SMART_SIMU_STARTED)
        {
            m.mFlags |= FG_SMART_SIMU;
            // Simulation switches debug mode on by itself, unless it was already requested
            // explicitly. FG_DEBUG_ON_REQUEST remembers that request, so the end of the simulation
            // does not switch it off.
            if (!(m.mFlags & FG_DEBUG_ON_REQUEST))
            {
                r.flags |= SEnvUpdate::FG_DEBUG_UPDATE | SEnvUpdate::FG_DEBUG_VALID;
                r.debugMode = 1;
            }
        }
        else if (r.flags & SEnvUpdate::FG_SMART_SIMU_RESET)
        {
            m.mFlags &= ~unsigned(FG_SMART_SIMU);
            if (!(m.mFlags & FG_DEBUG_ON_REQUEST))
            {
                r.flags |= SEnvUpdate::FG_DEBUG_UPDATE | SEnvUpdate::FG_DEBUG_VALID;
                r.debugMode = 0;
            }
        }
        else if (r.flags & SEnvUpdate::FG_DEBUG_UPDATE)
        {
            const bool on = (r.flags & SEnvUpdate::FG_DEBUG_VALID) && r.debugMode == 1;
            // While simulation runs, a request to switch debug off is removed from the batch and
            // step 4 skips it. Example: simulation starts and 2 is published, a request of 0 is
            // dropped, the simulation reset sets debugMode to 0 and 1 is published.
            if ((m.mFlags & FG_SMART_SIMU) && !on)
                r.flags &= ~unsigned(SEnvUpdate::FG_DEBUG_UPDATE | SEnvUpdate::FG_DEBUG_VALID);
            else if (on)
                m.mFlags |= FG_DEBUG_ON_REQUEST;
            else
                m.mFlags &= ~unsigned(FG_DEBUG_ON_REQUEST);
        }
        // 2. Height.
        if (r.flags & SEnvUpdate::FG_HEIGHT_UPDATE)
        {
            if (r.flags & SEnvUpdate::FG_HEIGHT_VALID)
            {
                // Stays set when a later update is invalid: that one clears the valid bit in
                // mCurrent, but height still counts as known in step 6. Temperature works the same
                // way.
                m.mFlags |= FG_HEIGHT_KNOWN;
                m.mCurrent.height = int16_t(r.height);
                m.mCurrent.flags |= EnvironmentData::FG_HEIGHT_VALID;
                publishAttribute(NHDDMgrDSI::ATTR_HEIGHT, r.height);
            }
            else
            {
                m.mCurrent.flags &= ~uint32_t(EnvironmentData::FG_HEIGHT_VALID);
                invalidateAttribute(NHDDMgrDSI::ATTR_HEIGHT);
            }
        }
        // 3. Temperature.
        if (r.flags & SEnvUpdate::FG_TEMP_UPDATE)
        {
            if (r.flags & SEnvUpdate::FG_TEMP_VALID)
            {
                m.mFlags |= FG_TEMP_KNOWN;
                m.mCurrent.temperature = int16_t(r.temperature);
                m.mCurrent.flags |= EnvironmentData::FG_TEMP_VALID;
                publishAttribute(NHDDMgrDSI::ATTR_TEMPERATURE, r.temperature);
            }
            else
            {
                m.mCurrent.flags &= ~uint32_t(EnvironmentData::FG_TEMP_VALID);
                invalidateAttribute(NHDDMgrDSI::ATTR_TEMPERATURE);
            }
        }
        // 4. Debug mode.
        if (r.flags & SEnvUpdate::FG_DEBUG_UPDATE)
        {
            if (r.flags & SEnvUpdate::FG_DEBUG_VALID)
            {
                if (r.debugMode == 1)
                {
                    m.mCurrent.flags |= EnvironmentData::FG_DEBUG_MODE;
                    // Keeps leaveStartupMode from publishing "off" over this value.
                    m.mFlags |= FG_DEBUG_PUBLISHED;
                    publishAttribute(NHDDMgrDSI::ATTR_DEBUG_MODE, DEBUG_MODE_ON);
                }
                else
                {
                    publishAttribute(NHDDMgrDSI::ATTR_DEBUG_MODE, DEBUG_MODE_OFF);
                    // The published flag is set only for a real change from on to off. If debug
                    // was never on, leaveStartupMode publishes "off" once more, which is the same
                    // value.
                    if (m.mCurrent.flags & EnvironmentData::FG_DEBUG_MODE)
                    {
                        m.mCurrent.flags &= ~uint32_t(EnvironmentData::FG_DEBUG_MODE);
                        m.mFlags |= FG_DEBUG_PUBLISHED;
                    }
                }
            }
            else
            {
                invalidateAttribute(NHDDMgrDSI::ATTR_DEBUG_MODE);
            }
        }
        // 5. Overview.
        if (r.flags & SEnvUpdate::FG_OVERVIEW_UPDATE)
        {
            if (r.flags & SEnvUpdate::FG_OVERVIEW_VALID)
            {
                // A zero or unmasked value keeps the previous verdict. Otherwise 2 means good and
                // 1 bad; any other value, say 3, clears both bits but still makes SMART known.
                if ((r.overviewMask & (1u << SEnvUpdate::OV_SMART)) && r.overview[SEnvUpdate::OV_SMART] != 0)
                {
                    m.mFlags |= FG_SMART_KNOWN;
                    m.mCurrent.flags &= ~uint32_t(EnvironmentData::FG_SMART_GOOD | EnvironmentData::FG_SMART_BAD);
                    if (r.overview[SEnvUpdate::OV_SMART] == 2)
                        m.mCurrent.flags |= EnvironmentData::FG_SMART_GOOD;
                    else if (r.overview[SEnvUpdate::OV_SMART] == 1)
                        m.mCurrent.flags |= EnvironmentData::FG_SMART_BAD;
                }
                auto zone = [&](int index, unsigned bit)
                {
                    if (!(r.overviewMask & (1u << index)))
                        return;
                    const uint32_t v = r.overview[index];
                    // Zones 4 and 6 are critical, any other value ends the critical state, and an
                    // unmasked zone keeps its bit. With only the height zone masked and a value of
                    // 6, FG_HEIGHT_CRITICAL is set and the temperature bit stays as it was.
                    if (v == 4 || v == 6)
                        m.mFlags |= bit;
                    else
                        m.mFlags &= ~bit;
                };
                zone(SEnvUpdate::OV_HEIGHT_ZONE, FG_HEIGHT_CRITICAL);
                zone(SEnvUpdate::OV_TEMP_ZONE, FG_TEMP_CRITICAL);
                const NHddMgrGeneral::SStateOverview overview{r.overview[0], r.overview[1], r.overview[2],
                                                              r.overview[3]};
                CPartitionAttributePublisher::publishStateOverview(overview, r.overviewMask);
            }
            else
            {
                // Without a valid overview neither a bad SMART verdict nor a critical zone
                // remains, so they no longer hold up the exit from start-up mode. FG_SMART_KNOWN
                // stays set.
                m.mCurrent.flags &= ~uint32_t(EnvironmentData::FG_SMART_GOOD | EnvironmentData::FG_SMART_BAD);
                m.mFlags &= ~unsigned(FG_HEIGHT_CRITICAL | FG_TEMP_CRITICAL);
                invalidateAttribute(NHDDMgrDSI::ATTR_STATE_OVERVIEW);
            }
        }
        // 6. Start-up decision.
        if (m.inStartupMode())
        {
            // Checked first, so a critical zone or bad SMART keeps start-up mode going even if
            // this batch says the persisted data were processed.
            if ((m.mFlags & (FG_HEIGHT_CRITICAL | FG_TEMP_CRITICAL)) ||
                (m.mCurrent.flags & EnvironmentData::FG_SMART_BAD))
            {
                HM_LOG(LOG_MILESTONE, "'Detached' condition detected on startup, ignore (mFlags=0x%x)...", m.mFlags);
            }
            else if (r.flags & SEnvUpdate::FG_PERSISTENCY_PROCESSED)
            {
                m.mFlags |= FG_PERSISTENCY_PROCESSED;
                CHddMgrFsm::raiseTrigger(trigStartupModeExit);
                m.leaveStartupMode(FG_EXIT_PERSISTENCY);
            }
            else if ((m.mFlags & (FG_HEIGHT_KNOWN | FG_TEMP_KNOWN | FG_SMART_KNOWN)) ==
                     unsigned(FG_HEIGHT_KNOWN | FG_TEMP_KNOWN | FG_SMART_KNOWN))
            {
                // All three values are needed: with height and temperature known the mode goes on,
                // and the first non-zero SMART overview ends it.
                CHddMgrFsm::raiseTrigger(trigStartupModeExit);
                m.leaveStartupMode(FG_EXIT_ALL_KNOWN);
            }
        }
        // Copied while locked for use after the release. Bad SMART holds up start-up above but
        // does not count here.
        critical = (m.mFlags & (FG_HEIGHT_CRITICAL | FG_TEMP_CRITICAL)) != 0;
        r.clear();
    }
    // 7. Outside the mutex.
    reportOnOffCondition(ENV_CONDITIONS, critical);
}

// Touches no bit in mFlags, so sector counts alone do not give getDataToSave anything to save.
void CEnvironmentController::persistSectorCounts(uint32_t reallocated, uint32_t pending)
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    m.mCurrent.reallocatedSectors = reallocated;
    m.mCurrent.pendingSectors = pending;
}

unsigned CEnvironmentController::flags()
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    return m.mFlags;
}

// The locking variant for outside callers; code that already holds mMutex must use the one in
// CImpl.
bool CEnvironmentController::inStartupMode()
{
    CImpl& m = impl(mImpl);
    std::lock_guard<std::mutex> g(m.mMutex);
    return m.inStartupMode();
}

} // namespace NHddMgrGeneral
