// FlashAgent on "hu-omap" renews the satellite-radio module's firmware
// through the stand-in of its tuner driver: the notifications it registers,
// the module's initialisation, the upgrade request and the results of the
// driver's upgrade statuses. All rows run in one agent: the upgrade
// condition stays 2 for the process once a failure state was seen.
#include "DriverTestKit.hpp"

#include <devsim/Bytes.hpp>

#include <chrono>

namespace drivertest
{
namespace
{
std::vector<std::string> const kTunerKinds = {"sirius-", "drv-refused", "open /dev/sirius"};

std::string const kTuner = "/dev/siriustuner";

std::string upgradeLine(int condition, std::string const& path)
{
    return "sirius-upgrade " + kTuner + " condition=" + std::to_string(condition) + " path=" + path;
}

// The request record as the driver receives it, as the devctl device logs
// a run of more than 64 bytes.
std::string requestRecord(uint32_t condition, std::string const& path)
{
    periph::Bytes record = periph::le(condition, 4);
    record.insert(record.end(), path.begin(), path.end());
    record.resize(260, 0);
    return "devctl " + kTuner + " cmd=8104F08D " + devsim::TransactionLog::bytes("in", record) + " out=";
}

// The job polls the driver once a second: these rows run the agent ten
// times faster (its timers and sleeps), the first one below at the real period.
int const kScale = 10;
class ScaledDriverWorld : public DriverWorld
{
protected:
    ScaledDriverWorld() { agentEnv = {"ZY_TIME_SCALE=" + std::to_string(kScale)}; }
};

using Clock = std::chrono::steady_clock;
long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Three polls a second apart: the request with its first status, then one
// percentage, then the last one with the status that ends the job.
TEST_F(DriverWorld, SatelliteTunerIsPolledOnceASecond)
{
    periph::writeBytes(fsRoot() + "/var/xm/fw.bin", periph::pattern(5000, 7));
    startDrivers("device sirius-tuner /dev/siriustuner steps=state:2,percent:50,percent:100+status:0\n");
    auto const t0 = Clock::now();
    SOutcome const o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin");
    EXPECT_EQ("0x0", o.error);
    EXPECT_GE(msSince(t0), 2000);
    EXPECT_EQ(3u, logged({"sirius-status "}).size());
}

TEST_F(ScaledDriverWorld, SatelliteTunerUpgradeThroughTheDriver)
{
    periph::writeBytes(fsRoot() + "/var/xm/fw.bin", periph::pattern(5000, 7));
    // No driver: the job ends at once.
    SOutcome o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin");
    EXPECT_EQ("0x3011", o.error);
    // The error info in the trace and in the system log.
    EXPECT_EQ(2, slog("hu-omap", "possible reason=driver not started"));

    startDrivers("device sirius-tuner /dev/siriustuner steps=state:0,state:2,percent:50,percent:100+status:0\n");
    // Initialised, asked to upgrade, followed to its status.
    o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin");
    EXPECT_EQ("0x0", o.error);
    // The last percentage comes with the status, which ends the job.
    EXPECT_EQ((std::vector<int>{50}), o.progress);
    EXPECT_EQ((std::vector<std::string>{
                  "open /dev/siriustuner", // the check that the driver runs
                  "open /dev/siriustuner", "sirius-notify /dev/siriustuner set=01000040000000000000",
                  "sirius-status /dev/siriustuner pending=0", "sirius-state /dev/siriustuner value=0",
                  "sirius-init /dev/siriustuner", "sirius-status /dev/siriustuner pending=0",
                  "sirius-state /dev/siriustuner value=2", upgradeLine(1, "/var/xm/fw.bin"),
                  "sirius-status /dev/siriustuner pending=30", "sirius-percent /dev/siriustuner value=50",
                  "sirius-status /dev/siriustuner pending=30,62", "sirius-percent /dev/siriustuner value=100",
                  "sirius-upgrade-status /dev/siriustuner value=0"}),
              logged(kTunerKinds));
    EXPECT_EQ(std::vector<std::string>{requestRecord(1, "/var/xm/fw.bin")},
              logged({"devctl /dev/siriustuner cmd=8104F08D"}));

    // The driver's upgrade statuses: 7 (the module runs another version) fails.
    struct
    {
        int status;
        char const* error;
    } const statuses[] = {{0, "0x0"},    {4, "0x0"},    {6, "0x0"},    {8, "0x0"},    {7, "0x3019"},
                          {1, "0x3019"}, {2, "0x1203"}, {3, "0x3017"}, {5, "0x3017"}, {9, "0x3017"}};
    for (auto const& s : statuses)
    {
        control("set siriustuner steps status:" + std::to_string(s.status));
        o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin");
        EXPECT_EQ(s.error, o.error) << s.status;
    }
    EXPECT_EQ(2, slog("hu-omap", "FAILED - status=7(Upgrade finished (BrickBuster: incorrect version afer upgrade))"));

    // A failing devctl.
    control("set siriustuner refuse 400AF066");
    o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin");
    EXPECT_EQ("0x3013", o.error);
    EXPECT_EQ(2, slog("hu-omap", "FAILED with devctl(DCMD_ST_GET_STATUS), errno="));
    control("set siriustuner refuse none");

    // A path the request cannot hold whole: nothing is sent.
    std::string const dir = "/var/xm/";
    std::string const long256(256 - dir.size(), 'c'), long255(255 - dir.size(), 'd');
    control("set siriustuner steps state:2,status:0");
    o = run("fw.bin 1 Tag=SIRIUS MountPoint=" + dir + " SourcePath=" + long256);
    EXPECT_EQ("0x1203", o.error);
    EXPECT_EQ(std::vector<std::string>{}, logged({"sirius-", "drv-refused"}));

    // A failure state: condition 2 in this request and every later one.
    control("set siriustuner steps state:5,status:0");
    o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin");
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ(std::vector<std::string>{upgradeLine(2, "/var/xm/fw.bin")}, logged({"sirius-upgrade "}));
    EXPECT_EQ(1, slog("hu-omap", " Sirius: module not present!?"));
    control("set siriustuner steps state:2,status:0");
    o = run("fw.bin 1 Tag=SIRIUS MountPoint=" + dir + " SourcePath=" + long255);
    EXPECT_EQ("0x0", o.error);
    EXPECT_EQ(std::vector<std::string>{upgradeLine(2, dir + long255)}, logged({"sirius-upgrade "}));
    EXPECT_EQ(std::vector<std::string>{requestRecord(2, dir + long255)},
              logged({"devctl /dev/siriustuner cmd=8104F08D"}));
}

// 150 polls in a row without a new percentage (the first one, which sends
// the request, among them) end the job.
TEST_F(ScaledDriverWorld, SatelliteTunerWithoutProgressTimesOut)
{
    periph::writeBytes(fsRoot() + "/var/xm/fw.bin", periph::pattern(5000, 7));
    startDrivers("device sirius-tuner /dev/siriustuner steps=state:2\n");
    auto const t0 = Clock::now();
    SOutcome const o = run("fw.bin 1 Tag=SIRIUS MountPoint=/var/xm/ SourcePath=fw.bin", 200000);
    EXPECT_EQ("0x3016", o.error);
    EXPECT_LT(msSince(t0), 150000 / 2); // the agent's polls run on the scale
    std::vector<std::string> const polls = logged({"sirius-status "});
    EXPECT_EQ(150u, polls.size());
    EXPECT_EQ(std::vector<std::string>{upgradeLine(1, "/var/xm/fw.bin")}, logged({"sirius-upgrade "}));
    EXPECT_EQ(2, slog("hu-omap", "No heartbeat/progress info from Sirius update...")); // trace and system log
}
} // namespace
} // namespace drivertest
