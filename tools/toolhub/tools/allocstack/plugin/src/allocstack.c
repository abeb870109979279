/* liballocstack: records every allocation and release of the host by call
 * path; the command "dump" writes the tree since the previous dump and the
 * memory map to "/dev/shmem/<program>_<pid>_backtr.txt". */
#define _GNU_SOURCE
#include "allocstack.h"

#include <toolhub/toolhub_preload.h>

#include <plat/fd.h>
#include <plat/slog.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#define ALLOCSTACK_ASSERT(cond)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n",                                               \
                    "toolhub/tools/allocstack/plugin/src/allocstack", (unsigned)__LINE__);                             \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

#define ALLOCSTACK_CODE 0x1A04E22
/* Must equal sizeof(Trailer), two 32-bit words; it is added to each request and taken off the
   usable size told to the host. */
#define TRAILER_SIZE 8u
#define FILE_PATH_SIZE 1025

/* The C library's own entry points. Calling malloc or free for the real work would come back into
   the replacements below. */
extern void* __libc_malloc(size_t size);
extern void __libc_free(void* p);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_memalign(size_t align, size_t size);

/* The trailer: the leaf id, and the leaf's offset in the current region plus
 * one (0 for none); an id in the current range names a leaf of that region. */
typedef struct Trailer
{
    uint32_t id;
    uint32_t leaf;
} Trailer;

static unsigned verbosity;
/* Defaults; the constructor replaces them before the regions and the pool are sized from them. */
static unsigned memoryPages = 300, maxThreads = 10, stackDepth = 40;
static FILE* dumpFile;
static BacktraceTree tree;
static MemoryRegion regionA, regionB;
static DumpMemory pool;
/* Set once the tree and the pool are ready and cleared at exit. While it is 0, the functions below
   pass calls to the C library without touching the tree. */
static int recording;
/* Non-zero when the constructor stopped before setting anything up; the destructor then has
   nothing to undo. */
static int passive;
static char filePath[FILE_PATH_SIZE];
/* Set while this thread is inside the unwinder. The initial-exec model reads it at a fixed offset
   from the thread pointer, whereas a dynamic model may allocate on first use and so re-enter
   malloc. */
static __thread int unwinding __attribute__((tls_model("initial-exec")));

static const char usage[] = "allocstack - records the call paths of malloc, free and realloc (version 1.4.0)\n"
                            "  trigger a dump: allocstack --t proc=<name>,cmd=dump [<dump name>]\n"
                            "  (toolhub_ctrl: the command dump with a dump name)\n"
                            "  dump file: /dev/shmem/<program>_<pid>_backtr.txt, one item per line:\n"
                            "    MallocTree Version 1.4\n"
                            "    malloc <address> free <address>\n"
                            "    dump <name>\n"
                            "    <object> <virtual address> <relocation> <size>\n"
                            "    START <ms> END <ms>\n"
                            "    <level> <return address>\n"
                            "    <level> <return address> <calls> <largest> <smallest> <total> <frees> <freed bytes>\n"
                            "    0 0 <calls> ... (overflow: calls without a recorded path)\n"
                            "  all counters are 32 bits and wrap unnoticed\n"
                            "  prerequisites: the host linked dynamically against the C library, this library\n"
                            "  put in with LD_PRELOAD, toolhub running before the host starts\n"
                            "  settings (toolhub arguments or environment):\n"
                            "    ALLOCSTACK_VERBOSITY=0      above 2: debug messages\n"
                            "    ALLOCSTACK_MEMORY_PAGES=300 pages of 4096 bytes per tree, taken twice;\n"
                            "                                raise it when the overflow leaf grows\n"
                            "    ALLOCSTACK_MAX_THREADS=10   calls that record their stack at the same time\n"
                            "    ALLOCSTACK_STACK_DEPTH=40   return addresses per call\n"
                            "  warning: further preload libraries at the same time may disturb the system\n";

const char* get_tool_usage(void)
{
    return usage;
}

unsigned allocstack_get_verbosity(void)
{
    return verbosity;
}

/* The acquire load pairs with the release store in the constructor: whoever sees 1 also sees the
   finished tree and pool. */
static int isRecording(void)
{
    return __atomic_load_n(&recording, __ATOMIC_ACQUIRE);
}

/* glibc's usable size from the chunk header: its own malloc_usable_size is
 * replaced here, and looking the original up may allocate. */
static size_t _msize(void* p)
{
    size_t head = ((size_t*)p)[-1];
    size_t chunk = head & ~(size_t)7;
    return (head & 2) ? chunk - 2 * sizeof(size_t) : chunk - sizeof(size_t);
}

/* The trailer fills the last 8 usable bytes, so it can be found from the block alone. For
   malloc(10), 18 bytes are requested; with 24 usable the trailer starts at offset 16, behind the
   host's bytes. */
static Trailer* trailerOf(void* p, size_t usable)
{
    return (Trailer*)((char*)p + usable - TRAILER_SIZE);
}

/* Measured from the current region, so the tree mutex must be held since the leaf was obtained.
   The overflow leaf lies at offset 0 and yields 1, which keeps it apart from 0 for no leaf. */
static uint32_t leafOffset(TreeLeaf* leaf)
{
    return leaf ? (uint32_t)((uint8_t*)leaf - tree.current->base) + 1u : 0u;
}

static TreeLeaf* leafAt(uint32_t offset)
{
    return offset ? (TreeLeaf*)(tree.current->base + offset - 1u) : NULL;
}

/* A released block counted with the leaf that allocated it; the caller
 * holds the tree mutex. */
static void countRelease(const Trailer* t, size_t usable)
{
    TreeLeaf* leaf = NULL;
    /* a foreign block's trailer may be anything: stay inside the region */
    if (t->id >= tree.firstId && t->id < tree.nextId && t->leaf &&
        t->leaf - 1u + sizeof(TreeLeaf) + sizeof(LeafStats) <= getUsedMemory(tree.current))
    {
        TreeLeaf* own = leafAt(t->leaf);
        /* The leaf must carry the same id, which shows that the offset really leads to the start
           of that leaf. */
        if (own->id == t->id)
            leaf = own;
    }
    else
        leaf = tree.overflow;
    if (leaf)
    {
        LeafStats* s = leafStats(leaf);
        ++s->freeCount;
        s->freedBytes += (uint32_t)usable;
    }
}

/* Records one call with its path under the tree mutex (a release counted
 * in the same hold); the mutex stays held for the caller, which releases
 * it. The stack is read before the mutex is taken. */
static TreeLeaf* recordCall(size_t usable, const Trailer* released)
{
    /* an allocation inside the unwinder is counted without a path */
    uintptr_t* frames = unwinding ? NULL : getDumpMemory(&pool);
    unsigned count = 0;
    if (frames)
    {
        unwinding = 1;
        /* An allocation made in here re-enters recordCall and takes the mutex itself. With the
           mutex already held by this thread, that would deadlock. */
        int n = unw_backtrace((void**)frames, (int)stackDepth);
        unwinding = 0;
        count = n > 0 ? (unsigned)n : 0;
    }
    pthread_mutex_lock(&tree.mutex);
    /* Done before the insertion and in the same hold, so no switch can come between reading the
       trailer's leaf and counting the release. */
    if (released)
        countRelease(released, usable);
    TreeLeaf* leaf = insertIntoTree(&tree, frames, count, leafAccount, (void*)(uintptr_t)usable);
    /* The buffer goes back after the insertion has read it, since giving it back overwrites its
       first word. */
    if (frames)
        freeDumpMemory(&pool, frames);
    return leaf;
}

/* Marks a fresh block of the C library (usable size u) and records it. */
static void* finishBlock(void* block)
{
    if (!block)
        return NULL;
    size_t usable = _msize(block);
    Trailer* t = trailerOf(block, usable);
    if (!isRecording())
    {
        /* Cleared explicitly because the block may hold old bytes that look like a trailer. */
        t->id = 0;
        t->leaf = 0;
        return block;
    }
    TreeLeaf* leaf = recordCall(usable, NULL);
    t->id = leaf ? leaf->id : 0;
    /* Needs the mutex still held by recordCall: after a switch the offset would be taken from the
       wrong region. */
    t->leaf = leafOffset(leaf);
    pthread_mutex_unlock(&tree.mutex);
    return block;
}

/* Keeps the added trailer from wrapping the size round to a tiny request, and sets errno as a
   failed malloc does. */
static int sizeTooLarge(size_t size)
{
    if (size > SIZE_MAX - TRAILER_SIZE)
    {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size)
{
    if (sizeTooLarge(size))
        return NULL;
    return finishBlock(__libc_malloc(size + TRAILER_SIZE));
}

/* A release is recorded as a call with its own path and also counted at the leaf that allocated
   the block. A null pointer is not recorded. */
void free(void* p)
{
    if (!p)
    {
        __libc_free(p);
        return;
    }
    if (isRecording())
    {
        size_t usable = _msize(p);
        /* Must precede the real release: the trailer lies inside the block, which another thread
           may own right afterwards. */
        recordCall(usable, trailerOf(p, usable));
        pthread_mutex_unlock(&tree.mutex);
    }
    __libc_free(p);
}

/* Moves the data to a new block each time, even when shrinking, so it shows up in the tree as one
   allocation and one release. When the new block cannot be had, the old one stays valid and
   untouched. */
void* realloc(void* p, size_t size)
{
    if (!p)
        return malloc(size);
    if (size == 0)
    {
        free(p);
        return NULL;
    }
    if (size > 0x7FFFFFFFu)
    {
        errno = ENOMEM;
        return NULL;
    }
    /* Without the trailer, so that the old block's mark is not copied into the host's data. */
    size_t old = _msize(p) - TRAILER_SIZE;
    void* n = malloc(size);
    if (n)
    {
        memcpy(n, p, old < size ? old : size);
        free(p);
    }
    return n;
}

void* calloc(size_t count, size_t size)
{
    /* The division tests the product and the trailer together without overflowing. A size of 0
       skips it, since it would divide by zero. */
    if (size && count > (SIZE_MAX - TRAILER_SIZE) / size)
    {
        errno = ENOMEM;
        return NULL;
    }
    /* One element of the full length, so the trailer is part of the request; finishBlock writes it
       behind the bytes the host asked to have zeroed. */
    void* block = __libc_calloc(1, count * size + TRAILER_SIZE);
    return finishBlock(block);
}

void* memalign(size_t align, size_t size)
{
    if (sizeTooLarge(size))
        return NULL;
    /* With the mark at the end, the start keeps the alignment asked for; a header in front would
       shift it. */
    return finishBlock(__libc_memalign(align, size + TRAILER_SIZE));
}

int posix_memalign(void** out, size_t align, size_t size)
{
    /* A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16 and is
       refused. The error is returned, and the caller's pointer stays unchanged. */
    if (align < sizeof(void*) || (align & (align - 1)))
        return EINVAL;
    void* p = memalign(align, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* aligned_alloc(size_t align, size_t size)
{
    if (!align || (align & (align - 1)))
    {
        errno = EINVAL;
        return NULL;
    }
    return memalign(align, size);
}

void* valloc(size_t size)
{
    return memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

void* pvalloc(size_t size)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (size > SIZE_MAX - page)
    {
        errno = ENOMEM;
        return NULL;
    }
    /* Rounds up to whole pages, with one page for size 0: with pages of 4096 bytes, 5000 becomes
       8192. memalign adds the trailer on top of that. */
    return memalign(page, size ? (size + page - 1) / page * page : page);
}

/* Leaves out the trailer, because a host may write to all the bytes reported here. */
size_t malloc_usable_size(void* p)
{
    return p ? _msize(p) - TRAILER_SIZE : 0;
}

/* Writes the name and the memory map ahead of the tree, so a reader has the load addresses before
   the return addresses. Returns 0 on success and EOF when there is no file or the flush fails. */
int dump(char* name)
{
    const char* n = name && name[0] ? name : "unnamed";
    plat_slogf(ALLOCSTACK_CODE, PLAT_SLOG_NOTICE, "[allocstack] dump %s", n);
    if (!dumpFile)
        plat_slogf(ALLOCSTACK_CODE, PLAT_SLOG_ERROR, "[allocstack] dump file %s is not open", filePath);
    if (dumpFile)
    {
        fprintf(dumpFile, "dump %s\n", n);
        dumpMemMap(dumpFile, program_invocation_name);
    }
    /* Called without a file too: the trees are still switched, and the new one starts empty. */
    dumpTree(&tree, dumpFile, leafFunctionForDump);
    return dumpFile ? fflush(dumpFile) : EOF;
}

static int onDump(char* argument)
{
    return dump(argument);
}

/* With anyBase a prefix picks the base, so 0x10 reads as 16; otherwise digits are decimal. Text
   without a number reads as 0 and is then raised to lower. */
static unsigned setting(const char* name, unsigned fallback, unsigned lower, int anyBase)
{
    const char* text = preload_getenv(name, preload_arglist);
    unsigned value = text ? (unsigned)strtoul(text, NULL, anyBase ? 0 : 10) : fallback;
    return value < lower ? lower : value;
}

static void openDumpFile(void)
{
    snprintf(filePath, sizeof filePath, "/dev/shmem/%s_%d_backtr.txt", program_invocation_short_name, (int)getpid());
    if (verbosity > 2)
        plat_slogf(ALLOCSTACK_CODE, PLAT_SLOG_NOTICE, "[allocstack] DBG - full shm file path is %s", filePath);
    /* The file is emptied on opening, readable by its owner alone, closed on exec, and not opened
       through a symbolic link in the last path component. */
    int fd = plat_open(filePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    dumpFile = fdopen(fd, "w");
    if (!dumpFile)
    {
        /* fdopen did not take the descriptor over, so it has to be closed here. */
        plat_close(fd);
        return;
    }
    fprintf(dumpFile, "MallocTree Version 1.4\nmalloc %lX free %lX\n", (unsigned long)(uintptr_t)&malloc,
            (unsigned long)(uintptr_t)&free);
    /* Flushed at once, so the addresses of malloc and free are in the file before the first dump. */
    fflush(dumpFile);
}

/* Allocations made before this has run pass through unrecorded with an empty trailer. The settings
   come first, since the sizes of the regions and the pool depend on them. */
__attribute__((constructor)) static void allocstack_init(void)
{
    passive = toolhub_preload_action();
    if (passive)
        return;
    toolhub_add_command("dump", onDump);
    toolhub_register_library("allocstack");
    verbosity = setting("ALLOCSTACK_VERBOSITY", 0, 0, 1);
    memoryPages = setting("ALLOCSTACK_MEMORY_PAGES", 300, 2, 0);
    maxThreads = setting("ALLOCSTACK_MAX_THREADS", 10, 2, 0);
    stackDepth = setting("ALLOCSTACK_STACK_DEPTH", 40, 2, 0);
    initMemory(&regionA, memoryPages);
    initMemory(&regionB, memoryPages);
    /* initMemory leaves the start at 0, and region A becomes current without a reset, so its first
       period needs a start time here. */
    regionA.start = allocstackNowMs();
    initTree(&tree, &regionA, &regionB, sizeof(LeafStats), leafInit);
    initDumpMemory(&pool, stackDepth, maxThreads);
    /* the unwinder's first use allocates: not part of the tree */
    uintptr_t* frames = getDumpMemory(&pool);
    if (frames)
    {
        unw_backtrace((void**)frames, (int)stackDepth);
        freeDumpMemory(&pool, frames);
    }
    /* Comes after the tree, the pool and the unwinder are ready, as any thread may record from
       this point on. What openDumpFile allocates is therefore recorded. */
    __atomic_store_n(&recording, 1, __ATOMIC_RELEASE);
    openDumpFile();
    plat_slogf(ALLOCSTACK_CODE, PLAT_SLOG_NOTICE,
               "[allocstack] INFO version 1.4.0 - attached to PID(%d) stackdepth is %u, memory pages are %u, max. "
               "threads %u\n",
               (int)getpid(), stackDepth, memoryPages, maxThreads);
}

__attribute__((destructor)) static void allocstack_exit(void)
{
    if (passive)
        return;
    /* Cleared before the last dump, so calls that begin later, including those made by the dump
       itself and by fclose, go straight to the C library. */
    __atomic_store_n(&recording, 0, __ATOMIC_RELEASE);
    dump("terminating");
    if (verbosity > 2)
        plat_slogf(ALLOCSTACK_CODE, PLAT_SLOG_NOTICE, "[allocstack] DBG - %s", "allocstack_exit");
    if (dumpFile)
    {
        fflush(dumpFile);
        fclose(dumpFile);
        /* A dump requested after this finds no file instead of a closed one. */
        dumpFile = NULL;
    }
    toolhub_unregister_library("allocstack");
}
