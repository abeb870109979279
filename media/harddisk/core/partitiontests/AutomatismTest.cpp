// The automatisms on real images: flags and image states against the final
// flags, attributes, trouble-code reports and trigger.
#include "Fixture.hpp"

#include <cctype>
#include <cstring>

namespace partition_test
{
namespace
{

enum EImage
{
    GOOD,
    ZEROED,
    DAMAGED, // not clean, root inode cleared
};

struct SCase
{
    const char* name;
    uint32_t automatisms;
    EImage image;
    bool premounted; // read-write with plat-mount before the start
    bool selfKillingCheck;
    uint32_t mask;  // of the final flags
    uint32_t flags; // expected under mask
    std::vector<std::string> dtc;
    uint32_t mountState; // second state of the published record
};

const uint32_t kResultMask = H::PARTITION_FG_MOUNTED_RW | H::PARTITION_FG_MOUNTED_RO | H::PARTITION_FG_CHECK_OK |
                             H::PARTITION_FG_CHECK_FAILED | H::PARTITION_FG_CHECK_NOT_DONE | H::PARTITION_FG_FORMAT_OK |
                             H::PARTITION_FG_FORMAT_FAILED | H::PARTITION_FG_FORMAT_NOT_DONE |
                             H::PARTITION_FG_AUTOMATISMS_DONE | H::PARTITION_ACTIVITY_AUTOMATISMS;

class AutomatismTest : public PartitionTest, public ::testing::WithParamInterface<SCase>
{
};

TEST_P(AutomatismTest, EndsAsConfigured)
{
    SCase const& c = GetParam();
    std::string const dev = "/dev/hd0t177";
    if (c.image == GOOD)
        ext4(dev);
    else if (c.image == ZEROED)
        zeroed(dev);
    else
        damaged(dev);
    startModel({"t177"});
    // Read-only and noatime, as the default table's "/mnt/data".
    addPartition(dev, "/mnt/data", 0x21, c.automatisms);
    if (c.selfKillingCheck)
        addUtility(true, "ext4", {helper(), "blocker", "--self-kill", ""});
    else
        addUtility(true, "ext4", {"e2fsck", "e2fsck", "-p", ""}, 0, 1);
    addUtility(false, "ext4", {"mke2fs", "mke2fs", "-q", "-F", "-t", "ext4", ""}, 0, 0);
    if (c.premounted)
    {
        ASSERT_EQ(
            plat::test::runProgram({plat::test::World::binary("plat-mount"), "mount", "-t", "ext4", dev, "/mnt/data"}),
            0);
    }
    startHandler();
    ASSERT_TRUE(startAndWait()) << c.name;
    EXPECT_EQ(flags(0) & c.mask, c.flags) << c.name << " flags " << std::hex << flags(0);
    EXPECT_EQ(rec().dtc(), c.dtc) << c.name;
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        ASSERT_EQ(rec().partitions.size(), 1u) << c.name;
        EXPECT_EQ(rec().partitions[0].firstState, 2u) << c.name;
        EXPECT_EQ(rec().partitions[0].secondState, c.mountState) << c.name;
    }
    bool const mounted = c.flags & H::PARTITION_FG_MOUNTED_RO;
    EXPECT_EQ(mounts(), mounted ? dev + " on /mnt/data type ext4 (ro,noatime)\n" : std::string()) << c.name;
    EXPECT_EQ(handler->allMounted(), mounted) << c.name;
    EXPECT_EQ(logCount("partition bitmap loaded"), (c.automatisms & 0x200) ? 1 : 0) << c.name;
}

const uint32_t kDone = H::PARTITION_FG_AUTOMATISMS_DONE;
const uint32_t kRO = H::PARTITION_FG_MOUNTED_RO;

INSTANTIATE_TEST_SUITE_P(
    Table, AutomatismTest,
    ::testing::Values(
        // Mounted before the start: its mode is corrected, and nothing is checked.
        SCase{"premounted",
              0x25,
              GOOD,
              true,
              false,
              kResultMask,
              kDone | kRO,
              {"PartitionMounted 0", "PartitionMounted 0", "ConfiguredPartitionsMountState 1"},
              2},
        // Mount only: one failed mount and nothing more.
        SCase{"mount only", 0x1, ZEROED, false, false, kResultMask, kDone, {"ConfiguredPartitionsMountState 0"}, 1},
        // Mount fails, the check fails, the format and the second mount succeed.
        SCase{"check and format on errors",
              0x29,
              ZEROED,
              false,
              false,
              kResultMask,
              kDone | kRO | H::PARTITION_FG_CHECK_FAILED | H::PARTITION_FG_FORMAT_OK,
              {"PartitionCheckFailure 0", "PartitionFormatSuccess 0", "PartitionMounted 0",
               "ConfiguredPartitionsMountState 1"},
              2},
        // Mounting even after a failed check: the second failure ends it.
        SCase{"second failure",
              0x0B,
              ZEROED,
              false,
              false,
              kResultMask,
              kDone | H::PARTITION_FG_CHECK_FAILED,
              {"PartitionCheckFailure 0", "ConfiguredPartitionsMountState 0"},
              1},
        // A check ended by a signal: not done, no format, and the mount goes on.
        SCase{"check killed",
              0x25,
              GOOD,
              false,
              true,
              kResultMask,
              kDone | kRO | H::PARTITION_FG_CHECK_NOT_DONE,
              {"PartitionMounted 0", "ConfiguredPartitionsMountState 1"},
              2},
        // The mount's own error (EUCLEAN) formats after the first mount.
        SCase{"format on the mount error",
              0x101,
              DAMAGED,
              false,
              false,
              kResultMask,
              kDone | kRO | H::PARTITION_FG_FORMAT_OK,
              {"PartitionFormatSuccess 0", "PartitionMounted 0", "ConfiguredPartitionsMountState 1"},
              2},
        // The bitmap is loaded after the first mount.
        SCase{"bitmap",
              0x201,
              GOOD,
              false,
              false,
              kResultMask,
              kDone | kRO,
              {"PartitionMounted 0", "ConfiguredPartitionsMountState 1"},
              2}),
    [](const ::testing::TestParamInfo<SCase>& info)
    {
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

typedef PartitionTest AutomatismEdgeTest;

TEST_F(AutomatismEdgeTest, NoPartitionsCompleteAtOnce)
{
    startHandler();
    EXPECT_EQ(handler->processKernelHook(), 1);
    event(H::START_AUTOMATISM);
    ASSERT_TRUE(rec().waitFor("trigger 8"));
    EXPECT_EQ(handler->state(), H::STATE_OPERATING);
    EXPECT_EQ(logCount("There are no configured partitions"), 1);
}

TEST_F(AutomatismEdgeTest, TheCompiledInTableBuilds)
{
    CThreadPool p;
    CITCGate g(p);
    CEideAccess d(3, nullptr, nullptr, &dtc);
    CPartitionHandler h(NHddMgrConfigurationData::configData(), g, dtc, d);
    EXPECT_EQ(h.partitionCount(), 4);
    EXPECT_EQ(logCount("2 check utilities and 2 format utilities found"), 1);
    EXPECT_EQ(h.partitionByPath("/mnt/quota/mm/x", false), 2);
    EXPECT_EQ(h.partitionByPath("/mnt/quota", false), -1);
    EXPECT_EQ(h.partitionByPath("/dev/hd0t180", true), 3);
    int err = 0;
    EXPECT_EQ(h.checkPartition(0, err), H::RES_NOT_ACCEPTED); // not started
}

// A utility that cannot start leaves its check not done; the mount goes on.
TEST_F(AutomatismEdgeTest, AUtilityThatCannotStart)
{
    ext4("/dev/hd0t177");
    startModel({"t177"});
    addPartition("/dev/hd0t177", "/mnt/data", 0x20, 0x5);
    addUtility(true, "ext4", {"/nonexistent/fsck", "fsck", ""});
    startHandler();
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(flags(0) & (H::PARTITION_FG_CHECK_NOT_DONE | 0x6),
              H::PARTITION_FG_CHECK_NOT_DONE | H::PARTITION_FG_MOUNTED_RW);
    EXPECT_EQ(logCount("Failed to run </dev/hd0t177> partition check utility with <No such file or directory>"), 1);
    int err = 0;
    EXPECT_EQ(handler->checkPartition(0, err), H::RES_FAILED);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(mounts(), "/dev/hd0t177 on /mnt/data type ext4 (rw,noatime)\n"); // mounted again
}

// A device "/net/<this node>/..." is the local one; an answer longer than
// 255 characters is no device at all.
TEST_F(AutomatismEdgeTest, MountedOnAnswers)
{
    std::string longDev = "/dev/long";
    while (longDev.size() < 300)
        longDev += "/" + std::string(60, 'x');
    ext4("/dev/hd0t177");
    ext4("/dev/hd0t178");
    // Its image under a short name: the mount reads it through the long path.
    ASSERT_TRUE(plat::test::makeExt4(image("/long.img"), 1024));
    ASSERT_TRUE(plat::test::zeroImage(image(longDev), 0));
    ASSERT_EQ(::unlink(image(longDev).c_str()), 0);
    ASSERT_EQ(::symlink(image("/long.img").c_str(), image(longDev).c_str()), 0);
    startModel({"t177", "t178"});
    serveExtra({longDev}, "/long.img");
    addPartition("/dev/hd0t177", "/mnt/data", 0x20, 0x5);
    addPartition("/dev/hd0t178", "/mnt/share", 0x20, 0x1);
    realUtilities();
    ASSERT_EQ(plat_mount("/net/local/dev/hd0t177", "/mnt/data", 0, "ext4", nullptr, 0), 0);
    ASSERT_EQ(plat_mount(longDev.c_str(), "/mnt/share", 0, "ext4", nullptr, 0), 0) << std::strerror(errno);
    startHandler();
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(logCount("</dev/hd0t177> partition device is already mounted on </mnt/data>"), 1);
    EXPECT_EQ(logCount("</dev/hd0t178> partition device is already mounted"), 0);
    EXPECT_EQ(logCount("partition check utility launched"), 0);
    // Not taken as mounted: its own mount finds the point occupied.
    EXPECT_EQ(flags(1) & 0x6, 0u);
    EXPECT_EQ(logCount("mount() failed! Errno=16"), 1);
}

// The platform runs the checker read-only on a vfat image whose dirty bit
// is set, and refuses the mount with EUCLEAN when it finds work: the check
// on the mount error clears the bit, and the second mount succeeds.
TEST_F(PartitionTest, AVfatImageWithItsDirtyBitIsCheckedAndThenMounted)
{
    std::string const dev = "/dev/hd0t177";
    std::string const img = image(dev);
    ASSERT_TRUE(plat::test::zeroImage(img, kSectors / 2));
    ASSERT_EQ(plat::test::runProgram({"mkfs.vfat", img}), 0);
    // Byte 37 of a FAT12/16 boot sector holds the dirty bit.
    auto dirtyByte = [&]
    {
        std::ifstream f(img, std::ios::binary);
        f.seekg(37);
        return f.get();
    };
    int const byte = dirtyByte();
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(37);
        f.put(char(byte | 1));
    }
    ASSERT_EQ(dirtyByte() & 1, 1);
    startModel({"t177"});
    // Mount, check on a mount error, mount on a check error.
    addPartition(dev, "/mnt/data", 0x21, 0x0B, "vfat");
    addUtility(true, "vfat", {"fsck.vfat", "fsck.vfat", "-a", ""}, 0, 1);
    addUtility(false, "vfat", {"mkfs.vfat", "mkfs.vfat", ""}, 0, 0);
    startHandler();
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(logCount("mount() failed! Errno=117"), 1);
    // fsck.vfat says 1 when it changed the file system.
    EXPECT_EQ(logCount("</dev/hd0t177> partition check result : FAIL"), 1);
    EXPECT_EQ(flags(0) & kResultMask,
              H::PARTITION_FG_AUTOMATISMS_DONE | H::PARTITION_FG_MOUNTED_RO | H::PARTITION_FG_CHECK_FAILED);
    EXPECT_EQ(rec().dtc(), (std::vector<std::string>{"PartitionCheckFailure 0", "PartitionMounted 0",
                                                     "ConfiguredPartitionsMountState 1"}));
    EXPECT_EQ(mounts(), dev + " on /mnt/data type vfat (ro,noatime)\n");
    EXPECT_EQ(dirtyByte() & 1, 0);
}

} // namespace
} // namespace partition_test
