/*
 * Turns the text of an smaps file into page counts per mapping, in one forward pass without
 * allocating. A header line opens a mapping, and the key lines after it collect its sizes in
 * bytes. The next header or the end of the text closes it, converts the bytes to pages and hands
 * the result to the callback, in text order. The paths handed over point into the caller's text
 * and live no longer than it. Formatting a size for display is separate and keeps no state.
 */
#include "pagecount.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void mapstat_display(uint64_t bytes, long long* value, const char** unit)
{
    static const char* const units[] = {"", "K", "M", "G", "T"};
    int u = 0;
    /* 1536 becomes 1 K and 2097152 becomes 2 M. The units end at T, so 4 PiB shows as 4096 T. */
    while (u < 4 && (bytes >= 1024 || bytes > 0xffffffffull))
    {
        bytes /= 1024;
        ++u;
    }
    *value = (long long)bytes;
    *unit = units[u];
}

static int sizeIndex(const uint64_t* sizes, int n, uint64_t size)
{
    for (int i = 0; i < n; ++i)
        if (sizes[i] == size)
            return i;
    return -1;
}

typedef struct
{
    mapstat_mapping m;
    int open;
    uint64_t kernel_page, rss, huge, hugetlb; /* bytes */
} pending;

static void finish(pending* p, const uint64_t* sizes, int n, mapstat_mapping_fn fn, void* context)
{
    if (!p->open)
        return;
    if (n > 0)
    {
        if (p->kernel_page && p->kernel_page != sizes[0])
        {
            /* a hugetlb mapping: all of it in the kernel's page size */
            const int i = sizeIndex(sizes, n, p->kernel_page);
            /* 8 MiB of hugetlb memory in 2 MiB pages counts as 4. */
            if (i >= 0)
                p->m.count[i] += (int)(p->hugetlb / p->kernel_page);
        }
        else
        {
            /* the PMD-mapped part in 2 MiB pages, the rest of Rss in base pages */
            const uint64_t pmd = 2u << 20;
            /* The cap keeps the unsigned rss - huge from wrapping. Rss of 5 MiB with 4 MiB huge
               gives two 2 MiB pages and 256 pages of 4 KiB. */
            const uint64_t huge = p->huge > p->rss ? p->rss : p->huge;
            const int i = sizeIndex(sizes, n, pmd);
            if (i >= 0)
                p->m.count[i] += (int)(huge / pmd);
            p->m.count[0] += (int)((p->rss - huge) / sizes[0]);
        }
    }
    fn(&p->m, context);
    p->open = 0;
}

/* "Key:   123 kB" in bytes, when the line is that key. */
static int field(const char* line, const char* key, uint64_t* bytes)
{
    const size_t k = strlen(key);
    if (strncmp(line, key, k) != 0 || line[k] != ':')
        return 0;
    *bytes = strtoull(line + k + 1, NULL, 10) * 1024u;
    return 1;
}

void mapstat_count_smaps(const char* text, const uint64_t* sizes, int n, mapstat_mapping_fn fn, void* context)
{
    pending p;
    memset(&p, 0, sizeof p);
    for (const char* line = text; line && *line;)
    {
        const char* nl = strchr(line, '\n');
        const char* next = nl ? nl + 1 : NULL;
        unsigned long long a, b;
        char perms[5];
        int path_at = 0;
        uint64_t v;
        /* %n is not counted in the result, so path_at shows that the skipped fields were present
           too. The key line "AnonHugePages:" yields 1: its "A" reads as hex, then the dash is
           missing. */
        if (sscanf(line, "%llx-%llx %4s %*s %*s %*s%n", &a, &b, perms, &path_at) == 3 && path_at > 0)
        {
            finish(&p, sizes, n, fn, context);
            memset(&p, 0, sizeof p);
            p.open = 1;
            p.m.start = a;
            p.m.end = b;
            memcpy(p.m.perms, perms, sizeof perms);
            const char* path = line + path_at;
            const char* end = nl ? nl : line + strlen(line);
            while (path < end && *path == ' ')
                ++path;
            p.m.path = path;
            p.m.path_len = (int)(end - path);
        }
        else if (p.open)
        {
            if (field(line, "Rss", &v))
                p.rss = v;
            else if (field(line, "KernelPageSize", &v))
                p.kernel_page = v;
            else if (field(line, "AnonHugePages", &v) || field(line, "ShmemPmdMapped", &v) ||
                     field(line, "FilePmdMapped", &v))
                p.huge += v;
            else if (field(line, "Shared_Hugetlb", &v) || field(line, "Private_Hugetlb", &v))
                p.hugetlb += v;
        }
        line = next;
    }
    /* No header follows the last mapping, so it is handed over here. */
    finish(&p, sizes, n, fn, context);
}
