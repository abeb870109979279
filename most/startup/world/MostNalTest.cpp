// The NAL of the program most with real processes: two nodes on the
// simulated ring, each most on its node's INIC through the ring-stack
// stand-in, and most-probe clients. A request of a probe on one node
// reaches the FBlock a probe on the other serves, and the answer comes back
// over the ring. Without an INIC of its own, most reaches the ring over the
// socket IPC to the other processor's MOST service.
#include "MostWorld.hpp"

#include <devsim/test/Host.hpp>
#include <plat/fd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
class MostNal : public mostworld::MostWorld
{
protected:
    void SetUp() override { twoNodeRing("local", "slave"); }

    // SIGTERM ends most with 0, and the node's INIC opens again.
    void end(CLined& m, std::string const& node)
    {
        EXPECT_EQ(0, terminate(m)) << slogText(m);
        std::string const path = "/net/" + node + mostworld::kInicDevice;
        int err = 0;
        EXPECT_TRUE(mosttools::opensAgain(path, err)) << path << ": " << err;
    }
};
} // namespace

TEST_F(MostNal, ARequestCrossesTheRingAndItsAnswerComesBack)
{
    std::unique_ptr<CLined> slave = most("slave", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    for (CLined* m : {master.get(), slave.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_ON")) << slogText(*m);

    // A probe on slave serves 0x2201; it is active once the master listed it.
    std::string served, asking;
    std::unique_ptr<CLined> server = addressedProbe("slave", served);
    ASSERT_TRUE(mosttools::autoStatusOn(*server));
    ASSERT_TRUE(server->say("devices 2201"));
    ASSERT_TRUE(server->waitFor(tabs({"activate", "0x2201"})));
    std::unique_ptr<CLined> asker = addressedProbe("local", asking);

    // A Get to the slave's node: the served probe gets it from the ring
    // address of local and answers with a Status.
    ASSERT_TRUE(asker->say("send 0101 22 01 200 1 AB"));
    EXPECT_EQ(tabs({"msg", "0x0100", served, "0x22", "0x01", "0x200", "0x1", "AB"}), server->next("msg\t"));
    EXPECT_EQ(tabs({"msg", "0x0101", asking, "0x22", "0x01", "0x200", "0xC", "01"}), asker->next("msg\t"));

    // No such instance on the slave: its dispatcher answers Error 2.
    ASSERT_TRUE(asker->say("send 0101 22 05 200 1"));
    EXPECT_EQ(tabs({"msg", "0x0101", asking, "0x22", "0x05", "0x200", "0xF", "02"}), asker->next("msg\t"));
    EXPECT_EQ(1u, server->with("msg\t").size());

    end(*master, "local");
    end(*slave, "slave");
}

// The master's INIC holds its transmit queue: what does not fit waits in
// the NAL, and goes once the chip reports room again.
TEST_F(MostNal, AFullTransmitQueueDrainsWhenTheChipHasRoomAgain)
{
    std::unique_ptr<CLined> slave = most("slave", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master", mosttools::traceOption(*world)});
    for (CLined* m : {master.get(), slave.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_ON")) << slogText(*m);
    std::string served, asking;
    std::unique_ptr<CLined> server = addressedProbe("slave", served);
    ASSERT_TRUE(server->say("devices 2201"));
    ASSERT_TRUE(server->waitFor(tabs({"activate", "0x2201"})));
    std::unique_ptr<CLined> asker = addressedProbe("local", asking);

    // More than the chip's queue of 16 frames.
    int const count = 24;
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "set inic0 tx-hold 1"));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(asker->say("send 0101 22 01 200 1 " + std::string(i < 16 ? "0" : "1") + "ABCDEF"[i % 6]));
    ASSERT_TRUE(logged(*master, "Start queueing most control messages")) << slogText(*master);
    ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", "set inic0 tx-hold 0"));
    for (int i = 0; i < count; ++i)
        ASSERT_NE("", server->next("msg\t")) << i << server->text();

    end(*master, "local");
    end(*slave, "slave");
}

// most without MOST_INIC_DEVICE: the NAL has no back end, and the ring is
// the other processor's, reached over the socket IPC (IPC_IP_ADDRESS) to the
// MOST service there, which most-sipc-peer plays on node slave.
TEST_F(MostNal, WithoutAnInicTheSocketIpcCarriesRequestsAndAnswers)
{
    std::unique_ptr<CLined> peer(
        new CLined(world->spawn("slave", {World::binary("most-sipc-peer"), "server"}, {"IPC_IP_ADDRESS=127.0.0.1:0"})));
    ASSERT_TRUE(peer->waitFor("ready"));
    std::string const key = "[NAL-SIPC] IPCWorkerRX(server) - listens on 127.0.0.1:";
    std::string port;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            for (plat::test::SlogRecord const& r : world->slog("slave"))
                if (r.text.find(key) != std::string::npos)
                    port = r.text.substr(r.text.find(key) + key.size());
            return !port.empty();
        },
        mostworld::kWait));
    std::unique_ptr<CLined> m = most("local", {"--devmode=slave"}, false, {"IPC_IP_ADDRESS=127.0.0.1:" + port});
    EXPECT_TRUE(peer->waitFor("connection pulse")) << slogText(*m);
    // The connect is answered at once: the network is off, and nobody
    // drives local's INIC.
    std::string asking;
    std::unique_ptr<CLined> asker = addressedProbe("local", asking);
    EXPECT_TRUE(asker->sawOrWaitFor(tabs({"state", "Off"})));
    EXPECT_EQ("0x2002", asking);
    EXPECT_TRUE(ringHas("node local pos 0 addr 0x0100 stopped")) << mosttools::ringState();

    // A Get to a device of the ring leaves over the socket IPC, from the
    // probe's address of subnet 0x2000; the other processor's Status comes
    // back to it.
    ASSERT_TRUE(asker->say("send 0101 22 01 200 1 AB"));
    EXPECT_EQ("rx tt=0 tag=1 val=0 tgt=0101 src=2002 fb=22 inst=01 func=200 op=1 h=00000002 payload=AB",
              peer->next("rx "));
    ASSERT_TRUE(peer->say("0 2 0 2002 0101 22 01 200 C 0 01"));
    EXPECT_EQ(tabs({"msg", "0x0101", asking, "0x22", "0x01", "0x200", "0xC", "01"}), asker->next("msg\t"))
        << slogText(*m);

    EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}
