// FlashAgent on both cores, driven by sgswdl-probe on "hu-omap".
#include "AgentWorld.hpp"

#include <testkit/TraceTool.hpp>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace agenttest
{
namespace
{
std::string status(int reg, char const* id, char const* rest)
{
    return "status reg=" + std::to_string(reg) + " id=" + id + " " + rest;
}
} // namespace

TEST_F(AgentWorld, SessionsIdsAndReportsOfBothCores)
{
    std::unique_ptr<Process> p = probe(true);
    EXPECT_EQ(std::vector<std::string>({"sent register 1", "sent register 2"}), ask(*p, "register 1\nregister 2", 2));
    // The first id of "hu-omap"; the answer carries the request's module id,
    // and both sessions hear the end of its job.
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000001 name=nop module=7",
                                        status(1, "0x20000001", "error=0x0 progress=0 finished=1 report=0 deleted=0"),
                                        status(2, "0x20000001", "error=0x0 progress=0 finished=1 report=0 deleted=0")}),
              ask(*p, "createActivate nop 2 Tag=NOP module=7", 3));
    EXPECT_EQ(std::vector<std::string>({"sent delete 0x20000001",
                                        status(1, "0x20000001", "error=0x0 progress=0 finished=0 report=0 deleted=1"),
                                        status(2, "0x20000001", "error=0x0 progress=0 finished=0 report=0 deleted=1")}),
              ask(*p, "delete 0x20000001", 3));
    // An id never created is deleted all the same.
    EXPECT_EQ(std::vector<std::string>({"sent delete 0x345",
                                        status(1, "0x00000345", "error=0x0 progress=0 finished=0 report=0 deleted=1"),
                                        status(2, "0x00000345", "error=0x0 progress=0 finished=0 report=0 deleted=1")}),
              ask(*p, "delete 0x345", 3));
    // One unregister removes the later session: the next status reaches the
    // first one only, then comes the answer of the next request (type 3:
    // no object).
    EXPECT_EQ(std::vector<std::string>({"sent unregister 2"}), ask(*p, "unregister 2", 1));
    EXPECT_EQ(std::vector<std::string>({"sent delete 0x346",
                                        status(1, "0x00000346", "error=0x0 progress=0 finished=0 report=0 deleted=1"),
                                        "created id=-1 name=none module=0"}),
              ask(*p, "delete 0x346\ncreate none 3", 3));
    // A file object: mount point and target path run together.
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000002 name=img module=0"}),
              ask(*p, "create img 1 MountPoint=/mnt/dir/ TargetPath=file.bin Tag=FIL", 1));
    EXPECT_TRUE(waitSlog("hu-omap", "createNewDataObject: Create file data object img@/mnt/dir/file.bin"));

    // The agent of "hu-jacinto" counts from its own offset.
    std::unique_ptr<Process> j = probe(false);
    EXPECT_EQ(std::vector<std::string>({"created id=0x70000001 name=s module=0"}), ask(*j, "create s 2 data=abc", 1));
    // A further block for a known object; unknown ids answer with no object.
    EXPECT_EQ(
        std::vector<std::string>({"written id=0x70000001 name=s", "written id=-1 name=", "activated id=-1 name="}),
        ask(*j, "write 0x70000001 data=def\nwrite 0x70000009 data=x\nactivate 0x70000009", 3));
    EXPECT_TRUE(waitSlog("hu-jacinto", "add 3h bytes to dataObject s (70000001h) - total now 6h bytes"));
    // Each agent's configuration line names its node's prefixes and offset.
    EXPECT_TRUE(waitSlog("hu-omap", "Prj Config: env: HOSTNAME=hu-omap, jacinto=/net/hu-jacinto/, intel/omap=/, "
                                    "OID offset=20000000h"));
    EXPECT_TRUE(waitSlog("hu-jacinto", "Prj Config: env: HOSTNAME=hu-jacinto, jacinto=/, intel/omap=/net/hu-omap, "
                                       "OID offset=70000000h"));
}

TEST_F(AgentWorld, FileCopyOnJacintoReadsItsSourceOnOmap)
{
    std::string payload;
    for (int i = 0; i < 100000; ++i)
        payload.push_back(static_cast<char>((i * 31 + 7) & 0xFF));
    std::filesystem::create_directories(world.nodeDir("hu-omap") + "/shm");
    std::ofstream(world.nodeDir("hu-omap") + "/shm/0.file", std::ios::binary) << payload;
    std::unique_ptr<Process> p = probe(false);
    ask(*p, "register 3", 1);
    std::vector<std::string> const got = ask(
        *p,
        "createActivate copy.bin 1 Tag=FIL MountPoint=/net/hu-omap/ SourcePath=/dev/shmem/0.file TargetPath=/var/dst",
        1);
    ASSERT_EQ(std::vector<std::string>({"created id=0x70000001 name=copy.bin module=0"}), got);
    // Progress reports, then the result.
    std::vector<std::string> const reports = until(*p, "status reg=3 id=0x70000001 error=0x0 progress=0 finished=1");
    ASSERT_LE(2u, reports.size());
    EXPECT_EQ(status(3, "0x70000001", "error=0x0 progress=100 finished=0 report=1 deleted=0"),
              reports[reports.size() - 2]);
    std::ifstream in(world.fsRoot("hu-jacinto") + "/var/dst/copy.bin", std::ios::binary);
    std::stringstream copied;
    copied << in.rdbuf();
    EXPECT_EQ(payload.size(), copied.str().size());
    EXPECT_TRUE(payload == copied.str());
}
} // namespace agenttest

namespace agenttest
{
TEST_F(AgentWorld, DeletionWhileInUseAndErrorsOfSeveralJobs)
{
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    // A delay job of 5 s: its object is deleted at once and destroyed
    // when the job is done; the next request is served meanwhile.
    EXPECT_EQ(std::vector<std::string>({"created id=0x20000001 name=dly module=0"}),
              ask(*p, "createActivate dly 2 Tag=DLY data=5000", 1));
    EXPECT_EQ(std::vector<std::string>({"sent delete 0x20000001",
                                        status(1, "0x20000001", "error=0x0 progress=0 finished=0 report=0 deleted=1"),
                                        "created id=0x20000002 name=next module=0"}),
              ask(*p, "delete 0x20000001\ncreate next 2 Tag=NOP", 3));
    EXPECT_EQ(0, slog("hu-omap", "retired data object 20000001h destroyed"));
    std::vector<std::string> const end = until(*p, status(1, "0x20000001", "error=0x0 progress=0 finished=1"));
    ASSERT_FALSE(end.empty());
    EXPECT_TRUE(waitSlog("hu-omap", "retired data object 20000001h destroyed"));

    // Three error jobs: one result, with the first job's code; the two
    // deleted unrun hand the object that code as well.
    EXPECT_EQ(
        std::vector<std::string>({"created id=0x20000003 name=eex module=0",
                                  status(1, "0x20000003", "error=0x9000 progress=0 finished=1 report=0 deleted=0")}),
        ask(*p, "createActivate eex 2 Tag=EEX", 2));
    EXPECT_TRUE(waitSlog("hu-omap", "SWDL ERROR error 9000h (", 3));
    // Back to normal operation; the objects stay (and are activated again).
    EXPECT_EQ(std::vector<std::string>({"sent initialize"}), ask(*p, "initialize", 1));
    EXPECT_TRUE(waitSlog("hu-omap", "There are DataObject or Jobs available on call off requestInitialize ---- "
                                    "DataObjects:2"));
    EXPECT_EQ(std::vector<std::string>({"activated id=0x20000002 name=next",
                                        status(1, "0x20000002", "error=0x0 progress=0 finished=1 report=0 deleted=0")}),
              ask(*p, "activate 0x20000002", 2));

    // The initialise request empties the queues: a no-operation object
    // behind a long delay in the default queue ends at once, unrun.
    EXPECT_EQ(std::vector<std::string>(
                  {"created id=0x20000004 name=long module=0", "created id=0x20000005 name=nop module=0"}),
              ask(*p, "createActivate long 2 Tag=DLY data=600000\ncreateActivate nop 2 Tag=NOP", 2));
    EXPECT_EQ(std::vector<std::string>(
                  {"sent initialize", status(1, "0x20000005", "error=0x0 progress=0 finished=1 report=0 deleted=0")}),
              ask(*p, "initialize", 2));
    EXPECT_EQ(0, slog("hu-omap", "CZyJobNoOperation"));
}

// The trace server of "hu-omap" before the agents, for the debug commands.
class AgentWorldTraced : public AgentWorld
{
protected:
    void SetUp() override
    {
        startWorld();
        ASSERT_TRUE(tool.start());
        startAgents();
        ASSERT_TRUE(tool.waitForProcess(omap->pid(), kWait));
    }
    fwtest::CTraceTool tool{world, "hu-omap"};
};

TEST_F(AgentWorldTraced, DumpsOfReceivedDataAndTheirNames)
{
    std::filesystem::create_directories(world.fsRoot("hu-omap") + "/var");
    EXPECT_EQ(1, tool.call(omap->pid(), "platform_devctrl_collect_swdl_Core_dumpData", 1).value);
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "create d1 2 data=hello", 1);
    ask(*p, "createActivate ../x 2 Tag=NOP data=evil", 1);
    std::string const var = world.fsRoot("hu-omap") + "/var/";
    std::ifstream in(var + "d1_rcdo.bin", std::ios::binary);
    std::stringstream dumped;
    dumped << in.rdbuf();
    EXPECT_EQ("hello", dumped.str());
    EXPECT_TRUE(waitSlog("hu-omap", "../x not dumped: unsafe name"));
    EXPECT_FALSE(std::filesystem::exists(world.fsRoot("hu-omap") + "/x_rcaado.bin"));
    EXPECT_FALSE(std::filesystem::exists(var + "../x_rcaado.bin"));
    // The check value of an empty payload with the CRC switched on.
    EXPECT_EQ(1, tool.call(omap->pid(), "platform_devctrl_collect_swdl_Core_enableCRC", 1).value);
    ask(*p, "create empty 2", 1);
    std::string const line = "DeviceController(requestCreateDataObject): data obj=empty, size(info data "
                             "obj/stream)=0h/0h, type=2h, CRC(stream)=FFFFFFFFh";
    EXPECT_TRUE(waitSlog("hu-omap", line));
    EXPECT_EQ(0, slog("hu-omap", line + " (disabled)"));
}

TEST_F(AgentWorld, AKilledProbeLosesItsSessionsAndTheAgentEndsOnTerm)
{
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1\nregister 2", 2);
    // Killed while its request is served (a delay job of a minute).
    ASSERT_TRUE(p->writeLine("createActivate busy 2 Tag=DLY data=60000"));
    ASSERT_TRUE(waitSlog("hu-omap", "requestCreateAndActivateDataObject(busy, ID=20000001h)"));
    ASSERT_TRUE(p->kill(SIGKILL));
    p->wait();
    EXPECT_TRUE(waitSlog("hu-omap", "UNregisterCurrentObjectStatus: notify client session", 2));
    std::unique_ptr<Process> q = probe(true);
    EXPECT_EQ(std::vector<std::string>({"sent register 5", "created id=0x20000002 name=after module=0"}),
              ask(*q, "register 5\ncreate after 2", 2));
    EXPECT_EQ(std::vector<std::string>({"sent delete 0x20000001",
                                        status(5, "0x20000001", "error=0x0 progress=0 finished=0 report=0 deleted=1")}),
              ask(*q, "delete 0x20000001", 2));

    // SIGTERM ends both agents in order, the one with a job still running too.
    ASSERT_TRUE(omap->kill(SIGTERM));
    ASSERT_TRUE(jacinto->kill(SIGTERM));
    EXPECT_EQ(0, omap->wait(kWait));
    EXPECT_EQ(0, jacinto->wait(kWait));

    std::unique_ptr<Process> help = world.spawn("local", {World::binary("FlashAgent"), "--help"});
    std::vector<std::string> const usage = lines(*help, 3);
    EXPECT_EQ(std::vector<std::string>({"FlashAgent - the software-download core that does the real updates of the "
                                        "unit's components",
                                        "Usage:", "FlashAgent <OPTIONS>"}),
              usage);
    EXPECT_EQ(0, help->wait(kWait));
}
} // namespace agenttest
