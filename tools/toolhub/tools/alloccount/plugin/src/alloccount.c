/* liballoccount: replaces the host's allocator and, in the selected mode,
 * emits a kernel-trace event per call, counts per-thread totals, or counts
 * per thread and size class with limits that stop the process. */
#define _GNU_SOURCE
#include "alloccount.h"

#include "ac_text.h"
#include "szC_stats.h"

#include <toolhub/toolhub_commands.h>
#include <toolhub/toolhub_preload.h>

#include <plat/fd.h>
#include <plat/slog.h>
#include <plat/trace.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ALLOCCOUNT_CODE 0x1A04E22
#define TLS __attribute__((tls_model("initial-exec")))
#define LD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define ST(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)
#define CALLER() __builtin_return_address(0)

extern void* __libc_malloc(size_t size);
extern void __libc_free(void* p);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t align, size_t size);

enum
{
    MODE_NONE,
    MODE_TOTAL,
    MODE_SIZECLASS,
    MODE_TRACE
};
static const char* const modeNames[] = {"none", "total", "sizeclass", "trace only"};
static const char* const controlNames[] = {"continuous", "onSignalToggle"};

enum
{
    EV_MALLOC = 33,
    EV_REALLOC = 34,
    EV_CALLOC = 35,
    EV_FREE = 36,
    EV_MMAP = 37,
    EV_MUNMAP = 38,
    EV_STOP = 39,
    EV_DUMP = 40
};

/* Initialisation: 0 before the constructor (the platform layer may not be
 * constructed yet), 1 while it runs, 2 done. Until it is done every call is
 * served in mode "none": other threads cannot wait for it, since the
 * platform's own threads serve the registration it sends. */
static int initState;
static int currentMode;
static int selectedMode = MODE_TRACE;
static int startFlag;
static int controlMode;
static int dumpCounter;
static int passive;
static unsigned verbosity;

/* This thread is emitting an event: the platform's allocations meanwhile are
 * served in mode "none", so they count nowhere. */
static TLS __thread int inEvent;
static TLS __thread int slotPlusOne;
/* The slot its creator took for this thread. */
static TLS __thread int givenSlotPlusOne;
static unsigned nextSlot = 2;

/* The thread of each slot (the first one for slot 0) and its name. */
static pid_t slotTid[SZC_SLOTS];
static char slotName[SZC_SLOTS][16];

/* Mode "total": per slot. Each block ends in an 8-byte trailer whose last
 * byte, the tag, names its owner; the other seven are a check that tells a
 * block of this mode from one served in mode "none". */
static int32_t totAmount[SZC_SLOTS], totMax[SZC_SLOTS], totMalloc[SZC_SLOTS], totFree[SZC_SLOTS], totRealloc[SZC_SLOTS];

/* Mode "sizeclass": the 16 bytes before the payload. The header word holds
 * the block's usable size minus the requested size (bits 0-23) and the
 * owner's slot (24-31); offset leads from the payload back to the block (16,
 * or the alignment of an aligned block); check tells a block of this mode
 * from one made before the accounting started. */
typedef struct Prefix
{
    uint64_t check;
    uint32_t offset;
    uint32_t header;
} Prefix;
#define PREFIX_SIZE 16u
static uint64_t checkKey = 0x9E3779B97F4A7C15ull;
#define TRAILER_SIZE 8u
#define CHECK_BITS 0x00FFFFFFFFFFFFFFull

static const char usage[] =
    "alloccount - counts the allocations of a program per thread, or emits a kernel trace event per allocation\n"
    "  prerequisites: the host linked dynamically against the C library, this library loaded before every other\n"
    "  one (LD_PRELOAD)\n"
    "  modes, selected with MALLOC_G_ACMODE:\n"
    "    accu - total per thread: number of mallocs, frees, reallocs, current and largest amount\n"
    "    szC  - size class per thread and process: mallocs, frees, current and largest amount, largest number\n"
    "           of live objects\n"
    "    kev  - trace events only (the default): malloc, calloc, realloc, free, mmap64 and munmap\n"
    "  size classes: 0: 0-15 bytes, 1: 16-31, 2: 32-63, 3: 64-127, 4: 128-255, 5: 256-511, 6: 512-1023,\n"
    "    7: 1024-2047, 8: 2048-4095, 9: 4096-8191, 10: 8192-16383, 11: 16384-32767, 12: 32768-65535,\n"
    "    13: 65536-131071, 14: 131072-262143, 15: 262144-524287, 16: 524288-1048575, 17: 1048576-2097151,\n"
    "    18: 2097152-4194303, 19: 4194304-8388607, 20: 8388608 and more\n"
    "  dump the counters through toolhub's client: alloccount --t proc=<name>,cmd=dump\n"
    "  trace-only mode needs a running trace logger; event filters lengthen the recording\n";

const char* get_tool_usage(void)
{
    return usage;
}

/* ---- the C library's blocks ---- */

/* glibc's usable size from the chunk header: malloc_usable_size is replaced
 * here, and looking the original up may allocate. */
static size_t msize(const void* p)
{
    const size_t head = ((const size_t*)p)[-1];
    const size_t chunk = head & ~(size_t)7;
    return (head & 2) ? chunk - 2 * sizeof(size_t) : chunk - sizeof(size_t);
}

static uint32_t lo32(const void* p)
{
    return (uint32_t)(uintptr_t)p;
}

/* ---- threads ---- */

static int takeSlot(void)
{
    const unsigned n = __atomic_fetch_add(&nextSlot, 1u, __ATOMIC_RELAXED);
    if (n < SZC_SLOTS)
        return (int)n;
    ST(nextSlot, (unsigned)SZC_SLOTS); /* never wraps */
    return 0;
}

static int slotOf(void)
{
    const int s = slotPlusOne;
    if (__builtin_expect(s != 0, 1))
        return s - 1;
    const pid_t tid = (pid_t)syscall(SYS_gettid);
    int slot = 1;
    if (tid != getpid())
        slot = givenSlotPlusOne ? givenSlotPlusOne - 1 : takeSlot();
    pid_t none = 0;
    if (__atomic_compare_exchange_n(&slotTid[slot], &none, tid, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        prctl(PR_GET_NAME, slotName[slot], 0, 0, 0);
    slotPlusOne = slot + 1;
    return slot;
}

/* Slots follow the order in which threads are made, as thread ids do: the
 * creator takes the new thread's slot, so the threads that the library and
 * the platform make in the constructor come before the host's, however late
 * each first allocates. A thread made another way takes the next slot at its
 * first allocation. */
typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static CreateFn realCreate;

typedef struct Start
{
    void* (*fn)(void*);
    void* arg;
    int slot;
} Start;

static void* startThread(void* p)
{
    const Start s = *(Start*)p;
    __libc_free(p);
    givenSlotPlusOne = s.slot + 1;
    return s.fn(s.arg);
}

int pthread_create(pthread_t* th, const pthread_attr_t* attr, void* (*fn)(void*), void* arg)
{
    CreateFn create = __atomic_load_n(&realCreate, __ATOMIC_ACQUIRE);
    if (!create)
    {
        create = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
        if (!create)
            return EAGAIN;
        __atomic_store_n(&realCreate, create, __ATOMIC_RELEASE);
    }
    Start* s = LD(passive) ? NULL : __libc_malloc(sizeof *s);
    if (!s)
        return create(th, attr, fn, arg);
    s->fn = fn;
    s->arg = arg;
    s->slot = takeSlot();
    const int rc = create(th, attr, startThread, s);
    if (rc != 0)
        __libc_free(s);
    return rc;
}

/* A live thread's name now; a gone one keeps the name of its first
 * allocation. */
static void refreshNames(void)
{
    for (int s = 0; s < SZC_SLOTS; ++s)
    {
        const pid_t tid = LD(slotTid[s]);
        if (!tid)
            continue;
        char path[64];
        ac_format(path, sizeof path, "/proc/self/task/%d/comm", (int)tid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char name[16];
        const ssize_t n = read(fd, name, sizeof name - 1);
        close(fd);
        if (n <= 0)
            continue;
        size_t len = (size_t)n;
        if (name[len - 1] == '\n')
            --len;
        memcpy(slotName[s], name, len);
        slotName[s][len] = 0;
    }
}

static const char* nameOf(int slot)
{
    return slotName[slot];
}

/* ---- events ---- */

/* Events only once the platform layer is constructed, and none from the
 * platform's own allocations while it records one. While the node does not
 * record, the state word is all an event costs. */
static int recording(void)
{
    if (inEvent || !__atomic_load_n(&initState, __ATOMIC_RELAXED))
        return 0;
    int* err = &errno;
    const int saved = *err;
    inEvent = 1;
    const int on = plat_trace_state() & PLAT_TRACE_STATE_RECORDING;
    inEvent = 0;
    *err = saved;
    return on;
}

static void emitWords(int code, const uint32_t* words, unsigned count)
{
    if (!recording())
        return;
    const int saved = errno;
    inEvent = 1;
    plat_trace_event(PLAT_NTO_TRACE_INSERTCUSEREVENT, code, words, count * 4u);
    inEvent = 0;
    errno = saved;
}

static void emitSimple(int code, int a, int b)
{
    if (!recording())
        return;
    const int saved = errno;
    inEvent = 1;
    plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, code, a, b);
    inEvent = 0;
    errno = saved;
}

static void event3(int code, const void* caller, size_t size, const void* block)
{
    const uint32_t w[3] = {lo32(caller), (uint32_t)size, lo32(block)};
    emitWords(code, w, 3);
}

static void event34(const void* caller, size_t size, const void* block, size_t oldSize, const void* old)
{
    const uint32_t w[5] = {lo32(caller), (uint32_t)size, lo32(block), (uint32_t)oldSize, lo32(old)};
    emitWords(EV_REALLOC, w, 5);
}

/* ---- stop ---- */

static void forceFault(int slot)
{
    emitSimple(EV_STOP, slot, 0);
    ac_print(1, ">>>>> forcing segment violation\n");
    raise(SIGSEGV);
}

/* ---- modes ---- */

static inline int enterMode(void)
{
    if (__builtin_expect(__atomic_load_n(&initState, __ATOMIC_ACQUIRE) == 2, 1))
        return LD(currentMode);
    return MODE_NONE;
}

/* The mode of an allocation: "none" for the platform's own while this
 * thread emits an event. */
static inline int allocMode(void)
{
    return inEvent ? MODE_NONE : enterMode();
}

static int sizeTooLarge(size_t size, size_t extra)
{
    if (size > SIZE_MAX - extra)
    {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

/* Mode "total": the trailer at the end of each block names its owner. */

static uint64_t* trailerOf(void* b, size_t u)
{
    return (uint64_t*)((char*)b + u - TRAILER_SIZE);
}

static void setTrailer(void* b, size_t u, int slot)
{
    *trailerOf(b, u) = ((checkKey ^ (uint64_t)(uintptr_t)b) & CHECK_BITS) | (uint64_t)(unsigned)slot << 56;
}

/* The owner of a block of this mode, -1 for one served in mode "none". */
static int trailerOwner(void* b, size_t u)
{
    if (u < TRAILER_SIZE)
        return -1;
    const uint64_t t = *trailerOf(b, u);
    return ((t ^ checkKey ^ (uint64_t)(uintptr_t)b) & CHECK_BITS) ? -1 : (int)(t >> 56);
}

static void totalCount(int slot, size_t u)
{
    ST(totMalloc[slot], totMalloc[slot] + 1);
    const int32_t a = totAmount[slot] + (int32_t)u;
    ST(totAmount[slot], a);
    if (a > totMax[slot])
        ST(totMax[slot], a);
}

static void totalUncount(int owner, size_t u)
{
    ST(totFree[owner], totFree[owner] + 1);
    ST(totAmount[owner], totAmount[owner] - (int32_t)u);
}

/* Counts and tags a fresh block of the C library. */
static void* totalTake(const void* caller, void* b, size_t size, int code, int slot)
{
    const size_t u = msize(b);
    if (verbosity > 5)
        ac_print(1, "[MEM_STATS] preaccount tid(%d) %d\n", slot, LD(totAmount[slot]));
    totalCount(slot, u);
    setTrailer(b, u, slot);
    if (verbosity > 4)
        ac_print(1, "A+ % 5d - % 6d % 6d\n", slot, (int)size, (int)u);
    event3(code, caller, u, b);
    return b;
}

static void totalStop(int slot, size_t size)
{
    ac_print(1, "!! STOP: malloc failed in tid %d for an object of size %d\nDo a SIGSEGV to get stack!\n", slot,
             (int)size);
    forceFault(slot);
}

static void* totalMalloc(const void* caller, size_t size)
{
    if (sizeTooLarge(size, TRAILER_SIZE))
        return NULL;
    const int slot = slotOf();
    void* b = __libc_malloc(size + TRAILER_SIZE);
    if (!b)
    {
        totalStop(slot, size);
        return NULL;
    }
    return totalTake(caller, b, size, EV_MALLOC, slot);
}

static void totalFree(const void* caller, void* p)
{
    if (!p)
    {
        event3(EV_FREE, caller, 0, NULL);
        __libc_free(p);
        return;
    }
    const size_t u = msize(p);
    const int owner = trailerOwner(p, u);
    if (owner >= 0)
    {
        totalUncount(owner, u);
        *trailerOf(p, u) = 0; /* a stale trailer never names a later block */
        if (verbosity > 4)
            ac_print(1, "A- %d - %d\n", owner, (int)u);
    }
    event3(EV_FREE, caller, u, p);
    __libc_free(p);
}

static void* totalRealloc(const void* caller, void* p, size_t size)
{
    const int slot = slotOf();
    ST(totRealloc[slot], totRealloc[slot] + 1);
    if (!p)
        return totalMalloc(caller, size);
    if (size == 0)
    {
        totalFree(caller, p);
        return NULL;
    }
    if (sizeTooLarge(size, TRAILER_SIZE))
        return NULL;
    const size_t old = msize(p);
    const int owner = trailerOwner(p, old);
    const uint64_t trailer = owner >= 0 ? *trailerOf(p, old) : 0;
    if (owner >= 0)
        *trailerOf(p, old) = 0; /* the C library may free the block in a move */
    void* n = __libc_realloc(p, size + TRAILER_SIZE);
    if (!n)
    {
        if (owner >= 0)
            *trailerOf(p, old) = trailer;
        event34(caller, 0, NULL, old, p);
        return NULL;
    }
    /* in place or moved: glibc moves without the process's malloc and free,
     * so both count here */
    const size_t u = msize(n);
    if (owner >= 0)
        totalUncount(owner, old);
    totalCount(slot, u);
    if (verbosity > 4)
        ac_print(1, "Ar % 5d  % 5d  -  % 6d  % 5d\n", owner, slot, (int)old, (int)u);
    setTrailer(n, u, slot);
    event34(caller, u, n, old, p);
    return n;
}

/* Mode "sizeclass": the prefix before each payload. */

static Prefix* prefixOf(void* payload)
{
    return (Prefix*)((char*)payload - PREFIX_SIZE);
}

static int ownBlock(void* payload)
{
    const Prefix* pf = prefixOf(payload);
    return pf->check == (checkKey ^ (uint64_t)(uintptr_t)payload) && pf->offset >= PREFIX_SIZE;
}

static void szcListLine(void* ctx, const char* line, size_t len);

/* Counts a fresh block b of the C library for size bytes at the payload
 * offset off; the payload. */
static void* szcTake(const void* caller, void* b, size_t size, size_t off, int code, int slot)
{
    const int cls = szC_size_class(size);
    const size_t u = msize(b);
    const size_t d = u - size;
    if (d >= (1u << 24))
        szC_set_overflow();
    char* payload = (char*)b + off;
    Prefix* pf = prefixOf(payload);
    pf->check = checkKey ^ (uint64_t)(uintptr_t)payload;
    pf->offset = (uint32_t)off;
    pf->header = (uint32_t)(d & 0xFFFFFFu) | (uint32_t)slot << 24;
    int after = 0, amount = 0, live = 0;
    const int full = szC_count_malloc(slot, cls, size, &after, &amount, &live);
    if (verbosity > 4)
        ac_print(1, "A+ % 5d  % 5d  -  % 6d  % 5d\n", (int)size, cls, amount, live);
    if (full)
    {
        ac_print(1, "STOP: tid %d has more than %d objects of sizeclass %d allocated but not freed!\n", slot, after,
                 cls);
        int out = -1;
        szC_write_list(LD(own_tool_id), (int)getpid(), nameOf, szcListLine, &out);
        forceFault(slot);
    }
    const int watch = szC_watch_tid();
    if (watch == 0 || watch == slot)
        ac_print(1, "A+ %08x % 8d % 5d % 5d\n", lo32(b), (int)size, slot, cls);
    event3(code, caller, size, payload);
    return payload;
}

static void szcStop(int slot, size_t size)
{
    ac_print(1,
             "!! STOP: malloc failed in tid %d for an object of size %d (size class %d)\nDo a SIGSEGV to get "
             "stack!\n",
             slot, (int)size, szC_size_class(size));
    forceFault(slot);
}

static void* szcMalloc(const void* caller, size_t size)
{
    if (sizeTooLarge(size, PREFIX_SIZE))
        return NULL;
    const int slot = slotOf();
    void* b = __libc_malloc(size + PREFIX_SIZE);
    if (!b)
    {
        szcStop(slot, size);
        return NULL;
    }
    return szcTake(caller, b, size, PREFIX_SIZE, EV_MALLOC, slot);
}

/* The requested size, block and owner of an own payload. */
static size_t szcSize(void* payload, void** block, int* owner)
{
    const Prefix* pf = prefixOf(payload);
    *block = (char*)payload - pf->offset;
    *owner = (int)(pf->header >> 24);
    return msize(*block) - (pf->header & 0xFFFFFFu);
}

static void szcFree(const void* caller, void* p)
{
    if (!p)
    {
        event3(EV_FREE, caller, 0, NULL);
        __libc_free(p);
        return;
    }
    if (!ownBlock(p))
    {
        /* made before the accounting started: nothing counted it */
        event3(EV_FREE, caller, msize(p), p);
        __libc_free(p);
        return;
    }
    void* b;
    int owner;
    const size_t size = szcSize(p, &b, &owner);
    const int cls = szC_size_class(size);
    const int watch = szC_watch_tid();
    if (watch == 0 || watch == owner)
        ac_print(1, "A- %08x % 8d % 5d % 5d\n", lo32(b), (int)size, slotOf(), owner);
    szC_count_free(owner, cls, size);
    if (verbosity > 4)
        ac_print(1, "A- % 5d  % 5d\n", (int)size, cls);
    prefixOf(p)->check = 0; /* a stale check never names a later block */
    event3(EV_FREE, caller, size, p);
    __libc_free(b);
}

static void* szcRealloc(const void* caller, void* p, size_t size)
{
    if (!p)
        return szcMalloc(caller, size);
    if (size == 0)
    {
        szcFree(caller, p);
        return NULL;
    }
    if (sizeTooLarge(size, PREFIX_SIZE))
        return NULL;
    const int slot = slotOf();
    if (!ownBlock(p))
    {
        const size_t old = msize(p);
        void* n = szcMalloc(caller, size);
        if (n)
        {
            memcpy(n, p, old < size ? old : size);
            __libc_free(p);
        }
        event34(caller, size, n, old, p);
        return n;
    }
    void* b;
    int owner;
    const size_t old = szcSize(p, &b, &owner);
    void* n = p;
    void* nb = b;
    if (size == old)
    {
        if (owner != slot)
        {
            const int cls = szC_size_class(size);
            int amount = 0, live = 0;
            szC_count_move(owner, slot, cls, size, &amount, &live);
            if (verbosity > 4)
                ac_print(1, "Ar % 5d  % 5d  -  % 6d  % 5d\n", (int)size, cls, amount, live);
            Prefix* pf = prefixOf(p);
            pf->header = (pf->header & 0xFFFFFFu) | (uint32_t)slot << 24;
        }
    }
    else
    {
        n = szcMalloc(caller, size);
        if (n)
        {
            nb = (char*)n - prefixOf(n)->offset;
            memcpy(n, p, old < size ? old : size);
            szcFree(caller, p);
        }
    }
    const int watch = szC_watch_tid();
    if (watch == 0 || watch == slot)
        ac_print(1, "Ar %08x % 8d % 5d %08x\n", lo32(n ? nb : NULL), (int)size, slot, lo32(b));
    event34(caller, size, n, old, p);
    return n;
}

/* Whether the block carries the state of the mode. */
static int ownedBlock(int mode, void* p)
{
    if (mode == MODE_TOTAL)
        return trailerOwner(p, msize(p)) >= 0;
    if (mode == MODE_SIZECLASS)
        return ownBlock(p);
    return 0;
}

/* Mode "trace only". */

static void* traceTake(const void* caller, void* b, int code)
{
    event3(code, caller, b ? msize(b) : 0, b);
    return b;
}

static void traceFree(const void* caller, void* p)
{
    event3(EV_FREE, caller, p ? msize(p) : 0, p);
    __libc_free(p);
}

static void* traceRealloc(const void* caller, void* p, size_t size)
{
    if (!p)
        return traceTake(caller, __libc_malloc(size), EV_MALLOC);
    if (size == 0)
    {
        traceFree(caller, p);
        return NULL;
    }
    const size_t old = msize(p);
    void* n = __libc_realloc(p, size);
    event34(caller, n ? msize(n) : 0, n, old, p);
    return n;
}

/* ---- the replaced functions ---- */

static void memStats(const char* what, int mode, const char* fmt, long a, long b)
{
    char args[64];
    ac_format(args, sizeof args, fmt, (int)a, (int)b);
    ac_print(1, "[MEM_STATS] %s pid(%d), tid(%d) - %s[%d](%s)\n", what, (int)getpid(), slotOf(), what, mode, args);
}

void* malloc(size_t size)
{
    const void* caller = CALLER();
    const int mode = allocMode();
    if (verbosity > 3)
        memStats("malloc", mode, "%d", (long)size, 0);
    switch (mode)
    {
    case MODE_TOTAL:
        return totalMalloc(caller, size);
    case MODE_SIZECLASS:
        return szcMalloc(caller, size);
    case MODE_TRACE:
        return traceTake(caller, __libc_malloc(size), EV_MALLOC);
    default:
        return __libc_malloc(size);
    }
}

void free(void* p)
{
    const void* caller = CALLER();
    const int mode = enterMode();
    if (verbosity > 3)
        ac_print(1, "[MEM_STATS] free pid(%d), tid(%d) - free[%d](%p)\n", (int)getpid(), slotOf(), mode, p);
    switch (mode)
    {
    case MODE_TOTAL:
        totalFree(caller, p);
        return;
    case MODE_SIZECLASS:
        szcFree(caller, p);
        return;
    case MODE_TRACE:
        traceFree(caller, p);
        return;
    default:
        __libc_free(p);
    }
}

void* realloc(void* p, size_t size)
{
    const void* caller = CALLER();
    int mode = enterMode();
    /* the platform's blocks while an event is emitted stay its own */
    if (inEvent && (!p || !ownedBlock(mode, p)))
        mode = MODE_NONE;
    if (verbosity > 3)
        ac_print(1, "[MEM_STATS] realloc pid(%d), tid(%d) - realloc[%d](%p, %d)\n", (int)getpid(), slotOf(), mode, p,
                 (int)size);
    switch (mode)
    {
    case MODE_TOTAL:
        return totalRealloc(caller, p, size);
    case MODE_SIZECLASS:
        return szcRealloc(caller, p, size);
    case MODE_TRACE:
        return traceRealloc(caller, p, size);
    default:
        return __libc_realloc(p, size);
    }
}

void* calloc(size_t count, size_t size)
{
    const void* caller = CALLER();
    const int mode = allocMode();
    if (verbosity > 3)
        memStats("calloc", mode, "%d, %d", (long)count, (long)size);
    if (size && count > SIZE_MAX / size)
    {
        errno = ENOMEM;
        return NULL;
    }
    const size_t n = count * size;
    void* b;
    switch (mode)
    {
    case MODE_TOTAL:
        if (sizeTooLarge(n, TRAILER_SIZE))
            return NULL;
        b = __libc_calloc(1, n + TRAILER_SIZE);
        if (!b)
        {
            event3(EV_CALLOC, caller, 0, NULL);
            return NULL;
        }
        return totalTake(caller, b, n, EV_CALLOC, slotOf());
    case MODE_SIZECLASS:
        if (sizeTooLarge(n, PREFIX_SIZE))
            return NULL;
        b = __libc_calloc(1, n + PREFIX_SIZE);
        if (!b)
        {
            event3(EV_CALLOC, caller, 0, NULL);
            return NULL;
        }
        return szcTake(caller, b, n, PREFIX_SIZE, EV_CALLOC, slotOf());
    case MODE_TRACE:
        return traceTake(caller, __libc_calloc(count, size), EV_CALLOC);
    default:
        return __libc_calloc(count, size);
    }
}

/* An aligned block with the mode's state: the tag at its end, or the
 * prefix in front of a payload that starts at the alignment. */
static void* alignedAlloc(const void* caller, size_t align, size_t size)
{
    const int mode = allocMode();
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* b;
    switch (mode)
    {
    case MODE_TOTAL:
        if (sizeTooLarge(size, TRAILER_SIZE))
            return NULL;
        b = __libc_memalign(align, size + TRAILER_SIZE);
        return b ? totalTake(caller, b, size, EV_MALLOC, slotOf()) : NULL;
    case MODE_SIZECLASS:
    {
        const size_t off = align > PREFIX_SIZE ? align : PREFIX_SIZE;
        if (sizeTooLarge(size, off))
            return NULL;
        b = __libc_memalign(align, size + off);
        return b ? szcTake(caller, b, size, off, EV_MALLOC, slotOf()) : NULL;
    }
    case MODE_TRACE:
        return traceTake(caller, __libc_memalign(align, size), EV_MALLOC);
    default:
        return __libc_memalign(align, size);
    }
}

static int powerOfTwo(size_t v)
{
    return v && !(v & (v - 1));
}

void* memalign(size_t align, size_t size)
{
    if (!powerOfTwo(align))
    {
        errno = EINVAL;
        return NULL;
    }
    return alignedAlloc(CALLER(), align, size);
}

int posix_memalign(void** out, size_t align, size_t size)
{
    if (align < sizeof(void*) || !powerOfTwo(align))
        return EINVAL;
    const int saved = errno;
    void* p = alignedAlloc(CALLER(), align, size);
    errno = saved;
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* aligned_alloc(size_t align, size_t size)
{
    if (!powerOfTwo(align))
    {
        errno = EINVAL;
        return NULL;
    }
    return alignedAlloc(CALLER(), align, size);
}

void* valloc(size_t size)
{
    return alignedAlloc(CALLER(), (size_t)sysconf(_SC_PAGESIZE), size);
}

void* pvalloc(size_t size)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (size > SIZE_MAX - page)
    {
        errno = ENOMEM;
        return NULL;
    }
    return alignedAlloc(CALLER(), page, size ? (size + page - 1) / page * page : page);
}

size_t malloc_usable_size(void* p)
{
    if (!p)
        return 0;
    const int mode = enterMode();
    if (mode == MODE_TOTAL && ownedBlock(mode, p))
        return msize(p) - TRAILER_SIZE;
    if (mode == MODE_SIZECLASS && ownedBlock(mode, p))
        return msize((char*)p - prefixOf(p)->offset) - prefixOf(p)->offset;
    return msize(p);
}

/* Mapping and unmapping go to the kernel directly, in every mode. */
static void* mapped(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    void* r = (void*)syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
    if (r == MAP_FAILED)
        return r;
    const uint32_t w[8] = {(uint32_t)getpid(), lo32(r), (uint32_t)length, (uint32_t)flags, (uint32_t)prot,
                           (uint32_t)fd,       0u,      (uint32_t)offset};
    emitWords(EV_MMAP, w, 8);
    if (verbosity > 3)
        ac_print(1, "[MEM_STATS] pid(%d), tid(%d) - mmap(%p, %d, %d, %d)\n", (int)getpid(), slotOf(), addr, (int)length,
                 prot, flags);
    return r;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return mapped(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    return mapped(addr, length, prot, flags, fd, (off_t)offset);
}

int munmap(void* addr, size_t length)
{
    const uint32_t w[3] = {(uint32_t)getpid(), lo32(addr), (uint32_t)length};
    emitWords(EV_MUNMAP, w, 3);
    if (verbosity > 3)
        ac_print(1, "[MEM_STATS] munmap pid(%d), tid(%d) - munmap(%p, %d)\n", (int)getpid(), slotOf(), addr,
                 (int)length);
    return (int)syscall(SYS_munmap, addr, length);
}

/* ---- counters of a thread ---- */

int32_t alloccount_get_nbyte_for_tid(int tid)
{
    if (tid < 0 || tid >= SZC_SLOTS)
        return -1;
    switch (LD(currentMode))
    {
    case MODE_TOTAL:
        return LD(totAmount[tid]);
    case MODE_SIZECLASS:
        return szC_bytes(tid);
    default:
        return -1;
    }
}

int32_t alloccount_get_nbytes(void)
{
    return alloccount_get_nbyte_for_tid(slotOf());
}

/* ---- the dump ---- */

/* A line of a list: to toolhub's input device (*ctx), else to standard
 * output, where each gets its newline. */
static void szcListLine(void* ctx, const char* line, size_t len)
{
    const int fd = *(int*)ctx;
    if (fd >= 0)
    {
        if (plat_write(fd, line, len) < 0)
            return; /* toolhub went away: the rest goes nowhere either */
        return;
    }
    char text[700];
    const size_t n = ac_format(text, sizeof text, len && line[len - 1] == '\n' ? "%s" : "%s\n", line);
    ssize_t w = write(1, text, n);
    (void)w;
}

static void totalList(int fd)
{
    const int32_t id = LD(own_tool_id);
    char line[600];
    size_t n = ac_format(line, sizeof line,
                         "%d ThreadName;\t  Tid;    nMalloc;     nFree;  nRealloc;   amount; amountMax\n", id);
    szcListLine(&fd, line, n);
    for (int s = 0; s < SZC_SLOTS; ++s)
    {
        if (LD(totMalloc[s]) <= 0)
            continue;
        n = ac_format(line, sizeof line, "%d [%d] %s;\t% 4d;% 10d;% 10d;% 10d;% 10d;% 10d\n", id, (int)getpid(),
                      nameOf(s), s, LD(totMalloc[s]), LD(totFree[s]), LD(totRealloc[s]), LD(totAmount[s]),
                      LD(totMax[s]));
        szcListLine(&fd, line, n);
    }
}

void dump_accounts(void)
{
    __atomic_add_fetch(&dumpCounter, 1, __ATOMIC_RELAXED);
    int fd = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_ERROR, "[alloccount] error %d in creating dump file", errno);
    refreshNames();
    switch (selectedMode)
    {
    case MODE_TOTAL:
        totalList(fd);
        break;
    case MODE_SIZECLASS:
        szC_write_list(LD(own_tool_id), (int)getpid(), nameOf, szcListLine, &fd);
        break;
    default:
        if (verbosity)
            plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_NOTICE, "[alloccount] no accounting available - trace only mode");
        break;
    }
    if (fd > 2)
        plat_close(fd);
}

static int onDump(char* argument)
{
    (void)argument;
    if (verbosity)
        plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_NOTICE, "[alloccount] dump trace - process: %d", (int)getpid());
    emitSimple(EV_DUMP, (int)getpid(), LD(currentMode) | selectedMode << 8 | controlMode << 16);
    dump_accounts();
    return 0;
}

/* ---- initialisation and termination ---- */

static void init_accu_accounting(void)
{
    if (verbosity > 0)
        ac_print(1, "[MEM_STATS] init_accu_accounting\n");
    memset(totAmount, 0, sizeof totAmount);
    memset(totMax, 0, sizeof totMax);
    memset(totMalloc, 0, sizeof totMalloc);
    memset(totFree, 0, sizeof totFree);
    memset(totRealloc, 0, sizeof totRealloc);
}

static int selectMode(void)
{
    const char* word = preload_getenv("MALLOC_G_ACMODE", preload_arglist);
    if (!word)
        return MODE_TRACE;
    if (strcasecmp(word, "szC") == 0)
        return MODE_SIZECLASS;
    if (strcasecmp(word, "accu") == 0)
        return MODE_TOTAL;
    if (strcasecmp(word, "kev") == 0)
        return MODE_TRACE;
    plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_NOTICE, "[alloccount] - '%s' is not supported, using default", word);
    return MODE_TRACE;
}

/* Runs in the constructor: the first allocation calls come from the C++
 * run time's start-up, before the platform layer it registers through is
 * constructed. */
static void alloccount_init(void)
{
    /* The platform sets up its node's trace state at the first query, under
     * its own locks; a query from inside an allocation that the platform
     * makes while it holds them would wait for itself. It is set up here,
     * before anything is counted or traced. */
    const int saved = errno;
    (void)plat_trace_state();
    errno = saved;
    __atomic_store_n(&initState, 1, __ATOMIC_RELEASE);
    passive = toolhub_preload_action();
    if (!passive)
    {
        checkKey ^= (uint64_t)(uintptr_t)&checkKey;
        toolhub_add_command("dump", onDump);
        toolhub_register_library("alloccount");
        const char* v = preload_getenv("MALLOC_G_VERBOSITY", preload_arglist);
        verbosity = v ? (unsigned)strtoul(v, NULL, 0) : 0;
        if (verbosity)
            plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_NOTICE, "[alloccount] alloccount_init");
        init_szC_accounting(verbosity, getenv("MALLOC_WATCH_TID"), getenv("MALLOC_LIMITS"));
        init_accu_accounting();
        startFlag = 1;
        controlMode = 0;
        const char* op = preload_getenv("MALLOC_G_OPMODE", preload_arglist);
        if (op)
            plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_NOTICE,
                       "[alloccount] INFO - OPMODE %s is currently no more supported", op);
        selectedMode = selectMode();
        ST(currentMode, startFlag ? selectedMode : MODE_NONE);
        if (verbosity)
            plat_slogf(ALLOCCOUNT_CODE, PLAT_SLOG_NOTICE,
                       "[alloccount] alloccount\n -start: %s\n -mode : %s\n -crtl : %s\n -verbose level %d\n", "on",
                       modeNames[selectedMode], controlNames[controlMode], (int)verbosity);
    }
    __atomic_store_n(&initState, 2, __ATOMIC_RELEASE);
}

__attribute__((constructor)) static void alloccount_load(void)
{
    alloccount_init();
}

static void* finalDump(void* arg)
{
    (void)arg;
    dump_accounts();
    return NULL;
}

/* The last list comes from a thread of its own: the main thread's
 * thread-locals, the platform layer's among them, are gone here. */
__attribute__((destructor)) static void alloccount_exit(void)
{
    if (passive || __atomic_load_n(&initState, __ATOMIC_ACQUIRE) != 2)
        return;
    pthread_t th;
    if (pthread_create(&th, NULL, finalDump, NULL) == 0)
        pthread_join(th, NULL);
    toolhub_unregister_library("alloccount");
}
