// most-probe's commands of network management and repetition against
// most-server-host --nal --netmgmt on both nodes of the simulated ring, and
// the start-up faults of the simulated INIC as the host's NAL meets them.
#include "RingHostTest.hpp"

#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using mosttools::CLined;
using mosttools::kWait;
using plat::test::World;

namespace
{
class ProbeCommands : public mosttools::RingHostTest
{
protected:
    // Both hosts with the network management, on a locked ring.
    void bothHosts(std::vector<std::string> localOptions = {})
    {
        localOptions.insert(localOptions.begin(), {"--nal", "--netmgmt"});
        local = host("local", localOptions);
        slave = host("slave", {"--nal", "--netmgmt"});
        ASSERT_TRUE(local->waitFor("nal\t4\t"));
        ASSERT_TRUE(slave->waitFor("nal\t4\t"));
    }
    std::unique_ptr<CLined> probe(std::string const& node, std::string const& name = "")
    {
        std::unique_ptr<CLined> p(new CLined(world.spawn(node, {World::binary("most-probe")})));
        EXPECT_TRUE(p->waitFor("connected"));
        if (!name.empty())
        {
            EXPECT_TRUE(p->say("register " + name));
            EXPECT_TRUE(p->waitFor("client\t"));
        }
        return p;
    }
    // One command of /dev/most/ringctl.
    void ring(std::string const& line) { EXPECT_EQ(0, mosttools::ringCtl(line)) << line; }
    // What /dev/most/ringctl reads.
    std::string ringState()
    {
        std::string const state = mosttools::ringState();
        EXPECT_FALSE(state.empty());
        return state;
    }
    // Every line of the host up to its end, after SIGTERM.
    std::vector<std::string> endAndRead(std::unique_ptr<CLined>& h)
    {
        std::vector<std::string> lines = h->with("");
        EXPECT_TRUE(h->process().kill(SIGTERM));
        std::string line;
        while (h->process().readLine(line, kWait))
            lines.push_back(line);
        int const status = h->process().wait(kWait);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        h.reset();
        return lines;
    }
    void TearDown() override
    {
        if (local)
            endHost(*local, "local");
        if (slave)
            endHost(*slave, "slave");
    }
    std::unique_ptr<CLined> local, slave;
};

bool starts(std::string const& line, std::string const& prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

TEST_F(ProbeCommands, NmwatchPrintsTheAttributesAsTheRingChanges)
{
    bothHosts();
    std::unique_ptr<CLined> watcher = probe("local");
    ASSERT_TRUE(watcher->say("nmwatch"));
    // Every valid attribute as it stands, then each change.
    for (char const* line :
         {"nm\tNumberOfNodes\t1", "nm\tSuddenLightOffCount\t0", "nm\tMsgNotAck\t0\t0x0000\t0x00\t0x00\t0x000\t0x0",
          "nm\tNetworkState\t3", "nm\tDeviceIDTable\t0x0100", "nm\tBandwidth\t0\t0\t0\t0\t0\t0",
          "nm\tOwnNodePosition\t0", "nm\tReserved15\t0x00"})
        EXPECT_TRUE(watcher->waitFor(line)) << line;
    // A break: network off and one sudden light-off; healed, on again.
    ring("break 1");
    EXPECT_TRUE(watcher->waitFor("nm\tNetworkState\t4"));
    EXPECT_TRUE(watcher->waitFor("nm\tSuddenLightOffCount\t1"));
    ring("heal");
    EXPECT_TRUE(watcher->waitFor("nm\tNetworkState\t3"));
    EXPECT_EQ(1u, watcher->with("nm\tSuddenLightOffCount\t1").size());
}

TEST_F(ProbeCommands, EveryRepeatsASendAndTimesEachAnswer)
{
    bothHosts();
    std::unique_ptr<CLined> server = probe("slave", "radio");
    ASSERT_TRUE(server->say("devices 2201"));
    ASSERT_TRUE(server->say("autostatus on"));
    ASSERT_TRUE(server->waitFor("regattr\t0x2001/0x2201"));
    std::unique_ptr<CLined> client = probe("local", "asker");
    ASSERT_TRUE(client->say("every 100 send 0101 22 01 123 1 AA"));
    // Answers in the order of their sends, with their round trips in
    // microseconds; a loaded machine may miss a period ("noanswer").
    unsigned last = 0;
    for (int i = 0; i < 3; ++i)
    {
        std::string const answer = client->next("answer\t");
        ASSERT_FALSE(answer.empty());
        std::size_t const first = answer.find('\t'), second = answer.find('\t', first + 1),
                          third = answer.find('\t', second + 1);
        unsigned const sequence = unsigned(std::strtoul(answer.c_str() + first + 1, nullptr, 10));
        EXPECT_GT(sequence, last) << answer;
        last = sequence;
        EXPECT_GT(std::strtol(answer.c_str() + second + 1, nullptr, 10), 0) << answer;
        EXPECT_EQ("\t0x0101\t0x2001\t0x22\t0x01\t0x123\t0xC\t01", answer.substr(third)) << "the Status";
    }
    ASSERT_TRUE(client->say("every off"));
    // An answer is no message as well; only one that came after its period
    // is a plain message.
    EXPECT_LE(client->with("msg\t").size(), client->with("noanswer\t").size()) << client->text();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(server->waitFor("msg\t0x0100\t0x2001\t0x22\t0x01\t0x123\t0x1\tAA")) << i;

    // Nobody has 0x0555: its transmission status is no answer.
    ASSERT_TRUE(client->say("every 20 send 0555 22 01 123 1"));
    std::string const lost = client->next("noanswer\t");
    unsigned const sequence = unsigned(std::strtoul(lost.c_str() + lost.find('\t') + 1, nullptr, 10));
    EXPECT_GT(sequence, last) << lost;
    EXPECT_TRUE(client->waitFor("noanswer\t" + std::to_string(sequence + 1)));
    ASSERT_TRUE(client->say("every off"));
    ASSERT_TRUE(client->say("every 20 sand 0555 22 01 123 1"));
    EXPECT_TRUE(client->waitFor("error\tusage: every MS send"));
}

TEST_F(ProbeCommands, DeviceInfoAndItsServer)
{
    world.enableSlog("local");
    bothHosts({mosttools::traceOption(world)});
    std::unique_ptr<CLined> asker = probe("local");
    ASSERT_TRUE(asker->waitFor("nmconnected"));
    // These hosts have no NetBlock handler: the request is answered with
    // the error answer at once.
    ASSERT_TRUE(asker->say("deviceinfo 01 20"));
    EXPECT_TRUE(asker->waitFor("deviceinfo\t0\t0xFFFF\t0x01\t0xFF\t"));
    ASSERT_TRUE(asker->say("deviceinfo 100 0"));
    EXPECT_TRUE(asker->waitFor("error\tusage: deviceinfo INST DESC"));

    // One DeviceInfoGet client at a time: a second registration is refused
    // until the first client's session ends.
    auto logged = [&](std::string const& text, int n)
    { return fwtest::waitUntil([&] { return fwtest::countSlog(world, local->process().pid(), text) == n; }, kWait); };
    std::string const registered = "CGNetworkManagement::registerDeviceInfoGetRequest()";
    std::string const refused = "NetMG::registerDeviceInfoGetRequest - already client registered";
    std::unique_ptr<CLined> first = probe("local");
    ASSERT_TRUE(first->waitFor("nmconnected"));
    ASSERT_TRUE(first->say("deviceinfo-serve"));
    EXPECT_TRUE(logged(registered, 1));
    std::unique_ptr<CLined> second = probe("local");
    ASSERT_TRUE(second->waitFor("nmconnected"));
    ASSERT_TRUE(second->say("deviceinfo-serve"));
    EXPECT_TRUE(logged(refused, 1));
    ASSERT_TRUE(first->say("quit"));
    EXPECT_EQ(0, WEXITSTATUS(first->process().wait(kWait)));
    EXPECT_TRUE(logged("NetMG::unregisterDeviceInfoGetRequest session", 1));
    std::unique_ptr<CLined> third = probe("local");
    ASSERT_TRUE(third->waitFor("nmconnected"));
    ASSERT_TRUE(third->say("deviceinfo-serve"));
    EXPECT_TRUE(logged(registered, 3));
    EXPECT_EQ(1, fwtest::countSlog(world, local->process().pid(), refused));
}

TEST_F(ProbeCommands, TheINICLosesItsPowerAtStartUp)
{
    // The first register read of the start-up finds the chip without
    // power: the network is not ready, and it never was.
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "fault cut inic0 req=reg-r"));
    local = host("local", {"--nal"});
    EXPECT_TRUE(local->waitFor("nal\t2\t"));
    for (std::string const& line : endAndRead(local))
        EXPECT_FALSE(starts(line, "nal\t3\t")) << line;
}

TEST_F(ProbeCommands, TheINICIsBusyAtItsStart)
{
    // The chip refuses its start command once: the start-up is busy and
    // the node stays off the ring.
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "fault busy inic0 req=reg-w match=1800000001"));
    local = host("local", {"--nal"});
    EXPECT_TRUE(local->waitFor("nal\t3\t"));
    EXPECT_TRUE(local->waitFor("nal\t53\t"));
    EXPECT_NE(std::string::npos, ringState().find("node local pos 0 addr 0x0100 stopped")) << ringState();
}
