// What the console's tests share: the trace server and viewer beside the
// program under test, calls of its commands by name, and the program alone
// with a name registry in a fresh world.
#pragma once

#include "LinedProcess.hpp"

#include <plat/test/World.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>
#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mostconsoletest
{
char const* const kConsoleScope = "sys_most_mss_MOSTServerCB_CGMOSTSubSystemBase";
char const* const kConnected = "MOSTServerCB::componentConnected, registering client at server.";

// The console of one program, driven through the trace server and viewer
// on the world's node local.
class CConsole
{
protected:
    // The trace server and viewer, before the program starts.
    void startTool(plat::test::World& world)
    {
        tool.reset(new fwtest::CTraceTool(world));
        ASSERT_TRUE(tool->start());
    }
    // The program's registration; its console's texts switched on.
    void attach(int programPid)
    {
        pid = programPid;
        ASSERT_TRUE(tool->waitForProcess(pid));
        ASSERT_TRUE(tool->setScopeLevel(pid, kConsoleScope,
                                        ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE));
    }

    // Calls the command and waits for the text that ends its work (none
    // when last is empty: the test waits for what it sends).
    void call(std::string const& command, std::string const& arguments, std::string const& last = "",
              std::vector<std::string>* texts = nullptr)
    {
        fwtest::CTraceTool::SResult const r = tool->callWith(pid, command, arguments.empty() ? "0" : arguments);
        ASSERT_TRUE(r.answered) << command << " " << arguments;
        if (last.empty())
            return;
        std::vector<std::string> seen;
        ASSERT_TRUE(tool->textsSinceCall(pid, last, seen)) << command << " never traced: " << last;
        if (texts != nullptr)
            *texts = seen;
    }

    // Registers the console's client; with an id, as that client id at
    // address ("0x2001").
    void registerClient(std::string const& id = "", std::string const& address = "")
    {
        call("sys_most_RegisterMOSTClient", "", kConnected);
        std::string const text = "MOSTServerCB::Response register most client, clientID=";
        EXPECT_TRUE(tool->waitForText(pid, id.empty() ? text : text + id + ", deviceID=" + address + " !"));
        // The answer is read by now: it must not be a refusal.
        EXPECT_FALSE(tool->waitForText(pid, text + "-1,", 0)) << "the server refused the console's client";
    }

    std::unique_ptr<fwtest::CTraceTool> tool;
    int pid = 0;
};

class CConsoleTest : public ::testing::Test, protected CConsole
{
protected:
    // The program on node local of a one-node world.
    void start(std::vector<std::string> const& argv)
    {
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        ASSERT_NO_FATAL_FAILURE(startTool(world));
        program.reset(new mosttools::CLined(world.spawn("local", argv)));
        attach(program->process().pid());
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<mosttools::CLined> program;
    std::vector<std::unique_ptr<mosttools::CLined>> probes;
};
} // namespace mostconsoletest
