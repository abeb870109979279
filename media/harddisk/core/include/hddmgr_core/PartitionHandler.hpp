// The hard disk's partitions: their automatic bring-up (check, mount,
// format, remount), their unmounting when the drive must be released, the
// tracking of their devices, the clients' requests and the write-access
// quotas.
#pragma once

#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/EventConsumer.hpp>
#include <hddmgr_core/PartitionAttributes.hpp>
#include <hddmgr_core/WALogic.hpp>

#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NHddMgrGeneral
{

class CDtcReporter;
class CEideAccess;
class CITCGate;

// Privately derives from CWALogicActionHandler, so mWALogic can call back into the handler while
// outside code can't treat it as one. Work arrives through two consumer members, partition events
// and timer events, and through direct request calls from other threads, which is why the
// partition table sits behind locks.
class CPartitionHandler : private CWALogicActionHandler
{
public:
    // Bits that combine into a partition's automatism setting; they describe what may be done,
    // while EStateFlags records what has happened. 0x040 has no name here.
    enum EAutomatismFlags : uint32_t
    {
        AUTOMATISM_FG_MOUNT_MASK = 0x001,
        AUTOMATISM_FG_MOUNT_ON_CHECK_ERROR_MASK = 0x002,
        AUTOMATISM_FG_CHECK_BEFORE_MOUNT_MASK = 0x004,
        AUTOMATISM_FG_CHECK_ON_MOUNT_ERROR_MASK = 0x008,
        AUTOMATISM_FG_FORMAT_ON_SPECIFIC_ERROR_MASK = 0x010,
        AUTOMATISM_FG_FORMAT_ON_ERROR_MASK = 0x020,
        AUTOMATISM_FG_DEPENDENT_PARTITION_MASK = 0x080,
        AUTOMATISM_FG_FORMAT_ON_SPECIFIC_MOUNT_ERROR = 0x100,
        AUTOMATISM_FG_LOAD_PARTITION_BITMAP_MASK = 0x200,
    };
    // Bits of SPartition::stateFlags, read and changed under mStateLock. Several hold at once, so
    // test single bits rather than compare the whole word.
    enum EStateFlags : uint32_t
    {
        PARTITION_FG_PRESENT = 0x1,
        PARTITION_FG_MOUNTED_RW = 0x2,
        PARTITION_FG_MOUNTED_RO = 0x4,
        PARTITION_FG_STATE_VERIFY = 0x8,
        PARTITION_FG_REMOUNT_PENDING = 0x10,
        PARTITION_FG_CHECK_OK = 0x20,
        PARTITION_FG_CHECK_FAILED = 0x40,
        PARTITION_FG_CHECKING = 0x80,
        PARTITION_FG_FORMAT_OK = 0x100,
        PARTITION_FG_FORMAT_FAILED = 0x200,
        PARTITION_FG_FORMATTING = 0x400,
        PARTITION_FG_AUTOMATISMS_INTERRUPTED = 0x800,
        PARTITION_ACTIVITY_AUTOMATISMS = 0x1000,
        PARTITION_ACTIVITY_MASTER_BUSY = 0x2000,
        PARTITION_ACTIVITY_SLAVE_BUSY = 0x4000,
        PARTITION_ACTIVITY_REQ_MOUNT_MODE = 0x8000,
        PARTITION_ACTIVITY_REQ_CHECKING = 0x10000,
        PARTITION_ACTIVITY_REQ_FORMATTING = 0x20000,
        PARTITION_FG_CHECK_NOT_DONE = 0x40000,
        PARTITION_FG_FORMAT_NOT_DONE = 0x80000,
        PARTITION_FG_REPORTED = 0x100000,
        PARTITION_FG_AUTOMATISMS_DONE = 0x200000,
        PARTITION_FG_AUTOMATISMS_STARTED = 0x400000,
        PARTITION_FG_UNMOUNT_PENDING = 0x800000,
        PARTITION_FG_WAS_MOUNTED = 0x1000000,
        // The three REQ activity bits together: 0x8000 | 0x10000 | 0x20000 = 0x38000. A new
        // request activity has to be added here as well, or tests with this mask miss it.
        PARTITION_REQ_ACTIVITY_MASK = 0x38000,
    };
    enum EMountMode
    {
        MOUNT_RO = 0,
        MOUNT_RW = 1,
        MOUNT_UNMOUNT = 2,
    };
    enum EState
    {
        STATE_NOT_OPERATING = 0,
        STATE_GO_OPERATING = 1,
        STATE_OPERATING = 2,
        STATE_GO_NOT_OPERATING = 3,
    };
    enum EEvent
    {
        START_AUTOMATISM = 0,
        CANCEL_AUTOMATISM = 1,
        UNMOUNT_PARTITIONS = 2,
        EVENT_SIGCHLD = 3,
    };
    // Check and format have an extra in-progress step because their utility runs as a child
    // process: startUtility() hands back a pid, and the exit status can only be evaluated in a
    // later pass.
    enum EAutomatism
    {
        AUTOMATISM_CHECK = 0,
        AUTOMATISM_CHECK_IN_PROGRESS = 1,
        AUTOMATISM_MOUNT = 2,
        AUTOMATISM_FORMAT = 3,
        AUTOMATISM_FORMAT_IN_PROGRESS = 4,
        AUTOMATISM_DONE = 5,
    };
    // Also determines what CTaskInfo::data points to: SMountModeTask for SET_MOUNT_MODE,
    // SUtilityTask for the check and format tasks, SUtilityPidTask for SET_UTILITY_PID.
    enum ETaskId
    {
        SET_MOUNT_MODE = 0,
        CHECK_PARTITION = 1,
        FORMAT_PARTITION = 2,
        SET_UTILITY_PID = 3,
        PROCESS_EXT_EVENT = 4,
        PROCESS_TASK_FINISHED = 5,
    };
    // Result codes.
    enum EResult
    {
        RES_DONE = 0,
        RES_SIGNALLED = 1,
        RES_MASTER_BUSY = 2,
        RES_SLAVE_BUSY = 3,
        RES_MASTER_NOT_MOUNTED = 4,
        RES_SLAVE_UNMOUNT_FAILED = 5,
        RES_FAILED = 6,
        RES_BUSY = 7,
        RES_NO_UTILITY = 8,
        // Value 9 is unassigned, so the codes are not contiguous; a table indexed by result needs
        // a gap there.
        RES_NOT_PRESENT = 10,
        RES_NOT_MOUNTED = 11,
        RES_UTILITY_ERROR = 12,
        RES_MOUNT_MODE_FAILED = 13,
        RES_INVALID = 14,
        RES_NOT_ACCEPTED = 15,
    };

    // The pointer is untyped, so the compiler can't catch a taskId paired with the wrong
    // structure.
    struct CTaskInfo
    {
        int taskId;
        void* data;
    };
    // err points to the requester's own variable, which has to stay alive until the task has been
    // processed.
    struct SMountModeTask
    {
        int partition;
        int* err;
        int mode;
        int result;
    };
    struct SUtilityTask
    {
        int partition;
        int* err;
        int result;
    };
    struct SUtilityPidTask
    {
        pid_t pid;
        int partition;
        int result;
    };

    // All four arguments are kept as references, and each SPartition::cfg is a pointer to
    // configuration parameters, so these objects must outlive the handler.
    CPartitionHandler(const NHddMgrConfigurationData::CConfigData& config, CITCGate& gate, CDtcReporter& dtc,
                      CEideAccess& drive);
    ~CPartitionHandler() override;
    // A copy would be wrong even without the mutexes: both consumers refer back to the handler
    // they were built with.
    CPartitionHandler(const CPartitionHandler&) = delete;
    CPartitionHandler& operator=(const CPartitionHandler&) = delete;

    // The consumers of the "PartitionHandler" context.
    IEventConsumer<PARTITION_EVENT>& partitionConsumer() { return mPartitionConsumer; }
    IEventConsumer<TIMER_EVENT>& timerConsumer() { return mTimerConsumer; }

    int processTask(const CTaskInfo& task);
    // 1 when every master device exists, -1 when some do, 0 when none does.
    int processKernelHook();
    bool allMounted();
    // Publishes the partition list as it stands.
    void publishPartitionList();
    // The requestor is passed by value as a unique_ptr, so the caller gives up ownership whatever
    // the result is.
    int requestWriteAccess(int partition, std::unique_ptr<requestorInfo> requestor, int& err);

    // Requests: result codes, the errno in err.
    int setMountMode(int partition, int mode, int& err);
    int checkPartition(int partition, int& err);
    int formatPartition(int partition, int& err);
    // An index outside the table becomes -1 with result 0.
    int fsInfo(int& partition, struct statvfs& info, int& err);
    int partitionByPath(const char* path, bool byDevice);

    // Reads the table's size without a lock, which holds only while the table isn't resized.
    int partitionCount() const { return int(mPartitionInfo.size()); }
    uint32_t stateFlags(int partition);
    int state();
    // The write-access tick timer's id, -1 when none.
    int tickTimerId();

private:
    struct SUtility
    {
        std::string type;
        std::string command;
        std::vector<std::string> args; // from argv[0]
        int placeholder;
        int32_t okStatus;
        int32_t specificError;
        int32_t relPriority;
    };
    struct SPartition
    {
        uint32_t stateFlags = 0;
        const NHddMgrConfigurationData::SPartitionParams* cfg = nullptr;
        // Null while no utility is assigned; check before use.
        const SUtility* checkUtilInfo = nullptr;
        const SUtility* formatUtilInfo = nullptr;
        int slavePartitionsCnt = 0;
        // Index into mPartitionInfo, or negative for a master. With 1 here, masterOf() yields
        // mPartitionInfo[1]; with -1 it yields the partition itself.
        int masterPartition = -1;
        int lastMountError = 0;
        int mountAttempts = 0;
        int lastCheckStatus = 0;
        int lastFormatStatus = 0;
        // -1 means no process. Rule it out before signalling, since kill() with -1 addresses every
        // process the caller may signal.
        pid_t pid = -1;
        int index = 0;
        int dtcId = -1;
        bool unmountLeft = false; // a master left to its request by the unmount
    };
    // One small object per event type. Had the handler derived from both consumer interfaces, a
    // single processEvent() would override both and the event types could no longer be told apart.
    template <int N> class TConsumer : public IEventConsumer<N>
    {
    public:
        explicit TConsumer(CPartitionHandler& h) : mHandler(h) {}
        void processEvent(const SEventData& data) override;

    private:
        CPartitionHandler& mHandler;
    };

    // CWALogicActionHandler
    int grantWriteAccess(int partition, int& err, const requestorInfo& requestor) override;
    void restoreReadOnly(int partition) override;
    void setTick(bool on) override;
    void reportExpired(int partition, const tQuotas& active, const tQuotas& expired) override;
    void reportDiscarded(int partition, const tQuotas& quotas) override;
    void reportExtended(int partition, const requestorInfo& requestor) override;
    void reportAdded(int partition, const requestorInfo& requestor) override;

    void processPartitionEvent(int32_t value);
    // The exit timer and the tick timer arrive here alike; the id, compared with the two stored
    // ones, tells them apart.
    void processTimerEvent(int32_t timerId);
    void processExtEvent(int event);
    void processTaskFinished(int partition);

    // Automatisms (the task lock held).
    void startAutomatisms();
    bool doProcessAutomatisms(bool start);
    void detectMounted(SPartition& m);
    void earlyMount(SPartition& m);
    void mountSlaves(SPartition& m, bool onlyAutomatisms);
    void markDone(SPartition& m);
    void finishOperating();
    void cancel();
    void armExitTimer(bool periodic);
    void unmountAll(bool fromOperating);
    void unmountMaster(SPartition& m);
    void completeUnmount();
    // Logs what is left to unmount; none left: the unmount is complete.
    void completeUnmountWhenDone();
    // The Locked methods expect mStateLock to be held already. It isn't recursive, so they must
    // not lock it again.
    void resetLocked(SPartition& p);
    // Only decides: handler and partition are both const here, so the caller carries out the step.
    int nextAutomatismLocked(const SPartition& m) const;
    // Whether every automatically mounted partition was mounted; sets the two flags.
    bool recomputeMountedLocked();

    int mount(SPartition& p, int mode);
    int startUtility(SPartition& p, const SUtility& u, pid_t& pid);
    // 0, 1 (signal) or 12; sets the result bits; dtc: 0 none, 1 success, 2 failure.
    int evaluateStatusLocked(SPartition& p, bool check, int status, int& dtc);
    // Takes the dtc outcome of evaluateStatusLocked(), so the report can be made after the state
    // lock is released.
    void reportUtilityDtc(const SPartition& p, bool check, int dtc);
    bool mountedOn(const SPartition& p);
    void waitUtility(SPartition& p, const char* failure);

    // Requests.
    int reserveLocked(SPartition& p, uint32_t activity);
    // Pass the same activity as to reserveLocked(); a bit left behind keeps the partition looking
    // busy.
    void releaseLocked(SPartition& p, uint32_t activity);
    int changeMountMode(SPartition& p, int mode, int& err);
    void remountMarked(SPartition& m);
    int runSetMountMode(SMountModeTask& t);
    int runUtilityTask(SUtilityTask& t, bool check);
    int runUtilityOnRequest(SPartition& p, bool check, int& err);
    int runSetUtilityPid(SUtilityPidTask& t);
    int fsInfoInScope(SPartition& p, struct statvfs& info, int& err);

    // Publication.
    void updateAttributes(int partition);
    void updateSummary();
    void dtcMounted(const SPartition& p);
    const char* mountPointOf(int partition) const;

    bool isMaster(const SPartition& p) const { return p.masterPartition < 0; }
    // Follows one link only, so a slave's masterPartition must name a real master. The reference
    // dies if the table is resized.
    SPartition& masterOf(SPartition& p) { return isMaster(p) ? p : mPartitionInfo[p.masterPartition]; }
    static const char* stateName(int s);
    static const char* eventName(int e);
    static const char* taskName(int t);
    static const char* automatismName(int a);
    void raise(int trigger);

    const NHddMgrConfigurationData::CConfigData& mConfig;
    CITCGate& mGate;
    CDtcReporter& mDtc;
    CEideAccess& mDrive;
    std::vector<SUtility> mCheckUtils;
    std::vector<SUtility> mFormatUtils;
    std::vector<SPartition> mPartitionInfo;
    int mPartitionInfoCnt = 0;
    int mPrioMin = 0;
    int mPrioMax = 0;

    // Taken inside mTaskLock, as the automatisms hold that one while they work on the flags.
    // Taking them in the opposite order can deadlock.
    std::mutex mStateLock; // stateFlags, the state and the counters
    std::mutex mTaskLock;  // the tasks of PARTITION_EVENT
    int mState = STATE_NOT_OPERATING;
    // -1 stands for no event, because 0 is START_AUTOMATISM.
    int mEvent = -1;
    bool mHDDMgrEventValid = false;
    int mTrigger = 8;
    int mGoNotOperatingUnmountCnt = 0;
    std::mutex mTimerIdLock; // the two timer ids
    // 0 is a valid timer id and addTimer() returns negative error numbers, so test for >= 0.
    int mUtilityExitTimer = -1;
    int mTickTimer = -1;
    std::atomic<int> mTicksPending{0};
    int mAutoMountCnt = 0;
    bool mNotAllMounted = false;
    // Starts true: with no partition to mount automatically, nothing is left unmounted.
    bool mAllMounted = true;

    std::mutex mAttrLock; // the attribute cache and the last summary
    // SPartitionInfo::sameState() ignores device, mountPoint and reason, so entries differing only
    // in reason compare as unchanged.
    std::vector<NHddMgrGeneral::SPartitionInfo> mDSIAttrCache;
    uint32_t mLastSummary = 0;

    // Declared after the table and the locks: members are destroyed in reverse order, so these
    // still exist while the logic and the consumers go away.
    CWALogic mWALogic;
    TConsumer<PARTITION_EVENT> mPartitionConsumer;
    TConsumer<TIMER_EVENT> mTimerConsumer;
};

} // namespace NHddMgrGeneral
