// storeinfo between real processes: the name registry, the NAND model
// (nand-model), the service and mediainfo-probe clients. What the service
// did is read from its traces in the system log, what reached the device
// from the model's transaction log.
#include <devsim/test/Host.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

    // The model with three partitions; extra arguments after them.
    void startModel(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {World::binary("nand-model"),
                                         "--serial",
                                         kSerial,
                                         "--partition",
                                         "t177:2048",
                                         "--partition",
                                         "t178.1:4096",
                                         "--partition",
                                         "t178.2:2048"};
        argv.insert(argv.end(), extra.begin(), extra.end());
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

    // "BLOCKS SIZE FREE" of a partition's image as dumpe2fs reads it.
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
};

TEST_F(StoreInfoProcess, NandInfoOnceFromTheDeviceThenFromTheCache)
{
    startModel();
    startService();
    std::unique_ptr<Process> p = probe();
    // 0x00100000 blocks of 0x1000 bytes: 4 GiB, past 32 bits.
    EXPECT_EQ(std::string("nand result=1 size=4294967296 serial=") + kSerial, ask(*p, "nand"));
    int const devinfo = logged("devctl /dev/sda0 cmd=40600C00");
    EXPECT_EQ(1, devinfo);
    EXPECT_EQ(std::string("nand result=1 size=4294967296 serial=") + kSerial, ask(*p, "nand"));
    EXPECT_TRUE(traced("Nand info request : use cache"));
    EXPECT_EQ(1, logged("devctl /dev/sda0 cmd=40600C00"));
    EXPECT_EQ(1, logged("devctl /dev/sda0 cmd=41000C0B"));
}
} // namespace
