/*
 * Keeps the on/off state of the drive as one state value plus one word of flags, and turns outside
 * reports into state changes and actions. A report method locks the mutex through enter(), edits
 * mState and mFlags, and ends in leave(), which carries out the action flags the report set and
 * then unlocks. Information and request flags outlive a report, so a request made before the drive
 * is there can be met by a later report. Action flags live only from enter() to the matching
 * leave(). In the strict model a connection only serves a pending request, otherwise the
 * connection itself raises the state.
 */
#include <hddmgr_core/OnOffStateImpl.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>

#include <cstring>

namespace NHddMgrGeneral
{

namespace
{
const char kWho[] = "COnOffStateImpl";

// Falls back to a fixed text because the result goes into %s of a log line, where a null pointer
// must not arrive.
const char* stateName(int state)
{
    const char* n = getOnOffStateName(state);
    return n ? n : "!UNKNOWN!";
}
} // namespace

// Starts out waiting for the EIDE connection. The strict-model flag is chosen here and the reports
// never change it.
COnOffStateImpl::COnOffStateImpl(bool strictModel, CEnvironmentController& env)
    : mEnv(env), mFlags(FG_INF_EIDE_WAIT | (strictModel ? uint32_t(FG_INF_STRICT_MODEL) : 0u))
{
    pthread_mutex_init(&mMutex, nullptr);
}

COnOffStateImpl::~COnOffStateImpl()
{
    pthread_mutex_destroy(&mMutex);
}

void COnOffStateImpl::enter()
{
    HMCommon::lockMutex(&mMutex, kWho);
    // leave() clears the action flags before it unlocks, so one found here was set outside a
    // report.
    HM_CHECK(!(mFlags & MASK_ACTION_FLAGS));
}

// Needs the mutex held. Publishing is left to leave(), so when one report sets the state twice
// only the last value goes out. Setting the same value again still publishes it, which is why some
// callers compare first.
void COnOffStateImpl::setState(int state)
{
    mState = state;
    mFlags |= FG_ACT_POST_STATE;
}

// Runs the actions the report set, under the mutex: none of them calls back.
void COnOffStateImpl::leave(const char* report)
{
    const uint32_t actions = mFlags & MASK_ACTION_FLAGS;
    // Cleared before the actions run, so that the next enter() finds none and no action is
    // repeated by a later report.
    mFlags &= ~uint32_t(MASK_ACTION_FLAGS);
    if (actions)
    {
        HM_LOG(HMCommon::LOG_MILESTONE, "<0x%x> action flags are set as a result of <%s> report", actions, report);
        // The state is published first, ahead of any trigger or drive switch that follows from the
        // same report.
        if (actions & FG_ACT_POST_STATE)
        {
            HM_LOG(HMCommon::LOG_MILESTONE, "OnOff handler : post <%s> state", stateName(mState));
            publishAttribute(NHDDMgrDSI::ATTR_OPERATING_STATE, mState);
        }
        if (actions & FG_ACT_PERMIT_FULLY_OPERABLE)
        {
            HM_LOG(HMCommon::LOG_DETAIL, "OnOff handler : permit switch to FullyOperable ");
            const int rc = CHddMgrFsm::raiseTrigger(trigOnOffAllowFullyOperable);
            if (rc != 0)
            {
                HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Triggering failed with <%s>", kWho, strerror(rc));
                HMCommon::terminate(rc);
            }
        }
        if (actions & FG_ACT_FORCE_FULLY_OPERABLE)
        {
            HM_LOG(HMCommon::LOG_DETAIL, "OnOff handler : force switch to FullyOperable ");
            mEnv.switchDriveState(CEnvironmentController::DRIVE_NORMAL);
        }
        if (actions & FG_ACT_SHUTDOWN)
        {
            HM_LOG(HMCommon::LOG_DETAIL, "OnOff handler : request shutdown");
            mEnv.switchDriveState(CEnvironmentController::DRIVE_SHUTDOWN);
        }
        if (actions & FG_ACT_PARTIAL_SHUTDOWN)
        {
            HM_LOG(HMCommon::LOG_DETAIL, "OnOff handler : request partial shutdown");
            mEnv.switchDriveState(CEnvironmentController::DRIVE_PARTIAL_SHUTDOWN);
        }
    }
    HMCommon::unlockMutex(&mMutex, kWho);
}

// Called inside a report with the mutex held, and only with a connection in the strict model. It
// fulfils the pending request, so the request flag goes away with it.
void COnOffStateImpl::grantFullyOperable()
{
    HM_CHECK(mFlags & FG_INF_EIDE_AVAILABLE && mFlags & FG_INF_STRICT_MODEL);
    setState(STATE_FULLY_OPERABLE);
    mFlags &= ~uint32_t(FG_REQ_FULLY_OPERABLE);
    // The permitted flag is remembered so that a second grant does not raise the trigger again.
    if (!(mFlags & FG_FULLY_OPERABLE_PERMITTED))
        mFlags |= FG_FULLY_OPERABLE_PERMITTED | FG_ACT_PERMIT_FULLY_OPERABLE;
    // Under critical conditions the state is still granted and published, but the drive is not
    // forced to normal.
    if (!(mFlags & FG_INF_ENV_CRITICAL))
        mFlags |= FG_ACT_FORCE_FULLY_OPERABLE;
}

void COnOffStateImpl::reportDsiSetupDone()
{
    enter();
    // In the strict model this step is left to an explicit request for STATE_OPERABLE.
    if (mState == STATE_UNLOADED && !(mFlags & FG_INF_STRICT_MODEL))
        setState(STATE_OPERABLE);
    leave("DSI_SETUP_DONE");
}

// Returns whether the request is accepted, which does not mean that the state has been reached.
// Asking for the current state is accepted and changes nothing, STATE_SHUTDOWN is never left by a
// request, and a pending shutdown refuses other targets.
bool COnOffStateImpl::reportSwitchOnOffState(int requested)
{
    enter();
    bool accepted = false;
    if (requested == mState)
        accepted = true;
    else if (mState == STATE_SHUTDOWN)
        accepted = false;
    else if (((mFlags & FG_REQ_SHUTDOWN) && requested != STATE_SHUTDOWN) || requested == STATE_ERROR ||
             requested == STATE_UNLOADED)
        accepted = false;
    else
    {
        // A new request replaces the pending one. This comes before the model and state checks
        // below, so a request refused there has cleared the pending one too.
        mFlags &= ~uint32_t(MASK_REQUEST_FLAGS);
        const bool up = mFlags & FG_INF_EIDE_AVAILABLE;
        if (requested == STATE_SHUTDOWN)
        {
            // Works in both models. The state does not move here: reportTermination() sets
            // STATE_SHUTDOWN later.
            mFlags |= FG_REQ_SHUTDOWN | FG_ACT_SHUTDOWN;
            accepted = true;
        }
        else if (!(mFlags & FG_INF_STRICT_MODEL) || mState == STATE_ERROR)
            accepted = false;
        else if (requested == STATE_FULLY_OPERABLE)
        {
            if (up)
                grantFullyOperable();
            else
            {
                // While the wait still runs, the request is just remembered. Once it is over the
                // state turns to error, yet the request is kept, so a late connection still leads
                // to the grant.
                if (!(mFlags & FG_INF_EIDE_WAIT))
                    setState(STATE_ERROR);
                mFlags |= FG_REQ_FULLY_OPERABLE;
            }
            accepted = true;
        }
        else if (requested == STATE_PREPARE_SHUTDOWN)
        {
            if (up)
            {
                // A drive already in standby needs no partial shutdown and the state is reached at
                // once. Otherwise the request stays pending until reportStandby() completes it.
                if (mFlags & FG_INF_STANDBY)
                    setState(STATE_PREPARE_SHUTDOWN);
                else
                    mFlags |= FG_REQ_PREPARE_SHUTDOWN | FG_ACT_PARTIAL_SHUTDOWN;
            }
            else
            {
                if (!(mFlags & FG_INF_EIDE_WAIT))
                    setState(STATE_ERROR);
                mFlags |= FG_REQ_PREPARE_SHUTDOWN;
            }
            accepted = true;
        }
        else if (requested == STATE_OPERABLE && mState == STATE_UNLOADED)
        {
            setState(STATE_OPERABLE);
            accepted = true;
        }
    }
    HM_LOG(HMCommon::LOG_NOTICE, "OnOff handler : switch to <%s> %s", stateName(requested),
           accepted ? "accepted" : "refused");
    leave("SWITCH_ONOFF_STATE");
    return accepted;
}

// A connection ends the wait for good, since nothing in the reports sets FG_INF_EIDE_WAIT again.
void COnOffStateImpl::reportEideConnectionState(bool up)
{
    enter();
    if (up)
    {
        mFlags &= ~uint32_t(FG_INF_EIDE_WAIT);
        mFlags |= FG_INF_EIDE_AVAILABLE;
        if (mFlags & FG_INF_STRICT_MODEL)
        {
            // A pending prepare-shutdown request is not cleared here: it only starts the partial
            // shutdown and waits for the standby report.
            if (mFlags & FG_REQ_FULLY_OPERABLE)
                grantFullyOperable();
            else if (mFlags & FG_REQ_PREPARE_SHUTDOWN)
                mFlags |= FG_ACT_PARTIAL_SHUTDOWN;
        }
        else if (mState == STATE_UNLOADED || mState == STATE_OPERABLE)
            setState(STATE_FULLY_OPERABLE);
    }
    else
    {
        mFlags &= ~uint32_t(FG_INF_EIDE_AVAILABLE);
        // Losing the connection changes the state only while a prepare-shutdown is pending. The
        // check for STATE_ERROR keeps a repeated loss from publishing the error again.
        if ((mFlags & FG_REQ_PREPARE_SHUTDOWN) && mState != STATE_ERROR)
            setState(STATE_ERROR);
    }
    leave("EIDE_CONNECTION_STATE");
}

void COnOffStateImpl::reportEideWaitTimeout()
{
    enter();
    // A timeout that comes after the connection finds the flag cleared and does nothing. Before
    // it, only a strict model with a pending request goes to error.
    if (mFlags & FG_INF_EIDE_WAIT)
    {
        mFlags &= ~uint32_t(FG_INF_EIDE_WAIT);
        if ((mFlags & FG_INF_STRICT_MODEL) && (mFlags & (FG_REQ_FULLY_OPERABLE | FG_REQ_PREPARE_SHUTDOWN)))
            setState(STATE_ERROR);
    }
    leave("EIDE_WAIT_TIMEOUT");
}

// A mounted partition proves that the drive is there and awake, so the availability flag is set
// without a connection report. Pending requests are dropped, and the state becomes fully operable
// unless it is already so or is shutdown.
void COnOffStateImpl::reportPartitionMount()
{
    enter();
    mFlags &= ~uint32_t(FG_INF_STANDBY);
    mFlags |= FG_INF_EIDE_AVAILABLE;
    if (mState != STATE_FULLY_OPERABLE && mState != STATE_SHUTDOWN)
        setState(STATE_FULLY_OPERABLE);
    mFlags &= ~uint32_t(MASK_REQUEST_FLAGS);
    leave("PARTITION_MOUNT");
}

void COnOffStateImpl::reportStandby()
{
    enter();
    mFlags |= FG_INF_STANDBY;
    // Must be tested before the request flags are cleared below. Without this request, standby is
    // only remembered, until a mount resets it.
    if (mFlags & FG_REQ_PREPARE_SHUTDOWN)
        setState(STATE_PREPARE_SHUTDOWN);
    mFlags &= ~uint32_t(MASK_REQUEST_FLAGS);
    leave("STANDBY");
}

void COnOffStateImpl::reportTermination()
{
    enter();
    // A repeated termination report publishes nothing.
    if (mState != STATE_SHUTDOWN)
    {
        setState(STATE_SHUTDOWN);
        mFlags &= ~uint32_t(MASK_REQUEST_FLAGS);
    }
    leave("TERMINATION");
}

// Only stores the condition for the next grantFullyOperable(). A grant made earlier is not taken
// back.
void COnOffStateImpl::reportEnvConditions(bool critical)
{
    enter();
    if (critical)
        mFlags |= FG_INF_ENV_CRITICAL;
    else
        mFlags &= ~uint32_t(FG_INF_ENV_CRITICAL);
    leave("ENV_CONDITIONS");
}

// Locks directly instead of using enter() and leave(), so that reading runs no actions.
uint32_t COnOffStateImpl::flags()
{
    HMCommon::lockMutex(&mMutex, kWho);
    const uint32_t f = mFlags;
    HMCommon::unlockMutex(&mMutex, kWho);
    return f;
}

int COnOffStateImpl::state()
{
    HMCommon::lockMutex(&mMutex, kWho);
    const int s = mState;
    HMCommon::unlockMutex(&mMutex, kWho);
    return s;
}

// Replaces the whole word, the strict-model flag included. An action flag given here would meet
// the check in the next enter().
void COnOffStateImpl::setFlagsForTests(uint32_t flags)
{
    HMCommon::lockMutex(&mMutex, kWho);
    mFlags = flags;
    HMCommon::unlockMutex(&mMutex, kWho);
}

} // namespace NHddMgrGeneral
