// FlashAgent on the unit's cores with the tuner chip's models on "hu-omap":
// the tuner update's roads as the master starts them, through sgswdl-probe.
#include "AgentWorld.hpp"
#include "PeriphTestKit.hpp"

#include <chrono>
#include <csignal>

namespace agenttest
{
namespace
{
class AgentTuner : public AgentWorld
{
protected:
    // The roads' waits (seconds after resets and transfers, the flash status
    // polls) run ten times faster in the agent; CaymanUpdate.ReferenceClockStarts
    // keeps the real period.
    AgentTuner() { agentEnv = {"ZY_TIME_SCALE=10"}; }
    void startBoard()
    {
        std::string const board = world.dir() + "/tuner.board";
        std::ofstream(board) << "device refclock /dev/spi30\n"
                             << "device tuner /dev/i2c/i2c_3/hd variant=hd clock=DiranaRefClk image=" << hdImage()
                             << "\n"
                             << "device tuner /dev/spi20 variant=dmb clock=DiranaRefClk image=" << dmbImage() << "\n";
        host.reset(new devsim::test::HostProcess(world, "hu-omap",
                                                 {World::binary("swdl-sim"), "--board", "tuner", "--file", board}));
        ASSERT_TRUE(host->ready());
    }
    std::string hdImage() { return world.dir() + "/hd.img"; }
    std::string dmbImage() { return world.dir() + "/dmb.img"; }
    // The firmware as a file of the core and the download files' keys.
    std::string object(std::string const& name, std::string const& tag, periph::Bytes const& fw)
    {
        std::string const fs = world.fsRoot("hu-omap");
        periph::writeBytes(fs + "/var/tuner/" + name, fw);
        std::string line = "createActivate " + name + " 1 Tag=" + tag + " SourcePath=/var/tuner/" + name;
        for (int i = 1; i <= 7; ++i)
        {
            std::string const f = "/var/dirana/f" + std::to_string(i) + ".bin";
            periph::writeBytes(fs + f, periph::pattern(200 + i, 70 + i));
            line += " DiranaDlFile_" + std::to_string(i) + "=" + f;
        }
        return line;
    }
    // The object's final status line (the roads take minutes).
    std::string finished(Process& p, std::string const& id)
    {
        std::string l;
        auto const end = std::chrono::steady_clock::now() + std::chrono::minutes(6);
        while (std::chrono::steady_clock::now() < end)
            if (p.readLine(l, 60000) && l.find("status reg=1 id=" + id) == 0 &&
                l.find("finished=1") != std::string::npos)
                return l;
        return "";
    }
    // The model's record of the programmed flash.
    bool programmed(std::string const& path, size_t bytes)
    {
        return devsim::test::waitForLog(devsim::test::logPath(world, "hu-omap", "tuner"),
                                        "tu-programmed " + path + " bytes=" + std::to_string(bytes) + " crc=");
    }
    void TearDown() override
    {
        host.reset();
        AgentWorld::TearDown();
    }

    std::unique_ptr<devsim::test::HostProcess> host;
};

TEST_F(AgentTuner, HdOnItsRunningFirmware)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    periph::Bytes const fw = periph::pattern(300000, 4); // any size suits this road
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    std::vector<std::string> const created = ask(*p, object("hd.bin", "CaymanHD", fw), 1);
    ASSERT_EQ(1u, created.size());
    std::string const status = finished(*p, "0x20000001");
    EXPECT_NE(std::string::npos, status.find("error=0x0 ")) << status;
    EXPECT_EQ(1, slog("hu-omap", "HD successfully updated to FW version SAF3560-50001757-0D400033-V1103"));
    EXPECT_EQ(fw, periph::readBytes(hdImage(), 0, fw.size()));
    // Protection off for the transfer, on again after the reset.
    EXPECT_TRUE(devsim::test::logHasInOrder(devsim::test::logPath(world, "hu-omap", "tuner"),
                                            {"tu-step /dev/i2c/i2c_3/hd step=write-protection state=off",
                                             "tu-step /dev/i2c/i2c_3/hd step=segments count=148 bytes=300000",
                                             "tu-step /dev/i2c/i2c_3/hd step=flash-status status=1",
                                             "tu-step /dev/i2c/i2c_3/hd step=write-protection state=on"}));
    EXPECT_TRUE(programmed("/dev/i2c/i2c_3/hd", fw.size()));
}

TEST_F(AgentTuner, DmbThenHdOnTheBootLoader)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    periph::Bytes const dmb = periph::pattern(20000, 5);
    periph::Bytes const hd = periph::pattern(1 << 20, 6);
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    ASSERT_EQ(1u, ask(*p, object("dmb.bin", "CaymanDMB", dmb), 1).size());
    std::string status = finished(*p, "0x20000001");
    EXPECT_NE(std::string::npos, status.find("error=0x0 ")) << status;
    EXPECT_EQ(dmb, periph::readBytes(dmbImage(), 0, dmb.size()));
    EXPECT_EQ(1, slog("hu-omap", "DMB successfully updated"));
    // The DMB job left the bootstrap setting on: the HD job takes the loader.
    ASSERT_EQ(1u, ask(*p, object("hd.bin", "HD", hd), 1).size());
    status = finished(*p, "0x20000002");
    EXPECT_NE(std::string::npos, status.find("error=0x0 ")) << status;
    EXPECT_EQ(hd, periph::readBytes(hdImage(), 0, hd.size()));
    EXPECT_EQ(0, slog("hu-omap", "try an update using the old mechanism first"));
    EXPECT_EQ(1, slog("hu-omap", "HD version=SAF3560-50001757-0D400033-V1103 (alternative mechanism)"));
    EXPECT_TRUE(programmed("/dev/i2c/i2c_3/hd", hd.size()));
    EXPECT_TRUE(programmed("/dev/spi20", dmb.size()));
}
// The chip's waits at a fifth of their speed: long enough that an agent
// which sat one out would miss the bound of its stop.
class AgentTunerStop : public AgentTuner
{
protected:
    AgentTunerStop() { agentEnv = {"ZY_TIME_SCALE=2"}; }
};

TEST_F(AgentTunerStop, SigtermEndsTheAgentDuringTheChipsProgrammingWait)
{
    ASSERT_NO_FATAL_FAILURE(startBoard());
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    ASSERT_EQ(1u, ask(*p, object("hd.bin", "CaymanHD", periph::pattern(300000, 4)), 1).size());
    // A wait of 30 s on the chip's time, 15 s here.
    ASSERT_TRUE(waitSlog("hu-omap", "waiting 30s for HD to program data"));
    auto const sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(omap->kill(SIGTERM));
    EXPECT_EQ(0, omap->wait(kWait));
    auto const ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(1, slog("hu-omap", "the agent stops, update abandoned"));
    EXPECT_EQ(0, slog("hu-omap", "HD successfully updated"));
}
} // namespace
} // namespace agenttest
