/*
 * Builds the service's single object graph, hands it out and tears it down. create() constructs
 * everything in one constructor while holding a mutex; the members take each other by reference or
 * pointer, and the job processor gets links to objects built after it through setters in the
 * constructor body. services() collects pointers to the members for the state machine, which is
 * built last. The safe mode reports back through a small adapter that forwards to the DTC reporter
 * or raises a state machine trigger. checkValid() needs an earlier create(), and destroy()
 * withdraws the pointer before it deletes the object.
 */
#include "GFactory.hpp"

#include "Termination.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <mutex>
#include <new>

using namespace NHddMgrGeneral;
using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::configData;

namespace
{
// Guards the pointer below, not the object: a reference from checkValid() holds no lock, so its
// users must be finished before destroy().
std::mutex gMutex;
CGFactory* gFactory = nullptr;

// Intervals held in seconds become milliseconds, so a tempPollIntervalS of 5 gives 5000;
// powerModePollMs is passed on unscaled.
CMonitor::SConfig monitorConfig(const CConfigData& c)
{
    CMonitor::SConfig m;
    m.tempMonitoring = c.tempMonitoring != 0;
    m.heightMonitoring = c.heightMonitoring != 0;
    m.smartMonitoring = c.smartMonitoring != 0;
    m.tempPollMs = c.tempPollIntervalS * 1000;
    m.heightTickMs = c.heightTickS * 1000;
    m.smartPollMs = c.smartPollIntervalS * 1000;
    m.powerModePollMs = c.powerModePollMs;
    m.tempConfirmCount = c.tempConfirmCount;
    m.heightConfirmCount = c.heightCritValReportInterval;
    return m;
}
} // namespace

void CGFactory::CSafeModeEnvironment::unlockDtcAccess()
{
    mF.mDtc.unlockDtcAccess();
}
void CGFactory::CSafeModeEnvironment::reportEIDEWaitTimeoutExpired()
{
    mF.mDtc.reportEIDEWaitTimeoutExpired();
}
void CGFactory::CSafeModeEnvironment::reportEIDEAccessOk()
{
    mF.mDtc.reportEIDEAccessOk();
}
void CGFactory::CSafeModeEnvironment::reportTempSensorError()
{
    mF.mDtc.reportTempSensorError();
}
void CGFactory::CSafeModeEnvironment::enterNormalStartup()
{
    // A static call that does not go through mF: the state machine is built after the safe mode
    // that owns this callback.
    CHddMgrFsm::raiseTrigger(trigExitEarlyStartup);
}

CSMServiceImplLimited::SOptions CGFactory::safeModeOptions(const Config& c, ISMServiceEnvironment& env)
{
    CSMServiceImplLimited::SOptions o;
    o.ignoreExtremeCold = c.ignoreExtremeCold != 0;
    o.reducedFunctionality = c.reducedFunctionality != 0;
    // Only the address is kept, so env has to outlive the safe mode built from these options.
    o.environment = &env;
    return o;
}

// Runs inside the constructor's initialiser list, before mFsm exists. It may therefore use only
// members declared ahead of mFsm.
SHddMgrServices CGFactory::services(CGFactory& f, bool dummyMode)
{
    const CConfigData& cfg = configData();
    SHddMgrServices s;
    s.pool = &f.mPool;
    s.gate = &f.mGate;
    s.jobs = &f.mJobs;
    s.partitions = &f.mPartitions;
    s.monitor = &f.mMonitor;
    s.env = &f.mEnv;
    s.drive = &f.mDrive;
    s.dtc = &f.mDtc;
    s.diag = &f.mDiag;
    s.onOff = &f.mOnOff;
    s.envMux = &f.mEnvMux;
    s.safeMode = &f.mSafeMode;
    s.safeModeTcb = &f.mSafeMode.tcb();
    s.dummyMode = dummyMode;
    s.persistencyWaitMs = cfg.persistencyWaitMs;
    s.hddWaitMs = cfg.hddWaitMs();
    s.partitionsWaitMs = cfg.partitionsWaitMs();
    // Points into mProgramPath, which must not be changed while the state machine uses the
    // services.
    s.programPath = f.mProgramPath.c_str();
    s.apmLevel = programSettings().apmLevel;
    s.reducedFunctionality = f.mConfig.reducedFunctionality != 0;
    return s;
}

// Members are built in the order the class declares them, whatever the order here. The
// simulation's callback uses mEnv, which is built after mSmartSimu, so it must not be run before
// mEnv exists.
CGFactory::CGFactory(const Config& config, bool dummyMode, int argc, char* const argv[])
    : mConfig(config), mGate(mPool), mSafeModeEnvironment(*this), mSmartSimu(
                                                                      [this](uint32_t flags)
                                                                      {
                                                                          SEnvUpdate u;
                                                                          u.flags = flags;
                                                                          mEnv.update(u);
                                                                      }),
      mEnv(mGate), mDtc(SDTCSetup{configData().tempMonitoring != 0, configData().heightMonitoring != 0,
                                  configData().smartMonitoring != 0},
                        dummyMode, &mEnv),
      mDrive(config.eideRetries, &mSmartSimu, configData().eideMountPoint, &mDtc),
      mJobs(uint32_t(config.jobProcessorThreads), mGate), mPartitions(configData(), mGate, mDtc, mDrive),
      mDiag(mGate, mDrive), mMonitor(monitorConfig(configData()), mGate, mDrive, mEnv, mDtc, &mDiag),
      mOnOff(config.waitForOnOffPermit != 0, mEnv),
      mSafeMode(argc, argv, safeModeOptions(config, mSafeModeEnvironment)),
      mEnvMux(mGate, mDrive, mDtc, mSafeMode, mMonitor, config.ignoreExtremeCold != 0),
      mProgramPath(argc > 0 && argv[0] ? argv[0] : "diskwardd"), mFsm(config.fsmName, services(*this, dummyMode))
{
    // Partitions, diagnosis, monitor and on/off state are built after the job processor and cannot
    // be constructor arguments of it. The links are complete before create() returns, and so
    // before main starts the state machine.
    mJobs.setPartitionHandler(&mPartitions);
    mJobs.setDtcReporter(&mDtc);
    mJobs.setEnvironment(&mMonitor, &mEnv, &mDiag);
    mJobs.setOnOff(&mOnOff);
    mJobs.setDrive(&mDrive);
}

CGFactory::~CGFactory() {}

void CGFactory::create(const Config& config, bool dummyMode, int argc, char* const argv[])
{
    // Held through the whole construction: a constructor that called checkValid() would lock this
    // non-recursive mutex a second time.
    std::lock_guard<std::mutex> g(gMutex);
    if (gFactory)
        return;
    gFactory = new CGFactory(config, dummyMode, argc, argv);
}

CGFactory& CGFactory::checkValid()
{
    CGFactory* f;
    {
        std::lock_guard<std::mutex> g(gMutex);
        f = gFactory;
    }
    if (!f)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Fatal error : attempt to access not initialized (destroyed) factory!",
               HMCommon::processName());
        HMCommon::terminate(-1);
    }
    return *f;
}

void CGFactory::destroy()
{
    CGFactory* f;
    {
        std::lock_guard<std::mutex> g(gMutex);
        f = gFactory;
        // Cleared under the lock but deleted outside it: code that calls checkValid() during the
        // destructors gets the fatal path instead of a half-destroyed object. A second destroy()
        // finds null, and deleting null does nothing.
        gFactory = nullptr;
    }
    delete f;
}
