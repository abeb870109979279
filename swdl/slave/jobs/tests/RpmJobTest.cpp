// The RPM job: its reading of rpm's output (fixed lines), and installations
// with the real rpm tool into the world's package database.
#include "../src/exec/ZySwdlRpmOutput.hpp"
#include "../src/exec/ZySwdlRpmWorker.hpp"

#include "ExecTestSupport.hpp"

#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdljobs/ZyJobSwdlRpmJob.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using swdljobtest::HuJobsTest;
using namespace exectest;

TEST(RpmOutput, LinesGiveProgressAndResults)
{
    typedef CZySwdlRpmOutput O;
    struct
    {
        int packages;
        int current; // the package the line comes in
        char const* line;
        O::EKind kind;
        int progress; // overall afterwards, -1: unchanged
    } const rows[] = {
        {3, 2, "%% 40.000000", O::PROGRESS, 46},
        {3, 1, "%% 100.000000", O::PACKAGE_DONE, -1},
        {3, 3, "%% 100.000000", O::PACKAGE_DONE, 100},
        {1, 1, "%% 52.272724", O::PROGRESS, 52},
        {1, 1, "\tpackage demo-1.0-1.noarch is already installed", O::ALREADY, -1},
        {1, 1, "\tpackage demo-2.0-1.noarch (which is newer than demo-1.0-1.noarch) is already installed", O::NEWER,
         -1},
        {1, 1, "error: Failed dependencies:", O::DEPENDENCIES, -1},
        {1, 1, "error: Install/Erase problems:", O::PROBLEM, -1},
        {1, 1, "RPM should not be used directly install RPM packages, use Alien instead!", O::UNKNOWN, -1},
        {1, 1, "However assuming you know what you are doing...", O::UNKNOWN, -1},
        {1, 1, "%% 123.0", O::BAD_PERCENT, -1},
    };
    for (auto const& r : rows)
    {
        O out(static_cast<tZyUInt8>(r.packages));
        // Bring it to the line's package.
        for (int i = 1; i < r.current; ++i)
        {
            out.takeLine("%% 99.000000");
            out.takeLine("%% 100.000000");
        }
        int const before = out.getProgress();
        EXPECT_EQ(r.kind, out.takeLine(r.line)) << r.line;
        EXPECT_EQ(r.progress < 0 ? before : r.progress, out.getProgress()) << r.line;
        EXPECT_EQ(r.kind == O::NEWER || r.kind == O::DEPENDENCIES, out.sawError()) << r.line;
        EXPECT_EQ(r.kind == O::ALREADY, out.sawAlreadyInstalled()) << r.line;
    }
    // After the last package's 100 the removal of the old version counts no more.
    O upgrade(1);
    upgrade.takeLine("%% 100.000000");
    EXPECT_EQ(O::AFTER_LAST, upgrade.takeLine("%% 0.000000"));
    EXPECT_EQ(100, upgrade.getProgress());
}

TEST(RpmOutput, LongLinesAreReadInPiecesOf256Bytes)
{
    CZySwdlRpmOutput out(1);
    std::vector<std::string> lines;
    out.onLine = [&lines](std::string const& line, CZySwdlRpmOutput::EKind) { lines.push_back(line); };
    std::string const text = std::string(300, 'x') + "\n%% 10.0\r\nlast";
    // In odd chunks, as a pipe hands them over.
    for (size_t at = 0; at < text.size(); at += 7)
    {
        out.feed(text.data() + at, std::min<size_t>(7, text.size() - at));
    }
    out.endOfOutput();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(std::string(256, 'x'), lines[0]);
    EXPECT_EQ(std::string(44, 'x'), lines[1]);
    EXPECT_EQ("%% 10.0", lines[2]);
    EXPECT_EQ("last", lines[3]);
    EXPECT_EQ(10, out.getProgress());
}

class RpmJobs : public HuJobsTest
{
protected:
    void SetUp() override
    {
        mPackages = testPackages();
        ASSERT_FALSE(mPackages.empty()) << "rpmbuild failed (scripts/deps installs rpm)";
        HuJobsTest::SetUp();
    }
    // The package file under the world's root as /pkgs/<as>.
    std::string deliver(std::string const& file, std::string const& as)
    {
        std::filesystem::create_directories(fsRoot() + "/pkgs");
        std::filesystem::copy_file(mPackages + "/" + file, fsRoot() + "/pkgs/" + as,
                                   std::filesystem::copy_options::overwrite_existing);
        return "/pkgs/" + as;
    }
    swdljobtest::CRecordingFile* object(std::string const& name)
    {
        swdljobtest::CRecordingFile* const o = keep(new swdljobtest::CRecordingFile("RPM", "/pkgs/", name, ""));
        o->setParams({{"Tag", "RPM"}});
        return o;
    }
    int install(std::string const& name, swdljobtest::CRecordingFile** made = nullptr)
    {
        swdljobtest::CRecordingFile* const o = object(name);
        if (made != nullptr)
        {
            *made = o;
        }
        post(o, "RPM");
        return result(o, plat::test::scaledTimeout(60000));
    }
    std::string query(std::string const& name) { return queryPackage(fsRoot(), name); }

    std::string mPackages;
};

TEST_F(RpmJobs, OnePackageAgainAndOlderOverNewer)
{
    deliver("demo-1.0-1.noarch.rpm", "demo-1.0-1.noarch.rpm");
    swdljobtest::CRecordingFile* o = nullptr;
    EXPECT_EQ(0, install("demo-1.0-1.noarch.rpm", &o));
    EXPECT_EQ(100, o->percents().back());
    EXPECT_EQ("demo-1.0-1.noarch\n", query("demo"));
    EXPECT_EQ("demo-1.0\n", readAll(fsRoot() + "/opt/demo/hello.txt"));
    // Already installed.
    EXPECT_EQ(0, install("demo-1.0-1.noarch.rpm"));
    // An upgrade, then the older one over it.
    deliver("demo-2.0-1.noarch.rpm", "demo-2.0-1.noarch.TXT");
    EXPECT_EQ(0, install("demo-2.0-1.noarch.TXT"));
    EXPECT_EQ("demo-2.0-1.noarch\n", query("demo"));
    EXPECT_EQ(0x3012, install("demo-1.0-1.noarch.rpm"));
    EXPECT_EQ("demo-2.0-1.noarch\n", query("demo"));
}

TEST_F(RpmJobs, FailuresEndAtOnce)
{
    deliver("needy-1.0-1.noarch.rpm", "needy.rpm");
    EXPECT_EQ(0x3012, install("needy.rpm"));
    EXPECT_EQ("package needy is not installed\n", query("needy"));
    // A missing file ends within seconds, not after the watchdog.
    EXPECT_EQ(0x3012, install("missing.rpm"));
    // A list that names no package.
    writeAll(fsRoot() + "/pkgs/empty.txt", "rpm -Uvh --percent\n");
    EXPECT_EQ(0x3012, install("empty.txt"));
}

TEST_F(RpmJobs, AListOfThreePackages)
{
    std::string const a = deliver("demo-1.0-1.noarch.rpm", "a.rpm");
    std::string const b = deliver("demo2-1.0-1.noarch.rpm", "b.RPM");
    std::string const c = deliver("demo3-1.0-1.noarch.rpm", "c.rpm");
    // rpm's own name, a refused option and the unit's paths.
    writeAll(fsRoot() + "/pkgs/list.txt",
             "rpm -U --percent --norepackage --verbose " + a + " " + b + " " + c + "\nignored second line\n");
    swdljobtest::CRecordingFile* o = nullptr;
    EXPECT_EQ(0, install("list.txt", &o));
    EXPECT_EQ(100, o->percents().back());
    EXPECT_EQ(3, slog("RPM job: found RPM package"));
    for (char const* name : {"demo", "demo2", "demo3"})
    {
        EXPECT_EQ(std::string(name) + "-1.0-1.noarch\n", query(name));
    }
}

TEST_F(RpmJobs, AListWordOutsideTheInstallOptionsIsAPackageName)
{
    std::string const a = deliver("demo-1.0-1.noarch.rpm", "a.rpm");
    std::string const planted = fsRoot() + "/pkgs/planted";
    // As an option, rpm would hand its output to a shell command.
    writeAll(fsRoot() + "/pkgs/list.txt", "rpm -Uvh --pipe=touch${IFS}" + planted + " " + a + "\n");
    EXPECT_EQ(0x3012, install("list.txt"));
    EXPECT_FALSE(std::filesystem::exists(planted));
    EXPECT_EQ("package demo is not installed\n", query("demo"));
}

TEST_F(RpmJobs, ASilentRpmIsStoppedByTheWatchdog)
{
    // rpm blocks in the open of a FIFO that nobody writes.
    std::filesystem::create_directories(fsRoot() + "/pkgs");
    ASSERT_EQ(0, mkfifo((fsRoot() + "/pkgs/hang.rpm").c_str(), 0600));
    swdljobtest::CRecordingFile* const o = object("hang.rpm");
    ZyOperatingSystem::setTimeScale(10);
    auto const begin = std::chrono::steady_clock::now();
    post(o, "RPM");
    ASSERT_TRUE(fwtest::waitUntil([this] { return slog("RPM started, PID=") == 1; }));
    std::string const started = [this]
    {
        for (plat::test::SlogRecord const& r : world().slog("local"))
        {
            if (r.text.find("RPM started, PID=") != std::string::npos)
            {
                return r.text;
            }
        }
        return std::string();
    }();
    pid_t const pid = std::atoi(started.substr(started.find("PID=") + 4).c_str());
    ASSERT_LT(0, pid);
    // 30 s without news (the job's timer, ten times faster here), then
    // SIGTERM; the tool is gone when the job ends.
    int const error = result(o, plat::test::scaledTimeout(60000));
    auto const took = std::chrono::steady_clock::now() - begin;
    ZyOperatingSystem::setTimeScale(1);
    EXPECT_EQ(0x3013, error);
    EXPECT_GE(took, std::chrono::milliseconds(30000 / 10));
    // Stopped and reaped: no such process left.
    EXPECT_NE(0, kill(pid, 0));
}
} // namespace
