// schedview: where the CPU time went during an interval.
#include "sv_procwatch.hpp"
#include "sv_report.hpp"
#include "sv_sampled.hpp"
#include "sv_tracepoints.hpp"

#include <plat/slog.h>
#include <toolhub/toolhub_plugin.h>

#include <curses.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sched.h>
#include <thread>
#include <unistd.h>

using namespace schedview;

// the kit's usage hook: this program has no plug-in usage of its own
extern "C" const char* get_tool_usage(void)
{
    return "[schedview] Please call 'use schedview' for usage\n";
}

namespace
{
constexpr int kSlogCode = 0x1A04E22;

[[noreturn]] void hint()
{
    printf("[schedview] Please call 'use schedview' for usage\n");
    exit(1);
}

class FileSink : public Sink
{
public:
    explicit FileSink(FILE* f) : f_(f) {}
    void line(int, int, const std::string& text) override
    {
        fputs(text.c_str(), f_);
        fflush(f_);
    }

private:
    FILE* f_;
};

class SlogSink : public Sink
{
public:
    void line(int, int, const std::string& text) override
    {
        // one message per line
        size_t at = 0;
        while (at < text.size())
        {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos)
                nl = text.size();
            plat_slogf(kSlogCode, PLAT_SLOG_NOTICE, "%s", text.substr(at, nl - at).c_str());
            at = nl + 1;
        }
    }
};

// Top list rows from 1, idle lines at their CPU's row, the rest at the top.
class CursesSink : public Sink
{
public:
    CursesSink()
    {
        initscr();
        erase();
    }
    ~CursesSink() override { endwin(); }
    void line(int row, int col, const std::string& text) override
    {
        move(row, col);
        clrtoeol();
        addstr(text.c_str());
    }
    void refresh() override { ::refresh(); }
};

uint64_t monoNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t monoMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
}

volatile sig_atomic_t g_stop = 0;

// Events of the rings are complete once they are this old (a record's time
// is taken just before it is written).
constexpr uint64_t kSettleNs = 20000000;
constexpr uint64_t kSliceNs = 100000000;

void sleepNs(uint64_t ns)
{
    timespec left{time_t(ns / 1000000000ull), long(ns % 1000000000ull)};
    while (!g_stop && nanosleep(&left, &left) != 0 && errno == EINTR)
        ;
}

// A thread that keeps its CPU through the whole interval gives no event, so
// its time would go unseen: a short visit to every CPU switches the thread
// running there out and back in, and from then on each CPU's thread is known.
void visitCpus(int cpus)
{
    std::thread(
        [cpus]
        {
            for (int c = 0; c < cpus && c < CPU_SETSIZE; ++c)
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(c, &one);
                // moves this thread there before it returns; a CPU the
                // process may not use is skipped
                sched_setaffinity(0, sizeof one, &one);
            }
        })
        .join();
}

// The measurement from single events: the rings are read every slice.
struct Run
{
    Tracepoints& events;
    Config& cfg;
    ReportOptions& ro;
    Names& names;
    Sink& out;
    int interval;
    bool cycle;
    uint64_t spent = 0;

    // feeds the events up to the time `until`, and counts its own time
    void feed(Tables& t, uint64_t until)
    {
        const uint64_t a = monoNs();
        events.feed(t, until);
        spent += monoNs() - a;
    }
    // a slice, or less when a ring is half full: a busy CPU fills one in
    // well under a slice
    void wait(uint64_t ns) { events.wait(int((ns + 999999) / 1000000)); }
    // runs until the time `end`, reading the rings; false on SIGINT
    bool until(Tables& t, uint64_t end)
    {
        for (uint64_t now = monoNs(); !g_stop && now < end; now = monoNs())
        {
            wait(std::min(kSliceNs, end - now));
            feed(t, std::min(monoNs() - kSettleNs, end));
        }
        return !g_stop;
    }
    void lostNote()
    {
        if (events.lost())
            fprintf(stderr, "[schedview] %llu events lost in the kernel's rings\n", (unsigned long long)events.lost());
    }

    int intervals(const std::string& proc)
    {
        Tables t(cfg);
        IrqMap map;
        std::vector<uint64_t> idleStart = idleClocks(proc);
        events.enable(true);
        uint64_t start = monoNs();
        events.begin(start);
        t.start(start);
        visitCpus(cfg.cpus);
        do
        {
            ro.startMs = monoMs();
            spent = 0;
            if (!until(t, start + uint64_t(interval) * 1000000000ull))
                break;
            const uint64_t end = monoNs();
            if (!cycle)
                events.enable(false);
            sleepNs(kSettleNs);
            feed(t, end);
            const std::vector<uint64_t> idleEnd = idleClocks(proc);
            Set& s = t.intervalEnd(end, cycle);
            for (size_t c = 0; c < s.idleClockEnd.size() && c < idleEnd.size(); ++c)
            {
                s.idleClockStart[c] = c < idleStart.size() ? idleStart[c] : 0;
                s.idleClockEnd[c] = idleEnd[c];
            }
            idleStart = idleEnd;
            s.overhead += spent;
            report(s, map, t.intervalLength(), ro, names, out);
            lostNote();
            s.clear();
            start = end;
        } while (cycle && !g_stop);
        events.enable(false);
        return 0;
    }

    int ready(uint64_t limit)
    {
        cfg.readyLimit = limit;
        Tables t(cfg);
        events.enable(true);
        uint64_t second = monoNs();
        events.begin(second);
        t.start(second);
        for (int n = 1; !g_stop; ++n)
        {
            second += 1000000000ull;
            if (!until(t, second))
                break;
            sleepNs(kSettleNs);
            feed(t, second);
            t.readySecond();
            if (n % interval == 0)
            {
                readyReport(t, ro, names, out);
                lostNote();
                if (!cycle)
                    break;
            }
        }
        events.enable(false);
        return 0;
    }

    int procwatch()
    {
        if (cfg.cpus > kPageCpus)
        {
            fprintf(stderr, "[schedview] max 4 cpus supported\n");
            return 0;
        }
        SharedPage shared;
        std::string why;
        if (!shared.open(&why))
        {
            fprintf(stderr, "[schedview] %s\n", why.c_str());
            return 1;
        }
        ProcwatchPage page(shared.data(), cfg.cpus);
        cfg.page = &page;
        Tables t(cfg);
        out.line(0, 0, format("[schedview] logging to shared memory '%s'\n", kPageName));
        events.enable(true);
        // until killed
        while (!g_stop)
        {
            wait(kSliceNs);
            feed(t, monoNs() - kSettleNs);
        }
        events.enable(false);
        return 0;
    }
};

void subopt(char opt, char* list, const char* const* keys, const std::function<void(int, const char*)>& take)
{
    char* saveptr = nullptr;
    for (char* item = strtok_r(list, ",", &saveptr); item; item = strtok_r(nullptr, ",", &saveptr))
    {
        char* eq = strchr(item, '=');
        if (eq)
            *eq = 0;
        int k = 0;
        while (keys[k] && strcmp(keys[k], item) != 0)
            ++k;
        if (!keys[k])
        {
            printf("[schedview] Unknown suboption '%s' for option '-%c'\n", item, opt);
            hint();
        }
        take(k, eq ? eq + 1 : nullptr);
    }
}

const char* need(char opt, const char* key, const char* value)
{
    if (!value || !*value)
    {
        printf("[schedview] Missing value for '-%c%s'\n", opt, key);
        hint();
    }
    return value;
}
} // namespace

int main(int argc, char** argv)
{
    Config cfg;
    ReportOptions ro;
    int interval = 1, verbose = 0;
    bool cycle = false;
    std::string channel = "stdout", fileName, onlyName, cpuName, dumpFile;
    char eventsOpt = 0;
    int readyMs = 0;
    int opt;
    static const char* const fKeys[] = {"process", "add_idle", "process_summary", nullptr};
    static const char* const nKeys[] = {"ready_entries", "processes", "threads", nullptr};
    static const char* const oKeys[] = {"stdout", "file", "slog", "curses", nullptr};
    while ((opt = getopt(argc, argv, "abcC:d:D:E:F:g:hiIl:L:m:Mn:N:O:pPr:st:Tu:v")) != -1)
    {
        switch (opt)
        {
        case 'a':
            ro.all = true;
            break;
        case 'b':
            ro.processes = true;
            break;
        case 'c':
            cycle = true;
            break;
        case 'd':
            interval = atoi(optarg) > 0 ? atoi(optarg) : 1;
            break;
        case 'D':
            dumpFile = optarg;
            break;
        case 'E':
            fprintf(stderr, "[schedview] -E: physical memory cannot be mapped here\n");
            return 1;
        case 'F':
            subopt('F', optarg, fKeys,
                   [&](int k, const char* v)
                   {
                       if (k == 0)
                           onlyName = need('F', "process", v);
                       else if (k == 1)
                           cfg.addIdle = true;
                       else
                           ro.processSummary = true;
                   });
            break;
        case 'i':
            ro.idle = true;
            break;
        case 'I':
            cfg.irqAccounting = true;
            break;
        case 'l':
            ro.suppress = atoi(optarg);
            break;
        case 'L':
            ro.top = atoi(optarg);
            break;
        case 'M':
        case 'T':
            eventsOpt = char(opt);
            break;
        case 'r':
            readyMs = atoi(optarg);
            if (readyMs > 0)
                eventsOpt = 'r';
            break;
        case 'n':
            cpuName = optarg;
            break;
        case 'N':
            subopt('N', optarg, nKeys,
                   [&](int k, const char* v)
                   {
                       const int n = atoi(need('N', nKeys[k], v));
                       if (k == 0)
                           cfg.readyEntries = n;
                       else if (k == 1)
                           cfg.procs = n < 2 ? 256 : n;
                       else
                           cfg.threads = n < 2 ? 250 : n;
                   });
            break;
        case 'O':
            subopt('O', optarg, oKeys,
                   [&](int k, const char* v)
                   {
                       channel = oKeys[k];
                       if (k == 1)
                           fileName = need('O', "file", v);
                   });
            break;
        case 'p':
            ro.irq = true;
            break;
        case 'P':
            ++ro.names;
            break;
        case 's':
            ro.semicolon = true, ro.seconds = 1;
            break;
        case 'u':
            ro.seconds = atoi(optarg) == 1 ? 1 : 0;
            break;
        case 'v':
            ++verbose;
            break;
        case 'C':
        case 'g':
        case 'm':
        case 't':
            break; // timer and memory choices of other boards
        default:
            hint();
        }
    }
    const std::string proc = "/proc";
    cfg.cpus = ro.cpus = cpuCount(proc);
    // -T watches the processors it may run on: pinned to four of them it
    // runs on a machine with more.
    std::vector<int> watched;
    if (eventsOpt == 'T')
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set))
                    watched.push_back(c);
        if (!watched.empty())
            cfg.cpus = ro.cpus = int(watched.size());
    }
    if (cpuName.empty())
    {
        std::ifstream f(proc + "/cpuinfo");
        std::string line;
        while (std::getline(f, line))
            if (line.compare(0, 10, "model name") == 0)
            {
                cpuName = line.substr(line.find(':') + 2);
                break;
            }
    }
    if (verbose)
        printf("Cpu is %u\nCpu name is %s\n", unsigned(cfg.cpus), cpuName.c_str());
    // the boards' mapped timers; every other name counts with the raw clock
    for (const char* arm : {"arm926", "omap35", "Cortex A8", "Cortex A9", "Cortex A15"})
        if (cpuName.find(arm) != std::string::npos)
        {
            printf("couldn't map RTI\n");
            return -1;
        }
    if (!dumpFile.empty())
    {
        FILE* f = fopen(dumpFile.c_str(), "rb");
        unsigned char page[kPageBytes];
        if (!f || fread(page, 1, sizeof page, f) != sizeof page)
        {
            printf("[schedview] open dump '%s' failed (%s)\n", dumpFile.c_str(), strerror(f ? EIO : errno));
            if (f)
                fclose(f);
            return 1;
        }
        fclose(f);
        fputs(decodePage(page, cfg.cpus).c_str(), stdout);
        return 0;
    }
    Tracepoints events;
    std::string why = "the sampling event has no tracepoint here";
    const bool irqs = (ro.all || ro.irq) && readyMs <= 0;
    const bool single =
        eventsOpt != 'M' && (watched.empty() ? events.open(cfg.cpus, irqs, &why) : events.open(watched, irqs, &why));
    if (eventsOpt && !single)
    {
        printf("[schedview] option -%c needs the kernel's scheduling events: %s\n", eventsOpt, why.c_str());
        return 1;
    }
    if (!onlyName.empty())
    {
        char* end = nullptr;
        const long v = strtol(onlyName.c_str(), &end, 10);
        int pid = -1;
        if (end != onlyName.c_str() && *end == 0)
            pid = int(v);
        else
            _tbox_get_pid_for_name(onlyName.data(), 0, &pid);
        if (pid < 0 || access((proc + "/" + std::to_string(pid)).c_str(), F_OK) != 0)
        {
            printf("[schedview] Process '%s' not found!\n", onlyName.c_str());
            return 1;
        }
        cfg.onlyPid = pid;
    }

    FILE* file = nullptr;
    if (channel == "file")
    {
        file = fopen(fileName.c_str(), "w+");
        if (!file)
            fprintf(stderr, "[schedview] Cannot open file '%s' (%s). Using stdout!\n", fileName.c_str(),
                    strerror(errno));
    }
    std::unique_ptr<Sink> sink;
    if (channel == "slog")
        sink = std::make_unique<SlogSink>();
    else if (channel == "curses")
    {
        sink = std::make_unique<CursesSink>();
        if (LINES > 3 && ro.top > LINES - 3)
        {
            fprintf(stderr, "[schedview] option '-L': number of lines exceeds terminal size\n");
            ro.top = LINES - 3;
        }
    }
    else
        sink = std::make_unique<FileSink>(file ? file : stdout);

    Names names(
        [](int pid)
        {
            char buf[TOOLHUB_NAME_MAX];
            _tbox_get_name_for_pid(pid, 0, buf);
            return std::string(buf);
        });
    ro.ticksPerSecond = 1000000000ull;
    ro.nominal = uint64_t(interval) * ro.ticksPerSecond;

    signal(SIGINT, [](int) { g_stop = 1; });
    if (single)
    {
        Run run{events, cfg, ro, names, *sink, interval, cycle};
        int rc = 0;
        if (eventsOpt == 'T')
            rc = run.procwatch();
        else if (readyMs > 0)
            rc = run.ready(uint64_t(readyMs) * ro.ticksPerSecond / 1000);
        else
            rc = run.intervals(proc);
        sink.reset();
        if (file)
            fclose(file);
        return rc;
    }
    Tables t(cfg);
    IrqMap map; // the interrupt numbers of /proc/interrupts stay below 512 here
    volatile sig_atomic_t& stop = g_stop;
    do
    {
        Sample a, b;
        ro.startMs = monoMs();
        const uint64_t t0 = monoNs();
        a.take(proc, cfg.onlyPid);
        const uint64_t taken = monoNs();
        timespec left{interval, 0};
        while (!stop && nanosleep(&left, &left) != 0 && errno == EINTR)
            ;
        if (stop)
            break;
        const uint64_t t1 = monoNs();
        b.take(proc, cfg.onlyPid);
        Set& s = t.set(0);
        s.clear();
        fill(s, a, b, map, cfg.onlyPid);
        s.overhead = (taken - t0) + (monoNs() - t1);
        report(s, map, t1 - t0, ro, names, *sink);
    } while (cycle && !stop);
    sink.reset();
    if (file)
        fclose(file);
    return 0;
}
