/*
 * Turns a finished Set into report lines and hands them to a Sink. report sets the order of the
 * sections: with semicolons the measurement and CPU lines come before the process lines and
 * nothing follows them, otherwise the process list comes first, then idle time, interrupts and
 * totals. processList fills the process totals and then picks one of three layouts, all of which
 * convert units through Ctx. The set is written to on the way, so it must no longer be collecting
 * events. readyReport stands apart and prints the overrun list of Tables.
 */
#include "sv_report.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace schedview
{
// The result is cut to 511 characters, which bounds the length of a report line.
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The first call for a pid looks the name up and returns it at level 1 and at level 2; only a
// repeated call differs by level.
std::string Names::get(int pid, int level)
{
    if (level <= 0)
        return "";
    for (const auto& [p, name] : cache_)
        if (p == pid)
            return level >= 2 ? name : "";
    std::string name = lookup_ ? lookup_(pid) : "";
    // Once 256 pids are cached, a further pid is looked up on each call and therefore named each
    // time, at level 1 too.
    if (cache_.size() < 256)
        cache_.emplace_back(pid, name);
    return name;
}

namespace
{
// What the list functions share, with the conversions from ticks. For 2.5 s of a 10 s interval,
// msOrPct gives 2500 when seconds are asked for and 25 otherwise; fractions are dropped. A zero
// length gives 0 percent instead of a division by zero.
struct Ctx
{
    Set& s;
    const ReportOptions& o;
    uint64_t length;
    Names& names;
    Sink& out;

    double sec(uint64_t t) const { return double(t) / double(o.ticksPerSecond); }
    double pct(uint64_t t) const { return length ? double(t) * 100.0 / double(length) : 0.0; }
    unsigned ms(uint64_t t) const { return unsigned(t * 1000 / o.ticksPerSecond); }
    unsigned msOrPct(uint64_t t) const { return o.seconds ? ms(t) : unsigned(pct(t)); }
    void put(const std::string& t) { out.line(0, 0, t); }
};

// Run time without the interrupt time that was charged to the thread. It stops at 0 because the
// unsigned difference would wrap. Callers rule out kNotSeen first, since that marker is not a
// time.
uint64_t threadTime(const ProcEntry& p, size_t i)
{
    const uint64_t run = p.time[i];
    return run > p.irqTime[i] ? run - p.irqTime[i] : 0;
}

struct Row
{
    uint64_t value;
    int pid, tid;
};

// Relies on processList having set the process totals. In summary mode a row is a process,
// otherwise a thread that was seen.
void topList(Ctx& c)
{
    std::vector<Row> rows;
    for (int i = 0; i < c.s.used; ++i)
    {
        const ProcEntry& p = c.s.procs[size_t(i)];
        if (c.o.processSummary)
            rows.push_back({p.total, p.pid, 0});
        else
            for (size_t t = 0; t < p.time.size(); ++t)
                if (p.time[t] != kNotSeen)
                    rows.push_back({threadTime(p, t), p.pid, p.pid == 0 ? int(t) + 1 : p.tids[t]});
    }
    // descending; a value goes after those equal to it
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.value > b.value; });
    const char* head = c.o.names ? "Process" : "";
    c.put(c.o.processSummary ? format("      Pid  Running   %s\n", head)
                             : format("      Pid Tid  Running   %s\n", head));
    for (size_t k = 0; k < rows.size() && int(k) < c.o.top; ++k)
    {
        const Row& r = rows[k];
        // Looked up here rather than while collecting, so only the rows that are shown cost a
        // look-up.
        const std::string name = c.names.get(r.pid, c.o.names);
        std::string text;
        if (c.o.processSummary)
            text = c.o.seconds ? format("%9d %10.7lf %s\n", r.pid, c.sec(r.value), name.c_str())
                               : format("%9d    %5.2lf %s\n", r.pid, c.pct(r.value), name.c_str());
        else
            text = c.o.seconds ? format("%9d %3d %10.7lf %s\n", r.pid, r.tid, c.sec(r.value), name.c_str())
                               : format("%9d %3d    %5.2lf %s\n", r.pid, r.tid, c.pct(r.value), name.c_str());
        c.out.line(int(k) + 1, 0, text);
    }
    c.out.refresh();
}

void fullList(Ctx& c)
{
    // a thread reaching the nominal interval gets what the others left
    uint64_t below = 0;
    // The last thread at or above the nominal interval is the one corrected. With a nominal 10 s
    // and other threads of 3 s and 2 s, a thread logged with 10.2 s is set to 5 s.
    ProcEntry* fixP = nullptr;
    size_t fixT = 0;
    for (int i = 0; i < c.s.used; ++i)
    {
        ProcEntry& p = c.s.procs[size_t(i)];
        for (size_t t = 0; t < p.time.size(); ++t)
        {
            if (p.time[t] == kNotSeen)
                continue;
            if (p.time[t] < c.o.nominal)
                below += p.time[t];
            else
                fixP = &p, fixT = t;
        }
    }
    // Without a nominal interval each seen thread lands in the else branch above, so this test is
    // what keeps the times unchanged.
    if (fixP && c.o.nominal)
    {
        fixP->time[fixT] = c.o.nominal > below ? c.o.nominal - below : 0;
        printf("accounting fix for pid:%d tid:%d\n", fixP->pid, fixP->pid == 0 ? int(fixT) + 1 : fixP->tids[fixT]);
        fflush(stdout);
    }
    for (int i = 0; i < c.s.used; ++i)
    {
        ProcEntry& p = c.s.procs[size_t(i)];
        // Summed again instead of using p.total, which was computed before the correction above.
        uint64_t total = 0;
        bool seen = false;
        for (size_t t = 0; t < p.time.size(); ++t)
            if (p.time[t] != kNotSeen)
                seen = true, total += threadTime(p, t);
        // An entry can exist without a seen thread, for instance when intervalEnd carries a
        // running thread into the next set.
        if (!seen)
            continue;
        const std::string name = c.names.get(p.pid, c.o.names);
        if (c.o.semicolon)
            c.put(format("PROCESS;%d;%s;0;%u\n", p.pid, name.c_str(), c.ms(total)));
        else if (!name.empty())
            c.put(format("Pid: %-11d %s\n", p.pid, name.c_str()));
        else
            c.put(format("Pid: %-8d\n", p.pid));
        for (size_t t = 0; t < p.time.size(); ++t)
        {
            if (p.time[t] == kNotSeen)
                continue;
            const int tid = p.pid == 0 ? int(t) + 1 : p.tids[t];
            // The THREAD figure is milliseconds or percent depending on the seconds option, while
            // the PROCESS line has milliseconds in both cases.
            if (c.o.semicolon)
                c.put(format("THREAD;%d;%d;%s;0;%u\n", p.pid, tid, "", c.msOrPct(threadTime(p, t))));
            else
                c.put(format("\tTid: %-3d Running %10.7lf\n", tid, c.sec(threadTime(p, t))));
        }
    }
}

// The suppress option wins over the options that ask for the list. The totals are worked out
// before a layout is chosen because the top list and the summary both read them.
void processList(Ctx& c)
{
    if (!(c.o.all || c.o.processes) || c.o.suppress)
        return;
    for (int i = 0; i < c.s.used; ++i)
    {
        ProcEntry& p = c.s.procs[size_t(i)];
        p.total = 0;
        for (size_t t = 0; t < p.time.size(); ++t)
            if (p.time[t] != kNotSeen)
                p.total += threadTime(p, t);
    }
    // Tested first, so a top count takes precedence over the summary and the semicolon layouts.
    if (c.o.top > 0)
        topList(c);
    else if (c.o.processSummary)
        for (int i = 0; i < c.s.used; ++i)
        {
            const ProcEntry& p = c.s.procs[size_t(i)];
            const std::string name = c.names.get(p.pid, c.o.names);
            if (c.o.semicolon)
                c.put(format("PROCESS;%d;%s;0;%u;%u\n", p.pid, name.c_str(), c.ms(p.total), c.ms(p.total)));
            else if (c.o.seconds)
                c.put(format("%9d %10.7lf %s\n", p.pid, c.sec(p.total), name.c_str()));
            else
                c.put(format("%9d    %5.2lf %s\n", p.pid, c.pct(p.total), name.c_str()));
        }
    else
        fullList(c);
}

// The idle thread of CPU n is thread n of process 0. Without that process, or when the thread was
// not seen, the idle time is 0.
uint64_t idleOf(Set& s, int cpu)
{
    ProcEntry* p = s.find(0);
    if (!p || size_t(cpu) >= p->time.size() || p->time[size_t(cpu)] == kNotSeen)
        return 0;
    return threadTime(*p, size_t(cpu));
}
} // namespace

void report(Set& s, const IrqMap& map, uint64_t length, const ReportOptions& o, Names& names, Sink& out)
{
    Ctx c{s, o, length, names, out};
    // The figure in brackets is what the set stored: the entries in use for processes, and below a
    // thread number, not how many were lost.
    if (s.procOverflow)
        c.put(format("This accounting was incorrect because of too many %s (%u).\nUse option '-N' to increase "
                     "allocated memory for processes/threads\n",
                     "processes", unsigned(s.procOverflow)));
    if (s.threadOverflow)
        c.put(format("This accounting was incorrect because of too many %s (%u).\nUse option '-N' to increase "
                     "allocated memory for processes/threads\n",
                     "threads", unsigned(s.threadOverflow)));
    if (!o.semicolon)
        processList(c);
    if (o.all || o.idle)
    {
        if (o.semicolon)
        {
            // 3723004 ms are written as 1:2:3:4000, the last part being microseconds. The clock is
            // monotonic, so the hours do not wrap at 24.
            const uint64_t ms = o.startMs;
            c.put(format("MEASUREMENT;%d;%d:%d:%d:%d\n", int(length / o.ticksPerSecond), int(ms / 3600000),
                         int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000 * 1000)));
            for (int i = 0; i < o.cpus; ++i)
                c.put(format("CPU;%d;%u;0;0;0;0;0\n", i, c.msOrPct(idleOf(s, i))));
        }
        else
        {
            c.put("\nProcnto Idle Time:\n");
            for (int i = 0; i < o.cpus; ++i)
            {
                const uint64_t idle = idleOf(s, i);
                out.line(i + 1, 5,
                         format("\tCpu[%d], Idle Time %10.7lf, Idle %%: %10.7lf\n", i, c.sec(idle), c.pct(idle)));
            }
            out.refresh();
        }
    }
    if (o.semicolon)
        processList(c);
    if (o.semicolon)
        return;
    if (o.all || o.irq)
    {
        // Summed over the threads of all processes, so the value in brackets is the same on each
        // CPU line.
        uint64_t threadsIrq = 0;
        for (int i = 0; i < s.used; ++i)
            for (uint64_t t : s.procs[size_t(i)].irqTime)
                threadsIrq += t;
        if (!s.cpu.empty() && (s.cpu[0].entries || s.cpu[0].exits))
        {
            c.put("\nInterrupt Handler Time:\n");
            for (int i = 0; i < o.cpus; ++i)
            {
                const CpuCounts& k = s.cpu[size_t(i)];
                c.put(format("\tCpu[%d], %10.7lf (%10.7lf)\n", i, c.sec(k.irqTime), c.sec(threadsIrq)));
                c.put(format("\tCpu[%d], Hdlr En:%-16lld Hdlr Ex:%-16lld\n", i, (long long)k.entries,
                             (long long)k.exits));
            }
        }
        c.put("\n");
        c.put("Individual IRQ Time:\n");
        for (int v = 0; v < kIrqSlots; ++v)
        {
            const IrqSlot& q = s.irq[size_t(v)];
            if (q.calls)
                c.put(format("\tIRQ[%08x], Calls: %-16lld Tot Time %10.7lf Tot %% %10.7lf Max Time %10.7lf\n",
                             map.vectorOf(v), (long long)q.calls, c.sec(q.total), c.pct(q.total), c.sec(q.longest)));
        }
    }
    if (o.all)
    {
        c.put(format("Process Switches=%-16lld Thread Switches=%-16lld\n", (long long)s.procSwitches,
                     (long long)s.threadSwitches));
        c.put(format("Total time logged:       %10.7lf\n", c.sec(length)));
        c.put(format("Overhead of schedview:     %10.7lf\n\n", c.sec(s.overhead)));
        for (int i = 0; i < o.cpus; ++i)
        {
            // These clocks count nanoseconds whatever ticksPerSecond is, while length is in ticks
            // and goes through sec. 2.5e9 ns in a 10 s interval give 25 percent.
            const uint64_t ns = s.idleClockEnd[size_t(i)] - s.idleClockStart[size_t(i)];
            const double secs = double(ns) / 1e9;
            c.put(format("CPU[%d], Cpuwatch procnto idle:  %10.7lf  Idle %%   %10.7lf\n", i, secs,
                         length ? secs * 100.0 / c.sec(length) : 0.0));
        }
    }
    c.put("\n");
}

void readyReport(Tables& t, const ReportOptions& o, Names& names, Sink& out)
{
    if (!t.overrunsUsed())
        return;
    out.line(0, 0, format("[schedview] overrun tasks(%d):\n", t.overrunsUsed()));
    for (int i = 0; i < t.overrunsUsed(); ++i)
    {
        const Overrun& e = t.overruns()[size_t(i)];
        // Half a second's worth of ticks is added to round to the nearest millisecond: at 1e9
        // ticks per second, 2600000 ticks give 3.
        const unsigned long long ms = (e.longest * 1000 + o.ticksPerSecond / 2) / o.ticksPerSecond;
        // Entries above 1000 ms are not listed, though the number in the heading includes them.
        if (ms > 1000)
            continue;
        // Level 2 gives the name each time, even when the interval report has already shown it.
        if (o.names)
            out.line(0, 0,
                     format("pid:%6d tid:%3d count:%3d max:%3llu msec (%s)\n", e.pid, e.tid, e.count, ms,
                            names.get(e.pid, 2).c_str()));
        else
            out.line(0, 0, format("pid:%6d tid:%3d count:%3d max:%llu msec\n", e.pid, e.tid, e.count, ms));
    }
    t.clearOverruns();
}
} // namespace schedview
