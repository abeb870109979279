/* Per-thread size-class counters of liballoccount, with limits. Slots are
 * the library's thread numbers (1 the main thread, 0 every thread past 255). */
#ifndef SZC_STATS_H
#define SZC_STATS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SZC_SLOTS 256
#define SZC_CLASSES 21
#define SZC_LIMITS_TEXT 1024

    /* 0 below 16, k for 2^(k+3) <= s < 2^(k+4), 20 from 8 MiB. */
    int szC_size_class(size_t size);

    /* Zeroes the counters, clears every limit (-1), sets the watched slot
     * (-1 none, 0 every one) and reads limitsText (MALLOC_LIMITS; null for
     * none). Lines go to standard output above verbosity 0. */
    void init_szC_accounting(unsigned verbosity, const char* watchText, const char* limitsText);
    /* "slot/class/limit;" entries: a slot 0 (or no number), a missing "/" or
     * ";" ends the list; a slot outside 1..255 or a class outside 0..20 is
     * ignored. The text is cut at 1023 characters. */
    void szC_parse_limits(const char* text);
    int szC_limit(int slot, int cls);
    int szC_watch_tid(void);

    /* One allocation of size in class cls by slot: 1 when the slot held
     * its limit of objects of the class before it (*after: the count
     * now). *amount and *live: the slot's class amount and live objects. */
    int szC_count_malloc(int slot, int cls, size_t size, int* after, int* amount, int* live);
    void szC_count_free(int owner, int cls, size_t size);
    /* A block of size changes owner within its class. */
    void szC_count_move(int from, int to, int cls, size_t size, int* amount, int* live);
    void szC_set_overflow(void);
    int32_t szC_bytes(int slot);

    typedef void (*szC_line_fn)(void* ctx, const char* line, size_t len);
    /* The size-class list, one call per line (without a newline). */
    void szC_write_list(int32_t toolId, int pid, const char* (*nameOf)(int slot), szC_line_fn line, void* ctx);

    /* The counters of one slot and class, for the tests. */
    typedef struct szC_counts
    {
        int32_t amount, amountMax, nMalloc, nFree, liveMax, limit;
    } szC_counts;
    szC_counts szC_get(int slot, int cls);

#ifdef __cplusplus
}
#endif
#endif
