// The start-up and shutdown sequence of a real framework program
// (startup-sample and its variants) in a fresh world with the name registry.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kBound = 20000;

class StartupProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kBound);
        ASSERT_TRUE(mRegistry != nullptr);
    }

    std::unique_ptr<Process> start(std::vector<std::string> args, char const* program = "startup-sample",
                                   std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary(program));
        return mWorld.spawn("local", args, env);
    }

    // The system-log texts of one process, in order.
    std::vector<std::string> log(Process const& p) const { return fwtest::slogTexts(mWorld, p.pid()); }

    int count(Process const& p, std::string const& needle) const { return fwtest::countSlog(mWorld, p.pid(), needle); }

    bool logged(Process const& p, std::string const& needle)
    {
        return fwtest::waitUntil([&] { return count(p, needle) > 0; }, kBound);
    }

    // Each needle is found after the previous one; the first missing one is named.
    std::string inOrder(Process const& p, std::vector<std::string> const& needles) const
    {
        std::vector<std::string> const texts = log(p);
        std::size_t at = 0;
        for (std::string const& needle : needles)
        {
            while (at < texts.size() && texts[at].find(needle) == std::string::npos)
                ++at;
            if (at == texts.size())
            {
                std::string all = "missing in order: " + needle + "\nin:";
                for (std::string const& text : texts)
                    all += "\n  " + text;
                return all;
            }
            ++at;
        }
        return "";
    }

    static int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
};

std::vector<std::string> const kJoins = {
    "terminating service threads",     "terminating dsi sender thread", "terminating the TCP dsi receiver thread",
    "terminating dsi receiver thread", "terminating trace thread",      "terminating watchdog thread",
    "shutdown sequence finished"};

std::vector<std::string> withJoins(std::vector<std::string> head, std::vector<std::string> const& tail)
{
    head.insert(head.end(), kJoins.begin(), kJoins.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(StartupProcess, RunsInOrderAndExitsWithTheRootsCode)
{
    struct SCase
    {
        std::vector<std::string> args;
        int exitCode;
    } const cases[] = {{{}, 0}, {{"--sample-exit=3"}, 3}};
    for (SCase const& c : cases)
    {
        std::string const code = std::to_string(c.exitCode);
        SCOPED_TRACE("exit " + code);
        std::unique_ptr<Process> p = start(c.args);
        ASSERT_TRUE(p->expect("boot 0", nullptr, kBound));
        ASSERT_TRUE(logged(*p, "startup sequence finished. Waiting for shutdown/restart request"));
        // The main thread is "MainThread" in the platform's table; ps shows the program.
        std::string comm;
        std::getline(std::ifstream("/proc/" + std::to_string(p->pid()) + "/comm"), comm);
        EXPECT_EQ("startup-sample", comm);
        ASSERT_TRUE(p->kill(SIGTERM));
        EXPECT_EQ(c.exitCode, exitCode(p->wait(kBound)));
        EXPECT_EQ(
            "",
            inOrder(*p,
                    withJoins({"application startup-sample started (watchdog is enabled)",
                               "Orvexv2 version is NoVersion", "starting startup sequence", "starting watchdog thread",
                               "initializing trace environment", "starting DSI sender thread",
                               "starting service threads", "starting with root component Root:6 1",
                               "sample threads: 0:MainThread "
                               "1:Watchdog 2:Trace 3:DSISend "
                               "4:DSIReceive 5:DSITCPReceive 6:ServiceA "
                               "7:ServiceB",
                               "sample boot 0", "sample terminate with " + code},
                              {"terminating application with exit code " + code, "sample exit with 1 threads:"})));
        EXPECT_EQ(0, count(*p, "cannot "));
    }
}

TEST_F(StartupProcess, WithoutBlocksNoRunTakesPlace)
{
    // The variant's process index is outside its table, its record has no blocks.
    std::unique_ptr<Process> p = start({"--disable-watchdog"}, "startup-sample-broken");
    EXPECT_EQ(255, exitCode(p->wait(kBound)));
    EXPECT_EQ("",
              inOrder(*p, {"application <unknown> started (watchdog is disabled)",
                           "cannot allocate intra thread comm memory", "terminating application with exit code -1"}));
    EXPECT_EQ(0, count(*p, "starting startup sequence"));
    EXPECT_EQ(0, count(*p, "sample boot"));
}

TEST_F(StartupProcess, FailedServiceThreadsAreReportedOnceAndTheOthersStillRun)
{
    // Two of the four entries name threads the table lacks.
    std::unique_ptr<Process> p = start({}, "startup-sample-strays");
    EXPECT_EQ(255, exitCode(p->wait(kBound)));
    EXPECT_EQ(1, count(*p, "cannot start service thread"));
    EXPECT_EQ(0, count(*p, "cannot startup application"));
    EXPECT_EQ("", inOrder(*p, withJoins({"starting startup sequence", "cannot start service thread",
                                         "sample threads: 0:MainThread 1:Watchdog 2:Trace 3:DSISend 4:DSIReceive "
                                         "5:DSITCPReceive 6:ServiceA 7:ServiceB"},
                                        {"terminating application with exit code -1", "sample exit with 1 threads:"})));
    // The application was not started.
    EXPECT_EQ(0, count(*p, "sample boot"));
}

TEST_F(StartupProcess, AFailedSenderThreadEndsTheStartUpWithAnError)
{
    // The variant's sender thread name is not in its thread table.
    std::unique_ptr<Process> p = start({}, "startup-sample-nosender");
    EXPECT_EQ(255, exitCode(p->wait(kBound)));
    EXPECT_EQ(1, count(*p, "cannot start dsi sender thread"));
    EXPECT_EQ("", inOrder(*p, {"starting startup sequence", "cannot start dsi sender thread",
                               "terminating application with exit code -1"}));
    EXPECT_EQ(0, count(*p, "sample boot"));
}

TEST_F(StartupProcess, RestartRunsAgainOnlyAfterExitCodeZero)
{
    {
        SCOPED_TRACE("restart with 0");
        std::unique_ptr<Process> p = start({"--sample-restart=0"});
        ASSERT_TRUE(p->expect("boot 0", nullptr, kBound));
        ASSERT_TRUE(p->expect("boot 1", nullptr, kBound));
        ASSERT_TRUE(logged(*p, "startup sequence finished"));
        ASSERT_TRUE(p->kill(SIGTERM));
        EXPECT_EQ(0, exitCode(p->wait(kBound)));
        EXPECT_EQ("", inOrder(*p, withJoins({"sample boot 0"},
                                            {"restarting application", "starting startup sequence", "sample boot 1",
                                             "terminating application with exit code 0"})));
        EXPECT_EQ(1, count(*p, "application startup-sample started"));
        EXPECT_EQ(0, count(*p, "refused"));
    }
    {
        SCOPED_TRACE("restart with 4");
        std::unique_ptr<Process> p = start({"--sample-restart=4"});
        EXPECT_EQ(4, exitCode(p->wait(kBound)));
        EXPECT_EQ("", inOrder(*p, withJoins({"sample boot 0"}, {"restart refused due to an error",
                                                                "restarting application refused due to an error",
                                                                "terminating application with exit code 4"})));
        EXPECT_EQ(0, count(*p, "sample boot 1"));
        EXPECT_EQ(1, count(*p, "starting startup sequence"));
    }
}

TEST_F(StartupProcess, DisabledTraceStartsNoTraceThreadButStillJoinsIt)
{
    std::unique_ptr<Process> p = start({}, "startup-sample", {"ZY_DISABLE_TRACE=1"});
    ASSERT_TRUE(p->expect("boot 0", nullptr, kBound));
    ASSERT_TRUE(logged(*p, "startup sequence finished"));
    ASSERT_TRUE(p->kill(SIGTERM));
    EXPECT_EQ(0, exitCode(p->wait(kBound)));
    EXPECT_EQ(0, count(*p, "initializing trace environment"));
    EXPECT_EQ(0, count(*p, "2:Trace"));
    EXPECT_EQ("", inOrder(*p, withJoins({"sample threads: 0:MainThread 1:Watchdog 3:DSISend 4:DSIReceive "
                                         "5:DSITCPReceive 6:ServiceA 7:ServiceB"},
                                        {"terminating application with exit code 0"})));
}

// An application that ends on a signal says which one and who sent it.
TEST_F(StartupProcess, ASignalThatEndsTheApplicationIsLoggedWithItsSender)
{
    struct
    {
        int signal;
        char const* request;
    } const cases[] = {{SIGTERM, "terminate request (terminate) received"},
                       {SIGINT, "terminate request (interrupt) received"}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.request);
        std::unique_ptr<Process> p = start({});
        ASSERT_TRUE(logged(*p, "startup sequence finished"));
        ASSERT_TRUE(p->kill(c.signal));
        EXPECT_EQ(0, exitCode(p->wait(kBound)));
        std::string const from = "signal " + std::to_string(c.signal) + " (" + strsignal(c.signal) + ") from pid " +
                                 std::to_string(getpid()) + " received";
        EXPECT_EQ("", inOrder(*p, {from, c.request, "terminating application with exit code 0"}));
    }
}

TEST_F(StartupProcess, HangingShutdownIsEndedOnlyWithTheWatchdog)
{
    {
        SCOPED_TRACE("watchdog on: the abort timer of 500 ms ends it");
        std::unique_ptr<Process> p = start({"--sample-hang", "--enable-watchdog"});
        ASSERT_TRUE(p->expect("boot 0", nullptr, kBound));
        ASSERT_TRUE(logged(*p, "startup sequence finished"));
        ASSERT_TRUE(p->kill(SIGTERM));
        int const status = p->wait(kBound);
        ASSERT_NE(-1, status);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(SIGABRT, WTERMSIG(status));
        EXPECT_EQ(1, count(*p, "application startup-sample started (watchdog is enabled)"));
        EXPECT_EQ(0, count(*p, "terminating application"));
    }
    {
        SCOPED_TRACE("watchdog off: the timer stays unarmed");
        std::unique_ptr<Process> p = start({"--sample-hang", "--disable-watchdog"});
        ASSERT_TRUE(p->expect("boot 0", nullptr, kBound));
        ASSERT_TRUE(logged(*p, "startup sequence finished"));
        ASSERT_TRUE(p->kill(SIGTERM));
        ASSERT_TRUE(logged(*p, "terminating service threads"));
        // Far beyond the abort time-out, it still hangs.
        EXPECT_EQ(-1, p->wait(3000));
        ASSERT_TRUE(p->kill(SIGKILL));
        EXPECT_NE(-1, p->wait(kBound));
    }
}

TEST_F(StartupProcess, FatalErrorInAThreadShutsDownWithOne)
{
    std::unique_ptr<Process> p = start({"--sample-fatal"});
    EXPECT_EQ(1, exitCode(p->wait(kBound)));
    EXPECT_EQ("", inOrder(*p, withJoins({"sample boot 0", "FATAL ERROR \"fatal error on request\""},
                                        {"terminating application with exit code 1", "sample exit with 1 threads:"})));
}

TEST_F(StartupProcess, RestartedRunOutlivesTheTimerItsShutdownArmed)
{
    std::unique_ptr<Process> p = start({"--sample-restart=0", "--enable-watchdog"});
    ASSERT_TRUE(p->expect("boot 1", nullptr, kBound));
    // Far beyond the 500 ms the first shutdown armed.
    EXPECT_EQ(-1, p->wait(3000));
    ASSERT_TRUE(p->kill(SIGTERM));
    EXPECT_EQ(0, exitCode(p->wait(kBound)));
}

TEST_F(StartupProcess, KernelTraceCarriesTheProcessEventOnlyWhenAskedFor)
{
    mWorld.enableKtrace("local");
    for (bool const on : {false, true})
    {
        SCOPED_TRACE(on ? "kernel trace on" : "kernel trace off");
        std::unique_ptr<Process> p = start({on ? "--enable-kernel-trace" : "--disable-kernel-trace"});
        ASSERT_TRUE(p->expect("boot 0", nullptr, kBound));
        ASSERT_TRUE(p->kill(SIGTERM));
        EXPECT_EQ(0, exitCode(p->wait(kBound)));
        // The application code word, the pid and the process index end the event.
        std::string tail;
        for (std::uint32_t const word : {0x53414D50u, static_cast<std::uint32_t>(p->pid()), 0u})
        {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF,
                          word >> 24);
            tail += hex;
        }
        int events = 0;
        for (plat::test::KtraceRecord const& r : mWorld.ktrace("local"))
            events += r.pid == p->pid() && r.kind == 'C' && r.event == 0 && r.payload.size() >= tail.size() &&
                              r.payload.compare(r.payload.size() - tail.size(), tail.size(), tail) == 0
                          ? 1
                          : 0;
        EXPECT_EQ(on ? 1 : 0, events);
    }
}

TEST_F(StartupProcess, HelpPrintsTheDescriptionsUsage)
{
    std::unique_ptr<Process> p = start({"--help"});
    std::string line;
    ASSERT_TRUE(p->readLine(line, kBound));
    EXPECT_EQ(0u, line.find("usage: startup-sample [framework options]"));
    EXPECT_EQ(0, exitCode(p->wait(kBound)));
    EXPECT_EQ(0, count(*p, "application startup-sample started"));
}
} // namespace
