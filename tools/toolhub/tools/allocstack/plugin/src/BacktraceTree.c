/*
 * Keeps the call paths of recorded calls as a tree of return addresses, outermost caller at the
 * root, with counters in a leaf at each path's innermost node. Nodes and leaves are cut one after
 * another from the current of two mapped regions and are given up together when that region is
 * reset. insertIntoTree, run under the tree mutex, looks in a small path cache, then walks the
 * tree, and falls back to an overflow leaf when no path can be stored. dumpTree swaps the regions
 * under the mutex and prints the old one without it, so recording goes on meanwhile. The pool of
 * stack buffers works apart from that mutex, by atomic exchanges on its head.
 */
#define _GNU_SOURCE
#include "BacktraceTree.h"

#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#define TREE_ASSERT(cond)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n",                                               \
                    "toolhub/tools/allocstack/plugin/src/BacktraceTree", (unsigned)__LINE__);                          \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

/* Sizes are rounded up to this, so that pointers and 64-bit words in a region stay aligned: 13
   becomes (13 + 7) & ~7 = 16. */
#define ITEM_ALIGN 8u

/* Monotonic, so setting the wall clock does not disturb it. Cut to 32 bits, the value starts again
   from 0 after 2^32 ms, about 49.7 days. */
uint32_t allocstackNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

/* Takes pages straight from the kernel, zero-filled, and turns MAP_FAILED into null so that
   callers test for one value. */
static void* mapPages(size_t bytes)
{
    void* p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}

/* With zero pages or a failed mapping, base is null and size 0, and getMemory then refuses every
   request. The start time stays 0 until the caller or resetMemory sets it. */
void initMemory(MemoryRegion* region, unsigned pages)
{
    TREE_ASSERT(region);
    size_t bytes = (size_t)pages * ALLOCSTACK_PAGE_SIZE;
    region->base = bytes ? mapPages(bytes) : NULL;
    region->size = region->base ? bytes : 0;
    region->next = region->base;
    region->start = 0;
}

void* getMemory(MemoryRegion* region, size_t size)
{
    TREE_ASSERT(region);
    size = (size + ITEM_ALIGN - 1) & ~(size_t)(ITEM_ALIGN - 1);
    /* Both tests compare without adding to next, so nothing can overflow. An item ending exactly
       at the region's end is refused too: in 8192 bytes with 8168 used, 24 more give 8168 >= 8168
       and null. */
    if (!region->base || size >= region->size || (size_t)(region->next - region->base) >= region->size - size)
        return NULL;
    void* p = region->next;
    region->next += size;
    return p;
}

/* Gives up all items at once by moving next back. The bytes are not cleared, so pointers into the
   region must be dropped first and new items must set their own fields. */
void resetMemory(MemoryRegion* region, uint32_t start)
{
    TREE_ASSERT(region);
    region->next = region->base;
    region->start = start;
}

size_t getUsedMemory(MemoryRegion* region)
{
    TREE_ASSERT(region);
    return (size_t)(region->next - region->base);
}

void initDumpMemory(DumpMemory* pool, unsigned depth, unsigned threads)
{
    TREE_ASSERT(pool);
    size_t buffer = (size_t)depth * sizeof(uintptr_t);
    size_t bytes = buffer * threads;
    /* Rounding up to whole pages can yield more buffers than asked for: depth 40 with 8-byte
       addresses is 320 bytes, 10 threads need 3200, the mapping is 4096 and holds 12. */
    bytes = (bytes + ALLOCSTACK_PAGE_SIZE - 1) / ALLOCSTACK_PAGE_SIZE * ALLOCSTACK_PAGE_SIZE;
    pool->depth = depth;
    pool->head = 0;
    pool->buffer = buffer;
    pool->base = bytes && buffer ? mapPages(bytes) : NULL;
    pool->size = pool->base ? bytes : 0;
    if (!pool->base)
        return;
    /* linked through their first word, the lowest first */
    size_t count = pool->size / buffer;
    /* Buffer numbers start at 1 and must fit the low 32 bits of head, with 0 kept for the end of
       the list. */
    if (count > UINT32_MAX - 1)
        count = UINT32_MAX - 1;
    for (size_t i = 0; i < count; ++i)
        *(uint64_t*)(pool->base + i * buffer) = i + 1 < count ? i + 2 : 0;
    pool->head = 1;
}

/* Turns a number from the list into its address. The number must not be 0, which stands for no
   buffer. */
static uint64_t* bufferAt(DumpMemory* pool, uint64_t number)
{
    return (uint64_t*)(pool->base + (size_t)(number - 1) * pool->buffer);
}

/* Pops the top buffer, or returns null at once when all are taken; it does not wait. The caller
   gives the buffer back with freeDumpMemory. */
uintptr_t* getDumpMemory(DumpMemory* pool)
{
    TREE_ASSERT(pool);
    uint64_t head = __atomic_load_n(&pool->head, __ATOMIC_ACQUIRE);
    for (;;)
    {
        const uint64_t top = head & 0xFFFFFFFFu;
        if (!top)
            return NULL;
        /* may be another taker's by now: the exchange then fails */
        const uint64_t next = __atomic_load_n(bufferAt(pool, top), __ATOMIC_RELAXED) & 0xFFFFFFFFu;
        /* The change count in the high half goes up with each exchange, here and in
           freeDumpMemory, so a head seen before does not come back with the same value when the
           same buffer returns to the top. */
        const uint64_t want = ((head >> 32) + 1) << 32 | next;
        /* The weak form may fail without cause, which the loop absorbs. A failure also loads the
           present head into head, so the next round starts from fresh data. */
        if (__atomic_compare_exchange_n(&pool->head, &head, want, 1, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return (uintptr_t*)bufferAt(pool, top);
    }
}

void freeDumpMemory(DumpMemory* pool, uintptr_t* buffer)
{
    TREE_ASSERT(pool && buffer);
    /* The number follows from the distance to base: with 320-byte buffers, one at base + 640 is
       number 640 / 320 + 1 = 3. */
    const uint64_t number = (uint64_t)((uint8_t*)buffer - pool->base) / pool->buffer + 1;
    uint64_t head = __atomic_load_n(&pool->head, __ATOMIC_ACQUIRE);
    for (;;)
    {
        /* The link must be in place before the exchange publishes the buffer, and is written anew
           in each round because head may have changed. It overwrites the first stored address. */
        __atomic_store_n((uint64_t*)buffer, head & 0xFFFFFFFFu, __ATOMIC_RELAXED);
        const uint64_t want = ((head >> 32) + 1) << 32 | number;
        if (__atomic_compare_exchange_n(&pool->head, &head, want, 1, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}

static void forgetPaths(BacktraceTree* tree);

void initTree(BacktraceTree* tree, MemoryRegion* a, MemoryRegion* b, size_t statsSize, leaf_init_fn init)
{
    TREE_ASSERT(tree && a && b && init);
    pthread_mutex_init(&tree->mutex, NULL);
    tree->root = NULL;
    tree->regions[0] = a;
    tree->regions[1] = b;
    tree->current = a;
    tree->currentIndex = 0;
    tree->state = ALLOCSTACK_STATE_IDLE;
    tree->statsSize = statsSize;
    tree->initStats = init;
    tree->dumpOverflow = NULL;
    tree->dumpRoot = NULL;
    tree->firstId = 0;
    tree->nextId = 0;
    forgetPaths(tree);
    /* Comes last because allocLeaf reads the current region, the statistics size, the init
       function and nextId. The leaf is null if the region cannot hold it. */
    tree->overflow = allocLeaf(tree);
}

TreeNode* allocNode(BacktraceTree* tree)
{
    TREE_ASSERT(tree);
    TreeNode* n = getMemory(tree->current, sizeof *n);
    if (n)
    {
        /* Set by hand, since a reset region still holds the bytes of an earlier tree. */
        n->address = 0;
        n->child = n->next = NULL;
        n->leaf = NULL;
    }
    return n;
}

TreeLeaf* allocLeaf(BacktraceTree* tree)
{
    TREE_ASSERT(tree);
    TreeLeaf* l = getMemory(tree->current, sizeof *l + tree->statsSize);
    if (l)
    {
        l->calls = 0;
        /* The id advances for stored leaves and is not set back by a switch, so ids of the dumped
           tree lie below firstId of the new one. */
        l->id = tree->nextId++;
        tree->initStats(leafStats(l));
    }
    return l;
}

TreeLeaf* getLeaf(BacktraceTree* tree, TreeNode* node)
{
    TREE_ASSERT(tree && node);
    if (!node->leaf)
        node->leaf = allocLeaf(tree);
    return node->leaf;
}

/* Relies on the list being in ascending order. Null means that the list is empty or begins with a
   larger address. */
TreeNode* findLastLessOrEqual(TreeNode* list, uintptr_t address)
{
    TreeNode* last = NULL;
    for (; list && list->address <= address; list = list->next)
        last = list;
    return last;
}

/* Finds or adds an address among siblings, keeping them sorted and without duplicates. Adding 20
   to 10, 30 finds 10 and links the new node behind it; adding 5 finds nothing and changes the head
   itself. */
TreeNode* insertNode(BacktraceTree* tree, TreeNode** head, uintptr_t address)
{
    TREE_ASSERT(tree && head);
    TreeNode* before = findLastLessOrEqual(*head, address);
    if (before && before->address == address)
        return before;
    TreeNode* n = allocNode(tree);
    if (!n)
        return NULL;
    n->address = address;
    TreeNode** link = before ? &before->next : head;
    n->next = *link;
    *link = n;
    return n;
}

TreeNode* insertBacktrace(BacktraceTree* tree, const uintptr_t* frames, unsigned count)
{
    TREE_ASSERT(tree);
    TreeNode* node = NULL;
    TreeNode** head = &tree->root;
    /* Frames come innermost first, so the walk runs from the last index down to 0, and paths with
       the same outer callers share their upper nodes. If the region runs out midway, the nodes
       added so far stay as a path without a leaf. */
    for (unsigned i = count; i-- > 0;)
    {
        node = insertNode(tree, head, frames[i]);
        if (!node)
            return NULL;
        head = &node->child;
    }
    return node;
}

static void forgetPaths(BacktraceTree* tree)
{
    for (unsigned i = 0; i < ALLOCSTACK_CACHED_PATHS; ++i)
        tree->cached[i].leaf = NULL;
    tree->cacheNext = 0;
}

static TreeLeaf* cachedLeaf(BacktraceTree* tree, const uintptr_t* frames, unsigned count)
{
    for (unsigned i = 0; i < ALLOCSTACK_CACHED_PATHS; ++i)
    {
        const CachedPath* c = &tree->cached[i];
        /* The count is compared first, so memcmp reads no further than the stored path. Longer
           paths than a slot holds are not cached and cannot match here. */
        if (c->leaf && c->count == count && memcmp(c->frames, frames, count * sizeof *frames) == 0)
            return c->leaf;
    }
    return NULL;
}

static void cachePath(BacktraceTree* tree, const uintptr_t* frames, unsigned count, TreeLeaf* leaf)
{
    if (count > ALLOCSTACK_CACHED_DEPTH)
        return;
    CachedPath* c = &tree->cached[tree->cacheNext];
    /* The slots are filled in turn, so a new path replaces the one cached longest ago, however
       often that was found. */
    tree->cacheNext = (tree->cacheNext + 1) % ALLOCSTACK_CACHED_PATHS;
    c->leaf = leaf;
    c->count = count;
    memcpy(c->frames, frames, count * sizeof *frames);
}

TreeLeaf* insertIntoTree(BacktraceTree* tree, const uintptr_t* frames, unsigned count, leaf_account_fn account,
                         void* arg)
{
    TREE_ASSERT(tree && account && (frames || !count));
    TreeLeaf* leaf = count ? cachedLeaf(tree, frames, count) : NULL;
    if (!leaf && count)
    {
        TreeNode* node = insertBacktrace(tree, frames, count);
        leaf = node ? getLeaf(tree, node) : NULL;
        if (leaf)
            cachePath(tree, frames, count, leaf);
    }
    /* Reached with an empty path or a full region: the call is still counted, but without its
       path. */
    if (!leaf)
        leaf = tree->overflow;
    if (!leaf)
        return NULL;
    ++leaf->calls;
    account(leafStats(leaf), arg);
    return leaf;
}

static void lockTree(BacktraceTree* tree)
{
    /* a dump that cannot lock must not end the host as a success */
    TREE_ASSERT(pthread_mutex_lock(&tree->mutex) == 0);
}

/* Hands the present tree over for dumping and starts an empty one in the other region. Returns 0
   while a dump is under way, because that other region is then still being read. */
int switchMemory(BacktraceTree* tree, uint32_t time)
{
    TREE_ASSERT(tree);
    lockTree(tree);
    int switched = 0;
    if (tree->state == ALLOCSTACK_STATE_IDLE)
    {
        tree->dumpRoot = tree->root;
        tree->dumpOverflow = tree->overflow;
        tree->root = NULL;
        /* Holds the index of the region being dumped, 0 or 1, which differs from the idle value 2.
           It must be taken before currentIndex flips. */
        tree->state = tree->currentIndex;
        tree->currentIndex = 1 - tree->currentIndex;
        tree->current = tree->regions[tree->currentIndex];
        resetMemory(tree->current, time);
        /* Set before the new overflow leaf is made, so that this leaf's id also counts as one of
           the current tree. */
        tree->firstId = tree->nextId;
        forgetPaths(tree); /* their leaves are the dumped region's */
        tree->overflow = allocLeaf(tree);
        switched = 1;
    }
    pthread_mutex_unlock(&tree->mutex);
    return switched;
}

static void printLeafLine(FILE* file, unsigned level, uintptr_t address, TreeLeaf* leaf, leaf_print_fn print)
{
    fprintf(file, "%u %lX %u", level, (unsigned long)address, leaf->calls);
    print(leafStats(leaf), file);
    fputc('\n', file);
}

/* Prints a node before its children, the level telling the depth. Siblings are handled by the loop
   and children by recursion, so the stack use grows with path length and not with the number of
   siblings. */
void dumpNode(FILE* file, TreeNode* node, unsigned level, leaf_print_fn print)
{
    TREE_ASSERT(file && print);
    for (; node; node = node->next)
    {
        if (node->leaf)
            printLeafLine(file, level, node->address, node->leaf, print);
        else
            fprintf(file, "%u %lX\n", level, (unsigned long)node->address);
        dumpNode(file, node->child, level + 1, print);
    }
}

int dumpTree(BacktraceTree* tree, FILE* file, leaf_print_fn print)
{
    TREE_ASSERT(tree && print);
    uint32_t end = allocstackNowMs();
    /* Read before the switch, after which current is the new region with its own start time. */
    uint32_t start = tree->current->start;
    if (!switchMemory(tree, end))
        return 0;
    /* Printed without the mutex: recorders now work in the other region, and an allocation made by
       stdio here could not take a mutex this thread already held. Without a file the old tree is
       dropped unprinted. */
    if (file && tree->dumpRoot)
    {
        fprintf(file, "START %u END %u\n", start, end);
        dumpNode(file, tree->dumpRoot, 0, print);
        if (tree->dumpOverflow)
            printLeafLine(file, 0, 0, tree->dumpOverflow, print);
    }
    lockTree(tree);
    /* From here on another switch may reset the region just printed, so its root and overflow leaf
       are forgotten in the same hold. */
    tree->state = ALLOCSTACK_STATE_IDLE;
    tree->dumpRoot = NULL;
    tree->dumpOverflow = NULL;
    pthread_mutex_unlock(&tree->mutex);
    return 1;
}

typedef struct MapWriter
{
    FILE* file;
    const char* programName;
} MapWriter;

/* Writes the span from the lowest to the highest loaded address of one object. Segments at 0 of
   0x1000 bytes and at 0x2000 of 0x800 give size 0x2800. Returning 0 lets dl_iterate_phdr go on to
   the next object. */
static int writeObject(struct dl_phdr_info* info, size_t size, void* arg)
{
    (void)size;
    MapWriter* w = arg;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (unsigned i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD)
            continue;
        if (ph->p_vaddr < low)
            low = ph->p_vaddr;
        if (ph->p_vaddr + ph->p_memsz > high)
            high = ph->p_vaddr + ph->p_memsz;
    }
    /* Without a loadable segment low is still the maximum and high 0, so the object is left out. */
    if (high <= low)
        return 0;
    /* the program itself comes without a name */
    const char* name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : w->programName;
    fprintf(w->file, "%s %lX %lX %lX\n", name, (unsigned long)(info->dlpi_addr + low), (unsigned long)info->dlpi_addr,
            (unsigned long)(high - low));
    return 0;
}

void dumpMemMap(FILE* file, const char* programName)
{
    TREE_ASSERT(file && programName);
    MapWriter w = {file, programName};
    dl_iterate_phdr(writeObject, &w);
}

void leafInit(void* stats)
{
    LeafStats* s = stats;
    s->total = 0;
    s->largest = 0;
    /* The largest value, so that the first size counted replaces it. A leaf without calls prints
       4294967295 here. */
    s->smallest = 0xFFFFFFFFu;
    s->freeCount = 0;
    s->freedBytes = 0;
}

/* The size travels in the pointer argument itself and is not an address to read. It is cut to 32
   bits, as are the sums. */
void leafAccount(void* stats, void* size)
{
    LeafStats* s = stats;
    uint32_t n = (uint32_t)(uintptr_t)size;
    s->total += n;
    if (n > s->largest)
        s->largest = n;
    if (n < s->smallest)
        s->smallest = n;
}

void leafFunctionForDump(void* stats, FILE* file)
{
    TREE_ASSERT(stats && file);
    const LeafStats* s = stats;
    /* Begins with a space because printLeafLine has just written the call count. The order is
       largest, smallest, total, and differs from that of the struct. */
    fprintf(file, " %u %u %u %u %u", s->largest, s->smallest, s->total, s->freeCount, s->freedBytes);
}

/* Counts the nodes of a list and everything below it; a null list gives 0. */
unsigned countNodes(TreeNode* list)
{
    unsigned n = 0;
    for (; list; list = list->next)
        n += 1 + countNodes(list->child);
    return n;
}
