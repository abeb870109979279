// FlashAgent on both cores, driven by sgswdl-probe on "hu-omap".
#include "AgentWorld.hpp"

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
