// most-probe's commands of network management and repetition against real
// most processes on both nodes of the simulated ring: master on local
// (position 0, 0x0100), slave on slave (position 1, 0x0101). most exports
// its network management, which the nmwatch and DeviceInfo cases ask.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
class MostProbeCommands : public mostworld::MostWorld
{
protected:
    void SetUp() override { twoNodeRing("local", "slave"); }
    // The program on both nodes, the master's extra options first; waits
    // for the master's Configuration OK.
    void bothNodes(std::string const& binary, std::vector<std::string> masterOptions = {})
    {
        masterOptions.insert(masterOptions.begin(), "--devmode=master");
        slave = most("slave", {"--devmode=slave"}, true, {}, binary);
        master = most("local", masterOptions, true, {}, binary);
        ASSERT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    }
    // A probe connected to the network management.
    std::unique_ptr<CLined> nmProbe(std::string const& node)
    {
        std::unique_ptr<CLined> p = probe(node);
        EXPECT_TRUE(p->waitFor("nmconnected"));
        return p;
    }
    void TearDown() override
    {
        for (CLined* m : {master.get(), slave.get()})
        {
            if (m != nullptr)
            {
                EXPECT_EQ(0, terminate(*m)) << slogText(*m);
            }
        }
    }
    std::unique_ptr<CLined> master, slave;
};
} // namespace

TEST_F(MostProbeCommands, NmwatchPrintsTheAttributesAsTheRingChanges)
{
    bothNodes("most");
    std::unique_ptr<CLined> watcher = nmProbe("local");
    ASSERT_TRUE(watcher->say("nmwatch"));
    // Every valid attribute as it stands, then each change.
    for (char const* line :
         {"nm\tNumberOfNodes\t2", "nm\tSuddenLightOffCount\t0", "nm\tMsgNotAck\t0\t0x0000\t0x00\t0x00\t0x000\t0x0",
          "nm\tNetworkState\t3", "nm\tDeviceIDTable\t0x0100\t0x0101", "nm\tBandwidth\t0\t0\t0\t0\t0\t0",
          "nm\tOwnNodePosition\t0", "nm\tReserved15\t0x00"})
        EXPECT_TRUE(watcher->waitFor(line)) << line;
    // A break: network off and one sudden light-off; healed, on again.
    ASSERT_EQ(0, mosttools::ringCtl("break 1"));
    EXPECT_TRUE(watcher->waitFor("nm\tNetworkState\t4"));
    EXPECT_TRUE(watcher->sawOrWaitFor("nm\tSuddenLightOffCount\t1"));
    ASSERT_EQ(0, mosttools::ringCtl("heal"));
    EXPECT_TRUE(watcher->waitFor("nm\tNetworkState\t3"));
    // The rescan ends OK before the count could move again.
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK", 2)) << slogText(*master);
    EXPECT_EQ(std::vector<std::string>({"nm\tSuddenLightOffCount\t0", "nm\tSuddenLightOffCount\t1"}),
              watcher->with("nm\tSuddenLightOffCount\t"))
        << watcher->text();
}

TEST_F(MostProbeCommands, EveryRepeatsASendAndTimesEachAnswer)
{
    bothNodes("most");
    std::string served, asking;
    std::unique_ptr<CLined> server = addressedProbe("slave", served);
    ASSERT_TRUE(server->say("devices 2201"));
    ASSERT_TRUE(mosttools::autoStatusOn(*server));
    ASSERT_TRUE(server->waitFor(tabs({"activate", "0x2201"})));
    std::unique_ptr<CLined> asker = addressedProbe("local", asking);
    ASSERT_TRUE(asker->say("every 100 send 0101 22 01 123 1 AA"));
    // Answers in the order of their sends, with their round trips in
    // microseconds; a loaded machine may miss a period ("noanswer").
    unsigned last = 0;
    for (int i = 0; i < 3; ++i)
    {
        std::string const answer = asker->next("answer\t");
        ASSERT_FALSE(answer.empty());
        std::size_t const first = answer.find('\t'), second = answer.find('\t', first + 1),
                          third = answer.find('\t', second + 1);
        unsigned const sequence = unsigned(std::strtoul(answer.c_str() + first + 1, nullptr, 10));
        EXPECT_GT(sequence, last) << answer;
        last = sequence;
        EXPECT_GT(std::strtol(answer.c_str() + second + 1, nullptr, 10), 0) << answer;
        EXPECT_EQ("\t" + tabs({"0x0101", asking, "0x22", "0x01", "0x123", "0xC", "01"}), answer.substr(third))
            << "the Status";
    }
    ASSERT_TRUE(asker->say("every off"));
    // An answer is no message as well; only one that came after its period
    // is a plain message.
    EXPECT_LE(asker->with("msg\t").size(), asker->with("noanswer\t").size()) << asker->text();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(server->waitFor(tabs({"msg", "0x0100", served, "0x22", "0x01", "0x123", "0x1", "AA"}))) << i;

    // Nobody has 0x0555: its transmission status is no answer.
    ASSERT_TRUE(asker->say("every 20 send 0555 22 01 123 1"));
    std::string const lost = asker->next("noanswer\t");
    unsigned const sequence = unsigned(std::strtoul(lost.c_str() + lost.find('\t') + 1, nullptr, 10));
    EXPECT_GT(sequence, last) << lost;
    EXPECT_TRUE(asker->waitFor("noanswer\t" + std::to_string(sequence + 1)));
    ASSERT_TRUE(asker->say("every off"));
    ASSERT_TRUE(asker->say("every 20 sand 0555 22 01 123 1"));
    EXPECT_TRUE(asker->waitFor("error\tusage: every MS send"));
}

TEST_F(MostProbeCommands, DeviceInfoAndItsServer)
{
    bothNodes("most", {mosttools::traceOption(*world)});
    // No node at position 5 of two: the error answer at once.
    std::unique_ptr<CLined> asker = nmProbe("local");
    ASSERT_TRUE(asker->say("deviceinfo 05 20"));
    EXPECT_TRUE(asker->waitFor("deviceinfo\t0\t0xFFFF\t0x05\t0xFF\t"));
    ASSERT_TRUE(asker->say("deviceinfo 100 0"));
    EXPECT_TRUE(asker->waitFor("error\tusage: deviceinfo INST DESC"));

    // With deviceinfo-serve on slave, its text answers the request from
    // local, after the description id.
    std::unique_ptr<CLined> server = nmProbe("slave");
    ASSERT_TRUE(server->say("deviceinfo-serve"));
    ASSERT_TRUE(asker->say("deviceinfo 01 20"));
    EXPECT_EQ(tabs({"devinfoget", "0x0100", "0x01", "0x20"}), server->next("devinfoget\t"));
    EXPECT_EQ(tabs({"deviceinfo", "1", "0x0101", "0x01", "0x20", "6D6F73742D70726F6265"}), asker->next("deviceinfo\t"));

    // One DeviceInfoGet client at a time: a second registration is refused
    // until the first client's session ends.
    std::string const registered = "CGNetworkManagement::registerDeviceInfoGetRequest()";
    std::string const refused = "NetMG::registerDeviceInfoGetRequest - already client registered";
    std::unique_ptr<CLined> first = nmProbe("local");
    ASSERT_TRUE(first->say("deviceinfo-serve"));
    EXPECT_TRUE(logged(*master, registered, 1));
    std::unique_ptr<CLined> second = nmProbe("local");
    ASSERT_TRUE(second->say("deviceinfo-serve"));
    EXPECT_TRUE(logged(*master, refused, 1));
    ASSERT_TRUE(first->say("quit"));
    EXPECT_EQ(0, WEXITSTATUS(first->process().wait(mostworld::kWait)));
    EXPECT_TRUE(logged(*master, "NetMG::unregisterDeviceInfoGetRequest session", 1));
    std::unique_ptr<CLined> third = nmProbe("local");
    ASSERT_TRUE(third->say("deviceinfo-serve"));
    EXPECT_TRUE(logged(*master, registered, 3));
    EXPECT_EQ(1, slogCount(*master, refused));
}

// kill -9 of most on the slave under traffic, and a new most there: the
// probe registers again with its devices and its sends are answered again.
TEST_F(MostProbeCommands, AProbeRegistersAgainWhenItsMostComesBack)
{
    bothNodes("most");
    std::string served, asking;
    std::unique_ptr<CLined> server = addressedProbe("local", served);
    ASSERT_TRUE(server->say("devices 2201"));
    ASSERT_TRUE(mosttools::autoStatusOn(*server));
    ASSERT_TRUE(server->waitFor(tabs({"activate", "0x2201"})));
    std::unique_ptr<CLined> asker = addressedProbe("slave", asking);
    ASSERT_TRUE(asker->say("devices 2301"));
    ASSERT_TRUE(asker->say("every 100 send 0100 22 01 123 1 AA"));
    ASSERT_FALSE(asker->next("answer\t").empty()) << asker->text();

    ASSERT_TRUE(slave->process().kill(SIGKILL));
    slave->process().wait(mostworld::kWait);
    ASSERT_TRUE(asker->waitFor("disconnected"));
    slave = most("slave", {"--devmode=slave"});
    ASSERT_TRUE(asker->waitFor("connected"));
    ASSERT_TRUE(asker->waitFor("client\t")) << asker->text();
    // Answered again, and the devices are back in the master's registry.
    ASSERT_FALSE(asker->next("answer\t").empty()) << asker->text();
    EXPECT_FALSE(server->withParts("regattr", {"0x0101/0x2301"}).empty()) << server->text();
    ASSERT_TRUE(asker->say("every off"));
}

// A client id the caller does not own (another's, or one of an earlier
// run) sends nothing.
TEST_F(MostProbeCommands, ARequestWithAStaleClientIdIsRefused)
{
    slave = most("slave", {"--devmode=slave", mosttools::traceOption(*world)});
    master = most("local", {"--devmode=master"});
    ASSERT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    std::string served, asking, other;
    std::unique_ptr<CLined> server = addressedProbe("local", served);
    ASSERT_TRUE(server->say("devices 2201"));
    ASSERT_TRUE(server->waitFor(tabs({"activate", "0x2201"})));
    std::unique_ptr<CLined> asker = addressedProbe("slave", asking);
    std::unique_ptr<CLined> registered = addressedProbe("slave", other);
    // The asker sends under the other probe's id (2 is the asker's).
    ASSERT_TRUE(asker->say("clientid 3"));
    ASSERT_TRUE(asker->say("send 0100 22 01 123 1 01"));
    ASSERT_TRUE(logged(*slave, "requestProcessMessage for clientID=0x0003 refused")) << slogText(*slave);
    ASSERT_TRUE(registered->say("send 0100 22 01 123 1 02"));
    EXPECT_EQ(tabs({"msg", "0x0101", served, "0x22", "0x01", "0x123", "0x1", "02"}), server->next("msg\t"))
        << "only the send of the registered client";
}
