#include "sv_tracepoints.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <linux/perf_event.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace schedview
{
namespace
{
// Per CPU, a power of two: 2 MB hold about 20000 records; the reader is
// woken at half of it, 40 ms of the busiest CPU seen on a loaded machine
// (260000 switch, wake and interrupt records a second), where a ring read
// only every slice overflows. Where locked memory is short the ring halves
// down to kMinPages.
constexpr size_t kRingPages = 512, kMinPages = 8;

const char* const kRoots[] = {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"};
const char* const kEvents[] = {"sched/sched_switch", "sched/sched_waking", "irq/irq_handler_entry",
                               "irq/irq_handler_exit"};
// sched_switch's fields as FieldMap::get takes them (the order open() asks
// for them in); the other tracepoints are read for one field each
enum
{
    PrevPid,
    PrevState,
    NextPid
};

// A sample's body for TID | TIME | CPU | RAW: pid, tid (u32 each), time
// (u64), cpu and a reserved word (u32 each), the raw size (u32), the raw
// bytes.
struct PerfSample
{
    uint32_t pid, tid;
    uint64_t time;
    uint32_t cpu, res;
};
constexpr size_t kSampleHead = 28; // up to the raw bytes
} // namespace

bool FieldMap::parse(const std::string& format, const std::vector<std::string>& wanted)
{
    std::istringstream in(format);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.compare(0, 4, "ID: ") == 0)
            id = atoi(line.c_str() + 4);
        const size_t f = line.find("field:"), semi = line.find(';');
        const size_t o = line.find("offset:"), s = line.find("size:");
        if (f == std::string::npos || semi == std::string::npos || o == std::string::npos || s == std::string::npos)
            continue;
        // "field:<type> <name>[<n>];": the name is the last word before ';'
        std::string decl = line.substr(f + 6, semi - f - 6);
        const size_t bracket = decl.find('[');
        if (bracket != std::string::npos && decl.compare(0, 10, "__data_loc") != 0)
            decl.resize(bracket);
        const size_t sp = decl.find_last_of(' ');
        const std::string name = sp == std::string::npos ? decl : decl.substr(sp + 1);
        fields[name] = {atoi(line.c_str() + o + 7), atoi(line.c_str() + s + 5)};
    }
    if (id < 0)
        return false;
    want.clear();
    for (const std::string& w : wanted)
    {
        const auto it = fields.find(w);
        if (it == fields.end())
            return false;
        want.push_back(it->second);
        need = std::max(need, uint32_t(it->second.offset + it->second.size));
    }
    return true;
}

int64_t FieldMap::get(size_t i, const unsigned char* raw, uint32_t size) const
{
    if (i >= want.size() || want[i].offset < 0 || uint32_t(want[i].offset + want[i].size) > size)
        return 0;
    const unsigned char* p = raw + want[i].offset;
    switch (want[i].size)
    {
    case 1:
        return int8_t(*p);
    case 2:
    {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4:
    {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    case 8:
    {
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    default:
        return 0;
    }
}

Tracepoints::~Tracepoints()
{
    for (Ring& r : rings_)
    {
        if (r.base)
            munmap(r.base, r.bytes);
        for (int fd : r.fds)
            close(fd);
    }
}

bool Tracepoints::open(int cpus, bool irqs, std::string* why)
{
    std::vector<int> ids;
    for (int c = 0; c < cpus; ++c)
        ids.push_back(c);
    return open(ids, irqs, why);
}

bool Tracepoints::open(const std::vector<int>& ids, bool irqs, std::string* why)
{
    const int cpus = int(ids.size());
    ids_ = ids;
    std::string root;
    int err = ENOENT;
    for (const char* r : kRoots)
    {
        if (access((std::string(r) + "/events/sched/sched_switch/format").c_str(), R_OK) == 0)
        {
            root = r;
            break;
        }
        err = errno;
    }
    if (root.empty())
    {
        *why = std::string("open sched_switch format in tracefs: ") + strerror(err);
        return false;
    }
    static const std::vector<std::string> wanted[Kinds] = {
        {"prev_pid", "prev_state", "next_pid"}, {"pid"}, {"irq"}, {"irq"}};
    const int kinds = irqs ? Kinds : IrqEntry;
    for (int k = 0; k < kinds; ++k)
    {
        const std::string path = root + "/events/" + kEvents[k] + "/format";
        std::ifstream f(path);
        std::stringstream text;
        text << f.rdbuf();
        if (!f || !maps_[k].parse(text.str(), wanted[k]))
        {
            *why = "read " + path + ": " + (f ? std::string("unexpected format") : strerror(errno));
            return false;
        }
    }
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    rings_.resize(size_t(cpus));
    for (int c = 0; c < cpus; ++c)
    {
        Ring& r = rings_[size_t(c)];
        for (int k = 0; k < kinds; ++k)
        {
            perf_event_attr a{};
            a.type = PERF_TYPE_TRACEPOINT;
            a.size = sizeof a;
            a.config = uint64_t(maps_[k].id);
            a.sample_period = 1;
            a.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_CPU | PERF_SAMPLE_RAW;
            a.disabled = 1;
            a.watermark = 1; // with no watermark bytes: a poll wakes at half the ring
            a.use_clockid = 1;
            a.clockid = CLOCK_MONOTONIC_RAW; // the handlers' timer
            const long fd = syscall(SYS_perf_event_open, &a, -1, ids[size_t(c)], -1, PERF_FLAG_FD_CLOEXEC);
            if (fd < 0)
            {
                *why = std::string("perf_event_open ") + kEvents[k] + ": " + strerror(errno);
                return false;
            }
            r.fds.push_back(int(fd));
            if (k == 0)
            {
                for (size_t pages = kRingPages;; pages /= 2)
                {
                    r.pages = pages;
                    r.bytes = (pages + 1) * page;
                    r.base = mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, int(fd), 0);
                    if (r.base != MAP_FAILED)
                        break;
                    r.base = nullptr;
                    if ((errno != EPERM && errno != ENOMEM) || pages <= kMinPages)
                    {
                        *why = std::string("mmap of the perf ring: ") + strerror(errno);
                        return false;
                    }
                }
            }
            else if (ioctl(int(fd), PERF_EVENT_IOC_SET_OUTPUT, r.fds[0]) != 0)
            {
                *why = std::string("PERF_EVENT_IOC_SET_OUTPUT: ") + strerror(errno);
                return false;
            }
        }
    }
    return true;
}

void Tracepoints::enable(bool on)
{
    for (Ring& r : rings_)
        for (int fd : r.fds)
            ioctl(fd, on ? PERF_EVENT_IOC_ENABLE : PERF_EVENT_IOC_DISABLE, 0);
}

int Tracepoints::tgidOf(int tid)
{
    const auto it = tgid_.find(tid);
    if (it != tgid_.end())
        return it->second;
    int tgid = tid; // a thread that is gone counts as its own process
    std::ifstream f("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 5, "Tgid:") == 0)
        {
            tgid = atoi(line.c_str() + 5);
            break;
        }
    tgid_[tid] = tgid;
    return tgid;
}

void Tracepoints::decode(uint64_t time, int cpu, uint32_t pid, uint32_t tid, const unsigned char* raw, uint32_t size,
                         std::vector<TraceEvent>& out)
{
    if (size < 2)
        return;
    uint16_t type;
    memcpy(&type, raw, sizeof type);
    if (tid)
        tgid_[int(tid)] = int(pid);
    // the idle task is pid 0 with the thread CPU + 1
    auto thread = [&](TraceEvent e, int t)
    {
        e.time = time;
        e.cpu = cpu;
        e.tid = t ? t : cpu + 1;
        e.pid = t ? tgidOf(t) : 0;
        out.push_back(e);
    };
    const FieldMap& sw = maps_[Switch];
    // a record too short for its fields is dropped
    for (const FieldMap& m : maps_)
        if (type == m.id && size < m.need)
            return;
    if (type == sw.id)
    {
        const int prev = int(sw.get(PrevPid, raw, size));
        // the low bits are the task state; running (0) means preempted
        const bool runnable = (sw.get(PrevState, raw, size) & 0xff) == 0;
        TraceEvent e;
        e.kind = runnable ? TraceEvent::Ready : TraceEvent::Stopped;
        thread(e, prev);
        e.kind = TraceEvent::Run;
        thread(e, int(sw.get(NextPid, raw, size)));
    }
    else if (type == maps_[Waking].id)
    {
        TraceEvent e;
        e.kind = TraceEvent::Ready;
        thread(e, int(maps_[Waking].get(0, raw, size)));
    }
    else if (type == maps_[IrqEntry].id || type == maps_[IrqExit].id)
    {
        const bool in = type == maps_[IrqEntry].id;
        TraceEvent e;
        e.time = time;
        e.cpu = cpu;
        e.kind = in ? TraceEvent::IrqIn : TraceEvent::IrqOut;
        e.vector = uint32_t(maps_[in ? IrqEntry : IrqExit].get(0, raw, size));
        out.push_back(e);
    }
}

void Tracepoints::take(perf_event_mmap_page* meta, const unsigned char* data, size_t size)
{
    // The kernel publishes whole records with a release store of the head
    // and writes nothing between our tail and its head until the tail moves:
    // that span is copied in one go (two where it wraps), and the tail handed
    // back before the records are decoded.
    const uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    const uint64_t tail = meta->data_tail; // written only here
    const size_t n = size_t(std::min<uint64_t>(head - tail, size));
    if (n == 0)
        return;
    if (span_.size() < n) // kept at its largest: no bytes cleared per read
        span_.resize(n);
    const size_t at = size_t(tail & (size - 1)), first = std::min(n, size - at);
    memcpy(span_.data(), data + at, first);
    memcpy(span_.data() + first, data, n - first);
    perf_event_header h;
    size_t used = 0;
    while (n - used >= sizeof h)
    {
        memcpy(&h, &span_[used], sizeof h);
        if (h.size < sizeof h || h.size > n - used)
            break;
        used += h.size;
    }
    __atomic_store_n(&meta->data_tail, tail + used, __ATOMIC_RELEASE);
    cut();
    for (size_t next = 0; next < used; next += h.size)
    {
        const unsigned char* rec = &span_[next];
        memcpy(&h, rec, sizeof h);
        if (h.type == PERF_RECORD_LOST && h.size >= sizeof h + 16)
        {
            uint64_t lost;
            memcpy(&lost, rec + sizeof h + 8, sizeof lost);
            lost_ += lost;
            continue;
        }
        if (h.type != PERF_RECORD_SAMPLE || h.size < sizeof h + kSampleHead)
            continue;
        PerfSample s;
        memcpy(&s, rec + sizeof h, sizeof s);
        uint32_t raw;
        memcpy(&raw, rec + sizeof h + sizeof s, sizeof raw);
        // the raw bytes must lie inside the record
        if (raw > h.size - sizeof h - kSampleHead)
            continue;
        // the processor as the rings count it
        int cpu = int(s.cpu);
        if (!ids_.empty())
        {
            const auto at = std::find(ids_.begin(), ids_.end(), cpu);
            if (at == ids_.end())
                continue;
            cpu = int(at - ids_.begin());
        }
        decode(s.time, cpu, s.pid, s.tid, rec + sizeof h + kSampleHead, raw, pending_);
    }
    cut();
}

void Tracepoints::cut()
{
    if (pending_.size() > (runs_.empty() ? 0 : runs_.back()))
        runs_.push_back(pending_.size());
}

void Tracepoints::read(int cpu)
{
    Ring& r = rings_[size_t(cpu)];
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    take(static_cast<perf_event_mmap_page*>(r.base), static_cast<unsigned char*>(r.base) + page, r.pages * page);
}

void Tracepoints::wait(int ms)
{
    std::vector<pollfd> p;
    for (const Ring& r : rings_)
        p.push_back({r.fds[0], POLLIN, 0});
    poll(p.data(), p.size(), ms);
}

void Tracepoints::deliver(Tables& t, const TraceEvent& e)
{
    switch (e.kind)
    {
    case TraceEvent::Run:
        t.onThread(header(e.cpu, 1), e.pid, e.tid, e.time, e.time);
        break;
    case TraceEvent::Ready:
        t.onThread(header(e.cpu, 2), e.pid, e.tid, e.time, e.time);
        break;
    case TraceEvent::Stopped:
        t.onThread(header(e.cpu, 3), e.pid, e.tid, e.time, e.time);
        break;
    case TraceEvent::IrqIn:
        t.onIrqEntry(header(e.cpu, 0), e.vector, e.time, e.time);
        break;
    case TraceEvent::IrqOut:
        t.onIrqExit(header(e.cpu, 0), e.vector, e.time, e.time);
        break;
    }
}

void Tracepoints::feed(Tables& t, uint64_t until)
{
    for (size_t c = 0; c < rings_.size(); ++c)
        read(int(c));
    cut();
    // Stable, as one sort of them all (the two events of one switch keep
    // their order): a run is sorted where it is not, then neighbours are
    // merged, a few passes over the events where a sort takes many.
    const auto byTime = [](const TraceEvent& a, const TraceEvent& b) { return a.time < b.time; };
    const auto at = [&](size_t run) { return pending_.begin() + long(run ? runs_[run - 1] : 0); };
    const size_t m = runs_.size();
    for (size_t r = 0; r < m; ++r)
        if (!std::is_sorted(at(r), at(r + 1), byTime))
            std::stable_sort(at(r), at(r + 1), byTime);
    for (size_t step = 1; step < m; step *= 2)
        for (size_t r = 0; r + step < m; r += 2 * step)
            std::inplace_merge(at(r), at(r + step), at(std::min(r + 2 * step, m)), byTime);
    size_t n = 0;
    while (n < pending_.size() && pending_[n].time <= until)
    {
        TraceEvent e = pending_[n++];
        e.time = std::max(e.time, fedUpTo_);
        fedUpTo_ = e.time;
        deliver(t, e);
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(n));
    runs_.clear();
    cut();
    fedUpTo_ = std::max(fedUpTo_, until);
}
} // namespace schedview
