// cpuwatch: its sort order in-process, and the tool inside a real toolhub
// watching a helper of known behaviour (one thread burning, one sleeping).
#include "CCPULoadMonitor.h"
#include "hub_config.hpp"

#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace hubtest;

namespace
{
// The zeroed request and the copy limited to one byte less than the field keep the name
// terminated; a longer name would be cut without notice. A failed call is recorded by EXPECT but
// does not end the test, so the caller still gets whatever r.result then holds. In the tests below
// 0 means a normal end and 1 a refused option.
int errorStatus(int fd, const std::string& name)
{
    toolhub_error_status_t r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    EXPECT_EQ(0, plat_devctl(fd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
    return r.result;
}

// The answer comes back in the same buffer as the request: its first four bytes are read as a
// signed number, whatever field they belonged to on the way in. memcpy does this without breaking
// the aliasing rules.
int trigger(int fd, int command, int type, const std::string& data)
{
    toolhub_trigger_t r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, "cpuwatch", sizeof r.name - 1);
    r.command_id = command;
    r.argument = type;
    strncpy(r.data, data.c_str(), sizeof r.data - 1);
    EXPECT_EQ(0, plat_devctl(fd, TOOL_TRIGGER, &r, sizeof r, nullptr));
    int32_t v;
    memcpy(&v, &r, sizeof v);
    return v;
}

// The first number in schedstat is the time the thread has spent on a CPU, in nanoseconds. If the
// file cannot be opened, the read leaves ns at -1, so a caller polling for "at least so much" just
// sees the condition as not yet met.
long long cpuNs(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

// The search resumes one character after each hit, not after the whole word, so overlapping hits
// count too: "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// The lines of text that match re.
std::vector<std::string> matching(const std::string& text, const std::regex& re)
{
    // regex_search accepts a hit anywhere in the line, so a pattern that must cover the start or
    // end needs its own ^ or $. getline strips the newline, which lets $ match right after the
    // last printed character.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, re))
            out.push_back(line);
    return out;
}

// The threads of a process (a sanitizer may add its own).
size_t tasks(pid_t pid)
{
    size_t n = 0;
    // This form of directory_iterator throws when the directory cannot be opened, so the process
    // must still be alive. The comparison adds 0 or 1 per entry.
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        n += e.path().filename().string()[0] != '.';
    return n;
}

// Everything but the two sort keys is zeroed or constant; tid serves as the label by which the
// test recognises an entry after sorting.
tFullThreadInfo entry(int tid, float load, uint64_t total)
{
    tFullThreadInfo e;
    memset(&e, 0, sizeof e);
    e.pid = 1;
    e.tid = tid;
    e.load = load;
    e.totalCpuMs = total;
    return e;
}

// Fixture for the tests that run the tool in a hub. A test that needs a process to watch calls
// startHelper first; until then name is empty and burner and sleeper are 0, so threadLine and the
// -n filter have nothing to refer to. TearDown ends the helper if there is one.
class Cpuwatch : public Config
{
protected:
    std::string name;
    std::unique_ptr<Process> helper;
    int burner = 0, sleeper = 0;

    // The helper under a name of this test's own, so that no other test's
    // helper matches it; its burner burns only where a test needs the load.
    void startHelper(bool burn = false)
    {
        // The name goes unescaped into regular expressions and unquoted into option strings, so it
        // must stay free of special characters and spaces.
        name = "cpuw" + std::to_string(getpid());
        const std::string path = w.dir() + "/" + name;
        {
            // The inner block closes both streams before the copy is started: the data must be
            // flushed, and Linux refuses to execute a file that is still open for writing.
            std::ifstream in(World::binary("cpuwatch_cpuhelper"), std::ios::binary);
            std::ofstream out(path, std::ios::binary);
            out << in.rdbuf();
        }
        // A file created through ofstream has no execute permission, so the spawn would fail
        // without this.
        chmod(path.c_str(), 0755);
        helper = burn ? w.spawn("local", {path, "burn"}) : w.spawn("local", {path});
        std::string line;
        // The helper reports its two thread ids itself, burner first, as in "ready 4712 4713".
        // Waiting for that line also ensures that both ids are known before the tool looks for
        // them.
        ASSERT_TRUE(helper->expect("ready ", &line));
        ASSERT_EQ(2, sscanf(line.c_str(), "ready %d %d", &burner, &sleeper));
    }

    // Runs after a failed ASSERT as well. The helper is told to end and waited for before the base
    // class tears down, so it no longer runs by then; tests without a helper skip this part.
    void TearDown() override
    {
        if (helper)
        {
            helper->writeLine("end");
            helper->wait();
        }
        Config::TearDown();
    }

    // Runs the tool to its end on the client sink; what it wrote.
    std::string runToEnd(int cmd, const std::string& options)
    {
        // Only for options with which the tool ends by itself, so not -c or -e. The wait for
        // "stopped" has to come before drain, which takes what is there and would otherwise return
        // partial output.
        EXPECT_EQ(0, startTool(cmd, "cpuwatch", options, TOOLHUB_SINK_CLIENT));
        EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped")) << options;
        return drain(cmd);
    }

    // What the client sink holds now.
    static std::string drain(int cmd)
    {
        // Reading goes on in pieces of up to 999 bytes until a read gives 0 or a negative value,
        // so an empty sink and a read error look alike here. What was read is gone from the sink;
        // callers that poll must append the pieces.
        std::string got;
        char buf[999];
        for (ssize_t n; (n = plat_read(cmd, buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        return got;
    }

    // Matches a line printed with both -t and -z, such as "[cpuwatch]  12.34 (  56.7) 4711 4712
    // cpuw99 - burner": load with two decimals, CPU time in brackets, pid, tid, process and thread
    // name. The closing $ rejects a line with a remark after the thread name.
    std::string threadLine(int tid, const std::string& thread) const
    {
        return R"(\[cpuwatch\] +\d+\.\d\d \( *\d+\.\d\) +)" + std::to_string(helper->pid()) + " +" +
               std::to_string(tid) + " " + name + " - " + thread + "$";
    }
};
} // namespace

TEST(CpuwatchOrder, HigherLoadFirstThenMoreCpuTime)
{
    TZyVector<tFullThreadInfo> v;
    v.push_back(entry(1, 0.0f, 900));
    v.push_back(entry(2, 12.5f, 10));
    v.push_back(entry(3, 12.5f, 40));
    v.push_back(entry(4, 99.0f, 0));
    v.push_back(entry(5, 0.0f, 901));
    v.push_back(entry(6, 0.5f, 0));
    cpuwatchSortThreads(v);
    // Load decides first: 99.0 (tid 4), then the pair at 12.5, then 0.5 (tid 6), which beats the
    // idle entries although its total is 0. Within equal loads the total decides: 40 before 10
    // puts 3 ahead of 2, and 901 before 900 puts 5 ahead of 1. No two entries tie on both keys, so
    // only one order is right.
    const int want[] = {4, 3, 2, 6, 5, 1};
    ASSERT_EQ(6u, v.size());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(want[i], v[i].tid) << i;
}

TEST_F(Cpuwatch, LimitZeroListsEveryThreadOfTheProcess)
{
    // The burner must really burn here, since its load is later required to be strictly above the
    // sleeper's.
    startHelper(true);
    auto hub = start();
    int cmd = openCmd();
    const std::string out = runToEnd(cmd, "-d 200 -l 0 -n " + name + " -t -z");
    EXPECT_EQ(0, errorStatus(cmd, "cpuwatch"));
    EXPECT_EQ(1u, matching(out, std::regex(R"(\[cpuwatch\] \d+:\d\d:\d\d,\d{3} idle: - accountingtime: \d+)")).size())
        << out;
    const auto burnerLines = matching(out, std::regex(threadLine(burner, "burner")));
    const auto sleeperLines = matching(out, std::regex(threadLine(sleeper, "sleeper")));
    // On Linux the main thread's tid equals the pid, and its name is by default the program's file
    // name, which the kernel cuts to 15 characters. A shorter name passes through substr
    // unchanged.
    const auto mainLines = matching(out, std::regex(threadLine(helper->pid(), name.substr(0, 15))));
    EXPECT_EQ(1u, burnerLines.size()) << out;
    EXPECT_EQ(1u, sleeperLines.size()) << out;
    EXPECT_EQ(1u, mainLines.size()) << out;
    // the burner first, above the sleeper
    EXPECT_LT(out.find(burnerLines.at(0)), out.find(sleeperLines.at(0)));
    // atof skips the blanks after the prefix and stops at the next one, so it reads just the load
    // column: "[cpuwatch]  97.50 ( ..." gives 97.5.
    EXPECT_GT(atof(burnerLines.at(0).c_str() + strlen("[cpuwatch]")),
              atof(sleeperLines.at(0).c_str() + strlen("[cpuwatch]")))
        << burnerLines.at(0);
    plat_close(cmd);
}

TEST_F(Cpuwatch, CpuTimeOnlyShowsTheBurnerOnceItUsedHalfASecond)
{
    startHelper(true);
    // 600000000 ns is 0.6 s, a tenth above the limit of 0.5 given below. CPU time never shrinks,
    // so the burner stays above the limit for both runs.
    ASSERT_TRUE(eventually([&] { return cpuNs(helper->pid(), burner) >= 600000000; }));
    auto hub = start();
    int cmd = openCmd();
    const std::string out = runToEnd(cmd, "-u -l 0.5 -n " + name + " -t -z");
    // With -u the load column is missing and the bracketed time has three decimals, so threadLine
    // does not fit here.
    const std::regex line(R"(\[cpuwatch\] \( *\d+\.\d{3}\) +)" + std::to_string(helper->pid()) + " +" +
                          std::to_string(burner) + " " + name + " - burner$");
    EXPECT_EQ(1u, matching(out, line).size()) << out;
    EXPECT_EQ(std::string::npos, out.find("sleeper")) << out;
    // -i: the same with the identifiers
    const std::string named = runToEnd(cmd, "-i -u -l 0.5 -n " + name + " -t -z");
    EXPECT_EQ(1u, matching(named, std::regex(R"(\[cpuwatch\] time \(monotonic\): \d+:\d\d:\d\d,\d{3} idle: - )"
                                             R"(accountingtime: \d+$)"))
                      .size())
        << named;
    const std::regex labelled(R"(\[cpuwatch\] total: \( *\d+\.\d{3}\) pid: +)" + std::to_string(helper->pid()) +
                              " tid: +" + std::to_string(burner) + " " + name + " - burner$");
    EXPECT_EQ(1u, matching(named, labelled).size()) << named;
    plat_close(cmd);
}

TEST_F(Cpuwatch, ANameThatNoProcessHasPrintsNothing)
{
    auto hub = start();
    int cmd = openCmd();
    const std::string out = runToEnd(cmd, "-d 100 -l 0 -n nosuch" + std::to_string(getpid()));
    // the host's state lines only: not even a time line
    EXPECT_FALSE(out.empty());
    // The lookahead drops the lines that go on with "switch state->"; any other line with the
    // tool's prefix would make the list non-empty.
    EXPECT_TRUE(matching(out, std::regex(R"(^\[cpuwatch\] (?!switch state->))")).empty()) << out;
    EXPECT_EQ(0, errorStatus(cmd, "cpuwatch"));
    plat_close(cmd);
}

TEST_F(Cpuwatch, TriggerCommands)
{
    startHelper();
    auto hub = start();
    int cmd = openCmd();
    // The 60000 ms cycle keeps the tool running while all the triggers arrive.
    EXPECT_EQ(0, startTool(cmd, "cpuwatch", "-c -d 60000 -n " + name, TOOLHUB_SINK_CLIENT));
    ASSERT_TRUE(waitStatus(cmd, "cpuwatch", "running"));
    // The return value and the log line are checked independently, because they need not agree:
    // command 2 outside trigger mode returns 0 and still logs an error. For command 1, type 2 is
    // refused for its type and "0" for its value, while type 1 with "250" is accepted further
    // down.
    const struct
    {
        int command, type;
        const char* data;
        int result;
        const char* line; // in the system log (error lines) or nullptr
    } cases[] = {
        {0, 0, "", 0, nullptr},
        {2, 0, "", 0, "trigger: not in trigger mode! Use option '-e'!"},
        {1, 2, "100", 1, "trigger: invalid data type (2)"},
        {1, 1, "0", 1, "trigger: invalid delay (0)"},
        {9, 0, "", 1, "trigger: invalid command id (9), call 'cpuwatch --h' to get trigger help"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.result, trigger(cmd, c.command, c.type, c.data)) << c.command;
        if (c.line)
        {
            EXPECT_TRUE(eventually([&] { return logged(c.line); })) << c.line;
        }
    }
    // The last row's log line contains the same phrase; here it must arrive at the client sink.
    EXPECT_NE(
        std::string::npos,
        readUntil(cmd, "call 'cpuwatch --h' to get trigger help").find("call 'cpuwatch --h' to get trigger help"));
    // a shorter delay reaches the waiting thread only after its sleep: stop
    EXPECT_EQ(0, trigger(cmd, 1, 1, "250"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "cpuwatch"));
    EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped"));
    plat_close(cmd);
}

TEST_F(Cpuwatch, TriggerModeStartsThenMeasures)
{
    startHelper();
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "cpuwatch", "-e -l 0 -n " + name + " -t -z", TOOLHUB_SINK_CLIENT));
    ASSERT_TRUE(waitStatus(cmd, "cpuwatch", "running"));
    // Load is a difference between two measurements, so the first trigger only sets the starting
    // point and prints no threads. Its "start done" must be read before the second trigger is
    // sent, or the two answers could not be told apart.
    EXPECT_EQ(0, trigger(cmd, 2, 0, ""));
    std::string out = readUntil(cmd, "triggered measure start done");
    EXPECT_NE(std::string::npos, out.find("[cpuwatch] triggered measure start done")) << out;
    EXPECT_EQ(std::string::npos, out.find(" burner")) << out;
    EXPECT_EQ(0, trigger(cmd, 2, 0, ""));
    out = readUntil(cmd, "triggered measure 1 done");
    // The helper does not burn in this test; its threads are listed anyway because of -l 0.
    EXPECT_EQ(1u, matching(out, std::regex(threadLine(burner, "burner"))).size()) << out;
    // The thread lines come before the closing "done" line, which is why reading up to that line
    // is enough to have them all.
    EXPECT_LT(out.find(" burner"), out.find("triggered measure 1 done")) << out;
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "cpuwatch"));
    EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped"));
    EXPECT_EQ(0, errorStatus(cmd, "cpuwatch"));
    plat_close(cmd);
}

TEST_F(Cpuwatch, PartitionColumnsOnlyWithThreadNames)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the hub starts.
    std::ofstream(w.nodeDir("local") + "/aps.conf") << "System\nMedia 20\n";
    startHelper();
    auto hub = start();
    int cmd = openCmd();
    const std::string pid = std::to_string(helper->pid());
    std::string out = runToEnd(cmd, "-a -d 100 -l 0 -n " + name);
    // Without -t the line ends in a blank right after the tid, and -a adds no columns. The match
    // is therefore counted against the helper's actual number of threads rather than against
    // names.
    const std::regex plain(R"(\[cpuwatch\] +\d+\.\d\d \( *\d+\.\d\) +)" + pid + R"( +\d+ $)");
    EXPECT_EQ(tasks(helper->pid()), matching(out, plain).size()) << out;
    // Without -z the process name is left out, so the thread name follows the tid directly, unlike
    // in threadLine.
    out = runToEnd(cmd, "-a -d 100 -l 0 -n " + name + " -t");
    // partition 0 ("System") and its load beside the load and the time
    const std::regex parts(R"(\[cpuwatch\] +\d+\.\d\d \( *\d+\.\d\) 0 +\d+\.\d\d +)" + pid + " +" +
                           std::to_string(sleeper) + " sleeper$");
    EXPECT_EQ(1u, matching(out, parts).size()) << out;
    plat_close(cmd);
}

TEST_F(Cpuwatch, BlockingWatchMarksTheWatchedThreadOnly)
{
    startHelper();
    auto hub = start();
    int cmd = openCmd();
    const std::string watch = "proc=" + name + ",tid=" + std::to_string(sleeper) + ",state=SLEEPING,block=1000";
    // The helper is idle, far below the 50 per cent limit, so the sleeper's line appears because
    // of the watch and not because of its load. There is no -n here; the process is chosen by
    // proc= in the watch.
    EXPECT_EQ(0, startTool(cmd, "cpuwatch", "-c -d 300 -l 50 -t -z -b " + watch, TOOLHUB_SINK_CLIENT));
    std::string out = readUntil(cmd, " --> blocking in state 'SLEEPING' for ");
    const std::regex marked(std::to_string(helper->pid()) + " +" + std::to_string(sleeper) + " /.*/" + name +
                            R"( - sleeper --> blocking in state 'SLEEPING' for (\d+) msec$)");
    const auto lines = matching(out, marked);
    ASSERT_FALSE(lines.empty()) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, marked));
    // The reported time must exceed the block=1000 of the watch; exactly 1000 would not pass.
    EXPECT_GT(atoi(m[1].str().c_str()), 1000);
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "cpuwatch"));
    EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped"));

    // the same watch without "tid=", over three snapshots: nothing marked
    EXPECT_EQ(0, startTool(cmd, "cpuwatch", "-c -d 300 -l 50 -t -z -b proc=" + name + ",state=2,block=1000",
                           TOOLHUB_SINK_CLIENT));
    // The first run's marked line is still in out and would fail the "nothing marked" check below.
    out.clear();
    // The result is not used: if the time runs out, the count check that follows fails and prints
    // the output gathered so far.
    eventually(
        [&]
        {
            out += drain(cmd);
            return count(out, " accountingtime: ") >= 3;
        });
    EXPECT_GE(count(out, " accountingtime: "), 3u) << out;
    EXPECT_EQ(std::string::npos, out.find("blocking in state")) << out;
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "cpuwatch"));
    EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped"));
    plat_close(cmd);
}

TEST_F(Cpuwatch, OptionErrors)
{
    auto hub = start();
    // The -p rows sit just outside both ends of the valid range, 1 to 63. In the last -b row the
    // state is accepted and the fault is found only in the second item, so the list is parsed item
    // by item.
    const struct
    {
        const char* options;
        const char* error;
    } cases[] = {
        {"-d 0", "[cpuwatch parseArgs] mCycleDelay <= 0"},
        {"-l -1", "[cpuwatch parseArgs] mLoadLimit < 0.0"},
        {"-p 0", "[cpuwatch parseArgs] mPriority <= 0 or > 63"},
        {"-p 64", "[cpuwatch parseArgs] mPriority <= 0 or > 63"},
        {"-r 0", "[cpuwatch parseArgs] mThreadListRefreshRate <= 0"},
        {"-b tid", "[cpuwatch parseArgs] Missing value for 'tid'"},
        {"-b color=red", "[cpuwatch parseArgs] Invalid Option 'color=red'"},
        {"-b state=RUNNING,args=x", "[cpuwatch parseArgs] parsing args 'x' error"},
        {"-x", "illegal option -- x"},
    };
    for (const auto& c : cases)
    {
        int cmd = openCmd();
        // Starting succeeds even with bad options, because the tool parses them only once it runs.
        // The refusal shows afterwards, as status 1 and a line in the system log.
        EXPECT_EQ(0, startTool(cmd, "cpuwatch", c.options, TOOLHUB_SINK_CLIENT));
        EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped")) << c.options;
        EXPECT_EQ(1, errorStatus(cmd, "cpuwatch")) << c.options;
        EXPECT_TRUE(eventually([&] { return logged(c.error); })) << c.options << ": " << c.error;
        plat_close(cmd);
    }
    // -h: the usage, and no error
    int cmd = openCmd();
    const std::string out = runToEnd(cmd, "-h");
    EXPECT_NE(std::string::npos, out.find("cpuwatch - display info about top cpu threads")) << out;
    EXPECT_NE(std::string::npos, out.find("RUNNING|SLEEPING|DISKWAIT")) << out;
    EXPECT_EQ(0, errorStatus(cmd, "cpuwatch"));
    plat_close(cmd);
}

TEST_F(Cpuwatch, IdleThreadloadAndToolexitMonitors)
{
    startHelper(true);
    // Builds one monitor rule as a line of XML; the id comes back in the "monitor success" lines,
    // which is how the three rules are told apart.
    auto spec = [](int id, const char* item, const char* op, const std::string& value, const char* mode)
    {
        return "<MonitorSpec><ToolName>cpuwatch</ToolName><TriggerId>" + std::to_string(id) +
               "</TriggerId><TriggerItem>" + item + "</TriggerItem><TriggerOp>" + op + "</TriggerOp><TriggerValue>" +
               value + "</TriggerValue><TriggerMode>" + mode + "</TriggerMode></MonitorSpec>\n";
    };
    // the idle figure adds up the CPUs' idle shares: always below this; the
    // burner keeps a thread above 10 % even on a loaded machine
    const std::string allIdle = std::to_string(sysconf(_SC_NPROCESSORS_CONF) * 100 + 1);
    // On a machine with four CPUs allIdle is 401, so rule 7 holds at every measurement. The
    // listing limit of 5 lies below the 10 of rule 8. The Console sink lets the test read the
    // tool's lines from the hub's own output.
    write(cfg(tool(1, "cpuwatch",
                   "<SinkId>Console</SinkId><Arg>-c</Arg><Arg>-d</Arg><Arg>300</Arg><Arg>-l</Arg><Arg>5</Arg>"
                   "<Arg>-t</Arg><Arg>-z</Arg>") +
              spec(7, "idle", "lt", allIdle, "continued") + spec(8, "threadload", "gt", "10", "once") +
              spec(9, "toolexit", "eq", "0", "once") + ids("StartupSpec", {1})));
    auto hub = start({"-v", "-c", dir});
    std::string all, line;
    // Two hits of rule 7 are awaited because a "continued" rule must fire again, while one is
    // enough for the "once" rule 8. If readLine gives up first, the loop ends and the checks below
    // report what is missing.
    while ((count(all, "monitor success - cpuwatch - id=7") < 2 ||
            all.find("monitor success - cpuwatch - id=8") == std::string::npos) &&
           hub->readLine(line))
        all += line + "\n";
    EXPECT_GE(count(all, "monitor success - cpuwatch - id=7"), 2u) << all;
    EXPECT_GE(count(all, "CPUWATCH idle: "), 2u) << all;
    EXPECT_NE(std::string::npos, all.find("monitor success - cpuwatch - id=8")) << all;
    EXPECT_NE(std::string::npos, all.find("CPUWATCH threadload: ")) << all;
    // Rule 9 waits for the tool's end, so it must be silent until the stop command below.
    EXPECT_EQ(std::string::npos, all.find("id=9")) << all;
    int cmd = openCmd();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "cpuwatch"));
    EXPECT_TRUE(waitStatus(cmd, "cpuwatch", "stopped"));
    // Continues on the same text, since the message for rule 9 can only come after the stop.
    while (all.find("monitor success - cpuwatch - id=9") == std::string::npos && hub->readLine(line))
        all += line + "\n";
    EXPECT_EQ(1u, count(all, "monitor success - cpuwatch - id=9")) << all;
    plat_close(cmd);
}
