/*
 * Keeps the state of the configured disk partitions, starts and stops work on them as events
 * arrive, and publishes their status. The constructor turns the configuration into utility and
 * partition tables, where a dependent partition refers to an earlier master by index. Partition
 * events become tasks that are dispatched on mState, while timer events drive the write access
 * logic or kill overdue utilities. The kernel hook refreshes which masters exist, then triggers
 * publication of the changes. State is guarded by mStateLock, which is taken after mTaskLock or
 * mAttrLock and released before calls that lock it again.
 */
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

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace HMCommon;
using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::SPartitionParams;
using NHddMgrConfigurationData::SUtilParams;
using namespace NHddMgrGeneral::partition_util;

namespace NHddMgrGeneral
{

namespace
{
// Keeps errno across a scope.
struct SKeepErrno
{
    // Captured on construction and written back by the destructor, so the publishing methods can
    // log and lock freely while their callers still read the errno of their own failed call.
    int saved = errno;
    ~SKeepErrno() { errno = saved; }
};
} // namespace

// The two specialisations bind each event kind to its handler method. The value is passed on
// undecoded, since its meaning differs: an event code or inverted partition index here, a timer id
// below.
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
    // Relative priorities may move by the full width of the SCHED_RR band in either direction.
    // With limits of 1 and 63, for example, values from -62 to 62 are accepted.
    int const range = mPrioMax - mPrioMin;
    HM_ASSERT(config.checkRelPriority >= -range && config.checkRelPriority <= range);
    HM_ASSERT(config.formatRelPriority >= -range && config.formatRelPriority <= range);

    // Copies a configuration list into utility records. The list ends at the first entry with a
    // null utilParams, and a null list yields no records. Each parameter array is itself
    // null-terminated and holds the type, the command, then the arguments.
    auto collect = [](const SUtilParams* checkUtilsParamsList, int32_t priority, std::vector<SUtility>& out)
    {
        for (int i = 0; checkUtilsParamsList && checkUtilsParamsList[i].utilParams; ++i)
        {
            const char* const* params = checkUtilsParamsList[i].utilParams;
            int listLength = 0;
            while (params[listLength])
                ++listLength;
            // Type and command take two entries, so the minimum of four guarantees at least two
            // arguments.
            HM_ASSERT(listLength >= 4 && checkUtilsParamsList[i].utilParams[0]);
            SUtility u;
            u.type = params[0];
            u.command = params[1];
            int argListInd = -1;
            for (int a = 2; a < listLength; ++a)
            {
                // The first empty argument marks the placeholder, and its position is stored
                // relative to args, not to params. For type, command, one option and then an empty
                // entry, a is 3 and the placeholder index is 1.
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
    // Returns a pointer into the vector, which the partition records keep. Both utility vectors
    // must therefore be completely filled before the first lookup, because a later push_back could
    // move the elements.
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
        // The following assertions reject contradictory automatism flags at startup, so later code
        // can rely on the combinations. Any bit of 0x13E needs the mount flag as well.
        HM_ASSERT(!(f & 0x13E) || (f & AUTOMATISM_FG_MOUNT_MASK));
        HM_ASSERT(!((f & AUTOMATISM_FG_DEPENDENT_PARTITION_MASK) && (f & AUTOMATISM_FG_LOAD_PARTITION_BITMAP_MASK)));
        // A bit from 0x30 needs one from 0x0C, and each pair allows at most one bit. Given the
        // mount flag, 0x14 passes, 0x10 alone fails for lack of a 0x0C bit, and 0x34 fails because
        // both 0x30 bits are set.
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
        // A utility for the partition type is mandatory only if the flags can call for it: 0x0C
        // bits need a check utility, 0x130 bits a format utility. Otherwise the pointer may stay
        // null, which resetLocked allows for.
        HM_ASSERT(checkUtils || !(curCfgParams->automatismFlags & 0x0C));
        HM_ASSERT(formatUtils || !(curCfgParams->automatismFlags & 0x130));
        p.checkUtilInfo = checkUtils;
        p.formatUtilInfo = formatUtils;
        // A dependent partition belongs to the nearest earlier entry whose mount point holds its
        // device path. The configuration must list a master before its slaves. Entries that have a
        // master themselves are skipped, so the relation is one level deep. Masters get
        // consecutive dtcId values instead: with a slave between two masters, the masters get 0
        // and 1.
        if (f & AUTOMATISM_FG_DEPENDENT_PARTITION_MASK)
        {
            const SPartition* masterPartition = nullptr;
            for (int j = i - 1; j >= 0 && !masterPartition; --j)
                if (holdsPath(curCfgParams->device, mPartitionInfo[j].cfg->mountPoint) &&
                    mPartitionInfo[j].masterPartition < 0)
                    masterPartition = &mPartitionInfo[j];
            HM_ASSERT(masterPartition);
            // The index is stored rather than the pointer, because the push_back at the end of
            // this loop may relocate the records.
            p.masterPartition = masterPartition->index;
            ++mPartitionInfo[p.masterPartition].slavePartitionsCnt;
        }
        else
            p.dtcId = masters++;
        if (f & AUTOMATISM_FG_MOUNT_MASK)
            ++mAutoMountCnt;
        // No lock is needed while p is a local object. The reset preserves the present bit, so the
        // flags are cleared separately afterwards; presence is established later by
        // processKernelHook.
        resetLocked(p);
        p.stateFlags = 0;
        mPartitionInfo.push_back(p);
    }
    mPartitionInfoCnt = int(mPartitionInfo.size());
    HM_ASSERT(mPartitionInfoCnt <= CWALogic::MAX_PARTITIONS);
    // Cache entries are appended in partition order because updateAttributes looks them up by
    // p.index. Changing the order here would publish one partition's state under another's name.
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
    // A timer id of -1 means that no timer exists, so only timers still registered are removed.
    std::lock_guard<std::mutex> g(mTimerIdLock);
    if (mTickTimer != -1)
        mGate.killTimer(mTickTimer);
    if (mUtilityExitTimer != -1)
        mGate.killTimer(mUtilityExitTimer);
}

const char* CPartitionHandler::stateName(int s)
{
    // Indexed by the raw state value, so the order of the strings must follow the numeric values
    // of the states. The same holds for the three tables below; values outside a table get a
    // fallback text.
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
    // The result is treated as an errno-style number: zero is success, and anything else is logged
    // and handed to terminate.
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
    // at() throws for an index outside the table. A negative index becomes a huge size_t and is
    // caught in the same way, with the lock released during unwinding.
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

// Returns a partition to its initial state, keeping only the present flag. The statuses start at
// the utility's okStatus, so a partition that has not been checked or formatted does not look
// failed. Once the record is shared, the caller must hold mStateLock.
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
    // One integer carries two kinds of message: values from zero up are event codes, negative ones
    // are inverted partition indices.
    if (value >= 0)
    {
        if (value > EVENT_SIGCHLD)
        {
            HM_LOG(LOG_ERROR, "Unknown partition event %i", int(value));
            return;
        }
        int event = int(value);
        // Passing the address of a local is fine because processTask runs the task to its end
        // before it returns.
        processTask(CTaskInfo{PROCESS_EXT_EVENT, &event});
        return;
    }
    // Inversion lets index 0 be told apart from event 0: partition 0 arrives as -1 and partition 2
    // as -3. The result cannot be negative here, so the upper bound is the only check needed.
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
    // Tasks that address a partition are refused when none is configured. External events still
    // pass, since a cancel must raise its state machine trigger even without partitions.
    if (mPartitionInfoCnt == 0 && task.taskId != PROCESS_EXT_EVENT && task.taskId != PROCESS_TASK_FINISHED)
    {
        HM_LOG(LOG_NOTICE, "There are no configured partitions, ignore task id %i", task.taskId);
        return RES_INVALID;
    }
    switch (task.taskId)
    {
    case SET_MOUNT_MODE:
        // The task id alone decides how data is cast, so the sender has to pair each id with its
        // matching structure.
        return runSetMountMode(*static_cast<SMountModeTask*>(task.data));
    case CHECK_PARTITION:
        return runUtilityTask(*static_cast<SUtilityTask*>(task.data), true);
    case FORMAT_PARTITION:
        return runUtilityTask(*static_cast<SUtilityTask*>(task.data), false);
    case SET_UTILITY_PID:
        return runSetUtilityPid(*static_cast<SUtilityPidTask*>(task.data));
    case PROCESS_EXT_EVENT:
    {
        // mTaskLock serialises external events with finished tasks, so a state change and a
        // deferred unmount cannot interleave. The request tasks above do not take it here.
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
    // The state is examined under the lock, which is then dropped before any work starts.
    // Accessors such as state() lock the same non-recursive mutex and would deadlock otherwise.
    std::unique_lock<std::mutex> l(mStateLock);
    const char* const sn = stateName(mState);
    switch (mState)
    {
    case STATE_NOT_OPERATING:
        // A valid event means that mEvent is still being worked on, so a new one is refused rather
        // than overwriting it.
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
            // Nothing is running in this state, so the cancel is confirmed at once.
            raise(trigPartitionsJobCanceled);
        }
        else
            HM_LOG(LOG_DETAIL, "%s : ignore event %i", sn, event);
        return;
    case STATE_GO_OPERATING:
        HM_ASSERT(mHDDMgrEventValid);
        // The end of a child process lets the automatisms advance. Operation is completed only
        // when doProcessAutomatisms returns true; otherwise the state stays and a further child
        // exit is awaited.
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
            // The event is replaced under the lock, so anyone who reads mEvent after the unlock
            // sees the cancel. The valid flag is already set, as asserted above.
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
            // Event and valid flag change together under the lock, before unmounting begins, so
            // other threads do not see one without the other.
            mEvent = event;
            mHDDMgrEventValid = true;
            l.unlock();
            unmountAll(true);
        }
        else
            HM_LOG(LOG_DETAIL, "%s : ignore event %s", sn, eventName(event));
        return;
    // This includes STATE_GO_NOT_OPERATING: a second cancel or unmount request does not restart a
    // shutdown in progress.
    default:
        HM_LOG(LOG_DETAIL, "%s : ignore event <%s> (any partition handler events are ignored in this state)", sn,
               eventName(event));
        return;
    }
}

// Carries out an unmount that had to wait for a requested task. While stopping, a master and its
// slaves can be unmounted only after the whole family is idle, so each finished task checks
// whether it was the last one.
void CPartitionHandler::processTaskFinished(int partition)
{
    SPartition* m;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (mState != STATE_GO_NOT_OPERATING)
            return;
        HM_LOG(LOG_DETAIL, "%s : process event %s", stateName(mState), eventName(mEvent));
        m = &masterOf(mPartitionInfo[size_t(partition)]);
        // Any 0x3C000 bit on the master or a slave postpones the unmount. With two slaves busy,
        // the first to finish returns from the loop below, and the second gets through and
        // unmounts.
        if (!m->unmountLeft || (m->stateFlags & 0x3C000))
            return;
        for (const SPartition& s : mPartitionInfo)
            if (s.masterPartition == m->index && (s.stateFlags & 0x3C000))
                return;
        // Set before the lock is released, because updateAttributes publishes an otherwise idle
        // family during shutdown only while this flag is present.
        m->stateFlags |= PARTITION_FG_UNMOUNT_PENDING;
    }
    unmountMaster(*m);
    completeUnmountWhenDone();
}

void CPartitionHandler::processTimerEvent(int32_t timerId)
{
    int tick, exitTimer;
    {
        // The ids are copied so that the lock is free during the tick. setTick takes the same
        // lock, and the write access logic holds a reference to this handler.
        std::lock_guard<std::mutex> g(mTimerIdLock);
        tick = mTickTimer;
        exitTimer = mUtilityExitTimer;
    }
    if (timerId == tick && tick != -1)
    {
        // The counter makes one thread run the ticks while others just add to it, so ticks neither
        // overlap nor get lost. If two more arrive during the first run, the count is 3 and the
        // loop runs three times, fetch_sub returning 3, 2 and then 1.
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
        // The test for a positive pid is essential: resetLocked stores -1 for no process, and
        // kill() with -1 would signal every process it may reach, with 0 the own process group.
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

// ---- the kernel hook ----

int CPartitionHandler::processKernelHook()
{
    int masters = 0, exist = 0, found = 0, changed = 0;
    std::vector<int> gone;
    for (SPartition& m : mPartitionInfo)
    {
        // Slaves are not looked up themselves; their present flag follows that of their master.
        if (!isMaster(m))
            continue;
        ++masters;
        struct stat st;
        // errno is saved before another call can change it. The lookup runs outside the lock, so a
        // slow device does not hold up readers of the state.
        int const rc = plat_stat(m.cfg->device, &st) == 0 ? 0 : errno;
        std::lock_guard<std::mutex> g(mStateLock);
        bool const present = m.stateFlags & PARTITION_FG_PRESENT;
        if (rc == 0)
        {
            ++exist;
            if (!present)
            {
                // A device that shows up again starts afresh, without mount errors, attempts or
                // results from its earlier presence.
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
                        // Affected partitions are only collected here, because the write access
                        // logic is to be told after mStateLock is released.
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
            // Errors other than ENOENT do not prove that the device is gone. The known state is
            // kept, and a partition present before still counts as existing.
            HM_LOG(LOG_ERROR, "Unexpected stat() error : path <%s>, error <%s>", m.cfg->device, strerror(rc));
            if (present)
                ++exist;
        }
    }
    for (int i : gone)
        mWALogic.notifyMountState(i, CWALogic::MODE_NOT_MOUNTED);
    // Both publishers lock mStateLock themselves, so they run after the loop. The argument -1
    // selects all families.
    if (changed)
    {
        updateSummary();
        updateAttributes(-1);
        HM_LOG(LOG_NOTICE,
               "Kernel hook processing results : master partitions exist : %i, found %i, %i changed its status", exist,
               found, changed);
    }
    // With three masters, three existing give 1, one or two give -1, and none gives 0. Without
    // configured partitions both counts are zero and the result is 1.
    return exist == masters ? 1 : exist > 0 ? -1 : 0;
}

// ---- publication ----

void CPartitionHandler::updateAttributes(int partition)
{
    SKeepErrno keep;
    // Held until publishing is done, so lists go out in the order they were built. updateSummary
    // uses the same order, mAttrLock before mStateLock; reversing it in one place could deadlock.
    std::lock_guard<std::mutex> publish(mAttrLock);
    std::vector<NHddMgrGeneral::SPartitionInfo> out;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        if (mState == STATE_NOT_OPERATING)
            return;
        // A partition index is widened to its family, the master plus its slaves, since work on
        // one can change what is shown for the others. A negative index covers everything.
        int const family = partition < 0 ? -1 : masterOf(mPartitionInfo[size_t(partition)]).index;
        bool const stopping = mState == STATE_GO_NOT_OPERATING;
        bool changed = false;
        for (SPartition& p : mPartitionInfo)
        {
            NHddMgrGeneral::SPartitionInfo& a = mDSIAttrCache[size_t(p.index)];
            // Entries that do not change in this pass go out with reason 0.
            a.reason = 0;
            if (family >= 0 && p.index != family && p.masterPartition != family)
                continue;
            uint32_t const f = p.stateFlags;
            uint32_t const req = f & PARTITION_REQ_ACTIVITY_MASK;
            const SPartition& m = masterOf(p);
            // While started automatisms are active, slaves are held back, and so is a master with
            // no step left. A later pass publishes them once one of the two flags is cleared.
            if ((f & PARTITION_ACTIVITY_AUTOMATISMS) && (f & PARTITION_FG_AUTOMATISMS_STARTED) &&
                (!isMaster(p) || nextAutomatismLocked(p) == AUTOMATISM_DONE))
                continue;
            // During shutdown, a partition without a request appears only if an unmount is pending
            // for it or its master. One with a request appears only when the call names its
            // family.
            if (stopping &&
                ((!req && !(m.stateFlags & PARTITION_FG_UNMOUNT_PENDING) && !(f & PARTITION_FG_UNMOUNT_PENDING)) ||
                 (req && family < 0)))
                continue;
            // An absent partition is announced once with default states. The reported flag
            // prevents a repeat until resetLocked clears it.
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
            // The new state is built in a copy, so it can be compared with the cached entry before
            // replacing it.
            NHddMgrGeneral::SPartitionInfo r = a;
            r.secondState = (f & PARTITION_FG_MOUNTED_RW) ? 3 : (f & PARTITION_FG_MOUNTED_RO) ? 2 : 1;
            // A running check takes precedence over an earlier result: with both the checking and
            // OK flags set, the value is 2, not 4. Formatting below works the same way.
            r.thirdState = (f & PARTITION_FG_CHECKING)       ? 2
                           : (f & PARTITION_FG_CHECK_OK)     ? 4
                           : (f & PARTITION_FG_CHECK_FAILED) ? 3
                                                             : 1;
            r.fourthState = (f & PARTITION_FG_FORMATTING)      ? 2
                            : (f & PARTITION_FG_FORMAT_OK)     ? 4
                            : (f & PARTITION_FG_FORMAT_FAILED) ? 3
                                                               : 1;
            uint32_t const af = p.cfg->automatismFlags;
            // Before normal operation, 1 stands for automatisms outstanding and 2 for settled. A
            // slave without the mount flag depends on its master: it shows 1 while an automounting
            // master has active, unfinished automatisms, and 2 once that master is done.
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
            // Several activities may be set at once, and the first match wins. Automatisms
            // combined with a requested check give reason 1, or 3 while stopping, rather than 5.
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
        // The copy lets publication run without mStateLock. The reasons are cleared afterwards
        // because they describe this change only, and publishPartitionList sends the same cache
        // again.
        out = mDSIAttrCache;
        for (NHddMgrGeneral::SPartitionInfo& a : mDSIAttrCache)
            a.reason = 0;
    }
    CPartitionAttributePublisher::publishPartitions(out);
}

// Sends the cached list as it stands, without recomputing it and whatever the current state. The
// cache is written under mAttrLock, so that lock is enough for a consistent copy.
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
        // Counts only present, automounting partitions. With three configured, none mounted gives
        // 1, one or two give 2, and three give 3. Zero is tested first, so a configuration without
        // automounting gives 1.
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
    // Out-of-range indices give a printable placeholder, so the log statements below need no check
    // of their own.
    return partition >= 0 && partition < mPartitionInfoCnt ? mPartitionInfo[size_t(partition)].cfg->mountPoint : "?";
}

int CPartitionHandler::requestWriteAccess(int partition, std::unique_ptr<requestorInfo> requestor, int& err)
{
    // The index is checked before ownership of the requestor moves on. On an invalid index the
    // requestor is destroyed and err is left untouched.
    if (partition < 0 || partition >= mPartitionInfoCnt)
        return RES_INVALID;
    return mWALogic.requestWriteAccess(partition, std::move(requestor), err);
}

int CPartitionHandler::grantWriteAccess(int partition, int& err, const requestorInfo& requestor)
{
    HM_LOG(LOG_NOTICE,
           "<%s> : set r/w mount mode, add write access quota (requested by <%s>, expiration time : %u seconds)",
           mountPointOf(partition), requestor.name.getBuffer(), unsigned(requestor.seconds));
    // Performs the actual switch to read-write. The return code tells the caller whether access
    // was obtained, and err carries the error number used for the log text.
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
    // Repeated calls with the same value have no effect, so at most one tick timer exists. If
    // creation fails, the id stays -1 and the next call with true tries again.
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
        // The id is reset under the lock together with the removal, so a late event for the old
        // timer no longer matches in processTimerEvent.
        mGate.killTimer(mTickTimer);
        mTickTimer = -1;
    }
}

void CPartitionHandler::reportExpired(int partition, const tQuotas& active, const tQuotas& expired)
{
    // The remaining time is taken from the first active quota, which exists only if the list is
    // not empty; hence the separate message for the other case.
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
