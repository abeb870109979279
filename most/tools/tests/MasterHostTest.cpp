// most-server-host --master in a fresh world with the name registry: a
// device of the ring asks the NetworkMaster FBlock for the central registry
// and the configuration; the answers leave through the network side.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

using mosttools::CLined;
using mosttools::tabs;
using plat::test::World;

namespace
{
class MasterHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        host.reset(new CLined(world.spawn("local", {World::binary("most-server-host"), "--master"})));
        ASSERT_TRUE(host->waitFor("ready"));
    }

    World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<CLined> host;
};
} // namespace

TEST_F(MasterHost, ARingDeviceReadsTheCentralRegistryAndTheConfiguration)
{
    ASSERT_TRUE(host->say("devices 0101 5201 5202 0F01 F501"));
    ASSERT_TRUE(host->say("commstate 1"));
    struct SCase
    {
        char const* query;
        char const* answer;
    };
    // The master's device is the host's first client (0x2001); its internal
    // address is listed as the host's own 0x2000.
    SCase const cases[] = {
        {"52FF", "0xC\t01015201"
                 "01015202"},
        {"5203", "0xF\t07015203"},
        {"0FFF", "0xF\t07010F"},
        {"FF01", "0xF\t06"},
        {"FFFF", "0xC\t20000200"
                 "01015201"
                 "01015202"},
    };
    for (SCase const& c : cases)
    {
        ASSERT_TRUE(host->say(std::string("rx 0101 2001 02 00 A01 1 ") + c.query));
        std::string const line = host->next("send\t");
        EXPECT_EQ(std::string("\t0x0101\t0x02\t0x00\t0xA01\t") + c.answer, line.substr(line.find('\t', 5))) << line;
    }
    ASSERT_TRUE(host->say("rx 0101 2001 02 00 A00 1"));
    std::string const line = host->next("send\t");
    EXPECT_EQ("\t0x0101\t0x02\t0x00\t0xA00\t0xC\t01", line.substr(line.find('\t', 5))) << line;
    ASSERT_TRUE(host->say("quit"));
}
