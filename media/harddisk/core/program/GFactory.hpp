// The object factory of diskwardd: every long-lived object of the service,
// built once in one block, destroyed in reverse order.
#pragma once

#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/HMEnvMux.hpp>
#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/JobProcessor.hpp>
#include <hddmgr_core/Monitor.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>
#include <hddmgr_core/PartitionHandler.hpp>
#include <hddmgr_core/SmartDataSimu.hpp>
#include <hddmgr_core/ThreadPool.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <cstdint>
#include <string>

// The constructor and destructor are private, so create() and destroy() control the lifetime. The
// accessors return references into the one instance, which end with destroy().
class CGFactory
{
public:
    // Copied into mConfig as a whole. The byte flags count as set for any value other than 0.
    struct Config
    {
        uint8_t waitForOnOffPermit = 0;
        int32_t eideRetries = 3;
        // Converted to uint32_t for the job processor and to uint8_t for the state machine, so it
        // has to stay within 0 to 255: 256 would reach the state machine as 0.
        int32_t jobProcessorThreads = 5;
        // A bare pointer that is copied with the struct: a name other than a literal must outlive
        // the factory.
        const char* fsmName = "Default";
        uint8_t ignoreExtremeCold = 0;
        uint8_t reducedFunctionality = 0;
    };

    // A second call while one exists returns without effect. argv is the
    // safe mode's -q.
    static void create(const Config& config, bool dummyMode, int argc, char* const argv[]);
    // The factory; ends the process with -1 when there is none.
    static CGFactory& checkValid();
    // Has no effect when there is no factory.
    static void destroy();

    const Config& config() const { return mConfig; }
    NHddMgrGeneral::CThreadPool& threadPool() { return mPool; }
    NHddMgrGeneral::CITCGate& gate() { return mGate; }
    NHddMgrGeneral::CHddMgrFsm& fsm() { return mFsm; }
    NHddMgrGeneral::CSmartDataSimu& smartSimu() { return mSmartSimu; }
    NHddMgrGeneral::CEideAccess& drive() { return mDrive; }
    NHddMgrGeneral::CDtcReporter& dtcReporter() { return mDtc; }
    NHddMgrGeneral::CEnvironmentController& environment() { return mEnv; }
    NHddMgrGeneral::CJobProcessor& jobProcessor() { return mJobs; }
    NHddMgrGeneral::CPartitionHandler& partitionHandler() { return mPartitions; }
    NHddMgrGeneral::CMonitor& monitor() { return mMonitor; }
    NHddMgrGeneral::COnOffStateImpl& onOff() { return mOnOff; }
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor& diag() { return mDiag; }
    CSMServiceImplLimited& safeMode() { return mSafeMode; }
    NHddMgrGeneral::CHMEnvMux& envMux() { return mEnvMux; }

private:
    // What the safe mode's outputs do to the manager.
    class CSafeModeEnvironment : public ISMServiceEnvironment
    {
    public:
        // Built while the factory itself is still under construction, so it may only store the
        // reference here, not use it.
        explicit CSafeModeEnvironment(CGFactory& f) : mF(f) {}
        void unlockDtcAccess() override;
        void reportEIDEWaitTimeoutExpired() override;
        void reportEIDEAccessOk() override;
        void reportTempSensorError() override;
        void enterNormalStartup() override;

    private:
        CGFactory& mF;
    };

    CGFactory(const Config& config, bool dummyMode, int argc, char* const argv[]);
    ~CGFactory();

    static NHddMgrGeneral::SHddMgrServices services(CGFactory& f, bool dummyMode);
    static CSMServiceImplLimited::SOptions safeModeOptions(const Config& c, ISMServiceEnvironment& env);

    // The order of the members from here on is the order of construction, and destruction runs
    // backwards. Moving one above something its constructor takes would hand over an object that
    // does not exist yet.
    Config mConfig;
    // Ahead of the gate, which takes it, and so destroyed after everything that works through the
    // gate.
    NHddMgrGeneral::CThreadPool mPool;
    NHddMgrGeneral::CITCGate mGate;
    // The safe mode's options hold a pointer to this, so it has to stay above mSafeMode.
    CSafeModeEnvironment mSafeModeEnvironment;
    // Built before the state machine, which takes the services.
    NHddMgrGeneral::CSmartDataSimu mSmartSimu;
    NHddMgrGeneral::CEnvironmentController mEnv;
    NHddMgrGeneral::CDtcReporter mDtc;
    NHddMgrGeneral::CEideAccess mDrive;
    // Stands above the partitions, monitor, diagnosis and on/off state, which is why it receives
    // them by setters.
    NHddMgrGeneral::CJobProcessor mJobs;
    NHddMgrGeneral::CPartitionHandler mPartitions;
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor mDiag;
    NHddMgrGeneral::CMonitor mMonitor;
    NHddMgrGeneral::COnOffStateImpl mOnOff;
    CSMServiceImplLimited mSafeMode;
    NHddMgrGeneral::CHMEnvMux mEnvMux;
    // Above mFsm, because the services carry a pointer to its characters.
    std::string mProgramPath;
    // Last, so that it is destroyed first, while the objects its services point to still exist.
    NHddMgrGeneral::CHddMgrFsm mFsm;
};
