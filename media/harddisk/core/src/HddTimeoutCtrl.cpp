/*
 * Runs two waits in sequence on one timer, first for the drive and then for its partitions. The
 * state is kept as bits in mFlags; detection ends a wait early, processTimerExpiry() ends it by
 * time, and the drive wait can be postponed once and started again. The action handler is called
 * with the control's mutex held, and that is a default mutex, so a handler must not call back into
 * the control.
 */
#include <hddmgr_core/HddTimeoutCtrl.hpp>
#include <hddmgr_core/ITCGate.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <cstring>

using namespace HMCommon;

namespace NHddMgrGeneral
{

namespace
{
const char kWho[] = "CHddTimeoutCtrl";
}

void CHddTimeoutActionHandler::doActionStartWaitTimer(int32_t ms)
{
    // There is one timer for both waits. A request while it is armed is logged and dropped, and
    // the running timer keeps its time.
    if (mTimerId >= 0)
    {
        HM_LOG(LOG_WARNING, "HDD/partitions availability timer : already active (req=%i ms)", ms);
        return;
    }
    const int id = mGate.addTimer(CITCGate::TC_FSM, ms, 0);
    // A negative id is a negated error number, hence the sign change for strerror().
    if (id < 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: HDD/partitions availability timer arming failed with <%s>", kWho, strerror(-id));
        terminate(id);
    }
    mTimerId = id;
}

void CHddTimeoutActionHandler::doActionStopWaitTimer()
{
    // Stopping without a timer is allowed, and callers rely on it: reportPartitionsDetected() and
    // processTimerExpiry() stop without asking whether one is armed.
    if (mTimerId < 0)
        return;
    mGate.killTimer(mTimerId);
    mTimerId = -1;
}

CHddTimeoutCtrl::CHddTimeoutCtrl(IHddTimeoutActionHandler& handler, int32_t hddWaitMs, int32_t partitionsWaitMs)
    : mHddWaitMs(hddWaitMs), mPartitionsWaitMs(partitionsWaitMs), mHandler(handler)
{
    const int rc = pthread_mutex_init(&mMutex, nullptr);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: pthread_mutex_init() failed with <%s>", kWho, strerror(rc));
        terminate(-1);
    }
}

CHddTimeoutCtrl::~CHddTimeoutCtrl()
{
    pthread_mutex_destroy(&mMutex);
}

void CHddTimeoutCtrl::lock()
{
    lockMutex(&mMutex, kWho);
}

void CHddTimeoutCtrl::unlock()
{
    unlockMutex(&mMutex, kWho);
}

unsigned CHddTimeoutCtrl::flags()
{
    lock();
    const unsigned f = mFlags;
    unlock();
    return f;
}

void CHddTimeoutCtrl::activate()
{
    lock();
    mFlags |= FG_ST_ACTIVE;
    // May be called repeatedly: a drive wait that is running, postponed or done is not started
    // again.
    if (!(mFlags & (FG_ST_HDD_WAIT_DONE | FG_ST_HDD_WAIT_POSTPONED | FG_ST_HDD_WAIT_RUNNING | FG_ST_FINISHED)))
    {
        HM_LOG(LOG_NOTICE, "Activate HDD wait timer ...");
        mFlags |= FG_ST_HDD_WAIT_RUNNING;
        mHandler.doActionStartWaitTimer(mHddWaitMs);
    }
    unlock();
}

void CHddTimeoutCtrl::reportHddDetected()
{
    lock();
    if (runs())
    {
        HM_LOG(LOG_NOTICE, "HDD has been detected");
        // The timer is stopped just when it belongs to the drive wait. A repeated report during
        // the partitions wait would otherwise stop that wait's timer.
        if (mFlags & FG_ST_HDD_WAIT_RUNNING)
            mHandler.doActionStopWaitTimer();
        // Clearing the postponed bit as well turns a later startPostponedHddWait() into a no-op.
        mFlags &= ~unsigned(FG_ST_HDD_WAIT_POSTPONED | FG_ST_HDD_WAIT_RUNNING);
        mFlags |= FG_ST_HDD_WAIT_DONE;
    }
    unlock();
}

void CHddTimeoutCtrl::activatePartitionsWait()
{
    lock();
    if (runs() && !(mFlags & (FG_ST_PARTITIONS_WAIT_RUNNING | FG_ST_PARTITIONS_WAIT_DONE)))
    {
        // The drive wait counts as done after detection and after expiry alike, so both paths may
        // lead to the partitions wait.
        if (!(mFlags & FG_ST_HDD_WAIT_DONE))
            checkFailed(__FILE__, __LINE__, "mFlags & FG_ST_HDD_WAIT_DONE");
        HM_LOG(LOG_NOTICE, "Activate HDD partitions wait timer ...");
        mFlags |= FG_ST_PARTITIONS_WAIT_RUNNING;
        mHandler.doActionStartWaitTimer(mPartitionsWaitMs);
    }
    unlock();
}

void CHddTimeoutCtrl::reportPartitionsDetected()
{
    lock();
    if (runs() && !(mFlags & FG_ST_PARTITIONS_WAIT_DONE))
    {
        if (!(mFlags & FG_ST_HDD_WAIT_DONE))
            checkFailed(__FILE__, __LINE__, "mFlags & FG_ST_HDD_WAIT_DONE");
        HM_LOG(LOG_NOTICE, "Partitions detected, deactivate HDD partitions wait timer ...");
        mFlags &= ~unsigned(FG_ST_PARTITIONS_WAIT_RUNNING);
        // Also valid when the partitions wait was never started; the stop below then finds no
        // timer.
        mFlags |= FG_ST_PARTITIONS_WAIT_DONE | FG_ST_FINISHED;
        mHandler.doActionStopWaitTimer();
    }
    unlock();
}

void CHddTimeoutCtrl::postponeHddWait()
{
    lock();
    // FG_ST_HDD_WAIT_WAS_POSTPONED is not cleared again, so the wait can be postponed just once.
    if (runs() && (mFlags & FG_ST_HDD_WAIT_RUNNING) && !(mFlags & FG_ST_HDD_WAIT_WAS_POSTPONED))
    {
        mFlags |= FG_ST_HDD_WAIT_POSTPONED | FG_ST_HDD_WAIT_WAS_POSTPONED;
        HM_LOG(LOG_NOTICE, "[SM] Postpone previously activated EIDE wait timer");
        mFlags &= ~unsigned(FG_ST_HDD_WAIT_RUNNING);
        mHandler.doActionStopWaitTimer();
    }
    else
        HM_LOG(LOG_NOTICE, "[SM] Early notification : no EIDE wait timer to postpone");
    unlock();
}

void CHddTimeoutCtrl::startPostponedHddWait()
{
    lock();
    const unsigned both = FG_ST_HDD_WAIT_POSTPONED | FG_ST_HDD_WAIT_WAS_POSTPONED;
    if (runs() && (mFlags & both) == both)
    {
        // With this bit cleared, a second call does nothing. The restarted wait gets the full
        // mHddWaitMs and not the rest of the first one.
        mFlags &= ~unsigned(FG_ST_HDD_WAIT_POSTPONED);
        mFlags |= FG_ST_HDD_WAIT_RUNNING;
        HM_LOG(LOG_NOTICE, "[SM] Start postponed EIDE wait timer");
        mHandler.doActionStartWaitTimer(mHddWaitMs);
    }
    unlock();
}

int CHddTimeoutCtrl::processTimerExpiry()
{
    lock();
    int result = NOTHING_TO_DO;
    // An expiry that was already on its way when its wait was stopped finds no running bit and
    // yields NOTHING_TO_DO.
    if (runs() && (mFlags & (FG_ST_HDD_WAIT_RUNNING | FG_ST_PARTITIONS_WAIT_RUNNING)))
    {
        if (mFlags & FG_ST_HDD_WAIT_RUNNING)
        {
            mFlags |= FG_ST_HDD_WAIT_DONE;
            HM_LOG(LOG_WARNING, "HDD wait timer has expired!");
            result = HDD_WAIT_EXPIRED;
        }
        else
        {
            mFlags |= FG_ST_PARTITIONS_WAIT_DONE | FG_ST_FINISHED;
            HM_LOG(LOG_WARNING, "Partitions wait timer has expired!");
            result = PARTITIONS_WAIT_EXPIRED;
        }
        mFlags &= ~unsigned(FG_ST_HDD_WAIT_RUNNING | FG_ST_PARTITIONS_WAIT_RUNNING);
    }
    // The timer is single-shot, but its id must still be reset here, or doActionStartWaitTimer()
    // would take it for active and refuse the next wait.
    mHandler.doActionStopWaitTimer();
    unlock();
    return result;
}

} // namespace NHddMgrGeneral
