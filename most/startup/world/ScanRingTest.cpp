// The network master's scan with real processes: most-ringsim over three
// (or four) nodes, most --devmode=master on position 0, --devmode=slave on
// the others and most-probe clients that register FBlocks on the slaves;
// the cases that need other answers of the sub-system's configuration run
// most-testconfig with --set. Every scan is started by the ring's own
// events; the conflicts come from the ring simulator's commands. The tests
// wait for the Configuration messages in the ring's transaction log, the
// system-log lines and the probes' registry attributes.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::kWait;

namespace
{
// The master's Configuration status to every other node.
char const kScanMasterConfig[] = "from=local to=03C8 fb=02 func=0A00 op=12 ";

class ScanRing : public mostworld::MostWorld
{
protected:
    // The ring over local and the slaves s1, s2, ... (nodes in all), a name
    // registry on each; most and the probes are started by the tests.
    void up(int nodes = 3)
    {
        std::string topology = "node local 1\n";
        std::string order = "local";
        for (int i = 1; i < nodes; ++i)
        {
            topology += "node s" + std::to_string(i) + " " + std::to_string(i + 1) + "\n";
            order += ",s" + std::to_string(i);
        }
        MostWorld::up(topology, order);
        registries(world->nodes());
    }

    // most (or most-testconfig, for options of --set) in the device mode
    // on the node's INIC.
    std::unique_ptr<CLined> mostOn(std::string const& node, std::string const& devmode,
                                   std::vector<std::string> options, std::string const& binary)
    {
        options.insert(options.begin(), "--devmode=" + devmode);
        return most(node, options, true, {}, binary);
    }
    // The master on local; its INIC's start locks the ring.
    CLined& master(std::vector<std::string> const& options = {}, std::string const& binary = "most")
    {
        mMaster = mostOn("local", "master", options, binary);
        return *mMaster;
    }
    // A slave on each other node, before the master.
    void slaves(std::vector<std::string> const& options = {}, std::string const& binary = "most")
    {
        for (std::string const& node : world->nodes())
            if (node != "local")
                mSlaves.push_back(mostOn(node, "slave", options, binary));
    }
    // A registered probe on node serving the keys.
    CLined& probe(std::string const& node, std::vector<std::string> const& keys = {})
    {
        mProbes.push_back(MostWorld::probe(node, node));
        CLined& p = *mProbes.back();
        if (!keys.empty())
        {
            std::string line = "devices";
            for (std::string const& k : keys)
                line += " " + k;
            EXPECT_TRUE(p.say(line));
        }
        return p;
    }

    int ctl(std::string const& cmd) { return mosttools::ringCtl(cmd); }

    // The ring log's lines with every one of the parts.
    std::vector<std::string> ringLines(std::vector<std::string> const& parts)
    {
        return mosttools::ringLines(*world, parts);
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
        for (std::string const& l : ringLines({"deliver ", kScanMasterConfig}))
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

    // Ends every process and the world, for a test's next case.
    void down()
    {
        mProbes.clear();
        mMaster.reset();
        mSlaves.clear();
        mRegistries.clear();
        mRing.reset();
        mNodeOf.clear();
        world.reset();
    }

    int masterSlog(std::string const& text) { return slogCount(*mMaster, text); }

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
    master();
    EXPECT_TRUE(fwtest::waitUntil([&] { return masterSlog("MARKER MOST::NWM Configuration OK") == 1; }, kWait));
    EXPECT_EQ(0, masterSlog("MOST::NWM Configuration NotOK"));
    EXPECT_TRUE(ringLines({"fb=01 func=0000"}).empty()) << "no FBlockIDs request";
}

TEST_F(ScanRing, TheMastersScanOfTwoSlavesEndsInOK)
{
    // The scan's Gets reach the slaves over the ring, their answers the
    // master's scanner: OK at once, nothing before it.
    up(3);
    slaves();
    master({mosttools::traceOption(*world)});
    std::size_t at = 0;
    EXPECT_EQ("01", nextConfig(at));
    // The sub-system's own MOST client registered at the server once its
    // proxy connected, with the NetworkMaster FBlock.
    EXPECT_EQ(1, masterSlog("Client registration successful (ClientID=0x0001, "));
    EXPECT_EQ(1, masterSlog("FBKey=0200() "));
    for (char const* to : {"to=0401 ", "to=0402 "})
        EXPECT_TRUE(ringLogged({"deliver ", "from=local ", to, "fb=01 func=0000 op=1 "}));
    EXPECT_TRUE(fwtest::waitUntil([&] { return masterSlog("MARKER MOST::NWM Configuration OK") == 1; }, kWait));
    EXPECT_EQ(0, masterSlog("MOST::NWM Configuration NotOK"));
}

TEST_F(ScanRing, ThreeNodesMirrorTheCentralRegistry)
{
    up(3);
    slaves();
    CLined& radio = probe("s1", {"5201"});
    CLined& amp = probe("s2", {"3101", "3102"});
    master();
    CLined& watcher = probe("local");
    // Both slaves answered: OK at once, nothing before it.
    std::size_t at = 0;
    EXPECT_EQ("01", nextConfig(at));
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

TEST_F(ScanRing, ASlavesNewFBlockGoesOutAsNewExtAndItsRemovalAsInvalid)
{
    up(3);
    slaves();
    CLined& radio = probe("s1", {"5201"});
    probe("s2", {"3101"});
    master();
    std::size_t at = 0;
    ASSERT_EQ("01", nextConfig(at));
    // NewExt: 0x04, then device address and FBlock id and instance.
    ASSERT_TRUE(radio.say("devices 5202"));
    EXPECT_EQ("0401015202", nextConfig(at));
    // Invalid: 0x02, then FBlock id and instance.
    ASSERT_TRUE(radio.say("undevices 5202"));
    EXPECT_EQ("025202", nextConfig(at));
}

TEST_F(ScanRing, NewEntriesGoInPartsOfTheMaximumPayload)
{
    struct SCase
    {
        char const* variant;
        std::vector<std::string> keys; // registered on s1 after the OK
        std::vector<std::string> parts;
    };
    SCase const cases[] = {
        // Variant 1 with the stack's capability 6: 45 bytes, 11 entries of 4.
        {"variant=1",
         {"5202", "5203", "5204", "5205", "5206", "5207", "5208", "5209", "520A", "520B", "520C", "520D"},
         {"04"
          "01015202010152030101520401015205010152060101520701015208010152090101520A0101520B0101520C",
          "040101520D"}},
        // Variant 0: New in 9 bytes, 4 entries of 2.
        {"variant=0", {"5202", "5203", "5204", "5205", "5206"}, {"035202520352045205", "035206"}},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.variant);
        up(3);
        slaves({"--set", c.variant}, "most-testconfig");
        CLined& radio = probe("s1", {"5201"});
        master({"--set", c.variant}, "most-testconfig");
        std::size_t at = 0;
        ASSERT_EQ("01", nextConfig(at));
        std::string line = "devices";
        for (std::string const& k : c.keys)
            line += " " + k;
        ASSERT_TRUE(radio.say(line));
        for (std::string const& part : c.parts)
            EXPECT_EQ(part, nextConfig(at));
        down();
    }
}

TEST_F(ScanRing, AnAnswerFromAPositionBeyondTheRingConflictsOnlyWithPosition22)
{
    struct SCase
    {
        char const* pos22;
        char const* first; // the first Configuration status
    };
    for (SCase const& c : {SCase{"22=0", "01"}, SCase{"22=1", "00"}})
    {
        SCOPED_TRACE(c.pos22);
        up(4);
        // s3, at position 3 of 4, is told position 5: its answers carry instance 5.
        ASSERT_EQ(0, ctl("npr s3 5"));
        slaves();
        probe("s3", {"5201"});
        master({"--set", c.pos22, mosttools::traceOption(*world)}, "most-testconfig");
        std::size_t at = 0;
        EXPECT_EQ(c.first, nextConfig(at));
        EXPECT_TRUE(fwtest::waitUntil(
            [&] {
                return masterSlog("DS::checkForConflict - Invalid netblock instid (pos: 5 max: 4) address 0x0103") >= 1;
            },
            kWait));
        EXPECT_EQ(std::string(c.first) == "00", masterSlog("DS::onConflict ->STATE_CONFLICT") >= 1 &&
                                                    masterSlog("MOST::NWM Configuration NotOK") >= 1);
        down();
    }
}

TEST_F(ScanRing, TwoNodesWithOneAddressAreIgnoredAfterThreeScans)
{
    up(3);
    // s2 takes s1's address 0x0101.
    ASSERT_EQ(0, ctl("addr s2 0x101"));
    slaves();
    probe("s1", {"5201"});
    probe("s2", {"3101"});
    master({mosttools::traceOption(*world)});
    // Each scan finds the address twice: NotOK and a new scan, until both
    // positions reached the limit of three; then OK without them.
    std::size_t at = 0;
    for (char const* expected : {"00", "00", "00", "01"})
        EXPECT_EQ(expected, nextConfig(at));
    // Both counts rose each time, whichever answer came first.
    for (std::string const c : {"1", "2", "3"})
    {
        std::string const conflict = "DS::checkForConflict - Multiple address conflict 0x0101 ";
        EXPECT_EQ(1, masterSlog(conflict + "ii:1 = c:" + c + ", ii:2 = c:" + c) +
                         masterSlog(conflict + "ii:2 = c:" + c + ", ii:1 = c:" + c))
            << c;
    }
    // The shadows' CentralRegistry Gets come from the ignored address: the
    // dispatcher drops them unanswered.
    EXPECT_TRUE(ringLogged({"deliver ", "from=s1 to=0100 fb=02 func=0A01 op=1 "}));
    EXPECT_TRUE(ringLogged({"deliver ", "from=s2 to=0100 fb=02 func=0A01 op=1 "}));
    EXPECT_TRUE(fwtest::waitUntil(
        [&] { return masterSlog("MSS-MMD::checkForMSSProcessing() - message discarded device 0101 ignored") >= 2; },
        kWait));
    EXPECT_TRUE(ringLines({"from=local to=0101 fb=02 func=0A01 "}).empty());
}

TEST_F(ScanRing, AnAddressChangeBetweenScansLeadsThroughConflictToANewScan)
{
    up(3);
    slaves({mosttools::traceOption(*world)});
    probe("s1", {"5201"});
    CLined& amp = probe("s2", {"3101"});
    master({mosttools::traceOption(*world)});
    CLined& watcher = probe("local");
    std::size_t at = 0;
    ASSERT_EQ("01", nextConfig(at));
    // s2 takes another address; once its server has it, its next
    // FBlockIDs status (a new FBlock) comes from it.
    ASSERT_EQ(0, ctl("addr s2 0x155"));
    ASSERT_TRUE(logged(*mSlaves[1], "MSS::MOSTServer - Set external deviceID to 0x0155")) << slogText(*mSlaves[1]);
    ASSERT_TRUE(amp.say("devices 3102"));
    EXPECT_EQ("00", nextConfig(at));
    EXPECT_EQ("01", nextConfig(at));
    std::vector<std::string> const steps = {
        "DS::checkForConflict - Different address conflict 0x0155 c:1",
        "DS::onConflict - different address, ->STATE_WAITFORCONFLICT",
        "DS::onConflictDelayTimeout ->STATE_CONFLICT",
        "DS::03C8 ConfigState NotOK 00",
        "DS::onConflictTimeout ->STATE_ON",
        "DS::start full scan",
    };
    std::vector<std::string> const texts = slogTexts(*mMaster);
    std::size_t step = 0;
    for (std::size_t i = 0; i < texts.size() && step < steps.size(); ++i)
        if (texts[i].find(steps[step]) != std::string::npos)
            ++step;
    EXPECT_EQ(steps.size(), step) << "missing: " << (step < steps.size() ? steps[step] : "");
    // 150 ms from the status to NotOK, 150 ms more to the new scan's Gets
    // (the ring log's times: the status is logged before the master has
    // it, its answers after it sent them).
    // The first line with the parts, or the last once there are count.
    auto const ns = [&](std::vector<std::string> const& parts, bool first, std::size_t count = 1)
    {
        EXPECT_TRUE(ringLogged(parts, count));
        std::vector<std::string> const lines = ringLines(parts);
        std::string const line = lines.empty() ? "0 0" : first ? lines.front() : lines.back();
        return std::stoll(line.substr(line.find(' ') + 1));
    };
    long long const status = ns({"deliver ", "from=s2 to=0100 fb=01 func=0000 op=12 ", "data=31013102"}, true);
    long long const notOk = ns({"deliver ", kScanMasterConfig, "data=00"}, true);
    // The first scan's Get to s2's position, then the new scan's.
    long long const rescan = ns({"deliver ", "from=local to=0402 fb=01 func=0000 op=1 "}, false, 2);
    EXPECT_GE(notOk - status, 150000000LL);
    EXPECT_GE(rescan - status, 300000000LL);
    EXPECT_GT(rescan, notOk);
    // The new scan registered s2 under its new address.
    EXPECT_FALSE(watcher.withParts("regattr", {"0x0101/0x5201", "0x0155/0x3101", "0x0155/0x3102"}).empty());
}

TEST_F(ScanRing, ASilentDeviceIsRemovedAndReportedIgnoredAfterTheScan)
{
    up(3);
    slaves();
    CLined& radio = probe("s1", {"5201"});
    probe("s2", {"3101"});
    // Position 19: an empty list from a node that had FBlocks (it expects
    // OwnConfigInvalid) starts a full scan.
    master({"--set", "19=1", mosttools::traceOption(*world)}, "most-testconfig");
    std::size_t at = 0;
    ASSERT_EQ("01", nextConfig(at));
    ASSERT_EQ(0, ctl("silent s2 on"));
    ASSERT_TRUE(radio.say("undevices 5201"));
    EXPECT_EQ("025201", nextConfig(at));
    EXPECT_EQ(1, masterSlog("DS::onMsgFBlockIDStatusWithEmptyList() perform full scan triggered by device: 0101"));
    // The scan's Get to s2 is lost; the INIC's time-out ends it (6), and
    // once the scan finished s2 is removed: Invalid with its FBlock.
    EXPECT_EQ("023101", nextConfig(at));
    EXPECT_TRUE(ringLogged({"drop ", "from=local to=0402 fb=01 func=0000 op=1 node=s2 "}));
    std::string const inicLog = world->nodeDir("local") + "/devsim/inic.log";
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        {
            std::ifstream log(inicLog);
            std::string line;
            while (std::getline(log, line))
                if (line.find(" tx-timeout /dev/most/inic0 ") != std::string::npos &&
                    line.find(" status=6") != std::string::npos)
                    return true;
            return false;
        },
        kWait));
    EXPECT_EQ(1, masterSlog("CGDeviceScanner::deviceScanFinished - DeviceID:0x0102 removed"));
    // The diagnostics' report, answered 0x80000006 to the network management's clients.
    EXPECT_EQ(1, masterSlog("CGMOSTDiagnostics::ignored device after Ring Scan 0x0102"));
    // Heard again, s2 is found by the next rescan.
    ASSERT_EQ(0, ctl("silent s2 off"));
    EXPECT_TRUE(ringLogged({"deliver ", kScanMasterConfig, "data=0401023101"}));
}

TEST_F(ScanRing, TheSystemAvailabilityOfTheFoundDevicesReachesTheController)
{
    up(3);
    slaves();
    probe("s1", {"5201"});
    probe("s2", {"3101", "3102"});
    // A period of 1000 ms for the availability scan.
    master({"--set", "73=1000"}, "most-testconfig");
    std::size_t at = 0;
    ASSERT_EQ("01", nextConfig(at));
    // Once the ring communicates every found device is asked for its
    // FBlocks (FBlockIDs 0x012) at its logical address and answers those the
    // scan registered.
    EXPECT_TRUE(ringLogged({"deliver ", "from=local to=0101 fb=01 func=0012 op=1 "}));
    EXPECT_TRUE(ringLogged({"deliver ", "from=local to=0102 fb=01 func=0012 op=1 "}));
    EXPECT_TRUE(ringLogged({"deliver ", "from=s2 to=0100 fb=01 func=0012 op=12 ", "data=31013102"}));
    // The cycle's result (da 1, fa 1: result 0x11) goes out as the
    // controller's SystemAvailability Status (0xA10) to 0x0FF0.
    EXPECT_TRUE(ringLogged({"from=local to=0FF0 fb=02 func=0A10 op=12 ", "data=0101"}));
}
