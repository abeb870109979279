/*
 * Measures by reading cumulative counters from a proc tree twice and storing the differences in a
 * Set, the same structure the event collector fills. Each Sample::take needs an empty Sample
 * because it appends to the lists, and fill then subtracts the older sample from the newer one.
 * Times are nanoseconds throughout: schedstat supplies them directly, while the clock ticks of
 * "stat" are converted.
 */
#include "sv_sampled.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace schedview
{
namespace
{
// Takes names that are numbers as a whole, so "1234" counts and "12a" or "self" does not. A
// directory that cannot be opened, such as that of an ended process, gives an empty list.
std::vector<int> numericEntries(const std::string& dir)
{
    std::vector<int> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d))
    {
        char* end = nullptr;
        const long v = strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == 0)
            out.push_back(int(v));
    }
    closedir(d);
    return out;
}

bool firstNumber(const std::string& path, uint64_t* v)
{
    std::ifstream f(path);
    return bool(f >> *v);
}

// The text matches both the voluntary and the nonvoluntary line, and their sum is returned. An
// unreadable file gives 0.
uint64_t switches(const std::string& status)
{
    std::ifstream f(status);
    std::string line;
    uint64_t n = 0;
    while (std::getline(f, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            n += strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    return n;
}

std::vector<std::vector<uint64_t>> statCpus(const std::string& procRoot)
{
    std::ifstream f(procRoot + "/stat");
    std::string line;
    std::vector<std::vector<uint64_t>> cpus;
    while (std::getline(f, line))
    {
        // The line "cpu" with the sum of all CPUs has a space as its fourth character and is
        // passed over here.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !isdigit((unsigned char)line[3]))
            continue;
        std::istringstream in(line);
        std::string name;
        in >> name;
        std::vector<uint64_t> v;
        uint64_t x;
        while (in >> x)
            v.push_back(x);
        // Callers read fields 3, 5 and 6 (idle, irq, softirq) without a check, so a short line is
        // filled up with zeros.
        v.resize(7, 0);
        cpus.push_back(v);
    }
    return cpus;
}
} // namespace

// Returns at least 1, so that an unreadable "stat" does not lead to tables for no CPU or to a
// division by zero.
int cpuCount(const std::string& procRoot)
{
    const size_t n = statCpus(procRoot).size();
    return n ? int(n) : 1;
}

void Sample::take(const std::string& procRoot, int onlyPid)
{
    const std::vector<int> pids = onlyPid >= 0 ? std::vector<int>{onlyPid} : numericEntries(procRoot);
    for (int pid : pids)
    {
        const std::string dir = procRoot + "/" + std::to_string(pid);
        auto& list = threads[pid];
        for (int tid : numericEntries(dir + "/task"))
        {
            uint64_t run = 0;
            const std::string task = dir + "/task/" + std::to_string(tid);
            if (!firstNumber(task + "/schedstat", &run))
                continue; // the thread ended in between
            list.emplace_back(tid, run);
            threadSwitches[{pid, tid}] = switches(task + "/status");
        }
        // Keeps threads and procSwitches in step: fill looks up the switches of each pid in
        // threads with at(), which throws when the pid is missing.
        if (list.empty())
            threads.erase(pid);
        else
            procSwitches[pid] = switches(dir + "/status");
    }
    // With 100 clock ticks per second a tick is 10000000 ns, so 250 ticks become 2.5 s.
    const double nsPerTick = 1e9 / double(sysconf(_SC_CLK_TCK));
    for (const auto& v : statCpus(procRoot))
    {
        idle.push_back(uint64_t(double(v[3]) * nsPerTick));
        irq.push_back(uint64_t(double(v[5] + v[6]) * nsPerTick));
    }
    std::ifstream f(procRoot + "/interrupts");
    std::string line;
    std::getline(f, line); // the CPU heading
    while (std::getline(f, line))
    {
        std::istringstream in(line);
        std::string label;
        in >> label;
        char* end = nullptr;
        const unsigned long vector = strtoul(label.c_str(), &end, 10);
        // Accepts labels such as "24:" and passes over named ones such as "NMI:".
        if (end == label.c_str() || *end != ':')
            continue;
        uint64_t sum = 0, x;
        // The count of idle entries limits the columns read, so the CPU loop above has to run
        // first; otherwise each sum would be 0.
        for (size_t i = 0; i < idle.size() && in >> x; ++i)
            sum += x;
        irqCalls[uint32_t(vector)] = sum;
    }
}

std::vector<uint64_t> idleClocks(const std::string& procRoot)
{
    const double nsPerTick = 1e9 / double(sysconf(_SC_CLK_TCK));
    std::vector<uint64_t> idle;
    for (const auto& v : statCpus(procRoot))
        idle.push_back(uint64_t(double(v[3]) * nsPerTick));
    return idle;
}

void fill(Set& s, const Sample& a, const Sample& b, const IrqMap& map, int onlyPid)
{
    // A counter that went back counts as no progress instead of wrapping to a huge value.
    auto delta = [](uint64_t now, uint64_t then) { return now > then ? now - then : 0; };
    // Idle time belongs to the whole system, so it is left out when one process is measured. Its
    // index in process 0 is the CPU.
    if (onlyPid < 0)
        if (ProcEntry* idle = s.findOrCreate(0))
            for (size_t c = 0; c < b.idle.size() && c < idle->time.size(); ++c)
                idle->time[c] = delta(b.idle[c], c < a.idle.size() ? a.idle[c] : 0);
    for (const auto& [pid, list] : b.threads)
    {
        if (pid == 0)
            continue;
        const auto before = a.threads.find(pid);
        std::vector<std::pair<int, uint64_t>> ran;
        for (const auto& [tid, run] : list)
        {
            // A thread missing from the first sample started in between, so its whole run time
            // counts.
            uint64_t then = 0;
            if (before != a.threads.end())
                for (const auto& [t0, r0] : before->second)
                    if (t0 == tid)
                        then = r0;
            if (run > then)
                ran.emplace_back(tid, run - then);
        }
        // Processes that did not run take up no table entry.
        if (ran.empty())
            continue;
        if (s.used >= int(s.procs.size()) - 1)
        {
            s.procOverflow = s.used;
            continue;
        }
        // Not null, since the test above left room for another entry.
        ProcEntry* p = s.findOrCreate(pid);
        // a thread's index is its place in the task list
        for (size_t i = 0; i < list.size(); ++i)
        {
            // A thread beyond the table is reported as overflow only if it ran; an inactive one
            // costs no accuracy.
            if (i >= p->tids.size())
            {
                for (const auto& [tid, d] : ran)
                    if (tid == list[i].first)
                        s.threadOverflow = tid;
                continue;
            }
            // Threads that did not run get their id too, but keep kNotSeen as time, and the
            // reports leave them out.
            p->tids[i] = list[i].first;
            for (const auto& [tid, d] : ran)
                if (tid == list[i].first)
                    p->time[i] = d;
        }
        const auto sw = a.procSwitches.find(pid);
        s.procSwitches += delta(b.procSwitches.at(pid), sw == a.procSwitches.end() ? 0 : sw->second);
    }
    for (const auto& [key, n] : b.threadSwitches)
    {
        const auto sw = a.threadSwitches.find(key);
        s.threadSwitches += delta(n, sw == a.threadSwitches.end() ? 0 : sw->second);
    }
    // the OS's own idle clock of each CPU for the -a line
    for (size_t c = 0; c < b.idle.size() && c < s.idleClockEnd.size(); ++c)
    {
        s.idleClockStart[c] = c < a.idle.size() ? a.idle[c] : 0;
        s.idleClockEnd[c] = b.idle[c];
    }
    for (size_t c = 0; c < b.irq.size() && c < s.cpu.size(); ++c)
        s.cpu[c].irqTime = delta(b.irq[c], c < a.irq.size() ? a.irq[c] : 0);
    uint64_t calls = 0;
    for (const auto& [vector, n] : b.irqCalls)
    {
        const auto old = a.irqCalls.find(vector);
        const uint64_t d = delta(n, old == a.irqCalls.end() ? 0 : old->second);
        const int slot = map.slot(vector);
        if (slot < 0 || !d)
            continue;
        s.irq[size_t(slot)].calls += d;
        calls += d;
    }
    // The samples hold one sum per vector over all CPUs, so the total is booked on CPU 0, with as
    // many exits as entries.
    if (!s.cpu.empty())
        s.cpu[0].entries = s.cpu[0].exits = calls;
}
} // namespace schedview
