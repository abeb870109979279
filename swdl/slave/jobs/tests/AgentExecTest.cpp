// The jobs that start programs in FlashAgent on "hu-omap", fed by
// sgswdl-probe: a script that runs while the agent answers, and the
// signature check at the agent's security level.
#include "../../service/tests/AgentWorld.hpp"

#include "ExecTestSupport.hpp"

#include <filesystem>

namespace
{
using agenttest::AgentWorld;
using agenttest::Process;
using namespace exectest;

class AgentExec : public AgentWorld
{
protected:
    void SetUp() override
    {
        // The key table the agents read at their start.
        writeAll(world.fsRoot("hu-omap") + "/etc/swdl/keys",
                 "2 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n", 0600);
        AgentWorld::SetUp();
    }
    std::string omapRoot() { return world.fsRoot("hu-omap"); }
    // The object's result line.
    static std::string finalStatus(Process& p, std::string const& id)
    {
        std::string l;
        while (p.readLine(l, agenttest::kWait))
        {
            if (l.find("status reg=3 id=" + id) == 0 && l.find("finished=1") != std::string::npos)
            {
                return l;
            }
        }
        return "no result of " + id;
    }
};

TEST_F(AgentExec, AFileScriptRunsWhileTheAgentAnswers)
{
    std::string const shm = world.nodeDir("hu-omap") + "/shm";
    std::filesystem::create_directories(shm);
    // Waits (bounded) for a file the test makes once the agent has answered.
    writeAll(shm + "/wait.sh",
             "echo > \"$PLAT_FS_ROOT/running\"\n"
             "n=0; while [ ! -e \"$PLAT_FS_ROOT/go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); "
             "done\n"
             "[ -e \"$PLAT_FS_ROOT/go\" ]\n");
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 3", 1);
    std::vector<std::string> const created =
        ask(*p, "createActivate wait.sh 1 Tag=SCR EvalResult=True MountPoint=/ SourcePath=dev/shmem/wait.sh", 1);
    ASSERT_EQ(1u, created.size());
    ASSERT_EQ(0u, created[0].find("created id=0x20000001"));
    ASSERT_TRUE(fwtest::waitUntil([&] { return exists(omapRoot() + "/running"); }, plat::test::scaledTimeout(30000)));
    // A request while the script runs is answered.
    EXPECT_TRUE(p->writeLine("create other 2 Tag=NOP"));
    std::vector<std::string> const other = until(*p, "created id=0x20000002");
    EXPECT_FALSE(exists(omapRoot() + "/go"));
    writeAll(omapRoot() + "/go", "");
    EXPECT_EQ(0u, finalStatus(*p, "0x20000001").find("status reg=3 id=0x20000001 error=0x0 "));
}

TEST_F(AgentExec, AWrongSignatureAtLevelThreeStartsNothing)
{
    writeAll(omapRoot() + "/mnt/app/app.sh", "#!/bin/sh\necho > \"$PLAT_FS_ROOT/started\"\n", 0755);
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 3", 1);
    // CRC-32 and MD5 of that file, from independent tools; a signature of zeros.
    ask(*p,
        "createActivate app.sh 2 Tag=EXEC MountPoint=/mnt/app SourcePath=/app.sh Name=app CRC32=0371BF75 "
        "MD5=B83017844235F8713FD59E555171F93D "
        "Signature=00000000000000000000000000000000",
        1);
    EXPECT_EQ(0u, finalStatus(*p, "0x20000001").find("status reg=3 id=0x20000001 error=0x3027 "));
    EXPECT_TRUE(waitSlog("hu-omap", "StartApp: AES NOK (MD5 does not match decypted signature)"));
    EXPECT_FALSE(exists(omapRoot() + "/started"));
}
} // namespace
