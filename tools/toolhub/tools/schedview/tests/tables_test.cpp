// The handlers fed fixed event sequences, and the reports from fixed tables.
#include "sv_report.hpp"

#include <gtest/gtest.h>

using namespace schedview;

namespace
{
// Drives the handlers of Tables with made-up events and times, then checks the counters they leave
// or the exact text of the reports built from them. Events are 1 for a thread that runs, 2 for one
// that becomes ready and 3 for one that blocks. For running and interrupt times, intervalEnd
// closes the interval and returns the Set to check or render; for ready latencies, readySecond
// closes a second and merges its long waits into the overrun list. Times are plain ticks, and the
// reports are told that 1000 of them make a second.
struct Feed
{
    Tables t;
    // The interval starts at tick 0, so an end at 1000 makes it 1000 ticks long and the expected
    // shares can be worked out by hand.
    explicit Feed(const Config& c) : t(c) { t.start(0); }
    void run(int cpu, int event, int pid, int tid, uint64_t now) { t.onThread(header(cpu, event), pid, tid, now, now); }
    void enter(int cpu, uint32_t v, uint64_t now) { t.onIrqEntry(header(cpu, 0), v, now, now); }
    void leave(int cpu, uint32_t v, uint64_t now) { t.onIrqExit(header(cpu, 0), v, now, now); }
};

Config cpus(int n)
{
    Config c;
    c.cpus = n;
    return c;
}

// Gives kNotSeen when either the process or the thread has no entry, so that a missing thread is
// not taken for one that ran for 0 ticks.
uint64_t timeOf(Set& s, int pid, int tid)
{
    ProcEntry* p = s.find(pid);
    if (!p)
        return kNotSeen;
    const int i = Set::threadIndex(*p, tid, false);
    return i < 0 ? kNotSeen : p->time[size_t(i)];
}

class Lines : public Sink
{
public:
    std::string text;
    // Adds no line end of its own: the newlines in the expected texts come from the reports
    // themselves.
    void line(int, int, const std::string& t) override { text += t; }
};

// The name look-up is a stand-alone function of the pid, so the texts do not depend on the
// processes of the machine.
std::string render(Set& s, uint64_t length, const ReportOptions& o, const IrqMap& map = IrqMap())
{
    Names names([](int pid) { return "proc" + std::to_string(pid); });
    Lines out;
    report(s, map, length, o, names, out);
    return out.text;
}
} // namespace

TEST(SchedviewHandlers, RunningTimesAndSwitches)
{
    Feed f(cpus(2));
    f.run(0, 1, 10, 100, 100); // 10/100 runs on cpu 0
    f.run(0, 1, 10, 101, 300); // thread switch
    f.run(0, 1, 20, 200, 600); // process switch
    f.run(0, 3, 20, 200, 700); // blocks
    // Its time lies before the events already fed for cpu 0: the running time is kept per CPU, so
    // order matters within one CPU here, not between them.
    f.run(1, 1, 10, 100, 50);  // on cpu 1 until the end
    Set& s = f.t.intervalEnd(1000, false);
    // Thread 10/100 adds up over both CPUs: 300 - 100 = 200 on cpu 0 and 1000 - 50 = 950 on cpu 1,
    // where it still runs at the end.
    EXPECT_EQ(200u, timeOf(s, 10, 100) - 950u);
    EXPECT_EQ(300u, timeOf(s, 10, 101));
    EXPECT_EQ(100u, timeOf(s, 20, 200));
    // The first thread seen on a CPU makes no switch, so the four run events give one process
    // switch (10 to 20) and one thread switch (100 to 101).
    EXPECT_EQ(1u, s.procSwitches);
    EXPECT_EQ(1u, s.threadSwitches);
    EXPECT_EQ(1000u, f.t.intervalLength());
}

// A thread that left before the next one came still makes a switch.
TEST(SchedviewHandlers, SwitchesAfterTheLeaveEvent)
{
    Feed f(cpus(1));
    f.run(0, 1, 10, 100, 100);
    f.run(0, 3, 10, 100, 200);
    f.run(0, 1, 20, 200, 300); // process switch
    f.run(0, 2, 20, 200, 400);
    f.run(0, 1, 20, 201, 500); // thread switch
    f.run(0, 3, 20, 201, 600);
    f.run(0, 1, 20, 201, 700); // the same thread again: none
    Set& s = f.t.intervalEnd(1000, false);
    EXPECT_EQ(1u, s.procSwitches);
    EXPECT_EQ(1u, s.threadSwitches);
    // Two runs of the same thread: 500 to 600, and 700 to the interval end at 1000.
    EXPECT_EQ(100u + 300u, timeOf(s, 20, 201));
}

// In cycle mode a thread running over the interval end goes on in the other
// set, whose entries are in another order.
TEST(SchedviewHandlers, CycleKeepsTheRunningThread)
{
    Feed f(cpus(1));
    f.run(0, 1, 10, 100, 100);
    Set& first = f.t.intervalEnd(1000, true);
    EXPECT_EQ(900u, timeOf(first, 10, 100));
    // The finished set is read first and cleared afterwards, while new events already go to the
    // other set.
    first.clear();
    f.run(0, 1, 20, 200, 1500); // 20 takes the new set's first entry
    f.run(0, 1, 10, 100, 1700);
    Set& second = f.t.intervalEnd(2000, true);
    // Thread 10/100 gets 1000 to 1500, carried over without an event of its own in this interval,
    // and 1700 to 2000.
    EXPECT_EQ(500u + 300u, timeOf(second, 10, 100));
    EXPECT_EQ(200u, timeOf(second, 20, 200));
    EXPECT_EQ(2u, second.procSwitches);
}

TEST(SchedviewHandlers, IdleFromTheIdleThread)
{
    // Idle time belongs to pid 0, whose thread for a CPU is the CPU number plus 1: 0/1 for cpu 0
    // and 0/2 for cpu 1.
    Feed f(cpus(2));
    f.run(0, 3, 0, 1, 400); // cpu 0 idled from the start until its first event
    f.run(0, 1, 5, 50, 400);
    f.run(0, 1, 0, 1, 700); // and again from 700
    Set& s = f.t.intervalEnd(1000, false);
    EXPECT_EQ(400u + 300u, timeOf(s, 0, 1));
    EXPECT_EQ(1000u, timeOf(s, 0, 2)); // cpu 1 saw no event
    ReportOptions o;
    o.idle = true;
    o.cpus = 2;
    o.ticksPerSecond = 1000;
    EXPECT_EQ("\nProcnto Idle Time:\n"
              "\tCpu[0], Idle Time  0.7000000, Idle %: 70.0000000\n"
              "\tCpu[1], Idle Time  1.0000000, Idle %: 100.0000000\n"
              "\n",
              render(s, 1000, o));
}

// Handlers of two CPUs at the same time are both outermost.
TEST(SchedviewHandlers, InterruptsOfTwoCpusDoNotNest)
{
    Config c = cpus(2);
    c.irqAccounting = true;
    Feed f(c);
    f.enter(0, 3, 100);
    f.enter(1, 4, 120);
    f.leave(0, 3, 150);
    f.leave(1, 4, 200);
    Set& s = f.t.intervalEnd(1000, false);
    // The two handlers overlap from 120 to 150. With a nesting depth shared by the CPUs, vector 4
    // would count as nested and get no time instead of its 80 ticks.
    EXPECT_EQ(50u, s.irq[3].total);
    EXPECT_EQ(80u, s.irq[4].total);
    EXPECT_EQ(50u, s.cpu[0].irqTime);
    EXPECT_EQ(80u, s.cpu[1].irqTime);
}

TEST(SchedviewHandlers, Interrupts)
{
    Config c = cpus(1);
    c.irqAccounting = true;
    Feed f(c);
    // Each pair is a first vector and a count, so 0x2000 with 8 covers 0x2003, while 4000 (0xfa0)
    // falls in the gap between 15 and 0x1000 and has no slot.
    f.t.irqMap().fromSystem({{0, 16}, {0x1000, 32}, {0x2000, 8}});
    f.run(0, 1, 7, 70, 0);
    f.enter(0, 3, 100);
    f.enter(0, 5, 110); // nested: counts a call, not time
    f.leave(0, 5, 130);
    f.leave(0, 3, 200);
    f.enter(0, 0x2003, 300); // second range: slot 9 * 64 + 3
    f.leave(0, 0x2003, 350);
    f.enter(0, 4000, 400); // maps outside the table
    f.leave(0, 4000, 410);
    Set& s = f.t.intervalEnd(1000, false);
    // The outer handler keeps the time of the one nested in it: 200 - 100 = 100, with the 20 ticks
    // of vector 5 included.
    EXPECT_EQ(100u, s.irq[3].total);
    EXPECT_EQ(1u, s.irq[5].calls);
    EXPECT_EQ(0u, s.irq[5].total);
    EXPECT_EQ(50u, s.irq[9 * 64 + 3].total);
    EXPECT_EQ(0x2003u, f.t.irqMap().vectorOf(9 * 64 + 3));
    EXPECT_EQ(-1, f.t.irqMap().slot(4000));
    uint64_t calls = 0;
    for (const IrqSlot& q : s.irq)
        calls += q.calls;
    // Vectors 3, 5 and 0x2003 count one call each; 4000 has no slot to count in.
    EXPECT_EQ(3u, calls);
    // Only outermost handlers with a slot add time, 100 + 50; the 10 ticks of vector 4000 are left
    // out. The entry count below takes in the nested and the unmapped one too, which makes 4.
    EXPECT_EQ(150u, s.cpu[0].irqTime);
    EXPECT_EQ(4u, s.cpu[0].entries);
    ReportOptions o;
    o.irq = true;
    o.ticksPerSecond = 1000;
    EXPECT_EQ("\nInterrupt Handler Time:\n"
              "\tCpu[0],  0.1500000 ( 0.1500000)\n"
              "\tCpu[0], Hdlr En:4                Hdlr Ex:4               \n"
              "\n"
              "Individual IRQ Time:\n"
              "\tIRQ[00000003], Calls: 1                Tot Time  0.1000000 Tot % 10.0000000 Max Time  0.1000000\n"
              "\tIRQ[00000005], Calls: 1                Tot Time  0.0000000 Tot %  0.0000000 Max Time  0.0000000\n"
              "\tIRQ[00002003], Calls: 1                Tot Time  0.0500000 Tot %  5.0000000 Max Time  0.0500000\n"
              "\n",
              render(s, 1000, o, f.t.irqMap()));
    // the thread's time is its run minus its interrupts
    EXPECT_EQ(1000u, timeOf(s, 7, 70));
    // The interrupt ticks are held beside the thread's 1000 and not yet taken off them in the
    // table.
    EXPECT_EQ(150u, s.find(7)->irqTime[0]);
}

TEST(SchedviewHandlers, TableOverflows)
{
    Config c = cpus(1);
    c.procs = 3;
    c.threads = 2;
    Feed f(c);
    f.run(0, 1, 1, 10, 0);
    f.run(0, 1, 1, 11, 10);
    f.run(0, 1, 1, 12, 20); // third thread of a two-thread table
    f.run(0, 1, 2, 20, 30);
    f.run(0, 1, 3, 30, 40); // the table keeps P - 1 processes
    Set& s = f.t.intervalEnd(100, false);
    // threadOverflow holds the tid that found no room, 12. procOverflow is 2 and not the refused
    // pid, which is 3.
    EXPECT_EQ(12, s.threadOverflow);
    EXPECT_EQ(2, s.procOverflow);
    EXPECT_EQ(nullptr, s.find(3));
    // Default options are enough here: the overflow notes are printed without any section being
    // asked for.
    ReportOptions o;
    EXPECT_EQ("This accounting was incorrect because of too many processes (2).\n"
              "Use option '-N' to increase allocated memory for processes/threads\n"
              "This accounting was incorrect because of too many threads (12).\n"
              "Use option '-N' to increase allocated memory for processes/threads\n\n",
              render(s, 100, o));
}

TEST(SchedviewHandlers, CounterExtension)
{
    // The first reading gives 0 whatever its value. After that, a reading lower than the one
    // before means that the 32-bit counter wrapped and adds 2^32: 0x10 after 0xfffffff0 gives
    // 0x100000010, and 0x5 after 0x20 gives 0x200000005.
    struct Case
    {
        std::vector<uint32_t> readings;
        std::vector<uint64_t> want;
    } cases[] = {
        {{500, 600, 700}, {0, 600, 700}},
        {{0xfffffff0u, 0x10, 0x20, 0x5}, {0, 0x100000010ull, 0x100000020ull, 0x200000005ull}},
    };
    for (const Case& c : cases)
    {
        CounterExtender x;
        for (size_t i = 0; i < c.readings.size(); ++i)
            EXPECT_EQ(c.want[i], x.extend(c.readings[i])) << i;
    }
}

TEST(SchedviewHandlers, ReadyLatenciesAndOverruns)
{
    Config c = cpus(2);
    c.readyLimit = 100;
    Feed f(c);
    f.run(0, 2, 5, 50, 1000); // ready on cpu 0
    f.run(1, 1, 5, 50, 1250); // runs on cpu 1: latency 250
    f.run(0, 2, 6, 60, 1000);
    f.run(0, 1, 6, 60, 1050); // 50: below the limit
    f.run(0, 2, 0, 1, 1000);  // idle threads are not watched
    // A wait of 8000 ticks, far over the limit of 100, that must leave no trace.
    f.run(0, 1, 0, 1, 9000);
    EXPECT_TRUE(f.t.readySecond());
    f.run(0, 2, 5, 50, 2000);
    f.run(0, 1, 5, 50, 2400);
    f.run(0, 2, 7, 70, 2990); // ready before the switch: no latency after it
    EXPECT_TRUE(f.t.readySecond());
    // This wait of 510 ticks spans the readySecond call before it, so it is dropped instead of
    // being counted in the new second.
    f.run(0, 1, 7, 70, 3500);
    EXPECT_TRUE(f.t.readySecond());
    ASSERT_EQ(1, f.t.overrunsUsed());
    const Overrun& o = f.t.overruns()[0];
    EXPECT_EQ(5, o.pid);
    EXPECT_EQ(50, o.tid);
    // The list outlives the single seconds: 250 from the first and 400 from the next are merged
    // into one entry for 5/50.
    EXPECT_EQ(2, o.count);
    EXPECT_EQ(400u, o.longest);
}

// A thread ready twice before it runs: each run ends the first of its
// records (by CPU) that is older than the run.
TEST(SchedviewHandlers, ThreadReadyTwice)
{
    Config c = cpus(2);
    c.readyLimit = 100;
    Feed f(c);
    f.run(0, 2, 8, 80, 1200);
    f.run(1, 2, 8, 80, 1000);
    // The record of cpu 0 is looked at first but dates from 1200, after this run, so it is passed
    // over. The wait of exactly 100 still counts, as the limit itself is an overrun.
    f.run(1, 1, 8, 80, 1100); // the record of cpu 1: 100
    f.run(0, 1, 8, 80, 1350); // then that of cpu 0: 150
    // Each run uses up the record it ends. If one were still there, this run would add a third
    // overrun.
    f.run(0, 1, 8, 80, 1400); // none left
    EXPECT_TRUE(f.t.readySecond());
    ASSERT_EQ(1, f.t.overrunsUsed());
    EXPECT_EQ(2, f.t.overruns()[0].count);
    EXPECT_EQ(150u, f.t.overruns()[0].longest);
}

TEST(SchedviewReports, OverrunList)
{
    Config c = cpus(1);
    c.readyLimit = 5;
    Feed f(c);
    // With 1000 ticks a second a latency in ticks is also its milliseconds. Pid 40 comes twice and
    // must end up as one line with count 2 and the longer wait, 12.
    const std::pair<int, uint64_t> runs[] = {{40, 7}, {41, 1500}, {40, 12}, {42, 1000}};
    for (const auto& [pid, latency] : runs)
    {
        f.run(0, 2, pid, 1, 1000);
        f.run(0, 1, pid, 1, 1000 + latency);
    }
    f.t.readySecond();
    // Pid 41, at 1500 msec, is counted in the heading's 3 but gets no line, while 1000 msec is
    // still listed. With names the maximum is also padded to three places.
    struct Case
    {
        int names;
        std::string want;
    } cases[] = {
        {0, "[schedview] overrun tasks(3):\npid:    40 tid:  1 count:  2 max:12 msec\n"
            "pid:    42 tid:  1 count:  1 max:1000 msec\n"},
        {1, "[schedview] overrun tasks(3):\npid:    40 tid:  1 count:  2 max: 12 msec (proc40)\n"
            "pid:    42 tid:  1 count:  1 max:1000 msec (proc42)\n"},
    };
    for (const Case& k : cases)
    {
        ReportOptions o;
        o.ticksPerSecond = 1000;
        o.names = k.names;
        Names names([](int pid) { return "proc" + std::to_string(pid); });
        Lines out;
        readyReport(f.t, o, names, out);
        EXPECT_EQ(k.want, out.text);
        // Reporting empties the list, which is why the events have to be fed again for the second
        // case.
        EXPECT_EQ(0, f.t.overrunsUsed());
        // the next case reports the same list again
        f.run(0, 2, 40, 1, 5000), f.run(0, 1, 40, 1, 5007);
        f.run(0, 2, 41, 1, 5000), f.run(0, 1, 41, 1, 6500);
        f.run(0, 2, 40, 1, 5000), f.run(0, 1, 40, 1, 5012);
        f.run(0, 2, 42, 1, 5000), f.run(0, 1, 42, 1, 6000);
        f.t.readySecond();
        f.t.readySecond();
    }
}

TEST(SchedviewHandlers, LostReadyEventNotes)
{
    Config c = cpus(2);
    c.readyLimit = 1;
    c.readyEntries = 1;
    Feed f(c);
    f.run(0, 2, 9, 1, 10), f.run(0, 1, 9, 1, 20);
    f.run(0, 2, 9, 1, 30), f.run(0, 1, 9, 1, 40); // the list of cpu 0 is full
    // The bound is inclusive, so one thread more becomes ready than there are records; none of
    // them runs, so no record is freed.
    for (int i = 0; i <= kReadyRecords; ++i)
        f.run(1, 2, 100 + i, 1, 50);
    testing::internal::CaptureStderr();
    f.t.readySecond();
    // req gives the latencies wanted per CPU: 2 on cpu 0, where the list has room for 1, and 0 on
    // cpu 1.
    EXPECT_EQ("[schedview] ready events lost (max:1 req:2 0 \n"
              "[schedview] currently ready threads lost (max:500)\n",
              testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    f.t.readySecond();
    // The notes cover one second at a time, so a second without losses prints nothing.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(SchedviewHandlers, FullOverrunListClearsItsSet)
{
    Config c = cpus(1);
    c.readyLimit = 1;
    c.readyEntries = 2000;
    Feed f(c);
    // Each thread runs right after it becomes ready, which frees its ready record, so it is the
    // overrun list with its kOverruns places that runs full.
    for (int i = 0; i < kOverruns + 5; ++i)
    {
        f.run(0, 2, 100 + i, 1, 10);
        f.run(0, 1, 100 + i, 1, 20);
    }
    testing::internal::CaptureStderr();
    // A full list is reported by the return value as well as on standard error; the entries that
    // did fit stay until clearOverruns.
    EXPECT_FALSE(f.t.readySecond());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("[schedview] too many entries for ready overrun list\n")) << err;
    EXPECT_NE(std::string::npos, err.find("lost")) << err;
    EXPECT_EQ(kOverruns, f.t.overrunsUsed());
    f.t.clearOverruns();
    // one second later the stale latencies are not merged again
    EXPECT_TRUE(f.t.readySecond());
    EXPECT_TRUE(f.t.readySecond());
    EXPECT_EQ(0, f.t.overrunsUsed());
}

namespace
{
// pid 1 with threads 11 (600) and 12 (100), pid 2 with 21 (200), idle 100
struct Fixed
{
    Feed f{cpus(1)};
    Fixed()
    {
        f.run(0, 1, 1, 11, 0);
        f.run(0, 1, 2, 21, 600);
        f.run(0, 1, 1, 12, 800);
        f.run(0, 1, 0, 1, 900);
    }
    // Ends the interval, so it is meant to be called once for each Fixed.
    Set& set() { return f.t.intervalEnd(1000, false); }
};
} // namespace

TEST(SchedviewReports, ExactText)
{
    struct Case
    {
        const char* name;
        ReportOptions o;
        std::string want;
    };
    // Lets a case name just what differs from a process report at 1000 ticks a second.
    auto opts = [](auto change)
    {
        ReportOptions o;
        o.ticksPerSecond = 1000;
        o.processes = true;
        change(o);
        return o;
    };
    // Left unset, seconds depends on the format: the full list shows seconds, the top list
    // percent. In the semicolon format it changes the THREAD lines (600 ticks or 60 percent),
    // while PROCESS stays at 700. The start time 3723004 ms is 1 h, 2 min, 3 s and 4 ms, printed
    // as 1:2:3:4000. Threads with equal times, 1/12 and 0/1, keep their table order in the top
    // list.
    const Case cases[] = {
        {"full list, seconds", opts([](ReportOptions&) {}),
         "Pid: 1       \n\tTid: 11  Running  0.6000000\n\tTid: 12  Running  0.1000000\n"
         "Pid: 2       \n\tTid: 21  Running  0.2000000\nPid: 0       \n\tTid: 1   Running  0.1000000\n\n"},
        {"top list, percent, names once", opts([](ReportOptions& o) { o.top = 5, o.names = 1; }),
         "      Pid Tid  Running   Process\n"
         "        1  11    60.00 proc1\n"
         "        2  21    20.00 proc2\n"
         "        1  12    10.00 \n"
         "        0   1    10.00 proc0\n\n"},
        {"top list, seconds, names always", opts([](ReportOptions& o) { o.top = 2, o.names = 2, o.seconds = 1; }),
         "      Pid Tid  Running   Process\n"
         "        1  11  0.6000000 proc1\n"
         "        2  21  0.2000000 proc2\n\n"},
        {"process summary", opts([](ReportOptions& o) { o.processSummary = true; }),
         "        1    70.00 \n        2    20.00 \n        0    10.00 \n\n"},
        {"semicolons",
         opts([](ReportOptions& o) { o.semicolon = true, o.seconds = 1, o.idle = true, o.startMs = 3723004; }),
         "MEASUREMENT;1;1:2:3:4000\nCPU;0;100;0;0;0;0;0\n"
         "PROCESS;1;;0;700\nTHREAD;1;11;;0;600\nTHREAD;1;12;;0;100\n"
         "PROCESS;2;;0;200\nTHREAD;2;21;;0;200\nPROCESS;0;;0;100\nTHREAD;0;1;;0;100\n"},
        {"semicolons in percent", opts([](ReportOptions& o) { o.semicolon = true, o.seconds = 0; }),
         "PROCESS;1;;0;700\nTHREAD;1;11;;0;60\nTHREAD;1;12;;0;10\n"
         "PROCESS;2;;0;200\nTHREAD;2;21;;0;20\nPROCESS;0;;0;100\nTHREAD;0;1;;0;10\n"},
        {"no interrupts", opts([](ReportOptions& o) { o.processes = false, o.irq = true; }),
         "\nIndividual IRQ Time:\n\n"},
    };
    for (const Case& c : cases)
    {
        // Built anew for each case, because set() closes the interval.
        Fixed fx;
        EXPECT_EQ(c.want, render(fx.set(), 1000, c.o)) << c.name;
    }
}

TEST(SchedviewReports, AccountingFix)
{
    Feed f(cpus(2));
    f.run(0, 1, 3, 30, 0);
    f.run(1, 1, 4, 40, 0);
    f.run(1, 3, 4, 40, 200);
    Set& s = f.t.intervalEnd(1000, false); // 3/30 reached the whole interval
    ReportOptions o;
    o.ticksPerSecond = 1000;
    o.nominal = 1000;
    o.processes = true;
    testing::internal::CaptureStdout();
    const std::string text = render(s, 1000, o);
    // The note goes straight to standard output and not through the sink, so it is captured apart
    // from the report text.
    EXPECT_EQ("accounting fix for pid:3 tid:30\n", testing::internal::GetCapturedStdout());
    // 3/30 ran for all of the nominal 1000 ticks and is shown with 1000 - 200 = 800, so that with
    // the 200 of 4/40 the list adds up to one interval.
    EXPECT_EQ("Pid: 3       \n\tTid: 30  Running  0.8000000\nPid: 4       \n\tTid: 40  Running  0.2000000\n\n", text);
}
