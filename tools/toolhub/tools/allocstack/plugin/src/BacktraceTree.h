/* The call-path tree of the allocation recorder: nodes and leaves taken from
 * two pre-mapped regions (one current, one being dumped), a pool of stack
 * buffers, and the dump text. Nothing here allocates from the C library. */
#ifndef ALLOCSTACK_BACKTRACE_TREE_H
#define ALLOCSTACK_BACKTRACE_TREE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define ALLOCSTACK_PAGE_SIZE 4096u
#define ALLOCSTACK_STATE_IDLE 2

    typedef struct MemoryRegion
    {
        uint8_t* next;
        uint8_t* base;
        size_t size;
        uint32_t start;
    } MemoryRegion;

    typedef struct LeafStats
    {
        uint32_t total;
        uint32_t largest;
        uint32_t smallest;
        uint32_t freeCount;
        uint32_t freedBytes;
    } LeafStats;

    /* The statistics (of the tree's statistics size) follow the header. */
    typedef struct TreeLeaf
    {
        uint32_t calls;
        uint32_t id;
    } TreeLeaf;

    typedef struct TreeNode
    {
        uintptr_t address;
        struct TreeNode* child;
        struct TreeNode* next;
        TreeLeaf* leaf;
    } TreeNode;

    typedef void (*leaf_init_fn)(void* stats);
    typedef void (*leaf_account_fn)(void* stats, void* arg);
    typedef void (*leaf_print_fn)(void* stats, FILE* file);

#define ALLOCSTACK_CACHED_PATHS 2
#define ALLOCSTACK_CACHED_DEPTH 64
    /* A path recorded lately and its leaf: a program calls from few places
     * at a time (a malloc and its free), so most calls find their path here
     * and skip the walk down the tree. */
    typedef struct CachedPath
    {
        TreeLeaf* leaf; /* null: empty */
        unsigned count;
        uintptr_t frames[ALLOCSTACK_CACHED_DEPTH];
    } CachedPath;
    typedef struct BacktraceTree
    {
        TreeNode* root;
        pthread_mutex_t mutex;
        MemoryRegion* current;
        int currentIndex;
        int state;
        MemoryRegion* regions[2];
        size_t statsSize;
        leaf_init_fn initStats;
        TreeLeaf* overflow;
        TreeLeaf* dumpOverflow;
        TreeNode* dumpRoot;
        uint32_t firstId;
        uint32_t nextId;
        CachedPath cached[ALLOCSTACK_CACHED_PATHS];
        unsigned cacheNext; /* the slot a new path takes */
    } BacktraceTree;

    /* The free buffers form a stack without a lock (every recorded call
     * takes one and gives it back): its head is the number of the top
     * buffer plus one (0: empty) in the low half and a count of changes in
     * the high half, so that a buffer taken and given back meanwhile does
     * not pass for the one read. Each free buffer's first word holds the
     * next one's number plus one. */
    typedef struct DumpMemory
    {
        uint64_t head;
        unsigned depth;
        uint8_t* base;
        size_t size;
        size_t buffer; /* bytes of one buffer */
    } DumpMemory;

    static inline void* leafStats(TreeLeaf* leaf)
    {
        return leaf + 1;
    }

    uint32_t allocstackNowMs(void);
    void initMemory(MemoryRegion* region, unsigned pages);
    void* getMemory(MemoryRegion* region, size_t size);
    void resetMemory(MemoryRegion* region, uint32_t start);
    size_t getUsedMemory(MemoryRegion* region);
    /* Buffers of depth return addresses, for at least threads callers. */
    void initDumpMemory(DumpMemory* pool, unsigned depth, unsigned threads);
    uintptr_t* getDumpMemory(DumpMemory* pool);
    void freeDumpMemory(DumpMemory* pool, uintptr_t* buffer);
    void initTree(BacktraceTree* tree, MemoryRegion* a, MemoryRegion* b, size_t statsSize, leaf_init_fn init);
    TreeNode* allocNode(BacktraceTree* tree);
    TreeLeaf* allocLeaf(BacktraceTree* tree);
    TreeLeaf* getLeaf(BacktraceTree* tree, TreeNode* node);
    TreeNode* findLastLessOrEqual(TreeNode* list, uintptr_t address);
    TreeNode* insertNode(BacktraceTree* tree, TreeNode** head, uintptr_t address);
    /* frames innermost first; the innermost node, or null. */
    TreeNode* insertBacktrace(BacktraceTree* tree, const uintptr_t* frames, unsigned count);
    /* Called under the tree mutex; the leaf counted, or null. */
    TreeLeaf* insertIntoTree(BacktraceTree* tree, const uintptr_t* frames, unsigned count, leaf_account_fn account,
                             void* arg);
    /* 1 when the tree was switched (the caller then dumps and ends the dump). */
    int switchMemory(BacktraceTree* tree, uint32_t time);
    int dumpTree(BacktraceTree* tree, FILE* file, leaf_print_fn print);
    void dumpNode(FILE* file, TreeNode* node, unsigned level, leaf_print_fn print);
    /* The loaded objects: name, virtual address, relocation, size. */
    void dumpMemMap(FILE* file, const char* programName);
    void leafFunctionForDump(void* stats, FILE* file);
    void leafInit(void* stats);
    void leafAccount(void* stats, void* size);
    unsigned countNodes(TreeNode* list);

#ifdef __cplusplus
}
#endif
#endif
