// A framework process with the trace thread "Trace", a service thread
// "Worker" and the timer server, for the tests of the trace thread and the
// debug commands through the real trace server.
//   fw_model_traceapp [--no-controller] [--spin-name=<name>] [trace options...]
// Reads lines from stdin:
//   "post"         runs an event in the trace thread; prints "dispatched <context id>"
//   "err <text>"   an error record on the scope fwtrace_app
//   "status"       prints "status connected=<0|1>"
//   "spin <ms>"    a thread named by --spin-name (default "spinner") busy for
//                  ms; prints "spinning <tid>" at its start, "spun" at its end
//   "quit"         ends the process
// Prints "ready trace=<id> worker=<id> connected=<0|1>" once the threads
// run (connected: the channel right after the trace thread's constructor).
// The trace thread's registry holds "Nav.Route" at (Worker, 3), creator 5.
// The command "fwtrace_where" returns its argument and the context id of the
// thread it runs in.
#include <model/ZyApplicationController.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyDebug.hpp>

#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyTimerServer.hpp>
#include <runtime/ZyTraceThread.hpp>

#include <testkit/FrameworkTest.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_fwtrace_app("fwtrace", "app");

namespace
{
unsigned short const TRACE = 1;
unsigned short const WORKER = 2;
char const* const sProcessName = "fwtrace";
std::mutex gOut;

void say(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int where(int argument);
CZyTraceCallbackDef gWhereDef(where, "fwtrace_where", "returns its argument and the thread it runs in");
CZyTraceCallbackRetVal gWhereContext(gWhereDef, "context", ZyTraceCallbackType::INTEGER);

int where(int argument)
{
    gWhereDef.setReturnRow(0);
    gWhereDef.returnInt(gWhereContext, CZyThread::currentContextID());
    return argument;
}

void spin(std::string const& name, int ms)
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    say("spinning " + std::to_string(static_cast<long>(syscall(SYS_gettid))));
    std::uint64_t const end = ZyOperatingSystem::getMonotonicTime() + static_cast<std::uint64_t>(ms) * 1000000u;
    volatile std::uint64_t sink = 0;
    while (ZyOperatingSystem::getMonotonicTime() < end)
    {
        for (int i = 0; i < 10000; ++i)
        {
            sink = sink + static_cast<std::uint64_t>(i);
        }
    }
    say("spun");
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    bool withController = true;
    std::string spinName = "spinner";
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help"))
        {
            std::printf("usage: %s [--no-controller] [--spin-name=<name>] [trace options...]\n", argv[0]);
            return 0;
        }
        if (!std::strcmp(argv[i], "--no-controller"))
        {
            withController = false;
        }
        else if (!std::strncmp(argv[i], "--spin-name=", 12))
        {
            spinName = argv[i] + 12;
        }
    }

    ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(64);
    fwtest::CTableConfigurator configurator({{"MainThread", 0, fwtest::defaultParam(), ""},
                                             {"Trace", TRACE, fwtest::defaultParam(), ""},
                                             {"Worker", WORKER, fwtest::defaultParam(), ""}});
    CZyInterThreadComm::sInstance.setUp(8);
    CZyThread::SZySetupParams params = {"MainThread", sProcessName, 8, -1, 0, server, false, 0, &configurator};
    if (server == nullptr || !CZyThread::setUp(params))
    {
        say("setup failed");
        return 1;
    }
    CZyComponent::setUp();

    char const* threadNames[] = {"MainThread", "Trace", "Worker"};
    ZySystemConfig::SZyThreadEntry entries[3];
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        entries[i] = {threadNames[i], 0, 0};
    }
    char const* processNames[] = {sProcessName};
    ZySystemConfig::SZySystemConfig config;
    std::memset(&config, 0, sizeof(config));
    config.numThreads = 3;
    config.processConfig = {1, processNames};
    config.threadConfig = {3, entries};
    CZyApplicationControllerSP::Results results;
    CZyApplicationControllerSP controller(results, 3, *server, 0, sProcessName, &config);
    if (withController && !IZyApplicationController::setCurrent(&controller))
    {
        say("setup failed");
        return 1;
    }

    ZyDebug::linkerDoNotRemoveTraceClientCallbacks();
    CZyTraceThread::CZyConfig traceConfig(argc, argv, sProcessName, CZyNullTracePersistence::sInstance);
    CZyIntraThreadComm traceBlock(*server);
    TZyThreadArg<CZyIntraThreadComm> const traceArg(traceBlock);
    CZyComponentRegistry::CZyEntry const registryEntries[] = {
        {"Nav.Route", CZyComponentAddress(WORKER, 3), 5, false, false, 1, 0, false, false, false, false}};
    CZyComponentRegistry const registry(registryEntries, 1);
    unsigned short const trace = TZyThread<CZyTraceThread>::start("Trace", traceArg, traceConfig, registry);
    bool const connected = traceConfig.mChannel->isConnected();
    unsigned short const worker = TZyThread<fwtest::CEventThread>::start("Worker", *server);
    if (trace == CZyThread::INVALID_CONTEXT_ID || worker == CZyThread::INVALID_CONTEXT_ID)
    {
        say("start failed");
        return 1;
    }
    say("ready trace=" + std::to_string(trace) + " worker=" + std::to_string(worker) +
        " connected=" + (connected ? "1" : "0"));

    CZyTraceScope const scope(gsTraceServerScopeDef_fwtrace_app);
    std::vector<std::thread> spinners;
    std::string input;
    while (std::getline(std::cin, input) && input != "quit")
    {
        if (input == "post")
        {
            unsigned short ran = CZyThread::INVALID_CONTEXT_ID;
            bool const sent = fwtest::runInThread(trace, [&ran] { ran = CZyThread::currentContextID(); });
            say(sent ? "dispatched " + std::to_string(ran) : "not sent");
        }
        else if (input.compare(0, 4, "err ") == 0)
        {
            scope.sendErrorUnconditionally("%s", input.c_str() + 4);
        }
        else if (input == "status")
        {
            say(std::string("status connected=") + (traceConfig.mChannel->isConnected() ? "1" : "0"));
        }
        else if (input.compare(0, 5, "spin ") == 0)
        {
            spinners.emplace_back(&spin, spinName, std::atoi(input.c_str() + 5));
        }
        else
        {
            say("unknown " + input);
        }
    }
    for (std::thread& t : spinners)
    {
        t.join();
    }
    CZyThread::stop(trace);
    CZyThread::stop(worker);
    CZyThread::join(trace);
    CZyThread::join(worker);
    IZyApplicationController::setCurrent(nullptr);
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(server);
    say("exit 0");
    return 0;
}
