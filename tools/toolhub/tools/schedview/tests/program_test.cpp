// schedview as a process, measuring a helper process from /proc.
#include <plat/shm.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <iterator>
#include <csignal>
#include <cstring>
#include <sstream>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using plat::test::Process;
using plat::test::World;

namespace
{
class SchedviewProgram : public testing::Test
{
protected:
    World w;
    std::unique_ptr<Process> helper;
    int pid = 0, tid = 0;

    // name: a copy of the helper under that name, so that a name look-up
    // finds only this test's process
    void startBurner(const std::string& name = "")
    {
        std::string prog = World::binary("schedview_burner");
        if (!name.empty())
        {
            const std::string copy = w.dir() + "/" + name;
            std::ifstream in(prog, std::ios::binary);
            std::ofstream(copy, std::ios::binary) << in.rdbuf();
            ASSERT_EQ(0, chmod(copy.c_str(), 0755));
            prog = copy;
        }
        helper = w.spawn("local", {prog});
        std::string line;
        ASSERT_TRUE(helper->readLine(line));
        std::istringstream(line) >> pid >> tid;
        ASSERT_GT(tid, 0) << line;
    }

    // exit status, with standard output and standard error joined; events:
    // where the kernel's tracepoints can be read (77 and the reason when not)
    int run(const std::vector<std::string>& words, std::string* out, bool events = false)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        if (events)
            argv.push_back(World::binary("schedview_intracefs"));
        argv.push_back(World::binary("schedview"));
        argv.insert(argv.end(), words.begin(), words.end());
        auto p = w.spawn("local", argv);
        std::string line;
        out->clear();
        while (p->readLine(line, 20000))
            *out += line + "\n";
        const int st = p->wait();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // the burner thread's CPU time so far (utime + stime of its stat)
    double burnerCpu() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = all.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream fields(all.substr(close + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i)
        {
            if (i == 14)
                utime = std::stoull(f);
            else if (i == 15)
                stime = std::stoull(f);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

    // The burner's figure in the top list: some CPU in any interval however
    // loaded the machine is, and no more than it used while schedview ran
    // (used: its CPU time over the run; the stat counts whole ticks).
    void expectBurnerMeasured(const std::string& out, double used)
    {
        const double s = topSeconds(out, pid, tid);
        EXPECT_GT(s, 0.05) << out;
        EXPECT_LE(s, used + 0.05) << "used " << used << "\n" << out;
    }

    // the seconds of "<pid> <tid> <seconds>" in a top list, -1 when absent
    static double topSeconds(const std::string& out, int pid, int tid)
    {
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line))
        {
            int p = 0, t = 0;
            double s = 0;
            if (sscanf(line.c_str(), "%d %d %lf", &p, &t, &s) == 3 && p == pid && t == tid)
                return s;
        }
        return -1;
    }
};
} // namespace

TEST_F(SchedviewProgram, MeasuresTheBurner)
{
    startBurner();
    std::string out;
    // room for the short-lived processes of a busy machine (single events count them all)
    const double before = burnerCpu();
    ASSERT_EQ(0, run({"-b", "-d", "1", "-u", "1", "-L", "400", "-i", "-N", "processes=2000,threads=64"}, &out));
    expectBurnerMeasured(out, burnerCpu() - before);
    EXPECT_NE(std::string::npos, out.find("\nProcnto Idle Time:\n\tCpu[0], Idle Time ")) << out;
}

TEST_F(SchedviewProgram, OnlyTheNamedProcess)
{
    const std::string name = "burner" + std::to_string(getpid());
    startBurner(name);
    // The burner on a CPU of its own, schedview on the others: the burner
    // keeps its CPU through the interval without a switch of its own.
    struct Affinity
    {
        cpu_set_t mine;
        Affinity() { sched_getaffinity(0, sizeof mine, &mine); }
        ~Affinity() { sched_setaffinity(0, sizeof mine, &mine); }
    } affinity;
    if (CPU_COUNT(&affinity.mine) >= 2)
    {
        int alone = 0;
        while (!CPU_ISSET(alone, &affinity.mine))
            ++alone;
        cpu_set_t one, rest = affinity.mine;
        CPU_ZERO(&one);
        CPU_SET(alone, &one);
        CPU_CLR(alone, &rest);
        ASSERT_EQ(0, sched_setaffinity(tid, sizeof one, &one));
        ASSERT_EQ(0, sched_setaffinity(0, sizeof rest, &rest)); // schedview starts from this thread
    }
    std::string out;
    const double before = burnerCpu();
    ASSERT_EQ(0, run({"-b", "-u", "1", "-F", "process=" + name}, &out));
    const double used = burnerCpu() - before;
    EXPECT_NE(std::string::npos, out.find("Pid: " + std::to_string(pid) + " ")) << out;
    const std::string running = "\tTid: " + std::to_string(tid) + " Running ";
    const size_t at = out.find(running);
    ASSERT_NE(std::string::npos, at) << out;
    const double s = atof(out.c_str() + at + running.size());
    EXPECT_GT(s, 0.05) << out;
    EXPECT_LE(s, used + 0.05) << "used " << used << "\n" << out;
    size_t pids = 0;
    for (size_t at = out.find("Pid: "); at != std::string::npos; at = out.find("Pid: ", at + 1))
        ++pids;
    EXPECT_EQ(1u, pids) << out;
}

TEST_F(SchedviewProgram, FileChannelFallsBackToStdout)
{
    startBurner();
    std::string out;
    const std::string file = w.dir() + "/missing/x";
    const double before = burnerCpu();
    ASSERT_EQ(0, run({"-b", "-u", "1", "-L", "400", "-N", "processes=2000,threads=64", "-O", "file=" + file}, &out));
    const double used = burnerCpu() - before;
    EXPECT_NE(std::string::npos,
              out.find("[schedview] Cannot open file '" + file + "' (No such file or directory). Using stdout!\n"))
        << out;
    expectBurnerMeasured(out, used);
}

TEST_F(SchedviewProgram, FileChannel)
{
    std::string out;
    const std::string file = w.dir() + "/report.txt";
    ASSERT_EQ(0, run({"-a", "-l", "1", "-O", "file=" + file}, &out));
    // Nothing of the report on the terminal; a busy machine may overrun the
    // kernel's rings, which the tool notes there.
    const std::regex lost(R"(\[schedview\] \d+ events lost in the kernel's rings\n)");
    EXPECT_EQ("", std::regex_replace(out, lost, "")) << out;
    std::ifstream f(file);
    std::stringstream text;
    text << f.rdbuf();
    for (const char* part : {"\nProcnto Idle Time:\n\tCpu[0], Idle Time ", "Individual IRQ Time:\n",
                             "Process Switches=", "Total time logged:       ", "\nCPU[0], Cpuwatch procnto idle:   "})
        EXPECT_NE(std::string::npos, text.str().find(part)) << part << "\n" << text.str();
    // the handler counts are there once an interrupt came in the second
    const size_t counts = text.str().find("\nInterrupt Handler Time:\n");
    if (counts != std::string::npos)
    {
        EXPECT_NE(std::string::npos, text.str().find("\tCpu[0], Hdlr En:", counts)) << text.str();
    }
}

TEST_F(SchedviewProgram, SystemLogChannel)
{
    w.enableSlog("local");
    std::string out;
    ASSERT_EQ(0, run({"-i", "-O", "slog"}, &out));
    bool heading = false, cpu = false;
    for (const auto& r : w.slog("local"))
    {
        EXPECT_EQ(0x1A04E22, r.code);
        heading = heading || r.text == "Procnto Idle Time:";
        cpu = cpu || r.text.rfind("\tCpu[0], Idle Time ", 0) == 0;
    }
    EXPECT_TRUE(heading && cpu);
}

TEST_F(SchedviewProgram, RefusalsAndBadOptions)
{
    const std::string hint = "[schedview] Please call 'use schedview' for usage\n";
    struct Case
    {
        std::vector<std::string> words;
        std::string want;
        int status;
    };
    std::vector<Case> cases = {
        {{"-M"},
         "[schedview] option -M needs the kernel's scheduling events: the sampling event has no tracepoint here\n",
         1},
        {{"-F", "bogus=1"}, "[schedview] Unknown suboption 'bogus' for option '-F'\n" + hint, 1},
        {{"-N", "threads"}, "[schedview] Missing value for '-Nthreads'\n" + hint, 1},
        {{"-O", "file"}, "[schedview] Missing value for '-Ofile'\n" + hint, 1},
        {{"-h"}, hint, 1},
        {{"-x"}, hint, 1},
        {{"-F", "process=no_such_process_here"}, "[schedview] Process 'no_such_process_here' not found!\n", 1},
        {{"-E", "4096"}, "[schedview] -E: physical memory cannot be mapped here\n", 1},
        {{"-n", "Cortex A15 board"}, "couldn't map RTI\n", 255},
    };
    // without tracefs the single-event modes say what failed
    if (access("/sys/kernel/tracing/events/sched/sched_switch/format", R_OK) != 0 &&
        access("/sys/kernel/debug/tracing/events/sched/sched_switch/format", R_OK) != 0)
        for (const char* opt : {"-r", "-T"})
            cases.push_back({{opt, "5"},
                             std::string("[schedview] option ") + opt +
                                 " needs the kernel's scheduling events: open sched_switch format in tracefs: ",
                             1});
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(c.status, run(c.words, &out)) << c.words[0];
        EXPECT_NE(std::string::npos, out.find(c.want)) << out;
    }
}

TEST_F(SchedviewProgram, CycleModeReportsUntilInterrupted)
{
    auto p = w.spawn("local", {World::binary("schedview"), "-c", "-i"});
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(p->expect("Procnto Idle Time:", nullptr, 20000)) << i;
    ASSERT_TRUE(p->kill(SIGINT));
    const int st = p->wait(20000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(SchedviewProgram, PrintsASavedPage)
{
    // CPU 0's ring starts the page: one record of pid 77, thread 3
    std::string page(4096, '\0');
    const uint32_t rec[2] = {77, 3};
    memcpy(&page[0], rec, sizeof rec);
    const std::string file = w.dir() + "/page";
    std::ofstream(file, std::ios::binary) << page;
    std::string out;
    ASSERT_EQ(0, run({"-D", file}, &out));
    EXPECT_EQ(0u, out.find("decode\nCPU0\ncpu:0 pid:      77 tid:       3\ncpu:0 pid:       0 tid:       0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\nCPU1\ncpu:1 pid:       0")) << out;
    EXPECT_EQ(1, run({"-D", w.dir() + "/none"}, &out));
    EXPECT_EQ("[schedview] open dump '" + w.dir() + "/none' failed (No such file or directory)\n", out);
}

// The single events of the kernel's tracepoints, where the kernel lets them
// be read (root, or perf permission).
TEST_F(SchedviewProgram, EventsMeasureTheBurner)
{
    startBurner();
    std::string out;
    const double before = burnerCpu();
    const int rc =
        run({"-b", "-d", "1", "-u", "1", "-L", "400", "-p", "-I", "-N", "processes=2000,threads=64"}, &out, true);
    if (rc == 77)
        GTEST_SKIP() << out;
    ASSERT_EQ(0, rc) << out;
    expectBurnerMeasured(out, burnerCpu() - before);
    // the vectors have their own times here
    bool timed = false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        timed = timed || (line.rfind("\tIRQ[", 0) == 0 && line.find("Tot Time  0.0000000") == std::string::npos);
    EXPECT_TRUE(timed) << out;
}

TEST_F(SchedviewProgram, EventsReadyOverrun)
{
    auto wakee = w.spawn("local", {World::binary("schedview_wakee")});
    std::string line;
    ASSERT_TRUE(wakee->readLine(line));
    if (line.rfind("refused: ", 0) == 0)
        GTEST_SKIP() << line;
    int wpid = 0, wtid = 0;
    std::istringstream(line) >> wpid >> wtid;
    ASSERT_GT(wtid, 0) << line;
    std::string out;
    const int rc = run({"-r", "5", "-d", "2"}, &out, true);
    if (rc == 77)
        GTEST_SKIP() << out;
    ASSERT_EQ(0, rc) << out;
    char want[64];
    snprintf(want, sizeof want, "pid:%6d tid:%3d count:", wpid, wtid);
    EXPECT_NE(std::string::npos, out.find("[schedview] overrun tasks(")) << out;
    EXPECT_NE(std::string::npos, out.find(want)) << out;
}

// The page rings hold four CPUs at most; with more the mode ends at once.
TEST_F(SchedviewProgram, EventsProcwatch)
{
    // The writer watches the processors it may run on: pinned to at most
    // four of this test's, it runs on a machine with more. A child takes
    // the affinity of the thread that starts it.
    cpu_set_t all, four;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    CPU_ZERO(&four);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 4; ++c)
        if (CPU_ISSET(c, &all))
        {
            CPU_SET(c, &four);
            ++n;
        }
    ASSERT_EQ(0, sched_setaffinity(0, sizeof four, &four));
    auto p = w.spawn("local", {World::binary("schedview_intracefs"), World::binary("schedview"), "-T"});
    ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
    std::string line;
    ASSERT_TRUE(p->readLine(line));
    if (line.rfind("refused: ", 0) == 0)
        GTEST_SKIP() << line;
    EXPECT_EQ("[schedview] logging to shared memory '/schedview_procwatch'", line);
    // some thread starts running on CPU 0 soon
    w.enter("local");
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i)
    {
        const int fd = plat_shm_open("/schedview_procwatch", O_RDONLY, 0);
        uint32_t rec[2] = {0, 0};
        if (fd >= 0)
        {
            seen = pread(fd, rec, sizeof rec, 0) == ssize_t(sizeof rec) && rec[1] != 0;
            close(fd);
        }
        if (!seen)
            usleep(10000);
    }
    EXPECT_TRUE(seen);
    ASSERT_TRUE(p->kill(SIGINT));
    const int st = p->wait(20000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(SchedviewProgram, EventsProcwatchOnMoreThanFourProcessors)
{
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    if (CPU_COUNT(&all) <= 4)
        GTEST_SKIP() << "this test may run on four processors or fewer";
    std::string out;
    const int rc = run({"-T"}, &out, true);
    if (rc == 77)
        GTEST_SKIP() << out;
    EXPECT_EQ(0, rc);
    EXPECT_EQ("[schedview] max 4 cpus supported\n", out);
}
