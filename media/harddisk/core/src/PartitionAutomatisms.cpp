// The partition handler's automatisms: the pass that checks, mounts and
// formats the masters and their dependent partitions, the cancel and the
// unmount of all partitions.
#include <hddmgr_core/PartitionHandler.hpp>

#include "PartitionUtil.hpp"

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/ITCGate.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/fsys.h>
#include <plat/neutrino.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace HMCommon;
using namespace NHddMgrGeneral::partition_util;

namespace NHddMgrGeneral
{

// ---- automatisms ----

void CPartitionHandler::startAutomatisms()
{
    {
        // State, event, trigger and the choice of partitions are set in one lock section, so
        // another thread cannot see STATE_GO_OPERATING with the partitions half chosen.
        std::lock_guard<std::mutex> g(mStateLock);
        mState = STATE_GO_OPERATING;
        mHDDMgrEventValid = true;
        mEvent = START_AUTOMATISM;
        mTrigger = trigPartitionsJobAccomplished;
        for (SPartition& p : mPartitionInfo)
        {
            HM_ASSERT(!(p.stateFlags & (PARTITION_REQ_ACTIVITY_MASK | PARTITION_ACTIVITY_AUTOMATISMS)));
            uint32_t const af = p.cfg->automatismFlags;
            if (isMaster(p))
            {
                if (af & AUTOMATISM_FG_MOUNT_MASK)
                    p.stateFlags |= PARTITION_ACTIVITY_AUTOMATISMS;
            }
            else
            {
                // Reads a bit this same loop has set for the master, so masters must come before
                // their dependents in mPartitionInfo; otherwise the assertion below would fail for
                // a dependent that is to be mounted.
                bool const masterAuto =
                    mPartitionInfo[size_t(p.masterPartition)].stateFlags & PARTITION_ACTIVITY_AUTOMATISMS;
                if (af & AUTOMATISM_FG_MOUNT_MASK)
                    HM_ASSERT(masterAuto);
                // A dependent without a mount flag of its own still takes part when its master
                // does, as checking or formatting the master concerns it too.
                if ((af & AUTOMATISM_FG_MOUNT_MASK) || masterAuto)
                    p.stateFlags |= PARTITION_ACTIVITY_AUTOMATISMS;
            }
            // Cleared so that recomputeMountedLocked() counts mounts of this pass and not of an
            // earlier one.
            if (af & AUTOMATISM_FG_MOUNT_MASK)
                p.stateFlags &= ~uint32_t(PARTITION_FG_WAS_MOUNTED);
        }
        mNotAllMounted = false;
    }
    // Called without mStateLock, as are the other attribute updates here. The STARTED bits are set
    // after this update.
    updateAttributes(-1);
    {
        std::lock_guard<std::mutex> g(mStateLock);
        for (SPartition& p : mPartitionInfo)
            if (p.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS)
                p.stateFlags |= PARTITION_FG_AUTOMATISMS_STARTED;
    }
    HM_LOG(LOG_DETAIL, "STATE_NOT_OPERATING : switch to 'STATE_GO_OPERATING' state...");
    HM_LOG(LOG_DETAIL, "start partition automatisms...");
    // True means that the whole pass ended in this call. False means that a utility is running,
    // and a later call with start == false carries on.
    if (doProcessAutomatisms(true))
        finishOperating();
}

void CPartitionHandler::finishOperating()
{
    {
        std::lock_guard<std::mutex> g(mStateLock);
        // The state is changed before the trigger is raised, so whoever reacts to the trigger
        // already finds STATE_OPERATING.
        mState = STATE_OPERATING;
        mHDDMgrEventValid = false;
    }
    updateAttributes(-1);
    HM_LOG(LOG_DETAIL, "partition automatisms finished");
    raise(trigPartitionsJobAccomplished);
}

// Goes by the WAS_MOUNTED bits of the partitions configured for mounting; others do not count.
// With none configured the result is true. The caller holds mStateLock.
bool CPartitionHandler::recomputeMountedLocked()
{
    bool all = true;
    for (const SPartition& p : mPartitionInfo)
        if ((p.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK) && !(p.stateFlags & PARTITION_FG_WAS_MOUNTED))
        {
            all = false;
            break;
        }
    mNotAllMounted = !all;
    mAllMounted = all;
    return all;
}

// Picks the next step for a master from its flags and counters alone and changes nothing itself.
// The caller holds mStateLock, carries out the step and records the outcome in the flags, which
// leads the next call to another choice. A master with a check before mounting goes through CHECK,
// CHECK_IN_PROGRESS and then, if the result permits, MOUNT.
int CPartitionHandler::nextAutomatismLocked(const SPartition& m) const
{
    uint32_t const f = m.stateFlags;
    uint32_t const af = m.cfg->automatismFlags;
    // Within the mask 0x1006 just the automatisms bit may be set; any other bit in it ends the
    // work on this master.
    if (!(f & PARTITION_FG_PRESENT) || (f & 0x1006) != PARTITION_ACTIVITY_AUTOMATISMS)
        return AUTOMATISM_DONE;
    // Two attempts are the limit: the first mount and one more after a check or format.
    if (m.mountAttempts >= 2)
        return AUTOMATISM_DONE;
    if (f & PARTITION_FG_CHECKING)
        return AUTOMATISM_CHECK_IN_PROGRESS;
    if (f & PARTITION_FG_FORMATTING)
        return AUTOMATISM_FORMAT_IN_PROGRESS;
    // A check comes either before the first mount or after one attempt, depending on the
    // configuration. A bit from 0x40060 rules out a further check.
    if (!(f & 0x40060) && ((m.mountAttempts == 0 && (af & AUTOMATISM_FG_CHECK_BEFORE_MOUNT_MASK)) ||
                           (m.mountAttempts == 1 && (af & AUTOMATISM_FG_CHECK_ON_MOUNT_ERROR_MASK))))
        return AUTOMATISM_CHECK;
    if (!(f & 0x80300))
    {
        // With this option a format depends on the mount error alone: it must equal the configured
        // one after exactly one attempt. The check status is then not looked at.
        if (af & AUTOMATISM_FG_FORMAT_ON_SPECIFIC_MOUNT_ERROR)
        {
            if (m.lastMountError == m.cfg->mountSpecificError && m.mountAttempts == 1)
                return AUTOMATISM_FORMAT;
        }
        else if ((f & PARTITION_FG_CHECK_FAILED) && m.checkUtilInfo && m.lastCheckStatus != m.checkUtilInfo->okStatus &&
                 ((af & AUTOMATISM_FG_FORMAT_ON_ERROR_MASK) || ((af & AUTOMATISM_FG_FORMAT_ON_SPECIFIC_ERROR_MASK) &&
                                                                m.lastCheckStatus == m.checkUtilInfo->specificError)))
            return AUTOMATISM_FORMAT;
    }
    if (af & AUTOMATISM_FG_MOUNT_MASK)
    {
        if (!(af & (AUTOMATISM_FG_MOUNT_ON_CHECK_ERROR_MASK | AUTOMATISM_FG_FORMAT_ON_SPECIFIC_MOUNT_ERROR)))
        {
            // Stops the mount when 0x40 is set while 0x20 and 0x100 are clear. So 0x40 alone
            // blocks it, while 0x60 and 0x140 let it through.
            if ((f & 0x160) != 0x40)
                return AUTOMATISM_MOUNT;
        }
        else if (!(f & PARTITION_FG_FORMAT_FAILED))
            return AUTOMATISM_MOUNT;
    }
    return AUTOMATISM_DONE;
}

void CPartitionHandler::detectMounted(SPartition& m)
{
    const char* const mp = m.cfg->mountPoint;
    HM_LOG(LOG_DETAIL, "Check for <%s> partition device to be mounted on <%s>", m.cfg->device, mp);
    // A master that is not mounted is left as it is, for earlyMount() and the main loop to deal
    // with.
    if (!mountedOn(m))
        return;
    dtcMounted(m);
    HM_LOG(LOG_DETAIL, "Get <%s> partition mount mode", mp);
    struct statvfs st;
    // Without the mount mode nothing is recorded, and the master stays in the automatisms.
    if (plat_statvfs(mp, &st) != 0)
    {
        HM_LOG(LOG_ERROR, "statvfs() on <%s> partition failed with <%s>", mp, strerror(errno));
        return;
    }
    bool const ro = st.f_flag & ST_RDONLY;
    mWALogic.notifyMountState(m.index, ro ? CWALogic::MODE_RO : CWALogic::MODE_RW);
    {
        std::lock_guard<std::mutex> g(mStateLock);
        m.stateFlags |=
            PARTITION_FG_PRESENT | PARTITION_FG_WAS_MOUNTED | (ro ? PARTITION_FG_MOUNTED_RO : PARTITION_FG_MOUNTED_RW);
        // A mounted master proves the drive partition is there, so its dependents are marked
        // present with it.
        for (SPartition& s : mPartitionInfo)
            if (s.masterPartition == m.index)
                s.stateFlags |= PARTITION_FG_PRESENT;
    }
    if (m.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK)
    {
        // The mount found may differ from the configured mode. It is then mounted again in the
        // configured one: read-only in place of read-write, or the reverse.
        bool const cfgRo = m.cfg->mountFlags & PLAT_MOUNT_READONLY;
        if (cfgRo && !ro)
            mount(m, MOUNT_RO);
        else if (!cfgRo && ro)
            mount(m, MOUNT_RW);
    }
    HM_LOG(LOG_NOTICE, "<%s> partition device is already mounted on <%s>, skip all automatisms", m.cfg->device, mp);
    for (SPartition& s : mPartitionInfo)
    {
        if (s.masterPartition != m.index)
            continue;
        if (mountedOn(s))
        {
            {
                std::lock_guard<std::mutex> g(mStateLock);
                // Dependents are recorded as read-only, the same mode in which this code mounts
                // them.
                s.stateFlags |= PARTITION_FG_PRESENT | PARTITION_FG_WAS_MOUNTED | PARTITION_FG_MOUNTED_RO;
            }
            mWALogic.notifyMountState(s.index, CWALogic::MODE_RO);
        }
        else if (s.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK)
            mount(s, MOUNT_RO);
    }
    // Comes last, after the dependents have been handled. It takes the master out of the pass, so
    // a mounted partition is neither checked nor formatted.
    markDone(m);
}

void CPartitionHandler::earlyMount(SPartition& m)
{
    uint32_t const af = m.cfg->automatismFlags;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        // Masters that need a check first are left to the main loop, as is one with a bit from 0x6
        // set. The lock ends with this block, before mount() is called.
        if ((m.stateFlags & 0x6) || !(af & AUTOMATISM_FG_MOUNT_MASK) || (af & AUTOMATISM_FG_CHECK_BEFORE_MOUNT_MASK))
            return;
    }
    // After success the dependents follow and the master is done. After a failure it stays in the
    // pass if a check or a format may follow a mount error; otherwise it is done as well, since
    // the main loop has no remedy for it.
    if (mount(m, (m.cfg->mountFlags & PLAT_MOUNT_READONLY) ? MOUNT_RO : MOUNT_RW) == 0)
    {
        mountSlaves(m, true);
        markDone(m);
    }
    else if (!(af & (AUTOMATISM_FG_CHECK_ON_MOUNT_ERROR_MASK | AUTOMATISM_FG_FORMAT_ON_SPECIFIC_MOUNT_ERROR)))
        markDone(m);
}

// Mounts the configured dependents of a master, so the master must be mounted already. With
// onlyAutomatisms set, those no longer taking part in the pass are left out.
void CPartitionHandler::mountSlaves(SPartition& m, bool onlyAutomatisms)
{
    for (SPartition& s : mPartitionInfo)
    {
        if (s.masterPartition != m.index || !(s.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK))
            continue;
        if (onlyAutomatisms)
        {
            std::lock_guard<std::mutex> g(mStateLock);
            if (!(s.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS))
                continue;
        }
        mount(s, MOUNT_RO);
    }
}

void CPartitionHandler::markDone(SPartition& m)
{
    {
        std::lock_guard<std::mutex> g(mStateLock);
        // Makes a second call for the same master harmless: its bits are not touched and no
        // attributes are updated.
        if (!(m.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS))
            return;
        for (SPartition& p : mPartitionInfo)
            if (&p == &m || p.masterPartition == m.index)
                p.stateFlags =
                    (p.stateFlags & ~uint32_t(PARTITION_FG_AUTOMATISMS_STARTED)) | PARTITION_FG_AUTOMATISMS_DONE;
    }
    // The update goes out with the DONE bits set and the activity bits still present. Those are
    // cleared afterwards, and from then on the main loop no longer picks this master.
    updateAttributes(m.index);
    std::lock_guard<std::mutex> g(mStateLock);
    m.stateFlags &= ~uint32_t(PARTITION_ACTIVITY_AUTOMATISMS);
    for (SPartition& p : mPartitionInfo)
        if (p.masterPartition == m.index)
            p.stateFlags &= ~uint32_t(PARTITION_ACTIVITY_AUTOMATISMS | PARTITION_ACTIVITY_MASTER_BUSY);
}

// Runs the pass until it is complete or a utility has to be waited for. Nothing about the progress
// is kept in local variables: flags, counters and pid hold it, so a later call with start == false
// finds the same master again and goes on from there.
bool CPartitionHandler::doProcessAutomatisms(bool start)
{
    if (start)
    {
        // Existing mounts are detected for all masters first, so that early mounting does not
        // touch those already done.
        for (SPartition& m : mPartitionInfo)
            if (isMaster(m))
                detectMounted(m);
        HM_LOG(LOG_DETAIL, "Start early mounting process : try to mount partitions that don`t need to be "
                           "checked/formatted");
        for (SPartition& m : mPartitionInfo)
            if (isMaster(m))
                earlyMount(m);
        HM_LOG(LOG_DETAIL, "'Early mounting' process finished");
    }
    for (;;)
    {
        SPartition* m = nullptr;
        bool report = false, all = false;
        {
            std::lock_guard<std::mutex> g(mStateLock);
            // The first master still active is taken, in table order. As the pass returns while a
            // utility runs, it has just one utility going at a time.
            for (SPartition& p : mPartitionInfo)
                if (isMaster(p) && (p.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS))
                {
                    m = &p;
                    break;
                }
            if (!m)
            {
                all = recomputeMountedLocked();
                report = true;
            }
        }
        if (report)
        {
            // Reported after the lock is released, with the result computed under it.
            mDtc.reportConfiguredPartitionsMountState(all);
            return true;
        }
        HM_LOG(LOG_DETAIL, "Process partition <%s>", m->cfg->mountPoint);
        // Decides anew after each step until the master is done. Every step must leave a trace in
        // the flags or counters, or the same choice would come up again without end.
        for (bool next = false; !next;)
        {
            int a;
            {
                std::lock_guard<std::mutex> g(mStateLock);
                a = nextAutomatismLocked(*m);
            }
            HM_LOG(LOG_DETAIL, "<%s> partition : do '%s' automatism", m->cfg->mountPoint, automatismName(a));
            switch (a)
            {
            case AUTOMATISM_CHECK:
            case AUTOMATISM_FORMAT:
            {
                bool const check = a == AUTOMATISM_CHECK;
                pid_t pid = -1;
                // The utility info is dereferenced here, so a configuration that permits a check
                // or a format has to supply the matching one.
                int const rc = startUtility(*m, check ? *m->checkUtilInfo : *m->formatUtilInfo, pid);
                if (rc != 0)
                {
                    {
                        std::lock_guard<std::mutex> g(mStateLock);
                        // Records that the utility did not run; the break leaves just the switch,
                        // and the next round chooses what to do without it.
                        m->stateFlags |= check ? PARTITION_FG_CHECK_NOT_DONE : PARTITION_FG_FORMAT_NOT_DONE;
                    }
                    HM_LOG(LOG_ERROR, "Failed to run <%s> partition %s utility with <%s>", m->cfg->device,
                           check ? "check" : "format", strerror(rc));
                    break;
                }
                {
                    std::lock_guard<std::mutex> g(mStateLock);
                    // The pid and the running bit are set together, so the next call finds the
                    // child that belongs to the IN_PROGRESS step.
                    m->pid = pid;
                    m->stateFlags |= check ? PARTITION_FG_CHECKING : PARTITION_FG_FORMATTING;
                }
                updateAttributes(m->index);
                return false; // goes on at the child's SIGCHLD
            }
            case AUTOMATISM_CHECK_IN_PROGRESS:
            case AUTOMATISM_FORMAT_IN_PROGRESS:
            {
                bool const check = a == AUTOMATISM_CHECK_IN_PROGRESS;
                const char* const what = check ? "check" : "format";
                uint32_t const running = check ? PARTITION_FG_CHECKING : PARTITION_FG_FORMATTING;
                pid_t pid;
                {
                    std::lock_guard<std::mutex> g(mStateLock);
                    pid = m->pid;
                }
                siginfo_t si;
                int const rc = waitEnded(pid, si, false);
                // No error and a si_pid of 0 mean that the child is still running. A call that
                // comes too early, for instance because another child has ended, thus changes
                // nothing.
                if (rc == 0 && si.si_pid == 0)
                    return false;
                if (rc != 0)
                {
                    {
                        std::lock_guard<std::mutex> g(mStateLock);
                        // The child's result cannot be learned any more, so the step counts as not
                        // done and the pass goes on instead of waiting for ever.
                        m->pid = -1;
                        m->stateFlags = (m->stateFlags & ~running) |
                                        (check ? PARTITION_FG_CHECK_NOT_DONE : PARTITION_FG_FORMAT_NOT_DONE);
                    }
                    HM_LOG(LOG_ERROR, "<%s> partition %s status is undefined : waitpid() failed with <%s>",
                           m->cfg->device, what, strerror(rc));
                    break;
                }
                int const status = waitStatus(si);
                int dtc;
                {
                    std::lock_guard<std::mutex> g(mStateLock);
                    // Forgotten before the reap below. Until then the ended child still occupies
                    // its pid, so cancel() and unmountAll() cannot signal a foreign process that
                    // got the same number.
                    m->pid = -1;
                    m->stateFlags &= ~running;
                    evaluateStatusLocked(*m, check, status, dtc);
                }
                // The DTC is worked out under the lock but reported after its release.
                reportUtilityDtc(*m, check, dtc);
                updateAttributes(m->index);
                HM_LOG(LOG_NOTICE, "<%s> partition %s result : %s", m->cfg->device, what,
                       statusText(status, check ? m->checkUtilInfo->okStatus : m->formatUtilInfo->okStatus));
                if (int const r = reap(pid, false))
                    HM_LOG(LOG_ERROR, "Getting out of %s process zombie for <%s> partition failed with <%s>",
                           check ? "checking" : "formatting", m->cfg->device, strerror(r));
                break;
            }
            case AUTOMATISM_MOUNT:
            {
                int const rc = mount(*m, (m->cfg->mountFlags & PLAT_MOUNT_READONLY) ? MOUNT_RO : MOUNT_RW);
                // A failure does not end the master's turn: the next round may choose a check or a
                // format, or give up, by mountAttempts and lastMountError.
                if (rc != 0)
                    HM_LOG(LOG_ERROR, "Failed to mount <%s> partition with <%s>", m->cfg->device, strerror(rc));
                else
                    mountSlaves(*m, false);
                break;
            }
            default:
                markDone(*m);
                HM_LOG(LOG_NOTICE, "Performed automatisms for <%s> partition%s", m->cfg->mountPoint,
                       m->slavePartitionsCnt ? " and all of its slave partitions" : "");
                // Leaves the inner loop, and the outer one looks for the next active master.
                next = true;
                break;
            }
        }
    }
}

void CPartitionHandler::cancel()
{
    std::vector<pid_t> pids;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        // Set now but raised in completeUnmount(), once the last partition has been dealt with.
        mTrigger = trigPartitionsJobCanceled;
        mState = STATE_GO_NOT_OPERATING;
        // Counts the partitions still to be dealt with. Each master takes off itself and its
        // dependents: with one master having two dependents and another having none, 4 goes to 1
        // and then to 0.
        mGoNotOperatingUnmountCnt = mPartitionInfoCnt;
        for (const SPartition& p : mPartitionInfo)
            if (p.pid > 0)
            {
                HM_LOG(LOG_NOTICE, "send SIGTERM signal to %i process", int(p.pid));
                // Sent under the lock because a pid is forgotten under it before the child is
                // reaped, so the number still belongs to the child. The test for a positive pid
                // matters, as kill() with 0 or -1 would reach whole groups of processes.
                if (::kill(p.pid, SIGTERM) != 0)
                    HM_LOG(LOG_ERROR, "kill() failed with <%s>", strerror(errno));
            }
    }
    // Armed before the waits below, because these block until the utilities have ended.
    armExitTimer(false);
    std::vector<SPartition*> waits;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        for (SPartition& p : mPartitionInfo)
        {
            if (!(p.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS))
                continue;
            // With the activity bit gone, the automatisms pass no longer picks this partition.
            p.stateFlags = (p.stateFlags | PARTITION_FG_AUTOMATISMS_INTERRUPTED) &
                           ~uint32_t(PARTITION_ACTIVITY_AUTOMATISMS | PARTITION_FG_AUTOMATISMS_STARTED);
            if (p.pid > 0)
            {
                // The utility is being stopped, so its result is not evaluated and the step is
                // noted as not done.
                if (p.stateFlags & PARTITION_FG_CHECKING)
                    p.stateFlags = (p.stateFlags & ~uint32_t(PARTITION_FG_CHECKING)) | PARTITION_FG_CHECK_NOT_DONE;
                if (p.stateFlags & PARTITION_FG_FORMATTING)
                    p.stateFlags = (p.stateFlags & ~uint32_t(PARTITION_FG_FORMATTING)) | PARTITION_FG_FORMAT_NOT_DONE;
                waits.push_back(&p);
            }
        }
    }
    // Done outside the lock, because waitUtility() takes mStateLock itself.
    for (SPartition* p : waits)
    {
        HM_LOG(LOG_NOTICE, "Wait for the <%s> partition util to exit...", p->cfg->mountPoint);
        waitUtility(*p, "Waiting for checking process for <%s> partition failed with <%s>");
    }
    HM_LOG(LOG_NOTICE, "Automatisms interrupted");
    // False, since state, trigger and counter were already set at the top.
    unmountAll(false);
}

// Waits without reaping, forgets the pid under the state lock, then reaps:
// the exit timer never signals a pid the system may have given away.
void CPartitionHandler::waitUtility(SPartition& p, const char* failure)
{
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        pid = p.pid;
    }
    if (pid <= 0)
        return;
    siginfo_t si;
    if (int const rc = waitEnded(pid, si, true))
        HM_LOG(LOG_ERROR, failure, p.cfg->device, strerror(rc));
    {
        std::lock_guard<std::mutex> g(mStateLock);
        p.pid = -1;
    }
    reap(pid, true);
    HM_LOG(LOG_DETAIL, "<%s> partition utility (pid %i) reaped", p.cfg->mountPoint, int(pid));
}

void CPartitionHandler::armExitTimer(bool periodic)
{
    std::lock_guard<std::mutex> g(mTimerIdLock);
    // While an id is stored further calls do nothing, so the single-shot timer of cancel() is not
    // replaced when unmountAll() asks for a periodic one.
    if (mUtilityExitTimer != -1)
        return;
    int const id = mGate.addTimer(CITCGate::TC_PARTITION_HANDLER, 3000, periodic ? 3000 : 0);
    if (id > 0)
        mUtilityExitTimer = id;
    else
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to create the utility exit timer with <%i>", kWho, id);
}

// Starts the unmounting of all partitions, either from normal operation or as the second half of
// cancel(). Masters that are free are unmounted here; one tied up in a request is just marked, and
// the counter stays above zero until it is dealt with.
void CPartitionHandler::unmountAll(bool fromOperating)
{
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (fromOperating)
        {
            for (SPartition& p : mPartitionInfo)
                p.stateFlags &= ~uint32_t(PARTITION_FG_STATE_VERIFY);
            mTrigger = trigPartitionsJobCanceled;
            mState = STATE_GO_NOT_OPERATING;
            mGoNotOperatingUnmountCnt = mPartitionInfoCnt;
        }
        HM_ASSERT(mGoNotOperatingUnmountCnt == mPartitionInfoCnt);
    }
    armExitTimer(true);
    std::vector<SPartition*> masters;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        for (SPartition& p : mPartitionInfo)
        {
            bool const busy = p.stateFlags & 0x3C000;
            if ((p.stateFlags & PARTITION_FG_PRESENT) && (p.stateFlags & 0x6))
            {
                if (!busy)
                    p.stateFlags |= PARTITION_FG_UNMOUNT_PENDING;
            }
            else if (!busy) // one in a request belongs to its request
                resetLocked(p);
        }
        for (SPartition& m : mPartitionInfo)
        {
            if (!isMaster(m))
                continue;
            if (!(m.stateFlags & PARTITION_FG_PRESENT))
            {
                // An absent master has nothing to unmount, so its whole group is counted off at
                // once.
                mGoNotOperatingUnmountCnt -= 1 + m.slavePartitionsCnt;
                continue;
            }
            if (m.pid > 0)
            {
                HM_LOG(LOG_NOTICE, "send SIGTERM signal to %i process", int(m.pid));
                if (::kill(m.pid, SIGTERM) != 0)
                    HM_LOG(LOG_ERROR, "kill() failed with <%s>", strerror(errno));
            }
            bool busy = m.stateFlags & 0x3C000;
            // One busy dependent holds back the whole group, because the master cannot be
            // unmounted before it.
            for (const SPartition& s : mPartitionInfo)
                if (s.masterPartition == m.index && (s.stateFlags & 0x3C000))
                    busy = true;
            if (busy)
            {
                m.unmountLeft = true;
                m.stateFlags |= PARTITION_FG_UNMOUNT_PENDING;
            }
            else
                masters.push_back(&m);
        }
    }
    // The list was built under the lock but is worked off without it, as unmountMaster() locks for
    // itself.
    for (SPartition* m : masters)
        unmountMaster(*m);
    // Needed even if the list was empty: with all masters absent the counter is already zero, and
    // no other event would complete the unmount.
    completeUnmountWhenDone();
}

void CPartitionHandler::unmountMaster(SPartition& m)
{
    // Dependents go first and the master last, the reverse of the mounting order.
    for (SPartition& s : mPartitionInfo)
        if (s.masterPartition == m.index && (stateFlags(s.index) & 0x6))
            mount(s, MOUNT_UNMOUNT);
    if (stateFlags(m.index) & 0x6)
        mount(m, MOUNT_UNMOUNT);
    {
        std::lock_guard<std::mutex> g(mStateLock);
        // The group is counted off whatever mount() returned, so a failed unmount does not keep
        // the handler in STATE_GO_NOT_OPERATING.
        mGoNotOperatingUnmountCnt -= 1 + m.slavePartitionsCnt;
        m.unmountLeft = false;
        for (SPartition& p : mPartitionInfo)
            if (&p == &m || p.masterPartition == m.index)
                resetLocked(p);
    }
    updateAttributes(m.index);
}

void CPartitionHandler::completeUnmountWhenDone()
{
    bool done;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        HM_LOG(LOG_DETAIL, "%i partitions to unmount left", mGoNotOperatingUnmountCnt);
        // Evaluated under the lock and acted on after it, since completeUnmount() takes mStateLock
        // again.
        done = mGoNotOperatingUnmountCnt == 0;
    }
    if (done)
        completeUnmount();
}

void CPartitionHandler::completeUnmount()
{
    {
        // The timer is killed and its id reset in one section, so armExitTimer() sees either the
        // old timer or none.
        std::lock_guard<std::mutex> g(mTimerIdLock);
        if (mUtilityExitTimer != -1)
            mGate.killTimer(mUtilityExitTimer);
        mUtilityExitTimer = -1;
    }
    int trigger;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        mHDDMgrEventValid = false;
        // The final state is in place before the trigger is raised. The trigger is copied under
        // the lock because raise() is called without it.
        mState = STATE_NOT_OPERATING;
        trigger = mTrigger;
    }
    HM_LOG(LOG_DETAIL, "all partitions unmounted");
    raise(trigger);
}

} // namespace NHddMgrGeneral
