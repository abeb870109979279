// A whole download through FlashLead to FlashAgent on both cores.
#include "LeadWorld.hpp"

namespace leadtest
{
namespace
{
struct SDemo
{
    std::string manifest;
    std::string omapFile;
    std::string jacintoFile;
};

// The three modules of scripts/run and a file module of the Jacinto core.
SDemo demo(World& world, std::string const& dir)
{
    SDemo d;
    std::filesystem::create_directories(dir);
    // The two files differ in size and seed, so content that reached the wrong core or the wrong
    // path can't pass the comparisons at the end of the test.
    d.omapFile = payload(10000, 3);
    d.jacintoFile = payload(70000, 5);
    writeFile(dir + "/hello.txt", d.omapFile);
    writeFile(dir + "/j.bin", d.jacintoFile);
    writeFile(dir + "/nop", "nop");
    (void)world;
    // The modules alternate between the cores, so one download has to serve both slaves in turn,
    // and "late" adds a module with an execution condition.
    d.manifest = "Name=nopj;CPU=Jacinto;Tag=NOP; stream " + dir + "/nop 16\n" +
                 "Name=hello.txt;CPU=Omap;Tag=FIL;TargetPath=/var/opt/swdl-demo; file " + dir + "/hello.txt 4000\n" +
                 "Name=late;CPU=Omap;Tag=NOP;ExecutionCondition=ProcessAfterCheckMemory; stream " + dir + "/nop 16\n" +
                 "Name=j.bin;CPU=Jacinto;Tag=FIL;TargetPath=/var/opt/swdl-demo; file " + dir + "/j.bin 30000\n";
    return d;
}
} // namespace

TEST_F(LeadWorld, FullUpdateToBothCoresInBothProtocolVersions)
{
    // The master comes first because startAgents() waits for the connection lines in the log of
    // "hu-omap".
    startLead();
    startAgents();
    SDemo const d = demo(world, world.dir() + "/demo");
    std::string const v1 = pack("v1", d.manifest, 1);
    // moduleBytes() walks plain version-1 containers, so the sum is taken from that form once and
    // expected in both passes.
    std::uint64_t const processed = moduleBytes(readFile(v1));
    for (int version : {2, 1})
    {
        SCOPED_TRACE(version);
        // Without this the second pass could succeed on the files that the first one left behind.
        std::filesystem::remove_all(world.fsRoot("hu-omap") + "/var/opt/swdl-demo");
        std::filesystem::remove_all(world.fsRoot("hu-jacinto") + "/var/opt/swdl-demo");
        std::string const stream = version == 1 ? v1 : pack("v2", d.manifest, 2);
        std::unique_ptr<Process> t = startTester();
        t->writeLine(script(stream, sign(stream)));
        std::vector<std::string> const lines = until(*t, "answer check");
        // The block count is the stream size divided by 4096 and rounded up: 4096 bytes give 1
        // block, 4097 give (4097 + 4095) / 4096 = 2.
        EXPECT_EQ(std::vector<std::string>({"answer session sid=1 result=0x0", "answer erase sid=1 result=0x0",
                                            "answer download sid=1 result=0x0",
                                            "answer blocks sid=1 result=0x0 count=" +
                                                std::to_string((std::filesystem::file_size(stream) + 4095) / 4096),
                                            "answer exit sid=1 result=0x0", "answer check sid=1 result=0x0"}),
                  answers(lines));
        // The status goes from 1 to 2; the processed bytes end at the modules' sum.
        std::vector<std::string> status;
        // Overwritten by each later report, so it ends as the last value that came before the
        // check answer.
        std::string lastBytes;
        for (std::string const& l : lines)
        {
            // 16 is the length of the prefix "attr SWDLStatus " with its trailing space, and 20
            // below that of "attr ProcessedBytes ", so substr() leaves the bare value.
            if (l.compare(0, 16, "attr SWDLStatus ") == 0)
                status.push_back(l.substr(16));
            if (l.compare(0, 20, "attr ProcessedBytes ") == 0)
                lastBytes = l.substr(20);
        }
        // The first value is the one before the download.
        EXPECT_EQ(std::vector<std::string>({version == 2 ? "0" : "2", "1", "2"}), status);
        EXPECT_EQ(std::to_string(processed), lastBytes);
        EXPECT_EQ(d.omapFile, readFile(world.fsRoot("hu-omap") + "/var/opt/swdl-demo/hello.txt"));
        EXPECT_EQ(d.jacintoFile, readFile(world.fsRoot("hu-jacinto") + "/var/opt/swdl-demo/j.bin"));
        // The master's temporary files are gone.
        EXPECT_TRUE(fwtest::waitUntil([&] { return temporaryFiles() == 0; }, plat::test::scaledTimeout(kWait)));
        // Only the tester ends here. The same master serves the second pass, which is why that
        // pass starts with status 2 and not 0.
        t->writeLine("quit");
        EXPECT_EQ(0, t->wait(kWait));
    }
    // SIGTERM ends the master with exit 0.
    ASSERT_TRUE(lead->kill(SIGTERM));
    EXPECT_EQ(0, lead->wait(kWait));
}
} // namespace leadtest

namespace leadtest
{
TEST_F(LeadWorld, HelpPrintsTheUsage)
{
    // A second FlashLead process of its own: this test never calls startLead().
    std::unique_ptr<Process> p = world.spawn("hu-omap", {World::binary("FlashLead"), "--help"});
    EXPECT_TRUE(p->expect("FlashLead - the software-download master", nullptr, kWait));
    EXPECT_TRUE(p->expect("  -RepositoryPath=<dir>", nullptr, kWait));
    EXPECT_EQ(0, p->wait(kWait));
}
} // namespace leadtest
