/*
 * Turns the raw records of several perf rings into one list of instruction pointers ordered by
 * time. Each ring is walked with a callback that keeps the wanted process's samples in a growing
 * array shared by the walks. The array is then sorted, since samples of different rings interleave
 * in time, and copied out up to the caller's capacity.
 */
#include "pcsample_samples.h"

#include "perf_ring.h"

#include <stdlib.h>
#include <string.h>

typedef struct sample
{
    uint64_t time, ip;
} sample;

typedef struct samples
{
    int pid;
    sample* v;
    size_t n, cap;
    int failed;
} samples;

static int takeSample(const unsigned char* body, size_t size, void* context)
{
    samples* out = (samples*)context;
    if (size < 24)
        return 0;
    sample v;
    uint32_t pid;
    memcpy(&v.ip, body, sizeof v.ip);
    memcpy(&pid, body + 8, sizeof pid);
    memcpy(&v.time, body + 16, sizeof v.time);
    if ((int)pid != out->pid)
        return 0; /* a process it started */
    if (out->n == out->cap)
    {
        /* Grows to 1024, 2048, 4096 and so on. When realloc fails the old array stays in v, so
           pcsample_collect still frees it. */
        const size_t cap = out->cap ? out->cap * 2 : 1024;
        sample* grown = (sample*)realloc(out->v, cap * sizeof *grown);
        if (!grown)
        {
            out->failed = 1;
            return -1;
        }
        out->v = grown;
        out->cap = cap;
    }
    out->v[out->n++] = v;
    return 0;
}

static int byTime(const void* a, const void* b)
{
    const uint64_t x = ((const sample*)a)->time, y = ((const sample*)b)->time;
    return x < y ? -1 : (x > y ? 1 : 0);
}

long long pcsample_collect(int pid, void* const* bases, int nrings, uintptr_t* buffer, int capacity)
{
    samples all = {pid, NULL, 0, 0, 0};
    for (int i = 0; i < nrings && !all.failed; ++i)
        perf_ring_walk(bases[i], takeSample, &all);
    long long n = -1;
    if (!all.failed)
    {
        if (all.n > 1)
            qsort(all.v, all.n, sizeof *all.v, byTime);
        for (size_t i = 0; i < all.n && (long long)i < capacity; ++i)
            buffer[i] = (uintptr_t)all.v[i].ip;
        n = (long long)all.n;
    }
    free(all.v);
    return n;
}
