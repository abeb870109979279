#include <hddmgr_core/PartitionHandler.hpp>

#include "PartitionUtil.hpp"

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/ITCGate.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

using namespace HMCommon;
using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::SPartitionParams;
using NHddMgrConfigurationData::SUtilParams;
using namespace NHddMgrGeneral::partition_util;

namespace NHddMgrGeneral
{

namespace
{
const char kWho[] = "CPartitionHandler";

// Keeps errno across a scope.
struct SKeepErrno
{
    int saved = errno;
    ~SKeepErrno() { errno = saved; }
};

const char* modeName(int mode)
{
    return mode == CPartitionHandler::MOUNT_RW   ? "READWRITE"
           : mode == CPartitionHandler::MOUNT_RO ? "READONLY"
                                                 : "NOT_MOUNTED";
}

int modeOfFlags(uint32_t flags)
{
    return (flags & CPartitionHandler::PARTITION_FG_MOUNTED_RW)   ? CPartitionHandler::MOUNT_RW
           : (flags & CPartitionHandler::PARTITION_FG_MOUNTED_RO) ? CPartitionHandler::MOUNT_RO
                                                                  : CPartitionHandler::MOUNT_UNMOUNT;
}

uint32_t bitsOfMode(int mode)
{
    return mode == CPartitionHandler::MOUNT_RW   ? uint32_t(CPartitionHandler::PARTITION_FG_MOUNTED_RW)
           : mode == CPartitionHandler::MOUNT_RO ? uint32_t(CPartitionHandler::PARTITION_FG_MOUNTED_RO)
                                                 : 0u;
}

// Waits for the child's end without reaping it; 0 or an errno.
int waitEnded(pid_t pid, siginfo_t& si, bool block)
{
    for (;;)
    {
        std::memset(&si, 0, sizeof si);
        if (::waitid(P_PID, id_t(pid), &si, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

int reap(pid_t pid, bool block)
{
    int st;
    while (::waitpid(pid, &st, block ? 0 : WNOHANG) < 0)
        if (errno != EINTR)
            return errno;
    return 0;
}
} // namespace

template <> void CPartitionHandler::TConsumer<PARTITION_EVENT>::processEvent(const SEventData& data)
{
    mHandler.processPartitionEvent(data.value);
}

template <> void CPartitionHandler::TConsumer<TIMER_EVENT>::processEvent(const SEventData& data)
{
    mHandler.processTimerEvent(data.value);
}

CPartitionHandler::CPartitionHandler(const CConfigData& config, CITCGate& gate, CDtcReporter& dtc, CEideAccess& drive)
    : mConfig(config), mGate(gate), mDtc(dtc), mDrive(drive), mWALogic(*this), mPartitionConsumer(*this),
      mTimerConsumer(*this)
{
    mPrioMin = sched_get_priority_min(SCHED_RR);
    mPrioMax = sched_get_priority_max(SCHED_RR);
    if (mPrioMin < 0 || mPrioMax < 0)
        HM_FATAL("%s : ERROR: Failed to get sheduling priority limits(min=%i,max=%i)", kWho, mPrioMin, mPrioMax);
    int const range = mPrioMax - mPrioMin;
    HM_ASSERT(config.checkRelPriority >= -range && config.checkRelPriority <= range);
    HM_ASSERT(config.formatRelPriority >= -range && config.formatRelPriority <= range);

    auto collect = [](const SUtilParams* checkUtilsParamsList, int32_t priority, std::vector<SUtility>& out)
    {
        for (int i = 0; checkUtilsParamsList && checkUtilsParamsList[i].utilParams; ++i)
        {
            const char* const* params = checkUtilsParamsList[i].utilParams;
            int listLength = 0;
            while (params[listLength])
                ++listLength;
            HM_ASSERT(listLength >= 4 && checkUtilsParamsList[i].utilParams[0]);
            SUtility u;
            u.type = params[0];
            u.command = params[1];
            int argListInd = -1;
            for (int a = 2; a < listLength; ++a)
            {
                if (params[a][0] == '\0' && argListInd == -1)
                    argListInd = a - 2;
                u.args.push_back(params[a]);
            }
            HM_ASSERT(argListInd != -1);
            u.placeholder = argListInd;
            u.okStatus = checkUtilsParamsList[i].okStatus;
            u.specificError = checkUtilsParamsList[i].specificError;
            u.relPriority = priority;
            out.push_back(u);
        }
    };
    collect(config.checkUtils, config.checkRelPriority, mCheckUtils);
    collect(config.formatUtils, config.formatRelPriority, mFormatUtils);
    auto find = [](const std::vector<SUtility>& list, const char* type) -> const SUtility*
    {
        for (const SUtility& u : list)
            if (u.type == type)
                return &u;
        return nullptr;
    };

    int masters = 0;
    for (int i = 0; config.partitionParams && config.partitionParams[i].device; ++i)
    {
        const SPartitionParams* curCfgParams = &config.partitionParams[i];
        HM_ASSERT(curCfgParams->device && curCfgParams->mountPoint && curCfgParams->partitionType);
        uint32_t const f = curCfgParams->automatismFlags;
        HM_ASSERT(!(f & 0x13E) || (f & AUTOMATISM_FG_MOUNT_MASK));
        HM_ASSERT(!((f & AUTOMATISM_FG_DEPENDENT_PARTITION_MASK) && (f & AUTOMATISM_FG_LOAD_PARTITION_BITMAP_MASK)));
        HM_ASSERT(!(f & 0x30) || (f & 0x0C));
        HM_ASSERT((f & 0x30) != 0x30);
        HM_ASSERT((f & 0x0C) != 0x0C);
        HM_ASSERT(!(f & AUTOMATISM_FG_MOUNT_ON_CHECK_ERROR_MASK) || (f & 0x0C));
        HM_ASSERT(
            !((f & AUTOMATISM_FG_CHECK_ON_MOUNT_ERROR_MASK) && (f & AUTOMATISM_FG_FORMAT_ON_SPECIFIC_MOUNT_ERROR)) ||
            !(f & 0x30));
        SPartition p;
        p.cfg = curCfgParams;
        p.index = i;
        const SUtility* checkUtils = find(mCheckUtils, curCfgParams->partitionType);
        const SUtility* formatUtils = find(mFormatUtils, curCfgParams->partitionType);
        HM_ASSERT(checkUtils || !(curCfgParams->automatismFlags & 0x0C));
        HM_ASSERT(formatUtils || !(curCfgParams->automatismFlags & 0x130));
        p.checkUtilInfo = checkUtils;
        p.formatUtilInfo = formatUtils;
        if (f & AUTOMATISM_FG_DEPENDENT_PARTITION_MASK)
        {
            const SPartition* masterPartition = nullptr;
            for (int j = i - 1; j >= 0 && !masterPartition; --j)
                if (holdsPath(curCfgParams->device, mPartitionInfo[j].cfg->mountPoint) &&
                    mPartitionInfo[j].masterPartition < 0)
                    masterPartition = &mPartitionInfo[j];
            HM_ASSERT(masterPartition);
            p.masterPartition = masterPartition->index;
            ++mPartitionInfo[p.masterPartition].slavePartitionsCnt;
        }
        else
            p.dtcId = masters++;
        if (f & AUTOMATISM_FG_MOUNT_MASK)
            ++mAutoMountCnt;
        resetLocked(p);
        p.stateFlags = 0;
        mPartitionInfo.push_back(p);
    }
    mPartitionInfoCnt = int(mPartitionInfo.size());
    HM_ASSERT(mPartitionInfoCnt <= CWALogic::MAX_PARTITIONS);
    for (const SPartition& p : mPartitionInfo)
    {
        mWALogic.notifyMountState(p.index, CWALogic::MODE_NOT_MOUNTED);
        NHddMgrGeneral::SPartitionInfo a;
        a.device = p.cfg->device;
        a.mountPoint = p.cfg->mountPoint;
        a.checkStatus = p.lastCheckStatus;
        a.formatStatus = p.lastFormatStatus;
        mDSIAttrCache.push_back(a);
    }
    HM_LOG(LOG_DETAIL, "%i check utilities and %i format utilities found", int(mCheckUtils.size()),
           int(mFormatUtils.size()));
    if (mPartitionInfoCnt)
        HM_LOG(LOG_DETAIL, "Collect data on %i configured partitions...", mPartitionInfoCnt);
    else
        HM_LOG(LOG_DETAIL, "There are no configured partitions");
}

CPartitionHandler::~CPartitionHandler()
{
    std::lock_guard<std::mutex> g(mTimerIdLock);
    if (mTickTimer != -1)
        mGate.killTimer(mTickTimer);
    if (mUtilityExitTimer != -1)
        mGate.killTimer(mUtilityExitTimer);
}

const char* CPartitionHandler::stateName(int s)
{
    static const char* const names[] = {"STATE_NOT_OPERATING", "STATE_GO_OPERATING", "STATE_OPERATING",
                                        "STATE_GO_NOT_OPERATING"};
    return s >= 0 && s <= 3 ? names[s] : "STATE_UNKNOWN!!!";
}

const char* CPartitionHandler::eventName(int e)
{
    static const char* const names[] = {"START_AUTOMATISM", "CANCEL_AUTOMATISM", "UNMOUNT_PARTITIONS", "EVENT_SIGCHLD"};
    return e >= 0 && e <= 3 ? names[e] : "EVENT_UNKNOWN!!!";
}

const char* CPartitionHandler::automatismName(int a)
{
    static const char* const names[] = {"AUTOMATISM_CHECK",  "AUTOMATISM_CHECK_IN_PROGRESS",  "AUTOMATISM_MOUNT",
                                        "AUTOMATISM_FORMAT", "AUTOMATISM_FORMAT_IN_PROGRESS", "AUTOMATISM_DONE"};
    return a >= 0 && a <= 5 ? names[a] : "AUTOMATISM_UNKNOWN";
}

const char* CPartitionHandler::taskName(int t)
{
    static const char* const names[] = {"SET_MOUNT_MODE",  "CHECK_PARTITION",   "FORMAT_PARTITION",
                                        "SET_UTILITY_PID", "PROCESS_EXT_EVENT", "PROCESS_TASK_FINISHED"};
    return t >= 0 && t <= 5 ? names[t] : "TASK_UNKNOWN";
}

void CPartitionHandler::raise(int trigger)
{
    int const rc = CHddMgrFsm::raiseTrigger(EHddMgrFsmTriggers(trigger));
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Triggering failed with <%s>", kWho, strerror(rc));
        terminate(rc);
    }
}

uint32_t CPartitionHandler::stateFlags(int partition)
{
    std::lock_guard<std::mutex> g(mStateLock);
    return mPartitionInfo.at(size_t(partition)).stateFlags;
}

int CPartitionHandler::state()
{
    std::lock_guard<std::mutex> g(mStateLock);
    return mState;
}

int CPartitionHandler::tickTimerId()
{
    std::lock_guard<std::mutex> g(mTimerIdLock);
    return mTickTimer;
}

bool CPartitionHandler::allMounted()
{
    std::lock_guard<std::mutex> g(mStateLock);
    return mAllMounted;
}

void CPartitionHandler::resetLocked(SPartition& p)
{
    p.stateFlags &= PARTITION_FG_PRESENT;
    p.lastMountError = 0;
    p.mountAttempts = 0;
    p.lastCheckStatus = p.checkUtilInfo ? p.checkUtilInfo->okStatus : 0;
    p.lastFormatStatus = p.formatUtilInfo ? p.formatUtilInfo->okStatus : 0;
    p.pid = -1;
}

// ---- events and tasks ----

void CPartitionHandler::processPartitionEvent(int32_t value)
{
    if (value >= 0)
    {
        if (value > EVENT_SIGCHLD)
        {
            HM_LOG(LOG_ERROR, "Unknown partition event %i", int(value));
            return;
        }
        int event = int(value);
        processTask(CTaskInfo{PROCESS_EXT_EVENT, &event});
        return;
    }
    int partition = ~int(value);
    if (partition >= mPartitionInfoCnt)
    {
        HM_LOG(LOG_ERROR, "ePARTITION_EVENT : invalid partition id %i", partition);
        return;
    }
    processTask(CTaskInfo{PROCESS_TASK_FINISHED, &partition});
}

int CPartitionHandler::processTask(const CTaskInfo& task)
{
    HM_LOG(LOG_DETAIL, "Process partition handler task <%s> ...", taskName(task.taskId));
    if (mPartitionInfoCnt == 0 && task.taskId != PROCESS_EXT_EVENT && task.taskId != PROCESS_TASK_FINISHED)
    {
        HM_LOG(LOG_NOTICE, "There are no configured partitions, ignore task id %i", task.taskId);
        return RES_INVALID;
    }
    switch (task.taskId)
    {
    case SET_MOUNT_MODE:
        return runSetMountMode(*static_cast<SMountModeTask*>(task.data));
    case CHECK_PARTITION:
        return runUtilityTask(*static_cast<SUtilityTask*>(task.data), true);
    case FORMAT_PARTITION:
        return runUtilityTask(*static_cast<SUtilityTask*>(task.data), false);
    case SET_UTILITY_PID:
        return runSetUtilityPid(*static_cast<SUtilityPidTask*>(task.data));
    case PROCESS_EXT_EVENT:
    {
        std::lock_guard<std::mutex> g(mTaskLock);
        processExtEvent(*static_cast<int*>(task.data));
        return 0;
    }
    case PROCESS_TASK_FINISHED:
    {
        std::lock_guard<std::mutex> g(mTaskLock);
        processTaskFinished(*static_cast<int*>(task.data));
        return 0;
    }
    default:
        HM_LOG(LOG_ERROR, "%s : unknown task id %i", kWho, task.taskId);
        return RES_INVALID;
    }
}

void CPartitionHandler::processExtEvent(int event)
{
    std::unique_lock<std::mutex> l(mStateLock);
    const char* const sn = stateName(mState);
    switch (mState)
    {
    case STATE_NOT_OPERATING:
        if (mHDDMgrEventValid)
        {
            HM_LOG(LOG_WARNING, "%s : unable to process event %s while %s event is valid", sn, eventName(event),
                   eventName(mEvent));
            return;
        }
        if (event == START_AUTOMATISM)
        {
            HM_LOG(LOG_DETAIL, "%s : start %s event processing", sn, eventName(event));
            l.unlock();
            startAutomatisms();
        }
        else if (event == CANCEL_AUTOMATISM)
        {
            HM_LOG(LOG_DETAIL, "%s : start %s event processing", sn, eventName(event));
            l.unlock();
            raise(trigPartitionsJobCanceled);
        }
        else
            HM_LOG(LOG_DETAIL, "%s : ignore event %i", sn, event);
        return;
    case STATE_GO_OPERATING:
        HM_ASSERT(mHDDMgrEventValid);
        if (event == EVENT_SIGCHLD)
        {
            HM_LOG(LOG_DETAIL, "%s : process event %s", sn, eventName(mEvent));
            l.unlock();
            if (doProcessAutomatisms(false))
                finishOperating();
        }
        else if (event == CANCEL_AUTOMATISM)
        {
            HM_LOG(LOG_DETAIL, "%s : start %s event processing", sn, eventName(event));
            mEvent = event;
            l.unlock();
            cancel();
        }
        else
            HM_LOG(LOG_DETAIL, "%s : ignore event %s", sn, eventName(event));
        return;
    case STATE_OPERATING:
        if (event == CANCEL_AUTOMATISM || event == UNMOUNT_PARTITIONS)
        {
            HM_LOG(LOG_DETAIL, "%s : start %s event processing", sn, eventName(event));
            mEvent = event;
            mHDDMgrEventValid = true;
            l.unlock();
            unmountAll(true);
        }
        else
            HM_LOG(LOG_DETAIL, "%s : ignore event %s", sn, eventName(event));
        return;
    default:
        HM_LOG(LOG_DETAIL, "%s : ignore event <%s> (any partition handler events are ignored in this state)", sn,
               eventName(event));
        return;
    }
}

void CPartitionHandler::processTaskFinished(int partition)
{
    SPartition* m;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (mState != STATE_GO_NOT_OPERATING)
            return;
        HM_LOG(LOG_DETAIL, "%s : process event %s", stateName(mState), eventName(mEvent));
        m = &masterOf(mPartitionInfo[size_t(partition)]);
        if (!m->unmountLeft || (m->stateFlags & 0x3C000))
            return;
        for (const SPartition& s : mPartitionInfo)
            if (s.masterPartition == m->index && (s.stateFlags & 0x3C000))
                return;
        m->stateFlags |= PARTITION_FG_UNMOUNT_PENDING;
    }
    unmountMaster(*m);
    bool done;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        HM_LOG(LOG_DETAIL, "%i partitions to unmount left", mGoNotOperatingUnmountCnt);
        done = mGoNotOperatingUnmountCnt == 0;
    }
    if (done)
        completeUnmount();
}

void CPartitionHandler::processTimerEvent(int32_t timerId)
{
    int tick, exitTimer;
    {
        std::lock_guard<std::mutex> g(mTimerIdLock);
        tick = mTickTimer;
        exitTimer = mUtilityExitTimer;
    }
    if (timerId == tick && tick != -1)
    {
        if (mTicksPending.fetch_add(1) != 0)
            return; // the thread that runs the tick repeats it
        for (;;)
        {
            mWALogic.tick();
            if (mTicksPending.fetch_sub(1) == 1)
                break;
            HM_LOG(LOG_DETAIL, "Report delayed timer tick");
        }
        return;
    }
    if (timerId == exitTimer && exitTimer != -1)
    {
        HM_LOG(LOG_WARNING, "Partition utility exit timeout occurred");
        // Under the state lock: a waiter clears the pid under it before it reaps.
        std::lock_guard<std::mutex> g(mStateLock);
        for (const SPartition& p : mPartitionInfo)
            if (p.pid > 0)
            {
                HM_LOG(LOG_WARNING, "Send SIGKILL signal to pid %i", int(p.pid));
                if (::kill(p.pid, SIGKILL) != 0)
                    HM_LOG(LOG_ERROR, "kill() failed with <%s>", strerror(errno));
            }
        return;
    }
    HM_LOG(LOG_ERROR, "eTIMER_EVENT : invalid timer id %i", int(timerId));
}

// ---- automatisms ----

void CPartitionHandler::startAutomatisms()
{
    {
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
                bool const masterAuto =
                    mPartitionInfo[size_t(p.masterPartition)].stateFlags & PARTITION_ACTIVITY_AUTOMATISMS;
                if (af & AUTOMATISM_FG_MOUNT_MASK)
                    HM_ASSERT(masterAuto);
                if ((af & AUTOMATISM_FG_MOUNT_MASK) || masterAuto)
                    p.stateFlags |= PARTITION_ACTIVITY_AUTOMATISMS;
            }
            if (af & AUTOMATISM_FG_MOUNT_MASK)
                p.stateFlags &= ~uint32_t(PARTITION_FG_WAS_MOUNTED);
        }
        mNotAllMounted = false;
    }
    updateAttributes(-1);
    {
        std::lock_guard<std::mutex> g(mStateLock);
        for (SPartition& p : mPartitionInfo)
            if (p.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS)
                p.stateFlags |= PARTITION_FG_AUTOMATISMS_STARTED;
    }
    HM_LOG(LOG_DETAIL, "STATE_NOT_OPERATING : switch to 'STATE_GO_OPERATING' state...");
    HM_LOG(LOG_DETAIL, "start partition automatisms...");
    if (doProcessAutomatisms(true))
        finishOperating();
}

void CPartitionHandler::finishOperating()
{
    {
        std::lock_guard<std::mutex> g(mStateLock);
        mState = STATE_OPERATING;
        mHDDMgrEventValid = false;
    }
    updateAttributes(-1);
    HM_LOG(LOG_DETAIL, "partition automatisms finished");
    raise(trigPartitionsJobAccomplished);
}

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

int CPartitionHandler::nextAutomatismLocked(const SPartition& m) const
{
    uint32_t const f = m.stateFlags;
    uint32_t const af = m.cfg->automatismFlags;
    if (!(f & PARTITION_FG_PRESENT) || (f & 0x1006) != PARTITION_ACTIVITY_AUTOMATISMS)
        return AUTOMATISM_DONE;
    if (m.mountAttempts >= 2)
        return AUTOMATISM_DONE;
    if (f & PARTITION_FG_CHECKING)
        return AUTOMATISM_CHECK_IN_PROGRESS;
    if (f & PARTITION_FG_FORMATTING)
        return AUTOMATISM_FORMAT_IN_PROGRESS;
    if (!(f & 0x40060) && ((m.mountAttempts == 0 && (af & AUTOMATISM_FG_CHECK_BEFORE_MOUNT_MASK)) ||
                           (m.mountAttempts == 1 && (af & AUTOMATISM_FG_CHECK_ON_MOUNT_ERROR_MASK))))
        return AUTOMATISM_CHECK;
    if (!(f & 0x80300))
    {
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
    if (!mountedOn(m))
        return;
    dtcMounted(m);
    HM_LOG(LOG_DETAIL, "Get <%s> partition mount mode", mp);
    struct statvfs st;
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
        for (SPartition& s : mPartitionInfo)
            if (s.masterPartition == m.index)
                s.stateFlags |= PARTITION_FG_PRESENT;
    }
    if (m.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK)
    {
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
                s.stateFlags |= PARTITION_FG_PRESENT | PARTITION_FG_WAS_MOUNTED | PARTITION_FG_MOUNTED_RO;
            }
            mWALogic.notifyMountState(s.index, CWALogic::MODE_RO);
        }
        else if (s.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK)
            mount(s, MOUNT_RO);
    }
    markDone(m);
}

void CPartitionHandler::earlyMount(SPartition& m)
{
    uint32_t const af = m.cfg->automatismFlags;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if ((m.stateFlags & 0x6) || !(af & AUTOMATISM_FG_MOUNT_MASK) || (af & AUTOMATISM_FG_CHECK_BEFORE_MOUNT_MASK))
            return;
    }
    if (mount(m, (m.cfg->mountFlags & PLAT_MOUNT_READONLY) ? MOUNT_RO : MOUNT_RW) == 0)
    {
        mountSlaves(m, true);
        markDone(m);
    }
    else if (!(af & (AUTOMATISM_FG_CHECK_ON_MOUNT_ERROR_MASK | AUTOMATISM_FG_FORMAT_ON_SPECIFIC_MOUNT_ERROR)))
        markDone(m);
}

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
        if (!(m.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS))
            return;
        for (SPartition& p : mPartitionInfo)
            if (&p == &m || p.masterPartition == m.index)
                p.stateFlags =
                    (p.stateFlags & ~uint32_t(PARTITION_FG_AUTOMATISMS_STARTED)) | PARTITION_FG_AUTOMATISMS_DONE;
    }
    updateAttributes(m.index);
    std::lock_guard<std::mutex> g(mStateLock);
    m.stateFlags &= ~uint32_t(PARTITION_ACTIVITY_AUTOMATISMS);
    for (SPartition& p : mPartitionInfo)
        if (p.masterPartition == m.index)
            p.stateFlags &= ~uint32_t(PARTITION_ACTIVITY_AUTOMATISMS | PARTITION_ACTIVITY_MASTER_BUSY);
}

bool CPartitionHandler::doProcessAutomatisms(bool start)
{
    if (start)
    {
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
            mDtc.reportConfiguredPartitionsMountState(all);
            return true;
        }
        HM_LOG(LOG_DETAIL, "Process partition <%s>", m->cfg->mountPoint);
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
                int const rc = startUtility(*m, check ? *m->checkUtilInfo : *m->formatUtilInfo, pid);
                if (rc != 0)
                {
                    {
                        std::lock_guard<std::mutex> g(mStateLock);
                        m->stateFlags |= check ? PARTITION_FG_CHECK_NOT_DONE : PARTITION_FG_FORMAT_NOT_DONE;
                    }
                    HM_LOG(LOG_ERROR, "Failed to run <%s> partition %s utility with <%s>", m->cfg->device,
                           check ? "check" : "format", strerror(rc));
                    break;
                }
                {
                    std::lock_guard<std::mutex> g(mStateLock);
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
                if (rc == 0 && si.si_pid == 0)
                    return false;
                if (rc != 0)
                {
                    {
                        std::lock_guard<std::mutex> g(mStateLock);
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
                    m->pid = -1;
                    m->stateFlags &= ~running;
                    evaluateStatusLocked(*m, check, status, dtc);
                }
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
        mTrigger = trigPartitionsJobCanceled;
        mState = STATE_GO_NOT_OPERATING;
        mGoNotOperatingUnmountCnt = mPartitionInfoCnt;
        for (const SPartition& p : mPartitionInfo)
            if (p.pid > 0)
            {
                HM_LOG(LOG_NOTICE, "send SIGTERM signal to %i process", int(p.pid));
                if (::kill(p.pid, SIGTERM) != 0)
                    HM_LOG(LOG_ERROR, "kill() failed with <%s>", strerror(errno));
            }
    }
    armExitTimer(false);
    std::vector<SPartition*> waits;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        for (SPartition& p : mPartitionInfo)
        {
            if (!(p.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS))
                continue;
            p.stateFlags = (p.stateFlags | PARTITION_FG_AUTOMATISMS_INTERRUPTED) &
                           ~uint32_t(PARTITION_ACTIVITY_AUTOMATISMS | PARTITION_FG_AUTOMATISMS_STARTED);
            if (p.pid > 0)
            {
                if (p.stateFlags & PARTITION_FG_CHECKING)
                    p.stateFlags = (p.stateFlags & ~uint32_t(PARTITION_FG_CHECKING)) | PARTITION_FG_CHECK_NOT_DONE;
                if (p.stateFlags & PARTITION_FG_FORMATTING)
                    p.stateFlags = (p.stateFlags & ~uint32_t(PARTITION_FG_FORMATTING)) | PARTITION_FG_FORMAT_NOT_DONE;
                waits.push_back(&p);
            }
        }
    }
    for (SPartition* p : waits)
    {
        HM_LOG(LOG_NOTICE, "Wait for the <%s> partition util to exit...", p->cfg->mountPoint);
        waitUtility(*p, "Waiting for checking process for <%s> partition failed with <%s>");
    }
    HM_LOG(LOG_NOTICE, "Automatisms interrupted");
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
    if (mUtilityExitTimer != -1)
        return;
    int const id = mGate.addTimer(CITCGate::TC_PARTITION_HANDLER, 3000, periodic ? 3000 : 0);
    if (id > 0)
        mUtilityExitTimer = id;
    else
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to create the utility exit timer with <%i>", kWho, id);
}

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
    for (SPartition* m : masters)
        unmountMaster(*m);
    bool done;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        HM_LOG(LOG_DETAIL, "%i partitions to unmount left", mGoNotOperatingUnmountCnt);
        done = mGoNotOperatingUnmountCnt == 0;
    }
    if (done)
        completeUnmount();
}

void CPartitionHandler::unmountMaster(SPartition& m)
{
    for (SPartition& s : mPartitionInfo)
        if (s.masterPartition == m.index && (stateFlags(s.index) & 0x6))
            mount(s, MOUNT_UNMOUNT);
    if (stateFlags(m.index) & 0x6)
        mount(m, MOUNT_UNMOUNT);
    {
        std::lock_guard<std::mutex> g(mStateLock);
        mGoNotOperatingUnmountCnt -= 1 + m.slavePartitionsCnt;
        m.unmountLeft = false;
        for (SPartition& p : mPartitionInfo)
            if (&p == &m || p.masterPartition == m.index)
                resetLocked(p);
    }
    updateAttributes(m.index);
}

void CPartitionHandler::completeUnmount()
{
    {
        std::lock_guard<std::mutex> g(mTimerIdLock);
        if (mUtilityExitTimer != -1)
            mGate.killTimer(mUtilityExitTimer);
        mUtilityExitTimer = -1;
    }
    int trigger;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        mHDDMgrEventValid = false;
        mState = STATE_NOT_OPERATING;
        trigger = mTrigger;
    }
    HM_LOG(LOG_DETAIL, "all partitions unmounted");
    raise(trigger);
}

// ---- the kernel hook ----

int CPartitionHandler::processKernelHook()
{
    int masters = 0, exist = 0, found = 0, changed = 0;
    std::vector<int> gone;
    for (SPartition& m : mPartitionInfo)
    {
        if (!isMaster(m))
            continue;
        ++masters;
        struct stat st;
        int const rc = plat_stat(m.cfg->device, &st) == 0 ? 0 : errno;
        std::lock_guard<std::mutex> g(mStateLock);
        bool const present = m.stateFlags & PARTITION_FG_PRESENT;
        if (rc == 0)
        {
            ++exist;
            if (!present)
            {
                resetLocked(m);
                m.stateFlags &= ~uint32_t(0x6);
                m.stateFlags |= PARTITION_FG_PRESENT;
                for (SPartition& s : mPartitionInfo)
                    if (s.masterPartition == m.index)
                        s.stateFlags |= PARTITION_FG_PRESENT;
                ++found;
                ++changed;
                HM_LOG(LOG_NOTICE,
                       "Found partition device for <%s> master partition, marked it and %i slave partitions as "
                       "available",
                       m.cfg->mountPoint, m.slavePartitionsCnt);
            }
        }
        else if (rc == ENOENT)
        {
            if (present)
            {
                for (SPartition& p : mPartitionInfo)
                    if (&p == &m || p.masterPartition == m.index)
                    {
                        if (p.stateFlags & 0x6)
                            gone.push_back(p.index);
                        p.stateFlags &= ~uint32_t(PARTITION_FG_PRESENT);
                    }
                ++changed;
                HM_LOG(LOG_NOTICE, "Partition disappeared : no partition device for <%s> partition", m.cfg->mountPoint);
            }
        }
        else
        {
            HM_LOG(LOG_ERROR, "Unexpected stat() error : path <%s>, error <%s>", m.cfg->device, strerror(rc));
            if (present)
                ++exist;
        }
    }
    for (int i : gone)
        mWALogic.notifyMountState(i, CWALogic::MODE_NOT_MOUNTED);
    if (changed)
    {
        updateSummary();
        updateAttributes(-1);
        HM_LOG(LOG_NOTICE,
               "Kernel hook processing results : master partitions exist : %i, found %i, %i changed its status", exist,
               found, changed);
    }
    return exist == masters ? 1 : exist > 0 ? -1 : 0;
}

// ---- mounting and utilities ----

int CPartitionHandler::mount(SPartition& p, int mode)
{
    const SPartitionParams& c = *p.cfg;
    int cur;
    bool wasMounted;
    int flags;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        cur = modeOfFlags(p.stateFlags);
        wasMounted = cur != MOUNT_UNMOUNT;
    }
    logMsg(5, LOG_DETAIL,
           "Spec = '%s', mountpt = '%s', fstype = '%s'\nCurrent mount mode '%s', requested mount mode '%s'", c.device,
           c.mountPoint, c.partitionType, modeName(cur), modeName(mode));
    if (cur == mode)
    {
        mWALogic.notifyMountState(p.index, mode);
        return 0;
    }
    if (mode == MOUNT_UNMOUNT)
        flags = PLAT_MOUNT_UNMOUNT | PLAT_MOUNT_FORCE;
    else
        flags = int(c.mountFlags & ~uint32_t(PLAT_MOUNT_READONLY)) |
                (wasMounted ? PLAT_MOUNT_REMOUNT | PLAT_MOUNT_FORCE : 0) | (mode == MOUNT_RO ? PLAT_MOUNT_READONLY : 0);
    int const rc =
        plat_mount(c.device, c.mountPoint, flags, c.partitionType, c.extParams, c.extParams ? -1 : 0) == 0 ? 0 : errno;
    bool report = false, all = false;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        ++p.mountAttempts;
        if (rc != 0)
            p.lastMountError = rc;
        else
        {
            p.lastMountError = 0;
            p.stateFlags = (p.stateFlags & ~uint32_t(0xE)) | PARTITION_FG_WAS_MOUNTED | bitsOfMode(mode);
            if (mNotAllMounted)
            {
                all = recomputeMountedLocked();
                report = true;
            }
        }
    }
    if (report)
        mDtc.reportConfiguredPartitionsMountState(all);
    updateAttributes(p.index);
    updateSummary();
    if (rc == 0 && mode != MOUNT_UNMOUNT)
        dtcMounted(p);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR,
               "mount() failed! Errno=%i <%s>\nSpec = '%s', mountpt = '%s', fstype = '%s'\nCurrent mount mode '%s', "
               "requested mount mode '%s'",
               rc, strerror(rc), c.device, c.mountPoint, c.partitionType, modeName(cur), modeName(mode));
        errno = rc;
        return rc;
    }
    if (!wasMounted && (c.automatismFlags & AUTOMATISM_FG_LOAD_PARTITION_BITMAP_MASK))
    {
        struct statvfs st;
        if (plat_statvfs(c.mountPoint, &st) == 0)
            HM_LOG(LOG_DETAIL, "<%s> partition bitmap loaded", c.mountPoint);
        else
        {
            int const e = errno;
            HM_LOG(LOG_ERROR, "Statvfs of <%s> failed : statvfs64() failed with <%s>", c.mountPoint, strerror(e));
            HM_LOG(LOG_ERROR, "<%s> partition bitmap loading failed with <%s>", c.mountPoint, strerror(e));
        }
    }
    mWALogic.notifyMountState(p.index, mode);
    return 0;
}

void CPartitionHandler::dtcMounted(const SPartition& p)
{
    if (p.dtcId != -1)
        mDtc.reportPartitionMounted(p.dtcId);
}

// The platform's priorities are virtual: a relative priority becomes the
// child's nice value, as far as this process may set it.
int CPartitionHandler::startUtility(SPartition& p, const SUtility& u, pid_t& pid)
{
    std::vector<std::string> args = u.args;
    args[size_t(u.placeholder)] = plat_system_path(p.cfg->device);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    int const rc = posix_spawnp(&pid, u.command.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc;
    HM_LOG(LOG_NOTICE, "<%s> partition : %s utility launched", p.cfg->mountPoint, u.command.c_str());
    if (u.relPriority != 0)
    {
        errno = 0;
        int const own = getpriority(PRIO_PROCESS, 0);
        int nice = std::max(-20, std::min(19, own - u.relPriority));
        if (setpriority(PRIO_PROCESS, id_t(pid), nice) != 0)
        {
            nice = std::max(nice, own); // without the privilege only a lower priority
            setpriority(PRIO_PROCESS, id_t(pid), nice);
        }
        HM_LOG(LOG_DETAIL, "<%s> partition : %s utility runs at nice %i (relative priority %i)", p.cfg->mountPoint,
               u.command.c_str(), nice, int(u.relPriority));
    }
    return 0;
}

int CPartitionHandler::evaluateStatusLocked(SPartition& p, bool check, int status, int& dtc)
{
    dtc = 0;
    int const low = status & 0xFF;
    int const high = (status >> 8) & 0xFF;
    if (low != 0)
    {
        p.stateFlags |= check ? PARTITION_FG_CHECK_NOT_DONE : PARTITION_FG_FORMAT_NOT_DONE;
        if (high != 0 && low != 0x7F)
            HM_LOG(LOG_ERROR, "Partition %s utility : invalid exit code <%i>", check ? "check" : "format", status);
        return RES_SIGNALLED;
    }
    const SUtility& u = check ? *p.checkUtilInfo : *p.formatUtilInfo;
    uint32_t const bits =
        check ? uint32_t(PARTITION_FG_CHECK_OK | PARTITION_FG_CHECK_FAILED | PARTITION_FG_CHECK_NOT_DONE)
              : uint32_t(PARTITION_FG_FORMAT_OK | PARTITION_FG_FORMAT_FAILED | PARTITION_FG_FORMAT_NOT_DONE);
    (check ? p.lastCheckStatus : p.lastFormatStatus) = high;
    p.stateFlags &= ~bits;
    if (high == u.okStatus)
    {
        p.stateFlags |= check ? PARTITION_FG_CHECK_OK : PARTITION_FG_FORMAT_OK;
        dtc = 1;
        return RES_DONE;
    }
    p.stateFlags |= check ? PARTITION_FG_CHECK_FAILED : PARTITION_FG_FORMAT_FAILED;
    dtc = 2;
    return RES_UTILITY_ERROR;
}

void CPartitionHandler::reportUtilityDtc(const SPartition& p, bool check, int dtc)
{
    if (dtc == 1)
        check ? mDtc.reportPartitionCheckSuccess(p.dtcId) : mDtc.reportPartitionFormatSuccess(p.dtcId);
    else if (dtc == 2)
        check ? mDtc.reportPartitionCheckFailure(p.dtcId) : mDtc.reportPartitionFormatFailure(p.dtcId);
}

// The 256-byte answer is taken as at most 255 characters: a longer one is
// no device of ours.
bool CPartitionHandler::mountedOn(const SPartition& p)
{
    const char* const mp = p.cfg->mountPoint;
    struct stat st;
    if (::stat(plat_system_path(mp).c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            HM_LOG(LOG_ERROR, "open() failed : path=%s,errno=%i <%s>", mp, errno, strerror(errno));
        return false;
    }
    char buf[PLAT_DCMD_FSYS_TEXT_SIZE];
    std::memset(buf, 0, sizeof buf);
    if (plat_fsys_mounted_on(mp, buf, sizeof buf) < 0)
    {
        if (errno != EINVAL) // EINVAL: nothing is mounted there
            HM_LOG(LOG_ERROR, "DCMD_FSYS_MOUNTED_ON failed : path=%s,ret=%i <%s>", mp, errno, strerror(errno));
        return false;
    }
    if (!std::memchr(buf, 0, sizeof buf))
        return false;
    const char* local = buf;
    if (std::strncmp(buf, "/net/", 5) == 0)
    {
        char* end = nullptr;
        if (plat_netmgr_strtond(buf + 5, &end) < 0)
        {
            HM_LOG(LOG_ERROR, "netmgr_strtond() failed : path=%s,errno=%i <%s>", buf, errno, strerror(errno));
            return false;
        }
        local = end;
    }
    return std::strcmp(local, p.cfg->device) == 0;
}

// ---- publication ----

void CPartitionHandler::updateAttributes(int partition)
{
    SKeepErrno keep;
    std::lock_guard<std::mutex> publish(mAttrLock);
    std::vector<NHddMgrGeneral::SPartitionInfo> out;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (mState == STATE_NOT_OPERATING)
            return;
        int const family = partition < 0 ? -1 : masterOf(mPartitionInfo[size_t(partition)]).index;
        bool const stopping = mState == STATE_GO_NOT_OPERATING;
        bool changed = false;
        for (SPartition& p : mPartitionInfo)
        {
            NHddMgrGeneral::SPartitionInfo& a = mDSIAttrCache[size_t(p.index)];
            a.reason = 0;
            if (family >= 0 && p.index != family && p.masterPartition != family)
                continue;
            uint32_t const f = p.stateFlags;
            uint32_t const req = f & PARTITION_REQ_ACTIVITY_MASK;
            const SPartition& m = masterOf(p);
            if ((f & PARTITION_ACTIVITY_AUTOMATISMS) && (f & PARTITION_FG_AUTOMATISMS_STARTED) &&
                (!isMaster(p) || nextAutomatismLocked(p) == AUTOMATISM_DONE))
                continue;
            if (stopping &&
                ((!req && !(m.stateFlags & PARTITION_FG_UNMOUNT_PENDING) && !(f & PARTITION_FG_UNMOUNT_PENDING)) ||
                 (req && family < 0)))
                continue;
            if (!(f & PARTITION_FG_PRESENT) && !(f & PARTITION_FG_REPORTED))
            {
                a.firstState = 0;
                a.secondState = a.thirdState = a.fourthState = 1;
                a.value = 0;
                a.checkStatus = p.lastCheckStatus;
                a.formatStatus = p.lastFormatStatus;
                a.reason = 2;
                p.stateFlags |= PARTITION_FG_REPORTED;
                changed = true;
                continue;
            }
            NHddMgrGeneral::SPartitionInfo r = a;
            r.secondState = (f & PARTITION_FG_MOUNTED_RW) ? 3 : (f & PARTITION_FG_MOUNTED_RO) ? 2 : 1;
            r.thirdState = (f & PARTITION_FG_CHECKING)       ? 2
                           : (f & PARTITION_FG_CHECK_OK)     ? 4
                           : (f & PARTITION_FG_CHECK_FAILED) ? 3
                                                             : 1;
            r.fourthState = (f & PARTITION_FG_FORMATTING)      ? 2
                            : (f & PARTITION_FG_FORMAT_OK)     ? 4
                            : (f & PARTITION_FG_FORMAT_FAILED) ? 3
                                                               : 1;
            uint32_t const af = p.cfg->automatismFlags;
            if (!(f & PARTITION_FG_PRESENT) || (stopping && !req))
                r.firstState = 0;
            else if (mState == STATE_OPERATING)
                r.firstState = 2;
            else if (!(af & AUTOMATISM_FG_MOUNT_MASK))
                r.firstState =
                    (!isMaster(p) && (m.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK) &&
                     (m.stateFlags & PARTITION_ACTIVITY_AUTOMATISMS) && !(m.stateFlags & PARTITION_FG_AUTOMATISMS_DONE))
                        ? 1
                        : 2;
            else if (!(f & PARTITION_ACTIVITY_AUTOMATISMS) || (f & PARTITION_FG_AUTOMATISMS_DONE))
                r.firstState = 2;
            else if (!isMaster(p))
                r.firstState = 1;
            else
                r.firstState = nextAutomatismLocked(p) == AUTOMATISM_DONE ? 2 : 1;
            r.value = p.lastMountError;
            r.checkStatus = p.lastCheckStatus;
            r.formatStatus = p.lastFormatStatus;
            if (r.sameState(a))
                continue;
            uint32_t const act = f & 0x3F000;
            if (act & PARTITION_ACTIVITY_AUTOMATISMS)
                r.reason = stopping ? 3 : 1;
            else if (act & PARTITION_ACTIVITY_MASTER_BUSY)
                r.reason = 7;
            else if (act & PARTITION_ACTIVITY_SLAVE_BUSY)
                r.reason = 8;
            else if (act & PARTITION_ACTIVITY_REQ_MOUNT_MODE)
                r.reason = 4;
            else if (act & PARTITION_ACTIVITY_REQ_CHECKING)
                r.reason = 5;
            else if (act & PARTITION_ACTIVITY_REQ_FORMATTING)
                r.reason = 6;
            else if (stopping)
                r.reason = 3;
            else
            {
                r.reason = 9;
                HM_LOG(LOG_WARNING, "<%s> : no partition activity specified, unknown update reason! (fg=%i)",
                       p.cfg->mountPoint, int(f));
            }
            a = r;
            p.stateFlags |= PARTITION_FG_REPORTED;
            changed = true;
        }
        if (!changed)
            return;
        out = mDSIAttrCache;
        for (NHddMgrGeneral::SPartitionInfo& a : mDSIAttrCache)
            a.reason = 0;
    }
    CPartitionAttributePublisher::publishPartitions(out);
}

void CPartitionHandler::publishPartitionList()
{
    std::vector<NHddMgrGeneral::SPartitionInfo> out;
    {
        std::lock_guard<std::mutex> publish(mAttrLock);
        out = mDSIAttrCache;
    }
    CPartitionAttributePublisher::publishPartitions(out);
}

void CPartitionHandler::updateSummary()
{
    SKeepErrno keep;
    std::lock_guard<std::mutex> publish(mAttrLock);
    uint32_t v;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        int n = 0;
        for (const SPartition& p : mPartitionInfo)
            if ((p.stateFlags & PARTITION_FG_PRESENT) && (p.stateFlags & 0x6) &&
                (p.cfg->automatismFlags & AUTOMATISM_FG_MOUNT_MASK))
                ++n;
        v = n == 0 ? 1 : n == mAutoMountCnt ? 3 : 2;
        if (v == mLastSummary)
            return;
        mLastSummary = v;
    }
    NHddMgrGeneral::SStateOverview o;
    o.third = v;
    CPartitionAttributePublisher::publishStateOverview(o, 0x4);
}

// ---- write access ----

const char* CPartitionHandler::mountPointOf(int partition) const
{
    return partition >= 0 && partition < mPartitionInfoCnt ? mPartitionInfo[size_t(partition)].cfg->mountPoint : "?";
}

int CPartitionHandler::requestWriteAccess(int partition, std::unique_ptr<requestorInfo> requestor, int& err)
{
    if (partition < 0 || partition >= mPartitionInfoCnt)
        return RES_INVALID;
    return mWALogic.requestWriteAccess(partition, std::move(requestor), err);
}

int CPartitionHandler::grantWriteAccess(int partition, int& err, const requestorInfo& requestor)
{
    HM_LOG(LOG_NOTICE,
           "<%s> : set r/w mount mode, add write access quota (requested by <%s>, expiration time : %u seconds)",
           mountPointOf(partition), requestor.name.getBuffer(), unsigned(requestor.seconds));
    int const rc = setMountMode(partition, MOUNT_RW, err);
    if (rc != 0)
        HM_LOG(LOG_ERROR, "Failed to grant read-write access to <%s> partition with <%i|%s>", mountPointOf(partition),
               rc, strerror(err));
    return rc;
}

void CPartitionHandler::restoreReadOnly(int partition)
{
    HM_LOG(LOG_NOTICE, "<%s> : write access is not required anymore, restore r/o mount mode", mountPointOf(partition));
    int err = 0;
    setMountMode(partition, MOUNT_RO, err);
}

void CPartitionHandler::setTick(bool on)
{
    std::lock_guard<std::mutex> g(mTimerIdLock);
    if (on && mTickTimer == -1)
    {
        int const id = mGate.addTimer(CITCGate::TC_PARTITION_HANDLER, 1000, 1000);
        if (id > 0)
            mTickTimer = id;
        else
            HM_LOG(LOG_ERROR, "%s : ERROR: Failed to create the write access timer with <%i>", kWho, id);
    }
    else if (!on && mTickTimer != -1)
    {
        mGate.killTimer(mTickTimer);
        mTickTimer = -1;
    }
}

void CPartitionHandler::reportExpired(int partition, const tQuotas& active, const tQuotas& expired)
{
    if (!active.empty())
        HM_LOG(LOG_NOTICE,
               "<%s> : %i write access quotas expired, %i quotas active (%u seconds left) : ", mountPointOf(partition),
               int(expired.size()), int(active.size()), unsigned(active.front()->seconds));
    else
        HM_LOG(LOG_NOTICE, "<%s> : write access is not required anymore, %i quotas expired : ", mountPointOf(partition),
               int(expired.size()));
    for (const requestorInfo* q : expired)
        HM_LOG(LOG_NOTICE, "<%s> : <%s> write access quota expired", mountPointOf(partition), q->name.getBuffer());
}

void CPartitionHandler::reportDiscarded(int partition, const tQuotas& quotas)
{
    HM_LOG(LOG_NOTICE, "<%s> : write access became unavailable, %i write access quotas discarded!",
           mountPointOf(partition), int(quotas.size()));
}

void CPartitionHandler::reportExtended(int partition, const requestorInfo& requestor)
{
    HM_LOG(LOG_NOTICE, "<%s> : extended <%s> write access quota expiration time to %u seconds", mountPointOf(partition),
           requestor.name.getBuffer(), unsigned(requestor.seconds));
}

void CPartitionHandler::reportAdded(int partition, const requestorInfo& requestor)
{
    HM_LOG(LOG_NOTICE, "<%s> : added write access quota : requested by <%s>, expiration time : %u seconds",
           mountPointOf(partition), requestor.name.getBuffer(), unsigned(requestor.seconds));
}

} // namespace NHddMgrGeneral
