// What the tests of the updates through outside drivers share: FlashAgent
// on the unit's cores (AgentWorld), the drivers' stand-ins served by
// swdl-sim on "hu-omap" (board "drivers"), a probe to the agent of
// "hu-omap", and one object run to its end at a time.
#pragma once

#include "AgentWorld.hpp"
#include "PeriphTestKit.hpp"

#include <cstdlib>

namespace drivertest
{
using agenttest::kWait;
using agenttest::Process;
using agenttest::World;

// One object's reports: its progress values and its result.
struct SOutcome
{
    std::vector<int> progress; // the distinct values in order, before the end
    std::string error;         // "0x0", "0x3017", ...
};

class DriverWorld : public agenttest::AgentWorld
{
protected:
    void SetUp() override
    {
        AgentWorld::SetUp();
        mProbe = probe(true);
        ask(*mProbe, "register 1", 1);
    }

    // Serves the board text on "hu-omap".
    void startDrivers(std::string const& board)
    {
        std::string const file = world.dir() + "/drivers.board";
        std::ofstream(file) << board;
        mHost.reset(new devsim::test::HostProcess(world, "hu-omap",
                                                  {World::binary("swdl-sim"), "--board", "drivers", "--file", file}));
        ASSERT_TRUE(mHost->ready());
    }

    // A control command; "ok" expected.
    void control(std::string const& line) { EXPECT_EQ("ok", mHost->command(line)) << line; }

    std::string fsRoot() { return world.fsRoot("hu-omap"); }

    // Creates and activates the object (NAME TYPE ARGS...), marks the log
    // first when the stand-ins run, and reads its reports up to its end
    // (waitMs for each line); then deletes it and initialises the agent.
    SOutcome run(std::string const& object, int waitMs = kWait)
    {
        ++mMarks;
        if (mHost)
            control("mark object" + std::to_string(mMarks));
        EXPECT_TRUE(mProbe->writeLine("createActivate " + object));
        std::string created;
        std::string l;
        while (mProbe->readLine(l, kWait) && l.rfind("created id=", 0) != 0 && l.rfind("failed", 0) != 0)
        {
        }
        SOutcome out;
        if (l.rfind("created id=", 0) != 0)
        {
            ADD_FAILURE() << object << ": " << l;
            return out;
        }
        created = l;
        std::string const id = created.substr(11, 10);
        std::string const prefix = "status reg=1 id=" + id + " ";
        while (mProbe->readLine(l, waitMs))
        {
            if (l.rfind(prefix, 0) != 0)
                continue;
            size_t const e = l.find("error=");
            if (l.find("finished=1") != std::string::npos)
            {
                out.error = l.substr(e + 6, l.find(' ', e) - e - 6);
                // A failure puts the agent in error mode until it is initialised.
                EXPECT_TRUE(mProbe->writeLine("delete " + id));
                EXPECT_TRUE(mProbe->writeLine("initialize"));
                return out;
            }
            size_t const p = l.find("progress=");
            int const percent = std::atoi(l.c_str() + p + 9);
            if (p != std::string::npos && (out.progress.empty() || out.progress.back() != percent))
                out.progress.push_back(percent);
        }
        ADD_FAILURE() << object << ": no end";
        return out;
    }

    // The log texts of the last object whose kind begins with one of the
    // prefixes (all when none is given).
    std::vector<std::string> logged(std::vector<std::string> const& prefixes = {})
    {
        std::vector<std::string> out;
        bool in = false;
        std::string const mark = "mark /dev/devsim/drivers object" + std::to_string(mMarks);
        for (std::string const& t : devsim::test::logTexts(devsim::test::logPath(world, "hu-omap", "drivers")))
        {
            if (t == mark)
            {
                in = true;
                continue;
            }
            bool take = in && prefixes.empty();
            for (std::string const& p : prefixes)
                take = take || (in && t.rfind(p, 0) == 0);
            if (take)
                out.push_back(t);
        }
        return out;
    }

    void TearDown() override
    {
        mProbe.reset();
        mHost.reset();
        AgentWorld::TearDown();
    }

    std::unique_ptr<Process> mProbe;
    std::unique_ptr<devsim::test::HostProcess> mHost;
    int mMarks = 0;
};
} // namespace drivertest
