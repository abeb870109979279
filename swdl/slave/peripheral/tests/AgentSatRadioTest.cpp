// FlashAgent on "hu-jacinto" with the satellite-radio module's model: the
// firmware arrives in a receive object and is flashed by a second one; a
// third with "Version" prints the module's version on the agent's output.
#include "AgentWorld.hpp"
#include "PeriphTestKit.hpp"

namespace agenttest
{
namespace
{
TEST_F(AgentWorld, SatRadioFirmwareIsFlashedAndTheVersionRead)
{
    std::string const board = world.dir() + "/satradio.board";
    std::string const image = world.dir() + "/satradio.flash";
    std::ofstream(board) << "device satradio /dev/ser4 size=131072 keepalive=50 image=" << image << "\n";
    devsim::test::HostProcess host(world, "hu-jacinto",
                                   {World::binary("swdl-sim"), "--board", "radio", "--file", board});
    ASSERT_TRUE(host.ready());
    periph::Bytes const file = periph::pattern(3000, 5);
    for (char const* node : {"hu-omap", "hu-jacinto"})
        periph::writeBytes(world.fsRoot(node) + "/var/parts/xm", file);

    std::unique_ptr<Process> p = probe(false);
    ask(*p, "register 1", 1);
    char const* const objects[] = {"createActivate part 1 Tag=XM_RECEIVE SourcePath=/var/parts/xm",
                                   "createActivate flash 2 Tag=XM_FLASH",
                                   "createActivate version 2 Tag=XM_FLASH Version=1"};
    for (int i = 0; i < 3; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", 0x70000001 + i);
        std::vector<std::string> const created = ask(*p, objects[i], 1);
        ASSERT_EQ(1u, created.size());
        EXPECT_EQ(0u, created[0].find(std::string("created id=") + id)) << created[0];
        std::vector<std::string> const reports = until(*p, std::string("status reg=1 id=") + id + " error=");
        ASSERT_FALSE(reports.empty());
        EXPECT_NE(std::string::npos, reports.back().find("error=0x0 ")) << reports.back();
        if (i == 1)
        {
            EXPECT_FALSE(std::filesystem::exists(world.fsRoot("hu-jacinto") + "/tmp/Sirius_XM_FW.bin"));
            EXPECT_EQ(file, periph::readBytes(image, 0, file.size()));
            EXPECT_TRUE(devsim::test::waitForLog(devsim::test::logPath(world, "hu-jacinto", "radio"),
                                                 "xm-restart /dev/ser4 bytes=3000"));
        }
    }
    std::string line;
    ASSERT_TRUE(jacinto->expect("Sirius Module Version:", &line, kWait));
    for (char const* want : {"ModuleType ", "ModuleHWRev ", "ModSWRev ", "SXIRev ", "BBRev ", "HDecRev ", "RFRev ",
                             "Capability Mask ", "Buffer Duration ", "SPLRev "})
    {
        ASSERT_TRUE(jacinto->readLine(line, kWait));
        EXPECT_EQ(0u, line.find(want)) << line;
    }
}
} // namespace
} // namespace agenttest
