// schedview's tables and the handlers that fill them from single events.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace schedview
{
constexpr uint64_t kNotSeen = ~0ull;
constexpr int kIrqSlots = 896;
constexpr int kDirectVectors = 512;
constexpr int kIrqRanges = 6;

// Header word of an event: CPU in bits 24 to 29, event number in bits 0 to 9.
inline uint32_t header(int cpu, int event)
{
    return (uint32_t(cpu & 0x3f) << 24) | uint32_t(event & 0x3ff);
}
inline int headerCpu(uint32_t h)
{
    return int((h >> 24) & 0x3f);
}
inline int headerEvent(uint32_t h)
{
    return int(h & 0x3ff);
}

// Extends a 32-bit counter to 64 bits: the first reading gives 0, a lower
// reading than the last one counts a wrap.
struct CounterExtender
{
    bool started = false;
    uint32_t last = 0;
    uint64_t wraps = 0;
    uint64_t extend(uint32_t counter);
};

struct IrqRange
{
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t start = 0;
};

// The interrupt table's map: vectors below 512 directly, above through the
// ranges; -1 for a vector that falls outside the table.
struct IrqMap
{
    std::vector<IrqRange> ranges; // at most six, in system order
    // (first vector, count) pairs of the system's interrupt list
    void fromSystem(const std::vector<std::pair<uint32_t, uint32_t>>& list);
    int slot(uint32_t vector) const;
    uint32_t vectorOf(int slot) const;
};

struct IrqSlot
{
    uint64_t calls = 0, total = 0, start = 0, longest = 0;
};

struct CpuCounts
{
    uint64_t irqTime = 0, entries = 0, exits = 0;
};

struct ProcEntry
{
    int pid = 0;
    bool first = true;
    uint64_t total = 0;
    std::vector<int> tids;      // kernel tid of each thread index
    std::vector<uint64_t> time; // kNotSeen: not seen in the interval
    std::vector<uint64_t> irqTime;
};

struct Set
{
    std::vector<ProcEntry> procs;
    int used = 0;
    uint64_t procSwitches = 0, threadSwitches = 0;
    std::vector<IrqSlot> irq;
    std::vector<CpuCounts> cpu;
    uint64_t overhead = 0;
    int procOverflow = 0;   // entries the table held when it ran out
    int threadOverflow = 0; // the tid that did not fit
    std::vector<uint64_t> idleClockStart, idleClockEnd;

    void make(int cpus, int procs, int threads);
    void clear();
    ProcEntry* find(int pid);
    ProcEntry* findOrCreate(int pid);
    // the thread index of tid in p, taking a free one; -1 when full
    static int threadIndex(ProcEntry& p, int tid, bool create);
};

class ProcwatchPage;

struct Config
{
    int cpus = 1;
    int procs = 256;
    int threads = 250;
    bool irqAccounting = false; // -I
    int onlyPid = -1;           // -F process=
    bool addIdle = false;
    int readyEntries = 10000;
    uint64_t readyLimit = 0;       // ticks; 0: ready-latency mode off
    ProcwatchPage* page = nullptr; // procwatch mode: the handlers only write it
};

struct ReadyRecord
{
    std::atomic<int> inUse{0};
    int pid = 0, tid = 0;
    uint64_t ready = 0;
};
struct Latency
{
    int pid, tid;
    uint64_t latency;
};
struct Overrun
{
    int pid = 0, tid = 0, count = 0;
    uint64_t longest = 0;
};

constexpr int kReadyRecords = 500;
constexpr int kOverruns = 1000;

// The event handlers and the table sets. Events of all CPUs reach the
// handlers in time order; each carries its reading of the timer.
class Tables
{
public:
    explicit Tables(const Config& c);

    void onThread(uint32_t hdr, int pid, int tid, uint64_t now, uint64_t after);
    void onIrqEntry(uint32_t hdr, uint32_t vector, uint64_t now, uint64_t after);
    void onIrqExit(uint32_t hdr, uint32_t vector, uint64_t now, uint64_t after);

    void start(uint64_t now);
    // Ends the interval at now: the running threads get their time; the
    // finished set is returned (the sets switch in cycle mode).
    Set& intervalEnd(uint64_t now, bool cycle);
    uint64_t intervalLength() const { return length_; }

    // Ready-latency mode: the per-second switch. Returns false when the
    // overrun list ran full; that and the lost-event notes go to standard
    // error.
    bool readySecond();
    std::vector<Overrun>& overruns() { return overruns_; }
    int overrunsUsed() const { return overrunsUsed_; }
    void clearOverruns() { overrunsUsed_ = 0; }

    Set& active() { return sets_[active_.load()]; }
    Set& set(int i) { return sets_[i]; }
    IrqMap& irqMap() { return map_; }
    const Config& config() const { return c_; }
    bool tracing = false;

private:
    struct Cpu
    {
        int pid = 0, index = 0;
        bool current = false;
        bool started = false;
        uint64_t start = 0, last = 0;
        int lastPid = -1, lastTid = -1; // the thread that ran last, current or not
    };
    void readyAdd(int cpu, int pid, int tid, uint64_t now);
    void readyEnd(int cpu, int pid, int tid, uint64_t now);

    Config c_;
    Set sets_[2];
    std::atomic<int> active_{0};
    std::vector<Cpu> cpu_;
    std::vector<std::atomic<int>> nesting_; // per CPU: a handler of another CPU does not nest
    IrqMap map_;
    uint64_t intervalStart_ = 0, lastEnd_ = 0, length_ = 0;

    // ready-latency mode: [set][cpu * kReadyRecords + i], [set][cpu] lists
    std::vector<ReadyRecord> ready_[2];
    // [set]: the records in use of each thread (pid << 32 | tid); every
    // switch ends a ready time, and a search of all CPUs' records for it
    // cost more than the events of a busy machine leave
    std::unordered_map<uint64_t, std::vector<uint32_t>> readyOf_[2];
    std::vector<std::vector<Latency>> latencies_[2];
    std::vector<int> latencyReq_[2];
    bool readyLost_[2] = {false, false};
    bool latencyLost_[2] = {false, false};
    std::vector<Overrun> overruns_;
    int overrunsUsed_ = 0;
};
} // namespace schedview
