// The fixture of the tests of the program most on the simulated ring: a
// world of nodes with a name registry each, most-ringsim over the ring's
// nodes, most processes and most-probe clients, all real processes.
#pragma once

#include "LinedProcess.hpp"
#include "RingWorld.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace mostworld
{
using mosttools::CLined;
using mosttools::kWait;
using plat::test::World;

char const kInicDevice[] = "/dev/most/inic0";

class MostWorld : public ::testing::Test
{
protected:
    // A world of the topology; the nodes of ring (position 0 first) get
    // most-ringsim, every node a name registry.
    void up(std::string const& topology, std::string const& ring)
    {
        world.reset(new World(topology));
        for (std::string const& node : world->nodes())
            world->enableSlog(node);
        world->enter("local");
        if (!ring.empty())
        {
            mRing = world->spawn("local", {World::binary("most-ringsim"), "--ring", ring});
            ASSERT_TRUE(mRing->expect("ready", nullptr, kWait));
        }
    }
    void registries(std::vector<std::string> const& nodes, std::vector<std::string> const& options = {})
    {
        for (std::string const& node : nodes)
        {
            std::vector<std::string> argv = {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"};
            argv.insert(argv.end(), options.begin(), options.end());
            mRegistries.push_back(world->spawn(node, argv));
            ASSERT_TRUE(mosttools::pathServed("/net/" + node + "/srv/nameregistry"));
        }
    }
    // Two nodes, the ring over both (master first) and a name registry each.
    void twoNodeRing(std::string const& master, std::string const& slave)
    {
        up("node " + master + " 1\nnode " + slave + " 2\n", master + "," + slave);
        if (!HasFatalFailure())
            registries({master, slave});
    }

    // most on the node with the options; on the node's simulated INIC
    // unless inic is false. binary may name the test program
    // most-testconfig (most with --set and two more exports).
    std::unique_ptr<CLined> most(std::string const& node, std::vector<std::string> const& options, bool inic = true,
                                 std::vector<std::string> env = {}, std::string const& binary = "most")
    {
        std::vector<std::string> argv = {World::binary(binary)};
        argv.insert(argv.end(), options.begin(), options.end());
        if (inic)
        {
            env.push_back(std::string("MOST_INIC_DEVICE=") + kInicDevice);
            env.push_back(std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR);
        }
        std::unique_ptr<CLined> p(new CLined(world->spawn(node, argv, env)));
        mNodeOf[p->process().pid()] = node;
        return p;
    }

    // A most-probe on the node; registered under the name when it has one.
    std::unique_ptr<CLined> probe(std::string const& node, std::string const& name = "",
                                  std::vector<std::string> const& options = {})
    {
        std::vector<std::string> argv = {World::binary("most-probe")};
        argv.insert(argv.end(), options.begin(), options.end());
        std::unique_ptr<CLined> p(new CLined(world->spawn(node, argv)));
        if (!name.empty())
        {
            EXPECT_TRUE(p->waitFor("connected"));
            EXPECT_TRUE(p->say("register " + name));
            EXPECT_TRUE(p->waitFor("client\t"));
        }
        return p;
    }

    // Whether the process logged the text at least count times, within the wait.
    bool logged(CLined& p, std::string const& text, int count = 1)
    {
        return fwtest::waitUntil([&] { return slogCount(p, text) >= count; }, kWait);
    }
    // The system-log texts of a most process, from its node's log.
    std::vector<std::string> slogTexts(CLined& p)
    {
        std::vector<std::string> texts;
        pid_t const pid = p.process().pid();
        for (plat::test::SlogRecord const& r : world->slog(mNodeOf[pid]))
            if (r.pid == pid)
                texts.push_back(r.text);
        return texts;
    }
    int slogCount(CLined& p, std::string const& text)
    {
        int n = 0;
        for (std::string const& t : slogTexts(p))
            n += t.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string slogText(CLined& p)
    {
        std::string all;
        for (std::string const& t : slogTexts(p))
            all += t + "\n";
        return all;
    }

    // Whether the ring's state comes to hold the text.
    bool ringHas(std::string const& text)
    {
        return fwtest::waitUntil([&] { return mosttools::ringState().find(text) != std::string::npos; }, kWait);
    }

    // SIGTERM ends the process in order: its exit code.
    static int terminate(CLined& p)
    {
        if (!p.process().kill(SIGTERM))
            return -1;
        int const status = p.process().wait(kWait);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
    }

    // A probe registered under its node's name, and its client address (the
    // last field of its client line).
    std::unique_ptr<CLined> addressedProbe(std::string const& node, std::string& address)
    {
        std::unique_ptr<CLined> p = probe(node, node);
        std::vector<std::string> const lines = p->with("client\t");
        address = lines.empty() ? "" : lines.back().substr(lines.back().rfind('\t') + 1);
        return p;
    }

    std::unique_ptr<World> world;
    std::unique_ptr<plat::test::Process> mRing;
    std::vector<std::unique_ptr<plat::test::Process>> mRegistries;
    std::map<pid_t, std::string> mNodeOf;
};
} // namespace mostworld
