// The network master's scan with real processes: most-ringsim over three
// (or four) nodes, most-server-host --nal --netmgmt --master on position 0,
// --nal --netmgmt --slave hosts on the others and most-probe clients that
// register FBlocks on the slaves. Every scan is started by the ring's own
// events; the conflicts come from the ring simulator's commands. The tests
// wait for the Configuration messages in the ring's transaction log, the
// system-log lines and the probes' registry attributes.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::kWait;
using mosttools::tabs;
using plat::test::World;

namespace
{
char const kScanInic[] = "/dev/most/inic0";
// The master's Configuration status: to every other node, or to 0 alone.
char const kMasterConfig[] = "from=local to=03C8 fb=02 func=0A00 op=12 ";
char const kMasterConfigAlone[] = "from=local to=0000 fb=02 func=0A00 op=12 ";

class ScanRing : public ::testing::Test
{
protected:
    // The ring over local and the slaves s1, s2, ... (nodes in all); the
    // hosts and probes are started by the tests.
    void up(int nodes = 3)
    {
        std::string topology = "node local 1\n";
        std::string order = "local";
        for (int i = 1; i < nodes; ++i)
        {
            topology += "node s" + std::to_string(i) + " " + std::to_string(i + 1) + "\n";
            order += ",s" + std::to_string(i);
        }
        world.reset(new World(topology));
        world->enableSlog("local");
        world->enter("local");
        ring = world->spawn("local", {World::binary("most-ringsim"), "--ring", order});
        ASSERT_TRUE(ring->expect("ready", nullptr, kWait));
        for (std::string const& node : world->nodes())
        {
            registries.push_back(world->spawn(node, {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"}));
            ASSERT_TRUE(mosttools::pathServed("/net/" + node + "/srv/nameregistry"));
        }
    }

    std::unique_ptr<CLined> host(std::string const& node, std::vector<std::string> const& options)
    {
        std::vector<std::string> argv = {World::binary("most-server-host"), "--nal", "--netmgmt"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::unique_ptr<CLined> h(new CLined(world->spawn(
            node, argv,
            {std::string("MOST_INIC_DEVICE=") + kScanInic, std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR})));
        EXPECT_TRUE(h->waitFor("ready"));
        return h;
    }
    // The master on local; its INIC's start locks the ring. Like the
    // slaves it is the main server (0x1000), which the NAL hands the
    // ring's NetBlock and NetworkMaster reports.
    CLined& master(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--master", "--subnet=1000"});
        mMaster = host("local", options);
        return *mMaster;
    }
    // A slave host on each other node, before the master.
    void slaves()
    {
        for (std::string const& node : world->nodes())
            if (node != "local")
                mSlaves.push_back(host(node, {"--slave", "--subnet=1000"}));
    }
    // A registered probe on node serving the keys.
    CLined& probe(std::string const& node, std::vector<std::string> const& keys = {})
    {
        mProbes.emplace_back(new CLined(world->spawn(node, {World::binary("most-probe")})));
        CLined& p = *mProbes.back();
        EXPECT_TRUE(p.waitFor("connected"));
        EXPECT_TRUE(p.say("register " + node));
        EXPECT_TRUE(p.waitFor("client\t"));
        if (!keys.empty())
        {
            std::string line = "devices";
            for (std::string const& k : keys)
                line += " " + k;
            EXPECT_TRUE(p.say(line));
        }
        return p;
    }

    int ctl(std::string const& cmd)
    {
        int const fd = plat_open("/dev/most/ringctl", O_WRONLY);
        if (fd < 0)
            return errno;
        int const r = plat_write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size()) ? 0 : errno;
        plat_close(fd);
        return r;
    }

    // The ring log's lines with every one of the parts.
    std::vector<std::string> ringLines(std::vector<std::string> const& parts)
    {
        std::ifstream log(world->nodeDir("local") + "/devsim/most-ringsim.log");
        std::vector<std::string> out;
        std::string line;
        while (std::getline(log, line))
        {
            bool all = true;
            for (std::string const& p : parts)
                all = all && line.find(p) != std::string::npos;
            if (all)
                out.push_back(line);
        }
        return out;
    }
    // Waits until count lines with the parts are in the ring log.
    ::testing::AssertionResult ringLogged(std::vector<std::string> const& parts, std::size_t count = 1)
    {
        if (fwtest::waitUntil([&] { return ringLines(parts).size() >= count; }, kWait))
            return ::testing::AssertionSuccess();
        std::string all;
        for (std::string const& p : parts)
            all += "[" + p + "]";
        return ::testing::AssertionFailure() << "ring log without " << count << " of " << all << ":\n" << configs();
    }
    // The payloads of the master's Configuration statuses so far, in order.
    std::vector<std::string> configPayloads()
    {
        std::vector<std::string> out;
        for (std::string const& l : ringLines({"deliver ", mConfigLine}))
            out.push_back(l.substr(l.find(" data=") + 6));
        return out;
    }
    std::string configs()
    {
        std::string all;
        for (std::string const& p : configPayloads())
            all += p + "\n";
        return all;
    }
    // Waits for the next Configuration status from index on; its payload.
    std::string nextConfig(std::size_t& index)
    {
        std::vector<std::string> seen;
        if (!fwtest::waitUntil(
                [&]
                {
                    seen = configPayloads();
                    return seen.size() > index;
                },
                kWait))
        {
            ADD_FAILURE() << "no Configuration status " << index << " after:\n" << configs();
            return "";
        }
        return seen[index++];
    }

    int masterSlog(std::string const& text) { return fwtest::countSlog(*world, mMaster->process().pid(), text); }

    char const* mConfigLine = kMasterConfig;
    std::unique_ptr<World> world;
    std::unique_ptr<plat::test::Process> ring;
    std::vector<std::unique_ptr<plat::test::Process>> registries;
    std::unique_ptr<CLined> mMaster;
    std::vector<std::unique_ptr<CLined>> mSlaves;
    std::vector<std::unique_ptr<CLined>> mProbes;
};
} // namespace

TEST_F(ScanRing, ASingleNodeRingIsConfiguredAtOnce)
{
    // Alone on the ring the master asks nobody: OK at once (to address 0,
    // which no other node hears).
    up(1);
    CLined& m = master();
    EXPECT_TRUE(m.sawOrWaitFor(tabs({"nwmconfig", "1"})));
    EXPECT_TRUE(fwtest::waitUntil([&] { return masterSlog("MARKER MOST::NWM Configuration OK") == 1; }, kWait));
    EXPECT_EQ(0, masterSlog("MOST::NWM Configuration NotOK"));
    EXPECT_TRUE(ringLines({"fb=01 func=0000"}).empty()) << "no FBlockIDs request";
}

TEST_F(ScanRing, ThreeNodesMirrorTheCentralRegistry)
{
    up(3);
    slaves();
    CLined& radio = probe("s1", {"5201"});
    CLined& amp = probe("s2", {"3101", "3102"});
    CLined& m = master();
    CLined& watcher = probe("local");
    // Both slaves answered: OK at once, nothing before it.
    std::size_t at = 0;
    EXPECT_EQ("01", nextConfig(at));
    EXPECT_TRUE(m.sawOrWaitFor(tabs({"nwmconfig", "1"})));
    EXPECT_TRUE(fwtest::waitUntil([&] { return masterSlog("MARKER MOST::NWM Configuration OK") == 1; }, kWait));
    EXPECT_EQ(0, masterSlog("MOST::NWM Configuration NotOK"));
    // The central registry holds every slave's FBlocks under its ring address.
    EXPECT_FALSE(watcher.withParts("regattr", {"0x0101/0x5201", "0x0102/0x3101", "0x0102/0x3102"}).empty());
    // The shadows took the OK (CONFIG_OK): each asks for the central
    // registry, and its clients see the other slave's FBlocks.
    for (char const* slave : {"from=s1 ", "from=s2 "})
        EXPECT_TRUE(ringLogged({"deliver ", slave, "to=0100 fb=02 func=0A01 op=1 "}));
    EXPECT_FALSE(radio.withParts("regattr", {"0x0102/0x3101", "0x0102/0x3102"}).empty());
    EXPECT_FALSE(amp.withParts("regattr", {"0x0101/0x5201"}).empty());
}
