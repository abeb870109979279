// Builds every coding group on a root and releases it, printing the bytes of
// the memory router; started with "--memtrace=1" so that every block counts.
#include <catalogue/CodingGroups.hpp>

#include <corekit/ZyMemory.hpp>

#include <cstdio>
#include <cstring>

using namespace NSysetMeta;

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--memtrace=1]\n", argv[0]);
            return 0;
        }
        if (std::strncmp(argv[i], "--memtrace=", 11) != 0)
        {
            std::fprintf(stderr, "%s: unknown option '%s'\nusage: %s [--memtrace=1]\n", argv[0], argv[i], argv[0]);
            return 2;
        }
    }
    std::uint32_t const base = ZyMemory::getAllocatedBytes();
    {
        void (*const builders[])(tSysetMetaItemPtr) = {&buildCodingGroupExbox,        &buildCodingGroupFes,
                                                       &buildCodingGroupHmi,          &buildCodingGroupsHud,
                                                       &buildCodingGroupsCluster,     &buildCodingGroupsLanguage,
                                                       &buildCodingGroupsNavigation,  &buildCodingGroupsSarah,
                                                       &buildCodingGroupSignature,    &buildCodingGroupsSystemSettings,
                                                       &buildCodingGroupsTelephone,   &buildCodingGroupTlId,
                                                       &buildCodingGroupsTouchCommand};
        tSysetMetaItemPtr root(new CSysetMetaRoot("root", 13u));
        for (auto build : builders)
        {
            build(root);
        }
        std::printf("built %u\n", ZyMemory::getAllocatedBytes() - base);
    }
    std::printf("left %u\n", ZyMemory::getAllocatedBytes() - base);
    return 0;
}
