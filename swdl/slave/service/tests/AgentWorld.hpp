// A world of the unit's two cores for FlashAgent's process tests: the master
// name registry on "local", a registry on "hu-omap" and on "hu-jacinto"
// linked to it, FlashAgent on both (the one on "hu-omap" remapped to
// "SWDLDevCtrl.SGSwdl", as scripts/run starts it) with its traces in the
// node's system log, and sgswdl-probe clients on "hu-omap".
#pragma once

#include <testkit/FrameworkTest.hpp>

#include <sbclient/SBClient.h>

#include <gtest/gtest.h>
#include <plat/test/World.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace agenttest
{
using plat::test::Process;
using plat::test::World;

int const kWait = 30000;
char const* const kOmapMap = "--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl";

class AgentWorld : public ::testing::Test
{
protected:
    AgentWorld() : world("node local 1\nnode hu-omap 3\nnode hu-jacinto 4\n") {}

    void SetUp() override
    {
        startWorld();
        startAgents();
    }

    // The nodes' logs and registries.
    void startWorld()
    {
        for (char const* node : {"local", "hu-omap", "hu-jacinto"})
        {
            world.enableSlog(node);
        }
        world.enter();
        master = fwtest::startNameregistry(world);
        ASSERT_TRUE(master);
        for (std::string const node : {"hu-omap", "hu-jacinto"})
        {
            registries[node] = world.spawn(node, {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-m",
                                                  "/net/local/srv/nameregistry"});
            std::string const path = "/net/" + node + "/srv/nameregistry";
            int handle = -1;
            ASSERT_TRUE(fwtest::waitUntil([&] { return (handle = SBOpen(path.c_str())) >= 0; },
                                          plat::test::scaledTimeout(kWait)));
            SBClose(handle);
        }
    }

    void startAgents()
    {
        traceFile = world.dir() + "/agent.tp";
        std::ofstream(traceFile) << "ZyTracePersistence 1.1.0\nplatform_devctrl_collect_swdl ff 04\n";
        omap = startAgent("hu-omap", {kOmapMap});
        jacinto = startAgent("hu-jacinto", {});
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (char const* node : {"hu-omap", "hu-jacinto"})
            for (plat::test::SlogRecord const& r : world.slog(node))
                std::printf("%s: %s\n", node, r.text.c_str());
    }

    std::unique_ptr<Process> startAgent(std::string const& node, std::vector<std::string> extra)
    {
        std::vector<std::string> argv{World::binary("FlashAgent"), "--tp=" + traceFile};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> env{"HOSTNAME=" + node};
        env.insert(env.end(), agentEnv.begin(), agentEnv.end());
        return world.spawn(node, argv, env);
    }
    // More environment of the agents, set in a derived constructor (e.g. a
    // time scale for the jobs' protocol waits: "ZY_TIME_SCALE=10").
    std::vector<std::string> agentEnv;

    // A connected probe on "hu-omap"; omapAgent: to the agent of "hu-omap".
    std::unique_ptr<Process> probe(bool omapAgent)
    {
        std::vector<std::string> argv{World::binary("sgswdl-probe")};
        if (omapAgent)
            argv.push_back(kOmapMap);
        std::unique_ptr<Process> p = world.spawn("hu-omap", argv);
        EXPECT_TRUE(p->expect("ready", nullptr, kWait));
        EXPECT_TRUE(p->expect("connected", nullptr, kWait));
        return p;
    }

    // Sends line and returns the next n lines of p.
    static std::vector<std::string> ask(Process& p, std::string const& line, int n)
    {
        EXPECT_TRUE(p.writeLine(line));
        return lines(p, n);
    }
    static std::vector<std::string> lines(Process& p, int n)
    {
        std::vector<std::string> out;
        std::string l;
        while (static_cast<int>(out.size()) < n && p.readLine(l, kWait))
            out.push_back(l);
        return out;
    }
    // The lines of p up to (and with) the first that starts with prefix.
    static std::vector<std::string> until(Process& p, std::string const& prefix)
    {
        std::vector<std::string> out;
        std::string l;
        while (p.readLine(l, kWait))
        {
            out.push_back(l);
            if (l.compare(0, prefix.size(), prefix) == 0)
                return out;
        }
        ADD_FAILURE() << "no line " << prefix;
        return out;
    }

    int slog(std::string const& node, std::string const& needle)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog(node))
            n += r.text.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitSlog(std::string const& node, std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(node, needle) >= count; }, plat::test::scaledTimeout(kWait));
    }

    World world;
    std::string traceFile;
    std::unique_ptr<Process> master;
    std::map<std::string, std::unique_ptr<Process>> registries;
    std::unique_ptr<Process> omap, jacinto;
};
} // namespace agenttest
