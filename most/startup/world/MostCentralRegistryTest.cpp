// The central registry and the configuration of the network master, asked
// across the ring: most --devmode=master on node local (0x0100) and
// most --devmode=slave on "sa" (0x0101), where a probe serves FBlocks and
// asks local's NetworkMaster FBlock (0x02, instance 0). On sa the dispatcher
// hands NetworkMaster reports to network management, not to the probe, so
// the test reads the answers from the ring's transaction log.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using mosttools::CLined;

namespace
{
class MostCentralRegistry : public mostworld::MostWorld
{
protected:
    // The ring's answers from local's NetworkMaster function to sa whose
    // operation, status and data are the tail.
    std::size_t answers(std::string const& function, std::string const& tail)
    {
        std::size_t n = 0;
        for (std::string line :
             mosttools::ringLines(*world, {"deliver ", "from=local to=0101 fb=02 func=" + function + " "}))
        {
            line.erase(line.find_last_not_of(" \n") + 1);
            n += line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 ? 1 : 0;
        }
        return n;
    }
};
} // namespace

TEST_F(MostCentralRegistry, AProbeOnTheSlaveGetsTheRegistryAndTheConfigurationOverTheRing)
{
    twoNodeRing("local", "sa");
    std::unique_ptr<CLined> slave = most("sa", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    ASSERT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    std::unique_ptr<CLined> watcher = this->probe("local", "watcher");
    std::unique_ptr<CLined> probe = this->probe("sa", "tester");
    ASSERT_TRUE(probe->say("devices 5201 5202 0F01 F501"));
    // The slave reported them: the master's registry has them at 0x0101.
    ASSERT_FALSE(watcher->withParts("regattr", {"0x0101/0x5201", "0x0101/0x5202"}).empty()) << watcher->text();

    struct SCase
    {
        char const* query;
        char const* answer; // the operation and data of the answer: Status 12 or Error 15
    };
    SCase const cases[] = {
        {"52FF", "op=12 status=4 nodes=sa data=0101520101015202"},
        {"5203", "op=15 status=4 nodes=sa data=07015203"},
        {"0FFF", "op=15 status=4 nodes=sa data=07010F"},
        {"FF01", "op=15 status=4 nodes=sa data=06"},
        {"FFFF", "op=12 status=4 nodes=sa data=010002000101520101015202"},
    };
    for (SCase const& c : cases)
    {
        std::size_t const before = answers("0A01", c.answer);
        ASSERT_TRUE(probe->say(std::string("send 0100 02 00 A01 1 ") + c.query));
        EXPECT_TRUE(fwtest::waitUntil([&] { return answers("0A01", c.answer) > before; }, mostworld::kWait)) << c.query;
    }
    ASSERT_TRUE(probe->say("send 0100 02 00 A00 1"));
    EXPECT_TRUE(
        fwtest::waitUntil([&] { return answers("0A00", "op=12 status=4 nodes=sa data=01") > 0; }, mostworld::kWait));
}
