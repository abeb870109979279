#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/OnOff.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersJobPrioPolicy.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/Persistency.hpp>
#include <persistency/PersistencyAdmin.hpp>
#include <persistency/PersistencyDTC.hpp>
#include <persistency/PersistencyFsc.hpp>
#include <persistency/ProcessBoot.hpp>
#include <persistency/Scheduler.hpp>

#include <corekit/ZySyslog.hpp>

CPersConfiguration* CPersServiceImpl::spConfiguration = nullptr;
CScheduler* CPersServiceImpl::spScheduler = nullptr;
IoGate* CPersServiceImpl::spIoGate = nullptr;
CIntfGate* CPersServiceImpl::spIntfGate = nullptr;
CIoHandlerNorGuardianHolder* CPersServiceImpl::spGuardianHolder = nullptr;
CPersClientList* CPersServiceImpl::spClientList = nullptr;
COnOff* CPersServiceImpl::spOnOff = nullptr;
CPersistency* CPersServiceImpl::spPersistency = nullptr;
CDSYSPersistencyAdminStub* CPersServiceImpl::spAdmin = nullptr;
CDSYSPersistencyFscStub* CPersServiceImpl::spFsc = nullptr;
CIoSlotMask CPersServiceImpl::sActiveSlotMask;
std::uint32_t CPersServiceImpl::sSignalCounter = 0u;
std::uint32_t CPersServiceImpl::sSlotCount = 0u;

CPersServiceImpl::CPersServiceImpl(CPersConfiguration& configuration, int argc, char const* const* argv,
                                   std::uint32_t workerWatchdogLimit, CScheduler* scheduler, IoGate* ioGate,
                                   CIntfGate* intfGate, CIoHandlerNorGuardianHolder* guardianHolder)
{
    spConfiguration = &configuration;
    configuration.parseOptions(argc, argv);
    CPersJobPrioPolicy::instance();
    // Without the worker's limit the file operations keep no time-out.
    if (workerWatchdogLimit != 0u)
        configuration.setFileOperationTimeout(workerWatchdogLimit);
    else
        PersTrace::error("PersSrvDBG: CPersServiceImpl: no watchdog limit of the file worker thread");
    sSlotCount = computeSlotCount(configuration);
    CIoSlotMask::setProfileCount(configuration.getProfileCount());

    if (scheduler == nullptr)
    {
        mScheduler = std::make_unique<CScheduler>();
        scheduler = mScheduler.get();
    }
    if (ioGate == nullptr)
    {
        mIoGate = std::make_unique<IoGate>();
        ioGate = mIoGate.get();
    }
    spScheduler = scheduler;
    spIoGate = ioGate;
    if (intfGate == nullptr)
    {
        mIntfGate = std::make_unique<CIntfGate>();
        intfGate = mIntfGate.get();
        spPersistency = new CPersistency(scheduler, intfGate);
        spAdmin = new CPersistencyAdmin(scheduler, intfGate);
        spFsc = new CPersistencyFsc(scheduler, intfGate);
        spOnOff = new COnOff(scheduler, intfGate);
        intfGate->setStubs(spPersistency, spAdmin, spFsc, spOnOff);
        mDtc = std::make_unique<CPersistencyDTC>();
    }
    spIntfGate = intfGate;
    if (guardianHolder == nullptr)
    {
        mStorageConfig = std::make_unique<CPersStorageConfig>();
        mStorageConfig->normalPath = CZyPath(configuration.getNormalDirectory());
        mStorageConfig->earlyPath = CZyPath(configuration.getEarlyDirectory());
        mStorageConfig->fileTimeoutMs = configuration.getFileOperationTimeout();
        // Failed writes are repeated only while the file operations have a time-out.
        mStorageConfig->writeRetries =
            configuration.getFileOperationTimeout() >= 0 ? static_cast<int>(configuration.getRetryCount()) : 0;
        mStorageConfig->retryWaitMs = static_cast<int>(configuration.getRetryWait());
        mStorageConfig->commitPath = CZyPath(configuration.getFileSystemPath());
        mGuardianHolder = std::make_unique<CIoHandlerNorGuardianHolder>(mStorageConfig.get());
        guardianHolder = mGuardianHolder.get();
    }
    spGuardianHolder = guardianHolder;
    mClientList = std::make_unique<CPersClientList>();
    spClientList = mClientList.get();
    sActiveSlotMask = CIoSlotMask();
    sSignalCounter = 0u;

    scheduler->add(new CProcessBoot);
}

CPersServiceImpl::~CPersServiceImpl()
{
    if (mScheduler)
        mScheduler->discardAll();
    mDtc.reset();
    mIoGate.reset();
    spIoGate = nullptr;
    // The gate deletes the stubs it holds.
    mIntfGate.reset();
    spIntfGate = nullptr;
    spPersistency = nullptr;
    spAdmin = nullptr;
    spFsc = nullptr;
    spOnOff = nullptr;
    // Joins the file worker before the handlers of the clients go.
    mGuardianHolder.reset();
    spGuardianHolder = nullptr;
    mClientList.reset();
    spClientList = nullptr;
    mScheduler.reset();
    spScheduler = nullptr;
    spConfiguration = nullptr;
    sSlotCount = 0u;
}

std::uint32_t CPersServiceImpl::computeSlotCount(CPersConfiguration& configuration)
{
    if (configuration.getProfileCount() > kMaxProfileCount)
    {
        PersTrace::errorLog("PersSrvDBG: CPersServiceImpl: profile count %u needs more than 64 slots, using %u",
                            unsigned(configuration.getProfileCount()), unsigned(kMaxProfileCount));
        configuration.setProfileCount(kMaxProfileCount);
    }
    return 4u * configuration.getProfileCount() + 9u;
}

std::uint8_t CPersServiceImpl::getNumOfProfile()
{
    return spConfiguration != nullptr ? spConfiguration->getProfileCount() : 0u;
}

std::uint32_t CPersServiceImpl::stepSignalCounter()
{
    sSignalCounter = sSignalCounter < 4095u ? sSignalCounter + 1u : 0u;
    return sSignalCounter;
}

void CPersServiceImpl::marker(char const* text)
{
    ZySyslog::logMsg(0, ZySyslog::NOTICE, "%s", text);
}
