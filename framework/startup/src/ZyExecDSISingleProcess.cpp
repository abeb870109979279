// The start-up and shutdown sequence of a single-process framework program.
#include <startup/ZyGeneratedConfig.hpp>
#include <startup/ZyStartupConfig.hpp>
#include <startup/ZyStartupFunctions.hpp>
#include <startup/ZySystemConfigThreadConfigurator.hpp>

#include <transport/ZyDSISenderThread.hpp>
#include <transport/ZyDSITables.hpp>
#include <transport/ZyNameregistry.hpp>

#include <model/ZyAppExceptionHandler.hpp>
#include <model/ZyApplication.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyCommandLineOptions.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyDebug.hpp>
#include <model/ZyErrorHandlerThread.hpp>
#include <model/ZyHeartBeater.hpp>
#include <model/ZyServiceThread.hpp>
#include <model/ZyThreadController.hpp>
#include <model/ZyWatchdogConfig.hpp>

#include <runtime/ZyAbortTimer.hpp>
#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyProcess.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyStartupWatchdogSuppressor.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTimerServer.hpp>
#include <runtime/ZyTraceThread.hpp>

#include <svclink_tap/ZyDebugDSI.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyBacktrace.hpp>
#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZyKernelTrace.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyStartupOptions.hpp>
#include <corekit/ZySyslog.hpp>
#include <corekit/ZyVector.hpp>

#include <plat/neutrino.h>

#include <alloca.h>
#include <cstdlib>
#include <memory>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_execDSISingleProcess(
    "sys_orvex_appbase_application_base_ZyApplication", "execDSISingleProcess");

namespace
{
unsigned short const kNoThread = CZyThread::INVALID_CONTEXT_ID;

void logInfo(char const* text)
{
    ZySyslog::logMsg(0, ZySyslog::INFO, "%s", text);
}

// What one run hands to its thread phase.
struct SRun
{
    SZyStartupConfig const& config;
    ZyApplication::SZyDSIConfig& dsi;
    ZySystemConfig::SZySystemConfig& system;
    CZyCommandLineOptions const& options;
    CZyAbortTimer& abortTimer;
    CZyIntraThreadComm* blocks;
    int argc;
    char** argv;
    char const* processName;
    ZyTimer::SZyTimerServer& server;
    int errorChannel;
    int errorConnection;
    std::uint32_t restartCount;
    CZyApplicationControllerSP::Results& results;
};

// The shutdown joins in their order, each with its trace and its failure.
struct SJoin
{
    char const* trace;
    bool (CZyThreadController::*function)();
    char const* error;
};
SJoin const kJoins[] = {
    {"terminating service threads", &CZyThreadController::joinServiceThreads, "cannot join service thread(s)"},
    {"terminating dsi sender thread", &CZyThreadController::joinDSISenderThread, "cannot join dsi sender thread"},
    {"terminating the TCP dsi receiver thread", &CZyThreadController::joinTCPIPDSIReceiverThread,
     "cannot join dsi receiver thread"},
    {"terminating dsi receiver thread", &CZyThreadController::joinDSIReceiverThread, "cannot join dsi receiver thread"},
    {"terminating trace thread", &CZyThreadController::joinTraceThread, "cannot join trace thread"},
    {"terminating watchdog thread", &CZyThreadController::joinWatchdogThread, "cannot join watchdog thread"},
};

// The next unused block, null when the record gave too few.
CZyIntraThreadComm* takeBlock(SRun const& run, std::uint32_t& next)
{
    return next < run.config.intraThreadBlockCount ? &run.blocks[next++] : nullptr;
}

// R9 to R30: the threads, the application and the ordered shutdown. Every
// thread is started and joined whatever failed before; only the first
// failure is reported.
int runThreadPhase(SRun const& run, int result)
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_execDSISingleProcess);
    SZyStartupConfig const& config = run.config;
    ZySystemConfig::SZySystemConfig& system = run.system;
    unsigned int const threadCount = system.threadConfig.count;

    std::unique_ptr<CZyApplicationControllerSP> controller(new CZyApplicationControllerSP(
        run.results, threadCount, run.server, system.processIndex, run.processName, &system));
    if (!IZyApplicationController::setCurrent(controller.get()))
        result = ZyApplication::startupError("cannot install application controller", result);
    logInfo("starting startup sequence");
    CZyInterThreadComm::sInstance.setUp(threadCount);
    ZyStartup::constructIntraThreadBlocks(run.blocks, config.intraThreadBlockCount, run.server);
    ZyError::setErrorHandler(&ZyStartup::onFatalError, nullptr);

    logInfo("starting watchdog thread");
    std::unique_ptr<CZyErrorHandlerThread::CZyConfig> watchdogConfig(
        new CZyErrorHandlerThread::CZyConfig(run.errorChannel, run.errorConnection));
    watchdogConfig->setRootThreadID(config.rootContextId);
    std::unique_ptr<TZyVector<std::uint32_t>> watchdogTable(
        new TZyVector<std::uint32_t>(static_cast<int>(threadCount)));
    unsigned int watchdogCount = threadCount;
    unsigned short const watchdogId = TZyThread<CZyErrorHandlerThread>::start(
        config.watchdogThreadName, *watchdogConfig, *watchdogTable, watchdogCount);
    if (watchdogId == kNoThread)
        result = ZyApplication::startupError("cannot start watchdog thread", result);

    std::unique_ptr<CZyComponentRegistry> registry(new CZyComponentRegistry);
    ZyStartup::makeComponentRegistry(*registry);
    IZyTracePersistence& persistence = ZySystemConfig::getTracePersistence();
    std::unique_ptr<CZyTraceThread::CZyConfig> traceConfig(
        new CZyTraceThread::CZyConfig(run.argc, run.argv, run.processName, persistence));

    std::uint32_t nextBlock = 0;
    unsigned short traceId = kNoThread;
    if (std::getenv("ZY_DISABLE_TRACE") == nullptr)
    {
        logInfo("initializing trace environment");
        CZyIntraThreadComm* const block = takeBlock(run, nextBlock);
        if (block != nullptr)
        {
            TZyThreadArg<CZyIntraThreadComm> arg(*block);
            traceId = TZyThread<CZyTraceThread>::start(config.traceThreadName, arg, *traceConfig, *registry);
        }
        if (traceId == kNoThread)
            result = ZyApplication::startupError("cannot start trace thread", result);
        ZyDebug::linkerDoNotRemoveTraceClientCallbacks();
        ZyDebug::linkerDoNotRemoveOrvexDSITraceClientCallbacks();
        ZyDebug::linkerDoNotRemoveMarlockTraceClientCallbacks();
    }
    ZyDebug::setDSITracePersistence(&persistence);

    std::unique_ptr<CZyProcessContextBlock> contextBlock(new CZyProcessContextBlock(system.processIndex, -1));
    trace.sendMessage("starting DSI receiver thread");
    std::int32_t master = -1;
    std::int32_t sub = -1;
    int channel = -1;
    if (ZyStartup::createChannel(channel))
        master = channel;
    else
        result = ZyApplication::startupOSError("cannot create dsircvMasterChannel", result);
    if (ZyStartup::createChannel(channel))
        sub = channel;
    else
        result = ZyApplication::startupOSError("cannot create dsircvSubChannel", result);
    std::unique_ptr<CZyBinarySemaphore> channelRelease(new CZyBinarySemaphore(false));
    std::unique_ptr<CZyBinarySemaphore> tcpRelease(new CZyBinarySemaphore(false));

    CZyDSISenderThread::SStartConfig& start = CZyDSISenderThread::sStartConfig;
    start = CZyDSISenderThread::SStartConfig{&system.threadConfig,
                                             &master,
                                             &sub,
                                             registry.get(),
                                             channelRelease.get(),
                                             config.receiverThreadName,
                                             tcpRelease.get(),
                                             config.tcpReceiverThreadName,
                                             1u,
                                             1u,
                                             0u};
    trace.sendMessage("starting DSI sender thread");
    unsigned short senderId = kNoThread;
    if (CZyIntraThreadComm* const block = takeBlock(run, nextBlock))
    {
        TZyThreadArg<CZyIntraThreadComm> arg(*block);
        int processIndex = system.processIndex;
        CZyProcessContextBlock* noContextBlock = nullptr;
        senderId = TZyThread<CZyDSISenderThread>::start(config.senderThreadName, arg, processIndex, run.dsi, start,
                                                        noContextBlock);
    }
    if (senderId != kNoThread)
    {
        // The channel receiver owns both channels now.
        master = sub = -1;
    }
    else
        result = ZyApplication::startupError("cannot start dsi sender thread", result);

    std::unique_ptr<CZyThreadController> threads(new CZyThreadController(
        config.serviceThreadCount, watchdogId, kNoThread, kNoThread, traceId, kNoThread, senderId, kNoThread));

    trace.sendMessage("starting service threads");
    CZyComponentAddress const root(config.rootContextId, config.rootComponentIndex);
    bool const holdsRoot = ZyApplication::checkRoot(*registry, config.rootContextId, config.rootComponentIndex);
    trace.sendFormattedMessage("starting %s root component Root:%d %d ", holdsRoot ? "with" : "without",
                               static_cast<int>(config.rootContextId), static_cast<int>(config.rootComponentIndex));
    for (std::uint32_t i = 0; config.serviceThreads != nullptr && i < config.serviceThreadCount; ++i)
    {
        SZyServiceThreadEntry const& entry = config.serviceThreads[i];
        unsigned short id = kNoThread;
        if (CZyIntraThreadComm* const block = takeBlock(run, nextBlock))
        {
            TZyThreadArg<CZyIntraThreadComm> arg(*block);
            CZyComponentMux::tCreator const* creators = entry.creators;
            int creatorCount = static_cast<int>(entry.creatorCount);
            id = TZyThread<CZyServiceThread>::start(entry.name, arg, creators, creatorCount, root, *registry, run.dsi);
        }
        if (!threads->addServiceThread(id))
            result = ZyApplication::startupError("cannot start service thread", result);
    }

    trace.sendMessage("starting application");
    if (!CZyThread::setOSPriority(ZyOperatingSystem::sHighestPriority, CZyThread::CURRENT_CONTEXT_ID))
        result = ZyApplication::startupError("cannot increase root thread priority", result);
    CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_LOOP);

    if (result != 0 || ZyApplication::startup(root, run.restartCount, run.argc, run.argv, run.dsi.senderContextId,
                                              holdsRoot) == nullptr)
        result = ZyApplication::startupError("cannot startup application", result);

    if (result == 0)
    {
        channelRelease->unlock();
        tcpRelease->unlock();
        trace.sendMessage("startup sequence finished. Waiting for shutdown/restart request");
        int osError = 0;
        {
            CZyAppExceptionHandler handler(config.rootContextId, osError);
            controller->waitForTerminate(&handler);
            CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_SHUTDOWN);
            watchdogConfig->setRootThreadID(kNoThread);
            result = osError != 0 ? -1 : 0;
        }
    }

    if (!CZyThread::setOSPriority(ZyOperatingSystem::sNormalPriority, CZyThread::CURRENT_CONTEXT_ID))
        result = ZyApplication::startupError("cannot reduce thread priority of root thread", result);
    trace.sendMessage("starting shutdown sequence");
    if (config.abortTimeoutMs != -1)
    {
        // Only a watched process is ended when its shutdown hangs.
        if (run.options.isWatchdogEnabled())
            run.abortTimer.start(config.abortTimeoutMs);
        if (run.options.getHeartbeatInterval() != 0 && std::getenv("HEARTBEAT_TEARDOWN_IMMEDIATELY") != nullptr)
            CZyHeartBeater::tearDown(run.server);
    }

    for (SJoin const& join : kJoins)
    {
        trace.sendMessage(join.trace);
        if (!((*threads).*join.function)())
            result = ZyApplication::startupError(join.error, result);
    }

    ZyError::setErrorHandler(&ZyError::exitHandlerFunc, nullptr);
    ZyStartup::destroyIntraThreadBlocks(run.blocks, config.intraThreadBlockCount);
    CZyInterThreadComm::sInstance.tearDown();
    trace.sendMessage("shutdown sequence finished");

    // Channels no receiver took over.
    if (master >= 0)
        plat_channel_destroy(master);
    if (sub >= 0)
        plat_channel_destroy(sub);
    start = CZyDSISenderThread::SStartConfig{
        nullptr, nullptr, nullptr, nullptr, nullptr, config.receiverThreadName, nullptr, config.tcpReceiverThreadName,
        1u,      1u,      0u};
    threads.reset();
    channelRelease.reset();
    tcpRelease.reset();
    contextBlock.reset();
    traceConfig.reset();
    registry.reset();
    watchdogTable.reset();
    watchdogConfig.reset();
    // Uninstalled before it goes, so that no late caller finds it.
    IZyApplicationController::setCurrent(nullptr);
    controller.reset();
    return result;
}
} // namespace

int ZyApplication::execDSISingleProcess(SZyStartupConfig const& config, SZyDSIConfig& dsi, int argc, char**)
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_execDSISingleProcess);
    ZyPrivate::setProcessArgc(
        ZyStartup::chooseProcessArgc(ZyPrivate::getProcessArgc(), argc, ZyPrivate::getProcessArgv()));
    int const argCount = ZyCommandLineOptions::getARGC();
    char** const args = ZyCommandLineOptions::getARGV();
    CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_STARTUP);

    IZyWatchdogConfig& watchdogConfig = ZySystemConfig::getWatchdogConfig();
    ZySystemConfig::SZySystemConfig system;
    ZySystemConfig::buildSystemConfig(system, static_cast<std::uint32_t>(watchdogConfig.getWarningPercentage()));
    std::uint32_t const applicationCode = config.applicationCode;
    std::unique_ptr<CZyAbortTimer> abortTimer(new CZyAbortTimer);
    char const* const processName = ZySystemConfig::processNameOf(system);
    ZyBacktrace::setInfos(&ZyDebug::getInfos);

    CZyCommandLineOptions const options(argCount > 0 ? argCount - 1 : 0, argCount > 0 ? args + 1 : nullptr,
                                        dsi.exportCount, dsi.exports, dsi.importCount, dsi.imports);
    ZyKernelTrace::USE_KERNEL_EVENTS = options.isKernelTraceEnabled();
    CZyComponentInfo::mApplicationID = options.getApplicationID();
    bool const watchdog = options.isWatchdogEnabled();
    ZySyslog::logMsg(0, ZySyslog::INFO, "application %s started (watchdog is %s)", processName,
                     watchdog ? "enabled" : "disabled");
    int const pid = ZyOperatingSystem::getCurrentPID();
    ZyStartup::traceProcessEvent(applicationCode, pid, system.processIndex);
    ZySyslog::logMsg(0, ZySyslog::INFO, "Orvexv2 version is %s", "NoVersion");

    int result = 0;
    if (!CZyProcess::setUp())
        result = ZyApplication::startupOSError("cannot set up process environment", result);
    // The blocks live in this frame for the whole program, restarts included.
    std::size_t const blockBytes = static_cast<std::size_t>(config.intraThreadBlockCount) * sizeof(CZyIntraThreadComm);
    CZyIntraThreadComm* blocks = nullptr;
    if (blockBytes == 0u || blockBytes + 128u >= ZyStartup::stackAvailable())
        result = ZyApplication::startupError("cannot allocate intra thread comm memory", result);
    else
        blocks = static_cast<CZyIntraThreadComm*>(alloca(blockBytes));

    std::uint32_t restartCount = 0;
    bool again = result == 0;
    while (again)
    {
        again = false;
        result = 0;
        int const heartbeat = options.getHeartbeatInterval();
        unsigned int const timers = config.intraThreadBlockCount + system.numThreads + 2u + (heartbeat != 0 ? 1u : 0u);
        ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(timers);
        if (server == nullptr)
            result = ZyApplication::startupOSError("cannot create timer server", result);
        int errorChannel = -1;
        int errorConnection = -1;
        if (!ZyStartup::createChannel(errorChannel))
            result = ZyApplication::startupOSError("cannot create error channel", result);
        else if (!ZyChannelAccess::attach(errorConnection, errorChannel, pid, 0u))
            result = ZyApplication::startupOSError("cannot attach to error channel", result);
        if (server != nullptr)
            CZyApplicationManager::getInstance().setTimerServer(*server);

        std::unique_ptr<CZySystemConfigThreadConfigurator> configurator(new CZySystemConfigThreadConfigurator);
        CZyThread::SZySetupParams const params = {config.rootThreadName,
                                                  processName,
                                                  system.threadConfig.count,
                                                  errorConnection,
                                                  static_cast<int>(system.warningPercentage),
                                                  server,
                                                  watchdog,
                                                  system.processIndex,
                                                  configurator.get()};
        if (!CZyThread::setUp(params))
            result = ZyApplication::startupError("cannot set up threading environment", result);

        bool heartbeatUp = false;
        if (server != nullptr)
        {
            if (heartbeat != 0)
            {
                heartbeatUp = CZyHeartBeater::setUp(*server, pid, processName, static_cast<unsigned int>(heartbeat),
                                                    static_cast<unsigned int>(options.getHeartbeatStartupDelay()));
                if (!heartbeatUp)
                    result = ZyApplication::startupError("cannot set up heartbeat facility", result);
            }
            unsigned int const period = static_cast<unsigned int>(watchdogConfig.getStartupPeriod());
            if (!CZyStartupWatchdogSuppressor::getInstance().setUp(watchdog && period != 0u, period, *server))
                result = ZyApplication::startupError("cannot set up watchdog startup suppressor", result);
        }
        if (!CZyComponent::setUp())
            result = ZyApplication::startupError("cannot set up component environment", result);

        CZyApplicationControllerSP::Results results = {0, false};
        if (result == 0)
        {
            SRun const run = {config, dsi,         system,  options,      *abortTimer,     blocks,       argCount,
                              args,   processName, *server, errorChannel, errorConnection, restartCount, results};
            result = runThreadPhase(run, result);
        }

        if (!CZyThread::tearDown())
            result = ZyApplication::startupError("cannot tear down threading environment", result);
        if (result == 0)
            result = results.exitCode;
        bool restart = results.restart;
        if (restart)
        {
            if (result == 0)
            {
                trace.sendMessage("restarting application");
                logInfo("restarting application");
            }
            else
            {
                trace.sendError("restart refused due to an error");
                ZySyslog::logMsg(0, ZySyslog::ERROR, "%s", "restarting application refused due to an error");
                restart = false;
            }
        }
        if (!IZyApplicationController::setCurrent(nullptr))
            result = ZyApplication::startupError("cannot uninstall application controller", result);
        if (server != nullptr)
        {
            if (!CZyStartupWatchdogSuppressor::getInstance().tearDown(*server))
                result = ZyApplication::startupError("cannot tear down watchdog startup suppressor", result);
            if (heartbeat != 0)
                CZyHeartBeater::tearDown(*server);
            if (!ZyTimer::destroyTimerServer(server))
                result = ZyApplication::startupOSError("cannot destroy timer server", result);
        }
        if (errorConnection != -1)
            plat_connect_detach(errorConnection);
        if (errorChannel != -1)
            plat_channel_destroy(errorChannel);
        configurator.reset();
        if (result == 0 && restart)
        {
            ++restartCount;
            again = true;
            // A timer the shutdown armed must not end the next run.
            abortTimer.reset(new CZyAbortTimer);
        }
    }

    ZyError::setErrorHandler(&ZyError::abortHandlerFunc, nullptr);
    trace.sendFormattedMessage("terminating application with exit code %d", result);
    ZySyslog::logMsg(0, ZySyslog::INFO, "terminating application with exit code %d", result);
    ZySystemConfig::freeSystemConfig(system);
    CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_EXIT);
    abortTimer.reset();
    return result;
}
