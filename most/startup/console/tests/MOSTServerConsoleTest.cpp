// The trace console of the program most, called by name through tapserverd
// and tapview as a developer calls it: its clients of the process's own
// services and the texts it traces.
#include "ConsoleTestSupport.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using mostconsoletest::kConnected;
using mosttools::CLined;
using plat::test::World;

namespace
{
class MOSTServerConsole : public mostconsoletest::CConsoleTest
{
protected:
    void SetUp() override
    {
        start({World::binary("most")});
        // The probe connects once the sub-system serves its server: the
        // console is attached by then.
        probe();
    }

    // Registers the console's client: the server's first, at its subnet 0 plus 1.
    // The sub-system's own MOST client registers as soon as its proxy
    // connects, before or after the console's: the ids are not fixed.
    void registerClient() { CConsoleTest::registerClient(); }

    // A connected most-probe.
    CLined& probe()
    {
        probes.emplace_back(new CLined(world.spawn("local", {World::binary("most-probe")})));
        CLined& p = *probes.back();
        EXPECT_TRUE(p.waitFor("connected"));
        return p;
    }

    // A probe registered as a client; "ID\t0xADDR" in client.
    CLined& registered(std::string& client, std::size_t at = 0)
    {
        CLined& p = *probes[at];
        EXPECT_TRUE(p.say("register probe"));
        client = p.next("client\t").substr(7);
        return p;
    }
};

// The console's message fields for a target: FBlock 0x22/0x01, function 0x200, Get.
std::string fields(std::string const& target)
{
    return "deviceID=" + target + " fBlockKey=2201 functionID=0200 opType=01 ";
}
} // namespace

TEST_F(MOSTServerConsole, CommandsWithoutTheirClientsTraceTheirErrorsAndSendNothing)
{
    struct
    {
        char const* command;
        char const* arguments;
        char const* error;
    } const cases[] = {
        {"sys_most_SendMOSTMessage", "",
         "MOSTServerCB::SendMOSTMessage: Please register a MOST Client before calling this CB!"},
        {"sys_most_SendMOSTMessageMHP", "",
         "MOSTServerCB::SendMOSTMessageMHP: Please register a MOST Client before calling this CB!"},
        {"sys_most_MOSTMessageStress", "",
         "MOSTServerCB::MOSTMessageStress: PPlease register a MOST Client before calling this CB!"},
        {"sys_most_GetRegistry", "",
         "MOSTServerCB::GetRegistry: Please register a MOST Client before calling this CB!"},
        {"sys_most_RegisterMOSTApps", "",
         "MOSTServerCB::RegisterMOSTApps: Please register a MOST Client before calling this CB!"},
        {"sys_most_SetNotification", "",
         "MOSTServerCB::SetNotification: Please register a MOST Client before calling this CB!"},
        {"sys_most_SourceInit", "srcID=3", "MOSTServer::CB MOSTSubsystem rolename not set !!!"},
        {"sys_most_setStoreDefaultCentralRegistry", "", "MOSTServer::CB MOSTSubsystem rolename not set !!!"},
        {"sys_most_setExclusiveTransmissionModeActive", "", "NetworkManagement::CB MOSTSubsystem rolename not set !!!"},
        {"sys_most_disconnectExtMOST", "", "MOSTServer::CB - First register a network management internal client !!!"},
        {"sys_most_setCommunicationControl", "commCtrl=1",
         "MOSTServerCB::setCommunicationControl - register MOSTClient first!!"},
    };
    for (auto const& c : cases)
    {
        call(c.command, c.arguments, c.error);
    }
    // The binary trace's length keeps the low 16 bits.
    call("sys_most_setMaxTraceMsgLenForConsoleB", "maxLen=70000",
         "MOSTServer::CB Set new max length for console B to 4464");
    call("sys_most_getMaxTraceMsgLenForConsoleB", "", "MOSTServer::CB current max length for console B is 4464");
    std::vector<std::string> texts;
    call("sys_most_setStoreDefaultCentralRegistry", "", "MOSTServer::CB MOSTSubsystem rolename not set !!!", &texts);
    EXPECT_EQ((std::vector<std::string>{"setStoreDefaultCentralRegistry",
                                        "MOSTServer::CB MOSTSubsystem rolename not set !!!"}),
              texts);
    // Nothing reached the probe.
    EXPECT_TRUE(probes[0]->with("msg\t").empty());
}

TEST_F(MOSTServerConsole, RegistersOneClientAtTheProcessesOwnServer)
{
    // A role the process does not know makes no client and leaves it running.
    for (char const* command :
         {"sys_most_RegisterMOSTClient", "sys_most_setMOSTSubsystemRolename", "sys_most_setMOSTSubsystemRolenameNwm",
          "sys_most_RegisterNetworkManagementInternalClient"})
        call(command, "rolename=NoSuchRole", "MOSTServerCB: no service of the role NoSuchRole");
    call("sys_most_disconnectExtMOST", "", "MOSTServer::CB - First register a network management internal client !!!");
    registerClient();
    // A second registration only traces: the console's client connected
    // once, and the probe is the server's third client at most.
    call("sys_most_RegisterMOSTClient", "rolename=MOSTSubSystem",
         "MOSTServerCB::Register most client (Rolename=MOSTSubSystem)...");
    std::string client;
    registered(client);
    EXPECT_GE(3, std::stoi(client.substr(0, client.find('\t'))));
    std::vector<std::string> texts;
    call("sys_most_RegisterMOSTClient", "", "MOSTServerCB::Register most client (Rolename=MOSTSubSystem)...", &texts);
    EXPECT_EQ(0, std::count(texts.begin(), texts.end(), kConnected));
    // Only 0 and 1 are communication controls; 1 reaches the probe through the server.
    call("sys_most_setCommunicationControl", "commCtrl=2",
         "MOSTServerCB::setCommunicationControl CommCtrl=2, expected 0: DSYSMOSTServer::COMM_CTRL_ENABLE or 1: "
         "DSYSMOSTServer::COMM_CTRL_DISABLE");
    call("sys_most_setCommunicationControl", "commCtrl=1");
    EXPECT_TRUE(probes[0]->waitFor("commctrl\t1"));

    // A short field ends the command with its error.
    struct
    {
        std::string arguments;
        char const* error;
    } const shorts[] = {
        {"deviceID=01 fBlockKey=2201 functionID=0200 opType=01 mostData=AA", "parameter deviceID too short"},
        {"deviceID=0101 fBlockKey=22 functionID=0200 opType=01 mostData=AA", "parameter fBlockKey too short"},
        {"deviceID=0101 fBlockKey=2201 functionID=02 opType=01 mostData=AA", "parameter functionID too short"},
        {"deviceID=0101 fBlockKey=2201 functionID=0200 opType= mostData=AA", "parameter opType too short"},
    };
    for (auto const& s : shorts)
        call("sys_most_SendMOSTMessage", s.arguments, std::string("MOSTServerCB::SendMOSTMessage: ") + s.error);
    call("sys_most_MOSTMessageStress",
         fields("0101") + "mostDataSize=70000 transmissionType=0 count=1 sleep=0 bundleCnt=1",
         "MOSTServerCB::MOSTMessageStress: parameter mostDataSize above 65535");
    // The routing client reaches the process's own service (a role mapped
    // to the sub-system's server, or a registry row its component may not
    // use, would end the process here).
    call("sys_most_setMOSTSubsystemRolename", "");
    call("sys_most_SetBoundary", "boundary=40", "Boundary: 40");
    call("sys_most_ToggleMsgAutoStatus", "", "MOSTServerCB::Switch message message auto status on !", &texts);
    EXPECT_EQ(std::vector<std::string>{"MOSTServerCB::Switch message message auto status on !"}, texts);
    // The network-management client reaches the process's own service.
    call("sys_most_setMOSTSubsystemRolenameNwm", "");
    call("sys_most_setStatusMostDiagDelay", "",
         "CDSYSNetworkManagementClientBaseDummy::responseStatusMostDiagDelay: delayTime = 0");
}
