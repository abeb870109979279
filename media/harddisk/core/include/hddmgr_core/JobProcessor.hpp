// The job processor: every service-interface request and the internal jobs
// run here, on the thread pool's QUEUE_EVENT consumers of the
// "JobProcessor" context, scheduled over three priority queues.
#pragma once

#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/EventConsumer.hpp>
#include <hddmgr_core/JobQueueSheduler.hpp>

#include <pthread.h>

#include <cstdint>

namespace NHddMgrGeneral
{

class CITCGate;
class CDtcReporter;
class CEnvironmentController;
class CHDDMgrDiagRequestProcessor;
class CMonitor;
class CPartitionHandler;
class CThreadPool;
class COnOffStateImpl;
class CSmartDataSimu;
class CEideAccess;

class CJobProcessor : public IEventConsumer<QUEUE_EVENT>
{
public:
    enum EJobKind
    {
        JOB_DSI = 0,
        JOB_FSM = 1,
        JOB_ENV = 2,
        JOB_ENV_UPDATE = 3,
    };
    enum
    {
        REQUEST_CNT = 31,
    };
    typedef void (*TRequestFunc)(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    // One handler per request id.
    typedef TRequestFunc TRequestTable[REQUEST_CNT];
    // The internal jobs' work (kinds 1 to 3); null leaves a kind without work.
    typedef void (*TInternalFunc)(CJobProcessor& processor);

    CJobProcessor(uint32_t threadCount, CITCGate& gate);
    ~CJobProcessor() override;

    bool addDSIJob(NHDDMgrDSI::CDSIJob& job);
    bool addFSMJob();
    bool addEnvJob();
    bool addEnvUpdateJob();
    void adminReportTermination();
    void processEvent(const EventData& data) override;

    // Before the thread pool starts.
    void installRequestTable(const TRequestTable& table);
    void installInternalJob(EJobKind kind, TInternalFunc work);
    // What the configuration print shows besides the configuration.
    void setServiceInfo(CThreadPool* pool, bool dummyMode, bool parkHeadsOnExit);

    // Dummy mode: the dummy handlers in place of those that need the drive.
    void installDummyTable();

    // What the handlers work with.
    void setPartitionHandler(CPartitionHandler* partitions) { mPartitions = partitions; }
    void setDtcReporter(CDtcReporter* dtc) { mDtc = dtc; }
    void setEnvironment(CMonitor* monitor, CEnvironmentController* env, CHDDMgrDiagRequestProcessor* diag = nullptr)
    {
        mMonitor = monitor;
        mEnv = env;
        mDiag = diag;
    }

    void setOnOff(COnOffStateImpl* onOff) { mOnOff = onOff; }
    void setSmartSimulation(CSmartDataSimu* simu) { mSmartSimu = simu; }
    void setDrive(CEideAccess* drive) { mDrive = drive; }

    // The result sent for a partition handler's code.
    static uint32_t partitionResult(int code);

    // The normal handlers.
    static void remountPartition(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void checkPartition(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void formatPartition(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void getPartitionFSInfo(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void setDriveState(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void setHeight(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void debugSetHeight(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void debugSetTemperature(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void debugSetDiskState(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void getVersionInfo(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    // First word the partition, second a requestorInfo the handler takes over.
    static void requestWriteAccess(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void setDebugMode(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void simulateSmartAttributes(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void switchOnOffState(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    // The drive became available (internal job kind 1).
    static void processDriveAvailable(CJobProcessor& processor);
    // The version list's log line; false unless it has three entries.
    static bool logVersionList(const char* prefix, const NHDDMgrDSI::TExtensionList& list);
    // Requests 16 to 28; the first parameter word's low byte is the
    // attribute, log sector or self-test of the request.
    static void diagRequest(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    // The out-of-schedule SMART update (internal job kind 3).
    static void updateSmartParameters(CJobProcessor& processor);
    // The persisted environment data to the monitor and the error memory (kind 2).
    static void processPersistedEnvironment(CJobProcessor& processor);
    static void simulatePartitionsMountState(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void printConfiguration(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void printInternalState(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);
    static void setVerbosity(CJobProcessor& processor, NHDDMgrDSI::CDSIJob& job);

private:
    struct SEntry
    {
        int32_t kind = JOB_DSI;
        NHDDMgrDSI::CDSIJob* job = nullptr;
    };

    bool addInternalJob(EJobKind kind);
    void processJob(const SEntry& entry);

    CITCGate& mGate;
    pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
    TJobQueueSheduler<SEntry> mQueues;
    bool mTerminating = false;
    TRequestFunc mTable[REQUEST_CNT] = {};
    TInternalFunc mInternal[4] = {};
    CThreadPool* mPool = nullptr;
    CPartitionHandler* mPartitions = nullptr;
    CMonitor* mMonitor = nullptr;
    CEnvironmentController* mEnv = nullptr;
    CHDDMgrDiagRequestProcessor* mDiag = nullptr;
    CDtcReporter* mDtc = nullptr;
    COnOffStateImpl* mOnOff = nullptr;
    CSmartDataSimu* mSmartSimu = nullptr;
    CEideAccess* mDrive = nullptr;
    bool mDummyMode = false;
    bool mParkHeadsOnExit = false;
};

} // namespace NHddMgrGeneral
