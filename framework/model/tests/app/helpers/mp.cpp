// A multi-process application of three processes in one program:
//   fw_app_mp root <dir>   the root: makes <dir>/child1 and <dir>/child2
//                          (links to this program), works in <dir> and
//                          starts children through its control thread
//   child1 3 ..., child2 3 ...   a child on the inherited block
// The root prints "block <header> <first area> <area size>", "name taken"
// when the block skipped a name that existed, "root <pid> <control chid>",
// then follows stdin: "create <i>" ("created <i> <result> <pid>"), "info"
// (one "thread <process> <context> <name> <process name>" per record, then
// "info end"), "wait" (waits for the end of the application, shuts the
// children down and prints "exit <code>"). A child prints "active <i>",
// "down <thread>" as the root's commands join its threads, and "child end
// <i> <result>"; SIGUSR2 to a child asks the root to end the application
// with exit code 7.
#include <model/ZyApplCtrlThread.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyChildProcessController.hpp>
#include <model/ZyThreadController.hpp>

#include <runtime/ZyAbortTimer.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyProcess.hpp>
#include <runtime/ZyProcessAdmin.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyTimerServer.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZySharedMemory.hpp>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One program plays every process of the application, and main picks the role from the program
// name and arguments. The root builds the shared context block, sets up the thread system, starts
// the control thread and then obeys stdin. A child attaches to the block through its inherited
// descriptor, starts seven threads and lets a child process controller run its main thread. Both
// roles build their thread table and configuration from the same constant arrays, so a context id
// means the same thread in each process. Teardown runs against the order of set-up, with the timer
// server last.
std::mutex gOut;

// The lock keeps lines of this process's threads whole, and the flush lets a reader on a pipe see
// them at once. Each process has its own gOut, so it does not order lines between processes.
void say(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Context ids: root 0-1, child1 2-8, child2 9.
char const* const kThreadNames[] = {"RootMain",   "Control", "C1Main",    "C1Service", "C1Sender",
                                    "C1Receiver", "C1Trace", "C1DSISend", "C1DSIRecv", "C1TCPRecv"};
// Runs parallel to kThreadNames: the position is the context id. Position 3, for example, is
// C1Service and belongs to process 1.
std::uint32_t const kThreadProcess[] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
// Bounds the loops over both arrays above, so it has to change together with them.
unsigned int const kThreads = 10;
char const* const kProcessNames[] = {"fw_app_mp", "child1", "child2"};

// Static because the configuration holds a pointer to it, which has to stay valid after makeConfig
// returns.
ZySystemConfig::SZyThreadEntry gEntries[kThreads];

ZySystemConfig::SZySystemConfig makeConfig(int processIndex)
{
    for (unsigned int i = 0; i < kThreads; ++i)
    {
        gEntries[i] = {kThreadNames[i], 0, kThreadProcess[i]};
    }
    ZySystemConfig::SZySystemConfig config;
    // Clears the fields that are not set below, which would otherwise hold stack garbage.
    std::memset(&config, 0, sizeof(config));
    config.processIndex = processIndex;
    config.processConfig = {3, kProcessNames};
    config.threadConfig = {kThreads, gEntries};
    return config;
}

// Lists all ten threads in whichever process calls it, with the position as context id, to agree
// with makeConfig.
std::vector<fwtest::SThreadRow> rows()
{
    std::vector<fwtest::SThreadRow> all;
    for (unsigned int i = 0; i < kThreads; ++i)
    {
        all.push_back({kThreadNames[i], static_cast<unsigned short>(i), fwtest::defaultParam(), ""});
    }
    return all;
}

class CLoudThread : public fwtest::CEventThread
{
public:
    explicit CLoudThread(ZyTimer::SZyTimerServer& server) : fwtest::CEventThread(server) {}
    void run() override
    {
        // Returns once the event loop has ended, so the "down" line marks the real end of the
        // thread's work.
        fwtest::CEventThread::run();
        say(std::string("down ") + CZyThread::getCurrentThread()->getName());
    }
};

// The thread object lives on the new thread's own stack; the argument is the timer server given to
// CZyThread::start and must outlive the thread.
void loudThread(void* argument, CZyThread&)
{
    CLoudThread thread(*static_cast<ZyTimer::SZyTimerServer*>(argument));
    CZyThread::run(thread);
}

// The communication is set up before the threads. A null server is caught before CZyThread::setUp,
// so callers need no check of their own.
bool setUpThreads(fwtest::CTableConfigurator& configurator, ZyTimer::SZyTimerServer* server, char const* root,
                  char const* process, int index)
{
    CZyInterThreadComm::sInstance.setUp(16);
    CZyThread::SZySetupParams params = {root, process, 16, -1, 0, server, false, index, &configurator};
    return server != nullptr && CZyThread::setUp(params);
}

int child(int index, int descriptor)
{
    CZyProcess::setUp();
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // Blocked before further threads are started, because they inherit the mask. In a thread with
    // the signal open, SIGUSR2 would end the process by default instead of waiting for sigwait.
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    CZyProcessContextBlock block(index, descriptor);
    if (!block.isValid())
    {
        say("child bad block");
        return 1;
    }
    ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(16);
    fwtest::CTableConfigurator configurator(rows());
    if (!setUpThreads(configurator, server, "C1Main", kProcessNames[index], index))
    {
        say("child setup failed");
        return 1;
    }
    ZySystemConfig::SZySystemConfig const config = makeConfig(index);
    CZyApplicationControllerMP controller(block, config);
    IZyApplicationController::setCurrent(&controller);
    unsigned short ids[7];
    // The order fixes what each position of ids means: ids[0] is the service thread, ids[4] the
    // DSI sender.
    char const* const names[] = {"C1Service", "C1Sender",  "C1Receiver", "C1Trace",
                                 "C1DSISend", "C1DSIRecv", "C1TCPRecv"};
    for (int i = 0; i < 7; ++i)
    {
        ids[i] = CZyThread::start(&loudThread, server, names[i]);
    }
    int result = 0;
    {
        // The controller takes the threads by role, not in the order of names: receiver, sender,
        // trace, DSI receiver, DSI sender, TCP receiver. The service thread is added separately
        // below.
        CZyThreadController threads(1, 32767, ids[2], ids[1], ids[3], ids[5], ids[4], ids[6]);
        threads.addServiceThread(ids[0]);
        // SIGUSR2 asks the root to end the application.
        std::thread(
            []
            {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGUSR2);
                int sig = 0;
                // Takes one signal and then the thread ends; a later SIGUSR2 stays pending. The
                // thread is detached because this call may never return, and a join would then
                // hang.
                sigwait(&set, &sig);
                say(std::string("terminate asked ") + (IZyApplicationController::shutdown(7) ? "1" : "0"));
            })
            .detach();
        // The call is made while the text is built, so the process has already signalled itself
        // active when the line appears.
        say("active " + std::to_string(index) + " " + (block.signalProcessActive() ? "1" : "0"));
        CZyAbortTimer abortTimer;
        CZyChildProcessController control(block, threads, 8, *server, index, kProcessNames[index], abortTimer, 0);
        // Blocks the main thread until the child is done. Leaving the scope then destroys control,
        // the abort timer and the thread controller, in that order, before the teardown below.
        result = control.execute();
    }
    // The controller is a local object, so it is withdrawn before it goes out of scope.
    IZyApplicationController::setCurrent(nullptr);
    say("child end " + std::to_string(index) + " " + std::to_string(result));
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(server);
    return result == 0 ? 0 : 1;
}

int root(std::string const& dir, int argc, char** argv)
{
    for (char const* name : {"child1", "child2"})
    {
        std::string const link = dir + "/" + name;
        // Removes a link left by an earlier run, as symlink fails on an existing name. The link
        // stores argv[0] as given, so a relative program path would be resolved from dir.
        unlink(link.c_str());
        if (symlink(argv[0], link.c_str()) != 0)
        {
            say("cannot link");
            return 1;
        }
    }
    // Comes after the links are made, because a relative dir would no longer resolve from inside
    // it.
    if (chdir(dir.c_str()) != 0)
    {
        return 1;
    }
    CZyProcess::setUp();
    // The first name of the block's counter exists already: the next is taken.
    std::string const taken = "/VeltrinTrelby.OrvexV2." + std::to_string(getpid()) + ".1";
    int const takenFd = ZySharedMemoryAccess::open(taken.c_str(), 4096, ZySharedMemoryAccess::OPEN_CREATE_NEW);
    CZyProcessContextBlock block(0, 3, 1, 42);
    if (!block.isValid())
    {
        say("root bad block");
        return 1;
    }
    // The object had to exist while the block was constructed above. It is removed only now, and
    // only if this process created it.
    if (takenFd >= 0)
    {
        say("name taken");
        ZySharedMemoryAccess::close(takenFd);
        ZySharedMemoryAccess::unlink(taken.c_str());
    }
    say("block " + std::to_string(block.getHeaderSize()) + " " + std::to_string(block.getFirstAreaOffset()) + " " +
        std::to_string(block.getTransferAreaSize()));
    ZyTimer::SZyTimerServer* const server = ZyTimer::createTimerServer(16);
    fwtest::CTableConfigurator configurator(rows());
    if (!setUpThreads(configurator, server, "RootMain", kProcessNames[0], 0))
    {
        say("root setup failed");
        return 1;
    }
    ZySystemConfig::SZySystemConfig const config = makeConfig(0);
    int pids[3];
    CZyProcessAdmin admin(pids, 3, argc, argv);
    // Shared with the control thread, which receives it below, so it must outlive that thread.
    CZyApplicationControllerSP::Results results = {0, false};
    unsigned short const control =
        TZyThread<CZyApplCtrlThread>::start("Control", block, config, admin, results, *server);
    CZyApplicationControllerMP controller(block, config);
    IZyApplicationController::setCurrent(&controller);
    say("root " + std::to_string(getpid()) + " " + std::to_string(block.getProcessInfo(0)->controlChannel));

    std::string line;
    // End of input leaves the loop just as "wait" does, so a closed stdin also leads to the
    // shutdown.
    while (std::getline(std::cin, line) && line != "wait")
    {
        if (line.rfind("create ", 0) == 0)
        {
            // The number starts after the seven characters of "create ", so "create 2" gives 2.
            // Text that is no number gives 0.
            int const index = std::atoi(line.c_str() + 7);
            bool const created = block.createProcess(index);
            // The admin is shared with the control thread, so the lock covers the pid lookup, but
            // not createProcess.
            admin.lock();
            int const pid = admin.getProcess(index);
            admin.unlock();
            say("created " + std::to_string(index) + " " + (created ? "1" : "0") + " " + std::to_string(pid));
        }
        else if (line == "info")
        {
            CZyThreadInfoVector infos;
            IZyApplicationController::getThreadInfo(infos);
            for (unsigned int i = 0; i < infos.size(); ++i)
            {
                CZyThreadInfo const& info = infos[static_cast<int>(i)];
                say("thread " + std::to_string(info.processIndex) + " " + std::to_string(info.contextId) + " " +
                    info.threadName + " " + info.processName);
            }
            say("info end");
        }
    }
    admin.lock();
    // With an exit code already set there is nothing to wait for, and -2 marks that no wait took
    // place: code 7 prints "exit 7 -2".
    int const ended = results.exitCode != 0 ? -2 : admin.waitForAnyProcess(nullptr);
    admin.unlock();
    // The children's threads in the root's order, then their end.
    for (std::uint32_t command : {7u, 8u, 11u, 12u, 13u, 14u, 9u})
    {
        for (int i = 1; i < 3; ++i)
        {
            admin.lock();
            // Skips children that were never created or are already gone. The lock is released
            // before the command is sent.
            bool const running = admin.getProcess(i) > 0;
            admin.unlock();
            if (running)
            {
                block.sendControl(i, command, 0, nullptr, 0);
            }
        }
    }
    for (int i = 1; i < 3; ++i)
    {
        admin.lock();
        // Asked again, since a child may have ended since the last command.
        if (admin.getProcess(i) > 0)
        {
            admin.join(i);
        }
        admin.unlock();
    }
    IZyApplicationController::setCurrent(nullptr);
    // Comes after the children are joined and before the results are read, so the control thread
    // can no longer change them.
    CZyThread::join(control);
    say("exit " + std::to_string(results.exitCode) + " " + std::to_string(ended));
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(server);
    // The application's exit code is only printed; the root's own status stays 0.
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The kernel kills this process when its parent ends, so a broken-off run leaves nothing
    // behind. Children run this line too, as their links lead here.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))
    {
        std::printf("usage: %s root <dir>\n", argv[0]);
        return 0;
    }
    std::string const self = argv[0];
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept.
    // "/tmp/a/child2" gives "child2".
    std::string const base = self.substr(self.rfind('/') + 1);
    // Both the argument and the link name must match; the 3 is the descriptor handed on to child.
    if (argc > 1 && !std::strcmp(argv[1], "3") && (base == "child1" || base == "child2"))
    {
        return child(base == "child1" ? 1 : 2, 3);
    }
    if (argc > 2 && !std::strcmp(argv[1], "root"))
    {
        return root(argv[2], argc, argv);
    }
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
}
