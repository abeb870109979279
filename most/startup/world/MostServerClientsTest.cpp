// most-probe clients of the MOST server of most --devmode=master on node
// local, with most --devmode=slave on "sa" (ring address 0x0101): their
// registration and routing, locally and across the ring, their devices,
// controllers and registry filter, the communication state of the scan,
// the persistency queue and the power state, all as the probes' lines.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
class MostServerClients : public mostworld::MostWorld
{
protected:
    void SetUp() override { twoNodeRing("local", "sa"); }

    // The slave, then the master with the options; the master's scan ended OK.
    void ring(std::vector<std::string> masterOptions = {})
    {
        mSlave = most("sa", {"--devmode=slave"});
        masterOptions.insert(masterOptions.begin(), "--devmode=master");
        mMaster = most("local", masterOptions);
        ASSERT_TRUE(logged(*mMaster, "MARKER MOST::NWM Configuration OK")) << slogText(*mMaster);
    }

    // A registered probe's address, from its "client ID 0xADDRESS" line.
    static unsigned addressOf(CLined& p, unsigned* id = nullptr)
    {
        unsigned client = 0, address = 0;
        std::vector<std::string> const lines = p.with("client\t");
        EXPECT_EQ(1u, lines.size()) << p.text();
        if (lines.empty() || std::sscanf(lines.front().c_str(), "client\t%u\t0x%X", &client, &address) != 2)
            ADD_FAILURE() << p.text();
        if (id != nullptr)
            *id = client;
        return address;
    }

    static std::string hex4(unsigned value)
    {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        return text;
    }

    std::unique_ptr<CLined> mSlave, mMaster;
};
} // namespace

TEST_F(MostServerClients, ProbesRegisterAndExchangeMessagesLocallyAndAcrossTheRing)
{
    ring();
    std::unique_ptr<CLined> a = probe("local", "radio");
    std::unique_ptr<CLined> b = probe("local", "amp");
    // The address is the own subnet (0x1000 on an INIC) plus the id; most's
    // own MOST client has the first id.
    unsigned idA = 0, idB = 0;
    unsigned const addrA = addressOf(*a, &idA), addrB = addressOf(*b, &idB);
    EXPECT_EQ(0x1000u + idA, addrA);
    EXPECT_EQ(0x1000u + idB, addrB);
    EXPECT_GT(idA, 1u);

    std::string const target = hex4(addrB).substr(2);
    ASSERT_TRUE(a->say("send " + target + " 22 01 200 1 AB"));
    EXPECT_EQ(tabs({"msg", hex4(addrA), hex4(addrB), "0x22", "0x01", "0x200", "0x1", "AB"}), b->next("msg\t"));

    // To the network: it crosses the ring from local's address and reaches
    // the probe on sa that serves the FBlock.
    std::unique_ptr<CLined> remote = probe("sa", "sa");
    ASSERT_TRUE(remote->say("devices 2201"));
    ASSERT_TRUE(remote->waitFor(tabs({"activate", "0x2201"})));
    ASSERT_TRUE(a->say("send 0101 22 01 200 1 CD"));
    EXPECT_EQ(tabs({"msg", "0x0100", hex4(addressOf(*remote)), "0x22", "0x01", "0x200", "0x1", "CD"}),
              remote->next("msg\t"));
    EXPECT_FALSE(mosttools::ringLinesSoon(*world, {"deliver ", "from=local to=0101 fb=22 func=0200 op=1 ", "data=CD"},
                                          std::chrono::milliseconds(mostworld::kWait))
                     .empty());

    // A packet message prints as "mhp" with its transmission type.
    ASSERT_TRUE(a->say("sendmhp 3 " + target + " 22 01 200 0 1234"));
    EXPECT_EQ(tabs({"mhp", "3", hex4(addrA), hex4(addrB), "0x22", "0x01", "0x200", "0x0", "1234"}), b->next("mhp\t"));
    // A type outside 1 to 3 is refused.
    ASSERT_TRUE(a->say("sendmhp 4 " + target + " 22 01 200 0 12"));
    EXPECT_EQ(0u, a->next("error\t").find("error\tusage: sendmhp"));
}

TEST_F(MostServerClients, DevicesAndControllersConnectAndAFilterSendsTheRegistry)
{
    ring();
    std::unique_ptr<CLined> fb = probe("local", "fb");
    std::string const at = hex4(addressOf(*fb));
    std::unique_ptr<CLined> ctrl = probe("local", "ctrl");
    std::unique_ptr<CLined> watcher = probe("local", "watcher");
    // most's own client serves the NetworkMaster FBlock: it leads every registry.
    std::string const own = hex4(0x1001) + "/0x0200";

    ASSERT_TRUE(watcher->say("filter 3102"));
    ASSERT_TRUE(ctrl->say("devctrls 3100"));
    ASSERT_TRUE(fb->say("devices 3101"));
    EXPECT_EQ(tabs({"activate", "0x3101"}), fb->next("activate"));
    EXPECT_EQ(tabs({"connect", at, "0x3101"}), ctrl->next("connect"));
    // The attribute reaches every probe; the filter's key is not there yet.
    EXPECT_EQ(tabs({"regattr", own, at + "/0x3101"}), watcher->next("regattr\t" + own + "\t" + at));

    ASSERT_TRUE(fb->say("devices 3102"));
    EXPECT_EQ(tabs({"registry", own, at + "/0x3101", at + "/0x3102"}), watcher->next("registry"));
    ASSERT_TRUE(fb->say("undevices 3101"));
    EXPECT_EQ(tabs({"deactivate", "0x3101"}), fb->next("deactivate"));
    EXPECT_EQ(tabs({"disconnect", "0x3101"}), ctrl->next("disconnect"));
    // The filtered key did not change again: one registry information only.
    EXPECT_TRUE(watcher->waitFor(tabs({"regattr", own, at + "/0x3102"})));
    EXPECT_EQ(1u, watcher->with("registry").size());
    EXPECT_TRUE(ctrl->with("registry").empty());
}

TEST_F(MostServerClients, TheNodeAddressTheCommunicationStateAndMessagesFromTheRingReachTheProbes)
{
    ring();
    std::unique_ptr<CLined> a = probe("local", "a");
    std::unique_ptr<CLined> remote = probe("sa", "sa");
    // The INIC's node address (NAL event 46) on each node.
    EXPECT_TRUE(a->sawOrWaitFor(tabs({"extdeviceid", "0x0100"}))) << a->text();
    EXPECT_TRUE(remote->sawOrWaitFor(tabs({"extdeviceid", "0x0101"}))) << remote->text();
    // The master's scan ended OK before the probe connected.
    EXPECT_TRUE(a->sawOrWaitFor(tabs({"commstate", "1"}))) << a->text();

    // A message from the ring to the FBlock that the probe serves.
    ASSERT_TRUE(a->say("devices 3101"));
    ASSERT_TRUE(a->waitFor(tabs({"activate", "0x3101"})));
    ASSERT_TRUE(remote->say("send 0100 31 01 200 1 07"));
    EXPECT_EQ(tabs({"msg", "0x0101", hex4(addressOf(*a)), "0x31", "0x01", "0x200", "0x1", "07"}), a->next("msg\t"));

    // A break makes it not OK, which cleans the external relations of
    // every client; healed and scanned again, it is OK once more.
    ASSERT_EQ(0, mosttools::ringCtl("break 1"));
    EXPECT_EQ(tabs({"commstate", "0"}), a->next("commstate\t0"));
    EXPECT_EQ(tabs({"cleanup", "1", "0x0000", "0x0000"}), a->next("cleanup"));
    ASSERT_EQ(0, mosttools::ringCtl("heal"));
    EXPECT_EQ(tabs({"commstate", "1"}), a->next("commstate\t1"));
}

TEST_F(MostServerClients, PersistencyQueuesExtendedDevices)
{
    ring({"--usepersistency", mosttools::traceOption(*world)});
    std::unique_ptr<CLined> a = probe("local", "nav");
    ASSERT_TRUE(a->say("extdevices 2401=map 2402=route"));
    EXPECT_TRUE(logged(*mMaster, "queued, waiting for persistency!", 2)) << slogText(*mMaster);
    // Plain devices do not wait.
    ASSERT_TRUE(a->say("devices 2501"));
    EXPECT_EQ(tabs({"activate", "0x2501"}), a->next("activate"));
    EXPECT_TRUE(a->with("activate\t0x2401").empty());
    EXPECT_EQ(2, slogCount(*mMaster, "queued, waiting for persistency!"));
}

TEST_F(MostServerClients, TheProbeAsksThePowerStateAndEndsOnSigtermAndQuit)
{
    ring();
    std::unique_ptr<CLined> a = probe("local", "a");
    // most's power component is the life-cycle service: "On" starts it.
    ASSERT_TRUE(a->say("state On"));
    EXPECT_FALSE(a->withParts("trigger", {"\tOn\tok"}).empty()) << a->text();
    EXPECT_TRUE(a->sawOrWaitFor(tabs({"state", "On"}))) << a->text();
    EXPECT_EQ(0, terminate(*a));

    std::unique_ptr<CLined> b = probe("local", "b");
    // "quit" ends the input as its end does.
    ASSERT_TRUE(b->say("quit"));
    EXPECT_EQ(0, b->process().wait(mostworld::kWait));
}

TEST_F(MostServerClients, TheProbesHelpListsItsCommands)
{
    std::unique_ptr<CLined> help = probe("local", "", {"--help"});
    EXPECT_TRUE(help->waitFor("usage: most-probe"));
    EXPECT_TRUE(help->waitFor("  sendvec N"));
    EXPECT_EQ(0, help->process().wait(mostworld::kWait));
}
