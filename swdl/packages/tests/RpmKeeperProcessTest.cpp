// RpmKeeper between real processes: the name registry, RpmKeeper and the
// probe client, on a database of the world's own with packages built from
// the test specs. After each step the test reads the database itself.
#include <plat/test/World.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>
#include <testkit/FrameworkTest.hpp>
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{
// Milliseconds: the longest wait for a step, not a pause, so a passing run does not spend it.
int const kBound = 30000;

bool exists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Errors are not checked. A missing source leaves an empty file, which shows up later when rpm is
// given the package.
void copyFile(std::string const& from, std::string const& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// SetUp() prepares the root and the registry but not RpmKeeper. Each test calls start() itself, so
// that it can first create a FIFO, start the trace tool or choose an environment.
struct RpmKeeperTest : ::testing::Test
{
    World world;
    std::string root;
    // Members are destroyed in reverse order, so the process handles go before the world they run
    // in.
    std::unique_ptr<Process> registry, keeper, probe;

    void SetUp() override
    {
        world.enter();
        root = world.fsRoot("local");
        // Parents come before children because mkdir creates one level at a time. The results are
        // ignored, so a directory that already exists does no harm.
        for (char const* dir :
             {"/var", "/var/opt", "/var/opt/sys", "/var/opt/sys/lib", "/var/opt/sys/lib/rpm", "/pkgs", "/tmp"})
        {
            ::mkdir((root + dir).c_str(), 0755);
        }
        for (char const* p : {"zyt-a-1.0-1", "zyt-b-2.0-1", "zyt-b-2.1-1", "zyt-c-1.0-1", "zyt-d-1.0-1",
                              "zyt-base-1.0-1", "zyt-gate-1.0-1"})
        {
            std::string const name = std::string(p) + ".noarch.rpm";
            copyFile(std::string(ZY_RPM_DIR) + "/" + name, root + "/pkgs/" + name);
        }
        // serving before RpmKeeper starts, as on the unit
        registry = fwtest::startNameregistry(world, kBound);
        ASSERT_TRUE(registry != nullptr);
    }

    // env reaches RpmKeeper only, not the probe. Waiting for "connected" keeps the first request
    // from racing the startup.
    void start(std::vector<std::string> const& env = {})
    {
        keeper = world.spawn("local", {World::binary("RpmKeeper")}, env);
        probe = world.spawn("local", {World::binary("rpmkeeper-probe")});
        ASSERT_TRUE(probe->expect("connected", nullptr, kBound));
    }

    // Sends a request line and returns the answer line that starts with tag.
    std::string ask(std::string const& request, std::string const& tag)
    {
        // The helpers that return a value use EXPECT, since ASSERT needs a void function. A failed
        // step is recorded and the test goes on.
        EXPECT_TRUE(probe->writeLine(request));
        return answer(tag);
    }

    std::string answer(std::string const& tag)
    {
        std::string line;
        EXPECT_TRUE(probe->expect(tag + ":", &line, kBound)) << tag;
        return line;
    }

    // What the database holds, read by rpm itself.
    std::set<std::string> installed()
    {
        // This rpm runs outside the service, so the root is put before the database path by hand.
        // LC_ALL=C matches the environment that runRpm() gives its own child.
        std::string const command = "LC_ALL=C rpm --dbpath '" + root + "/var/opt/sys/lib/rpm' -qa";
        std::set<std::string> names;
        FILE* const in = ::popen(command.c_str(), "r");
        char line[512];
        while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr)
        {
            std::string name(line);
            // Strips the newline. For a line that is only a newline the search gives npos, and
            // npos + 1 is 0, which empties the string.
            name.erase(name.find_last_not_of("\n") + 1);
            names.insert(name);
        }
        // Without this check a failed rpm would return an empty set and look like an empty
        // database.
        EXPECT_EQ(0, in != nullptr ? ::pclose(in) : -1);
        return names;
    }

    // The names of a list answer ("list: N packages: A B ..."), in rpm's order.
    static std::set<std::string> listed(std::string const& line)
    {
        std::set<std::string> names;
        std::size_t pos = line.find("packages:");
        if (pos == std::string::npos)
        {
            return names;
        }
        // 9 is the length of "packages:", so pos stands on the blank before the first name. Each
        // round takes the text from pos + 1 to the next blank: " A B" gives A, then B.
        pos += 9;
        while (pos < line.size())
        {
            std::size_t const next = line.find(' ', pos + 1);
            std::string const name =
                line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
            names.insert(name);
            pos = next == std::string::npos ? line.size() : next;
        }
        return names;
    }

    // Opens the gate FIFO for writing once the held %pre has opened it.
    int openGate()
    {
        std::string const fifo = root + "/tmp/zyt-gate";
        auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
        while (std::chrono::steady_clock::now() < until)
        {
            // A non-blocking open for writing fails with ENXIO as long as no one reads the FIFO.
            // Success therefore proves that the package's script is running and the job is in
            // progress. Any other error ends the wait with -1. The caller owns the descriptor, and
            // closing it lets the script go on.
            int const fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO)
            {
                return fd;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
};

// A path as the unit sees it; the service puts the world's root before it.
std::string const kA = "/pkgs/zyt-a-1.0-1.noarch.rpm";
} // namespace

// The steps build on each other: each one relies on what the earlier ones left in the database, so
// they cannot be reordered freely.
TEST_F(RpmKeeperTest, InstallsQueriesAndErasesOnTheWorldsDatabase)
{
    start();
    using S = std::set<std::string>;
    // zyt-a needs zyt-b >= 2.0, which is not there yet. op=3 is the position of ">=" in
    // parseOperator(), and conflict=0 marks a dependency as opposed to a file.
    EXPECT_EQ("install zyt-a-1.0-1.noarch.rpm: result 32769 [conflict=0 label=zyt-b op=3 version=2.0 package=" + kA +
                  " text=]",
              ask("install " + kA, "install zyt-a-1.0-1.noarch.rpm"));
    EXPECT_EQ(S(), installed());
    // Several paths: the first failure ends the job and answers.
    EXPECT_EQ("install zyt-a-1.0-1.noarch.rpm;zyt-b-2.1-1.noarch.rpm: result 32769 [conflict=0 label=zyt-b op=3 "
              "version=2.0 package=" +
                  kA + " text=]",
              ask("install " + kA + ";/pkgs/zyt-b-2.1-1.noarch.rpm",
                  "install zyt-a-1.0-1.noarch.rpm;zyt-b-2.1-1.noarch.rpm"));
    // zyt-b would have met the need of zyt-a, but it comes second. The paths are installed one
    // after the other and not as one transaction, and after the failure zyt-b is not tried.
    EXPECT_EQ(S(), installed());
    // A request without paths gets a failure number and not an rpm result.
    EXPECT_EQ("install : failed 516", ask("install", "install "));
    EXPECT_EQ("install zyt-b-2.1-1.noarch.rpm: result 0",
              ask("install /pkgs/zyt-b-2.1-1.noarch.rpm", "install zyt-b-2.1-1.noarch.rpm"));
    EXPECT_EQ("install zyt-a-1.0-1.noarch.rpm: result 0", ask("install " + kA, "install zyt-a-1.0-1.noarch.rpm"));
    EXPECT_EQ(S({"zyt-a-1.0-1.noarch", "zyt-b-2.1-1.noarch"}), installed());
    EXPECT_TRUE(exists(root + "/opt/zyt/a.txt"));

    // 2.1 is installed, so rpm answers that it is newer than 2.0, and that has its own result. The
    // oldpackage flag below allows the same step back, and zyt-a is still content with 2.0.
    EXPECT_EQ("install zyt-b-2.0-1.noarch.rpm: result 32768",
              ask("install /pkgs/zyt-b-2.0-1.noarch.rpm", "install zyt-b-2.0-1.noarch.rpm"));
    EXPECT_EQ("install zyt-b-2.0-1.noarch.rpm: result 0",
              ask("install /pkgs/zyt-b-2.0-1.noarch.rpm oldpackage", "install zyt-b-2.0-1.noarch.rpm"));
    EXPECT_EQ(S({"zyt-a-1.0-1.noarch", "zyt-b-2.0-1.noarch"}), installed());
    // 1 is the result for a package that is already installed; it comes without error details.
    EXPECT_EQ("install zyt-a-1.0-1.noarch.rpm: result 1", ask("install " + kA, "install zyt-a-1.0-1.noarch.rpm"));
    // A file conflict: conflict=1, no label, and as text the path that parseDependency() cut out
    // of rpm's message.
    EXPECT_EQ("install zyt-d-1.0-1.noarch.rpm: result 32769 [conflict=1 label= op=0 version= "
              "package=/pkgs/zyt-d-1.0-1.noarch.rpm text=/opt/zyt/b.txt]",
              ask("install /pkgs/zyt-d-1.0-1.noarch.rpm", "install zyt-d-1.0-1.noarch.rpm"));

    // A script needs /bin/sh, which only zyt-base provides here.
    EXPECT_EQ("install zyt-c-1.0-1.noarch.rpm: result 32769 [conflict=0 label=/bin/sh op=0 version= "
              "package=/pkgs/zyt-c-1.0-1.noarch.rpm text=]",
              ask("install /pkgs/zyt-c-1.0-1.noarch.rpm", "install zyt-c-1.0-1.noarch.rpm"));
    // zyt-base stands first because it provides the /bin/sh that zyt-c asks for. With noscripts
    // the file is installed but the marker, which the script makes, is missing; the later install
    // without the flag creates it.
    EXPECT_EQ("install zyt-base-1.0-1.noarch.rpm;zyt-c-1.0-1.noarch.rpm: result 0",
              ask("install /pkgs/zyt-base-1.0-1.noarch.rpm;/pkgs/zyt-c-1.0-1.noarch.rpm noscripts",
                  "install zyt-base-1.0-1.noarch.rpm;zyt-c-1.0-1.noarch.rpm"));
    EXPECT_TRUE(exists(root + "/opt/zyt-c/c.txt"));
    EXPECT_FALSE(exists(root + "/opt/zyt-c/marker"));
    EXPECT_EQ("erase zyt-c: result 0", ask("erase zyt-c", "erase zyt-c"));
    EXPECT_FALSE(exists(root + "/opt/zyt-c/c.txt"));
    EXPECT_EQ("install zyt-c-1.0-1.noarch.rpm: result 0",
              ask("install /pkgs/zyt-c-1.0-1.noarch.rpm", "install zyt-c-1.0-1.noarch.rpm"));
    EXPECT_TRUE(exists(root + "/opt/zyt-c/marker"));
    EXPECT_EQ(S({"zyt-a-1.0-1.noarch", "zyt-b-2.0-1.noarch", "zyt-base-1.0-1.noarch", "zyt-c-1.0-1.noarch"}),
              installed());

    EXPECT_EQ("query zyt-a: result 0 text=zyt-a-1.0-1.noarch", ask("query zyt-a", "query zyt-a"));
    EXPECT_EQ("query zyt-a: result 0 text=1.0", ask("query zyt-a %{VERSION}", "query zyt-a"));
    // The text "is not installed" gives 32770, the same value as a broken package. The missing
    // file below gets it too, through rpm's failure to open the file.
    EXPECT_EQ("query zyt-nope: result 32770 text=", ask("query zyt-nope", "query zyt-nope"));
    EXPECT_EQ("queryfile " + kA + ": result 0 text=zyt-a", ask("queryfile " + kA + " %{NAME}", "queryfile " + kA));
    EXPECT_EQ("queryfile /pkgs/none.rpm: result 32770 text=",
              ask("queryfile /pkgs/none.rpm", "queryfile /pkgs/none.rpm"));
    // Compares the service's own list with what a separate rpm reads from the database.
    EXPECT_EQ(installed(), listed(ask("list", "list")));

    for (std::string const& what : {std::string("zyt-a"), kA})
    {
        // The installed package and its file have to give the same three lists, so one loop checks
        // both ways. Names such as rpmlib(FileDigests) contain a parenthesis but do not begin with
        // one, and are read as plain names with a version.
        EXPECT_TRUE(probe->writeLine((what == kA ? "filedeps " : "deps ") + what));
        EXPECT_EQ("requires " + what +
                      ": rpmlib(CompressedFileNames) <= 3.0.4-1, rpmlib(FileDigests) <= 4.6.0-1, "
                      "rpmlib(PayloadFilesHavePrefix) <= 4.0-1, zyt-b >= 2.0",
                  answer("requires " + what));
        EXPECT_EQ("conflicts " + what + ": zyt-old < 1.0", answer("conflicts " + what));
        EXPECT_EQ("provides " + what + ": zyt-a = 1.0-1, zyt-feature = 1.0", answer("provides " + what));
    }
    // The closing answer comes after the three lists, so it is read only once the loop has taken
    // them.
    EXPECT_EQ("filedeps " + kA + ": result 0", answer("filedeps " + kA));
    EXPECT_EQ("deps zyt-nope: failed 516", ask("deps zyt-nope", "deps zyt-nope"));

    // The installed zyt-a still needs zyt-b. package= holds the name given to erase here, not a
    // path.
    EXPECT_EQ("erase zyt-b: result 32769 [conflict=0 label=zyt-b op=3 version=2.0 package=zyt-b text=]",
              ask("erase zyt-b", "erase zyt-b"));
    EXPECT_EQ("erase zyt-nope: result 32770", ask("erase zyt-nope", "erase zyt-nope"));
    // Neither refused erase changed anything: zyt-a, zyt-b, zyt-base and zyt-c remain.
    EXPECT_EQ(4u, installed().size());

    // A label that rpm would take as an option stays a name.
    std::string const label = "--eval=%(touch${IFS}" + root + "/pwned)";
    // As an option, --eval would expand %(...) by running it in a shell and create the file. The
    // "--" that queryInstalled() puts before the label makes rpm look for a package of that name
    // instead.
    EXPECT_EQ("query " + label + ": result 32770 text=", ask("query " + label, "query " + label));
    EXPECT_FALSE(exists(root + "/pwned"));
}

TEST_F(RpmKeeperTest, OneJobAtATimeAndSigtermLetsTheCommandEnd)
{
    // The FIFO has to exist before the package is installed, as its %pre opens it.
    ASSERT_EQ(0, ::mkfifo((root + "/tmp/zyt-gate").c_str(), 0600));
    start();
    // Installed first to provide the shell for the script of zyt-gate.
    EXPECT_EQ("install zyt-base-1.0-1.noarch.rpm: result 0",
              ask("install /pkgs/zyt-base-1.0-1.noarch.rpm", "install zyt-base-1.0-1.noarch.rpm"));
    // nowait leaves the request open in the probe, so that others can be sent while the job is
    // held.
    EXPECT_TRUE(probe->writeLine("nowait install /pkgs/zyt-gate-1.0-1.noarch.rpm"));
    int gate = openGate();
    ASSERT_GE(gate, 0);
    // The held job: the same request kind is busy at the stub, another kind
    // is refused by the service.
    EXPECT_EQ("install zyt-b-2.1-1.noarch.rpm: failed 517",
              ask("nowait install /pkgs/zyt-b-2.1-1.noarch.rpm", "install zyt-b-2.1-1.noarch.rpm"));
    EXPECT_EQ("query zyt-base: failed 516", ask("query zyt-base", "query zyt-base"));
    ::close(gate);
    // Closing the gate ends the script's read, and the held install then finishes as if nothing
    // had been refused meanwhile.
    EXPECT_EQ("install zyt-gate-1.0-1.noarch.rpm: result 0", answer("install zyt-gate-1.0-1.noarch.rpm"));
    EXPECT_EQ(std::set<std::string>({"zyt-base-1.0-1.noarch", "zyt-gate-1.0-1.noarch"}), listed(ask("list", "list")));

    // SIGTERM while a job runs: the command ends, the worker is joined.
    EXPECT_EQ("erase zyt-gate: result 0", ask("erase zyt-gate", "erase zyt-gate"));
    EXPECT_TRUE(probe->writeLine("nowait install /pkgs/zyt-gate-1.0-1.noarch.rpm"));
    gate = openGate();
    ASSERT_GE(gate, 0);
    ASSERT_TRUE(keeper->kill(SIGTERM));
    // -1 means that the process is still there 200 ms after the signal.
    EXPECT_EQ(-1, keeper->wait(200)); // held by the running command
    ::close(gate);
    int const status = keeper->wait(kBound);
    // A process killed by SIGTERM would fail this check; RpmKeeper has to end by itself, with
    // status 0.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The install that was running when the signal came is complete in the database.
    EXPECT_EQ(std::set<std::string>({"zyt-base-1.0-1.noarch", "zyt-gate-1.0-1.noarch"}), installed());
}

TEST_F(RpmKeeperTest, WithoutTheToolEveryRequestIsAnError)
{
    // The spawn looks rpm up along this PATH and fails with ENOENT, which isTransientStartError()
    // does not count as passing.
    start({"PATH=/nonexistent"});
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_EQ("list: failed 516", ask("list", "list"));
    EXPECT_EQ("install zyt-a-1.0-1.noarch.rpm: failed 516", ask("install " + kA, "install zyt-a-1.0-1.noarch.rpm"));
    EXPECT_EQ("deps zyt-a: failed 516", ask("deps zyt-a", "deps zyt-a"));
    // Far below kBound, so the failures have to be answered promptly and not by running into a
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

TEST_F(RpmKeeperTest, DebugCommandsByNameThroughTheViewer)
{
    fwtest::CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    // Started after the trace tool, so that the tool is there when the process appears.
    start();
    int const pid = keeper->pid();
    ASSERT_TRUE(tool.waitForProcess(pid, kBound));
    for (char const* scope : {"sys_swdl_rpm_rpmkeeper_rpmkeeper_requestInstallPackage",
                              "sys_swdl_rpm_rpmkeeper_rpmkeeper_requestQueryInstalledPackage",
                              "sys_swdl_rpm_testrpmkeeper_testrpmkeeper_responseInstallPackage",
                              "sys_swdl_rpm_testrpmkeeper_testrpmkeeper_responseListAllInstalledPackages"})
    {
        ASSERT_TRUE(tool.setScopeLevel(pid, scope, ZyTraceLevel::MESSAGE)) << scope;
    }
    // Commands reach the process in order: once this one is answered and
    // its response traced, the levels are in place.
    ASSERT_TRUE(tool.call(pid, "sys_swdl_rpm_rpmkeepertest_ListAllInstalledPackages", 0, kBound).answered);
    ASSERT_TRUE(tool.waitForText(pid, "No of Packages Installed: 0 ", kBound));

    // zyt-b is named first because zyt-a depends on it. bVerbose=2 adds no --verbose to the
    // command expected below.
    fwtest::CTraceTool::SResult const install =
        tool.callWith(pid, "sys_swdl_rpm_rpmkeepertest_InstallPackage",
                      "PackagePaths=/pkgs/zyt-b-2.1-1.noarch.rpm;" + kA + " bVerbose=2", kBound);
    ASSERT_TRUE(install.answered);
    EXPECT_EQ(0, install.value);
    std::vector<std::string> texts;
    ASSERT_TRUE(tool.textsSinceCall(pid, "RpmKeeper:responseInstallPackage() Successfully Called!", texts, kBound));
    std::string const db = root + "/var/opt/sys/lib/rpm";
    // The order of options follows CRpmPaths::install() with no directory and a root set, hence
    // --relocate and --badreloc. The blank after each path belongs to the traced message;
    // commandLine() adds none at the end.
    std::string const command = "RpmKeeper:requestInstallPackage()- Command executed: rpm --dbpath " + db +
                                " --upgrade --percent --force-debian --relocate /=" + root + "/ --badreloc -- " + root;
    std::vector<std::string> const expected = {
        "RpmKeeper INumPakgs = 2",
        "RpmKeeper: Inside package Installation",
        command + "/pkgs/zyt-b-2.1-1.noarch.rpm ",
        "RpmKeeper: Inside package Installation",
        command + kA + " ",
        "RpmKeeper:requestInstallPackage() Passed ",
        "RpmKeeper:responseInstallPackage() Successfully Called!",
    };
    // Comparing the whole list checks the order too and fails on any extra message: one command is
    // traced per package, then a single response.
    EXPECT_EQ(expected, texts);
    EXPECT_EQ(std::set<std::string>({"zyt-a-1.0-1.noarch", "zyt-b-2.1-1.noarch"}), installed());

    // Without its label the query is refused and sends nothing.
    fwtest::CTraceTool::SResult const query =
        tool.callWith(pid, "sys_swdl_rpm_rpmkeepertest_QueryInstalledPackage", "QueryFormat=%{NAME}", kBound);
    ASSERT_TRUE(query.answered);
    EXPECT_EQ(-1, query.value);
    // The list request gives a known message to wait for, so the loop can show that the refused
    // query left no trace without relying on a pause. The count of 2 matches the packages
    // installed above.
    ASSERT_TRUE(tool.callWith(pid, "sys_swdl_rpm_rpmkeepertest_ListAllInstalledPackages", "0", kBound).answered);
    ASSERT_TRUE(tool.textsSinceCall(pid, "RpmKeeper:responseListAllInstalledPackages()- No of Packages Installed: 2 ",
                                    texts, kBound));
    for (std::string const& t : texts)
    {
        EXPECT_EQ(std::string::npos, t.find("requestQueryInstalledPackage")) << t;
    }
}
