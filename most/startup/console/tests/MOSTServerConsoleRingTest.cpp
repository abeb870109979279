// The trace console of the master's most on a simulated ring of two nodes,
// "local" (0x0100) and "sa" (0x0101): what the console sends to the network
// arrives at a most-probe on sa, which serves FBlock 0x22/0x01 there and
// sends to the console's FBlocks; the master's scan puts the probe's FBlock
// into the registry that the console's client holds.
#include "ConsoleTestSupport.hpp"
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;

namespace
{
class MOSTServerConsoleRing : public mostworld::MostWorld, protected mostconsoletest::CConsole
{
protected:
    void SetUp() override
    {
        up("node local 1\nnode sa 2\n", "local,sa");
        registries({"local", "sa"});
        ASSERT_NO_FATAL_FAILURE(startTool(*world));
        slave = most("sa", {"--devmode=slave"});
        master = most("local", {"--devmode=master"});
        ASSERT_NO_FATAL_FAILURE(attach(master->process().pid()));
        ASSERT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
        // Each most's MOST component is its server's first client: the
        // console's client is the master's second, the probe the slave's
        // second (0x1002 in each node's subnet 0x1000).
        server = probe("sa", "sa");
        ASSERT_TRUE(server->say("devices 2201"));
        registerClient("2", "0x1002");
        ASSERT_TRUE(tool->waitForText(pid, "DevID=0101 FBKey=2201")) << slogText(*master);
    }

    // Whether the Status messages that the master sent to the probe's node
    // come to carry these payloads, in the ring's log (a line is written
    // once the message is delivered).
    bool answeredOnTheRing(std::vector<std::string> const& payloads)
    {
        return fwtest::waitUntil(
            [&]
            {
                std::vector<std::string> data;
                for (std::string const& l : mosttools::ringLines(*world, {"from=local to=0101 fb=22 func=0200 op=12 "}))
                    data.push_back(l.substr(l.rfind(" data=") + 6));
                return data == payloads;
            },
            mostworld::kWait);
    }

    std::unique_ptr<CLined> slave;
    std::unique_ptr<CLined> master;
    std::unique_ptr<CLined> server;
};

// To the probe's FBlock: function 0x200, Get; it arrives from the master's
// node at the probe's address on sa.
std::string const kSend = "deviceID=0101 fBlockKey=2201 functionID=0200 opType=01 ";
std::string const kArrived = "msg\t0x0100\t0x1002\t0x22\t0x01\t0x200\t0x1\t";
} // namespace

TEST_F(MOSTServerConsoleRing, SendsMessagesToTheNetwork)
{
    // FF FF alone is no payload; FF FE and FF FF FF are sent as given.
    call("sys_most_SendMOSTMessage", kSend + "mostData=FFFF");
    EXPECT_EQ(kArrived, server->next("msg\t"));
    call("sys_most_SendMOSTMessage", kSend + "mostData=FFFE");
    EXPECT_EQ(kArrived + "FFFE", server->next("msg\t"));
    call("sys_most_SendMOSTMessage", kSend + "mostData=FFFFFF");
    EXPECT_EQ(kArrived + "FFFFFF", server->next("msg\t"));

    // A short field sends nothing: the next message to arrive is the one after it.
    call("sys_most_SendMOSTMessage", "deviceID=01 fBlockKey=2201 functionID=0200 opType=01 mostData=AA",
         "MOSTServerCB::SendMOSTMessage: parameter deviceID too short");
    call("sys_most_SendMOSTMessage", "deviceID=0101 fBlockKey=2201 functionID=02 opType=01 mostData=AA",
         "MOSTServerCB::SendMOSTMessage: parameter functionID too short");
    call("sys_most_SendMOSTMessage", kSend + "mostData=CC");
    EXPECT_EQ(kArrived + "CC", server->next("msg\t"));
    // On the packet channel.
    call("sys_most_SendMOSTMessageMHP", kSend + "mostData=BB setInfiniteHold=1");
    EXPECT_EQ("mhp\t1\t" + kArrived.substr(4) + "BB", server->next("mhp\t"));

    // Stress: ten messages of three counting bytes, in vectors of 4, 4 and
    // 2 (the server traces each vector it takes) or alone.
    ASSERT_TRUE(tool->setScopeLevel(pid, "sys_most_mss_MOSTServer_MOSTServer", ZyTraceLevel::MESSAGE));
    std::vector<std::string> texts;
    call("sys_most_MOSTMessageStress", kSend + "mostDataSize=3 transmissionType=0 count=10 sleep=0 bundleCnt=4",
         "MSS::MOSTServer - requestProcessMessageVector 2 most messages, clientID=0x0002", &texts);
    std::vector<std::string> vectors;
    for (std::string const& t : texts)
        if (t.find("requestProcessMessageVector") != std::string::npos)
            vectors.push_back(t.substr(t.find("Vector ") + 7, 1));
    EXPECT_EQ((std::vector<std::string>{"4", "4", "2"}), vectors);
    call("sys_most_MOSTMessageStress", kSend + "mostDataSize=3 transmissionType=0 count=10 sleep=0 bundleCnt=1");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(kArrived + "000102", server->next("msg\t")) << i;
}

TEST_F(MOSTServerConsoleRing, AnswersAutomaticallyAndNotifiesTheHolderOfAKey)
{
    // The probe on sa holds FBlock 0x2201; the console's own 0x2201 then
    // conflicts and moves to instance 2 as the server asks.
    call("sys_most_RegisterMOSTApps",
         "mostDevices=2201 mostDeviceControllers=", "MOSTServerCB::ChangeInstID FBKey=0x2201, newInstID=0x02");
    ASSERT_TRUE(tool->waitForText(pid, "(3/3) DevID=1002 FBKey=2202"));
    // The registry again on request: the master's own NetworkMaster, the
    // probe's FBlock and the console's.
    std::vector<std::string> texts;
    call("sys_most_GetRegistry", "", "(3/3) DevID=1002 FBKey=2202", &texts);
    EXPECT_EQ((std::vector<std::string>{"MOSTServerCB::RegistryUpdate:", "(1/3) DevID=1001 FBKey=0200",
                                        "(2/3) DevID=0101 FBKey=2201", "(3/3) DevID=1002 FBKey=2202"}),
              texts);

    // A notification goes to the holder of the key: control 1, the function;
    // the master sends it with its node's address.
    call("sys_most_SetNotification", "fBlockKey=2201 functionID=0200");
    EXPECT_EQ("msg\t0x0100\t0x1002\t0x22\t0x01\t0x001\t0x0\t0101000200", server->next("msg\t"));
    call("sys_most_SetNotification", "fBlockKey=2301 functionID=0200",
         "MOSTServerCB::MOST target device ID could not be resolved, skipping notification !!!");

    // Off at start: a Get is traced and not answered.
    ASSERT_TRUE(server->say("send 0x0100 22 02 200 1 A1"));
    ASSERT_TRUE(tool->waitForText(pid, "MOSTServerCB::MsgRx 0101->1002 2202 0200 01 0001"));
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status on !");
    // Operation 9 and above get no answer: the probe's Status to the
    // console's Get is traced, and the next answer to cross the ring is the
    // one for A3.
    ASSERT_TRUE(mosttools::autoStatusOn(*server));
    call("sys_most_SendMOSTMessage", kSend + "mostData=A2");
    EXPECT_EQ(kArrived + "A2", server->next("msg\t"));
    ASSERT_TRUE(tool->waitForText(pid, "MOSTServerCB::MsgRx 0101->1002 2201 0200 0C 0001"));
    ASSERT_TRUE(server->say("send 0x0100 22 02 200 2 A3"));
    EXPECT_EQ("msg\t0x0100\t0x1002\t0x22\t0x02\t0x200\t0xC\tA3", server->next("msg\t"));
    EXPECT_TRUE(answeredOnTheRing({"A3"}));
    // Toggled twice: off again.
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status off !");
    ASSERT_TRUE(server->say("send 0x0100 22 02 200 1 A4A4"));
    ASSERT_TRUE(tool->waitForText(pid, "MOSTServerCB::MsgRx 0101->1002 2202 0200 01 0002"));
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status on !");
    ASSERT_TRUE(server->say("send 0x0100 22 02 200 1 A5A5A5"));
    EXPECT_EQ("msg\t0x0100\t0x1002\t0x22\t0x02\t0x200\t0xC\tA5A5A5", server->next("msg\t"));
    EXPECT_TRUE(answeredOnTheRing({"A3", "A5A5A5"}));
    ASSERT_TRUE(tool->waitForText(pid, "MOSTServerCB::MsgRx 0101->1002 2202 0200 01 0003"));

    // An odd device list is refused; the controller list still goes.
    call("sys_most_RegisterMOSTApps", "mostDevices=220105 mostDeviceControllers=2301",
         "Adding device controller: 0x2301", &texts);
    EXPECT_EQ(
        (std::vector<std::string>{"MOSTServer::CB Invalid most device list !!!", "Adding device controller: 0x2301"}),
        texts);
    call("sys_most_RegisterMOSTApps", "mostDevices=2401 mostDeviceControllers=", "Adding device: 0x2401");
    ASSERT_TRUE(tool->waitForText(pid, "DevID=1002 FBKey=2401"));
}
