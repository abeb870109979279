// The service configuration: defaults, directories and the command line.
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Runs the options through the real parser. The program name goes in front because parseOptions()
// does not take argv[0] as an option.
CPersistencyConfiguration parsed(std::vector<char const*> args)
{
    args.insert(args.begin(), "Persistency");
    CPersistencyConfiguration c;
    c.parseOptions(int(args.size()), args.data());
    return c;
}
} // namespace

TEST(PersConfiguration, DefaultsAndDirectories)
{
    // PLAT_FS_ROOT is put in front of the directories when set, so a value inherited from the
    // shell would break the literal paths below.
    unsetenv("PLAT_FS_ROOT");
    CPersistencyConfiguration c;
    EXPECT_STREQ(c.getBaseDirectory().getBuffer(), "/var/opt/sys");
    EXPECT_STREQ(c.getNormalDirectory().getBuffer(), "/var/opt/sys/persistence/normal");
    EXPECT_STREQ(c.getEarlyDirectory().getBuffer(), "/var/opt/sys/persistence/early");
    EXPECT_EQ(c.getProfileCount(), 8u);
    // The base class starts with 5 profiles, the derived configuration with 8.
    EXPECT_EQ(CPersConfiguration().getProfileCount(), 5u);
    EXPECT_EQ(c.getDefaultProfile(), 255u);
    EXPECT_EQ(c.getMaxPackSize(), 524288u);
    EXPECT_EQ(c.getProcessTimeout(), 10000u);
    EXPECT_TRUE(c.getStartupState().isEmpty());

    // Reads -1 until a value is set. The value read back is a tenth of the one given, so 60000
    // becomes 6000.
    EXPECT_EQ(c.getFileOperationTimeout(), -1);
    c.setFileOperationTimeout(60000u);
    EXPECT_EQ(c.getFileOperationTimeout(), 6000);
    EXPECT_EQ(c.getRetryCount(), 10u);
    EXPECT_EQ(c.getRetryWait(), 2000u);

    // An empty base adds no leading slash, so the result stays relative.
    EXPECT_STREQ(CPersConfiguration::joinDirectory("", "persistence/early").getBuffer(), "persistence/early");

    setenv("PLAT_FS_ROOT", "/tmp/w/fs", 1);
    CPersistencyConfiguration mapped;
    EXPECT_STREQ(mapped.getEarlyDirectory().getBuffer(), "/tmp/w/fs/var/opt/sys/persistence/early");
    // The environment belongs to the whole test process, so the variable must not reach later
    // tests.
    unsetenv("PLAT_FS_ROOT");
}

TEST(PersConfiguration, OptionsTakeWellFormedValuesOnly)
{
    // Numbers take C prefixes: 0x3 is 3 and 010 is octal 8. A refused value leaves the earlier
    // one, as 300 and the empty second --prof show, while -5 as a pack size wraps to 0xFFFFFFFF.
    // The two flags differ on an unknown letter: x after Y turns the commit flag off, but x after
    // y leaves the large-pack flag on.
    struct
    {
        std::vector<char const*> args;
        int profile;
        char const* state;
        unsigned maxPack;
        bool commit;
        bool ignore;
    } const rows[] = {
        {{"--prof=300"}, 255, "", 524288u, false, false},
        {{"--prof=-1"}, 255, "", 524288u, false, false},
        {{"--prof=0x3"}, 3, "", 524288u, false, false},
        {{"--prof=010"}, 8, "", 524288u, false, false},
        {{"--prof=4", "--prof="}, 4, "", 524288u, false, false},
        {{"--profile=3", "--prof3"}, 255, "", 524288u, false, false},
        {{"--persstate=Fx"}, 255, "", 524288u, false, false},
        {{"--persstate="}, 255, "", 524288u, false, false},
        {{"--persstate=f"}, 255, "FullyOperable", 524288u, false, false},
        {{"--persstate=R", "--persstate=e"}, 255, "EarlyReadOnly", 524288u, false, false},
        {{"--persmaxpack= 4096"}, 255, "", 4096u, false, false},
        {{"--persmaxpack=-5"}, 255, "", 0xFFFFFFFFu, false, false},
        {{"--persmaxpack=0x10"}, 255, "", 16u, false, false},
        {{"--persfscommit=y"}, 255, "", 524288u, true, false},
        {{"--persfscommit=Y", "--persfscommit=n"}, 255, "", 524288u, false, false},
        {{"--persfscommit=Y", "--persfscommit=x"}, 255, "", 524288u, false, false},
        {{"--persfscommit=Y", "--persfscommit=yes"}, 255, "", 524288u, true, false},
        {{"--persignorelargepack=y"}, 255, "", 524288u, false, true},
        {{"--persignorelargepack=y", "--persignorelargepack=x"}, 255, "", 524288u, false, true},
        {{"--persignorelargepack=Y", "--persignorelargepack=N"}, 255, "", 524288u, false, false},
    };
    for (auto const& r : rows)
    {
        std::string where;
        for (auto a : r.args)
            where += std::string(a) + " ";
        // Each row gets a fresh configuration, so nothing carries over from the row before.
        CPersistencyConfiguration const c = parsed(r.args);
        EXPECT_EQ(c.getDefaultProfile(), r.profile) << where;
        EXPECT_STREQ(c.getStartupState().getBuffer(), r.state) << where;
        EXPECT_EQ(c.getMaxPackSize(), r.maxPack) << where;
        EXPECT_EQ(c.getFileSystemCommit(), r.commit) << where;
        EXPECT_EQ(c.getIgnoreLargePacks(), r.ignore) << where;
    }
    EXPECT_STREQ(parsed({"--persfspath=/data"}).getFileSystemPath().getBuffer(), "/data");
    EXPECT_TRUE(parsed({"--persfspath="}).getFileSystemPath().isEmpty());
    // The program name is never an option.
    char const* argv[] = {"--prof=1"};
    CPersistencyConfiguration c;
    c.parseOptions(1, argv);
    EXPECT_EQ(c.getDefaultProfile(), 255u);
}

// The expected counts follow 4 * profiles + 9: 5 gives 29 and 13 gives 61. 14 profiles would need
// 65, so the count is cut to 13, and computeSlotCount() stores that in the configuration it is
// given.
TEST(PersServiceImpl, SlotCountsFitTheSlotMasks)
{
    struct
    {
        unsigned profiles;
        unsigned slots;
        unsigned kept;
    } const rows[] = {{5u, 29u, 5u}, {8u, 41u, 8u}, {13u, 61u, 13u}, {14u, 61u, 13u}, {255u, 61u, 13u}};
    for (auto const& r : rows)
    {
        CPersConfiguration c;
        c.setProfileCount(std::uint8_t(r.profiles));
        EXPECT_EQ(CPersServiceImpl::computeSlotCount(c), r.slots) << r.profiles;
        EXPECT_EQ(c.getProfileCount(), r.kept) << r.profiles;
    }
}
