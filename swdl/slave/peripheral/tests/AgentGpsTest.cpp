// FlashAgent on "hu-omap" updates the GPS receiver's model from a "GPS"
// object, as the master sends it.
#include "AgentWorld.hpp"
#include "GpsTestKit.hpp"

namespace agenttest
{
namespace
{
TEST_F(AgentWorld, GpsFirmwareIsFlashed)
{
    std::string const board = world.dir() + "/gps.board";
    std::ofstream(board) << "device gps /dev/ser3 image=" << world.dir() << "/gps.flash\n";
    devsim::test::HostProcess host(world, "hu-omap", {World::binary("swdl-sim"), "--board", "gps", "--file", board});
    ASSERT_TRUE(host.ready());
    gpstest::SGpsImage img;
    img.size = 20000;
    periph::writeBytes(world.fsRoot("hu-omap") + "/var/gps/fw.bin", img.bytes());

    std::unique_ptr<Process> p = probe(true);
    ask(*p, "register 1", 1);
    std::vector<std::string> const created =
        ask(*p, "createActivate gps 1 Tag=GPS_FLASH SourcePath=/var/gps/fw.bin JEDEC=00EF4016", 1);
    ASSERT_EQ(1u, created.size());
    // Status lines up to the one of the finished object.
    std::vector<std::string> reports;
    std::string l;
    while (p->readLine(l, 60000))
    {
        if (l.rfind("status reg=1 id=0x20000001 ", 0) == 0)
            reports.push_back(l);
        if (l.find("finished=1") != std::string::npos)
            break;
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(std::string::npos, reports.back().find("error=0x0 ")) << reports.back();
    // Progress in steps of 1 %, rising to 100 (the finished line itself reports none).
    int last = -1;
    size_t steps = 0;
    for (auto const& r : reports)
    {
        size_t const at = r.find("progress=");
        if (at == std::string::npos || r.find("finished=1") != std::string::npos)
            continue;
        int const percent = std::atoi(r.c_str() + at + 9);
        EXPECT_GE(percent, last) << r;
        steps += percent > last;
        last = percent;
    }
    EXPECT_EQ(100, last);
    EXPECT_GE(steps, 50u);
    EXPECT_EQ(img.bytes(), periph::readBytes(world.dir() + "/gps.flash", 0, img.size));
    EXPECT_NE(std::string::npos, host.command("status").find("magic ok, booted"));
}
} // namespace
} // namespace agenttest
