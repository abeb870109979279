// The program most as a real process in a fresh world: its help, and an
// ordered end on SIGTERM while a life-cycle client watches its power state,
// with and without the simulated INIC.
#include "LinedProcess.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kMostBound = 20000;
char const* const kInic = "/dev/most/inic0";

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

// The lines of the sub-system's usage after its title; the power
// component's has a title of its own and stops before the console-B and
// socket-IPC options, the last four lines.
char const* const kUsageLines[] = {
    "=================\n",
    "\t most [--devmode=master|slave|client] [--serverRoleName=ServerRoleName] [--int=MLBInterruptvector]\n\n",
    "\t --devmode=        Device mode of most binary (master|slave|client)\n",
    "\t            master Used if control channel is directly connected and transceiver mode is TIMING_MASTER\n",
    "\t            slave  Used if control channel is directly connected and transceiver mode is TIMING_SLAVE\n",
    "\t            client Used if control channel is not directly connected.\n",
    "\t                   This most binary acts as a client that is connected to a server mostsubsystem,\n",
    "\t                   parameter serverRoleName must be filled in addition\n",
    "\n\t --serverRoleName= RoleName of the MOSTServer mostsubsystem\n",
    "\t                   This parameter is mandatory if device mode client is used\n",
    "\t --int=            MLB interrupt vector that shall be used\n",
    "\t --inicClockMode=  INIC can be a clock master or a clock slave \n",
    "\t --boundary=       Set Most Boundary instead of using Config String (in Master Mode)(has to be supported in "
    "Project Config)\n",
    "\t --maxTrcLenConsoleB=  set the maximum payload length to trace over console B (0 - 0xFFFF)\n",
    "\t --SIPCProtocol=   Defines which Socket IPC protocol shall be used. Be sure to define the same IPC protocol on "
    "each CPU.\n",
    "\t               tcp TCP IPC protocol shall be used.\n",
    "\t               raw NRAW IPC protocol shall be used.\n",
};

std::string usageOf(char const* title, std::size_t lines)
{
    std::string text = title;
    for (std::size_t i = 0; i < lines; ++i)
        text += kUsageLines[i];
    return text;
}

std::size_t const kAllLines = sizeof kUsageLines / sizeof kUsageLines[0];
std::string const kHelp =
    usageOf("\nMSS binary usage\n", kAllLines) + usageOf("\nMOST Power binary usage\n", kAllLines - 4);

class MostProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
    }

    std::unique_ptr<Process> most(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary("most"));
        return mWorld.spawn("local", args, env);
    }

    // The start-up base's traces as system-log lines (a text trace
    // persistence in the world's folder).
    std::string traceOption()
    {
        std::string const path = mWorld.dir() + "/most-startup.tp";
        std::FILE* const f = std::fopen(path.c_str(), "w");
        EXPECT_NE(nullptr, f);
        if (f != nullptr)
        {
            std::fputs("ZyTracePersistence 1.1.0\nsys_orvex_appbase_application_base_ZyApplication 62 04\n", f);
            std::fclose(f);
        }
        return "--tp=" + path;
    }

    // Whether a line of the simulated ring's log has the text.
    bool ringLogged(std::string const& text) const { return !mosttools::ringLines(mWorld, {text}).empty(); }

    // Everything the process writes until it ends.
    static std::string output(Process& p)
    {
        std::string all, line;
        while (p.readLine(line, kMostBound))
            all += line + "\n";
        return all;
    }

    int count(Process const& p, std::string const& needle) const { return fwtest::countSlog(mWorld, p.pid(), needle); }

    std::string log(Process const& p) const { return mosttools::processLog(mWorld, p.pid()); }

    World mWorld;
};

TEST_F(MostProcess, HelpPrintsBothUsagesAndExitsZero)
{
    // The framework's options before it do not keep it from answering.
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--devmode=slave", "--help"}})
    {
        SCOPED_TRACE(args.back());
        std::unique_ptr<Process> p = most(args);
        EXPECT_EQ(kHelp, output(*p));
        EXPECT_EQ(0, exitCodeOf(p->wait(kMostBound)));
        // It ends before the framework starts.
        EXPECT_EQ(0, count(*p, "starting startup sequence"));
    }
}

TEST_F(MostProcess, SigtermEndsItInOrderWithZero)
{
    std::unique_ptr<Process> registry = fwtest::startNameregistry(mWorld, kMostBound);
    ASSERT_TRUE(registry != nullptr);
    // The simulated INIC is there only for the run that names it.
    std::unique_ptr<Process> ring = mWorld.spawn("local", {World::binary("most-ringsim"), "--ring", "local"});
    ASSERT_TRUE(ring->expect("ready", nullptr, kMostBound));
    for (bool const inic : {false, true})
    {
        SCOPED_TRACE(inic ? "on the simulated INIC" : "without a back end");
        std::vector<std::string> env;
        if (inic)
            env = {std::string("MOST_INIC_DEVICE=") + kInic, std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR};
        std::unique_ptr<Process> p = most({traceOption()}, env);
        // Forced power-on connects the network: a life-cycle client sees
        // the power component's state "Off" once the sub-system answered.
        std::unique_ptr<Process> probe = mWorld.spawn("local", {World::binary("most-probe")});
        ASSERT_TRUE(probe->expect("state\tOff", nullptr, kMostBound)) << log(*p);
        ASSERT_TRUE(fwtest::waitUntil([&] { return count(*p, "startup sequence finished") > 0; }, kMostBound))
            << log(*p);

        // On the INIC its back end starts the node on the ring; without it
        // nothing reaches the ring.
        if (inic)
        {
            EXPECT_TRUE(fwtest::waitUntil([&] { return ringLogged("cmd=start local"); }, kMostBound)) << log(*p);
        }
        else
        {
            EXPECT_FALSE(ringLogged("cmd=start"));
        }
        EXPECT_EQ(0, count(*p, "no NetServices back end"));

        ASSERT_TRUE(p->kill(SIGTERM));
        EXPECT_EQ(0, exitCodeOf(p->wait(kMostBound)));
        EXPECT_LT(0, count(*p, "shutdown sequence finished")) << log(*p);
        EXPECT_LT(0, count(*p, "terminating application with exit code 0"));
        // The INIC is free again for the next process.
        int err = 0;
        EXPECT_TRUE(mosttools::opensAgain(kInic, err)) << err;
    }
}
} // namespace
