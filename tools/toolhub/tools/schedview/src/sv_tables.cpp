/*
 * Collects thread and interrupt events in one of two sets while the other is free to be read.
 * active_ selects the set; intervalEnd and readySecond flip it and work on the finished one. After
 * a cycling intervalEnd the returned set has to be cleared before the next flip makes it active
 * again. Events take one of three ways: to the procwatch page, to the ready-latency records, or to
 * the run times per thread. start opens the first interval, and without it only page mode handles
 * events.
 */
#include "sv_tables.hpp"
#include "sv_procwatch.hpp"

#include <algorithm>
#include <cstdio>

namespace schedview
{
// Widens a 32-bit counter by counting its wraps. The first call only notes the counter and returns
// 0. If 4294967290 is followed by 5, the result is 4294967296 + 5. It has to be called at least
// once per wrap, because a full turn between two calls goes unnoticed.
uint64_t CounterExtender::extend(uint32_t counter)
{
    if (!started)
    {
        started = true;
        last = counter;
        return 0;
    }
    if (counter < last)
        ++wraps;
    last = counter;
    return uint64_t(counter) + (wraps << 32);
}

void IrqMap::fromSystem(const std::vector<std::pair<uint32_t, uint32_t>>& list)
{
    ranges.clear();
    for (const auto& [first, count] : list)
    {
        if (first < kDirectVectors)
            continue;
        IrqRange r;
        r.first = first;
        r.count = count;
        // Each kept range gets a block of 64 slots, the first at 512, the next at 576.
        r.start = uint32_t(ranges.size() + 8) * 64;
        ranges.push_back(r);
        if (ranges.size() == kIrqRanges)
            break;
    }
}

// Returns -1 for a vector without a slot, so callers must test the result before indexing.
int IrqMap::slot(uint32_t vector) const
{
    if (vector >= kDirectVectors)
        for (const IrqRange& r : ranges)
        {
            // When the low six bits of first are zero, this is the distance from first: in a range
            // with start 512, vector first + 5 gets slot 517.
            const uint32_t off = vector ^ r.first;
            if (off < r.count && off <= 63)
                return int(r.start + off);
        }
    // a vector mapping to itself beyond the table is not counted
    return vector < kIrqSlots ? int(vector) : -1;
}

// The way back from slot for the report: with a range starting at 512, slot 517 gives first + 5,
// and a slot outside the ranges is its own vector.
uint32_t IrqMap::vectorOf(int slot) const
{
    for (const IrqRange& r : ranges)
        if (uint32_t(slot) >= r.start && uint32_t(slot) < r.start + 64)
            return r.first + (uint32_t(slot) - r.start);
    return uint32_t(slot);
}

// Sizes the tables once; adding processes or threads later does not grow them, so indexes and
// pointers into them stay valid. A tid of -1 marks a free place, and kNotSeen tells a thread
// without an event from one that ran for 0 ticks.
void Set::make(int cpus, int nprocs, int threads)
{
    procs.assign(size_t(nprocs), ProcEntry());
    for (ProcEntry& p : procs)
    {
        p.tids.assign(size_t(threads), -1);
        p.time.assign(size_t(threads), kNotSeen);
        p.irqTime.assign(size_t(threads), 0);
    }
    irq.assign(kIrqSlots, IrqSlot());
    cpu.assign(size_t(cpus), CpuCounts());
    idleClockStart.assign(size_t(cpus), 0);
    idleClockEnd.assign(size_t(cpus), 0);
}

void Set::clear()
{
    // Entries from used on have not been handed out, so the loop can stop there; used must be
    // reset after it.
    for (int i = 0; i < used; ++i)
    {
        ProcEntry& p = procs[size_t(i)];
        p.pid = 0;
        p.first = true;
        p.total = 0;
        std::fill(p.tids.begin(), p.tids.end(), -1);
        std::fill(p.time.begin(), p.time.end(), kNotSeen);
        std::fill(p.irqTime.begin(), p.irqTime.end(), 0);
    }
    used = 0;
    procSwitches = threadSwitches = overhead = 0;
    std::fill(irq.begin(), irq.end(), IrqSlot());
    std::fill(cpu.begin(), cpu.end(), CpuCounts());
    procOverflow = threadOverflow = 0;
}

// The search ends at used because cleared entries beyond it carry pid 0 and would be taken for the
// idle process.
ProcEntry* Set::find(int pid)
{
    for (int i = 0; i < used; ++i)
        if (procs[size_t(i)].pid == pid)
            return &procs[size_t(i)];
    return nullptr;
}

// Returns null when the table is full, so callers have to test the result.
ProcEntry* Set::findOrCreate(int pid)
{
    if (ProcEntry* p = find(pid))
        return p;
    if (used >= int(procs.size()))
        return nullptr;
    ProcEntry& p = procs[size_t(used++)];
    p.pid = pid;
    return &p;
}

int Set::threadIndex(ProcEntry& p, int tid, bool create)
{
    // the idle threads of pid 0 are numbered CPU + 1
    if (p.pid == 0)
        return tid >= 1 && tid <= int(p.tids.size()) ? tid - 1 : -1;
    for (size_t i = 0; i < p.tids.size(); ++i)
    {
        if (p.tids[i] == tid)
            return int(i);
        // Places are filled from the front and not freed one by one, so the first free one proves
        // that the thread is not in the table.
        if (p.tids[i] == -1)
        {
            if (!create)
                return -1;
            p.tids[i] = tid;
            return int(i);
        }
    }
    return -1;
}

namespace
{
uint64_t threadKey(int pid, int tid)
{
    // Without the inner cast a negative tid would be sign-extended over the pid half of the key.
    return uint64_t(uint32_t(pid)) << 32 | uint32_t(tid);
}
} // namespace

// Ready mode allocates latency records and CPU counters but no process table, so code that indexes
// procs has to rule out readyLimit first.
Tables::Tables(const Config& c) : c_(c), cpu_(size_t(c.cpus)), nesting_(size_t(c.cpus))
{
    for (int s = 0; s < 2; ++s)
    {
        if (c_.readyLimit)
        {
            // Built at its full size because a record holds an atomic, which cannot be copied as
            // assign would do.
            ready_[s] = std::vector<ReadyRecord>(size_t(c_.cpus) * kReadyRecords);
            latencies_[s].assign(size_t(c_.cpus), {});
            for (auto& l : latencies_[s])
                l.reserve(size_t(c_.readyEntries));
            latencyReq_[s].assign(size_t(c_.cpus), 0);
            sets_[s].cpu.assign(size_t(c_.cpus), CpuCounts());
        }
        else
            sets_[s].make(c_.cpus, c_.procs, c_.threads);
    }
    if (c_.readyLimit)
        overruns_.assign(kOverruns, Overrun());
}

void Tables::start(uint64_t now)
{
    intervalStart_ = lastEnd_ = now;
    tracing = true;
}

void Tables::onThread(uint32_t hdr, int pid, int tid, uint64_t now, uint64_t after)
{
    if (!tracing && !c_.page)
        return;
    const int c = headerCpu(hdr);
    if (c >= c_.cpus)
        return;
    Set& s = active();
    // With 100 entries, thread events stop being counted once 99 are in use, and procOverflow
    // makes the report say so.
    if (!c_.readyLimit && s.used >= int(s.procs.size()) - 1)
    {
        s.procOverflow = s.used;
        return;
    }
    Cpu& cpu = cpu_[size_t(c)];
    cpu.last = now;
    if (tid <= 0 && pid != 0)
        return;
    if (c_.page)
    {
        if (headerEvent(hdr) == 1)
            c_.page->thread(c, pid, tid);
        return;
    }
    if (c_.onlyPid >= 0 && pid != c_.onlyPid)
        return;
    const int ev = headerEvent(hdr);
    if (c_.readyLimit)
    {
        // The idle threads are ready whenever nothing else runs, so their latencies are left out
        // unless asked for.
        if (pid == 0 && tid <= c_.cpus && !c_.addIdle)
            return;
        // Event 2 opens a ready record; the other events close one, if the thread has any.
        if (ev == 2)
            readyAdd(c, pid, tid, now);
        else
            readyEnd(c, pid, tid, now);
        return;
    }
    ProcEntry* p = s.findOrCreate(pid);
    if (!p)
    {
        s.procOverflow = s.used;
        return;
    }
    const int index = Set::threadIndex(*p, tid, true);
    if (index < 0)
    {
        s.threadOverflow = tid;
        return;
    }
    // Cpu keeps positions in the tables, not ids: cpu.pid is an index into procs and holds for the
    // active set only.
    const int pi = int(p - s.procs.data());
    auto addRun = [&](uint64_t until)
    {
        uint64_t& t = s.procs[size_t(cpu.pid)].time[size_t(cpu.index)];
        t = (t == kNotSeen ? 0 : t) + (until - cpu.start);
    };
    if (ev == 1)
    {
        // A thread still on record as running had no leave event, so its time ends where the new
        // thread starts.
        if (cpu.current)
            addRun(now);
        // a switch also when the last thread left before this one came (the
        // kernel's leave event comes first)
        if (cpu.lastPid >= 0)
        {
            // A change of process counts as a process switch only; thread switches are those
            // within one process.
            if (cpu.lastPid != pid)
                ++s.procSwitches;
            else if (cpu.lastTid != tid)
                ++s.threadSwitches;
        }
        cpu.lastPid = pid;
        cpu.lastTid = tid;
        cpu.current = cpu.started = true;
        cpu.pid = pi;
        cpu.index = index;
        cpu.start = now;
    }
    else if (cpu.current && cpu.pid == pi && cpu.index == index)
    {
        addRun(now);
        cpu.current = false;
    }
    else if (pid == 0 && index == c && !cpu.current && !cpu.started && p->time[size_t(index)] == kNotSeen)
    {
        // the CPU idled from the interval start up to its first event
        p->time[size_t(index)] = now - intervalStart_;
    }
    s.overhead += after - now;
}

void Tables::onIrqEntry(uint32_t hdr, uint32_t vector, uint64_t now, uint64_t after)
{
    const int c = headerCpu(hdr);
    if ((!tracing && !c_.page) || c >= c_.cpus)
        return;
    std::atomic<int>& nesting = nesting_[size_t(c)];
    // Counted even for a vector without a slot, so that the depth matches at the exit.
    nesting.fetch_add(1);
    Set& s = active();
    if (c_.page)
        c_.page->irqEntry(vector);
    else
    {
        const int slot = map_.slot(vector);
        if (slot >= 0)
            s.irq[size_t(slot)].start = now;
        ++s.cpu[size_t(c)].entries;
    }
    s.overhead += after - now;
}

void Tables::onIrqExit(uint32_t hdr, uint32_t vector, uint64_t now, uint64_t after)
{
    const int c = headerCpu(hdr);
    if ((!tracing && !c_.page) || c >= c_.cpus)
        return;
    Set& s = active();
    Cpu& cpu = cpu_[size_t(c)];
    if (cpu.current && cpu.index >= c_.threads)
    {
        s.threadOverflow = cpu.index + 1;
        return;
    }
    const int slot = map_.slot(vector);
    // A start of 0 means that no entry was seen, so there is no time to measure.
    if (c_.irqAccounting && slot >= 0 && s.irq[size_t(slot)].start)
    {
        IrqSlot& v = s.irq[size_t(slot)];
        ++v.calls;
        // Only the outermost handler adds time, as it contains the nested ones. An outer handler
        // from 100 to 180 with a nested one from 120 to 140 adds 80, not 100; the nested one still
        // counts as a call.
        if (nesting_[size_t(c)].load() == 1)
        {
            const uint64_t d = now - v.start;
            s.cpu[size_t(c)].irqTime += d;
            v.total += d;
            if (v.longest < d)
                v.longest = d;
            // Charged to the interrupted thread as well; threadTime in the report takes it off the
            // run time.
            if (cpu.current)
                s.procs[size_t(cpu.pid)].irqTime[size_t(cpu.index)] += d;
        }
        v.start = 0;
    }
    ++s.cpu[size_t(c)].exits;
    // An exit whose entry came before tracing must not push the depth below 0.
    if (nesting_[size_t(c)].load() > 0)
        nesting_[size_t(c)].fetch_sub(1);
    s.overhead += after - now;
    if (c_.page)
        c_.page->irqExit(vector);
}

// Closes the interval at now and returns its set. With cycle, collection goes on in the other set,
// which must already be clear; otherwise tracing stops.
Set& Tables::intervalEnd(uint64_t now, bool cycle)
{
    std::vector<uint64_t> saved(cpu_.size());
    for (size_t i = 0; i < cpu_.size(); ++i)
    {
        // The old start is needed below for the finished set, and moving it before the flip makes
        // events in the new set count from now. A thread running since 70 at an end of 100 gives
        // 30 to the old set and starts at 100 in the new one.
        saved[i] = cpu_[i].start;
        cpu_[i].start = now;
    }
    const int finished = active_.load();
    if (cycle)
        active_.fetch_xor(1);
    else
        tracing = false;
    Set& f = sets_[finished];
    for (size_t i = 0; i < cpu_.size(); ++i)
        if (cpu_[i].current && !c_.readyLimit)
        {
            uint64_t& t = f.procs[size_t(cpu_[i].pid)].time[size_t(cpu_[i].index)];
            t = (t == kNotSeen ? 0 : t) + (now - saved[i]);
        }
    // a CPU that never left its idle thread idled the whole interval
    if (ProcEntry* idle = f.find(0))
        for (size_t i = 0; i < cpu_.size(); ++i)
            if (!cpu_[i].started && idle->time[i] == kNotSeen)
                idle->time[i] = now - intervalStart_;
    length_ = now - lastEnd_;
    lastEnd_ = intervalStart_ = now;
    if (cycle)
        for (Cpu& c : cpu_)
        {
            // a running thread goes on in the other set, under its own entry there
            if (c.current && !c_.readyLimit)
            {
                const ProcEntry& old = f.procs[size_t(c.pid)];
                Set& next = sets_[active_.load()];
                ProcEntry* p = next.findOrCreate(old.pid);
                // Idle threads are not carried over: the tids of process 0 stay -1, which gives no
                // index. The CPU then counts as not started, and its idle time is booked from the
                // interval start at its first leave event or at the next interval end.
                const int index = p ? Set::threadIndex(*p, old.tids[size_t(c.index)], true) : -1;
                c.current = index >= 0;
                if (p && index >= 0)
                {
                    c.pid = int(p - next.procs.data());
                    c.index = index;
                }
            }
            c.started = c.current;
        }
    return f;
}

void Tables::readyAdd(int cpu, int pid, int tid, uint64_t now)
{
    const int s = active_.load();
    ReadyRecord* r = &ready_[s][size_t(cpu) * kReadyRecords];
    for (int i = 0; i < kReadyRecords; ++i)
    {
        int expected = 0;
        // Claims the record in one atomic step, so two events cannot take the same one.
        if (r[i].inUse.compare_exchange_strong(expected, 1))
        {
            r[i].pid = pid;
            r[i].tid = tid;
            r[i].ready = now;
            // The stored number counts through the records of all CPUs, so readyEnd finds the
            // record even when the thread runs on another CPU.
            readyOf_[s][threadKey(pid, tid)].push_back(uint32_t(cpu * kReadyRecords + i));
            return;
        }
    }
    readyLost_[s] = true;
}

// Looks in the active set only, so a wait that spans a flip by readySecond is not measured.
void Tables::readyEnd(int cpu, int pid, int tid, uint64_t now)
{
    const int s = active_.load();
    const auto it = readyOf_[s].find(threadKey(pid, tid));
    if (it == readyOf_[s].end())
        return;
    // the first of its records in table order that is older than now
    std::vector<uint32_t>& at = it->second;
    auto first = at.end();
    for (auto a = at.begin(); a != at.end(); ++a)
        if (ready_[s][*a].ready < now && (first == at.end() || *a < *first))
            first = a;
    if (first == at.end())
        return;
    ReadyRecord& r = ready_[s][*first];
    // Counted even when the list is full, so that the message about lost events can tell how many
    // entries were needed.
    ++latencyReq_[s][size_t(cpu)];
    auto& list = latencies_[s][size_t(cpu)];
    if (int(list.size()) < c_.readyEntries)
        list.push_back({pid, tid, now - r.ready});
    else
        latencyLost_[s] = true;
    r.inUse.store(0);
    at.erase(first);
    if (at.empty())
        readyOf_[s].erase(it);
}

// Works through the set of the last second after sending new events to the other one. Overruns add
// up over the seconds until the list is cleared. Returns false when the list had no room for
// another thread.
bool Tables::readySecond()
{
    const int finished = active_.fetch_xor(1);
    bool ok = true;
    for (auto& list : latencies_[finished])
    {
        for (const Latency& l : list)
        {
            if (!ok || l.latency < c_.readyLimit)
                continue;
            int i = 0;
            // One entry per thread: overruns of 7 and 12 ticks give a count of 2 and a longest of
            // 12.
            while (i < overrunsUsed_ && (overruns_[size_t(i)].pid != l.pid || overruns_[size_t(i)].tid != l.tid))
                ++i;
            if (i < overrunsUsed_)
            {
                Overrun& o = overruns_[size_t(i)];
                ++o.count;
                if (o.longest < l.latency)
                    o.longest = l.latency;
            }
            else if (overrunsUsed_ < kOverruns)
                overruns_[size_t(overrunsUsed_++)] = {l.pid, l.tid, 1, l.latency};
            else
            {
                fprintf(stderr, "[schedview] too many entries for ready overrun list\n");
                ok = false;
            }
        }
    }
    // the finished set is cleared even after a full list, and its loss said
    if (!ok)
        fprintf(stderr, "[schedview] ready latencies of the last second lost\n");
    if (latencyLost_[finished])
    {
        fprintf(stderr, "[schedview] ready events lost (max:%d req:", c_.readyEntries);
        for (int n : latencyReq_[finished])
            fprintf(stderr, "%d ", n);
        fprintf(stderr, "\n");
    }
    if (readyLost_[finished])
        fprintf(stderr, "[schedview] currently ready threads lost (max:%d)\n", kReadyRecords);
    for (auto& list : latencies_[finished])
        list.clear();
    // Records of threads still waiting are freed too, together with the index that points to them,
    // so the set is empty at the next flip.
    for (ReadyRecord& r : ready_[finished])
        r.inUse.store(0);
    readyOf_[finished].clear();
    std::fill(latencyReq_[finished].begin(), latencyReq_[finished].end(), 0);
    readyLost_[finished] = latencyLost_[finished] = false;
    return ok;
}
} // namespace schedview
