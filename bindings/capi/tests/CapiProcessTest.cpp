// The binding across processes: the echo pair in a fresh world with the name
// registry, once with the binding's own thread and once in the programs'
// main loops; and the trace client that COMMONAPI_DSI_ENABLE_TRACING starts.
#include "CapiTestSupport.hpp"

#include <capi/DSIFactory.hpp>
#include <capi/DSIRuntime.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>
#include <sbclient/test/RegistryRestart.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kWaitMs = 30000;
std::string const kEcho = "local:capi.CapiEcho:capi.echo";

class CapiPair : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        world.enter();
        ASSERT_TRUE(registry.start()) << "the name registry did not come up";
    }

    std::unique_ptr<Process> start(std::string const& program, std::vector<std::string> args,
                                   std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary(program));
        if (GetParam())
            args.push_back("--mainloop");
        char const* const libDir = std::getenv("ZY_LIB_DIR");
        env.push_back(std::string("CAPI_RT_LIBRARY_PATH=") + (libDir != nullptr ? libDir : ""));
        return world.spawn("local", args, env);
    }
    std::unique_ptr<Process> client(std::vector<std::string> env = {})
    {
        std::unique_ptr<Process> p = start("capi-echo-client", {"--interval", "0"}, env);
        EXPECT_TRUE(p->expect("ready " + kEcho, nullptr, kWaitMs));
        return p;
    }

    // Lines of p until one starts with last; each line read goes to lines.
    static bool readUntil(Process& p, std::string const& last, std::vector<std::string>& lines)
    {
        std::string line;
        while (p.readLine(line, kWaitMs))
        {
            lines.push_back(line);
            if (line.compare(0, last.size(), last) == 0)
                return true;
        }
        return false;
    }
    static bool has(std::vector<std::string> const& lines, std::string const& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static void ask(Process& p, std::string const& command, std::string const& answer)
    {
        ASSERT_TRUE(p.writeLine(command));
        EXPECT_TRUE(p.expect(answer, nullptr, kWaitMs)) << command;
    }

    World world;
    sbtest::RestartedRegistry registry{world};
};

TEST_P(CapiPair, ClientAndServiceMeetThroughTheRegistry)
{
    // The client waits for a service that starts later.
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->writeLine("blocking"));
    std::unique_ptr<Process> s = start("capi-echo-service", {"--instance", "capi.echo", "--instance", "echo+1"});
    ASSERT_TRUE(s->expect("ready", nullptr, kWaitMs));
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntil(*c, "blocking", lines));
    EXPECT_EQ("blocking 1", lines.back());
    if (!has(lines, "available"))
    {
        ASSERT_TRUE(c->expect("available", nullptr, kWaitMs));
    }

    // A listener added to an available proxy hears so before subscribe returns.
    lines.clear();
    ASSERT_TRUE(c->writeLine("listen"));
    ASSERT_TRUE(readUntil(*c, "listen done", lines));
    EXPECT_EQ((std::vector<std::string>{"listener available", "listen done"}), lines);

    // The answer, the broadcast and the attribute's change.
    lines.clear();
    ASSERT_TRUE(c->writeLine("echo hello"));
    ASSERT_TRUE(readUntil(*c, "echo ", lines));
    EXPECT_EQ("echo ok hello", lines.back());
    while ((!has(lines, "tick 1") || !has(lines, "counter 1")) && readUntil(*c, "", lines))
    {
    }
    EXPECT_TRUE(has(lines, "tick 1"));
    EXPECT_TRUE(has(lines, "counter 1"));

    // Two roles of the service; a role with '+' is found by its own name.
    ask(*c, "instances capi.CapiEcho", "instances local:capi.CapiEcho:capi.echo local:capi.CapiEcho:echo+1");
    ask(*c, "alive local:capi.CapiEcho:echo+1", "alive local:capi.CapiEcho:echo+1 1");
    ask(*c, "alive local:capi.CapiEcho:echoo1", "alive local:capi.CapiEcho:echoo1 0");

    // A query without an instance is never answered; the one after it is.
    lines.clear();
    ASSERT_TRUE(c->writeLine("aliveasync local:capi.CapiEcho"));
    ASSERT_TRUE(c->writeLine("aliveasync " + kEcho));
    ASSERT_TRUE(readUntil(*c, "aliveasync " + kEcho, lines));
    EXPECT_EQ("aliveasync " + kEcho + " 1", lines.back());
    ask(*c, "alive " + kEcho, "alive " + kEcho + " 1");
    for (std::string const& l : lines)
        EXPECT_EQ(std::string::npos, l.find("aliveasync local:capi.CapiEcho ")) << l;

    // A second registration of the address fails and keeps the first adapter.
    ask(*s, "register " + kEcho, "registered " + kEcho + " 0");
    ask(*c, "echo again", "echo ok again");

    // Unregistered, the service is gone for the client.
    ask(*s, "unregister " + kEcho, "unregistered " + kEcho + " 1");
    EXPECT_TRUE(c->expect("unavailable", nullptr, kWaitMs));
    ask(*c, "alive " + kEcho, "alive " + kEcho + " 0");

    // Another domain is not asked at the registry: false while it is down.
    registry.kill();
    ask(*c, "alive remote:capi.CapiEcho:echo+1", "alive remote:capi.CapiEcho:echo+1 0");
}

TEST_P(CapiPair, UnansweredEchoTimesOut)
{
    std::unique_ptr<Process> s = start("capi-echo-service", {"--silent"});
    ASSERT_TRUE(s->expect("ready", nullptr, kWaitMs));
    std::unique_ptr<Process> c = client({"COMMONAPI_DSI_TIMEOUT_MILLIS=300"});
    ask(*c, "blocking", "blocking 1");
    ask(*c, "echo nobody", "echo remote-error");
    EXPECT_TRUE(s->expect("echo nobody", nullptr, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Modes, CapiPair, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info)
                         { return std::string(info.param ? "MainLoop" : "SelfHosted"); });

TEST(CapiTracing, OnlyWithTheVariableTheClientRegistersAtTheTraceDevice)
{
    World world;
    world.enter();
    sbtest::RestartedRegistry registry(world);
    ASSERT_TRUE(registry.start());
    std::unique_ptr<Process> host = world.spawn("local", {World::binary("tapserverd"), "-p", "0"});
    std::string line;
    ASSERT_TRUE(host->expect("port ", &line, kWaitMs));
    ASSERT_TRUE(host->expect("ready", nullptr, kWaitMs));
    std::unique_ptr<Process> view = world.spawn("local", {World::binary("tapview"), "-p", line.substr(5)});
    ASSERT_TRUE(view->expect("connected", nullptr, kWaitMs));

    char const* const libDir = std::getenv("ZY_LIB_DIR");
    std::string const libs = std::string("CAPI_RT_LIBRARY_PATH=") + (libDir != nullptr ? libDir : "");
    std::vector<std::string> const args = {World::binary("capi-echo-client"), "--interval", "0"};
    std::unique_ptr<Process> quiet = world.spawn("local", args, {libs});
    ASSERT_TRUE(quiet->expect("ready", nullptr, kWaitMs));
    std::unique_ptr<Process> traced = world.spawn("local", args, {libs, "COMMONAPI_DSI_ENABLE_TRACING=1"});
    ASSERT_TRUE(traced->expect("ready", nullptr, kWaitMs));

    std::string const tracedPid = "process pid=" + std::to_string(traced->pid()) + " ";
    std::string const quietPid = "process pid=" + std::to_string(quiet->pid()) + " ";
    bool seenTraced = false;
    while (!seenTraced && view->readLine(line, kWaitMs))
    {
        seenTraced = line.compare(0, tracedPid.size(), tracedPid) == 0;
        EXPECT_NE(0, line.compare(0, quietPid.size(), quietPid)) << line;
    }
    EXPECT_TRUE(seenTraced);
}
} // namespace

namespace
{
TEST(CapiAlive, ANameOnThreeTransportsIsAlive)
{
    World world;
    world.enter();
    sbtest::RestartedRegistry registry(world);
    ASSERT_TRUE(registry.start());
    int const handle = SBOpen("/srv/nameregistry");
    ASSERT_GE(handle, 0);
    int const chid = plat_channel_create(0);
    ASSERT_GE(chid, 0);
    // More registrations of the name than the query has room for.
    char const* const name = "thrice.capi_CapiEcho";
    SPartyID parties[3];
    ASSERT_EQ(0, SBRegisterInterface(handle, name, 1, 0, chid, &parties[0]));
    ASSERT_EQ(0, SBRegisterInterfaceTCP(handle, name, 1, 0, 0x7F000001u, 4000, &parties[1]));
    ASSERT_EQ(0, SBRegisterInterfaceIPC(handle, name, 1, 0, 5, &parties[2]));
    CommonAPI::DSI::Factory factory(std::shared_ptr<CommonAPI::Runtime>(), &CommonAPI::DSI::middlewareInfo,
                                    std::shared_ptr<CommonAPI::MainLoopContext>());
    EXPECT_TRUE(factory.isServiceInstanceAlive("local:capi.CapiEcho:thrice"));
    EXPECT_FALSE(factory.isServiceInstanceAlive("local:capi.CapiEcho:twice"));
    SBClose(handle);
}

// The registry restarted while no connection of the process watched it: the
// process's handle reaches the old one, and the query goes again on a new one.
TEST(CapiAlive, AFactoryMadeAfterARegistryRestartAsksTheNewOne)
{
    World world;
    world.enter();
    sbtest::RestartedRegistry registry(world);
    ASSERT_TRUE(registry.start());
    {
        CommonAPI::DSI::Factory factory(std::shared_ptr<CommonAPI::Runtime>(), &CommonAPI::DSI::middlewareInfo,
                                        std::shared_ptr<CommonAPI::MainLoopContext>());
        EXPECT_FALSE(factory.isServiceInstanceAlive("local:capi.CapiEcho:later"));
    }
    registry.kill();
    ASSERT_TRUE(registry.start());
    int const handle = SBOpen("/srv/nameregistry");
    ASSERT_GE(handle, 0);
    int const chid = plat_channel_create(0);
    ASSERT_GE(chid, 0);
    SPartyID party;
    ASSERT_EQ(0, SBRegisterInterface(handle, "later.capi_CapiEcho", 1, 0, chid, &party));
    CommonAPI::DSI::Factory factory(std::shared_ptr<CommonAPI::Runtime>(), &CommonAPI::DSI::middlewareInfo,
                                    std::shared_ptr<CommonAPI::MainLoopContext>());
    EXPECT_TRUE(factory.isServiceInstanceAlive("local:capi.CapiEcho:later"));
    SBClose(handle);
}
} // namespace
