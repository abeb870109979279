/*
 * Builds the process's settings tree once by running a table of subtree builders over one new
 * root, then serves references to it. The order of the table decides the order of the root's
 * children. The finished root is kept in processRoot(), and later calls skip the build.
 */
#include <catalogue/CodingTreeRoot.hpp>

#include <catalogue/CodingGroups.hpp>
#include <catalogue/SettingsKeys.hpp>
#include <cfgmodel/SysetMetaAdjustBlock.hpp>

#include <cstdint>

#ifdef CATALOGUE_COUNT_BUILDER_RUNS
#include <atomic>
#endif

namespace NSysetMeta
{
namespace
{
typedef void (*tSubtreeBuilder)(tSysetMetaItemPtr);

// Order of the root's children: keys, groups 1-7, 16, 17, 8-15, 62, 63, adjust block.
tSubtreeBuilder const kBuilders[] = {
    &buildSettingsKeys,
    &buildCodingGroupAudioTunerTraffic,
    &buildCodingGroupCafId,
    &buildCodingGroupDisplayPipConfig,
    &buildCodingGroupLeanDrive,
    &buildCodingGroupExbox,
    &buildCodingGroupFes,
    &buildCodingGroupHmi,
    &buildCodingGroupsHud,
    &buildCodingGroupsCluster,
    &buildCodingGroupsLanguage,
    &buildCodingGroupsNavigation,
    &buildCodingGroupsSarah,
    &buildCodingGroupSignature,
    &buildCodingGroupsSystemSettings,
    &buildCodingGroupsTelephone,
    &buildCodingGroupTlId,
    &buildCodingGroupsTouchCommand,
    &buildTestCodingGroup0,
    &buildTestCodingGroup1,
    &buildAdjustBlockTree,
};

// 79 keys, 19 groups and the adjust block: the root never grows.
constexpr std::uint32_t kRootChildren = 99u;

#ifdef CATALOGUE_COUNT_BUILDER_RUNS
// One build adds 21, one for each entry of kBuilders; a second build would make it 42.
std::atomic<std::uint32_t> sBuilderRuns(0u);
#endif

bool buildOnce()
{
    tSysetMetaItemPtr root(new CSysetMetaRoot("root", kRootChildren));
    for (tSubtreeBuilder build : kBuilders)
    {
#ifdef CATALOGUE_COUNT_BUILDER_RUNS
        ++sBuilderRuns;
#endif
        build(root);
    }
    // Stored only after the last builder has returned, so a half-built tree is never published
    // here.
    processRoot() = root;
    return true;
}
} // namespace

#ifdef CATALOGUE_COUNT_BUILDER_RUNS
std::uint32_t codingTreeBuilderRuns()
{
    return sBuilderRuns.load();
}
#endif

tSysetMetaItemPtr buildCodingTreeRoot()
{
    // The guarded static builds once even if two first callers race.
    static bool const sBuilt = buildOnce();
    (void)sBuilt;
    return processRoot();
}
} // namespace NSysetMeta
