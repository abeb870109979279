/*
 * Checks how assertions, fatal errors and system errors are reported, by running a probe program
 * and looking at its exit code or signal, its output, the system log and the backtrace file. A
 * separate process is needed because several cases abort or exit, and because the settings come
 * from environment variables. Each run gets a temporary world of its own, so counts in logs and
 * files are not mixed between cases.
 */
#include <corekit/ZyAssert.hpp>

#include "ZyCoreTestSupport.hpp"

#include <gtest/gtest.h>

using namespace ZyCoreTest;

namespace
{
// The name holds the pid of the probe, not of the test, so the file can be looked up only after
// the run.
std::string backtraceFile(const TempWorld& world, const ProcessResult& r)
{
    return world.shmDir() + "/PID" + std::to_string(r.pid) + ".ass";
}
} // namespace

// The probe raises three assertions. Limits 1 and 2 cut the number of backtraces and -1 turns them
// off, while an unset variable, 0 and junk leave all three. Those cases show that the limit then
// in force is at least 3, not its exact value.
TEST(ZyAssert, BacktraceLimitIsReadFromTheEnvironment)
{
    struct Case
    {
        const char* max; // "" leaves the variable unset
        std::size_t backtraces;
    };
    const Case cases[] = {{"", 3}, {"0", 3}, {"1", 1}, {"2", 2}, {"-1", 0}, {"junk", 3}};
    for (const Case& c : cases)
    {
        TempWorld world;
        const ProcessResult r =
            runProbe(world, {"assert", "3", "0"},
                     {{"ZY_ASSERTION_BACKTRACE_MAX", c.max}, {"ZY_ASSERTION_BACKTRACE_DIR", world.shmDir()}});
        SCOPED_TRACE(std::string("ZY_ASSERTION_BACKTRACE_MAX=") + c.max);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("occurred=3"), std::string::npos) << r.out;
        // Every reported assertion is logged, whatever the limit.
        EXPECT_EQ(countOf(r.err, "ASSERTION \"x > 0\" failed"), 3u) << r.err;
        EXPECT_NE(r.err.find("\nprobe.cpp:101: ASSERTION \"x > 0\" failed\n"), std::string::npos) << r.err;
        const std::string log = world.slog();
        // The last assertion appears in the log in two forms, with the place in front and with the
        // place at the end, once each.
        EXPECT_EQ(countOf(log, "probe.cpp:102: ASSERTION \"x > 0\" failed"), 1u) << log;
        EXPECT_EQ(countOf(log, "ASSERTION \"x > 0\" failed in probe.cpp 102"), 1u) << log;
        const std::string file = readFile(backtraceFile(world, r));
        // The searched text stops before the line number, so it counts the backtraces of all three
        // assertions.
        EXPECT_EQ(countOf(file, "[QNX backtrace] INFO - ASSERTION \"x > 0\" failed in probe.cpp"), c.backtraces)
            << file;
    }
}

TEST(ZyAssert, ExpectedAssertionsPassSilently)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"assert", "3", "2"}, {{"ZY_ASSERTION_BACKTRACE_DIR", world.shmDir()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("occurred=3"), std::string::npos) << r.out;
    EXPECT_EQ(countOf(r.err, "ASSERTION"), 1u) << r.err;
    EXPECT_NE(r.err.find("probe.cpp:102:"), std::string::npos) << r.err;
    const std::string file = readFile(backtraceFile(world, r));
    EXPECT_EQ(countOf(file, "[QNX backtrace] INFO"), 1u) << file;
    EXPECT_NE(file.find("failed in probe.cpp 102"), std::string::npos) << file;
}

TEST(ZyAssert, AbortOnAssertionAbortsAfterLoggingWithoutBacktrace)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"assert", "3", "0"},
                                     {{"ZY_ENABLE_ABORT_ON_ASSERTION", "1"},
                                      {"ZY_ASSERTION_BACKTRACE_DIR", world.shmDir()},
                                      {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
    EXPECT_EQ(countOf(r.err, "ASSERTION"), 1u) << r.err;
    EXPECT_NE(world.slog().find("ASSERTION \"x > 0\" failed in probe.cpp 100"), std::string::npos);
    EXPECT_FALSE(fileExists(backtraceFile(world, r)));
}

TEST(ZyAssert, CheapAssertionHasNoText)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"assert-null"}, {{"ZY_ASSERTION_BACKTRACE_DIR", world.shmDir()}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "\nprobe.cpp:12: ASSERTION failed\n");
    const std::string log = world.slog();
    EXPECT_NE(log.find("probe.cpp:12: ASSERTION failed"), std::string::npos) << log;
    EXPECT_NE(log.find("ASSERTION \"???\" failed in probe.cpp 12"), std::string::npos) << log;
}

// The abort variable changes how the process ends, SIGABRT instead of exit code 1, but not what it
// prints to stderr.
TEST(ZyAssert, FatalErrorEndsTheProcess)
{
    struct Case
    {
        const char* text;
        bool abortVariable;
        const char* stderrLine;
    };
    const Case cases[] = {
        {"boom", false, "\nprobe.cpp:7: FATAL ERROR \"boom\" occured\n"},
        {"null", false, "\nprobe.cpp:7: FATAL ERROR occured\n"},
        {"boom", true, "\nprobe.cpp:7: FATAL ERROR \"boom\" occured\n"},
    };
    for (const Case& c : cases)
    {
        TempWorld world;
        // A leak report at exit would add lines to stderr, which is compared in full below, and
        // could change the exit code.
        Env env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        if (c.abortVariable)
        {
            env.emplace_back("ZY_ENABLE_ABORT_ON_FATAL_ERROR", "1");
        }
        const ProcessResult r = runProbe(world, {"fatal", c.text}, env);
        SCOPED_TRACE(std::string(c.text) + (c.abortVariable ? " with abort" : ""));
        EXPECT_EQ(r.err, c.stderrLine);
        const std::string log = world.slog();
        if (c.abortVariable)
        {
            EXPECT_EQ(r.signal, SIGABRT);
            EXPECT_NE(log.find("probe.cpp:7: FATAL ERROR \"boom\" occured"), std::string::npos) << log;
        }
        else
        {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(log.find("terminating process using exit(EXIT_FAILURE)"), std::string::npos) << log;
        }
    }
}

// The handler's output proves that it ran and received its context. Although it returns, the
// process must still end with SIGABRT.
TEST(ZyAssert, CriticalErrorAbortsWhenTheHandlerReturns)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"critical-handler"}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.out, "handler context=ctx\n");
    EXPECT_NE(world.slog().find(" 1 pid "), std::string::npos);
    EXPECT_NE(world.slog().find("critical 42"), std::string::npos);
}

// More than 512 pairs must not enlarge the dump. In the instance figure the thread id precedes
// five digits: 100002 reads as thread 1 with 00002, that is 2 instances.
TEST(ZyAssert, RamWatcherTracksAtMost512Pairs)
{
    TempWorld world;
    const ProcessResult on = runProbe(world, {"ramwatch"}, {{"ENABLE_RAMWATCH", "1"}});
    EXPECT_EQ(on.exitCode, 0) << on.out << on.err;
    EXPECT_NE(on.out.find("enabled=1"), std::string::npos);
    EXPECT_NE(on.out.find("dumped=512\n"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("dumped-small=1\n"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("dumped-null=0\n"), std::string::npos) << on.out;
    // The thread id stands in front of a five-digit instance count.
    EXPECT_NE(on.out.find("first I=100002 ES=8 tid=1"), std::string::npos) << on.out;

    // Without the variable the watcher is off and the dump is empty.
    const ProcessResult off = runProbe(world, {"ramwatch"});
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_NE(off.out.find("enabled=0\ndumped=0\n"), std::string::npos) << off.out;
}

// All three cases log the same two entries first, one for error 2 and one for error 13. The fatal
// and plain cases then add a closing entry and abort; only the fatal one carries a system
// description in it.
TEST(ZyError, ReportsCarryTheSystemDescriptionAndFatalOnesAbort)
{
    struct Case
    {
        const char* how;
        int signal;
        // Null where the process goes on and no closing entry is expected.
        const char* last;
    };
    const Case cases[] = {
        {"report", 0, nullptr},
        {"fatal", SIGABRT, "device busy (operating system error 16, Device or resource busy) - aborting process"},
        {"plain", SIGABRT, "gave up - aborting process"},
    };
    for (const Case& c : cases)
    {
        TempWorld world;
        const ProcessResult r = runProbe(world, {"oserror", c.how}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        SCOPED_TRACE(c.how);
        EXPECT_EQ(r.signal, c.signal);
        const std::string log = world.slog();
        EXPECT_NE(log.find(" 10000 3 pid " + std::to_string(r.pid) +
                           ": open failed (operating system error 2, No such file or directory)\n"),
                  std::string::npos)
            << log;
        // The logged number joins two parts: 4 << 20 is 4194304, and with 10000 in the low 20 bits
        // it becomes 4204304.
        EXPECT_NE(log.find(std::to_string((4 << 20) | 10000) + " 2 pid " + std::to_string(r.pid) +
                           ": with errno (operating system error 13, Permission denied)"),
                  std::string::npos)
            << log;
        if (c.last != nullptr)
        {
            EXPECT_NE(log.find(std::string(" 1 pid ") + std::to_string(r.pid) + ": " + c.last), std::string::npos)
                << log;
        }
    }
}
