// The tracepoint records as the kernel writes them (fixed bytes and the
// tracefs format texts) turned into the handlers' events.
#include "sv_tracepoints.hpp"
#include "sv_tables.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/perf_event.h>

using namespace schedview;

namespace
{
const char* const kSwitchFormat = "name: sched_switch\nID: 361\nformat:\n"
                                  "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
                                  "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n"
                                  "\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
                                  "\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"
                                  "\tfield:int prev_prio;\toffset:28;\tsize:4;\tsigned:1;\n"
                                  "\tfield:long prev_state;\toffset:32;\tsize:8;\tsigned:1;\n"
                                  "\tfield:char next_comm[16];\toffset:40;\tsize:16;\tsigned:0;\n"
                                  "\tfield:pid_t next_pid;\toffset:56;\tsize:4;\tsigned:1;\n"
                                  "\tfield:int next_prio;\toffset:60;\tsize:4;\tsigned:1;\n";
const char* const kWakingFormat = "name: sched_waking\nID: 358\nformat:\n"
                                  "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
                                  "\tfield:char comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
                                  "\tfield:pid_t pid;\toffset:24;\tsize:4;\tsigned:1;\n";
const char* const kEntryFormat = "name: irq_handler_entry\nID: 219\nformat:\n"
                                 "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
                                 "\tfield:int irq;\toffset:8;\tsize:4;\tsigned:1;\n"
                                 "\tfield:__data_loc char[] name;\toffset:12;\tsize:4;\tsigned:0;\n";
const char* const kExitFormat = "name: irq_handler_exit\nID: 220\nformat:\n"
                                "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
                                "\tfield:int irq;\toffset:8;\tsize:4;\tsigned:1;\n"
                                "\tfield:int ret;\toffset:12;\tsize:4;\tsigned:1;\n";

struct Raw
{
    std::vector<unsigned char> b = std::vector<unsigned char>(64, 0);
    Raw& put(size_t at, uint64_t v, size_t n)
    {
        memcpy(&b[at], &v, n);
        return *this;
    }
};

struct Decoder
{
    Tracepoints tp;
    Decoder()
    {
        EXPECT_TRUE(tp.field(0).parse(kSwitchFormat, {"prev_pid", "prev_state", "next_pid"}));
        EXPECT_TRUE(tp.field(1).parse(kWakingFormat, {"pid"}));
        EXPECT_TRUE(tp.field(2).parse(kEntryFormat, {"irq"}));
        EXPECT_TRUE(tp.field(3).parse(kExitFormat, {"irq"}));
    }
    std::vector<TraceEvent> decode(int cpu, uint32_t pid, uint32_t tid, const Raw& r, uint32_t size = 64)
    {
        std::vector<TraceEvent> out;
        tp.decode(1000, cpu, pid, tid, r.b.data(), size, out);
        return out;
    }
};

// A ring as the kernel maps it: the control page and the data bytes, written
// at the head and wrapping at the end.
struct Ring
{
    perf_event_mmap_page meta{};
    std::vector<unsigned char> data = std::vector<unsigned char>(256);
    uint64_t end = 0; // where the next record goes

    explicit Ring(uint64_t start) : end(start) { meta.data_head = meta.data_tail = start; }
    void put(const std::vector<unsigned char>& b)
    {
        for (unsigned char c : b)
            data[end++ % data.size()] = c;
    }
    // a record with the body's bytes
    void record(uint32_t type, const std::vector<unsigned char>& body)
    {
        const perf_event_header h{type, 0, uint16_t(sizeof h + body.size())};
        std::vector<unsigned char> b(sizeof h);
        memcpy(b.data(), &h, sizeof h);
        b.insert(b.end(), body.begin(), body.end());
        put(b);
    }
    // a sample of the thread pid/tid with `bytes` raw bytes, `claimed` in its size
    void sample(uint32_t pid, uint32_t tid, uint32_t cpu, const Raw& raw, uint32_t bytes, uint32_t claimed,
                uint64_t time = 1000)
    {
        std::vector<unsigned char> b(28 + bytes);
        memcpy(&b[0], &pid, 4);
        memcpy(&b[4], &tid, 4);
        memcpy(&b[8], &time, 8);
        memcpy(&b[16], &cpu, 4);
        memcpy(&b[24], &claimed, 4);
        memcpy(&b[28], raw.b.data(), std::min<size_t>(bytes, raw.b.size()));
        record(PERF_RECORD_SAMPLE, b);
    }
    void lost(uint64_t n)
    {
        std::vector<unsigned char> b(16);
        memcpy(&b[8], &n, 8);
        record(PERF_RECORD_LOST, b);
    }
};

std::string text(const std::vector<TraceEvent>& v)
{
    static const char* const kinds[] = {"run", "ready", "stopped", "in", "out"};
    std::string s;
    for (const TraceEvent& e : v)
        s += std::string(kinds[e.kind]) + " cpu" + std::to_string(e.cpu) + " " + std::to_string(e.pid) + "/" +
             std::to_string(e.tid) + " v" + std::to_string(e.vector) + ";";
    return s;
}
} // namespace

TEST(SchedviewTracepoints, FormatFields)
{
    FieldMap m;
    ASSERT_TRUE(m.parse(kSwitchFormat, {"prev_pid", "next_pid"}));
    EXPECT_EQ(361, m.id);
    EXPECT_EQ(32, m.fields["prev_state"].offset);
    EXPECT_EQ(8, m.fields["prev_state"].size);
    EXPECT_EQ(16, m.fields["next_comm"].size);
    FieldMap e;
    ASSERT_TRUE(e.parse(kEntryFormat, {"irq"}));
    EXPECT_EQ(1u, e.fields.count("name"));
    EXPECT_EQ(60u, m.need); // next_pid ends there
    FieldMap missing, noId;
    EXPECT_FALSE(missing.parse(kWakingFormat, {"target_cpu"}));
    EXPECT_FALSE(noId.parse("format:\n", {}));
}

TEST(SchedviewTracepoints, RecordsToEvents)
{
    Decoder d;
    struct Case
    {
        const char* what;
        int cpu;
        uint32_t pid, tid; // the sample's running thread
        Raw raw;
        uint32_t size;
        std::string want;
    } cases[] = {
        // every sample tells the process of its running thread: 43 is 40's
        {"another tracepoint", 0, 40, 43, Raw().put(0, 7, 2), 64, ""},
        {"preempted: ready", 2, 40, 41, Raw().put(0, 361, 2).put(24, 41, 4).put(32, 0, 8).put(56, 43, 4), 64,
         "ready cpu2 40/41 v0;run cpu2 40/43 v0;"},
        {"preempted, with the kernel's preempt bit", 2, 40, 41,
         Raw().put(0, 361, 2).put(24, 41, 4).put(32, 0x100, 8).put(56, 0, 4), 64,
         "ready cpu2 40/41 v0;run cpu2 0/3 v0;"},
        {"sleeping: stopped; to the idle task", 1, 40, 41,
         Raw().put(0, 361, 2).put(24, 41, 4).put(32, 1, 8).put(56, 0, 4), 64, "stopped cpu1 40/41 v0;run cpu1 0/2 v0;"},
        {"from the idle task", 0, 0, 0, Raw().put(0, 361, 2).put(24, 0, 4).put(32, 0, 8).put(56, 41, 4), 64,
         "ready cpu0 0/1 v0;run cpu0 40/41 v0;"},
        {"woken", 3, 0, 0, Raw().put(0, 358, 2).put(24, 43, 4), 64, "ready cpu3 40/43 v0;"},
        {"interrupt entry", 1, 40, 41, Raw().put(0, 219, 2).put(8, 36, 4), 64, "in cpu1 0/0 v36;"},
        {"interrupt exit", 1, 40, 41, Raw().put(0, 220, 2).put(8, 36, 4), 64, "out cpu1 0/0 v36;"},
        {"a record shorter than its fields", 0, 40, 41, Raw().put(0, 358, 2).put(24, 43, 4), 27, ""},
        {"too short for its type", 0, 40, 41, Raw().put(0, 361, 2), 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, text(d.decode(c.cpu, c.pid, c.tid, c.raw, c.size))) << c.what;
}

// The rings of all CPUs reach the handlers in time order; an event after
// the bound waits, and one that comes after its turn is taken at the bound.
TEST(SchedviewTracepoints, MergedByTime)
{
    Config c;
    c.cpus = 2;
    Tables t(c);
    t.start(0);
    Tracepoints tp;
    tp.begin(0);
    auto ev = [](uint64_t time, int cpu, TraceEvent::Kind k, int pid, int tid)
    {
        TraceEvent e;
        e.time = time;
        e.cpu = cpu;
        e.kind = k;
        e.pid = pid;
        e.tid = tid;
        return e;
    };
    tp.queue(ev(300, 1, TraceEvent::Run, 20, 200));
    tp.queue(ev(900, 1, TraceEvent::Run, 30, 300));
    tp.queue(ev(100, 0, TraceEvent::Run, 10, 100));
    tp.queue(ev(250, 0, TraceEvent::Stopped, 10, 100));
    tp.feed(t, 500);
    tp.queue(ev(400, 0, TraceEvent::Run, 40, 400)); // late
    tp.feed(t, 1000);
    Set& s = t.intervalEnd(1000, false);
    auto timeOf = [&](int pid, int tid)
    {
        ProcEntry* p = s.find(pid);
        const int i = p ? Set::threadIndex(*p, tid, false) : -1;
        return i < 0 ? kNotSeen : p->time[size_t(i)];
    };
    EXPECT_EQ(150u, timeOf(10, 100));
    EXPECT_EQ(600u, timeOf(20, 200));
    EXPECT_EQ(100u, timeOf(30, 300));
    EXPECT_EQ(500u, timeOf(40, 400));
}

// The records between the tail and the head, wherever they wrap (in a
// header, in a body), are read once each with the losses the kernel counted;
// a record the head does not cover yet stays for the next read.
TEST(SchedviewTracepoints, RingRecords)
{
    Decoder d;
    const Raw sleeps = Raw().put(0, 361, 2).put(24, 41, 4).put(32, 1, 8).put(56, 0, 4);
    const Raw woken = Raw().put(0, 358, 2).put(24, 41, 4);
    Ring r(200);
    r.sample(40, 41, 1, sleeps, 68, 68); // its body wraps
    r.lost(5);
    r.sample(40, 41, 2, woken, 68, 68);
    const uint64_t whole = r.end;
    r.lost(1);
    r.meta.data_head = whole + 4; // half of the next header
    d.tp.take(&r.meta, r.data.data(), r.data.size());
    EXPECT_EQ(whole, r.meta.data_tail);
    EXPECT_EQ("stopped cpu1 40/41 v0;run cpu1 0/2 v0;ready cpu2 40/41 v0;", text(d.tp.pending()));
    EXPECT_EQ(5u, d.tp.lost());

    r.sample(40, 41, 3, woken, 16, 200); // raw bytes beyond the record
    EXPECT_EQ(252u, r.end % r.data.size());
    r.sample(40, 41, 0, sleeps, 68, 68); // its header wraps
    r.lost(2);
    r.meta.data_head = r.end;
    d.tp.take(&r.meta, r.data.data(), r.data.size());
    EXPECT_EQ(r.end, r.meta.data_tail);
    EXPECT_EQ("stopped cpu1 40/41 v0;run cpu1 0/2 v0;ready cpu2 40/41 v0;stopped cpu0 40/41 v0;run cpu0 0/1 v0;",
              text(d.tp.pending()));
    EXPECT_EQ(8u, d.tp.lost());
    d.tp.take(&r.meta, r.data.data(), r.data.size()); // nothing new
    EXPECT_EQ(r.end, r.meta.data_tail);
    EXPECT_EQ(5u, d.tp.pending().size());
}

// The events of every ring, of the queue and of the last call reach the
// handlers as after one stable sort by time: ties in the order read, a ring
// out of order sorted.
TEST(SchedviewTracepoints, RunsMergedAsOneSort)
{
    Decoder d;
    Config c;
    c.cpus = 4;
    Tables t(c);
    t.start(0);
    d.tp.begin(0);
    const Raw woken = Raw().put(0, 358, 2).put(24, 41, 4);
    auto ring = [&](uint32_t cpu, std::vector<uint64_t> times)
    {
        Ring r(0);
        for (uint64_t time : times)
            r.sample(40, 41, cpu, woken, 32, 32, time);
        r.meta.data_head = r.end;
        d.tp.take(&r.meta, r.data.data(), r.data.size());
    };
    auto queued = [&](uint64_t time)
    {
        TraceEvent e;
        e.time = time;
        d.tp.queue(e);
    };
    auto order = [&]
    {
        std::string s;
        for (const TraceEvent& e : d.tp.pending())
            s += std::to_string(e.time) + "/" + std::to_string(e.cpu) + " ";
        return s;
    };
    ring(1, {100, 300, 500});
    queued(300);
    queued(50);
    ring(2, {100, 200, 600});
    ring(3, {700, 400, 450});
    d.tp.feed(t, 0);
    EXPECT_EQ("50/0 100/1 100/2 200/2 300/1 300/0 400/3 450/3 500/1 600/2 700/3 ", order());
    d.tp.feed(t, 350);
    ring(1, {550, 600});
    d.tp.feed(t, 350);
    EXPECT_EQ("400/3 450/3 500/1 550/1 600/2 600/1 700/3 ", order());
}
