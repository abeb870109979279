// FlashAgent on "hu-omap" renews the MOST network controller's firmware
// through the stand-in of its flash driver: the driver's calls in order,
// the progress it reports, retries of a flash-process error and the
// failures, each ending in 0x3017.
#include "DriverTestKit.hpp"

namespace drivertest
{
namespace
{
std::vector<std::string> const kInicKinds = {"inic-", "drv-refused", "open /dev/inic"};

std::vector<std::string> inicRun(std::string const& path, std::vector<int> const& polls)
{
    std::vector<std::string> out = {"open /dev/inic/flasher", "inic-start /dev/inic/flasher",
                                    "inic-load /dev/inic/flasher path=" + path, "inic-program /dev/inic/flasher"};
    for (int v : polls)
        out.push_back("inic-progress /dev/inic/flasher value=" + std::to_string(v));
    out.push_back("inic-stop /dev/inic/flasher");
    return out;
}

TEST_F(DriverWorld, InicFirmwareThroughTheFlashDriver)
{
    startDrivers("device inic-flasher /dev/inic/flasher progress=0,35,70,100,200\n");
    periph::writeBytes(fsRoot() + "/var/inic/inic.bin", periph::pattern(1000, 3));

    // A whole run: one start, one load, one programming command, five polls.
    SOutcome o = run("inic.bin 1 Tag=INIC MountPoint=/var/inic/");
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ((std::vector<int>{0, 35, 70, 100}), o.progress);
    EXPECT_EQ(inicRun("/var/inic/inic.bin", {0, 35, 70, 100, 200}), logged(kInicKinds));
    // The load record: the path and its NUL, nothing more.
    std::vector<std::string> const load = logged({"devctl /dev/inic/flasher cmd=80C80504"});
    ASSERT_EQ(1u, load.size());
    EXPECT_EQ("devctl /dev/inic/flasher cmd=80C80504 in=2F7661722F696E69632F696E69632E62696E00 out=", load[0]);
    EXPECT_EQ(1, slog("hu-omap", "[SWDL] Inic Update: processEvent: INIC flash process finished"));

    // 150 counts as 100 % and the polls go on.
    control("set flasher progress 40,150,200");
    o = run("inic.bin 1 Tag=INIC MountPoint=/var/inic/");
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ((std::vector<int>{40}), o.progress);
    EXPECT_EQ(inicRun("/var/inic/inic.bin", {40, 150, 200}), logged(kInicKinds));
    EXPECT_EQ(2, slog("hu-omap", "INIC flash progress: 100%")); // and the first run's

    // A flash-process error three times: the start sequence three times.
    control("set flasher progress 201");
    o = run("inic.bin 1 Tag=INIC MountPoint=/var/inic/");
    EXPECT_EQ("0x3017", o.error);
    std::vector<std::string> three;
    for (int i = 0; i < 3; ++i)
        for (std::string const& t : inicRun("/var/inic/inic.bin", {201}))
            three.push_back(t);
    EXPECT_EQ(three, logged(kInicKinds));
    EXPECT_EQ(1, slog("hu-omap", "Retry: 0 error: 7"));
    EXPECT_EQ(1, slog("hu-omap", "Retry: 1 error: 7"));
    EXPECT_EQ(0, slog("hu-omap", "Retry: 2 error: 7"));
    EXPECT_EQ(2, slog("hu-omap", "Retry INIC update"));

    // A refused load after the start: the stop before the end.
    control("set flasher progress 200");
    control("set flasher refuse 80C80504");
    o = run("inic.bin 1 Tag=INIC MountPoint=/var/inic/");
    EXPECT_EQ("0x3017", o.error);
    EXPECT_EQ((std::vector<std::string>{"open /dev/inic/flasher", "inic-start /dev/inic/flasher",
                                        "drv-refused /dev/inic/flasher cmd=80C80504 why=refused",
                                        "inic-stop /dev/inic/flasher"}),
              logged(kInicKinds));
    control("set flasher refuse none");

    // A missing file: the node is never opened.
    o = run("missing.bin 1 Tag=INIC MountPoint=/var/inic/");
    EXPECT_EQ("0x3017", o.error);
    EXPECT_EQ(std::vector<std::string>{}, logged(kInicKinds));
    EXPECT_EQ(1, slog("hu-omap", "[SWDL] Inic Update: startUpdate Could not open file /var/inic/missing.bin!"));

    // 199 characters fit the record with the NUL; 200 do not.
    std::string const dir = "/var/inic/";
    std::string const name199(199 - dir.size(), 'a'), name200(200 - dir.size(), 'b');
    periph::writeBytes(fsRoot() + dir + name199, periph::pattern(10, 1));
    periph::writeBytes(fsRoot() + dir + name200, periph::pattern(10, 2));
    o = run(name199 + " 1 Tag=INIC MountPoint=" + dir);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ(inicRun(dir + name199, {200}), logged(kInicKinds));
    o = run(name200 + " 1 Tag=INIC MountPoint=" + dir);
    EXPECT_EQ("0x3017", o.error);
    EXPECT_EQ(std::vector<std::string>{}, logged(kInicKinds));

    // The node not served.
    control("power flasher off");
    o = run("inic.bin 1 Tag=INIC MountPoint=/var/inic/");
    EXPECT_EQ("0x3017", o.error);
    EXPECT_EQ(std::vector<std::string>{}, logged({"inic-"}));
    EXPECT_TRUE(waitSlog("hu-omap", "[SWDL] Inic Update: startUpdate Error in opening flash driver ("));
}
} // namespace
} // namespace drivertest
