#include <corekit/ZyKernelTrace.hpp>
#include <corekit/ZySyslog.hpp>

#include "ZyCoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <plat/trace.h>

using namespace ZyCoreTest;

namespace
{
// A record of the node's log: "<ns> <node> <pid> <tid> <code> <severity> <text>".
struct Record
{
    long long code = -1;
    int severity = -1;
    std::string text;
};

std::vector<Record> records(const std::string& log)
{
    std::vector<Record> result;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string ns, node, pid, tid;
        Record r;
        fields >> ns >> node >> pid >> tid >> r.code >> r.severity;
        fields.get();
        std::getline(fields, r.text);
        result.push_back(r);
    }
    return result;
}
} // namespace

TEST(ZySyslog, MessagesCarryPrefixCodeWordAndTheirTextUnchanged)
{
    struct Case
    {
        const char* which;
        long long code;
        int severity;
        std::string text; // after the "pid %d: " prefix
    };
    const Case cases[] = {
        {"long", 10000, 2, std::string(1024 - std::string("pid 00000: ").size(), 'x')},
        {"code", (7ll << 20) | 10000, 2, "major seven"},
        {"percent", 10000, 3, "100%s %d %n done"},
    };
    for (const Case& c : cases)
    {
        TempWorld world;
        const ProcessResult r = runProbe(world, {"syslog", c.which});
        SCOPED_TRACE(c.which);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<Record> log = records(world.slog());
        ASSERT_FALSE(log.empty());
        const std::string prefix = "pid " + std::to_string(r.pid) + ": ";
        EXPECT_EQ(log[0].code, c.code);
        EXPECT_EQ(log[0].severity, c.severity);
        ASSERT_EQ(log[0].text.rfind(prefix, 0), 0u) << log[0].text;
        if (std::string(c.which) == "long")
        {
            // Prefix and text together are cut at 1024 characters.
            EXPECT_EQ(log[0].text.size(), 1024u);
            EXPECT_EQ(log[0].text.find_first_not_of('x', prefix.size()), std::string::npos);
        }
        else
        {
            EXPECT_EQ(log[0].text.substr(prefix.size()), c.text);
        }
    }
}

TEST(ZySyslog, TwoCodeFormPutsMajorAboveMinor)
{
    TempWorld world;
    const ProcessResult r = runProbe(world, {"syslog", "code"});
    ASSERT_EQ(r.exitCode, 0);
    const std::vector<Record> log = records(world.slog());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].code, (5ll << 20) | 3);
    EXPECT_EQ(log[1].severity, 4);
}

TEST(ZySyslog, MissingLoggerWritesNothingAndARefusingOneOneStderrLine)
{
    TempWorld none(false);
    const ProcessResult quiet = runProbe(none, {"syslog", "code"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_FALSE(fileExists(none.slogPath()));

    TempWorld refusing(false);
    ASSERT_EQ(::mkdir(refusing.slogPath().c_str(), 0755), 0);
    const ProcessResult loud = runProbe(refusing, {"syslog", "percent"});
    EXPECT_EQ(loud.exitCode, 0);
    EXPECT_EQ(loud.err, "pid: " + std::to_string(loud.pid) + ": cannot write to syslog: Is a directory\n");
}

extern "C" int plat__ktrace_node_control(const char* node_dir, int cmd);

TEST(ZyKernelTrace, EventsAreRecordedWhenTracingAndAcceptedWhenNot)
{
    TempWorld tracing;
    ASSERT_EQ(plat__ktrace_node_control(tracing.nodeDir().c_str(), PLAT_NTO_TRACE_START), 0);
    const ProcessResult on = runProbe(tracing, {"ktrace"});
    EXPECT_EQ(on.out, "simple=1 complex=1 string=1 nulls=0\n");
    const std::string trace = readFile(tracing.nodeDir() + "/ktrace");
    EXPECT_NE(trace.find("S 5 6 7"), std::string::npos) << trace;
    EXPECT_NE(trace.find("C 8 abcd"), std::string::npos) << trace;
    EXPECT_NE(trace.find("T 9 marker"), std::string::npos) << trace;

    TempWorld quiet;
    const ProcessResult off = runProbe(quiet, {"ktrace"});
    EXPECT_EQ(off.out, "simple=1 complex=1 string=1 nulls=0\n");
}
