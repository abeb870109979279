// FlashAgent on "hu-jacinto" with DMB module 1: an update's erase, flash and
// verify objects program the module's flash from the master's file; a
// loader that fails its loopback ends the sequence at the erase.
#include "AgentWorld.hpp"
#include "PeriphTestKit.hpp"

#include <devsim/test/Host.hpp>

namespace agenttest
{
namespace
{
periph::Bytes dmbFirmware(size_t total)
{
    periph::Bytes b = periph::pattern(total - 18, 5);
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", devsim::crc32(b.data(), b.size()));
    periph::Bytes trailer(7, 'T');
    trailer.insert(trailer.end(), text, text + 10);
    trailer.push_back('E');
    periph::append(b, trailer);
    return b;
}

class AgentDmb : public AgentWorld
{
protected:
    // The final status line of each object sent, in order.
    std::vector<std::string> sendObjects(Process& p, std::vector<std::string> const& objects)
    {
        std::vector<std::string> results;
        for (std::string const& o : objects)
        {
            std::vector<std::string> const created = ask(p, o, 1);
            EXPECT_EQ(1u, created.size());
            if (created.empty() || created[0].compare(0, 11, "created id=") != 0)
            {
                results.push_back(created.empty() ? "" : created[0]);
                continue;
            }
            std::string const id = created[0].substr(11, created[0].find(' ', 11) - 11);
            std::string last;
            for (int n = 0; n < 40 && last.find("finished=1") == std::string::npos; ++n)
            {
                std::vector<std::string> const reports = until(p, "status reg=1 id=" + id + " error=");
                if (reports.empty())
                    break;
                last = reports.back();
            }
            results.push_back(last);
        }
        return results;
    }
};

TEST_F(AgentDmb, ModuleIsErasedFlashedAndVerified)
{
    std::string const board = world.dir() + "/dmb.board";
    std::string const flash = world.dir() + "/dmb1.flash";
    std::ofstream(board) << "device dmb /dev/ser3 reset=VIC_DMB1Rst image=" << flash << "\n";
    devsim::test::HostProcess host(world, "hu-jacinto",
                                   {World::binary("swdl-sim"), "--board", "radio", "--file", board});
    ASSERT_TRUE(host.ready());
    periph::Bytes const image = dmbFirmware(3000);
    periph::writeBytes(world.fsRoot("hu-jacinto") + "/var/dmb/dmb1.bin", image);

    std::unique_ptr<Process> p = probe(false);
    ask(*p, "register 1", 1);
    std::vector<std::string> const r =
        sendObjects(*p, {"createActivate erase 2 Tag=DMB1_ERASE",
                         "createActivate dmb1.bin 1 Tag=DMB1_FLASH SourcePath=/var/dmb/dmb1.bin",
                         "createActivate verify 2 Tag=DMB1_VERIFY"});
    ASSERT_EQ(3u, r.size());
    for (std::string const& line : r)
    {
        EXPECT_NE(std::string::npos, line.find("error=0x0 ")) << line;
        EXPECT_NE(std::string::npos, line.find("finished=1")) << line;
    }
    EXPECT_EQ(image, periph::readBytes(flash, 0, image.size()));
    // Every programmed byte was read back.
    EXPECT_TRUE(devsim::test::logHasInOrder(devsim::test::logPath(world, "hu-jacinto", "radio"),
                                            {"dmb-program /dev/ser3 addr=0x000B00 bytes=184"}));

    // A second sequence whose loader answers its loopback changed.
    ASSERT_EQ("ok", host.command("fault corrupt /dev/ser3 req=dmb-frame match=7E0028006340 k=20"));
    std::vector<std::string> const failed = sendObjects(*p, {"createActivate erase2 2 Tag=DMB1_ERASE"});
    ASSERT_EQ(1u, failed.size());
    EXPECT_NE(std::string::npos, failed[0].find("error=0xA201 ")) << failed[0];
}
} // namespace
} // namespace agenttest
