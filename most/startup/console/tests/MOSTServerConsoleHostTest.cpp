// The trace console in most-server-host, for what only the host's input and
// output give: every message to the network as a line (most sends them to
// the ring, whose nodes are other processes), messages between clients of
// one server's subnet (most's clients take ring addresses of subnet 0) and
// FBlocks of network devices put into its registry.
#include "ConsoleTestSupport.hpp"

#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using plat::test::World;

namespace
{
class MOSTServerConsoleHost : public mostconsoletest::CConsoleTest
{
protected:
    void SetUp() override
    {
        start({World::binary("most-server-host")});
        ASSERT_FALSE(program->next("ready").empty());
    }

    // Registers the console's client: the server's first, at its subnet plus 1.
    void registerClient() { CConsoleTest::registerClient("1", "0x2001"); }

    // A registered most-probe; "client ID ADDR".
    CLined& probe(std::string* clientLine)
    {
        probes.emplace_back(new CLined(world.spawn("local", {World::binary("most-probe")})));
        CLined& p = *probes.back();
        EXPECT_FALSE(p.next("connected").empty());
        EXPECT_TRUE(p.say("register probe"));
        *clientLine = p.next("client\t");
        return p;
    }

    CLined& host() { return *program; }
};

std::string const kToNetwork = "send\t0x2001\t0x0101\t0x22\t0x01\t0x200\t0x1\t";
std::string const kSend = "deviceID=0101 fBlockKey=2201 functionID=0200 opType=01 ";
} // namespace

TEST_F(MOSTServerConsoleHost, SendsMessagesAndRegistersOneClient)
{
    registerClient();
    // A second registration only traces: the probe then gets id 2.
    call("sys_most_RegisterMOSTClient", "rolename=MOSTSubSystem",
         "MOSTServerCB::Register most client (Rolename=MOSTSubSystem)...");
    std::string client;
    probe(&client);
    EXPECT_EQ("client\t2\t0x2002", client);
    // Only 0 and 1 are communication controls.
    call("sys_most_setCommunicationControl", "commCtrl=2",
         "MOSTServerCB::setCommunicationControl CommCtrl=2, expected 0: DSYSMOSTServer::COMM_CTRL_ENABLE or 1: "
         "DSYSMOSTServer::COMM_CTRL_DISABLE");
    call("sys_most_setCommunicationControl", "commCtrl=1");
    EXPECT_FALSE(probes.back()->next("commctrl\t1").empty());

    // FF FF alone is no payload; FF FE and FF FF FF are sent as given.
    call("sys_most_SendMOSTMessage", kSend + "mostData=FFFF");
    EXPECT_EQ(kToNetwork, host().next("send\t"));
    call("sys_most_SendMOSTMessage", kSend + "mostData=FFFE");
    EXPECT_EQ(kToNetwork + "FFFE", host().next("send\t"));
    call("sys_most_SendMOSTMessage", kSend + "mostData=FFFFFF");
    EXPECT_EQ(kToNetwork + "FFFFFF", host().next("send\t"));

    // A short field sends nothing: the next message out is the one after it.
    call("sys_most_SendMOSTMessage", "deviceID=01 fBlockKey=2201 functionID=0200 opType=01 mostData=AA",
         "MOSTServerCB::SendMOSTMessage: parameter deviceID too short");
    call("sys_most_SendMOSTMessage", "deviceID=0101 fBlockKey=2201 functionID=02 opType=01 mostData=AA",
         "MOSTServerCB::SendMOSTMessage: parameter functionID too short");
    call("sys_most_SendMOSTMessageMHP", kSend + "mostData=BB setInfiniteHold=1");
    EXPECT_EQ(kToNetwork + "BB", host().next("send\t"));

    call("sys_most_MOSTMessageStress", kSend + "mostDataSize=70000 transmissionType=0 count=1 sleep=0 bundleCnt=1",
         "MOSTServerCB::MOSTMessageStress: parameter mostDataSize above 65535");
    // Stress: ten messages of three counting bytes, bundled or alone.
    for (char const* bundle : {"4", "1"})
    {
        call("sys_most_MOSTMessageStress",
             kSend + "mostDataSize=3 transmissionType=0 count=10 sleep=0 bundleCnt=" + bundle);
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ(kToNetwork + "000102", host().next("send\t")) << bundle << " " << i;
        }
    }
}

TEST_F(MOSTServerConsoleHost, AnswersAutomaticallyAndNotifiesTheHolderOfAKey)
{
    registerClient();
    std::string client;
    CLined& p = probe(&client);
    ASSERT_EQ("client\t2\t0x2002", client);

    // Off at start: a Get is traced and not answered.
    ASSERT_TRUE(p.say("send 2001 22 01 200 1 A1"));
    ASSERT_TRUE(tool.waitForText(pid, "MOSTServerCB::MsgRx 2002->2001 2201 0200 01 0001"));
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status on !");
    // Operation 9 and above get no answer: the next one the probe sees is for A3.
    ASSERT_TRUE(p.say("send 2001 22 01 200 9 A2"));
    ASSERT_TRUE(p.say("send 2001 22 01 200 2 A3"));
    EXPECT_EQ("msg\t0x2001\t0x2002\t0x22\t0x01\t0x200\t0xC\tA3", p.next("msg\t"));
    // Toggled twice: off again.
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status off !");
    ASSERT_TRUE(p.say("send 2001 22 01 200 1 A4A4"));
    ASSERT_TRUE(tool.waitForText(pid, "MOSTServerCB::MsgRx 2002->2001 2201 0200 01 0002"));
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status on !");
    ASSERT_TRUE(p.say("send 2001 22 01 200 1 A5"));
    EXPECT_EQ("msg\t0x2001\t0x2002\t0x22\t0x01\t0x200\t0xC\tA5", p.next("msg\t"));

    // A network device holds FBlock 0x2201; the console's own 0x2201 then
    // conflicts and moves to instance 2 as the server asks.
    ASSERT_TRUE(host().say("devices 0101 2201"));
    ASSERT_TRUE(tool.waitForText(pid, "(1/1) DevID=0101 FBKey=2201"));
    call("sys_most_RegisterMOSTApps",
         "mostDevices=2201 mostDeviceControllers=", "MOSTServerCB::ChangeInstID FBKey=0x2201, newInstID=0x02");
    ASSERT_TRUE(tool.waitForText(pid, "(2/2) DevID=2001 FBKey=2202"));
    // The registry again on request.
    std::vector<std::string> texts;
    call("sys_most_GetRegistry", "", "(2/2) DevID=2001 FBKey=2202", &texts);
    EXPECT_EQ((std::vector<std::string>{"MOSTServerCB::RegistryUpdate:", "(1/2) DevID=0101 FBKey=2201",
                                        "(2/2) DevID=2001 FBKey=2202"}),
              texts);

    // A notification goes to the holder of the key: control 1, own address, the function.
    call("sys_most_SetNotification", "fBlockKey=2201 functionID=0200");
    EXPECT_EQ("send\t0x2001\t0x0101\t0x22\t0x01\t0x001\t0x0\t0120010200", host().next("send\t"));
    call("sys_most_SetNotification", "fBlockKey=2301 functionID=0200",
         "MOSTServerCB::MOST target device ID could not be resolved, skipping notification !!!");

    // An odd device list is refused; the controller list still goes.
    call("sys_most_RegisterMOSTApps", "mostDevices=220105 mostDeviceControllers=2301",
         "Adding device controller: 0x2301", &texts);
    EXPECT_EQ(
        (std::vector<std::string>{"MOSTServer::CB Invalid most device list !!!", "Adding device controller: 0x2301"}),
        texts);
    call("sys_most_RegisterMOSTApps", "mostDevices=2401 mostDeviceControllers=", "Adding device: 0x2401");
    ASSERT_TRUE(tool.waitForText(pid, "DevID=2001 FBKey=2401"));
}
