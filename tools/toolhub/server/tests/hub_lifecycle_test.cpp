// Tool life cycle: plug-ins loaded by dlopen in toolhub, started, stopped
// and cleaned up, driven by devctls of the test process.
#include "hub_fixture.hpp"

#include <plat/neutrino.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace hubtest;

namespace
{
bool mapped(pid_t pid, const std::string& lib)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line))
        if (line.find(lib) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST_F(Hub, StartStatusStop)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ("unknown", status(cmd, "thtest"));
    EXPECT_EQ(0, startTool(cmd, "thtest", "-l 2", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    EXPECT_TRUE(hub->expect("[thtest] line 1"));
    std::string echo;
    EXPECT_EQ(2, startTool(cmd, "thtest", "-x", TOOLHUB_SINK_CONSOLE, &echo));
    EXPECT_EQ("-l 2", echo);
    EXPECT_TRUE(mapped(hub->pid(), "/libthtest.so"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    EXPECT_EQ("stopped", status(cmd, "thtest"));
    EXPECT_FALSE(mapped(hub->pid(), "/libthtest.so"));
    EXPECT_EQ(2, nameCommand(cmd, TOOL_STOP, "thtest"));
    EXPECT_EQ(1, nameCommand(cmd, TOOL_STOP, "nosuchtool"));
    plat_close(cmd);
}

TEST_F(Hub, StartRefusals)
{
    // A plug-in whose name takes 199 characters.
    const std::string libs = w.dir() + "/libs";
    const std::string longName(199, 'a');
    ASSERT_EQ(0, mkdir(libs.c_str(), 0755));
    ASSERT_EQ(0, symlink((libDir() + "/libthtest.so").c_str(), (libs + "/lib" + longName + ".so").c_str()));
    auto hub = start({}, {"LD_LIBRARY_PATH=" + libDir() + ":" + libs});
    int cmd = openCmd();
    // Unknown library: nothing attached.
    EXPECT_EQ(1, startTool(cmd, "nosuchlib", "", TOOLHUB_SINK_CONSOLE));
    EXPECT_EQ("unknown", sinks(cmd, "nosuchlib"));
    // No plugin_cb_set_start_delay: refused and unloaded again.
    EXPECT_EQ(1, startTool(cmd, "thnocb", "", TOOLHUB_SINK_CONSOLE));
    EXPECT_FALSE(mapped(hub->pid(), "/libthnocb.so"));
    EXPECT_EQ("none", sinks(cmd, "thnocb"));
    // Names that would leave their directory.
    for (const char* bad : {"../thtest", ".", "..", ""})
        EXPECT_EQ(1, startTool(cmd, bad, "", TOOLHUB_SINK_CONSOLE)) << bad;
    // A name that fills all 200 bytes is refused, not cut.
    toolhub_start_t r;
    memset(&r, 'a', sizeof r.name);
    r.options[0] = 0;
    r.sink_id = TOOLHUB_SINK_CONSOLE;
    r.start_delay = 0;
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_START, &r, sizeof r, nullptr));
    EXPECT_EQ(1, r.sink_id);
    EXPECT_EQ("unknown", status(cmd, longName));
    EXPECT_EQ(0, startTool(cmd, longName, "", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, longName, "running"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, longName));
    plat_close(cmd);
}

TEST_F(Hub, SecondStartOfAStoppingToolAnswersSoon)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
    // The start path waits at most 50 ms for the running tool, then the
    // command answers 2.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(2, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(cmd);
}

TEST_F(Hub, ToolThatEndsByItselfIsCleanedUp)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "-l 1 -x", TOOLHUB_SINK_CONSOLE));
    EXPECT_TRUE(hub->expect("[thtest] switch state->stopped"));
    ASSERT_TRUE(eventually([&] { return !mapped(hub->pid(), "/libthtest.so"); }));
    EXPECT_EQ("stopped", status(cmd, "thtest"));
    // An error report sets the error flag until the next start.
    EXPECT_EQ(0, startTool(cmd, "thtest", "-f", TOOLHUB_SINK_CONSOLE));
    EXPECT_TRUE(hub->expect("[thtest] switch state->stopped"));
    toolhub_error_status_t e;
    memset(&e, 0, sizeof e);
    strcpy(e.name, "thtest");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_ERROR_STATUS, &e, sizeof e, nullptr));
    EXPECT_EQ(1, e.result);
    strcpy(e.name, "never");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_ERROR_STATUS, &e, sizeof e, nullptr));
    EXPECT_EQ(-1, e.result);
    plat_close(cmd);
}

TEST_F(Hub, ArgumentsAreSplitWithQuotes)
{
    auto hub = start();
    int cmd = openCmd();
    std::string many;
    for (int i = 0; i < 19; ++i)
        many += " w" + std::to_string(i);
    EXPECT_EQ(0, startTool(cmd, "thtest", "-l\"1 2\" c" + many, TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    char args[PRELOAD_GET_ARGS_REPLY_SIZE] = {};
    int32_t id = 1;
    memcpy(args, &id, sizeof id);
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_GET_ARGS, args, sizeof args, nullptr));
    std::string want = "-l1 2 c";
    for (int i = 0; i < 18; ++i)
        want += " w" + std::to_string(i);
    EXPECT_EQ(want, std::string(args));
    EXPECT_TRUE(logged("[toolhub] too many args(20 > 19)"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(cmd);
}

TEST_F(Hub, HelpVersionAndKeepLoaded)
{
    auto hub = start({"-k"});
    int cmd = openCmd();
    toolhub_help_t h;
    memset(&h, 0, sizeof h);
    strcpy(h.name, "thtest");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_HELP, &h, sizeof h, nullptr));
    EXPECT_STREQ("thtest [-l N] [-e] [-x] [-t] [-m] [-f] [-i]", h.text);
    EXPECT_TRUE(mapped(hub->pid(), "/libthtest.so"));
    strcpy(h.name, "nosuchlib");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_HELP, &h, sizeof h, nullptr));
    EXPECT_STREQ("tool not accessible", h.text);
    toolhub_version_t v;
    memset(&v, 0, sizeof v);
    strcpy(v.name, "thtest");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_VERSION, &v, sizeof v, nullptr));
    EXPECT_STREQ("Tool Version: 4.5\nBuild Date  : 14.04.2015-09:05", v.text);
    strcpy(v.name, "nosuchlib");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_VERSION, &v, sizeof v, nullptr));
    EXPECT_STREQ("tool not accessible", v.text);
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
        ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
        EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
        EXPECT_TRUE(mapped(hub->pid(), "/libthtest.so"));
    }
    plat_close(cmd);
}

TEST_F(Hub, HelpUnloadsWithoutKeep)
{
    auto hub = start();
    int cmd = openCmd();
    toolhub_help_t h;
    memset(&h, 0, sizeof h);
    strcpy(h.name, "thtest");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_HELP, &h, sizeof h, nullptr));
    EXPECT_STREQ("thtest [-l N] [-e] [-x] [-t] [-m] [-f] [-i]", h.text);
    EXPECT_FALSE(mapped(hub->pid(), "/libthtest.so"));
    plat_close(cmd);
}

TEST_F(Hub, StopAllStopsEveryRunningTool)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
    EXPECT_EQ(0, startTool(cmd, "thtest2", "", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    ASSERT_TRUE(waitStatus(cmd, "thtest2", "running"));
    char buf[200] = {};
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_STOP_ALL, buf, sizeof buf, nullptr));
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ("stopped", status(cmd, "thtest"));
    EXPECT_EQ("stopped", status(cmd, "thtest2"));
    plat_close(cmd);
}

TEST_F(Hub, PreloadRegistrationsCount)
{
    auto hub = start();
    int cmd = openCmd();
    int id = nameCommand(cmd, PRELOAD_REGISTER, "libpre");
    EXPECT_GT(id, 0);
    EXPECT_EQ(id, nameCommand(cmd, PRELOAD_REGISTER, "libpre"));
    EXPECT_EQ("running", status(cmd, "libpre"));
    char name[200] = "libpre";
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_UNREGISTER, name, sizeof name, nullptr));
    EXPECT_EQ("running", status(cmd, "libpre"));
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_UNREGISTER, name, sizeof name, nullptr));
    EXPECT_EQ("stopped", status(cmd, "libpre"));
    EXPECT_EQ(0, nameCommand(cmd, PRELOAD_REGISTER, "../../var/x"));
    // A registration goes with the descriptor that carried it; one of the
    // same process may be ended through another descriptor.
    int other = openCmd();
    EXPECT_EQ(id, nameCommand(other, PRELOAD_REGISTER, "libpre"));
    EXPECT_EQ(id, nameCommand(cmd, PRELOAD_REGISTER, "libpre"));
    plat_close(other);
    EXPECT_EQ("running", status(cmd, "libpre"));
    other = openCmd();
    ASSERT_EQ(0, plat_devctl(other, PRELOAD_UNREGISTER, name, sizeof name, nullptr));
    EXPECT_EQ("stopped", status(cmd, "libpre"));
    EXPECT_EQ(id, nameCommand(other, PRELOAD_REGISTER, "libpre"));
    plat_close(other); // its end reaches toolhub after the call returns
    EXPECT_TRUE(waitStatus(cmd, "libpre", "stopped"));
    plat_close(cmd);
}

// Tools run as threads of toolhub: a faulting one ends it, and says so.
TEST_F(Hub, FaultingToolEndsToolhubWithALogLine)
{
    auto hub = start();
    int cmd = openCmd();
    toolhub_start_t r;
    memset(&r, 0, sizeof r);
    strcpy(r.name, "thtest");
    strcpy(r.options, "-Z");
    r.sink_id = TOOLHUB_SINK_SLOG;
    plat_devctl(cmd, TOOL_START, &r, sizeof r, nullptr); // may lose its answer
    const int st = hub->wait();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(SIGSEGV, WTERMSIG(st));
    EXPECT_TRUE(logged("[toolhub] tool 'thtest' ended toolhub with signal 11 (Segmentation fault)"));
    plat_close(cmd);
}

// A client that gives up waiting (its reply time-out passes, or a signal
// comes) while its stop runs is answered by the stop itself, once the tool
// has stopped: never success before the work is done.
TEST_F(Hub, ClientGivingUpDuringAStopGetsTheStopsOwnAnswer)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {};
    struct sigaction old;
    ASSERT_EQ(0, sigaction(SIGUSR2, &sa, &old)); // no SA_RESTART: the send sees EINTR
    enum class GiveUp
    {
        TimeOut,
        Signal
    };
    auto hub = start();
    int cmd = openCmd();
    for (GiveUp how : {GiveUp::TimeOut, GiveUp::Signal})
    {
        SCOPED_TRACE(how == GiveUp::TimeOut ? "time-out" : "signal");
        EXPECT_EQ(0, startTool(cmd, "thhang", "", TOOLHUB_SINK_CONSOLE));
        ASSERT_TRUE(waitStatus(cmd, "thhang", "running"));
        const uint64_t timeoutNs = 200ull * 1000 * 1000;
        std::atomic<bool> done{false};
        std::atomic<pthread_t> self{};
        int rc = -1, err = 0;
        int32_t result = -1;
        std::string statusAtAnswer;
        const auto t0 = std::chrono::steady_clock::now();
        std::thread client(
            [&]
            {
                self = pthread_self();
                int own = openCmd();
                char buf[TOOLHUB_NAME_SIZE] = "thhang";
                if (how == GiveUp::TimeOut)
                {
                    uint64_t ns = timeoutNs;
                    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns,
                                       nullptr);
                }
                rc = plat_devctl(own, TOOL_STOP, buf, sizeof buf, nullptr);
                err = errno;
                memcpy(&result, buf, sizeof result);
                statusAtAnswer = status(own, "thhang");
                plat_close(own);
                done = true;
            });
        // The stop runs (the tool is in shutdown) and its client waits.
        EXPECT_TRUE(waitStatus(cmd, "thhang", "shutdown"));
        if (how == GiveUp::TimeOut)
            EXPECT_TRUE(eventually(
                [&] { return std::chrono::steady_clock::now() - t0 > std::chrono::nanoseconds(2 * timeoutNs); }));
        else
            EXPECT_EQ(0, pthread_kill(self.load(), SIGUSR2));
        EXPECT_FALSE(done.load()) << "answered before the tool stopped";
        toolhub_trigger_t tr;
        memset(&tr, 0, sizeof tr);
        strcpy(tr.name, "thhang");
        EXPECT_EQ(0, plat_devctl(cmd, TOOL_TRIGGER, &tr, sizeof tr, nullptr));
        client.join();
        EXPECT_EQ(0, rc) << strerror(err);
        EXPECT_EQ(0, result);
        EXPECT_EQ("stopped", statusAtAnswer);
        // Still serving: the next case starts the tool again.
    }
    EXPECT_EQ("stopped", status(cmd, "thhang"));
    plat_close(cmd);
    sigaction(SIGUSR2, &old, nullptr);
}

// A stop waits for the tool at most 10 s; the tool stays loaded in shutdown
// and its later report of stopped cleans it up.
TEST_F(Hub, StopOfAToolThatNeverStopsIsBounded)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thhang", "", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thhang", "running"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(1, nameCommand(cmd, TOOL_STOP, "thhang"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    EXPECT_EQ("shutdown", status(cmd, "thhang"));
    EXPECT_TRUE(mapped(hub->pid(), "/libthhang.so"));
    EXPECT_EQ(2, nameCommand(cmd, TOOL_STOP, "thhang"));
    // Still serving; the tool's own end cleans up.
    toolhub_trigger_t tr;
    memset(&tr, 0, sizeof tr);
    strcpy(tr.name, "thhang");
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_TRIGGER, &tr, sizeof tr, nullptr));
    EXPECT_EQ(0, *reinterpret_cast<int32_t*>(&tr));
    EXPECT_TRUE(waitStatus(cmd, "thhang", "stopped"));
    EXPECT_TRUE(eventually([&] { return !mapped(hub->pid(), "/libthhang.so"); }));
    plat_close(cmd);
}
