// vidin-start and mediaslot-start as processes in a world with the settings
// page: what they run, with which arguments and environment, and the idle
// daemon.
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const size_t kBlock = 2036;
const size_t kCodingAt = 0x26;     // E2P.ProdLogistic.HWCoding.ADV7180
const size_t kProductionAt = 0x79; // E2P.ProdLogistic.ZyProductionMode

// Two hex digits of the low byte, which with the terminator fill the buffer: 255 gives "FF", 256
// gives "00".
std::string hex8(unsigned v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Starts the launchers as child processes and judges them from outside, by exit status, output and
// log records. A test writes the page first, if it wants one, then calls run with a PATH that
// decides which driver the launcher finds. googletest builds a new fixture for each test, so page
// and log are shared only between the cases of one test.
class Launchers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        // The daemon's parent ends: it becomes this process's child.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    // The subreaper flag belongs to the whole test process, so it is cleared again for the tests
    // that follow.
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // The page with the adjust block's bytes (at offsets), SYS_DEBUG and TRACE where given.
    void writePage(const std::vector<std::pair<size_t, unsigned>>& block, int sysDebug = -1, int trace = -1)
    {
        // All bytes are zero except the version and those given, so a setting at an offset that is
        // not named reads as 0, not as missing.
        std::string bytes(kBlock, '\0');
        bytes[8] = 1; // the block's version
        for (auto& b : block)
            bytes[b.first] = (char)b.second;
        const std::string file = world.dir() + "/block.bin";
        // An empty list writes an empty file instead of a zeroed block; the settings are then
        // missing and the launchers fall back to their defaults.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << (block.empty() ? std::string() : bytes);
        std::vector<std::string> argv = {plat::test::World::binary("settings_pagewriter"), "/sysetpage",
                                         "/sysetpage-lock", file};
        // A negative number leaves the item out of the page, which differs from giving it the
        // value 0.
        if (sysDebug >= 0)
            argv.push_back("F0004109=" + hex8((unsigned)sysDebug));
        if (trace >= 0) // group 12: data version, then TRACE at byte 11
            argv.push_back("0000000C=0100" + std::string(22, '0') + hex8((unsigned)trace));
        // In hex, two digits a byte, trace 1 is "0100", 22 zeros and "01": two version bytes,
        // eleven zero bytes, then the value.
        auto w = world.spawn("local", argv);
        // The writer has reported and ended before a launcher is started. A failed ASSERT leaves
        // only this helper: the test is marked as failed but goes on.
        ASSERT_TRUE(w->expect("written"));
        ASSERT_EQ(0, w->wait());
    }
    // A PATH folder whose driver is the argv printer.
    std::string standInPath(const std::string& driver)
    {
        // May be called again for the same driver, as the daemon test does: mkdir and symlink then
        // fail, which is ignored, and the existing folder is used.
        const std::string dir = world.dir() + "/path-" + driver;
        mkdir(dir.c_str(), 0755);
        // The link carries the driver's name, so execvp finds it in PATH although the program
        // behind it is the argv printer.
        symlink(plat::test::World::binary("launchers_argv").c_str(), (dir + "/" + driver).c_str());
        return dir;
    }
    // Starts the launcher by the full path of its binary, so the given PATH matters only for the
    // launcher's own search for the driver.
    std::unique_ptr<plat::test::Process> run(const std::string& prog, const std::vector<std::string>& args,
                                             const std::string& path, std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {plat::test::World::binary(prog)};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("PATH=" + path);
        return world.spawn("local", argv, env);
    }
    bool slogHas(const std::string& text) const
    {
        // Looks through the whole log, including records of earlier cases in the same test; a text
        // proves something about one case only if no earlier case could have written it.
        for (auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool waitSlog(const std::string& text) const
    {
        // One try every 5 ms: with an unscaled timeout of 10000 that is 2000 tries, about 10
        // seconds plus the time of the searches.
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (slogHas(text))
                return true;
            usleep(5000);
        }
        return false;
    }
    // A process ended by a signal gives -1, as does a negative status, so neither can pass for an
    // exit with 0 or 1.
    static int exitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    // A child of this process named name that blocks SIGTERM or waits for it: its pid, or -1.
    static pid_t waitDaemon(const std::string& name)
    {
        // The daemon's pid is not known here, because the process that was started has ended and
        // the daemon is its fork. It is found in /proc by its parent and name, and returned only
        // once it is ready for SIGTERM; an earlier signal could kill it before it writes its last
        // record.
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (DIR* d = opendir("/proc"))
            {
                pid_t found = -1;
                while (dirent* e = readdir(d))
                {
                    // atoi gives 0 for entries that are not processes, such as "self", and these
                    // are skipped.
                    const pid_t pid = (pid_t)std::atoi(e->d_name);
                    if (pid <= 0)
                        continue;
                    // A process may end between the listing and this read. The file then yields no
                    // lines, ppid stays -1 and the entry does not match.
                    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                    std::string line, comm;
                    long ppid = -1;
                    unsigned long long blocked = 0;
                    while (std::getline(status, line))
                    {
                        if (line.compare(0, 5, "Name:") == 0)
                            std::istringstream(line.substr(5)) >> comm;
                        else if (line.compare(0, 5, "PPid:") == 0)
                            ppid = std::atol(line.c_str() + 5);
                        else if (line.compare(0, 7, "SigBlk:") == 0)
                            blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
                    }
                    // Waiting in sigwait the kernel shows the waited signals unblocked.
                    std::string wchan;
                    std::ifstream("/proc/" + std::to_string(pid) + "/wchan") >> wchan;
                    // SIGTERM is 15, so the test is for bit 14, 0x4000. Either sign is enough: the
                    // signal is blocked before the wait, or the process already sleeps in it.
                    if (ppid == getpid() && comm == name &&
                        ((blocked & (1ull << (SIGTERM - 1))) || wchan == "do_sigtimedwait"))
                        found = pid;
                }
                closedir(d);
                if (found > 0)
                    return found;
            }
            usleep(5000);
        }
        return -1;
    }

    plat::test::World world;
};

// With capture hardware coded, the launcher must turn into the driver and keep the arguments.
// Coding 9 has no text of its own and shows that the driver starts all the same.
TEST_F(Launchers, CodingWithCaptureHardwareExecsDevVidinWithTheArguments)
{
    struct Case
    {
        unsigned coding;
        const char* text;
    } const cases[] = {{1, "vidin-start: single ADV7180 (HU) => exec'ing into dev-vidin"},
                       {5, "vidin-start: Mondello analog (Analog VideoIn HU with Mondello ES0.5) => exec'ing into "
                           "dev-vidin"},
                       {9, "vidin-start: no video capture (default) => exec'ing into dev-vidin"}};
    const std::string path = standInPath("dev-vidin");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.coding);
        writePage({{kCodingAt, c.coding}});
        auto p = run("vidin-start", {"-c", "/opt/sys/etc/vidin_hu.cfg"}, path);
        std::string line;
        ASSERT_TRUE(p->expect("argv", &line));
        // The driver's name as argv[0] comes from the launcher; the rest is what run passed in.
        EXPECT_EQ("argv [dev-vidin] [-c] [/opt/sys/etc/vidin_hu.cfg]", line);
        EXPECT_EQ(0, exitCode(p->wait()));
        // The codings differ, so a record of an earlier case cannot satisfy this check.
        EXPECT_TRUE(slogHas("vidin-start: E2P.ProdLogistic.HWCoding.ADV7180=0x" + hex8(c.coding)));
        EXPECT_TRUE(slogHas(c.text));
    }
    // Goes over the records of all three cases, as they share one log.
    for (auto& r : world.slog("local"))
        if (r.text.find("vidin-start:") == 0)
        {
            EXPECT_EQ(20000, r.code) << r.text;
        }
}

// Without capture hardware the started process ends at once and leaves a daemon behind, which the
// test finds, ends with SIGTERM and collects itself.
TEST_F(Launchers, NoCaptureHardwareLeavesADaemonThatEndsOnSigterm)
{
    // The order matters: a page written by one case stays for the next, so the case without a page
    // has to come first.
    struct Case
    {
        bool page;
        const char* coding;
        const char* text;
    } const cases[] = {
        // First without a page, then with one.
        {false, "vidin-start: E2P.ProdLogistic.HWCoding.ADV7180=0xFF (default)",
         "vidin-start: Failed to attach to sysetpage: cannot attach to shared memory page (5)!"},
        {true, "vidin-start: E2P.ProdLogistic.HWCoding.ADV7180=0x00",
         "vidin-start: no video capture => do not start dev-vidin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.coding);
        if (c.page)
            writePage({{kCodingAt, 0}});
        // The platform's fork handler leaves the parent's tables behind on purpose: no leak check in the daemon.
        auto p = run("vidin-start", {"-v"}, standInPath("dev-vidin"), {"ASAN_OPTIONS=detect_leaks=0"});
        // This is the end of the parent, at the fork. It is collected here, so waitDaemon does not
        // take it for the daemon, which has the same name.
        EXPECT_EQ(0, exitCode(p->wait()));
        EXPECT_TRUE(slogHas(c.coding));
        EXPECT_TRUE(slogHas(c.text));
        const pid_t daemon = waitDaemon("vidin-start");
        ASSERT_GT(daemon, 0);
        // After setsid a process leads its session, so session id and pid are equal.
        EXPECT_EQ(getsid(daemon), daemon) << "a session of its own";
        ASSERT_EQ(0, kill(daemon, SIGTERM));
        int status = -1;
        // Works only because SetUp made this process the subreaper; otherwise the daemon would be
        // the child of another process and waitpid would fail.
        ASSERT_EQ(daemon, waitpid(daemon, &status, 0));
        EXPECT_EQ(0, exitCode(status));
        EXPECT_TRUE(waitSlog("vidin-start: Caught SIGTERM, terminating with EXIT_SUCCESS!"));
    }
}

TEST_F(Launchers, ExecWithoutTheDriverOnPathEndsWithOne)
{
    // Coding 1 is needed to get vidin-start as far as execvp; without a page it would idle as a
    // daemon instead.
    writePage({{kCodingAt, 1}});
    const std::string empty = world.dir() + "/empty";
    mkdir(empty.c_str(), 0755);
    auto p = run("vidin-start", {}, empty);
    EXPECT_EQ(1, exitCode(p->wait()));
    EXPECT_TRUE(slogHas("vidin-start: Failed to execute dev-vidin: No such file or directory (2)!"));
    // Needs no setting of its own, since mediaslot-start tries to run its driver whatever the page
    // holds.
    auto m = run("mediaslot-start", {}, empty);
    EXPECT_EQ(1, exitCode(m->wait()));
    EXPECT_TRUE(slogHas("mediaslot-start: Failed to execute vdev-mediaslot: No such file or directory (2)!"));
}

TEST_F(Launchers, EthActiveFromTheThreeSettings)
{
    // Only the first row gives 0. The others each have a condition that forces 1: TRACE 1,
    // production mode 0 or 255, or SYS_DEBUG 1. In the last row -1 stands for a page without the
    // settings.
    struct Case
    {
        int sysDebug, production, trace;
        const char* eth;
        const char* line;
    } const cases[] = {
        {0, 1, 0, "0",
         "SYS_DEBUG=0x00 E2P.ProdLogistic.ZyProductionMode=0x01 SYSTEM_EINSTELLUNGEN.TRACE=0x00 => ETH_ACTIVE=0"},
        {0, 1, 1, "1",
         "SYS_DEBUG=0x00 E2P.ProdLogistic.ZyProductionMode=0x01 SYSTEM_EINSTELLUNGEN.TRACE=0x01 => ETH_ACTIVE=1"},
        {0, 0, 0, "1",
         "SYS_DEBUG=0x00 E2P.ProdLogistic.ZyProductionMode=0x00 SYSTEM_EINSTELLUNGEN.TRACE=0x00 => ETH_ACTIVE=1"},
        {0, 0, 1, "1",
         "SYS_DEBUG=0x00 E2P.ProdLogistic.ZyProductionMode=0x00 SYSTEM_EINSTELLUNGEN.TRACE=0x01 => ETH_ACTIVE=1"},
        {1, 1, 0, "1",
         "SYS_DEBUG=0x01 E2P.ProdLogistic.ZyProductionMode=0x01 SYSTEM_EINSTELLUNGEN.TRACE=0x00 => ETH_ACTIVE=1"},
        {0, 255, 0, "1",
         "SYS_DEBUG=0x00 E2P.ProdLogistic.ZyProductionMode=0xFF SYSTEM_EINSTELLUNGEN.TRACE=0x00 => ETH_ACTIVE=1"},
        // Nothing in the page: the defaults.
        {-1, -1, -1, "1",
         "SYS_DEBUG=0x01 (default)  E2P.ProdLogistic.ZyProductionMode=0xFF (default)  "
         "SYSTEM_EINSTELLUNGEN.TRACE=0x00 (default)  => ETH_ACTIVE=1"},
    };
    const std::string path = standInPath("vdev-mediaslot");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // The page is written anew for each row, so no value is left over from the row before.
        if (c.production >= 0)
            writePage({{kProductionAt, (unsigned)c.production}}, c.sysDebug, c.trace);
        else
            writePage({});
        auto p = run("mediaslot-start", {"-f", "/etc/umass-enum.cfg"}, path);
        std::string line;
        ASSERT_TRUE(p->expect("argv", &line));
        EXPECT_EQ("argv [vdev-mediaslot] [-f] [/etc/umass-enum.cfg]", line);
        ASSERT_TRUE(p->expect("ETH_ACTIVE=", &line));
        // Read from the driver's side, which shows that the variable got through the exec and was
        // not just logged.
        EXPECT_EQ(std::string("ETH_ACTIVE=") + c.eth, line);
        EXPECT_EQ(0, exitCode(p->wait()));
        // Each row's line is different, so a match belongs to this row.
        EXPECT_TRUE(slogHas(std::string("mediaslot-start: ") + c.line));
    }
    // Only the first row can have written this record; it is still found because the log keeps the
    // records of the whole test.
    EXPECT_TRUE(slogHas("mediaslot-start: Successfully set environment ETH_ACTIVE=0"));
}

TEST_F(Launchers, MediaslotStartRunsTheLauncherDriverStandIn)
{
    // These values give ETH_ACTIVE=0. The defaults would give 1, so the 0 below also proves that
    // the page was read.
    writePage({{kProductionAt, 1}}, 0, 0);
    const std::string bin = plat::test::World::binary("vdev-mediaslot");
    // PATH is the folder of the built binary, so this time the launcher finds the real program and
    // not the argv printer.
    auto p = run("mediaslot-start", {"-f", "/etc/umass-enum.cfg"}, bin.substr(0, bin.rfind('/')));
    std::string line;
    ASSERT_TRUE(p->expect("vdev-mediaslot: arguments:", &line));
    EXPECT_EQ("vdev-mediaslot: arguments: -f /etc/umass-enum.cfg", line);
    ASSERT_TRUE(p->expect("vdev-mediaslot: ETH_ACTIVE=", &line));
    EXPECT_EQ("vdev-mediaslot: ETH_ACTIVE=0", line);
    // Then the launcher model serves.
    EXPECT_TRUE(p->expect("ready"));
    // The program goes on serving after "ready", so it has to be told to end before its exit
    // status can be checked.
    ASSERT_TRUE(p->kill(SIGTERM));
    EXPECT_EQ(0, exitCode(p->wait()));
}

TEST_F(Launchers, HelpAsTheOnlyArgumentPrintsTheUsage)
{
    struct Case
    {
        const char* prog;
        const char* first;
    } const cases[] = {{"vidin-start", "vidin-start - If video capturing hardware is present,"},
                       {"mediaslot-start", "mediaslot-start - Start vdev-mediaslot with correct environment,"}};
    for (const Case& c : cases)
    {
        // No page is written and PATH holds no driver: the usage must come before the launcher
        // needs either.
        auto p = run(c.prog, {"--help"}, world.dir());
        std::string line;
        ASSERT_TRUE(p->readLine(line));
        // The program was started by its full path, so the bare name here shows that the folder is
        // cut off and "%C" replaced.
        EXPECT_EQ(c.first, line);
        EXPECT_EQ(0, exitCode(p->wait()));
    }
}

} // namespace
