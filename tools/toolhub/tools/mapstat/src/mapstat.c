/* Counts the page sizes that processes' memory is mapped with: code, data
 * and shared data, per mapping, per process and for the whole system. */
#define _GNU_SOURCE
#include "pagecount.h"

#include <toolhub/toolhub_plugin.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* These bits make up the flags number on a mapping's line: "r-xp" gives 0x500 and "rw-s" gives
   0x301. */
#define PROT_R 0x100
#define PROT_W 0x200
#define PROT_X 0x400
#define FLAG_SHARED 0x1

static const char usage[] = "mapstat - list pagesizes in use (QNX)\n"
                            "usage: mapstat [-h] [-v...] [-p pid|name]\n"
                            "   -p pid|name  only the matching processes (raises the verbosity)\n"
                            "   -v           more detail (up to three levels)\n"
                            "   -h           this help";

/* Index i in all four arrays stands for the size t_sizes[i]. Each page is added here and to
   exactly one of the three class arrays below, so this count is their sum. A run clears them
   before its first process. */
int pagesize_count[MAPSTAT_MAX_SIZES];
int code_pagesize_count[MAPSTAT_MAX_SIZES];
int data_pagesize_count[MAPSTAT_MAX_SIZES];
int shared_data_pagesize_count[MAPSTAT_MAX_SIZES];

/* the state of the one pass on the tool thread */
static __thread int t_id;
/* Level 0 prints the system totals, 1 adds a summary per process, 2 adds each mapping and 3 adds
   the single pages. Since -p raises it by one, "-p x -v" is level 2. */
static __thread int t_verbosity;
/* Entry 0 must be the base page: resident pages, pagemap offsets and physical addresses are all
   computed from it. */
static __thread uint64_t t_sizes[MAPSTAT_MAX_SIZES];
static __thread int t_nsizes;

const char* get_tool_usage(void)
{
    return usage;
}

/* The integer travels inside the pointer value itself, so arg must not be dereferenced. */
int stop_tool(void* arg)
{
    set_wait_for_stop(1);
    _tbox_stop_sleep_delay((int)(intptr_t)arg);
    return 0;
}

/* The base page, then the huge page sizes of the system. */
static int readPageSizes(uint64_t* sizes)
{
    int n = 0;
    sizes[n++] = (uint64_t)sysconf(_SC_PAGESIZE);
    DIR* d = opendir("/sys/kernel/mm/hugepages");
    /* A directory that can't be opened leaves just the base page. The test of n comes before
       readdir, so further sizes are dropped once the table is full. */
    for (struct dirent* e; d && n < MAPSTAT_MAX_SIZES && (e = readdir(d));)
    {
        unsigned long long kb;
        /* "hugepages-2048kB" gives kb = 2048 and is stored as 2097152 bytes; "." and ".." fail to
           match. */
        if (sscanf(e->d_name, "hugepages-%llukB", &kb) == 1 && kb > 0)
            sizes[n++] = kb * 1024u;
    }
    if (d)
        closedir(d);
    return n;
}

/* Reads to the end of file, because a /proc file does not tell its length beforehand. The caller
   frees the terminated text; on failure the result is NULL and errno tells the reason. */
static char* readAll(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    size_t cap = 65536, len = 0;
    char* buf = malloc(cap);
    while (buf)
    {
        /* One byte stays reserved for the terminator. Without growing at len = 65535 the next read
           would ask for 0 bytes, and its result 0 would pass for the end of the file. */
        if (len + 1 >= cap)
        {
            char* grown = realloc(buf, cap * 2);
            if (!grown)
            {
                free(buf);
                buf = NULL;
                break;
            }
            buf = grown;
            cap *= 2;
        }
        const ssize_t n = read(fd, buf + len, cap - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n < 0)
            {
                free(buf);
                buf = NULL;
            }
            else
                buf[len] = '\0';
            break;
        }
        len += (size_t)n;
    }
    /* close may overwrite errno, which dopid still needs for perror. */
    const int e = errno;
    close(fd);
    errno = e;
    return buf;
}

/* readlink does not terminate its result, hence size - 1 and the explicit zero. On failure out
   becomes an empty string, which lets dopid print it without checking the result. */
static int exePath(const char* pid, char* out, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/exe", pid);
    const ssize_t n = readlink(path, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
    return n > 0 ? 0 : -1;
}

static const char* baseName(const char* path)
{
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

/* Compares just the last path components, so "/usr/bin/foo" also matches a process running
   "/opt/foo". A process whose exe link can't be read matches no name. */
int name_matches(const char* pid, const char* name)
{
    char exe[4096];
    return exePath(pid, exe, sizeof exe) == 0 && strcmp(baseName(exe), baseName(name)) == 0;
}

/* Carries one process's totals through mapstat_count_smaps to onMapping. The arrays use the
   indexes of t_sizes, and pagemap is -1 unless page details are wanted and the file could be
   opened. */
typedef struct
{
    const char* pid;
    int pagemap;
    int count[MAPSTAT_MAX_SIZES], code[MAPSTAT_MAX_SIZES], data[MAPSTAT_MAX_SIZES], shared[MAPSTAT_MAX_SIZES];
} process_pass;

/* The format must take count, size, unit, total in bytes, total and unit, in this order. Three
   pages of 4096 bytes print as "3 x 4K pages 0x3000 (12K)". */
static void countLine(const char* format, int count, uint64_t size)
{
    long long sv, bv;
    const char *su, *bu;
    mapstat_display(size, &sv, &su);
    mapstat_display((uint64_t)count * size, &bv, &bu);
    _tbox_printf(t_id, format, count, sv, su, (unsigned long long)count * size, bv, bu);
}

/* The present pages of a mapping from "pagemap" (physical address 0 where
 * it is not readable), until as many as its resident pages were seen. The
 * scan stops after PAGE_SCAN_LIMIT of address space: reserved ranges of
 * terabytes would take hours. */
#define PAGE_SCAN_LIMIT (1ull << 30)
/* 512 entries of 8 bytes make a 4096-byte buffer on the stack; with 4 KiB pages one read covers 2
   MiB of addresses. */
#define PAGE_CHUNK 512

static void pageLines(process_pass* p, const mapstat_mapping* m, uint64_t resident)
{
    if (p->pagemap < 0 || resident == 0)
        return;
    const uint64_t page = t_sizes[0];
    const uint64_t stop = m->end - m->start > PAGE_SCAN_LIMIT ? m->start + PAGE_SCAN_LIMIT : m->end;
    int header = 0;
    uint64_t seen = 0;
    uint64_t e[PAGE_CHUNK];
    for (uint64_t va = m->start; va < stop && seen < resident;)
    {
        uint64_t want = (stop - va) / page;
        if (want > PAGE_CHUNK)
            want = PAGE_CHUNK;
        /* pagemap holds one 64-bit entry per virtual page. With 4 KiB pages, address 0x10000 is
           page 16, so its entry lies at offset 128. */
        const ssize_t got = pread(p->pagemap, e, want * sizeof e[0], (off_t)(va / page * sizeof e[0]));
        if (got <= 0)
            return;
        /* va moves in the loop header so that it also advances past absent pages, which leave the
           body by continue. */
        for (size_t i = 0; i < (size_t)got / sizeof e[0] && seen < resident; ++i, va += page)
        {
            /* Bit 63 marks a page present in memory; swapped or untouched pages are not listed. */
            if (!(e[i] >> 63 & 1))
                continue;
            ++seen;
            if (!header)
            {
                _tbox_printf(t_id, "\t\t%-21s %-19s %8s prot flags", "vaddr", "paddr", "mapstat");
                header = 1;
            }
            long long sv;
            const char* su;
            mapstat_display(page, &sv, &su);
            /* The low 55 bits are the page frame number: frame 0x1234 with 4 KiB pages is address
               0x1234000. The bits from 55 up are printed as flags, where present alone shows as
               0x100. */
            const unsigned long long pa = (e[i] & ((1ull << 55) - 1)) * page;
            _tbox_printf(t_id, "\t\t%#08llx-%#08llx 0x%016llx %8lld%s %c%c%c%c %#x", (unsigned long long)va,
                         (unsigned long long)(va + page - 1), pa, sv, su, m->perms[0] == 'r' ? 'R' : '-',
                         m->perms[1] == 'w' ? 'W' : '-', m->perms[2] == 'x' ? 'X' : '-', 'C', (unsigned)(e[i] >> 55));
        }
        /* A short read means that pagemap has no more entries for this range; those received are
           already printed. */
        if ((size_t)got < want * sizeof e[0])
            return;
    }
    if (m->end > stop && seen < resident)
        _tbox_printf(t_id, "\t\t(pages beyond the first %lluM of the mapping not listed)",
                     (unsigned long long)(PAGE_SCAN_LIMIT >> 20));
}

static void onMapping(const mapstat_mapping* m, void* context)
{
    process_pass* p = (process_pass*)context;
    /* Execute permission takes precedence over sharing, so "r-xs" counts as code. Whatever is
       neither executable nor shared is data, read-only mappings included. */
    const int code = m->perms[2] == 'x';
    const int shared = !code && m->perms[3] == 's';
    int printed = 0;
    uint64_t resident = 0; /* in base pages */
    for (int i = 0; i < t_nsizes; ++i)
    {
        if (m->count[i] == 0)
            continue;
        /* Larger pages are converted because pagemap has an entry per base page: one 2 MiB page
           and ten 4 KiB pages make 522. */
        resident += (uint64_t)m->count[i] * (t_sizes[i] / t_sizes[0]);
        p->count[i] += m->count[i];
        pagesize_count[i] += m->count[i];
        int* cls = code ? p->code : shared ? p->shared : p->data;
        int* all = code ? code_pagesize_count : shared ? shared_data_pagesize_count : data_pagesize_count;
        cls[i] += m->count[i];
        all[i] += m->count[i];
        /* The counting has to stay above this test, since the summaries need it at every
           verbosity. */
        if (t_verbosity < 2)
            continue;
        /* The mapping's line is printed with its first nonzero count, so a mapping without counted
           pages leaves no line. */
        if (!printed)
        {
            const unsigned flags = (m->perms[0] == 'r' ? PROT_R : 0) | (m->perms[1] == 'w' ? PROT_W : 0) |
                                   (m->perms[2] == 'x' ? PROT_X : 0) | (m->perms[3] == 's' ? FLAG_SHARED : 0);
            /* The end is exclusive in the mapping and printed inclusive. The path is not
               terminated, so its length must go along. */
            _tbox_printf(t_id, "\t%#08llx-%#08llx flags %#08x prot %s%s%s %s %s %.*s", (unsigned long long)m->start,
                         (unsigned long long)(m->end - 1), flags, m->perms[0] == 'r' ? "R" : "-",
                         m->perms[1] == 'w' ? "W" : "-", m->perms[2] == 'x' ? "X" : "-",
                         m->perms[3] == 's' ? "SHARED" : "      ", "       ", m->path_len, m->path);
            printed = 1;
        }
        countLine("\t\t%d x %lld%s pages %#llx (%lld%s)", m->count[i], t_sizes[i]);
    }
    if (t_verbosity >= 3)
        pageLines(p, m, resident);
}

int dopid(const char* pid)
{
    char path[64], exe[4096];
    snprintf(path, sizeof path, "/proc/%s/smaps", pid);
    char* text = readAll(path);
    if (!text)
    {
        perror(path);
        return -1;
    }
    exePath(pid, exe, sizeof exe);
    if (t_verbosity >= 1)
    {
        _tbox_printf(t_id, "%s", "");
        _tbox_printf(t_id, "pid %s %s", pid, exe);
    }
    if (text[0] == '\0')
    {
        free(text); /* a kernel thread: no mappings */
        return 0;
    }
    process_pass p;
    memset(&p, 0, sizeof p);
    p.pid = pid;
    /* Zero is a valid descriptor, so the cleared structure needs an explicit "not open" here. */
    p.pagemap = -1;
    if (t_verbosity >= 3)
    {
        snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
        p.pagemap = open(path, O_RDONLY | O_CLOEXEC);
    }
    /* The mappings' paths point into text, so it must not be freed before this call returns. */
    mapstat_count_smaps(text, t_sizes, t_nsizes, onMapping, &p);
    free(text);
    if (p.pagemap >= 0)
        close(p.pagemap);
    if (t_verbosity >= 1)
    {
        if (t_verbosity >= 2)
        {
            _tbox_printf(t_id, "----------------------------------------------------------");
            _tbox_printf(t_id, "Process Summary");
        }
        for (int i = 0; i < t_nsizes; ++i)
        {
            if (p.count[i] == 0)
                continue;
            countLine(" = \t%d x %lld%s pages %#llx (%lld%s)", p.count[i], t_sizes[i]);
            if (p.code[i])
                countLine("\t\t\t%d x %lld%s code pages = %#llx (%lld%s)", p.code[i], t_sizes[i]);
            if (p.data[i])
                countLine("\t\t\t%d x %lld%s data pages = %#llx (%lld%s)", p.data[i], t_sizes[i]);
            if (p.shared[i])
                countLine("\t\t\t%d x %lld%s shared data pages = %#llx (%lld%s)", p.shared[i], t_sizes[i]);
        }
    }
    return 0;
}

/* Each process contributes its own count, so a library page mapped by 40 processes appears 40
   times in these totals. */
static void systemSummary(void)
{
    _tbox_printf(t_id, "----------------------------------------------------------");
    _tbox_printf(t_id, "Pagesizes used (note, will multiply count shared pages)");
    for (int i = 0; i < t_nsizes; ++i)
    {
        if (pagesize_count[i] == 0)
            continue;
        countLine("\t%d x %lld%s pages = %#llx (%lld%s)", pagesize_count[i], t_sizes[i]);
        if (code_pagesize_count[i])
            countLine("\t\t%d x %lld%s code pages = %#llx (%lld%s)", code_pagesize_count[i], t_sizes[i]);
        if (data_pagesize_count[i])
            countLine("\t\t%d x %lld%s data pages = %#llx (%lld%s)", data_pagesize_count[i], t_sizes[i]);
        if (shared_data_pagesize_count[i])
            countLine("\t\t%d x %lld%s shared data pages = %#llx (%lld%s)", shared_data_pagesize_count[i], t_sizes[i]);
    }
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "mapstat_main");
    set_wait_for_stop(0);
    set_tool_callback_func(0, stop_tool);
    t_id = get_own_tool_id();
    /* Thread-local values outlast a run when the thread is used again, so the level must start
       from zero. */
    t_verbosity = 0;

    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "hvp:";
    o.opterr = 1;
    const char* only = NULL;
    int end = 0, failed = 0;
    for (int c; !end && (c = _tbox_getopt(&o)) != -1;)
        switch (c)
        {
        case 'v':
            ++t_verbosity;
            break;
        case 'p':
            /* With several -p options the last one selects the processes, but each of them raises
               the verbosity. */
            only = o.optarg;
            ++t_verbosity;
            break;
        case 'h':
            _tbox_printf(t_id, "%s", usage);
            end = 1;
            break;
        default:
            _tbox_printf(t_id, "%s", usage);
            end = failed = 1;
            break;
        }
    if (!end)
    {
        _tbox_plugin_status(t_id, TOOLHUB_STATUS_RUNNING);
        memset(pagesize_count, 0, sizeof pagesize_count);
        memset(code_pagesize_count, 0, sizeof code_pagesize_count);
        memset(data_pagesize_count, 0, sizeof data_pagesize_count);
        memset(shared_data_pagesize_count, 0, sizeof shared_data_pagesize_count);
        /* The sizes must be known before the first dopid, which counts and divides by them. */
        t_nsizes = readPageSizes(t_sizes);
        DIR* d = opendir("/proc");
        if (!d)
            failed = 1;
        for (struct dirent* e; d && (e = readdir(d));)
        {
            const int numeric = e->d_name[0] >= '0' && e->d_name[0] <= '9';
            /* Non-numeric entries of /proc are not processes. With -p, "12" selects pid 12 as well
               as any process whose executable is named "12". */
            if (only ? (numeric && strcmp(e->d_name, only) == 0) || (numeric && name_matches(e->d_name, only))
                     : numeric)
                dopid(e->d_name);
        }
        if (d)
            closedir(d);
        /* With -p the totals would cover just the selected processes, so the system summary is
           left out. */
        if (d && !only)
            systemSummary();
    }
    /* A failed run reports ERROR first and then STOPPED like the others. */
    if (failed)
        _tbox_plugin_status(t_id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(t_id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
