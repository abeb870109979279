// The order of the tester's requests and the downloads FlashLead refuses,
// with FlashAgent on both cores.
#include "LeadWorld.hpp"

#include <sys/stat.h>

namespace leadtest
{
namespace
{
class LeadDiagnosis : public LeadWorld
{
protected:
    void SetUp() override
    {
        LeadWorld::SetUp();
        if (HasFatalFailure())
            return;
        // The DiagIF log switch file, present at start.
        writeFile(world.fsRoot("hu-omap") + "/var/opt/sys/dumpDiagIF2Swdl.txt", "");
        startLead();
        startAgents();
        tester = startTester();
    }

    // Sends line and returns its answer lines, through the one starting with last.
    std::vector<std::string> ask(std::string const& line, std::string const& last)
    {
        EXPECT_TRUE(tester->writeLine(line));
        return answers(until(*tester, last));
    }
    std::string answer(std::string const& line, std::string const& last)
    {
        std::vector<std::string> const a = ask(line, last);
        return a.empty() ? std::string() : a.back();
    }

    // A stream of manifest (version 1, its signature beside it).
    std::string stream(std::string const& name, std::string const& manifest)
    {
        std::string const s = pack(name, manifest, 1);
        sign(s);
        return s;
    }

    std::unique_ptr<Process> tester;
};

std::string ok(char const* request)
{
    return std::string("answer ") + request + " sid=1 result=0x0";
}
std::string refused(char const* request, char const* code)
{
    return std::string("answer ") + request + " sid=1 result=" + code;
}
} // namespace

TEST_F(LeadDiagnosis, OrderOfTheRequests)
{
    writeFile(world.dir() + "/nop.txt", "nop");
    std::string const s = stream("nop", "Name=n;CPU=Omap;Tag=NOP; stream " + world.dir() + "/nop.txt 16\n");
    std::string const size = std::to_string(std::filesystem::file_size(s));
    std::string const blocks = "blocks " + s + " 7 3";
    struct
    {
        char const* line;
        std::string answer;
    } const steps[] = {
        // A programming session in a state other than idle leaves it idle.
        {"session", ok("session")},
        {"session", refused("session", "0x3028")},
        {"session", ok("session")},
        {"deps", ok("deps")},
        // Erase in the states 1 to 4.
        {"erase", ok("erase")},
        {"erase", ok("erase")},
        {"pre", ok("pre")},
        // The first download is logged (blocks of 7 bytes, 3 of them leading).
        {"download 0", ok("download")},
        {"blocks", "answer blocks sid=1 result=0x0 count="},
        {"deps", ok("deps")},
        {"erase", ok("erase")},
        {"download 10", ok("download")},
        {"erase", ok("erase")},
        // In state 5 erase is refused and resets the session.
        {"download 0", ok("download")},
        {"blocks", "answer blocks sid=1 result=0x0 count="},
        {"exit", ok("exit")},
        {"pre", ok("pre")},
        {"erase", refused("erase", "0x3028")},
        {"erase", ok("erase")},
        // A download needs an erase first.
        {"session", refused("session", "0x3028")},
        {"download 10", refused("download", "0x3028")},
    };
    for (auto const& step : steps)
    {
        SCOPED_TRACE(step.line);
        std::string const line = std::string(step.line) == "blocks" ? blocks : step.line;
        std::string const got = answer(line, "answer");
        EXPECT_EQ(step.answer, got.substr(0, step.answer.size())) << got;
    }
    // The log of the first download holds every block whole.
    std::string const data = readFile(s);
    std::string expected;
    for (std::size_t at = 0; at < data.size(); at += 4)
        expected += std::string(3, '\0') + data.substr(at, 4);
    EXPECT_EQ(expected, readFile(world.fsRoot("hu-omap") + "/var/opt/sys/dumpDiagIF2Swdl001.bin"));
    struct stat record;
    ASSERT_EQ(0, ::stat((world.fsRoot("hu-omap") + "/var/opt/sys/dumpDiagIF2Swdl001.bin").c_str(), &record));
    EXPECT_EQ(0600u, record.st_mode & 0777u);
    (void)size;

    // A block right after the programming session: its answer is 0, the
    // session fails, and the next answer carries the refusal.
    std::vector<std::string> const lines = [&]
    {
        tester->writeLine("session\n" + blocks);
        return untilBoth(*tester, "attr SWDLStatus 3", "answer blocks");
    }();
    EXPECT_EQ(ok("session"), answers(lines).front());
    EXPECT_EQ(refused("exit", "0x3028"), answer("exit", "answer exit"));
}

TEST_F(LeadDiagnosis, RefusedDownloads)
{
    std::string const dir = world.dir() + "/bad";
    writeFile(dir + "/a.txt", payload(3000, 9));
    writeFile(dir + "/delay", "100");
    struct
    {
        char const* name;
        std::string manifest;
        std::string exitAnswer;
    } const rows[] = {
        // A temporary file outside the shared memory directory.
        {"crafted",
         "Name=x;CPU=Omap;Tag=FIL;TargetPath=/var/t;SourcePath=/dev/shmem/../../x; file " + dir + "/a.txt 1000\n",
         refused("exit", "0x3030")},
        {"arm", "Name=y;CPU=Arm;Tag=NOP; stream " + dir + "/delay 16\n", refused("exit", "0x120D")},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::string const s = stream(r.name, r.manifest);
        tester->writeLine("session\nerase\ndownload " + std::to_string(std::filesystem::file_size(s)) + "\nblocks " +
                          s + " 512 0");
        until(*tester, "answer blocks");
        EXPECT_EQ(r.exitAnswer, answer("exit", "answer exit"));
    }
    EXPECT_FALSE(std::filesystem::exists(world.fsRoot("hu-omap") + "/x"));
    EXPECT_FALSE(std::filesystem::exists(world.nodeDir("hu-omap") + "/x"));
    EXPECT_FALSE(std::filesystem::exists(world.fsRoot("hu-omap") + "/var/t"));

    // A broken CRC: nothing of that container reaches a slave.
    std::string const good =
        pack("damaged", "Name=d.txt;CPU=Omap;Tag=FIL;TargetPath=/var/d; file " + dir + "/a.txt 3000\n", 1);
    std::string const broken = good + ".v2";
    writeFile(broken, toVersion2(readFile(good), 2));
    tester->writeLine("session\nerase\ndownload " + std::to_string(std::filesystem::file_size(broken)) + "\nblocks " +
                      broken + " 512 0");
    untilBoth(*tester, "attr SWDLStatus 3", "answer blocks");
    EXPECT_EQ(refused("exit", "0x1201"), answer("exit", "answer exit"));
    EXPECT_FALSE(std::filesystem::exists(world.fsRoot("hu-omap") + "/var/d"));
    EXPECT_EQ(0, slog("hu-omap", "Create file data object d.txt"));

    // A short download is answered at once.
    std::string const s = stream("short", "Name=n;CPU=Omap;Tag=NOP; stream " + dir + "/delay 16\n");
    tester->writeLine("session\nerase\ndownload " + std::to_string(std::filesystem::file_size(s) + 100) + "\nblocks " +
                      s + " 512 0\nexit");
    until(*tester, "answer exit");
    EXPECT_EQ(refused("check", "0x3015"), answer("check " + s + ".sig 0", "answer check"));

    // A block whose offset lies beyond it is neither signed nor read.
    tester->writeLine("session\nerase\ndownload 100\nblocks " + s + " 4 9");
    untilBoth(*tester, "attr SWDLStatus 3", "answer blocks");
    EXPECT_EQ(refused("exit", "0x120F"), answer("exit", "answer exit"));

    // A forged download: the post-check module is not delivered, and its
    // file in the shared memory goes; neither when a module of it claims
    // the condition of the passed check. Signed, it is delivered.
    writeFile(dir + "/late.txt", payload(2000, 4));
    std::string const held = "Name=late.txt;CPU=Omap;Tag=FIL;TargetPath=/var/f;"
                             "ExecutionCondition=ProcessAfterCheckMemory; file " +
                             dir + "/late.txt 3000\n";
    struct
    {
        char const* name;
        std::string manifest;
    } const forgeries[] = {
        {"forged", "Name=h.txt;CPU=Omap;Tag=FIL;TargetPath=/var/f; file " + dir + "/a.txt 3000\n" + held},
        {"opener", "Name=open;CPU=Omap;Tag=NOP;SetExecutionCondition=ProcessAfterCheckMemory; stream " + dir +
                       "/delay 16\n" + held},
    };
    for (auto const& r : forgeries)
    {
        SCOPED_TRACE(r.name);
        std::string const f = stream(r.name, r.manifest);
        std::string bytes = readFile(f);
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        writeFile(f, bytes);
        // The check only once every module it did not hold is done.
        tester->writeLine("session\nerase\ndownload " + std::to_string(std::filesystem::file_size(f)) + "\nblocks " +
                          f + " 4096 0\nexit");
        untilBoth(*tester, "answer exit", "attr SWDLStatus 2");
        EXPECT_EQ(refused("check", "0x3026"), answer("check " + f + ".sig 0", "answer check"));
        EXPECT_FALSE(std::filesystem::exists(world.fsRoot("hu-omap") + "/var/f/late.txt"));
        EXPECT_TRUE(fwtest::waitUntil([&] { return temporaryFiles() == 0; }, plat::test::scaledTimeout(kWait)));
    }
    std::string const signedOpener = stream("signed", forgeries[1].manifest);
    tester->writeLine(script(signedOpener, signedOpener + ".sig"));
    EXPECT_EQ(ok("check"), answers(until(*tester, "answer check")).back());
    EXPECT_EQ(payload(2000, 4), readFile(world.fsRoot("hu-omap") + "/var/f/late.txt"));
}
} // namespace leadtest
