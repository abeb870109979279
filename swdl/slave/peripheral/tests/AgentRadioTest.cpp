// FlashAgent on the unit's cores with the DAB radio module's models on
// "hu-omap": the firmware arrives in two receive objects and is flashed by
// a third, as the master sends them.
#include "AgentWorld.hpp"
#include "PeriphTestKit.hpp"

namespace agenttest
{
namespace
{
class AgentRadio : public AgentWorld
{
protected:
    // One update: the image in two receive objects, then the flash object; each
    // ends without an error, the file holds this image alone and the chip has it.
    void radioUpdate(Process& p, periph::SImage const& img, std::string const& image, unsigned first);
};

void AgentRadio::radioUpdate(Process& p, periph::SImage const& img, std::string const& image, unsigned first)
{
    periph::Bytes const file = img.dabFile();
    size_t const cut = 20000;
    periph::writeBytes(world.fsRoot("hu-omap") + "/var/parts/p1", periph::Bytes(file.begin(), file.begin() + cut));
    periph::writeBytes(world.fsRoot("hu-omap") + "/var/parts/p2", periph::Bytes(file.begin() + cut, file.end()));
    char const* const objects[] = {"createActivate part1 1 Tag=SATURN_RECEIVE SourcePath=/var/parts/p1",
                                   "createActivate part2 1 Tag=SATURN_RECEIVE SourcePath=/var/parts/p2",
                                   "createActivate flash 2 Tag=SATURNDAB_FLASH"};
    for (unsigned i = 0; i < 3; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", first + i);
        std::vector<std::string> const created = ask(p, objects[i], 1);
        ASSERT_EQ(1u, created.size());
        EXPECT_EQ(0u, created[0].find(std::string("created id=") + id)) << created[0];
        std::vector<std::string> const reports = until(p, std::string("status reg=1 id=") + id + " error=");
        ASSERT_FALSE(reports.empty());
        EXPECT_NE(std::string::npos, reports.back().find("error=0x0 ")) << reports.back();
        EXPECT_NE(std::string::npos, reports.back().find("finished=1")) << reports.back();
    }
    EXPECT_EQ(file, periph::readBytes(world.fsRoot("hu-omap") + "/tmp/Saturn_FW.bin"));
    EXPECT_EQ(img.image(), periph::readBytes(image, 0, img.image().size()));
    EXPECT_TRUE(
        devsim::test::waitForLog(devsim::test::logPath(world, "hu-omap", "radio"), periph::storedRecord(img.image())));
}

TEST_F(AgentRadio, RadioFirmwareInTwoObjectsIsFlashedAndASecondUpdateStartsAfresh)
{
    std::string const board = world.dir() + "/radio.board";
    std::string const image = world.dir() + "/radio.img";
    std::ofstream(board) << "device radio-baseband /dev/spi20 variant=dab image=" << image << "\n";
    devsim::test::HostProcess host(world, "hu-omap", {World::binary("swdl-sim"), "--board", "radio", "--file", board});
    ASSERT_TRUE(host.ready());
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    periph::SImage const first;
    ASSERT_NO_FATAL_FAILURE(radioUpdate(*p, first, image, 0x20000001));
    // The same agent, a new image: its receive jobs start a new file.
    periph::SImage second;
    second.chunks = 3;
    ASSERT_NO_FATAL_FAILURE(radioUpdate(*p, second, image, 0x20000004));
}
TEST_F(AgentWorld, AReceiveThatHitsTheFileSizeLimitEndsWith3014)
{
    // The agent of "hu-omap" again, under a limit below the payload.
    omap.reset();
    omap = world.spawn(
        "hu-omap",
        {World::binary("swdl_periph_fsizelimit"), "150000", World::binary("FlashAgent"), "--tp=" + traceFile, kOmapMap},
        {"HOSTNAME=hu-omap"});
    periph::Bytes const payload = periph::pattern(300000, 9);
    periph::writeBytes(world.fsRoot("hu-omap") + "/var/parts/big", payload);
    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    std::vector<std::string> const created =
        ask(*p, "createActivate big 1 Tag=SATURN_RECEIVE SourcePath=/var/parts/big", 1);
    ASSERT_EQ(1u, created.size());
    std::vector<std::string> const reports = until(*p, "status reg=1 id=0x20000001 error=");
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(std::string::npos, reports.back().find("error=0x3014 ")) << reports.back();
    // What was written before the limit stays.
    EXPECT_EQ(periph::Bytes(payload.begin(), payload.begin() + 150000),
              periph::readBytes(world.fsRoot("hu-omap") + "/tmp/Saturn_FW.bin"));
}
} // namespace
} // namespace agenttest
