// most-server-host and most-probe processes in a fresh world with the name
// registry: registration and routing, client records, filters and
// informations, NAL events and the persistency queue, all as lines.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <csignal>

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
        EXPECT_TRUE(mHost->waitFor("registered"));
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
}
