// The call-path tree in-process: fixed frame arrays against the dump text
// written out here, the regions, the id ranges and the stack buffer pool.
#include <BacktraceTree.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Two regions and one tree that starts in the first. The regions must outlive the tree, whose
// nodes lie in them.
struct Tree
{
    MemoryRegion a{}, b{};
    BacktraceTree t{};
    explicit Tree(unsigned pages = 4)
    {
        initMemory(&a, pages);
        initMemory(&b, pages);
        initTree(&t, &a, &b, sizeof(LeafStats), leafInit);
    }
    // Frames go in innermost first, the reverse of the dump's order. The size travels in the
    // pointer value itself, so leafAccount gets no address to read from.
    TreeLeaf* add(std::vector<uintptr_t> frames, uint32_t size)
    {
        return insertIntoTree(&t, frames.data(), unsigned(frames.size()), leafAccount,
                              reinterpret_cast<void*>(uintptr_t(size)));
    }
};

template <class F> std::string written(F f)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f2 = open_memstream(&buf, &len);
    f(f2);
    // open_memstream sets the buffer and the length for good only at the close, so both are read
    // after it.
    fclose(f2);
    std::string out(buf, len);
    free(buf);
    return out;
}

const LeafStats& stats(TreeLeaf* l)
{
    return *static_cast<LeafStats*>(leafStats(l));
}
} // namespace

TEST(AllocstackTree, FixedPathsGiveAFixedDump)
{
    Tree tr;
    tr.add({0x31, 0x20, 0x10}, 40);
    tr.add({0x30, 0x20, 0x10}, 24);
    tr.add({0x30, 0x20, 0x10}, 40);
    tr.add({0xABCDEF0123456, 0x05}, 8);
    tr.add({}, 16);
    // The two paths below 0x10 share the nodes 10 and 20 and add 30 and 31, and the other path
    // adds 2 nodes. The empty path goes to the overflow leaf and adds none.
    EXPECT_EQ(6u, countNodes(tr.t.root));
    resetMemory(&tr.a, 1000);
    const std::string text = written([&](FILE* f) { EXPECT_EQ(1, dumpTree(&tr.t, f, leafFunctionForDump)); });
    // The end time differs from run to run, so the first line is compared only up to "END ".
    const std::string start = "START 1000 END ";
    ASSERT_EQ(start, text.substr(0, start.size())) << text;
    // Siblings come out in ascending order although 0x31 was inserted before 0x30. The path used
    // twice gives 2 calls, largest 40, smallest 24, total 64. The overflow leaf is last.
    EXPECT_EQ("0 5\n"
              "1 ABCDEF0123456 1 8 8 8 0 0\n"
              "0 10\n"
              "1 20\n"
              "2 30 2 40 24 64 0 0\n"
              "2 31 1 40 40 40 0 0\n"
              "0 0 1 16 16 16 0 0\n",
              text.substr(text.find('\n') + 1));
}

TEST(AllocstackTree, AnEmptyTreeWritesNothing)
{
    Tree tr;
    tr.add({}, 16);
    // Calls on the overflow leaf alone do not make a dump, and the return value is still 1.
    EXPECT_EQ("", written([&](FILE* f) { EXPECT_EQ(1, dumpTree(&tr.t, f, leafFunctionForDump)); }));
}

TEST(AllocstackTree, AFullRegionCountsOnTheOverflowLeaf)
{
    Tree tr(2);
    const int paths = 1000;
    for (int i = 0; i < paths; ++i)
        tr.add({uintptr_t(0x1000 + i)}, 24);
    EXPECT_LT(getUsedMemory(&tr.a), tr.a.size);
    uint32_t onLeaves = 0;
    // Each path has a single frame, so its leaf hangs on the top level and a walk along the
    // siblings reaches it.
    for (TreeNode* n = tr.t.root; n; n = n->next)
        onLeaves += n->leaf ? n->leaf->calls : 0;
    EXPECT_GT(tr.t.overflow->calls, 0u);
    // A path that finds no room must still be counted, so both sums together give the 1000 calls.
    EXPECT_EQ(uint32_t(paths), onLeaves + tr.t.overflow->calls);
    EXPECT_EQ(24u * tr.t.overflow->calls, stats(tr.t.overflow).total);
}

TEST(AllocstackTree, ASwitchMovesTheIdRange)
{
    Tree tr;
    EXPECT_EQ(0u, tr.t.overflow->id);
    TreeLeaf* l = tr.add({0x10}, 24);
    EXPECT_EQ(1u, l->id);
    EXPECT_EQ(0u, tr.t.firstId);
    EXPECT_EQ(2u, tr.t.nextId);
    ASSERT_EQ(1, switchMemory(&tr.t, 5));
    EXPECT_EQ(&tr.b, tr.t.current);
    EXPECT_EQ(5u, tr.b.start);
    // The overflow leaf takes the first id of a tree: 0 before the switch, then 1 for the path, so
    // the new tree starts at 2. Ids below firstId thus belong to earlier trees.
    EXPECT_EQ(2u, tr.t.firstId);
    EXPECT_EQ(2u, tr.t.overflow->id);
    EXPECT_EQ(3u, tr.t.nextId);
    EXPECT_EQ(nullptr, tr.t.root);
    // the dumped region is not reused before its dump has ended
    EXPECT_EQ(0, switchMemory(&tr.t, 6));
    EXPECT_EQ(&tr.b, tr.t.current);
}

TEST(AllocstackTree, ThePoolHoldsWholePagesOfBuffers)
{
    const struct
    {
        unsigned depth, threads, buffers;
    } cases[] = {
        {40, 2, 12},  // one page of 320-byte buffers
        {10, 10, 51}, // more buffers than threads
        {40, 13, 25}, // two pages
    };
    for (const auto& c : cases)
    {
        DumpMemory pool{};
        initDumpMemory(&pool, c.depth, c.threads);
        std::vector<uintptr_t*> got;
        while (uintptr_t* b = getDumpMemory(&pool))
        {
            got.push_back(b);
            b[c.depth - 1] = 1; // the whole buffer is its own
        }
        EXPECT_EQ(c.buffers, got.size()) << c.depth << " " << c.threads;
        for (uintptr_t* b : got)
            freeDumpMemory(&pool, b);
        EXPECT_NE(nullptr, getDumpMemory(&pool));
    }
}

TEST(AllocstackTreeDeathTest, ASwitchThatCannotLockAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Tree tr;
    // an error-checking mutex already held by this thread refuses the lock
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&tr.t.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // The mutex is locked in the child process of the death test only, so it is still unlocked
    // here when it is destroyed below.
    EXPECT_DEATH(
        {
            pthread_mutex_lock(&tr.t.mutex);
            switchMemory(&tr.t, 1);
        },
        "TOOLHUB ASSERTION in File: toolhub/tools/allocstack/plugin/src/BacktraceTree, Line: ");
    pthread_mutex_destroy(&tr.t.mutex);
}
