// Test service program: a framework process whose root component prints
// what it receives, started in the order of an application's start-up.
// --no-root-service starts the root as an application without root service.
//   fw_app_service [--no-root-service] [--sender=<id>] [--boot=<actions>]
//                  [--watchdog-warning] [framework options...] [args...]
// <actions>: comma-separated, done in the first boot: restart, shut3,
// shut5, shut0, suppress, register. --err=<command>:<context id>,... sends
// those messages to the error channel from a thread of the process once
// the root booted ("errsent <status>" each); --root32767 leaves the error
// handler without root thread. Lines printed:
//   errorchannel <chid>        the error channel, for senders from outside
//   error <code> <argument>    threadTerminated / childProcessDied
//   ready                      the wait for shutdown or restart begins
//   boot <restart> <n> <args>  bootApplication (args joined by '|')
//   terminate <reason>         requestTerminate
//   warning <context id>       watchdogWarning
//   sender <kind>              a request at the sender thread's component 0
//   down <thread>              a thread ends (in join order)
//   sender not started         the sender thread did not begin to listen
//   exit <code>                the process ends with that code
#include <model/ZyAppExceptionHandler.hpp>
#include <model/ZyApplication.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyErrorHandlerThread.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <model/ZyServiceThread.hpp>
#include <model/ZyThreadController.hpp>

#include <transport/ZyDSITables.hpp>

#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyProcess.hpp>
#include <runtime/ZyTimerServer.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZyCommandLineOptions.hpp>

#include <plat/neutrino.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// The main thread sets up the process once and then runs one round of its loop for each life of
// the application. A round starts the watchdog, sender and root threads, sends the start-up to the
// root component and waits in the controller for shutdown or restart. The root component prints
// what it receives and carries out the requested boot actions in the first boot only. Options are
// stored in globals before any of these threads start, and the threads read them without a lock.
std::mutex gOut;
std::string gBootActions;
// Kept outside the root component, because each restart builds a new one and this has to survive
// it.
bool gBooted = false;
// These ids must match the rows given to the configurator and the order of threadNames in main.
unsigned short const ROOT = 1;
unsigned short const WATCHDOG = 2;
unsigned short const SENDER = 3;

void say(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string gErrorMessages;
// Set by main once the error channel is attached, before the root thread can start the sending
// thread.
int gErrorConnection = -1;

// The error messages of --err, sent from a thread of this process.
void sendErrorMessages()
{
    std::string rest = gErrorMessages;
    while (!rest.empty())
    {
        // Cuts one item off the front in each pass: "1:3,2:4" gives "1:3" and leaves "2:4". The
        // last item leaves an empty rest, which ends the loop.
        std::string const item = rest.substr(0, rest.find(','));
        rest = rest.find(',') == std::string::npos ? "" : rest.substr(rest.find(',') + 1);
        // atoi stops at the colon, so "1:3" becomes command 1 for context 3. Without a colon, find
        // gives npos, which wraps to 0, and "5" is used for both values.
        CZyErrorHandlerThread::SZyMessage const message = {
            static_cast<std::uint32_t>(std::atoi(item.c_str())),
            static_cast<std::uint16_t>(std::atoi(item.substr(item.find(':') + 1).c_str())), 0};
        int const status = ZyChannelAccess::send(gErrorConnection, &message, sizeof(message), nullptr, 0);
        say("errsent " + std::to_string(status));
    }
}

// Commas around both the list and the action make only whole entries match: "shut3" is found in
// "shut3,suppress", but "shut" is not. Blanks are not trimmed.
bool has(std::string const& list, char const* action)
{
    std::string const padded = "," + list + ",";
    return padded.find(std::string(",") + action + ",") != std::string::npos;
}

// The notification overrides print first and then pass the call to the base class, so its normal
// handling still takes place and the line comes before its effects.
class CRoot : public ZyApplication::CZyRootServiceStub
{
public:
    // Printed when the component is destroyed, unlike the other "down" lines, which are printed at
    // the end of a thread's run.
    ~CRoot() override { say("down Root"); }

    void bootApplication(CZyBootParameter const& parameter) override
    {
        std::string args;
        for (unsigned int i = 0; i < parameter.getArgumentCount(); ++i)
        {
            // Puts the separator before each argument but the first, so a and b in a first boot
            // print "boot 0 2 a|b".
            args += (i > 0 ? "|" : "") + std::string(parameter.getArgument(i).getBuffer());
        }
        say("boot " + std::to_string(parameter.getRestartCount()) + " " + std::to_string(parameter.getArgumentCount()) +
            " " + args);
        // Without this stop, the restart action would be repeated in each new boot and the program
        // would never end.
        if (gBooted)
        {
            return;
        }
        gBooted = true;
        if (!gErrorMessages.empty())
        {
            // Detached, so the boot goes on in the root thread without waiting for the sends to
            // finish.
            std::thread(&sendErrorMessages).detach();
        }
        // The order of these checks decides, not the order in the list: "shut5,shut3" still asks
        // for shutdown 3 first, and restart comes last.
        if (has(gBootActions, "suppress"))
        {
            suppressDSIExportRegistration();
        }
        if (has(gBootActions, "register"))
        {
            registerDSIExports();
        }
        if (has(gBootActions, "shut3"))
        {
            ZyApplication::shutdown(3);
        }
        if (has(gBootActions, "shut5"))
        {
            ZyApplication::shutdown(5);
        }
        if (has(gBootActions, "shut0"))
        {
            ZyApplication::shutdown(0);
        }
        if (has(gBootActions, "restart"))
        {
            ZyApplication::restart();
        }
    }

    void requestTerminate(CZyTerminateParameter const& parameter) override
    {
        say("terminate " + std::to_string(parameter.getReason()));
        ZyApplication::CZyRootServiceStub::requestTerminate(parameter);
    }

    void threadTerminated(std::uint16_t contextId) override
    {
        say("error 1 " + std::to_string(contextId));
        ZyApplication::CZyRootServiceStub::threadTerminated(contextId);
    }

    void watchdogWarning(std::uint16_t contextId) override
    {
        say("warning " + std::to_string(contextId));
        ZyApplication::CZyRootServiceStub::watchdogWarning(contextId);
    }
};

class CRootComponent : public CZyComponent
{
public:
    CRoot root;
};

// Makes a fresh component for each call and hands it to the caller.
CZyComponent* createRoot()
{
    return new CRootComponent;
}

// The position is the component index. Index 0 has no creator and index 1 is the root, as in
// kRootAddress and the registry entry.
CZyComponentMux::tCreator const kCreators[] = {nullptr, &createRoot};
CZyComponentRegistry::CZyEntry const kRootEntries[] = {
    {"Root.ZyRootService", CZyComponentAddress(ROOT, 1), 1, false, false, 1, 0, false, false, false, false}};
CZyComponentAddress const kRootAddress(ROOT, 1);

// Has no export or import tables, only the sender's context id, which main may replace before the
// root thread receives it.
ZyApplication::SZyDSIConfig gConfig = {nullptr, 0, nullptr, 0, SENDER};

// Passed to the root thread as a bare pointer and used there by reference, so it has to outlive
// that thread.
struct SRootStart
{
    CZyComponentRegistry registry;
    ZyTimer::SZyTimerServer* server;
};

void rootThreadFunction(void* argument, CZyThread&)
{
    SRootStart const& start = *static_cast<SRootStart*>(argument);
    // Declared before the service thread, which gets it through arg, so it is also destroyed after
    // that thread object.
    CZyIntraThreadComm block(*start.server);
    TZyThreadArg<CZyIntraThreadComm> const arg(block);
    // The 2 is the length of kCreators and must follow it.
    CZyServiceThread thread(arg, kCreators, 2, CZyComponentAddress(), start.registry, gConfig);
    CZyThread::run(thread);
}

// Records what reaches the sender thread's component 0.
class CSenderRecorder : public IZyComponentConsumer
{
public:
    void processEvent(CZyComponentEvent const& event) override
    {
        // The cast only satisfies the pointer type runtime_cast takes; the event is not changed.
        // Events that are no service request give null and are ignored.
        CZyServiceRequestEvent const* const request =
            runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
        if (request != nullptr && event.getTarget().getIndex() == 0)
        {
            say("sender " + std::to_string(static_cast<int>(request->getRequestType())));
        }
    }
};

// A promise can be fulfilled once, so each round needs a new one of these.
struct SSenderStart
{
    ZyTimer::SZyTimerServer* server;
    // Kept once the thread takes events and records them.
    std::promise<void> listening;
};

class CSenderThread : public fwtest::CEventThread
{
public:
    explicit CSenderThread(SSenderStart& start) : fwtest::CEventThread(*start.server), mStart(start) {}
    void run() override
    {
        // Registered before the promise is kept: main starts the root after that, so a request
        // from the boot finds the recorder in place.
        CZyEvent::addListener(CZyComponentEvent::sClassID, mRecorder);
        mStart.listening.set_value();
        fwtest::CEventThread::run();
        // Withdrawn while mRecorder still exists, so that no listener outlives its object.
        CZyEvent::removeListener(CZyComponentEvent::sClassID, mRecorder);
        say("down DSISend");
    }

private:
    SSenderStart& mStart;
    CSenderRecorder mRecorder;
};

void senderThreadFunction(void* argument, CZyThread&)
{
    CSenderThread thread(*static_cast<SSenderStart*>(argument));
    CZyThread::run(thread);
}

// Leaves the error handling to the base class and adds only a line once its run has returned.
class CWatchdogThread : public CZyErrorHandlerThread
{
public:
    CWatchdogThread(CZyErrorHandlerThread::CZyConfig& config, TZyVector<std::uint32_t>& counters)
        : CZyErrorHandlerThread(config, counters, 8)
    {
    }
    void run() override
    {
        CZyErrorHandlerThread::run();
        say("down Watchdog");
    }
};
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    bool withRootService = true;
    unsigned short sender = SENDER;
    bool noRootThread = false;
    // Unknown arguments are passed over without an error, since framework options and the
    // application's own arguments share this command line.
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help"))
        {
            std::printf("usage: %s [--no-root-service] [--sender=<id>] [--boot=<actions>] [args...]\n", argv[0]);
            return 0;
        }
        if (!std::strcmp(argv[i], "--no-root-service"))
        {
            withRootService = false;
        }
        else if (!std::strncmp(argv[i], "--sender=", 9))
        {
            // Changes the id given to the configuration and the start-up. The sender thread itself
            // is still started as "DSISend".
            sender = static_cast<unsigned short>(std::atoi(argv[i] + 9));
        }
        else if (!std::strncmp(argv[i], "--boot=", 7))
        {
            gBootActions = argv[i] + 7;
        }
        else if (!std::strncmp(argv[i], "--err=", 6))
        {
            gErrorMessages = argv[i] + 6;
        }
        else if (!std::strcmp(argv[i], "--root32767"))
        {
            noRootThread = true;
        }
    }
    gConfig.senderContextId = sender;
    say("options parsed");
    CZyProcess::setUp();
    CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_STARTUP);

    ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(64);
    fwtest::CTableConfigurator configurator({{"MainThread", 0, fwtest::defaultParam(), ""},
                                             {"Root", ROOT, fwtest::defaultParam(), ""},
                                             {"Watchdog", WATCHDOG, fwtest::defaultParam(), ""},
                                             {"DSISend", SENDER, fwtest::defaultParam(), ""}});
    int const errorChannel = plat_channel_create(PLAT_NTO_CHF_UNBLOCK);
    int errorConnection = -1;
    // The process connects to its own channel. The thread set-up and the --err messages both use
    // this connection, while outside senders need the printed channel id.
    ZyChannelAccess::attach(errorConnection, errorChannel, 0, PLAT_ND_LOCAL_NODE);
    gErrorConnection = errorConnection;
    say("errorchannel " + std::to_string(errorChannel));
    CZyInterThreadComm::sInstance.setUp(16);
    CZyThread::SZySetupParams params = {"MainThread", "fwapp", 16, errorConnection, 0, server, false, 0, &configurator};
    if (server == nullptr || errorChannel < 0 || !CZyThread::setUp(params))
    {
        say("setup failed");
        return 1;
    }
    CZyComponent::setUp();
    CZyApplicationManager::getInstance().setTimerServer(*server);

    // The position is the context id, in agreement with the constants above and the configurator's
    // rows.
    char const* threadNames[] = {"MainThread", "Root", "Watchdog", "DSISend"};
    ZySystemConfig::SZyThreadEntry entries[4];
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        entries[i] = {threadNames[i], 0, 0};
    }
    char const* processNames[] = {"fwapp"};
    ZySystemConfig::SZySystemConfig config;
    std::memset(&config, 0, sizeof(config));
    config.numThreads = 4;
    config.processConfig = {1, processNames};
    config.threadConfig = {4, entries};

    int errorState = 0;
    int exitCode = 0;
    std::uint32_t restartCount = 0;
    // Controller, threads and results are made anew in each round; the error state, exit code and
    // restart count carry over.
    for (;;)
    {
        CZyApplicationControllerSP::Results results;
        CZyApplicationControllerSP controller(results, 4, *server, 0, "fwapp", &config);
        // Without a controller nothing is started: the error state is kept and the loop ends.
        if (!IZyApplicationController::setCurrent(&controller))
        {
            errorState = ZyApplication::startupError("cannot install application controller", errorState);
            break;
        }
        CZyErrorHandlerThread::CZyConfig errorConfig(errorChannel, errorConnection);
        errorConfig.setRootThreadID(noRootThread ? 32767 : ROOT);
        TZyVector<std::uint32_t> counters;
        unsigned short const watchdog = TZyThread<CWatchdogThread>::start("Watchdog", errorConfig, counters);
        // An event for a thread whose dispatcher is not registered yet is
        // dropped: the boot's registration request waits for the sender.
        SSenderStart senderStart = {server, {}};
        // Taken before the thread starts, so main holds its end of the promise from the beginning.
        std::future<void> listening = senderStart.listening.get_future();
        unsigned short const senderThread = CZyThread::start(&senderThreadFunction, &senderStart, "DSISend");
        // The first test avoids a wait of 20 seconds for a thread that does not exist. A failure
        // is only reported and the round goes on.
        if (senderThread == CZyThread::INVALID_CONTEXT_ID ||
            listening.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            say("sender not started");
        }
        SRootStart rootStart = {CZyComponentRegistry(kRootEntries, 1), server};
        unsigned short const rootThread = CZyThread::start(&rootThreadFunction, &rootStart, "Root");
        {
            // The value 32767 stands in the places of roles that have no thread here. The root
            // thread is added separately, as a service thread.
            CZyThreadController threads(1, watchdog, 32767, 32767, 32767, 32767, senderThread, 32767);
            threads.addServiceThread(rootThread);
            // With --no-root-service the registry is not asked at all, and the start-up is told
            // that there is no root service.
            bool const withRoot = withRootService && ZyApplication::checkRoot(rootStart.registry, ROOT, 1);
            if (ZyApplication::startup(kRootAddress, restartCount, ZyCommandLineOptions::getARGC(),
                                       ZyCommandLineOptions::getARGV(), sender, withRoot) == nullptr)
            {
                // A failed start-up does not leave the round: the error state goes to the handler
                // below, and the wait is still entered.
                errorState = ZyApplication::startupError("cannot startup application", errorState);
            }
            CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_LOOP);
            CZyAppExceptionHandler handler(ROOT, errorState);
            // The boot runs in the root thread, so its lines may come before or after this one.
            say("ready");
            controller.waitForTerminate(&handler);
            CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_SHUTDOWN);
            // Set back to the value for no root thread before the thread controller goes out of
            // scope, so later errors are not directed to a root that is ending.
            errorConfig.setRootThreadID(32767);
        }
        // Withdrawn before the local controller is destroyed at the end of the round.
        IZyApplicationController::setCurrent(nullptr);
        exitCode = results.exitCode;
        // A restart counts only without an error and with exit code 0. The count then rises, so
        // the second boot prints "boot 1".
        if (results.restart && errorState == 0 && exitCode == 0)
        {
            ++restartCount;
            continue;
        }
        break;
    }
    // Keeps a failed start-up from ending as a success. The line prints -1, while a shell sees
    // 255, as only the low eight bits are kept.
    if (errorState != 0 && exitCode == 0)
    {
        exitCode = -1;
    }
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(server);
    // Runs after the timer server is destroyed, so exit callbacks cannot count on timers.
    CZyApplicationManager::getInstance().invokeCallback(CZyApplicationManager::ON_EXIT);
    say("exit " + std::to_string(exitCode));
    return exitCode;
}
