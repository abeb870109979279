// FlashAgent on the unit's cores with the on/off controller and a serial
// EEPROM on "hu-omap": both objects of an update are programmed as the
// master sends them; a controller image with a broken CRC is refused.
#include "AgentWorld.hpp"
#include "PeriphTestKit.hpp"

namespace agenttest
{
namespace
{
TEST_F(AgentWorld, OnOffControllerAndEepromAreProgrammed)
{
    std::string const board = world.dir() + "/pwc.board";
    std::string const flash = world.dir() + "/pwc.flash";
    std::string const eeprom = world.dir() + "/eeprom.img";
    std::ofstream(board) << "device avr /dev/spi31 entry=bootloader signature=1E9406 image=" << flash << "\n"
                         << "device eeprom25 /dev/spi10 kbit=64 page=32 image=" << eeprom << "\n";
    devsim::test::HostProcess host(world, "hu-omap", {World::binary("swdl-sim"), "--board", "radio", "--file", board});
    ASSERT_TRUE(host.ready());
    periph::Bytes const pwc = periph::pattern(3000, 21);
    periph::Bytes content(1000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = (uint8_t)i; // the probe's bytes=1000
    periph::Bytes broken = periph::withCrc(pwc);
    broken[10] ^= 0x01;
    periph::writeBytes(world.fsRoot("hu-omap") + "/var/parts/pwc.bin", periph::withCrc(pwc));
    periph::writeBytes(world.fsRoot("hu-omap") + "/var/parts/broken.bin", broken);

    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    struct
    {
        char const* object;
        char const* error;
    } const rows[] = {
        {"createActivate pwc 1 Tag=PWC SourcePath=/var/parts/pwc.bin", "error=0x0 "},
        {"createActivate eeprom 2 Tag=SPIEEPROM bytes=1000 MountPoint=/dev/spi10 Address=0 MemorySize=64 PageSize=32",
         "error=0x0 "},
        {"createActivate broken 1 Tag=PWC SourcePath=/var/parts/broken.bin", "error=0x3015 "},
    };
    for (int i = 0; i < 3; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", 0x20000001 + i);
        std::vector<std::string> const created = ask(*p, rows[i].object, 1);
        ASSERT_EQ(1u, created.size());
        EXPECT_EQ(0u, created[0].find(std::string("created id=") + id)) << created[0];
        // Progress reports, then the one that ends the object.
        std::string last;
        for (int n = 0; n < 20 && last.find("finished=1") == std::string::npos; ++n)
        {
            std::vector<std::string> const reports = until(*p, std::string("status reg=1 id=") + id + " error=");
            ASSERT_FALSE(reports.empty());
            last = reports.back();
        }
        EXPECT_NE(std::string::npos, last.find(rows[i].error)) << last;
        EXPECT_NE(std::string::npos, last.find("finished=1")) << last;
    }
    EXPECT_EQ(pwc, periph::readBytes(flash, 0, pwc.size()));
    EXPECT_EQ(content, periph::readBytes(eeprom, 0, content.size()));
    std::string const log = devsim::test::logPath(world, "hu-omap", "radio");
    EXPECT_TRUE(devsim::test::logHasInOrder(
        log, {"avr-boot /dev/spi31 state=bootloader", "spi /dev/spi31 mode=0 mosi=5AA50FF0 miso=FFFFFFFF",
              "avr-boot /dev/spi31 key=written", "avr-mode /dev/spi31 state=application"}));
    // The refused image never reached the controller: one switch only.
    int switches = 0;
    for (std::string const& t : devsim::test::logTexts(log))
        switches += t.find("mosi=5AA50FF0") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1, switches);
}
} // namespace
} // namespace agenttest
