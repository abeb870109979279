/* Per-thread size-class counters with limits (see szC_stats.h). The tables
 * change under one mutex; the lists read them without it. */
#include "szC_stats.h"

#include "ac_text.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Wrapped in do/while(0) so that the macro and its semicolon form one statement, even as the body
   of an if with an else. A failed check prints the line number and aborts the process. */
#define SZC_ASSERT(cond)                                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            ac_print(1, "TOOLHUB ASSERTION in File: %s, Line: %u\n", "toolhub/tools/alloccount/plugin/src/szC_stats",  \
                     (unsigned)__LINE__);                                                                              \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

/* Relaxed access keeps each word whole for readers without the mutex, but orders nothing between
   words: a reader may see a new nMalloc beside an old amount. */
#define LD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define ST(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

/* Bytes now counted for each slot and class, as the sizes passed to the counting functions.
   Writers hold the mutex for the whole read, add and store, otherwise two threads on one slot
   could lose an update. */
static int32_t amount[SZC_SLOTS][SZC_CLASSES];
/* Highest amount seen since the last init; only raiseMaxima raises it. */
static int32_t amountMax[SZC_SLOTS][SZC_CLASSES];
/* Running totals: a free raises nFree and leaves nMalloc alone, so live objects are nMalloc minus
   nFree. */
static int32_t nMalloc[SZC_SLOTS][SZC_CLASSES];
static int32_t nFree[SZC_SLOTS][SZC_CLASSES];
static int32_t liveMax[SZC_SLOTS][SZC_CLASSES];
/* -1 stands for no limit; szC_count_malloc acts on values above 0 only. */
static int32_t limits[SZC_SLOTS][SZC_CLASSES];
/* Sticky until the next init; it only adds a warning line at the head of the list. */
static int overflow;
static int watchTid = -1;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static unsigned verbose;

/* Finds the class by doubling the upper bound: for 100, the bounds 32 and 64 are passed and 128 is
   not, which gives 3. The stop at k = 20 puts every larger size in the last class and keeps the
   index inside the tables. */
int szC_size_class(size_t size)
{
    if (size < 16)
        return 0;
    int k = 1;
    while (k < 20 && size >= ((size_t)1 << (k + 4)))
        ++k;
    return k;
}

static void clearLimits(void)
{
    for (int s = 0; s < SZC_SLOTS; ++s)
        for (int c = 0; c < SZC_CLASSES; ++c)
            ST(limits[s][c], -1);
}

/* A decimal number up to the stop character; 0 when the text has none. */
static long number(const char* from, const char* stop)
{
    /* The piece is copied to end it at the stop character, since strtol needs a terminated string.
       Text past 23 characters is dropped. */
    char digits[24];
    size_t n = (size_t)(stop - from);
    if (n >= sizeof digits)
        n = sizeof digits - 1;
    memcpy(digits, from, n);
    digits[n] = 0;
    return strtol(digits, NULL, 10);
}

/* Adds to the limits already set, without clearing them; a later entry for the same slot and class
   replaces the earlier one. */
void szC_parse_limits(const char* text)
{
    SZC_ASSERT(text);
    /* The work copy bounds the text and always ends in a null, so the strchr calls below stay
       inside it. */
    char work[SZC_LIMITS_TEXT];
    snprintf(work, sizeof work, "%s", text);
    char* p = work;
    for (;;)
    {
        char* slash1 = strchr(p, '/');
        /* Each search starts behind the previous hit and is skipped once one fails, so semi is set
           only when both slashes and the semicolon were found in order. */
        char* slash2 = slash1 ? strchr(slash1 + 1, '/') : NULL;
        char* semi = slash2 ? strchr(slash2 + 1, ';') : NULL;
        if (!semi)
            break;
        const long tid = number(p, slash1);
        if (tid == 0)
            break;
        const long cls = number(slash1 + 1, slash2);
        const long limit = number(slash2 + 1, semi);
        /* The position moves on before the range check, so that an ignored entry is stepped over
           and not parsed again without end. */
        p = semi + 1;
        if (tid < 1 || tid >= SZC_SLOTS || cls < 0 || cls >= SZC_CLASSES)
            continue;
        ac_print(1, "Setting limit for tid %d, sizeclass %d to %d, rest: %s\n", (int)tid, (int)cls, (int)limit, p);
        ST(limits[tid][cls], (int32_t)limit);
    }
}

void init_szC_accounting(unsigned verbosity, const char* watchText, const char* limitsText)
{
    verbose = verbosity;
    if (verbosity > 0)
        ac_print(1, "[MEM_STATS] init_szC_accounting\n");
    pthread_mutex_lock(&mutex);
    memset(amount, 0, sizeof amount);
    memset(amountMax, 0, sizeof amountMax);
    memset(nMalloc, 0, sizeof nMalloc);
    memset(nFree, 0, sizeof nFree);
    memset(liveMax, 0, sizeof liveMax);
    overflow = 0;
    pthread_mutex_unlock(&mutex);
    /* Has to come before the parse below, which would otherwise have its new limits wiped. */
    clearLimits();
    ST(watchTid, watchText ? (int)strtol(watchText, NULL, 10) : -1);
    if (limitsText)
        szC_parse_limits(limitsText);
}

int szC_limit(int slot, int cls)
{
    return slot >= 0 && slot < SZC_SLOTS && cls >= 0 && cls < SZC_CLASSES ? LD(limits[slot][cls]) : -1;
}

int szC_watch_tid(void)
{
    return LD(watchTid);
}

/* The caller holds the mutex and has already updated the counters of this slot and class. Either
   output pointer may be null. */
static void raiseMaxima(int slot, int cls, int* amountOut, int* liveOut)
{
    const int32_t a = amount[slot][cls];
    const int32_t live = nMalloc[slot][cls] - nFree[slot][cls];
    if (a > amountMax[slot][cls])
        ST(amountMax[slot][cls], a);
    if (live > liveMax[slot][cls])
        ST(liveMax[slot][cls], live);
    if (amountOut)
        *amountOut = a;
    if (liveOut)
        *liveOut = live;
}

/* slot and cls index the tables unchecked, so the caller keeps them within 0..255 and 0..20. The
   outputs are taken under the same lock as the update and so belong to this very allocation. */
int szC_count_malloc(int slot, int cls, size_t size, int* after, int* amountOut, int* liveOut)
{
    pthread_mutex_lock(&mutex);
    const int32_t n = nMalloc[slot][cls];
    ST(nMalloc[slot][cls], n + 1);
    ST(amount[slot][cls], amount[slot][cls] + (int32_t)size);
    raiseMaxima(slot, cls, amountOut, liveOut);
    const int32_t limit = limits[slot][cls];
    pthread_mutex_unlock(&mutex);
    if (after)
        *after = n + 1;
    /* Compares the total of allocations before this one, so frees do not make room. With a limit
       of 3, the first three calls see n = 0, 1, 2 and return 0; the fourth sees 3 and returns 1,
       though it is counted as well. */
    return limit > 0 && n >= limit;
}

/* Charged to the slot given as owner. The maxima are left alone, as a free can only lower the
   amount and the live count. */
void szC_count_free(int owner, int cls, size_t size)
{
    pthread_mutex_lock(&mutex);
    ST(nFree[owner][cls], nFree[owner][cls] + 1);
    ST(amount[owner][cls], amount[owner][cls] - (int32_t)size);
    pthread_mutex_unlock(&mutex);
}

/* Books a free for one slot and an allocation for the other under one lock, so no other writer
   gets in between. For 40000 bytes, from ends with one more free and to with one more allocation.
   No limit is tested here. */
void szC_count_move(int from, int to, int cls, size_t size, int* amountOut, int* liveOut)
{
    pthread_mutex_lock(&mutex);
    ST(nFree[from][cls], nFree[from][cls] + 1);
    ST(amount[from][cls], amount[from][cls] - (int32_t)size);
    ST(nMalloc[to][cls], nMalloc[to][cls] + 1);
    ST(amount[to][cls], amount[to][cls] + (int32_t)size);
    raiseMaxima(to, cls, amountOut, liveOut);
    pthread_mutex_unlock(&mutex);
}

void szC_set_overflow(void)
{
    ST(overflow, 1);
}

/* Sums the classes without the lock, so allocations made meanwhile may be partly included. */
int32_t szC_bytes(int slot)
{
    if (slot < 0 || slot >= SZC_SLOTS)
        return -1;
    int32_t sum = 0;
    for (int c = 0; c < SZC_CLASSES; ++c)
        sum += LD(amount[slot][c]);
    return sum;
}

/* The six values are loaded one after another and may straddle an update; slot and cls are not
   range-checked. */
szC_counts szC_get(int slot, int cls)
{
    szC_counts r = {LD(amount[slot][cls]), LD(amountMax[slot][cls]), LD(nMalloc[slot][cls]),
                    LD(nFree[slot][cls]),  LD(liveMax[slot][cls]),   LD(limits[slot][cls])};
    return r;
}

/* Runs without the mutex, so nameOf and line may themselves cause allocations that get counted.
   The text buffer is reused for each line, so line has to use or copy it before it returns. */
void szC_write_list(int32_t toolId, int pid, const char* (*nameOf)(int slot), szC_line_fn line, void* ctx)
{
    SZC_ASSERT(nameOf && line);
    char text[600];
    size_t n;
    if (LD(overflow))
    {
        n = ac_format(text, sizeof text, "%d There was a delta overflow. Some results may be invalid!!!", toolId);
        line(ctx, text, n);
    }
    n = ac_format(text, sizeof text,
                  "%d ThreadName;\t  Tid; szC;   nMalloc;     nFree;  act byte;  max byte;  max objs", toolId);
    line(ctx, text, n);
    for (int s = 0; s < SZC_SLOTS; ++s)
        for (int c = 0; c < SZC_CLASSES; ++c)
        {
            const szC_counts k = szC_get(s, c);
            /* A slot and class without any activity gets no row; one whose blocks have all been
               freed still does, because its totals remain. */
            if (k.nMalloc == 0 && k.nFree == 0 && k.amountMax <= 0)
                continue;
            n = ac_format(text, sizeof text, "%d %8d %s;\t% 4d;% 4d;% 10d;% 10d;% 10d;% 10d;% 10d", toolId, pid,
                          nameOf(s), s, c, k.nMalloc, k.nFree, k.amount, k.amountMax, k.liveMax);
            line(ctx, text, n);
        }
    n = ac_format(text, sizeof text, "%d ******************************************", toolId);
    line(ctx, text, n);
    n = ac_format(text, sizeof text, "%d process sizeclass summary", toolId);
    line(ctx, text, n);
    n = ac_format(text, sizeof text, "%d      szC;   nMalloc;     nFree;  act byte;  max byte;  max objs", toolId);
    line(ctx, text, n);
    for (int c = 0; c < SZC_CLASSES; ++c)
    {
        int32_t m = 0, f = 0, a = 0, am = 0, lm = 0;
        for (int s = 0; s < SZC_SLOTS; ++s)
        {
            const szC_counts k = szC_get(s, c);
            m += k.nMalloc;
            f += k.nFree;
            a += k.amount;
            /* Peaks of different slots need not fall together, so this sum is an upper bound:
               slots that peaked at 100 and 50 bytes at different times give 150. */
            am += k.amountMax;
            lm += k.liveMax;
        }
        if (m == 0 && f == 0 && a <= 0)
            continue;
        n = ac_format(text, sizeof text, "%d     % 4d;% 10d;% 10d;% 10d;% 10d;% 10d", toolId, c, m, f, a, am, lm);
        line(ctx, text, n);
    }
}
