// Builds and releases metadata trees, printing the bytes of the memory
// router; started with "--memtrace=1" so that every block is counted.
#include <cfgmodel/SysetMetaAdjustBlock.hpp>

#include <corekit/ZyMemory.hpp>

#include <cstdio>
#include <cstring>

using namespace NSysetMeta;

namespace
{
int usage(char const* self, FILE* to, int code)
{
    std::fprintf(to, "usage: %s [--memtrace=1] release\n", self);
    return code;
}

int release()
{
    // Later figures are differences from this one, so blocks allocated before the test do not
    // matter.
    std::uint32_t const base = ZyMemory::getAllocatedBytes();
    std::uint32_t inner = 0;
    bool subtreeKept = false;
    {
        tSysetMetaItemPtr root(new CSysetMetaRoot("root", 99u));
        buildAdjustBlockTree(root);
        buildTestCodingGroup1(root);
        buildTestCodingGroup0(root);
        std::uint32_t const built = ZyMemory::getAllocatedBytes();
        std::printf("built %u\n", built - base);
        {
            // A second reference to an item deep in the tree. Dropping it must free nothing,
            // because the parent still holds the item; had it freed 40 bytes, the difference below
            // would be 40.
            tSysetMetaItemPtr e2p = root->getChildAt(0)->getChildAt(0);
            e2p = nullptr;
            inner = built - ZyMemory::getAllocatedBytes();
        }
        std::printf("inner %u\n", inner);
        // An outside pointer keeps its subtree alive when the root goes.
        tSysetMetaItemPtr group = root->getChildAt(2);
        root = nullptr;
        // Has to be evaluated inside the block, while the group still exists. With the root gone
        // its count falls to 1, and its three children must still be there.
        subtreeKept =
            group->getChildCount() == 3u && group->getReferenceCount() == 1u && ZyMemory::getAllocatedBytes() > base;
    }
    std::printf("subtree %s\n", subtreeKept ? "kept" : "lost");
    // Printed after the block, when the last outside pointer has released its subtree too;
    // anything above 0 was never freed.
    std::printf("left %u\n", ZyMemory::getAllocatedBytes() - base);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    char const* mode = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            return usage(argv[0], stdout, 0);
        }
        // Accepted in any position and skipped, since main has no use for its value.
        if (std::strncmp(argv[i], "--memtrace=", 11) == 0)
        {
            continue;
        }
        // A second mode is refused like an unknown option, with exit code 2.
        if (mode != nullptr || argv[i][0] == '-')
        {
            std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[i]);
            return usage(argv[0], stderr, 2);
        }
        mode = argv[i];
    }
    if (mode != nullptr && std::strcmp(mode, "release") == 0)
    {
        return release();
    }
    std::fprintf(stderr, "%s: missing or unknown mode\n", argv[0]);
    return usage(argv[0], stderr, 2);
}
