// most-server-host and most-probe processes in a fresh world with the name
// registry: registration and routing, client records, filters and
// informations, NAL events and the persistency queue, all as lines.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>

using mosttools::CLined;
using mosttools::kWait;
using mosttools::tabs;
using plat::test::World;

namespace
{
class ServerHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
    }

    CLined& host(std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary("most-server-host"));
        mHost.reset(new CLined(world.spawn("local", args, env)));
        EXPECT_TRUE(mHost->waitFor("ready"));
        return *mHost;
    }

    // A registered probe; its client id and address are in the line.
    CLined& probe(std::string const& name, std::string* clientLine = nullptr)
    {
        mProbes.emplace_back(new CLined(world.spawn("local", {World::binary("most-probe")})));
        CLined& p = *mProbes.back();
        EXPECT_TRUE(p.waitFor("connected"));
        EXPECT_TRUE(p.say("register " + name));
        std::string const line = p.next("client\t");
        if (clientLine != nullptr)
            *clientLine = line;
        return p;
    }

    // The slog records of the host containing text.
    int hostSlog(std::string const& text) { return fwtest::countSlog(world, mHost->process().pid(), text); }

    World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<CLined> mHost;
    std::vector<std::unique_ptr<CLined>> mProbes;
};
} // namespace

TEST_F(ServerHost, ProbesRegisterAndExchangeMessages)
{
    host();
    std::string first, second;
    CLined& a = probe("radio", &first);
    CLined& b = probe("amp", &second);
    // "client ID ADDRESS": the address is the own subnet plus the id.
    unsigned idA = 0, addrA = 0, idB = 0, addrB = 0;
    ASSERT_EQ(2, std::sscanf(first.c_str(), "client\t%u\t0x%X", &idA, &addrA));
    ASSERT_EQ(2, std::sscanf(second.c_str(), "client\t%u\t0x%X", &idB, &addrB));
    EXPECT_EQ(0x2000u + idA, addrA);
    EXPECT_EQ(0x2000u + idB, addrB);

    char target[8];
    std::snprintf(target, sizeof target, "%04X", addrB);
    ASSERT_TRUE(a.say(std::string("send ") + target + " 22 01 200 1 AB"));
    char expected[96];
    std::snprintf(expected, sizeof expected, "msg\t0x%04X\t0x%04X\t0x22\t0x01\t0x200\t0x1\tAB", addrA, addrB);
    EXPECT_EQ(expected, b.next("msg\t"));

    // To the network: the host's network side prints it.
    ASSERT_TRUE(a.say("send 0101 22 01 200 1 CD"));
    std::snprintf(expected, sizeof expected, "send\t0x%04X\t0x0101\t0x22\t0x01\t0x200\t0x1\tCD", addrA);
    EXPECT_EQ(expected, mHost->next("send\t"));

    // A packet message prints as "mhp" with its transmission type.
    ASSERT_TRUE(a.say(std::string("sendmhp 3 ") + target + " 22 01 200 0 1234"));
    std::snprintf(expected, sizeof expected, "mhp\t3\t0x%04X\t0x%04X\t0x22\t0x01\t0x200\t0x0\t1234", addrA, addrB);
    EXPECT_EQ(expected, b.next("mhp\t"));
    // A type outside 1 to 3 is refused.
    ASSERT_TRUE(a.say(std::string("sendmhp 4 ") + target + " 22 01 200 0 12"));
    EXPECT_EQ(0u, a.next("error\t").find("error\tusage: sendmhp"));
}

TEST_F(ServerHost, DevicesAndControllersConnectAndAFilterSendsTheRegistry)
{
    host();
    std::string line;
    CLined& fb = probe("fb", &line);
    unsigned id = 0, address = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "client\t%u\t0x%X", &id, &address));
    char at[8];
    std::snprintf(at, sizeof at, "0x%04X", address);
    CLined& ctrl = probe("ctrl");
    CLined& watcher = probe("watcher");

    ASSERT_TRUE(watcher.say("filter 3102"));
    ASSERT_TRUE(ctrl.say("devctrls 3100"));
    ASSERT_TRUE(fb.say("devices 3101"));
    EXPECT_EQ(tabs({"activate", "0x3101"}), fb.next("activate"));
    EXPECT_EQ(tabs({"connect", at, "0x3101"}), ctrl.next("connect"));
    // The attribute reaches every probe; the filter's key is not there yet.
    EXPECT_EQ(tabs({"regattr", std::string(at) + "/0x3101"}), watcher.next("regattr\t" + std::string(at)));

    ASSERT_TRUE(fb.say("devices 3102"));
    EXPECT_EQ(tabs({"registry", std::string(at) + "/0x3101", std::string(at) + "/0x3102"}), watcher.next("registry"));
    ASSERT_TRUE(fb.say("undevices 3101"));
    EXPECT_EQ(tabs({"deactivate", "0x3101"}), fb.next("deactivate"));
    EXPECT_EQ(tabs({"disconnect", "0x3101"}), ctrl.next("disconnect"));
    // The filtered key did not change again: one registry information only.
    EXPECT_TRUE(watcher.waitFor("regattr\t" + std::string(at) + "/0x3102"));
    EXPECT_EQ(1u, watcher.with("registry").size());
    EXPECT_TRUE(ctrl.with("registry").empty());
}

TEST_F(ServerHost, NalEventsAndTheCommunicationStateReachTheProbes)
{
    host();
    CLined& a = probe("a");
    ASSERT_TRUE(mHost->say("event 46 0102"));
    EXPECT_EQ(tabs({"extdeviceid", "0x0102"}), a.next("extdeviceid"));
    ASSERT_TRUE(mHost->say("commstate 1"));
    EXPECT_EQ(tabs({"commstate", "1"}), a.next("commstate\t1"));
    // Not OK cleans the external relations of every client.
    ASSERT_TRUE(mHost->say("commstate 0"));
    EXPECT_EQ(tabs({"commstate", "0"}), a.next("commstate\t0"));
    EXPECT_EQ(tabs({"cleanup", "1", "0x0000", "0x0000"}), a.next("cleanup"));
    // A message from the network to the probe's address.
    std::string const client = a.with("client\t").front();
    std::string const address = client.substr(client.rfind('\t') + 3);
    ASSERT_TRUE(mHost->say("rx 0105 " + address + " 31 01 200 C 07"));
    EXPECT_EQ(tabs({"msg", "0x0105", "0x" + address, "0x31", "0x01", "0x200", "0xC", "07"}), a.next("msg"));
}

TEST_F(ServerHost, PersistencyQueuesExtendedDevices)
{
    host({"--usePersistency", mosttools::traceOption(world)});
    CLined& a = probe("nav");
    ASSERT_TRUE(a.say("extdevices 2401=map 2402=route"));
    EXPECT_TRUE(fwtest::waitUntil([&] { return hostSlog("queued, waiting for persistency!") == 2; }, kWait));
    // Plain devices do not wait.
    ASSERT_TRUE(a.say("devices 2501"));
    EXPECT_EQ(tabs({"activate", "0x2501"}), a.next("activate"));
    EXPECT_EQ(0u, a.with("activate\t0x2401").size());
    EXPECT_EQ(2, hostSlog("queued, waiting for persistency!"));
}

TEST_F(ServerHost, TheProbeAsksThePowerStateAndEndsOnSigtermAndQuit)
{
    std::unique_ptr<plat::test::Process> power = world.spawn(
        "local", {World::binary("onoff-standin"), "--accept=On", "--mapEnvOnOffClient.DSYSOnOff=MOSTPower.DSYSOnOff"});
    ASSERT_TRUE(power->expect("register", nullptr, kWait));
    host();
    CLined& a = probe("a");
    ASSERT_TRUE(a.say("state On"));
    EXPECT_EQ(tabs({"trigger", "On", "ok"}), a.next("trigger"));
    EXPECT_EQ(tabs({"state", "On"}), a.next("state\tOn"));
    ASSERT_TRUE(a.process().kill(SIGTERM));
    EXPECT_EQ(0, a.process().wait(kWait));

    CLined& b = probe("b");
    // "quit" ends the input as its end does.
    ASSERT_TRUE(b.say("quit"));
    EXPECT_EQ(0, b.process().wait(kWait));
}

TEST_F(ServerHost, HelpListsTheCommandsAndABadNumberEndsTheHost)
{
    CLined help(world.spawn("local", {World::binary("most-probe"), "--help"}));
    EXPECT_TRUE(help.waitFor("usage: most-probe"));
    EXPECT_TRUE(help.waitFor("  sendvec N"));
    EXPECT_EQ(0, help.process().wait(kWait));

    CLined bad(world.spawn("local", {World::binary("most-server-host"), "--subnet=zz"}));
    int const status = bad.process().wait(kWait);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
}

TEST_F(ServerHost, WithMasterARingDeviceReadsTheCentralRegistryAndTheConfiguration)
{
    // --master: the NetworkMaster controller with its device.
    CLined& h = host({"--master"});
    ASSERT_TRUE(h.say("devices 0101 5201 5202 0F01 F501"));
    ASSERT_TRUE(h.say("commstate 1"));
    struct SCase
    {
        char const* query;
        char const* answer;
    };
    // The master's device is the host's first client (0x2001); its internal
    // address is listed as the host's own 0x2000.
    SCase const cases[] = {
        {"52FF", "0xC\t0101520101015202"},
        {"5203", "0xF\t07015203"},
        {"0FFF", "0xF\t07010F"},
        {"FF01", "0xF\t06"},
        {"FFFF", "0xC\t200002000101520101015202"},
    };
    for (SCase const& c : cases)
    {
        ASSERT_TRUE(h.say(std::string("rx 0101 2001 02 00 A01 1 ") + c.query));
        std::string const line = h.next("send\t");
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(std::string("\t0x0101\t0x02\t0x00\t0xA01\t") + c.answer, line.substr(line.find('\t', 5))) << line;
    }
    ASSERT_TRUE(h.say("rx 0101 2001 02 00 A00 1"));
    std::string const line = h.next("send\t");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ("\t0x0101\t0x02\t0x00\t0xA00\t0xC\t01", line.substr(line.find('\t', 5))) << line;
    ASSERT_TRUE(h.say("quit"));
}
