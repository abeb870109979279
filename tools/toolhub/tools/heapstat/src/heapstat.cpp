// heapstat: prints the allocator statistics that a process's libraries
// export, read from its memory ("/proc/<pid>/mem") through the dynamic
// symbol tables of the objects it has mapped.
#include "heapstat.h"

#include <toolhub/ElfSymbols.hpp>
#include <toolhub/toolhub_plugin.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{

const char kUsage[] = "heapstat - print libc malloc statistics from a single or a set of processes\n"
                      "usage: heapstat [-p list | -P list] [-c sec] [-d bits] [-h]\n"
                      "   -p list   comma-separated pids or process names (no blanks)\n"
                      "   -P list   as -p; a name not running yet is looked up again at every snapshot\n"
                      "   -c sec    repeat the snapshot every sec seconds until stopped\n"
                      "   -d bits   details (default 0x1F): 0x01 verbose, 0x02 allocation statistics,\n"
                      "             0x04 arena and core cache, 0x08 allocation distribution, 0x10 bands\n"
                      "   -h        this help\n"
                      "The C library here exports none of these variables: a plain process shows\n"
                      "its header line only (and with 0x01 the missing symbols).";

struct Entry
{
    int pid; // -1: not found yet
    bool wait;
    std::string word;
};

std::vector<Entry> gList; // the process list
int gDetail = 0x1f;
int gToolId;

int toolId()
{
    return __atomic_load_n(&gToolId, __ATOMIC_ACQUIRE);
}

bool stopRequested()
{
    return get_wait_for_stop() != 0;
}

// The symbols heapstat reads, in the order it locates them.
enum Symbol
{
    kMallocStats,
    kAmblksiz,
    kCacheMaxSz,
    kCacheMaxNum,
    kCacheSize,
    kNdlistBins,
    kDlistBins,
    kPBands,
    kPnband,
    kSymbols
};
const char* const kNames[kSymbols] = {"_malloc_stats",        "_amblksiz",       "__core_cache_max_sz",
                                      "__core_cache_max_num", "core_cache_size", "__ndlist_stat_bins",
                                      "__dlist_stat_bins",    "__pBands",        "__pnband"};

bool readMem(void* context, uint64_t address, void* to, size_t len)
{
    const int fd = *static_cast<int*>(context);
    return address <= uint64_t(INT64_MAX) && pread(fd, to, len, off_t(address)) == ssize_t(len);
}

} // namespace

struct heapstat_proc_sym
{
    struct Object
    {
        std::vector<toolkit::ElfSymbol> symbols; // by value
        uint64_t bias, start, end;
        std::string name;
    };
    int pid;
    int mem; // "/proc/<pid>/mem"
    std::vector<Object> objects;
};

namespace
{

// The value of the word at address, 0 when it cannot be read.
template <class T> T readValue(int fd, uint64_t address)
{
    T v{};
    if (!address || !readMem(&fd, address, &v, sizeof v))
        return T{};
    return v;
}

// 0 loaded, 1 failed, 2 stopped.
int loadProcess(int pid, heapstat_proc_sym& t)
{
    const int id = toolId();
    t.pid = pid;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/mem", pid);
    t.mem = open(path, O_RDONLY | O_CLOEXEC);
    if (t.mem < 0)
    {
        _tbox_printf_err(id, "SymLoadProcess: can\xc2\xb4t open /proc/%d/mem", pid);
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        return 1;
    }
    std::vector<toolkit::MappedObject> objects;
    if (!toolkit::mappedObjects(pid, objects))
    {
        _tbox_printf_err(id, "SymLoadProcess: read of /proc/%d/maps errno: %d", pid, errno);
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        return 1;
    }
    for (const toolkit::MappedObject& o : objects)
    {
        if (stopRequested())
            return 2;
        toolkit::ElfMapped m;
        const char* why = "";
        const toolkit::ElfLoad r = toolkit::elfMappedSymbols(readMem, &t.mem, o.start, o.end - o.start, m, &why);
        if (r == toolkit::ElfLoad::overLimit)
        {
            _tbox_printf_err(id, "load_symtab_by_segments: %s out of range in %s", why, o.path.c_str());
            continue;
        }
        if (r != toolkit::ElfLoad::ok)
            continue;
        std::stable_sort(m.symbols.begin(), m.symbols.end(),
                         [](const toolkit::ElfSymbol& a, const toolkit::ElfSymbol& b) { return a.value < b.value; });
        t.objects.push_back(
            heapstat_proc_sym::Object{std::move(m.symbols), o.start - m.linkBase, o.start, o.end - 1, o.path});
        if (gDetail & HEAPSTAT_VERBOSE)
            _tbox_printf(id, "Loaded symbol table from %s (%#llx %#llx-%#llx)", o.path.c_str(),
                         (unsigned long long)m.linkBase, (unsigned long long)o.start, (unsigned long long)(o.end - 1));
    }
    return 0;
}

uint64_t locate(const heapstat_proc_sym& t, const char* name)
{
    for (const auto& o : t.objects)
        for (const auto& s : o.symbols)
            if (s.name == name)
            {
                const uint64_t a = o.bias + s.value;
                if (gDetail & HEAPSTAT_VERBOSE)
                    _tbox_printf(toolId(), "Located symbol %s @%#lx", name, (unsigned long)a);
                return a;
            }
    if (gDetail & HEAPSTAT_VERBOSE)
        _tbox_printf(toolId(), "Missing symbol %s", name);
    return 0;
}

// The details of one process; false when a stop ended them.
bool dumpDetails(const heapstat_proc_sym& t, const uint64_t* at)
{
    const int id = toolId();
    const int fd = t.mem;
    if ((gDetail & HEAPSTAT_STATS) && at[kMallocStats])
    {
        uint32_t w[15] = {};
        if (!readMem(const_cast<int*>(&fd), at[kMallocStats], w, sizeof w))
            memset(w, 0, sizeof w);
        _tbox_printf(id, "Allocation Statistics:");
        _tbox_printf(id, "TOTAL   -> used=%8d free=%8d overhead=%8d", int(w[4] + w[5]), int(w[0] + w[1]),
                     int(w[2] + w[3]));
        _tbox_printf(id, "SMALL   -> used=%8d free=%8d overhead=%8d", int(w[4]), int(w[0]), int(w[2]));
        _tbox_printf(id, "BIG     -> used=%8d free=%8d overhead=%8d", int(w[5]), int(w[1]), int(w[3]));
        _tbox_printf(id, "CORECNT -> allocs=%8d free =%8d", int(w[6]), int(w[7]));
        _tbox_printf(id, "USERCNT -> malloc=%8d free =%8d realloc=%8d", int(w[10]), int(w[9]), int(w[11]));
        _tbox_printf(id, "BLOCKS  -> header=%8d small=%8d big    =%8d", int(w[14]), int(w[12]), int(w[13]));
        _tbox_printf(id, "HEAP    -> size  =%8d", int(w[8]));
    }
    if (gDetail & HEAPSTAT_ARENA)
    {
        const struct
        {
            Symbol symbol;
            const char* form;
        } arena[] = {{kCacheSize, "CACHE current used -> %8d"},
                     {kAmblksiz, "ARENA_SIZE         -> %8d"},
                     {kCacheMaxSz, "ARENA_CACHE_MAXSZ  -> %8d"},
                     {kCacheMaxNum, "ARENA_CACHE_MAXBLK -> %8d"}};
        for (const auto& a : arena)
            if (at[a.symbol])
                _tbox_printf(id, a.form, readValue<int32_t>(fd, at[a.symbol]));
    }
    if ((gDetail & HEAPSTAT_BINS) && at[kNdlistBins])
    {
        const uint32_t n = readValue<uint32_t>(fd, at[kNdlistBins]);
        _tbox_printf(id, "Extracting %u bins", n);
        if (n > HEAPSTAT_MAX_BINS)
            _tbox_printf_err(id, "bin count %u above %u: not read", n, HEAPSTAT_MAX_BINS);
        else if (at[kDlistBins])
        {
            std::vector<uint32_t> bins(size_t(n) * 4);
            if (n && !readMem(const_cast<int*>(&fd), at[kDlistBins], bins.data(), bins.size() * 4))
                std::fill(bins.begin(), bins.end(), 0u);
            _tbox_printf(id, "Allocation Distribution:");
            for (uint32_t i = 0; i < n; ++i)
            {
                if (stopRequested())
                    return false;
                const uint32_t* b = &bins[size_t(i) * 4];
                _tbox_printf(id, "[% 6d ] current=% 8d (nallocs=% 8d nfrees=% 8d)", int(b[0]), int(b[1] - b[2]),
                             int(b[1]), int(b[2]));
            }
        }
    }
    if ((gDetail & HEAPSTAT_BANDS) && at[kPnband])
    {
        const uint64_t countAt = readValue<uint64_t>(fd, at[kPnband]);
        _tbox_printf(id, "Read nrBands address @%#lx", (unsigned long)countAt);
        const uint32_t n = readValue<uint32_t>(fd, countAt);
        _tbox_printf(id, "Found %u bands", n);
        if (n > HEAPSTAT_MAX_BINS)
            _tbox_printf_err(id, "band count %u above %u: not read", n, HEAPSTAT_MAX_BINS);
        else if (at[kPBands])
        {
            const uint64_t array = readValue<uint64_t>(fd, at[kPBands]);
            std::vector<uint64_t> bands(n);
            if (n && (!array || !readMem(const_cast<int*>(&fd), array, bands.data(), bands.size() * 8)))
                std::fill(bands.begin(), bands.end(), 0u);
            for (uint32_t i = 0; i < n; ++i)
            {
                if (stopRequested())
                    return false;
                _tbox_printf(id, "Band %i address @%#lx", int(i), (unsigned long)bands[i]);
                uint8_t r[52] = {};
                if (!bands[i] || !readMem(const_cast<int*>(&fd), bands[i], r, sizeof r))
                    memset(r, 0, sizeof r);
                uint16_t nbpe, nalloc;
                uint32_t esize, blkAllocs, blkFrees, allocs, frees, blkSize;
                memcpy(&nbpe, r, 2);
                memcpy(&nalloc, r + 2, 2);
                memcpy(&esize, r + 8, 4);
                memcpy(&blkAllocs, r + 32, 4);
                memcpy(&blkFrees, r + 36, 4);
                memcpy(&allocs, r + 40, 4);
                memcpy(&frees, r + 44, 4);
                memcpy(&blkSize, r + 48, 4);
                _tbox_printf(id,
                             "nbpe %5u nalloc %5u esize %5u blk_size %5u allocs %5u frees %5u blk allocs %5u blk "
                             "frees %5u",
                             unsigned(nbpe), unsigned(nalloc), esize, blkSize, allocs, frees, blkAllocs, blkFrees);
            }
        }
    }
    return true;
}

int stop_tool(void* arg)
{
    set_wait_for_stop(1);
    _tbox_stop_sleep_delay(int(intptr_t(arg)));
    return 0;
}

int lookUp(const std::string& word)
{
    std::string name(word);
    int pid = -1;
    if (_tbox_get_pid_for_name(&name[0], 0, &pid) != 0)
        return -1;
    return pid;
}

} // namespace

extern "C"
{
    const char* get_tool_usage(void)
    {
        return kUsage;
    }

    void free_procSym(heapstat_proc_sym* t)
    {
        if (!t)
            return;
        if (t->mem >= 0)
            close(t->mem);
        delete t;
    }

    void free_data(void)
    {
        gList.clear();
        gList.shrink_to_fit();
    }

    int parse_process_input_list(const char* list, int wait)
    {
        const int id = toolId();
        std::string all(list ? list : "");
        for (size_t p = 0; p <= all.size();)
        {
            size_t e = all.find(',', p);
            if (e == std::string::npos)
                e = all.size();
            const std::string word = all.substr(p, e - p);
            p = e + 1;
            if (word.empty())
                continue;
            char* end;
            const long n = strtol(word.c_str(), &end, 10);
            if (*end == '\0' && n != 0)
            {
                char name[TOOLHUB_NAME_MAX];
                _tbox_get_name_for_pid(int(n), 0, name);
                if (n > 0 && n <= INT32_MAX && name[0])
                    gList.push_back(Entry{int(n), false, word});
                else
                    _tbox_printf_err(id, "unknown process %s", word.c_str());
                continue;
            }
            const int pid = lookUp(word);
            if (pid > 0)
                gList.push_back(Entry{pid, wait != 0, word});
            else if (wait)
            {
                _tbox_printf(id, "waiting for process %s ...", word.c_str());
                gList.push_back(Entry{-1, true, word});
            }
            else
                _tbox_printf_err(id, "unknown process %s", word.c_str());
        }
        return int(gList.size());
    }

    int snapshot(void)
    {
        const int id = toolId();
        for (Entry& e : gList)
        {
            if (e.pid == -1 && (e.pid = lookUp(e.word)) <= 0)
            {
                e.pid = -1;
                continue;
            }
            if (kill(e.pid, 0) != 0 && errno == ESRCH)
            {
                _tbox_printf_err(id, "tracing pid %d not available", e.pid);
                if (e.wait)
                {
                    e.pid = -1;
                    _tbox_printf(id, "waiting for process %s ...", e.word.c_str());
                }
                continue;
            }
            _tbox_printf(id, "found heap info for process %s(%d)", e.word.c_str(), e.pid);
            if ((gDetail & 0xff) == 0)
                continue;
            auto* t = new heapstat_proc_sym{e.pid, -1, {}};
            const int rc = loadProcess(e.pid, *t);
            if (rc == 2)
            {
                free_procSym(t);
                return 1;
            }
            if (rc != 0)
            {
                _tbox_printf_err(id, "load_process for %d failes", e.pid);
                free_procSym(t);
                continue;
            }
            uint64_t at[kSymbols];
            for (int s = 0; s < kSymbols; ++s)
            {
                if (stopRequested())
                {
                    free_procSym(t);
                    return 1;
                }
                at[s] = locate(*t, kNames[s]);
            }
            const bool done = dumpDetails(*t, at);
            free_procSym(t);
            if (!done)
            {
                _tbox_printf_err(id, "dump_malloc_stats failed");
                _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
                return 1;
            }
        }
        return 0;
    }

    int plugin_cb_main(toolhub_plugin_args* args)
    {
        const int tid = toolhub_plugin_begin(args, "heapstat_main");
        set_wait_for_stop(0);
        const int id = get_own_tool_id();
        __atomic_store_n(&gToolId, id, __ATOMIC_RELEASE);
        set_tool_callback_func(0, stop_tool);
        gDetail = 0x1f;
        free_data();

        toolhub_getopt_state o;
        memset(&o, 0, sizeof o);
        o.argc = args->argc;
        o.argv = args->argv;
        o.optstring = "c:d:p:P:h";
        o.opterr = 1;
        long cycle = 0;
        bool listed = false, any = false, failed = false, help = false;
        for (int c; !failed && !help && (c = _tbox_getopt(&o)) != -1;)
        {
            any = true;
            switch (c)
            {
            case 'c':
                cycle = strtol(o.optarg, nullptr, 0);
                if (cycle > 4000000) // the delay's milliseconds stay within 32 bits
                    cycle = 4000000;
                break;
            case 'd':
                gDetail = int(strtol(o.optarg, nullptr, 0)) & 0xff;
                break;
            case 'p':
            case 'P':
                listed = true;
                parse_process_input_list(o.optarg, c == 'P');
                break;
            case 'h':
                _tbox_printf(id, "%s", kUsage);
                help = true;
                break;
            default:
                failed = true;
                break;
            }
        }
        if (!any || failed)
        {
            _tbox_printf(id, "%s", kUsage);
            _tbox_printf_err(id, "optional param does not match");
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        }
        else if (!help && listed && gList.empty())
        {
            _tbox_printf_err(id, "no specified process found!");
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        }
        else if (!help && listed)
        {
            _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
            if (snapshot() == 0 && cycle > 0)
                while (!stopRequested() && _tbox_delay(unsigned(cycle * 1000)) == 0 && !stopRequested() &&
                       snapshot() == 0)
                {
                }
        }
        free_data();
        release_monitor_data();
        _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
        instance_mapping_remove_entry(tid);
        return 0;
    }
}
