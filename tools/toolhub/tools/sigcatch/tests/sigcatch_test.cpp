// The breakpoint trap tool: its trap table in-process, the tool inside a
// real toolhub on the test target where ptrace is permitted. After each
// run the target's code holds its own bytes again.
#include "tool_run.hpp"

extern "C"
{
#include "held_start.h"
#include "sigcatch_traps.h"
}

#include <toolhub/toolhub_plugin.h>

#include <atomic>
#include <pthread.h>
#include <sys/ptrace.h>
#include <sys/stat.h>

using namespace hubtest;

// The trap table uses the kit's sub-option parser; the kit asks every
// program it is linked into for a tool's two entry points.
extern "C" const char* get_tool_usage(void)
{
    return "";
}
extern "C" int plugin_cb_main(toolhub_plugin_args*)
{
    return 0;
}

namespace
{
// Empty when this process may trace another one, else why not.
std::string ptraceRefusal()
{
    const pid_t child = fork();
    if (child == 0)
    {
        pause();
        _exit(0);
    }
    std::string why;
    // PTRACE_SEIZE attaches without stopping the child, so a plain return value answers the
    // question. The errno text is taken at once, before kill and waitpid can change it.
    if (ptrace(PTRACE_SEIZE, child, 0, 0) != 0)
        why = std::string("ptrace on another process is refused: ") + strerror(errno);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return why;
}

std::string hex(uint64_t a)
{
    char b[32];
    snprintf(b, sizeof b, "0x%lx", (unsigned long)a);
    return b;
}

// The first byte of the code at address in process pid; -1 unreadable.
int codeByte(int pid, uint64_t address)
{
    // The mem file is indexed by virtual address, so the address itself is the read offset. It
    // shows the code as it is now, an inserted breakpoint included, and the target need not stop
    // for it.
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char b = 0;
    const bool ok = fd >= 0 && pread(fd, &b, 1, off_t(address)) == 1;
    if (fd >= 0)
        close(fd);
    return ok ? b : -1;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// Fixture for the tests that trace a live target. It starts the target, remembers the first byte
// of f1 and f2 before any tool touches them, and later compares the code with those bytes to tell
// whether traps are in or gone.
class Sigcatch : public Config
{
protected:
    struct Target
    {
        std::unique_ptr<Process> p;
        Range f1, f2;
        int pid = 0, nice = 99;
        int f1Byte = -1, f2Byte = -1; // the code's own first bytes

        // Calls the function and waits for the answer "<name> <calls>".
        void call(const std::string& name, int calls)
        {
            // calls is the running total since the target started, not the number of calls made
            // here. The target adds one per call and prints the new total, so a trapped
            // instruction that was skipped or run twice would show up as a wrong number.
            ASSERT_TRUE(p->writeLine(name));
            std::string line;
            ASSERT_TRUE(p->expect(name + " ", &line));
            EXPECT_EQ(name + " " + std::to_string(calls), line);
        }
    };

    void SetUp() override
    {
        // The check comes before Config::SetUp, so a skipped test never gets as far as the base
        // set-up.
        const std::string refused = ptraceRefusal();
        if (!refused.empty())
            GTEST_SKIP() << refused;
        Config::SetUp();
    }

    static bool ranges(Process& p, Target& t)
    {
        std::string a, b;
        // The two range lines are the first the target prints, f1 before f2, so they have to be
        // read in this order and before anything else is taken from its output.
        return p.readLine(a) && parseRange(a, "f1", &t.f1) && p.readLine(b) && parseRange(b, "f2", &t.f2);
    }

    Target target(const std::vector<std::string>& args = {})
    {
        Target t;
        std::vector<std::string> argv = {World::binary("sigcatch_target")};
        argv.insert(argv.end(), args.begin(), args.end());
        t.p = w.spawn("local", argv);
        EXPECT_TRUE(ranges(*t.p, t));
        std::string line;
        EXPECT_TRUE(t.p->expect("pid ", &line));
        // The line reads "pid <number>", so the digits begin at offset 4.
        t.pid = atoi(line.c_str() + 4);
        EXPECT_TRUE(t.p->expect("ready"));
        // These bytes are the reference for untouched(), so they must be read while no tool has
        // been started on this target.
        t.f1Byte = codeByte(t.pid, t.f1.start);
        t.f2Byte = codeByte(t.pid, t.f2.start);
        return t;
    }

    // Waits until the breakpoints are in the target's code.
    static bool trapped(const Target& t, std::initializer_list<uint64_t> at)
    {
        return eventually(
            [&]
            {
                // 0xcc is the one-byte x86 int3 instruction. An unreadable byte comes back as -1
                // and counts as not trapped yet.
                for (uint64_t a : at)
                    if (codeByte(t.pid, a) != 0xcc)
                        return false;
                return true;
            });
    }

    static void untouched(const Target& t)
    {
        EXPECT_EQ(t.f1Byte, codeByte(t.pid, t.f1.start));
        EXPECT_EQ(t.f2Byte, codeByte(t.pid, t.f2.start));
        // If the saved byte were itself a breakpoint, the comparisons above would pass with a trap
        // still in the code; this rules that out for f1.
        EXPECT_NE(0xcc, t.f1Byte);
    }

    std::string logText()
    {
        std::string s;
        for (const auto& r : w.slog("local"))
            s += r.text + "\n";
        return s;
    }

    // Asks the tool to stop and returns its error. The remaining output is appended to *out, so
    // text a test has read earlier stays in front and hits can be counted over the whole run.
    int stopTool(int cmd, std::string* out)
    {
        EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "sigcatch"));
        *out += collect(*this, cmd, "sigcatch");
        return toolError(cmd, "sigcatch");
    }
};
} // namespace

TEST(SigcatchTraps, TheTableAndItsWords)
{
    // The same words in the same order as the parser's own sink list, so the expected indexes
    // below are the ones it works with.
    static const char* const sinks[] = {"none", "kev", "slog", "stdout", "stderr", nullptr};
    const struct
    {
        const char* text;
        int word;
    } words[] = {{"s", -1}, {"stdo", 3}, {"SLOG", 2}, {"StdErr", 4}, {"k", 1}, {"", -1}, {"stdoutx", -1}};
    for (const auto& c : words)
        EXPECT_EQ(c.word, sigcatch_match_word(c.text, sinks)) << c.text;

    const std::string script = "/bin/sh"; // any file there: the parser only checks that it can reach it
    // In the error rows the last three numbers are placeholders that are not compared. The long
    // script row has a slash and 127 letters, 128 characters in all, one more than the slot can
    // hold. The frob rows show the difference between the modes: after ever= the trap is kept with
    // a note, after once= it is an error.
    const struct
    {
        std::string subopts;
        int rc;
        const char* message;
        int mode, code, log_id;
    } cases[] = {
        {"addr=0x401000,log=stdout", SIGCATCH_PARSE_OK, "", 0, SIGCATCH_ACT_STDOUT, 1023},
        {"addr=401000,log=SLOG:5", SIGCATCH_PARSE_OK, "", 0, SIGCATCH_ACT_SLOG, 5},
        {"addr=401000,log=none", SIGCATCH_PARSE_OK, "", 0, SIGCATCH_ACT_NONE, 1023},
        {"addr=401000", SIGCATCH_PARSE_OK, "", 0, SIGCATCH_ACT_NONE, -1},
        {"addr=401000,unknown=1", SIGCATCH_PARSE_OK, "", 0, SIGCATCH_ACT_NONE, -1},
        {"addr=ffffffffffffff00,once=TSTOP", SIGCATCH_PARSE_OK, "", 1, SIGCATCH_ACT_TSTOP, 1023},
        {"addr=401000,ever=bt", SIGCATCH_PARSE_OK, "", 2, SIGCATCH_ACT_BT, 1023},
        {"addr=401000,ever=s:" + script, SIGCATCH_PARSE_OK, "", 2, SIGCATCH_ACT_SCRIPT, 1023},
        {"addr=401000,once=tsta", SIGCATCH_PARSE_OK, "", 1, SIGCATCH_ACT_TSTART, 1023},
        {"addr=401000,ever=frob", SIGCATCH_PARSE_NOTE, "Invalid value for trap action - 'frob'", 2, 0, 1023},
        {"addr=401000,once=frob", SIGCATCH_PARSE_ERROR, "Invalid value for trap action - 'frob'", 0, 0, 0},
        {"addr=401000,log=s", SIGCATCH_PARSE_ERROR, "Invalid value for log method - 's'", 0, 0, 0},
        {"addr=401000,log=kev:-1", SIGCATCH_PARSE_ERROR, "Invalid value for log id - '-1'", 0, 0, 0},
        {"addr=401000,log=kev,log=slog", SIGCATCH_PARSE_ERROR, "only one action per trap supported", 0, 0, 0},
        {"addr=401000,log=kev,ever=bt", SIGCATCH_PARSE_ERROR, "only one action supported", 0, 0, 0},
        {"addr", SIGCATCH_PARSE_ERROR, "Missing value for 'addr'", 0, 0, 0},
        {"log=kev", SIGCATCH_PARSE_ERROR, "no break address specified", 0, 0, 0},
        {"addr=0", SIGCATCH_PARSE_ERROR, "no break address specified", 0, 0, 0},
        {"addr=1ffffffffffffffff", SIGCATCH_PARSE_ERROR, "no break address specified", 0, 0, 0},
        {"addr=401000,once=script", SIGCATCH_PARSE_ERROR, "script filename missing", 0, 0, 0},
        {"addr=401000,once=script:/" + std::string(127, 'x'), SIGCATCH_PARSE_ERROR, "given script filename is to long",
         0, 0, 0},
        {"addr=401000,once=script:/nonexistent", SIGCATCH_PARSE_ERROR, "can not access given script '/nonexistent'", 0,
         0, 0},
    };
    for (const auto& c : cases)
    {
        // A new table for each case, since the parser writes into the slot even when it then
        // refuses the trap.
        sigcatch_slot slots[SIGCATCH_SLOTS];
        sigcatch_slots_init(slots);
        int n = 0;
        // The parser cuts its input up in place, so it gets a copy and c.subopts stays whole for
        // the failure messages.
        std::string text = c.subopts;
        char message[300];
        EXPECT_EQ(c.rc, sigcatch_parse_trap(slots, &n, &text[0], message, sizeof message)) << c.subopts;
        EXPECT_STREQ(c.message, message) << c.subopts;
        if (c.rc != SIGCATCH_PARSE_ERROR)
        {
            EXPECT_EQ(1, n);
            EXPECT_EQ(c.mode, slots[0].mode) << c.subopts;
            EXPECT_EQ(c.code, slots[0].code) << c.subopts;
            EXPECT_EQ(c.log_id, slots[0].log_id) << c.subopts;
        }
    }
}

TEST(SigcatchTraps, ASixtyFourthTrapIsRefused)
{
    sigcatch_slot slots[SIGCATCH_SLOTS];
    sigcatch_slots_init(slots);
    int n = 0;
    char message[300];
    // Fills slots 0 to 62, which is SIGCATCH_MAX_TRAPS entries, each with an address of its own.
    for (int i = 0; i < 63; ++i)
    {
        std::string text = "addr=" + std::to_string(0x401000 + i) + ",log=stdout";
        ASSERT_EQ(SIGCATCH_PARSE_OK, sigcatch_parse_trap(slots, &n, &text[0], message, sizeof message)) << i;
    }
    std::string text = "addr=402000,log=stdout";
    // The table is checked before the text is looked at, so a trap that is valid in itself is
    // refused and n stays at 63.
    EXPECT_EQ(SIGCATCH_PARSE_ERROR, sigcatch_parse_trap(slots, &n, &text[0], message, sizeof message));
    EXPECT_STREQ("the number of possible breakpoints is limited to 63", message);
    EXPECT_EQ(63, n);
    // the spare slot that ends a search is untouched
    EXPECT_EQ(-1, slots[63].mode);
    EXPECT_EQ(0u, slots[63].address);
}

// A fork handler in the child of a threaded process can hang on a lock
// another thread held at the fork (the allocator's under the sanitizers),
// and the command never runs: the held start runs none. The handler here
// ends the child at once instead, so that it shows whether it ran.
std::atomic<bool> g_endForkedChild{false};

TEST(SigcatchLaunch, AHeldStartRunsNoForkHandler)
{
    // A handler registered with pthread_atfork cannot be taken out again. The static makes a
    // repeated run of this test reuse the one registration, and the flag decides whether the
    // handler acts.
    static const int registered = pthread_atfork(nullptr, nullptr,
                                                 []
                                                 {
                                                     if (g_endForkedChild.load())
                                                         _exit(99);
                                                 });
    ASSERT_EQ(0, registered);
    const struct
    {
        int how, stop;
    } cases[] = {{HELD_TRACE, SIGTRAP}, {HELD_STOP, SIGSTOP}};
    for (const auto& c : cases)
    {
        char program[] = "/bin/true";
        char* words[] = {program, nullptr};
        int report = -1;
        // The flag is up only around held_start, so other forks of this test program do not lose
        // their child to the handler.
        g_endForkedChild = true;
        const pid_t pid = held_start(words, c.how, &report);
        g_endForkedChild = false;
        ASSERT_GT(pid, 0) << strerror(errno);
        int st = 0;
        // WUNTRACED is needed for the HELD_STOP case: without it waitpid does not report the stop
        // of a child that is not traced.
        while (waitpid(pid, &st, WUNTRACED) < 0 && errno == EINTR)
        {
        }
        // Had the fork handler run, the child would have exited with 99, and the status would show
        // an exit instead of the expected stop signal.
        EXPECT_TRUE(WIFSTOPPED(st) && WSTOPSIG(st) == c.stop) << c.how << ": status " << st;
        close(report);
        // SIGKILL also ends a stopped process, so the child need not be continued first; the wait
        // that follows reaps it.
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
}

TEST_F(Sigcatch, HitsOnTheSinksAndADetachThatLeavesTheCodeWhole)
{
    auto hub = start();
    Target t = target();
    int cmd = openCmd();
    // The two traps also cover the looser spellings: an abbreviated sink, an address without its
    // 0x, and an upper-case sink with an id of its own.
    startTool(cmd, "sigcatch",
              "-p " + std::to_string(t.pid) + " -b addr=" + hex(t.f1.start) +
                  ",log=stdo -b addr=" + hex(t.f2.start).substr(2) + ",log=SLOG:5",
              TOOLHUB_SINK_CLIENT);
    ASSERT_TRUE(trapped(t, {t.f1.start, t.f2.start})) << logText();
    t.call("f1", 1);
    t.call("f1", 2);
    t.call("f2", 1);
    t.call("f1", 3);
    const std::string f1 = "[sigcatch] sigcatch: 1023@" + hex(t.f1.start) + "#";
    // The number after # counts the hits of one trap, so the f2 call in between does not disturb
    // it and the third f1 hit ends in #3.
    std::string out = readUntil(cmd, f1 + "3");
    EXPECT_TRUE(eventually([&] { return logged("sigcatch: 5@" + hex(t.f2.start) + "#1"); })) << logText();
    EXPECT_EQ(0, stopTool(cmd, &out));
    // The line end belongs to the search text, since without it "#1" would also match "#10".
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(1u, count(out, f1 + std::to_string(n) + "\n")) << out;
    // The f2 trap logs to slog, so its address must not turn up in the client's output.
    EXPECT_EQ(std::string::npos, out.find("@" + hex(t.f2.start))) << out;
    EXPECT_TRUE(eventually([&] { return logged("plugin termination"); }));
    untouched(t);
    // the target runs on without its traps
    t.call("f1", 4);
    // Both totals carry on from the traced calls, 3 for f1 and 1 for f2, so no call was lost or
    // doubled while the traps were in or being removed.
    t.call("f2", 2);
    plat_close(cmd);
}

TEST_F(Sigcatch, TwoThreadsAtOneTrapAreEachCounted)
{
    auto hub = start();
    Target t = target();
    int cmd = openCmd();
    startTool(cmd, "sigcatch", "-p " + std::to_string(t.pid) + " -b addr=" + hex(t.f1.start) + ",log=stdout",
              TOOLHUB_SINK_CLIENT);
    ASSERT_TRUE(trapped(t, {t.f1.start}));
    // Two threads with 500 calls each make 1000 hits. The checks below want the last number once,
    // none beyond it, and 1000 lines altogether, so a hit that was missed or reported twice fails.
    ASSERT_TRUE(t.p->writeLine("race 500"));
    EXPECT_TRUE(t.p->expect("race done", nullptr, 60000));
    const std::string last = "sigcatch: 1023@" + hex(t.f1.start) + "#1000\n";
    std::string out = readUntil(cmd, last);
    EXPECT_EQ(1u, count(out, last)) << out;
    EXPECT_EQ(std::string::npos, out.find("#1001")) << out;
    EXPECT_EQ(1000u, count(out, "sigcatch: 1023@")) << out;
    // a stop while both threads hit the trap: a trap taken meanwhile is
    // taken back, and they run on
    ASSERT_TRUE(t.p->writeLine("race 100000"));
    // The first race ended at hit 1000, so #1100 means that the second one is under way and the
    // stop falls into the middle of it.
    readUntil(cmd, "#1100\n");
    EXPECT_EQ(0, stopTool(cmd, &out));
    EXPECT_TRUE(t.p->expect("race done", nullptr, 60000));
    untouched(t);
    // 1000 calls from the first race, 200000 from the second and this one make 201001. A thread
    // that resumed wrongly when the traps were removed would change the sum.
    t.call("f1", 201001);
    plat_close(cmd);
}

TEST_F(Sigcatch, SilentTrapsOtherStopsAndTheEnd)
{
    auto hub = start();
    Target t = target();
    int cmd = openCmd();
    // The f1 trap has an address only, so it is hit without a word; the f2 trap prints and so
    // gives the test something to wait for.
    startTool(cmd, "sigcatch",
              "-p " + std::to_string(t.pid) + " -b addr=" + hex(t.f1.start) + " -b addr=" + hex(t.f2.start) +
                  ",log=stdout",
              TOOLHUB_SINK_CLIENT);
    ASSERT_TRUE(trapped(t, {t.f1.start, t.f2.start}));
    t.call("f1", 1);
    t.call("f1", 2);
    t.call("f2", 1);
    // The f1 calls were made before this f2 call, so the final check that out holds no f1 line
    // covers hits that did take place.
    std::string out = readUntil(cmd, "@" + hex(t.f2.start) + "#1");
    // a breakpoint that is not a trap's is passed over, a SIGTRAP sent to
    // the process is reported and taken away
    ASSERT_TRUE(t.p->writeLine("int3"));
    EXPECT_TRUE(t.p->expect("int3 done"));
    ASSERT_EQ(0, kill(t.pid, SIGTRAP));
    EXPECT_TRUE(eventually([&] { return logged("hit: why signaled 5"); })) << logText();
    // SIGTRAP, signal 5, ends a process by default. An answer here shows that the signal did not
    // reach the target.
    t.call("f2", 2);
    ASSERT_TRUE(t.p->writeLine("quit"));
    EXPECT_EQ(0, WEXITSTATUS(t.p->wait()));
    // No stop command is sent: the tool ends by itself once its target has exited.
    out += collect(*this, cmd, "sigcatch");
    EXPECT_EQ(0, toolError(cmd, "sigcatch"));
    EXPECT_EQ(std::string::npos, out.find("@" + hex(t.f1.start))) << out;
    EXPECT_TRUE(eventually([&] { return logged("hit: program terminated"); })) << logText();
    plat_close(cmd);
}

TEST_F(Sigcatch, OnceTstopStopsTheTraceLoggerAndTheTrapGoes)
{
    auto hub = start();
    const std::string file = w.nodeDir("local") + "/fs/trace.kev";
    auto logger = w.spawn("local", {World::binary("tracelogger"), "-n0", "-f/trace.kev"});
    // The logger has to be up before the first hit, or the f2 event would not be recorded and
    // there would be nothing for once=tstop to stop.
    ASSERT_TRUE(eventually([&] { return logged("tracelogger: "); }));
    Target t = target();
    int cmd = openCmd();
    startTool(cmd, "sigcatch",
              "-p " + std::to_string(t.pid) + " -b addr=" + hex(t.f1.start) + ",once=tstop -b addr=" + hex(t.f2.start) +
                  ",log=kev:7",
              TOOLHUB_SINK_CLIENT);
    ASSERT_TRUE(trapped(t, {t.f1.start, t.f2.start}));
    t.call("f2", 1); // recorded: the logger still runs
    t.call("f1", 1);
    // This returns only when the logger has ended, which the f1 hit just above has to bring about.
    const int st = logger->wait();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    struct stat info;
    EXPECT_EQ(0, stat(file.c_str(), &info));
    // the trap is gone after its first hit; the other one stays
    EXPECT_EQ(t.f1Byte, codeByte(t.pid, t.f1.start));
    EXPECT_EQ(0xcc, codeByte(t.pid, t.f2.start));
    // These calls run without a trap, and the totals 2 and 3 show that the instruction put back
    // works.
    t.call("f1", 2);
    t.call("f1", 3);
    std::string out;
    EXPECT_EQ(0, stopTool(cmd, &out));
    untouched(t);
    // The file is read only after the logger has ended. The text sought holds the id 7 from
    // log=kev:7, the address as a signed 32-bit number and hit 1; an address of 0x401000 would
    // appear as 4198400.
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    // the event's first word: the address's low 32 bits
    EXPECT_NE(std::string::npos, ss.str().find("S 7 " + std::to_string(int32_t(uint32_t(t.f2.start))) + " 1"))
        << ss.str();
    plat_close(cmd);
}

TEST_F(Sigcatch, ACommandIsHeldUntilItsTrapsAreIn)
{
    auto hub = start();
    // A first run with -a only prints the ranges. The target is built without position
    // independence, so the same addresses hold for the run that the tool starts itself.
    auto ranges = w.spawn("local", {World::binary("sigcatch_target"), "-a"});
    Target t;
    // The local variable ranges hides the fixture's function of that name, hence the this->.
    ASSERT_TRUE(this->ranges(*ranges, t));
    int cmd = openCmd();
    // With -n3 the command calls f1 three times right after it starts and then exits, so hit 1 is
    // seen only if the trap was in before the command ran. The priority 12 shows up as "nice -2"
    // in the command's own output.
    startTool(cmd, "sigcatch",
              "-c \"cmd=" + World::binary("sigcatch_target") + " -n3,pri=12\" -b addr=" + hex(t.f1.start) +
                  ",log=stdout",
              TOOLHUB_SINK_CLIENT);
    // The tool ends together with the command it started, so its output is collected without a
    // stop.
    const std::string out = collect(*this, cmd, "sigcatch");
    EXPECT_EQ(0, toolError(cmd, "sigcatch"));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(1u, count(out, "sigcatch: 1023@" + hex(t.f1.start) + "#" + std::to_string(n) + "\n")) << out;
    EXPECT_TRUE(eventually([&] { return logged("hit: program terminated"); })) << logText();
    // the command's own lines come on toolhub's output
    EXPECT_TRUE(console(*hub, "nice -2"));
    plat_close(cmd);
}

TEST_F(Sigcatch, EverBtAndEverScript)
{
    auto hub = start();
    const std::string ticks = w.nodeDir("local") + "/ticks";
    const std::string marker = w.nodeDir("local") + "/marker";
    const std::string script = w.nodeDir("local") + "/at_hit.sh";
    // The script reads the ticker's count twice, 0.2 seconds apart. The ticker writes about every
    // millisecond, so equal numbers mean that the target stood still. The result goes to a second
    // name first and is then moved, so the marker appears complete or not at all.
    std::ofstream(script) << "#!/bin/sh\na=$(cat " << ticks << ")\nsleep 0.2\nb=$(cat " << ticks
                          << ")\necho \"$a $b\" > " << marker << ".new\nmv " << marker << ".new " << marker << "\n";
    // The stream creates the file without execute permission, which the script needs in order to
    // be run directly.
    chmod(script.c_str(), 0755);
    Target t = target({"-t", ticks});
    int cmd = openCmd();
    startTool(cmd, "sigcatch",
              "-p " + std::to_string(t.pid) + " -b addr=" + hex(t.f1.start) + ",ever=bt -b addr=" + hex(t.f2.start) +
                  ",ever=script:" + script,
              TOOLHUB_SINK_CLIENT);
    ASSERT_TRUE(trapped(t, {t.f1.start, t.f2.start}));
    t.call("f1", 1);
    std::string out = readUntil(cmd, "[sigcatch] BT: ");
    const size_t at = out.find("[sigcatch] BT: ");
    ASSERT_NE(std::string::npos, at) << out << logText();
    unsigned long first = 0, second = 0;
    // The first address of the backtrace must lie in f1, where the trap is, and the second outside
    // it, in the caller.
    ASSERT_EQ(2, sscanf(out.c_str() + at, "[sigcatch] BT: 0x%lx:0x%lx", &first, &second)) << out;
    EXPECT_TRUE(t.f1.holds(first)) << out;
    EXPECT_FALSE(t.f1.holds(second)) << out;

    t.call("f2", 1);
    // The marker is read without waiting: the answer to the f2 call can come only after the trap
    // has let the target go on, and by then the script must have finished.
    std::ifstream in(marker);
    unsigned long before = 0, after = 0;
    ASSERT_TRUE(in >> before >> after) << "no marker";
    EXPECT_GT(before, 0u);
    EXPECT_EQ(before, after) << "the target ran while the script ran";
    // and runs again after it
    EXPECT_TRUE(eventually(
        [&]
        {
            // The file is opened anew on each try to get the current number; one above the
            // script's second reading shows that the ticker is running again.
            std::ifstream now(ticks);
            unsigned long n = 0;
            return now >> n && n > after;
        }));
    std::string rest;
    EXPECT_EQ(0, stopTool(cmd, &rest));
    untouched(t);
    plat_close(cmd);
}

TEST_F(Sigcatch, OptionAndRunErrors)
{
    auto hub = start();
    Target t = target();
    const std::string p = "-p " + std::to_string(t.pid);
    const std::string b = " -b addr=" + hex(t.f1.start);
    // Rows with error 1 fail while the options are checked, rows with 0 fail later, when the tool
    // attaches, launches or inserts. The row with 19 numbers makes 20 words with the program name,
    // one over the limit, and the row with the same address twice fails on the second insert.
    const struct
    {
        std::string options;
        const char* message;
        int error;
    } cases[] = {
        {p + " -c cmd=x" + b, "can't use -c with -p", 1},
        {"-c cmd=x " + p + b, "can't use -p with -c", 1},
        {"-c cmd" + b, "Missing value for 'cmd'", 1},
        {"-c cmd=x,pri=-1" + b, "Illegal value for command priority", 1},
        {"-P 0 " + p + b, "priority out of range", 1},
        {"-P 100 " + p + b, "priority out of range", 1},
        {"-p 1" + b, "illegal pid specified", 1},
        {"-p no_such_program_here" + b, "illegal pid specified", 1},
        {b, "neither -p nor -c given, please check", 1},
        {p, "no breakpoint instrumenation specified", 1},
        {p + " -b addr=" + hex(t.f1.start) + ",log=s", "Invalid value for log method - 's'", 1},
        {p + " -x", "sigcatch - dynamic trace instrumentation using breakpoint traps", 1},
        {"-c cmd=/nonexistent/program" + b, "error in launch_app: 2 - No such file or directory", 0},
        {"-c \"cmd=x 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\"" + b, "number of arguments exceeds limit(19)",
         0},
        {p + b + b, "error in insert break: 17 - File exists", 0},
        {"-p 99999999" + b, "error in attach: 2 - No such file or directory", 0},
    };
    for (const auto& c : cases)
    {
        // Each case has a connection of its own, so the error read below belongs to this run.
        int cmd = openCmd();
        startTool(cmd, "sigcatch", c.options, TOOLHUB_SINK_CLIENT);
        collect(*this, cmd, "sigcatch");
        EXPECT_EQ(c.error, toolError(cmd, "sigcatch")) << c.options;
        plat_close(cmd);
        EXPECT_TRUE(eventually([&] { return logged(c.message); })) << c.options << ": " << c.message;
        if (c.error)
        {
            // A failed option check also logs this second line.
            EXPECT_TRUE(logged("optional param does not match"));
        }
    }
    // One target serves all cases, and the run with the doubled address gets as far as inserting a
    // breakpoint before it fails. Its code must be whole again, and a first call answered with 1
    // shows that it still runs.
    untouched(t);
    t.call("f1", 1);
}
