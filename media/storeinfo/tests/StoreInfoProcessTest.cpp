// storeinfo between real processes: the name registry, the NAND model
// (nand-model), the service and mediainfo-probe clients. What the service
// did is read from its traces in the system log, what reached the device
// from the model's transaction log.
#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <model/ZyServices.hpp>

#include <gtest/gtest.h>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

char const kSerial[] = "NAND-TEST-0042";

class StoreInfoProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld);
        ASSERT_TRUE(mRegistry);
        mTraceFile = mWorld.dir() + "/storeinfo.tp";
        std::ofstream(mTraceFile) << "ZyTracePersistence 1.1.0\nsys_media ff 04\n";
    }
    void TearDown() override
    {
        if (HasFailure() && mService)
        {
            for (std::string const& t : fwtest::slogTexts(mWorld, mService->pid()))
                std::printf("storeinfo: %s\n", t.c_str());
        }
    }

    // The model with three partitions.
    void startModel()
    {
        std::vector<std::string> const argv = {World::binary("nand-model"),
                                               "--serial",
                                               mModelSerial,
                                               "--partition",
                                               "t177:2048",
                                               "--partition",
                                               "t178.1:4096",
                                               "--partition",
                                               "t178.2:2048"};
        mModel.reset(new devsim::test::HostProcess(mWorld, "local", argv, 60000));
        mLog = devsim::test::logPath(mWorld, "local", "nand-model");
    }
    void model(std::string const& command) { ASSERT_EQ("ok", mModel->command(command)) << command; }

    void startService() { mService = mWorld.spawn("local", {World::binary("storeinfo"), "--tp=" + mTraceFile}); }

    std::unique_ptr<Process> probe()
    {
        std::unique_ptr<Process> p = mWorld.spawn("local", {World::binary("mediainfo-probe")});
        EXPECT_TRUE(p->expect("ready", nullptr, 30000));
        EXPECT_TRUE(p->expect("connected", nullptr, 30000));
        return p;
    }

    // Sends command and gives the answer line that follows "sent N".
    static std::string ask(Process& p, std::string const& command, int timeoutMs = 20000)
    {
        EXPECT_TRUE(p.writeLine(command));
        std::string line;
        if (!p.readLine(line, timeoutMs))
            return "(no line)";
        if (line.compare(0, 5, "sent ") != 0)
            return line;
        return p.readLine(line, timeoutMs) ? line : "(no line)";
    }
    // A partitions answer: its head line and its records.
    static std::vector<std::string> askPartitions(Process& p, std::string const& name, int timeoutMs = 20000)
    {
        std::vector<std::string> out = {ask(p, "partitions " + name, timeoutMs)};
        std::size_t const at = out[0].find(" count=");
        int const n = at == std::string::npos ? 0 : std::atoi(out[0].c_str() + at + 7);
        std::string line;
        for (int i = 0; i < n && p.readLine(line, timeoutMs); ++i)
            out.push_back(line);
        return out;
    }

    int slog(std::string const& needle) { return fwtest::countSlog(mWorld, mService->pid(), needle); }
    // The service's traces go to the system log.
    bool traced(std::string const& needle, int count = 1)
    {
        return fwtest::waitUntil([&] { return slog(needle) >= count; }, plat::test::scaledTimeout(10000));
    }
    int logged(std::string const& prefix)
    {
        int n = 0;
        for (std::string const& t : devsim::test::logTexts(mLog))
            n += t.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    // The next n lines of the probe.
    static std::vector<std::string> lines(Process& p, int n, int timeoutMs = 20000)
    {
        std::vector<std::string> out;
        std::string line;
        while (static_cast<int>(out.size()) < n && p.readLine(line, timeoutMs))
            out.push_back(line);
        return out;
    }
    // The record line of a mounted partition, with the image's figures.
    std::string record(std::string const& device, std::string const& mountPoint)
    {
        return "partition " + device + " on=" + mountPoint + " valid=1 type=ext4 " + figures(device);
    }

    // "size=BYTES free=BYTES" of a partition's image as dumpe2fs reads it.
    std::string figures(std::string const& device)
    {
        std::string const image = mWorld.fsRoot("local") + device;
        std::string const cmd = "dumpe2fs -h '" + image + "' 2>/dev/null";
        FILE* f = popen(cmd.c_str(), "r");
        if (f == nullptr)
            return "";
        unsigned long long blocks = 0, freeBlocks = 0, blockSize = 0;
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr)
        {
            std::sscanf(buf, "Block count: %llu", &blocks);
            std::sscanf(buf, "Free blocks: %llu", &freeBlocks);
            std::sscanf(buf, "Block size: %llu", &blockSize);
        }
        pclose(f);
        return "size=" + std::to_string(blocks * blockSize) + " free=" + std::to_string(freeBlocks * blockSize);
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry, mService;
    std::unique_ptr<devsim::test::HostProcess> mModel;
    std::string mLog, mTraceFile;
    std::string mModelSerial = kSerial;
};

std::string nandLine(std::string const& serial)
{
    // 0x00100000 blocks of 0x1000 bytes: 4 GiB, past 32 bits.
    return "nand result=1 size=4294967296 serial=" + serial;
}

TEST_F(StoreInfoProcess, NandInfoOnceFromTheDeviceThenFromTheCache)
{
    startModel();
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ(nandLine(kSerial), ask(*p, "nand"));
    EXPECT_EQ(nandLine(kSerial), ask(*p, "nand"));
    EXPECT_TRUE(traced("Nand info request : use cache"));
    EXPECT_EQ(1, logged("devctl /dev/sda0 cmd=40600C00"));
    EXPECT_EQ(1, logged("devctl /dev/sda0 cmd=41000C0B"));
    // The hard-disk request is not served here: the interface's error alone.
    EXPECT_EQ("failed harddisk " + std::to_string(ZyServices::RESULT_REQUEST_ERROR), ask(*p, "harddisk"));
    // An error answer holds no response: its "Result" is reported, a value
    // of none.
    EXPECT_EQ(std::vector<std::string>{"harddisk result=0"}, lines(*p, 1));
    EXPECT_TRUE(fwtest::waitUntil(
        [&] { return fwtest::countSlog(mWorld, p->pid(), "parameter Result_NoResponse accessed") > 0; },
        plat::test::scaledTimeout(10000)));

    EXPECT_TRUE(traced("[StoreInfo] : 'TestHarddiskConnection' DSYSMediaInfo SI request is not supported!"));
}

TEST_F(StoreInfoProcess, NandInfoFailures)
{
    // Without the device the open fails.
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ("nand result=2 size=0 serial=", ask(*p, "nand"));
    EXPECT_TRUE(traced("open() </dev/sda0> failed with <No such file or directory>"));

    // A failing DEVINFO fails the request; a failing serial number gives
    // "UNKNOWN_SN" (the first devctl of the job is DEVINFO, the second
    // the serial number).
    startModel();
    model("fault busy sda0 req=devctl count=1");
    EXPECT_EQ("nand result=2 size=0 serial=", ask(*p, "nand"));
    EXPECT_TRUE(traced("'DCMD_CAM_DEVINFO' devctl failed (ret 16 <Device or resource busy>"));
    model("fault busy sda0 req=devctl nth=2 count=1");
    EXPECT_EQ(nandLine("UNKNOWN_SN"), ask(*p, "nand"));
    EXPECT_TRUE(traced("'DCMD_CAM_DEV_SERIAL_NUMBER' devctl failed (ret 16 <Device or resource busy>"));
    // Cached as read.
    EXPECT_EQ(nandLine("UNKNOWN_SN"), ask(*p, "nand"));
}

TEST_F(StoreInfoProcess, AnUnterminatedSerialIsReadUpToItsBuffer)
{
    std::string const serial(300, 'S');
    mModelSerial = serial;
    startModel();
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ(nandLine(serial.substr(0, 255)), ask(*p, "nand"));
}

TEST_F(StoreInfoProcess, PartitionsByNameAndAll)
{
    startModel();
    model("mount t177 /fs/sys");
    model("mount t178.1 /fs/data");
    startService();
    std::unique_ptr<Process> p = probe();
    std::string const sys = record("/dev/sda0t177", "/fs/sys");
    std::string const data = record("/dev/sda0t178.1", "/fs/data");
    std::string const unmounted = "partition /dev/sda0t178.2 on= valid=0 type= size=0 free=0";

    struct
    {
        char const* setup; // a model command before the request, or null
        char const* name;
        std::vector<std::string> answer;
    } const cases[] = {
        {nullptr, "/fs/sys", {"partitions result=1 error=0 count=1", sys}},
        {nullptr, "/fs/data/a/b", {"partitions result=1 error=0 count=1", data}},
        {nullptr, "/fs/database", {"partitions result=3 error=0 count=0"}},
        {nullptr, "/dev/sda0t177", {"partitions result=1 error=0 count=1", sys}},
        {nullptr, "/dev/sda0t178.2", {"partitions result=3 error=0 count=1", unmounted}},
        {nullptr, "/nowhere", {"partitions result=3 error=0 count=0"}},
        {nullptr, "", {"partitions result=1 error=0 count=2", sys, data}},
        // A mount point reported with a final '/' is stored without it.
        {"mounted-by t177 /fs/sys/", "/fs/sys", {"partitions result=1 error=0 count=1", sys}},
        // One reported as "/" is none.
        {"mounted-by t178.1 /",
         "/dev/sda0t178.1",
         {"partitions result=3 error=0 count=1", "partition /dev/sda0t178.1 on= valid=0 type= size=0 free=0"}},
        {"mounted-by t178.1 table", "/fs/data", {"partitions result=1 error=0 count=1", data}},
        // A moved mount point is found after the update.
        {"mounted-by t177 table", "/fs/sys", {"partitions result=1 error=0 count=1", sys}},
        {"mount t178.1 /fs/moved",
         "/fs/moved/x",
         {"partitions result=1 error=0 count=1", record("/dev/sda0t178.1", "/fs/moved")}},
        {nullptr, "/fs/data", {"partitions result=3 error=0 count=0"}},
        {"umount t177", "", {"partitions result=1 error=0 count=1", record("/dev/sda0t178.1", "/fs/moved")}},
        {"umount t178.1", "", {"partitions result=1 error=0 count=0"}},
    };
    for (auto const& c : cases)
    {
        if (c.setup != nullptr)
            model(c.setup);
        EXPECT_EQ(c.answer, askPartitions(*p, c.name)) << (c.setup ? c.setup : "") << " / " << c.name;
    }
    EXPECT_TRUE(traced("Unable to provide information on all partitions, none partition is mounted"));
    EXPECT_TRUE(traced("Requested information on '/fs/sys' NAND partition"));
    EXPECT_TRUE(traced("Requested information on all NAND partitions"));
}

TEST_F(StoreInfoProcess, ARemovedPartitionIsScannedAgain)
{
    startModel();
    model("mount t177 /fs/sys");
    model("mount t178.1 /fs/data");
    startService();
    std::unique_ptr<Process> p = probe();
    // in the order "/dev" lists them
    std::vector<std::string> both = askPartitions(*p, "");
    std::sort(both.begin() + std::min<std::ptrdiff_t>(1, std::ptrdiff_t(both.size())), both.end());
    EXPECT_EQ((std::vector<std::string>{"partitions result=1 error=0 count=2", record("/dev/sda0t177", "/fs/sys"),
                                        record("/dev/sda0t178.1", "/fs/data")}),
              both);
    EXPECT_EQ(1, slog("<sda0t178.1> NAND partition detected"));
    model("remove t178.1");
    // The request that finds the device gone fails and resets the manager ...
    EXPECT_EQ(std::vector<std::string>{"partitions result=2 error=0 count=0"}, askPartitions(*p, ""));
    EXPECT_TRUE(traced("/dev/sda0t178.1 NAND device is not available"));
    // ... and every later one scans "/dev" again and answers what is there.
    std::vector<std::string> const rest = {"partitions result=1 error=0 count=1", record("/dev/sda0t177", "/fs/sys")};
    EXPECT_EQ(rest, askPartitions(*p, ""));
    EXPECT_EQ(rest, askPartitions(*p, ""));
    EXPECT_EQ(1, slog("<sda0t178.1> NAND partition detected"));
    EXPECT_EQ(2, slog("<sda0t177> NAND partition detected"));
}

TEST_F(StoreInfoProcess, WithoutTheDeviceEntryNoPartitionIsAvailable)
{
    // Partition images in the world's "/dev", but no "sda0" served.
    std::string const dev = mWorld.fsRoot("local") + "/dev";
    ASSERT_EQ(0, ::mkdir(dev.c_str(), 0755));
    std::ofstream(dev + "/sda0t177") << "image";
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ(std::vector<std::string>({"partitions result=3 error=0 count=0"}), askPartitions(*p, "/dev/sda0t177"));
    EXPECT_EQ(std::vector<std::string>({"partitions result=3 error=0 count=0"}), askPartitions(*p, ""));
    EXPECT_TRUE(traced("<sda0> prefix : NAND devices were not found"));
}

// A held MOUNTED_BY ends at the 5 s kernel time-out; the NAND requests
// made meanwhile wait for the worker: two jobs, the second answers from
// the cache without the device.
TEST_F(StoreInfoProcess, AHangingDeviceEndsAtTheKernelTimeOut)
{
    startModel();
    model("mount t177 /fs/sys");
    model("fault timeout sda0t177 req=devctl count=1");
    startService();
    std::unique_ptr<Process> p = probe();
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(p->writeLine("partitions"));
    ASSERT_TRUE(p->writeLine("nand"));
    ASSERT_TRUE(p->writeLine("nand"));
    std::vector<std::string> got = lines(*p, 6, 30000);
    auto const took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ((std::vector<std::string>{"sent 1", "sent 2", "sent 3", "partitions result=2 error=0 count=0",
                                        nandLine(kSerial), nandLine(kSerial)}),
              got);
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_TRUE(traced("devctl DCMD_FSYS_MOUNTED_BY failed with <Connection timed out>"));
    EXPECT_EQ(1, logged("devctl /dev/sda0 cmd=40600C00"));
    EXPECT_EQ(0, slog("Nand info request : use cache"));
    EXPECT_EQ(2, slog("Response to nand info request (session id "));
}

TEST_F(StoreInfoProcess, DebugCommandsAskTheOwnService)
{
    fwtest::CTraceTool tool(mWorld);
    ASSERT_TRUE(tool.start());
    startModel();
    model("mount t177 /fs/sys");
    startService();
    int const pid = mService->pid();
    ASSERT_TRUE(tool.waitForProcess(pid));
    // The trace client connects before the component that takes the
    // commands exists; until then a command is answered -1.
    ASSERT_TRUE(traced("vrpl_media_loader[mediainfo]: <StoreInfo.DSYSMediaInfo> component loaded"));
    fwtest::CTraceTool::SResult r = tool.call(pid, "sys_media_storeinfo_GetNANDInfos");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(0, r.value);
    EXPECT_TRUE(traced("[StoreInfo] ResponseGetNANDInfos[seqNr="));
    EXPECT_TRUE(traced(std::string("NAND size : 4294967296 bytes, S/N : <") + kSerial + ">"));
    r = tool.callWith(pid, "sys_media_storeinfo_GetNANDPartitionInfos", "partitionName=");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(0, r.value);
    EXPECT_TRUE(traced("Request information on all NAND partitions from trace client callback"));
    EXPECT_TRUE(traced("] : result <RESULT_SUCCESS>, errorCode <Success>"));
    EXPECT_TRUE(traced("FS info on <1> partitions :"));
    EXPECT_TRUE(traced("[StoreInfo] 1 : </dev/sda0t177> on </fs/sys> : "));
    EXPECT_TRUE(traced("FS type : ext4"));
    // The second command reused the proxy: one connection of the helper.
    EXPECT_EQ(0, slog("Failed to create DSYSMediaInfo proxy"));
    EXPECT_EQ(2, slog("seqNr = "));
}

TEST_F(StoreInfoProcess, LoaderLinesAndACleanStop)
{
    startModel();
    startService();
    std::unique_ptr<Process> p = probe();
    EXPECT_EQ(nandLine(kSerial), ask(*p, "nand"));
    for (char const* line : {"vrpl_media_loader[mediainfo]: wait for framework boot request...",
                             "vrpl_media_loader[mediainfo]: load component ...",
                             "vrpl_media_loader[mediainfo]: <StoreInfo.DSYSMediaInfo> component loaded"})
        EXPECT_EQ(1, slog(line)) << line;
    ASSERT_TRUE(mService->kill(SIGTERM));
    int const status = mService->wait(plat::test::scaledTimeout(10000));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, slog("Failed to stop job executor"));
}
} // namespace
