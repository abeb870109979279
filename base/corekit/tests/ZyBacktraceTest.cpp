/*
 * Checks the backtrace files: their name, header, list of loaded objects, and behaviour with
 * append, threads, null arguments and paths that are not regular files. Most tests call the
 * library in the test process itself, so the files carry the test's own pid and go into the
 * fixture's temporary directory. The test of the object list uses a probe process instead, since
 * it needs a chosen number of additional mapped files.
 */
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBacktrace.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyString.hpp>

#include "ZyCoreTestSupport.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace ZyCoreTest;

namespace
{
class ZyBacktraceTest : public ::testing::Test
{
protected:
    // The callback is shared by the whole process; if it stayed set, later tests would find their
    // files under another name.
    void TearDown() override { ZyBacktrace::setInfos(nullptr); }

    std::string pidFile(const char* ext) const { return world.dir() + "/PID" + std::to_string(getpid()) + "." + ext; }

    TempWorld world{false};
};

// Supplies both things a callback can change: baseName replaces the PID part of the file name, and
// the returned text goes into the header.
CZyString namedInfos(CZyString& baseName)
{
    baseName = CZyString("myproc");
    return CZyString("process myproc here");
}
} // namespace

TEST_F(ZyBacktraceTest, FileHoldsHeaderFramesAndLoadedObjects)
{
    // Both calls append, so the file must begin with the complete first header and also contain
    // the second entry.
    ZyBacktrace::doBacktraceNoAlloc("first", world.dir().c_str(), "bt", true);
    ZyBacktrace::doBacktraceNoAlloc("second", world.dir().c_str(), "bt", true);
    const std::string text = readFile(pidFile("bt"));
    const std::string head =
        "\n[QNX backtrace] INFO - first\n\nTID: " + std::to_string(ZyOperatingSystem::getCurrentTID()) +
        " PID: " + std::to_string(getpid()) +
        "\ndata below is the actual callstack created with QNX libbacktrace.so\n"
        "usable for analysis with proper project MAP file\n\n\n";
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("[QNX backtrace] INFO - second"), std::string::npos);
    EXPECT_NE(text.find("libcorekit.so"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(::stat(pidFile("bt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, plat::test::createdMode(0644));
}

// Without append the file is written from the start but not cut. After a text with 3000 characters
// the short one replaces the beginning, and the file size stays the same.
TEST_F(ZyBacktraceTest, RewriteWithoutAppendKeepsTheTailOfALongerText)
{
    const std::string longInfo(3000, 'L');
    ZyBacktrace::doBacktraceNoAlloc(longInfo.c_str(), world.dir().c_str(), "bt", false);
    const std::size_t firstSize = readFile(pidFile("bt")).size();
    ZyBacktrace::doBacktraceNoAlloc("short", world.dir().c_str(), "bt", false);
    const std::string text = readFile(pidFile("bt"));
    EXPECT_EQ(text.rfind("\n[QNX backtrace] INFO - short\n", 0), 0u);
    EXPECT_EQ(text.size(), firstSize);
}

// With the callback set, doBacktrace writes to myproc.ass with the extra text, whereas the form
// without allocation still writes to the file named after the pid.
TEST_F(ZyBacktraceTest, CallbackNamesTheFileButNotTheNoAllocationForm)
{
    ZyBacktrace::setInfos(&namedInfos);
    ZyBacktrace::doBacktrace(CZyString("with strings"), CZyString(world.dir().c_str()), CZyString("ass"), true);
    ZyBacktrace::doBacktraceNoAlloc("no alloc", world.dir().c_str(), "ass", true);
    const std::string named = readFile(world.dir() + "/myproc.ass");
    EXPECT_NE(named.find("INFO - with strings\n\nprocess myproc here\n"), std::string::npos) << named;
    EXPECT_NE(readFile(pidFile("ass")).find("INFO - no alloc\n"), std::string::npos);
}

// The link must not be followed, so its target keeps its content. Nobody reads from the FIFO, so
// an ordinary blocking open for writing would hang the test here. Both refusals are reported on
// stdout.
TEST_F(ZyBacktraceTest, PlantedLinksAndNonRegularFilesAreNotWritten)
{
    const std::string victim = world.dir() + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), pidFile("lnk").c_str()), 0);
    ASSERT_EQ(::mkfifo(pidFile("fifo").c_str(), 0644), 0);

    ::testing::internal::CaptureStdout();
    ZyBacktrace::doBacktraceNoAlloc("through link", world.dir().c_str(), "lnk", true);
    ZyBacktrace::doBacktraceNoAlloc("into fifo", world.dir().c_str(), "fifo", true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_NE(out.find("Cannot open " + pidFile("lnk") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot open " + pidFile("fifo") + "\n"), std::string::npos) << out;
}

TEST_F(ZyBacktraceTest, NullArgumentsAreAssertions)
{
    ::setenv("ZY_ASSERTION_BACKTRACE_DIR", world.dir().c_str(), 1);
    // The counter covers the whole process and earlier tests may have raised it, so the difference
    // is compared. Each of the three calls has one null argument and must add one assertion, but
    // no bt file.
    const std::uint32_t before = CZyAsserter::getOccuredAssertions();
    ::testing::internal::CaptureStderr();
    ZyBacktrace::doBacktraceNoAlloc(nullptr, world.dir().c_str(), "bt", true);
    ZyBacktrace::doBacktraceNoAlloc("x", nullptr, "bt", true);
    ZyBacktrace::doBacktraceNoAlloc("x", world.dir().c_str(), nullptr, true);
    ::testing::internal::GetCapturedStderr();
    ::unsetenv("ZY_ASSERTION_BACKTRACE_DIR");
    EXPECT_EQ(CZyAsserter::getOccuredAssertions() - before, 3u);
    EXPECT_FALSE(fileExists(pidFile("bt")));
}

// Four threads append five backtraces each to the same file. If entries were mixed, another
// thread's text could come between an info line and its TID line, and the counts of 5 per thread
// and 20 in total would no longer hold.
TEST_F(ZyBacktraceTest, BacktracesOfSeveralThreadsStayWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [this, t]
            {
                const std::string info = "thread " + std::to_string(t);
                for (int i = 0; i < 5; ++i)
                {
                    ZyBacktrace::doBacktraceNoAlloc(info.c_str(), world.dir().c_str(), "bt", true);
                }
            });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    const std::string text = readFile(pidFile("bt"));
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(countOf(text, "[QNX backtrace] INFO - thread " + std::to_string(t) + "\n\nTID: "), 5u) << t;
    }
    EXPECT_EQ(countOf(text, "\nTID: "), 20u);
    EXPECT_EQ(countOf(text, "usable for analysis with proper project MAP file\n\n\n"), 20u);
}

// The list stops at 50 objects. With 60 additional files the total is above that in any case, so
// exactly 50 lines are expected; the smaller cases leave room for the probe's own objects, whose
// number varies.
TEST(ZyBacktraceMap, ObjectsBeyondFiftyAreLeftOut)
{
    struct Case
    {
        int extraFiles;
        std::size_t minLines;
        std::size_t maxLines;
    };
    // The probe itself brings about ten loaded objects.
    const Case cases[] = {{0, 3, 27}, {30, 31, 50}, {60, 50, 50}};
    for (const Case& c : cases)
    {
        TempWorld world(false);
        const ProcessResult r = runProbe(world, {"maps", world.shmDir(), std::to_string(c.extraFiles)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream file(readFile(world.shmDir() + "/PID" + std::to_string(r.pid) + ".bt"));
        std::string line;
        std::size_t objects = 0;
        std::size_t mapped = 0;
        while (std::getline(file, line))
        {
            // "<16 hex digits>-<16 hex digits> <path>"
            if (line.size() > 35 && line[16] == '-' && line[33] == ' ' && line[34] == '/')
            {
                // The checks above fix the layout: digits at 0 to 15, a dash at 16, digits at 17
                // to 32, a space at 33 and the path from 34 on.
                ++objects;
                mapped += line.find("/mapped-") != std::string::npos ? 1 : 0;
                // With 34 characters before it, the path may take up at most 115.
                EXPECT_LE(line.size(), 149u);
            }
        }
        SCOPED_TRACE(c.extraFiles);
        EXPECT_GE(objects, c.minLines);
        EXPECT_LE(objects, c.maxLines);
        EXPECT_LE(mapped, static_cast<std::size_t>(c.extraFiles));
    }
}
