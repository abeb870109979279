// The built-in tools: setclockp, setthreadprio, tagit and listtools.
#include "hub_fixture.hpp"

#include <plat/trace.h>

#include <cerrno>
#include <regex>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hubtest;

namespace
{

class Builtin : public Hub
{
protected:
    // Starts a built-in that ends by itself and waits for its end.
    void runTool(int cmd, const std::string& name, const std::string& options, int sink = TOOLHUB_SINK_SLOG)
    {
        EXPECT_EQ(0, startTool(cmd, name, options, sink)) << name << " " << options;
        EXPECT_TRUE(waitStatus(cmd, name, "stopped")) << name << " " << options;
    }

    bool traced(const std::string& text, int event = 110)
    {
        for (const auto& r : w.ktrace("local"))
            if (r.event == event && r.payload.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Builtin, SetclockpRange)
{
    auto hub = start();
    const int cmd = openCmd();
    struct Case
    {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {{"10", true}, {"10000", true}, {"9", false}, {"10001", false}, {"1x", false}};
    for (const Case& c : cases)
    {
        const size_t from = w.slog("local").size();
        runTool(cmd, "setclockp", std::string("-n ") + c.value);
        if (c.accepted)
        {
            EXPECT_TRUE(loggedSince(from, std::string("useconds"))) << c.value;
            EXPECT_TRUE(loggedSince(from, std::string(" to ") + c.value + " useconds")) << c.value;
        }
        else
            EXPECT_TRUE(
                loggedSince(from, std::string("[setclockp] - usecond value '") + c.value + "', is out of range"))
                << c.value;
    }
    // The changes are in the recording: 1000 -> 10, 10 -> 10000.
    auto r = w.ktrace("local");
    std::vector<std::string> changes;
    for (const auto& e : r)
        if (e.event == 111)
            changes.push_back(e.payload);
    EXPECT_EQ((std::vector<std::string>{"1000 10", "10 10000"}), changes);
    const size_t from = w.slog("local").size();
    runTool(cmd, "setclockp", "");
    EXPECT_TRUE(loggedSince(from, "[setclockp] - FAILED, no parameter specified"));
    runTool(cmd, "setclockp", "-v");
    EXPECT_TRUE(loggedSince(from, "[setclockp] - FAILED, no usecond value specified"));
    plat_close(cmd);
}

TEST_F(Builtin, SetthreadprioValidations)
{
    // A helper with one thread (its tid is its pid) under the normal policy.
    auto helper = w.spawn("local", {"/bin/sleep", "60"});
    const std::string pid = std::to_string(helper->pid());
    auto hub = start();
    const std::string self = std::to_string(hub->pid());
    const int cmd = openCmd();
    struct Case
    {
        std::string options;
        std::string logged;
    };
    const Case cases[] = {
        {"", "[setThreadPrio] FAILED, no parameter specified"},
        {"-p " + self + " -t " + self + " -s pol=spo,prio=20,lo=10,bud=40,repl=40",
         "setThreadPrio: budget has to be smaller than replenishment period"},
        {"-p " + self + " -t " + self + " -s pol=spo,prio=20,lo=20", "setThreadPrio: low prio should be lower"},
        {"-p " + self + " -t " + self + " -s pol=spo,prio=20", "setThreadPrio: SchetSet errno 22 - Invalid argument"},
        {"-p 1 -t 1 -s prio=64", "[setThreadPrio] illegal value for priority(1-63)"},
        {"-p 1 -t 1 -s prio=0", "[setThreadPrio] illegal value for priority(1-63)"},
        {"-p 1 -t 1 -s maxr=1001", "[setThreadPrio] illegal value for max replenishments"},
        {"-p 1 -t 1 -s prio", "Missing value for 'prio'"},
        {"-p 1 -t 1 -s foo=1", "[setThreadPrio] Invalid Option 'foo=1'"},
        {"-p 1 -t 1 -s pol=x", "[setThreadPrio] Invalid value for scheduling policy - 'x'"},
        {"-x", "[setThreadPrio] no or wrong options specified"},
        {"-p no_such_process_name -t 1 -s prio=10", "[setThreadPrio] process no_such_process_name not found"},
        {"-p " + pid + " -t 999999999 -s prio=10", "setThreadPrio: pid/tid combination not found"},
        {"-p " + pid + " -t " + pid, "setThreadPrio: given policy requires a priority set"},
        // A priority without a policy keeps the normal policy, which takes none.
        {"-p " + pid + " -t " + pid + " -s prio=15", "setThreadPrio: SchetSet errno 22 - Invalid argument"},
    };
    for (const Case& c : cases)
    {
        const size_t from = w.slog("local").size();
        runTool(cmd, "setthreadprio", c.options);
        EXPECT_TRUE(loggedSince(from, c.logged)) << c.options;
    }
    EXPECT_EQ(SCHED_OTHER, sched_getscheduler(helper->pid()));
    plat_close(cmd);
}

TEST_F(Builtin, SetthreadprioRoundRobinOnAHelperThread)
{
    auto helper = w.spawn("local", {"/bin/sleep", "60"});
    sched_param probe = {};
    probe.sched_priority = 1;
    if (sched_setscheduler(helper->pid(), SCHED_RR, &probe) != 0)
        GTEST_SKIP() << "setting a real-time policy needs CAP_SYS_NICE: " << strerror(errno);
    probe.sched_priority = 0;
    ASSERT_EQ(0, sched_setscheduler(helper->pid(), SCHED_OTHER, &probe));
    auto hub = start();
    const int cmd = openCmd();
    const std::string pid = std::to_string(helper->pid());
    runTool(cmd, "setthreadprio", "-p " + pid + " -t " + pid + " -s pol=RR,prio=15", TOOLHUB_SINK_CLIENT);
    EXPECT_NE(std::string::npos,
              readUntil(cmd, "setThreadPrio succeeded\n").find("[setthreadprio] setThreadPrio succeeded\n"));
    EXPECT_EQ(SCHED_RR, sched_getscheduler(helper->pid()));
    sched_param p = {};
    ASSERT_EQ(0, sched_getparam(helper->pid(), &p));
    EXPECT_EQ(15, p.sched_priority);
    // A priority alone keeps the policy now set.
    runTool(cmd, "setthreadprio", "-p " + pid + " -t " + pid + " -s prio=20", TOOLHUB_SINK_CLIENT);
    ASSERT_EQ(0, sched_getparam(helper->pid(), &p));
    EXPECT_EQ(20, p.sched_priority);
    EXPECT_EQ(SCHED_RR, sched_getscheduler(helper->pid()));
    plat_close(cmd);
}

TEST_F(Builtin, TagitToSinksLogAndRecording)
{
    auto hub = start();
    const int cmd = openCmd();
    runTool(cmd, "tagit", "-q -t x", TOOLHUB_SINK_CLIENT);
    const std::regex line("[0-9]{10,} \\[M\\]: x");
    bool in_log = false;
    for (const auto& r : w.slog("local"))
        in_log |= std::regex_match(r.text, line) && r.code == 0x1404E26 && r.severity == 3;
    EXPECT_TRUE(in_log);
    bool in_trace = false;
    for (const auto& r : w.ktrace("local"))
        in_trace |= r.event == 110 && std::regex_match(r.payload, line);
    EXPECT_TRUE(in_trace);
    // Nothing but the state lines reached the client sink.
    std::string got = readUntil(cmd, "state->shutdown");
    EXPECT_EQ(std::string::npos, got.find("dy_tag")) << got;

    const int second = openCmd();
    runTool(second, "tagit", "-c -t hello", TOOLHUB_SINK_CLIENT);
    got = readUntil(second, "[dy_tag] ");
    EXPECT_TRUE(std::regex_search(got, std::regex("\\[tagit\\] \\[dy_tag\\] [0-9]{10,} \\[C\\]: hello\n"))) << got;
    runTool(second, "tagit", "-r", TOOLHUB_SINK_CLIENT);
    got = readUntil(second, "[R]: dy_tag");
    EXPECT_NE(std::string::npos, got.find("[R]: dy_tag")) << got;
    plat_close(second);
    plat_close(cmd);
}

TEST_F(Builtin, ListtoolsClassifiesWithoutLoading)
{
    const std::string dir = w.fsRoot("local") + "/tools";
    ASSERT_EQ(0, mkdir(w.fsRoot("local").c_str(), 0755) == 0 || errno == EEXIST ? 0 : -1);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (const char* lib : {"libthtest.so", "libthctor.so", "libthlib.so"})
        ASSERT_EQ(0, symlink((libDir() + "/" + lib).c_str(), (dir + "/" + lib).c_str())) << lib;
    std::ofstream(dir + "/notelf.so") << "not an ELF file";
    const std::string marker = w.dir() + "/ctor_ran";
    auto hub = start({}, {"THCTOR_MARKER=" + marker});
    const int cmd = openCmd();
    runTool(cmd, "listtools", "-d /tools", TOOLHUB_SINK_CLIENT);
    const std::string got = readUntil(cmd, "state->shutdown");
    std::string want;
    for (const char* l :
         {"Available builtins:", "=====================================", "tagit", "setclockp", "setthreadprio",
          "ktrace", "listtools",
          "Available plugins in '/tools':", "=====================================", "libthtest.so",
          "Available preload libs in '/tools':", "=====================================", "libthctor.so"})
        want += std::string("[listtools] ") + l + "\n";
    EXPECT_NE(std::string::npos, got.find(want)) << got;
    struct stat st;
    EXPECT_NE(0, stat(marker.c_str(), &st)) << "a library's constructor ran in toolhub";
    // Without -d the tool reports its error.
    runTool(cmd, "listtools", "", TOOLHUB_SINK_CLIENT);
    runTool(cmd, "listtools", "-q", TOOLHUB_SINK_CLIENT);
    EXPECT_TRUE(logged("listtools: unknown option 'q'"));
    plat_close(cmd);
}

TEST_F(Builtin, HelpAndVersionOfABuiltin)
{
    auto hub = start();
    const int cmd = openCmd();
    toolhub_help_t h;
    memset(&h, 0, sizeof h);
    strncpy(h.name, "ktrace", sizeof h.name - 1);
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_HELP, &h, sizeof h, nullptr));
    EXPECT_EQ(0, strncmp(h.text, "ktrace - start tracelogger", 26)) << h.text;
    toolhub_version_t v;
    memset(&v, 0, sizeof v);
    strncpy(v.name, "tagit", sizeof v.name - 1);
    ASSERT_EQ(0, plat_devctl(cmd, TOOL_VERSION, &v, sizeof v, nullptr));
    EXPECT_STREQ("Tool Version: 4.5\nBuild Date  : 14.04.2015-09:05", v.text);
    plat_close(cmd);
}

} // namespace
