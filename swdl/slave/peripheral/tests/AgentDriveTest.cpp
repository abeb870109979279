// FlashAgent on "hu-omap" renews the optical drive's firmware through the
// stand-in of its flash service: the order it writes when the drive is
// ready, the door and reset commands, and the end each status record of
// the drive leads to.
#include "DriverTestKit.hpp"

namespace drivertest
{
namespace
{
std::vector<std::string> const kDriveKinds = {"drive-", "open /dev/ddrv/updd", "close /dev/ddrv/updd"};

std::string const kFirmware = "/var/drive/fw.bin";
std::string const kObject = "fw 1 Tag=DRIVE MountPoint=/var/drive/ SourcePath=fw.bin";

std::string status(char const* hex)
{
    return std::string("drive-status /dev/ddrv/updd data=") + hex;
}
std::string order(std::string const& text)
{
    return "drive-order /dev/ddrv/updd text=" + text;
}
std::string const kReset = "drive-cmd /dev/ddrv/cmdd text=d-reset";
std::string const kEject = "drive-cmd /dev/ddrv/cmdd text=d-eload";

class DriveWorld : public DriverWorld
{
protected:
    // The job closes the update node when it is destroyed, after it has
    // reported its end: an object's run ends once its log has a close for
    // every open, so no close is missing here or lands in the next run.
    SOutcome run(std::string const& object)
    {
        SOutcome const o = DriverWorld::run(object);
        auto const count = [&](std::string const& what) { return logged({what}).size(); };
        EXPECT_TRUE(fwtest::waitUntil([&] { return count("open /dev/ddrv/updd") == count("close /dev/ddrv/updd"); },
                                      plat::test::scaledTimeout(kWait)))
            << object << ": the update node was left open";
        return o;
    }
    // The drive's status records before and after the order.
    void script(char const* before, char const* after)
    {
        control(std::string("set updd before ") + before);
        control(std::string("set updd after ") + after);
    }
    // The drive's commands, status reads and the order of the last object.
    std::vector<std::string> drive() { return logged({"drive-", "open /dev/ddrv/updd", "close /dev/ddrv/updd"}); }
    std::vector<std::string> commands() { return logged({"drive-cmd "}); }
};

// The job's pauses (2 s after an order, 200 ms between status polls) run
// ten times faster in the agent here; DriveAt99PercentIsTakenAsFinished
// keeps the real period.
class ScaledDriveWorld : public DriveWorld
{
protected:
    ScaledDriveWorld() { agentEnv = {"ZY_TIME_SCALE=10"}; }
};

TEST_F(ScaledDriveWorld, DriveFirmwareThroughTheFlashService)
{
    startDrivers("device mechupd-updd /dev/ddrv/updd\ndevice mechupd-cmdd /dev/ddrv/cmdd\n");
    periph::writeBytes(fsRoot() + kFirmware, periph::pattern(3000, 4));

    // A pending error at the first check counts as ready.
    script("00EB00", "000100");
    SOutcome o = run(kObject);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ((std::vector<std::string>{"open /dev/ddrv/updd", status("00EB00"), order(kFirmware), status("000100"),
                                        kReset, "close /dev/ddrv/updd"}),
              drive());
    EXPECT_EQ(1, slog("hu-omap", "[SWDL] Drive Upd: pending error from last update (status=0/0h, category=235/EBh)"));

    // Ready, running, finished: the progress, then the reset.
    script("000100", "320000,000100");
    o = run(kObject);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ((std::vector<int>{50, 100}), o.progress);
    EXPECT_EQ((std::vector<std::string>{"open /dev/ddrv/updd", status("000100"), order(kFirmware), status("320000"),
                                        status("000100"), kReset, "close /dev/ddrv/updd"}),
              drive());

    struct
    {
        char const* what;
        char const* after;
        char const* args; // the object's further parameters
        char const* error;
        std::vector<std::string> commands;
    } const rows[] = {
        {"no restart", "000100", " Restart=no", "0x0", {}},
        {"door", "F3EC00,000100", "", "0x0", {kEject, kReset}},
        {"wrong side after the start", "EFCE00", "", "0x0", {kReset}},
        {"wrong side, other detail", "01CE00", "", "0x3016", {}},
        {"same version", "FAD800", "", "0x0", {kReset}},
        {"recoverable error", "05D800", "", "0x3016", {}},
        {"fatal", "07EB00", "", "0x3016", {}},
        {"unknown category", "007700", "", "0x3017", {}},
    };
    for (auto const& r : rows)
    {
        script("000100", r.after);
        o = run(kObject + r.args);
        EXPECT_EQ(r.error, o.error) << r.what;
        EXPECT_EQ(r.commands, commands()) << r.what;
        EXPECT_EQ(std::vector<std::string>{order(kFirmware)}, logged({"drive-order "})) << r.what;
    }

    // A wrong firmware side at the first check: the order, then the reset.
    script("EFCE00", "EFCE00");
    o = run(kObject);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ((std::vector<std::string>{"open /dev/ddrv/updd", status("EFCE00"), order(kFirmware), status("EFCE00"),
                                        kReset, "close /dev/ddrv/updd"}),
              drive());

    // "Args": its text is the order, no file is checked; "Checksum" follows the path.
    script("000100", "000100");
    o = run("fw 1 Tag=DRIVE Args=--image=/dev/shmem/none.bin");
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ(std::vector<std::string>{order("--image=/dev/shmem/none.bin")}, logged({"drive-order "}));
    o = run(kObject + " Checksum=1A2B3C4D");
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ(std::vector<std::string>{order(kFirmware + " 1A2B3C4D")}, logged({"drive-order "}));
    // The order with its NUL, as one write.
    EXPECT_EQ(
        std::vector<std::string>{"dev-w /dev/ddrv/updd data=2F7661722F64726976652F66772E62696E20314132423343344400"},
        logged({"dev-w /dev/ddrv/updd"}));

    // A missing firmware file: no order.
    o = run("fw 1 Tag=DRIVE MountPoint=/var/drive/ SourcePath=missing.bin");
    EXPECT_EQ("0x1203", o.error);
    EXPECT_EQ(std::vector<std::string>{}, logged({"drive-order ", "drive-cmd "}));

    // A failed read closes the node; the next poll opens it again. The
    // stand-in may see the old handle's close after the new open.
    control("fault nak updd req=dev-r count=1");
    o = run(kObject);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ(2u, logged({"open /dev/ddrv/updd"}).size());
    EXPECT_EQ((std::vector<std::string>{status("000100"), order(kFirmware), status("000100"), kReset}),
              logged({"drive-"}));

    // An update node that does not open: eleven tries.
    control("power updd off");
    o = run(kObject);
    EXPECT_EQ("0x3017", o.error);
    EXPECT_EQ(1, slog("hu-omap", "[SWDL] Drive Upd: Cannot open IO-channel! 11/10 retries already"));
    EXPECT_EQ(0, slog("hu-omap", "[SWDL] Drive Upd: Cannot open IO-channel! 12/10 retries already"));
    EXPECT_EQ(std::vector<std::string>{}, drive());
}

// A drive that stays at 99 % for 100 polls is taken as finished.
TEST_F(DriveWorld, DriveAt99PercentIsTakenAsFinished)
{
    startDrivers("device mechupd-updd /dev/ddrv/updd after=630000\ndevice mechupd-cmdd /dev/ddrv/cmdd\n");
    periph::writeBytes(fsRoot() + kFirmware, periph::pattern(3000, 4));
    SOutcome const o = run(kObject);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ((std::vector<int>{99, 100}), o.progress);
    std::vector<std::string> const polls = logged({"drive-status /dev/ddrv/updd data=630000"});
    EXPECT_EQ(100u, polls.size());
    EXPECT_EQ(std::vector<std::string>{kReset}, commands());
    EXPECT_EQ(1, slog("hu-omap", "[SWDL] Drive Upd: progress remaining at 99% => hack: fake finished!"));
}
} // namespace
} // namespace drivertest
