// The clients' requests on one partition: mount mode, check, format, file
// system information and the lookup by path.
#include <hddmgr_core/PartitionHandler.hpp>

#include "PartitionUtil.hpp"

#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/ITCGate.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/fsys.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

using namespace HMCommon;

namespace NHddMgrGeneral
{

namespace
{
const char kReqWho[] = "CPartitionHandler";
} // namespace

using namespace partition_util;

int CPartitionHandler::reserveLocked(SPartition& p, uint32_t activity)
{
    if (!(p.stateFlags & PARTITION_FG_PRESENT))
        return RES_NOT_PRESENT;
    if (!isMaster(p))
    {
        if (p.stateFlags & (PARTITION_ACTIVITY_AUTOMATISMS | PARTITION_ACTIVITY_REQ_MOUNT_MODE))
            return RES_BUSY;
        if (p.stateFlags & PARTITION_ACTIVITY_MASTER_BUSY)
            return RES_MASTER_BUSY;
        HM_ASSERT(activity == PARTITION_ACTIVITY_REQ_MOUNT_MODE);
        SPartition& m = mPartitionInfo[size_t(p.masterPartition)];
        m.stateFlags |= PARTITION_ACTIVITY_SLAVE_BUSY;
        for (SPartition& s : mPartitionInfo)
            if (s.masterPartition == m.index && &s != &p)
                s.stateFlags |= PARTITION_ACTIVITY_MASTER_BUSY;
        p.stateFlags |= activity;
        return RES_DONE;
    }
    if (p.stateFlags & (PARTITION_ACTIVITY_AUTOMATISMS | PARTITION_REQ_ACTIVITY_MASK))
        return RES_BUSY;
    if (p.stateFlags & PARTITION_ACTIVITY_SLAVE_BUSY)
        return RES_SLAVE_BUSY;
    for (SPartition& s : mPartitionInfo)
        if (s.masterPartition == p.index)
        {
            HM_ASSERT(!(s.stateFlags & 0x3F000));
            s.stateFlags |= PARTITION_ACTIVITY_MASTER_BUSY;
        }
    p.stateFlags |= activity;
    return RES_DONE;
}

void CPartitionHandler::releaseLocked(SPartition& p, uint32_t activity)
{
    SPartition& m = masterOf(p);
    m.stateFlags &= ~uint32_t(PARTITION_ACTIVITY_SLAVE_BUSY);
    for (SPartition& s : mPartitionInfo)
        if (s.masterPartition == m.index)
            s.stateFlags &= ~uint32_t(PARTITION_ACTIVITY_MASTER_BUSY);
    p.stateFlags &= ~activity;
}

void CPartitionHandler::remountMarked(SPartition& m)
{
    for (SPartition& s : mPartitionInfo)
    {
        if (s.masterPartition != m.index)
            continue;
        bool marked;
        {
            std::lock_guard<std::mutex> g(mStateLock);
            marked = s.stateFlags & PARTITION_FG_REMOUNT_PENDING;
            s.stateFlags &= ~uint32_t(PARTITION_FG_REMOUNT_PENDING);
        }
        if (marked)
            mount(s, MOUNT_RO);
    }
}

int CPartitionHandler::changeMountMode(SPartition& p, int mode, int& err)
{
    err = 0;
    if (!isMaster(p))
    {
        HM_ASSERT(!(p.masterPartition >= 0 && mode == MOUNT_RW));
        SPartition& m = mPartitionInfo[size_t(p.masterPartition)];
        if (mode == MOUNT_RO && !(stateFlags(m.index) & 0x6) && mount(m, MOUNT_RO) != 0)
        {
            err = errno;
            return RES_MASTER_NOT_MOUNTED;
        }
        err = mount(p, mode);
        return err ? RES_FAILED : RES_DONE;
    }
    if (p.slavePartitionsCnt > 0 && mode == MOUNT_UNMOUNT)
    {
        for (SPartition& s : mPartitionInfo)
        {
            if (s.masterPartition != p.index || !(stateFlags(s.index) & 0x6))
                continue;
            if (int const rc = mount(s, MOUNT_UNMOUNT))
            {
                err = rc;
                remountMarked(p);
                return RES_SLAVE_UNMOUNT_FAILED;
            }
            std::lock_guard<std::mutex> g(mStateLock);
            s.stateFlags |= PARTITION_FG_REMOUNT_PENDING;
        }
        if (int const rc = mount(p, MOUNT_UNMOUNT))
        {
            err = rc;
            remountMarked(p);
            return RES_FAILED;
        }
        return RES_DONE;
    }
    err = mount(p, mode);
    return err ? RES_FAILED : RES_DONE;
}

int CPartitionHandler::runSetMountMode(SMountModeTask& t)
{
    SPartition& p = mPartitionInfo[size_t(t.partition)];
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (mState != STATE_GO_OPERATING && mState != STATE_OPERATING)
            return t.result = RES_NOT_ACCEPTED;
        if (!isMaster(p) && t.mode == MOUNT_RW)
        {
            *t.err = 0;
            return t.result = RES_INVALID;
        }
        if (int const rc = reserveLocked(p, PARTITION_ACTIVITY_REQ_MOUNT_MODE))
            return t.result = rc;
    }
    int rc = changeMountMode(p, t.mode, *t.err);
    if (rc == RES_FAILED)
        rc = RES_MOUNT_MODE_FAILED;
    bool finished;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        releaseLocked(p, PARTITION_ACTIVITY_REQ_MOUNT_MODE);
        finished = mState == STATE_GO_NOT_OPERATING;
    }
    if (finished)
        mGate.sendPartitionEventPulse(~int32_t(p.index));
    return t.result = rc;
}

int CPartitionHandler::runUtilityTask(SUtilityTask& t, bool check)
{
    SPartition& p = mPartitionInfo[size_t(t.partition)];
    uint32_t const activity = check ? PARTITION_ACTIVITY_REQ_CHECKING : PARTITION_ACTIVITY_REQ_FORMATTING;
    int remembered;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (mState != STATE_GO_OPERATING && mState != STATE_OPERATING)
            return t.result = RES_NOT_ACCEPTED;
        if (!(check ? p.checkUtilInfo : p.formatUtilInfo))
            return t.result = RES_NO_UTILITY;
        if (!isMaster(p))
            return t.result = RES_INVALID; // the checks run on the master, with its dependents
        if (int const rc = reserveLocked(p, activity))
            return t.result = rc;
        remembered = (p.stateFlags & PARTITION_FG_MOUNTED_RO)   ? MOUNT_RO
                     : (p.stateFlags & PARTITION_FG_MOUNTED_RW) ? MOUNT_RW
                                                                : MOUNT_UNMOUNT;
    }
    int rc = changeMountMode(p, MOUNT_UNMOUNT, *t.err);
    if (rc == RES_DONE)
    {
        rc = runUtilityOnRequest(p, check, *t.err);
        bool stopping;
        {
            std::lock_guard<std::mutex> g(mStateLock);
            stopping = mState == STATE_GO_NOT_OPERATING;
        }
        if (stopping || (rc != RES_DONE && rc != RES_FAILED))
        {
            std::lock_guard<std::mutex> g(mStateLock);
            for (SPartition& s : mPartitionInfo)
                if (s.masterPartition == p.index)
                    s.stateFlags &= ~uint32_t(PARTITION_FG_REMOUNT_PENDING);
        }
        else if (!check && rc == RES_DONE)
        {
            // The dependents lived in the old file system.
            mount(p, remembered);
            std::lock_guard<std::mutex> g(mStateLock);
            for (SPartition& s : mPartitionInfo)
                if (s.masterPartition == p.index)
                    s.stateFlags &= ~uint32_t(PARTITION_FG_REMOUNT_PENDING);
        }
        else if (mount(p, remembered) == 0 && (stateFlags(p.index) & 0x6))
            remountMarked(p);
        else
        {
            std::lock_guard<std::mutex> g(mStateLock);
            for (SPartition& s : mPartitionInfo)
                if (s.masterPartition == p.index)
                    s.stateFlags &= ~uint32_t(PARTITION_FG_REMOUNT_PENDING);
        }
    }
    bool finished;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        releaseLocked(p, activity);
        finished = mState == STATE_GO_NOT_OPERATING;
    }
    updateAttributes(p.index);
    if (finished)
        mGate.sendPartitionEventPulse(~int32_t(p.index));
    return t.result = rc;
}

int CPartitionHandler::runUtilityOnRequest(SPartition& p, bool check, int& err)
{
    const SUtility& u = check ? *p.checkUtilInfo : *p.formatUtilInfo;
    const char* const device = p.cfg->device;
    uint32_t const running = check ? PARTITION_FG_CHECKING : PARTITION_FG_FORMATTING;
    uint32_t const notDone = check ? PARTITION_FG_CHECK_NOT_DONE : PARTITION_FG_FORMAT_NOT_DONE;
    HM_LOG(LOG_NOTICE, "Running <%s> partition %s utility using explicit priority %i", device,
           check ? "check" : "formatting", int(u.relPriority));
    pid_t pid = -1;
    if (int const rc = startUtility(p, u, pid))
    {
        err = rc;
        {
            std::lock_guard<std::mutex> g(mStateLock);
            p.stateFlags |= notDone;
        }
        HM_LOG(LOG_ERROR, "Running <%s> partition %s utility failed with <%s>", device, check ? "check" : "formatting",
               strerror(rc));
        return RES_FAILED;
    }
    {
        std::lock_guard<std::mutex> g(mStateLock);
        p.stateFlags |= running;
    }
    updateAttributes(p.index);
    SUtilityPidTask set{pid, p.index, 0};
    processTask(CTaskInfo{SET_UTILITY_PID, &set});

    // Waits without reaping; the pid is forgotten under the lock before the reap.
    siginfo_t si;
    int rc;
    for (;;)
    {
        std::memset(&si, 0, sizeof si);
        rc = ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOWAIT) == 0 ? 0 : errno;
        if (rc != EINTR)
            break;
    }
    SUtilityPidTask clear{-1, p.index, 0};
    if (rc != 0)
    {
        err = rc;
        processTask(CTaskInfo{SET_UTILITY_PID, &clear});
        {
            std::lock_guard<std::mutex> g(mStateLock);
            p.stateFlags = (p.stateFlags & ~running) | notDone;
        }
        updateAttributes(p.index);
        HM_LOG(LOG_ERROR, "<%s> partition %s status undefined : waitpid() failed with <%s>", device,
               check ? "check" : "format", strerror(rc));
        return RES_FAILED;
    }
    processTask(CTaskInfo{SET_UTILITY_PID, &clear});
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR)
    {
    }
    int const status = waitStatus(si);
    int dtc;
    int result;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        p.stateFlags &= ~running;
        result = evaluateStatusLocked(p, check, status, dtc);
    }
    reportUtilityDtc(p, check, dtc);
    err = result == RES_SIGNALLED ? EINTR : 0;
    updateAttributes(p.index);
    HM_LOG(LOG_NOTICE, "<%s> partition %s result : %s", device, check ? "check" : "format",
           statusText(status, u.okStatus));
    HM_LOG(LOG_NOTICE, "<%s> : partition %s utility returned %i", device, check ? "check" : "format", status);
    return result;
}

// While stopping, the pid stays in the record until the request clears it
// after its wait, so that the exit timer's SIGKILL still reaches it.
int CPartitionHandler::runSetUtilityPid(SUtilityPidTask& t)
{
    std::lock_guard<std::mutex> g(mStateLock);
    SPartition& p = mPartitionInfo[size_t(t.partition)];
    switch (mState)
    {
    case STATE_GO_OPERATING:
    case STATE_OPERATING:
        p.pid = t.pid;
        return t.result = 0;
    case STATE_GO_NOT_OPERATING:
        p.pid = t.pid;
        if (t.pid > 0)
        {
            HM_LOG(LOG_NOTICE, "send SIGTERM signal to %i process", int(t.pid));
            if (::kill(t.pid, SIGTERM) != 0)
                HM_LOG(LOG_ERROR, "kill() failed with <%s>", strerror(errno));
        }
        return t.result = 1;
    default:
        p.pid = t.pid;
        HM_LOG(LOG_ERROR, "%s : ERROR: Logic error! TASK_INT_SET_UTILITY_PID event is not expected", kReqWho);
        return t.result = 1;
    }
}

int CPartitionHandler::setMountMode(int partition, int mode, int& err)
{
    if (partition < 0 || partition >= mPartitionInfoCnt || mode < MOUNT_RO || mode > MOUNT_UNMOUNT)
        return RES_INVALID;
    SMountModeTask t{partition, &err, mode, 0};
    return processTask(CTaskInfo{SET_MOUNT_MODE, &t});
}

int CPartitionHandler::checkPartition(int partition, int& err)
{
    if (partition < 0 || partition >= mPartitionInfoCnt)
        return RES_INVALID;
    SUtilityTask t{partition, &err, 0};
    return processTask(CTaskInfo{CHECK_PARTITION, &t});
}

int CPartitionHandler::formatPartition(int partition, int& err)
{
    if (partition < 0 || partition >= mPartitionInfoCnt)
        return RES_INVALID;
    SUtilityTask t{partition, &err, 0};
    return processTask(CTaskInfo{FORMAT_PARTITION, &t});
}

int CPartitionHandler::fsInfo(int& partition, struct statvfs& info, int& err)
{
    if (partition < 0 || partition >= mPartitionInfoCnt)
    {
        partition = -1;
        return RES_DONE;
    }
    if (!mDrive.openDriveAccessScope())
        return RES_NOT_ACCEPTED;
    int const rc = fsInfoInScope(mPartitionInfo[size_t(partition)], info, err);
    mDrive.closeDriveAccessScope();
    return rc;
}

int CPartitionHandler::fsInfoInScope(SPartition& p, struct statvfs& info, int& err)
{
    bool verify = false, present, mounted;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        present = p.stateFlags & PARTITION_FG_PRESENT;
        mounted = p.stateFlags & 0x6;
        if (!present || (!mounted && mState == STATE_OPERATING))
        {
            p.stateFlags |= PARTITION_FG_STATE_VERIFY;
            verify = true;
        }
        else if (!mounted)
            return RES_NOT_MOUNTED;
    }
    if (plat_statvfs(p.cfg->mountPoint, &info) != 0)
    {
        err = errno;
        HM_LOG(LOG_ERROR, "statvfs() on <%s> partition failed with <%s>", p.cfg->mountPoint, strerror(err));
        return !present ? RES_NOT_PRESENT : mounted ? RES_FAILED : RES_NOT_MOUNTED;
    }
    if (!verify)
        return RES_DONE;
    if (!mountedOn(p))
        return RES_NOT_PRESENT;
    dtcMounted(p);
    bool const ro = info.f_flag & ST_RDONLY;
    bool corrected = false;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if ((p.stateFlags & PARTITION_FG_STATE_VERIFY) && mState == STATE_OPERATING)
        {
            if (!(p.stateFlags & PARTITION_FG_PRESENT))
                resetLocked(p);
            p.stateFlags = (p.stateFlags & ~uint32_t(0xE)) | PARTITION_FG_PRESENT |
                           (ro ? PARTITION_FG_MOUNTED_RO : PARTITION_FG_MOUNTED_RW);
            corrected = true;
        }
    }
    if (corrected)
        mWALogic.notifyMountState(p.index, ro ? CWALogic::MODE_RO : CWALogic::MODE_RW);
    updateAttributes(p.index);
    updateSummary();
    HM_LOG(LOG_WARNING, "Partition (dev = <%s>, mountpoint = <%s>) mount mode mismatch detected!", p.cfg->device,
           p.cfg->mountPoint);
    return RES_DONE;
}

// A mount point holds only the path that equals it or goes on with "/".
int CPartitionHandler::partitionByPath(const char* path, bool byDevice)
{
    HM_ASSERT(path != 0);
    if (byDevice)
    {
        for (const SPartition& p : mPartitionInfo)
            if (std::strcmp(p.cfg->device, path) == 0)
                return p.index;
        return -1;
    }
    int found = -1;
    for (int i = mPartitionInfoCnt - 1; i >= 0; --i)
        if (holdsPath(path, mPartitionInfo[size_t(i)].cfg->mountPoint))
        {
            if (found != -1)
                return -1;
            found = i;
        }
    return found;
}

} // namespace NHddMgrGeneral
