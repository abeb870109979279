// The single-event source: the kernel's scheduling and interrupt
// tracepoints through perf, one ring per CPU, merged by time before the
// handlers see them (the ready-latency search crosses CPUs).
#pragma once

#include "sv_tables.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct perf_event_mmap_page;

namespace schedview
{
// Where a tracepoint's fields lie in its raw record (its tracefs "format").
struct FieldMap
{
    int id = -1;
    struct Field
    {
        int offset = -1, size = 0;
    };
    std::unordered_map<std::string, Field> fields;
    std::vector<Field> want; // the wanted fields, in the order asked for
    uint32_t need = 0;       // record bytes up to the end of the wanted fields
    // false when the text holds no ID or a field is missing
    bool parse(const std::string& format, const std::vector<std::string>& wanted);
    // the wanted field i as a signed value; 0 outside the record
    int64_t get(size_t i, const unsigned char* raw, uint32_t size) const;
};

// One decoded event, with the pid/tid of the thread it is about.
struct TraceEvent
{
    uint64_t time = 0;
    int cpu = 0;
    enum Kind
    {
        Run,     // the thread runs (event 1)
        Ready,   // the thread became ready (event 2)
        Stopped, // the thread left the CPU not runnable
        IrqIn,
        IrqOut
    } kind = Run;
    int pid = 0, tid = 0;
    uint32_t vector = 0;
};

class Tracepoints
{
public:
    Tracepoints() = default;
    ~Tracepoints();
    Tracepoints(const Tracepoints&) = delete;
    Tracepoints& operator=(const Tracepoints&) = delete;

    // false with the failing step and its error in *why; the processors 0
    // to cpus - 1, or those of ids, which then count as 0, 1, ... in order
    bool open(int cpus, bool irqs, std::string* why);
    bool open(const std::vector<int>& ids, bool irqs, std::string* why);
    void enable(bool on);
    // until a ring is half full, a signal or ms milliseconds
    void wait(int ms);
    // events from before t count as at t (the measurement starts there)
    void begin(uint64_t t) { fedUpTo_ = t; }
    // Reads the rings and feeds the events up to `until` in time order; later
    // ones wait for the next call, and one that comes after its turn is
    // taken at the time already reached.
    void feed(Tables& t, uint64_t until);
    uint64_t lost() const { return lost_; }
    // an event as if read from a ring
    void queue(const TraceEvent& e) { pending_.push_back(e); }
    // the events read and not fed yet
    const std::vector<TraceEvent>& pending() const { return pending_; }
    // Decodes the whole records between a ring's tail and head (data: its
    // `size` bytes, a power of two) and moves the tail past them.
    void take(perf_event_mmap_page* meta, const unsigned char* data, size_t size);

    // The events one raw sample gives (sched_switch gives two). pid/tid of
    // the sample are the running thread's.
    void decode(uint64_t time, int cpu, uint32_t pid, uint32_t tid, const unsigned char* raw, uint32_t size,
                std::vector<TraceEvent>& out);
    FieldMap& field(int which) { return maps_[which]; }
    static void deliver(Tables& t, const TraceEvent& e);

private:
    int tgidOf(int tid);
    void read(int cpu);

    enum
    {
        Switch,
        Waking,
        IrqEntry,
        IrqExit,
        Kinds
    };
    FieldMap maps_[Kinds];
    struct Ring
    {
        std::vector<int> fds; // the first one owns the buffer
        void* base = nullptr;
        size_t bytes = 0, pages = 0; // pages: of records, without the head page
    };
    std::vector<Ring> rings_;
    std::vector<int> ids_; // the processor of each ring
    std::vector<TraceEvent> pending_;
    // where runs of pending_ end: each ring read gives one in time order
    // (mostly), the events queued after the last end are another
    std::vector<size_t> runs_;
    void cut();
    std::vector<unsigned char> span_; // starts with the records of the ring read last
    std::unordered_map<int, int> tgid_;
    uint64_t fedUpTo_ = 0, lost_ = 0;
};
} // namespace schedview
