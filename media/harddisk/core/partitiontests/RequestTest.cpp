// The clients' requests on a master with two dependent partitions whose
// devices lie in the master's mount point, and a second master mounted only
// on request; and write access through the handler with its ticks.
#include "Fixture.hpp"

#include <functional>
#include <future>

namespace partition_test
{
namespace
{

class RequestTest : public PartitionTest
{
protected:
    // 0 master "/mnt/share" (rw), 1 and 2 its dependents (ro), 3 "/mnt/data"
    // (read-only, not mounted automatically).
    void SetUp() override
    {
        // The base fixture comes first, then images and partition table, and the handler last. The
        // order of the addPartition() calls gives the indices 0 to 3 that the tests use.
        PartitionTest::SetUp();
        ext4("/dev/hd0t178");
        ext4("/dev/hd0t177");
        ext4("/mnt/share/d1");
        ext4("/mnt/share/d2");
        startModel({"t177", "t178"});
        serveExtra({"/mnt/share/d1", "/mnt/share/d2"});
        addPartition("/dev/hd0t178", "/mnt/share", 0x20, 0x1);
        addPartition("/mnt/share/d1", "/mnt/d1", 0x21, 0x81);
        addPartition("/mnt/share/d2", "/mnt/d2", 0x21, 0x81);
        addPartition("/dev/hd0t177", "/mnt/data", 0x21, 0x0);
        realUtilities();
        startHandler();
    }
    void start()
    {
        ASSERT_TRUE(startAndWait());
        // Compares the whole mount table, so it also proves that "/mnt/data" has stayed unmounted.
        ASSERT_EQ(mounts(), "/dev/hd0t178 on /mnt/share type ext4 (rw,noatime)\n"
                            "/mnt/share/d1 on /mnt/d1 type ext4 (ro,noatime)\n"
                            "/mnt/share/d2 on /mnt/d2 type ext4 (ro,noatime)\n");
    }
    // The mount operations since the start, as "<mount point> <requested mode>".
    std::vector<std::string> mountOps()
    {
        std::vector<std::string> out;
        for (const std::string& l : logLines({"Spec = '"}))
        {
            // 11 and 22 are the lengths of the two markers, so a and r point at the first
            // character of each value; a line with mountpt = '/mnt/d1' and requested mount mode
            // 'READONLY' gives "/mnt/d1 READONLY". Both markers must be in every selected line, as
            // a failed find() is not checked.
            size_t const a = l.find("mountpt = '") + 11;
            size_t const r = l.find("requested mount mode '") + 22;
            out.push_back(l.substr(a, l.find('\'', a) - a) + " " + l.substr(r, l.find('\'', r) - r));
        }
        return out;
    }
};

TEST_F(RequestTest, ACheckOfTheMasterUnmountsAndRemountsItsDependents)
{
    start();
    // The log also holds the mounts made by start(); their number is taken here so that they can
    // be cut off below.
    size_t const before = mountOps().size();
    int err = -1;
    EXPECT_EQ(handler->checkPartition(0, err), H::RES_DONE);
    EXPECT_EQ(err, 0);
    std::vector<std::string> ops = mountOps();
    ops.erase(ops.begin(), ops.begin() + long(before));
    // The dependents' devices lie in the master's mount point, so they have to leave before the
    // master and can return only after it. The check itself falls between the master's NOT_MOUNTED
    // and READWRITE.
    EXPECT_EQ(ops, (std::vector<std::string>{"/mnt/d1 NOT_MOUNTED", "/mnt/d2 NOT_MOUNTED", "/mnt/share NOT_MOUNTED",
                                             "/mnt/share READWRITE", "/mnt/d1 READONLY", "/mnt/d2 READONLY"}));
    EXPECT_EQ(logCount("</dev/hd0t178> partition check result : SUCCESS"), 1);
    EXPECT_EQ(rec().count("dtc PartitionCheckSuccess 0"), 1u);
    // The mask is wider than the one mount flag expected, so another bit of 0x6 left over from
    // before the check would fail the comparison.
    EXPECT_EQ(flags(0) & (H::PARTITION_FG_CHECK_OK | 0x6), H::PARTITION_FG_CHECK_OK | H::PARTITION_FG_MOUNTED_RW);
    EXPECT_EQ(flags(1) & 0x16, uint32_t(H::PARTITION_FG_MOUNTED_RO));
}

TEST_F(RequestTest, AFormatLeavesTheDependentsUnmounted)
{
    start();
    int err = -1;
    EXPECT_EQ(handler->formatPartition(0, err), H::RES_DONE);
    // Unlike after a check, the dependents do not come back: the table must hold the master's line
    // and nothing else.
    EXPECT_EQ(mounts(), "/dev/hd0t178 on /mnt/share type ext4 (rw,noatime)\n");
    EXPECT_EQ(flags(1) & 0x16, 0u);
    EXPECT_EQ(flags(2) & 0x16, 0u);
    EXPECT_EQ(rec().count("dtc PartitionFormatSuccess 0"), 1u);
}

TEST_F(RequestTest, PartitionByPath)
{
    // A path matches a mount point by whole components: "/mnt/share/music" belongs to 0, while
    // "/mnt/share2/x" and "/mnt/sharebase" merely begin with the same letters. A device must match
    // in full, so "/dev/hd0t17" does not find "/dev/hd0t177", and a mount point given as a device
    // finds nothing. The test does without start(), so the lookup does not need mounted
    // partitions.
    struct
    {
        const char* path;
        bool byDevice;
        int index;
    } const cases[] = {
        {"/mnt/share/music", false, 0}, {"/mnt/share", false, 0},      {"/mnt/share/", false, 0},
        {"/mnt/share2/x", false, -1},   {"/mnt/sharebase", false, -1}, {"/mnt/d1/a/b", false, 1},
        {"/mnt/other", false, -1},      {"/dev/hd0t177", true, 3},     {"/dev/hd0t17", true, -1},
        {"/mnt/data", true, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handler->partitionByPath(c.path, c.byDevice), c.index) << c.path;
}

// Each result code with its errno, as the caller gets them.
TEST_F(RequestTest, ResultCodes)
{
    int err = -1;
    EXPECT_EQ(handler->setMountMode(0, H::MOUNT_RO, err), H::RES_NOT_ACCEPTED); // not started
    start();
    // The lambdas run later, in table order, on one handler, and they build on each other: the
    // master goes read-only and back, then the image of partition 3 is zeroed, which makes first
    // its mount and then its check fail and leaves it unmounted for the last case.
    struct
    {
        const char* what;
        std::function<int(int&)> call;
        int result;
        int err;
    } const cases[] = {
        {"index outside", [&](int& e) { return handler->setMountMode(9, H::MOUNT_RO, e); }, H::RES_INVALID, -1},
        {"read-write dependent", [&](int& e) { return handler->setMountMode(1, H::MOUNT_RW, e); }, H::RES_INVALID, 0},
        {"check of a dependent", [&](int& e) { return handler->checkPartition(2, e); }, H::RES_INVALID, -1},
        {"read-only master", [&](int& e) { return handler->setMountMode(0, H::MOUNT_RO, e); }, H::RES_DONE, 0},
        {"read-write again", [&](int& e) { return handler->setMountMode(0, H::MOUNT_RW, e); }, H::RES_DONE, 0},
        {"mount of a zeroed image",
         [&](int& e)
         {
             // Zeroed only when this case runs. Without an ext4 superblock the mount ends with
             // EINVAL, which has to reach the caller as the errno.
             plat::test::zeroImage(image("/dev/hd0t177"), kSectors / 2);
             return handler->setMountMode(3, H::MOUNT_RO, e);
         },
         H::RES_MOUNT_MODE_FAILED, EINVAL},
        {"check failing", [&](int& e) { return handler->checkPartition(3, e); }, H::RES_UTILITY_ERROR, 0},
        {"fs info not mounted",
         [&](int& e)
         {
             // fsInfo() takes the index by reference and can change it, so it needs a variable.
             int i = 3;
             struct statvfs st;
             return handler->fsInfo(i, st, e);
         },
         H::RES_NOT_MOUNTED, ENOENT},
    };
    for (const auto& c : cases)
    {
        // Preset to -1 to tell two outcomes apart: a case that expects -1 shows that the call left
        // the errno alone, one that expects 0 shows that it was written.
        int e = -1;
        EXPECT_EQ(c.call(e), c.result) << c.what;
        EXPECT_EQ(e, c.err) << c.what;
    }
    EXPECT_EQ(flags(1) & 0x6, uint32_t(H::PARTITION_FG_MOUNTED_RO)); // untouched
    EXPECT_EQ(rec().count("dtc PartitionCheckFailure 1"), 1u);
}

TEST_F(RequestTest, FsInfoVerifiesAndCorrectsAMountBehindTheHandlersBack)
{
    start();
    // Mounted directly, so the handler still holds partition 3 as unmounted until fsInfo()
    // compares its state with the real one.
    ASSERT_EQ(plat_mount("/dev/hd0t177", "/mnt/data", PLAT_MOUNT_READONLY, "ext4", nullptr, 0), 0);
    int i = 3, err = 0;
    struct statvfs st;
    EXPECT_EQ(handler->fsInfo(i, st, err), H::RES_DONE);
    EXPECT_EQ(std::to_string(st.f_blocks), plat::test::dumpe2fsField(image("/dev/hd0t177"), "Block count"));
    EXPECT_EQ(logCount("Partition (dev = </dev/hd0t177>, mountpoint = </mnt/data>) mount mode mismatch detected!"), 1);
    EXPECT_EQ(flags(3) & 0xF, uint32_t(H::PARTITION_FG_PRESENT | H::PARTITION_FG_MOUNTED_RO));

    // All partitions in turn; the drive goes away midway.
    i = 0;
    EXPECT_EQ(handler->fsInfo(i, st, err), H::RES_DONE);
    EXPECT_EQ(st.f_flag & ST_RDONLY, 0u);
    drive->changeUserDriveAccessState(false);
    i = 1;
    EXPECT_EQ(handler->fsInfo(i, st, err), H::RES_NOT_ACCEPTED);
    drive->changeUserDriveAccessState(true);
    // One past the last index, 3: this ends the walk, with RES_DONE and the index set to -1, and
    // is no error.
    i = 4;
    EXPECT_EQ(handler->fsInfo(i, st, err), H::RES_DONE);
    EXPECT_EQ(i, -1);
}

TEST_F(RequestTest, WriteAccessWithTicksAsTimerEvents)
{
    start();
    int err = 0;
    // Builds a new request for each call, since the unique_ptr hands its ownership to the handler.
    auto quota = [](const char* name, uint32_t s)
    {
        std::unique_ptr<requestorInfo> r(new requestorInfo);
        r->name = name;
        r->seconds = s;
        return r;
    };
    EXPECT_EQ(handler->requestWriteAccess(3, quota("nav", 60), err), H::RES_INVALID); // not mounted
    EXPECT_EQ(handler->requestWriteAccess(1, quota("nav", 60), err), H::RES_INVALID); // dependent
    EXPECT_EQ(handler->requestWriteAccess(40, quota("nav", 60), err), H::RES_INVALID);
    // Write access needs a mounted partition, as the first refusal above shows, so partition 3 is
    // mounted read-only before the quotas are requested.
    ASSERT_EQ(handler->setMountMode(3, H::MOUNT_RO, err), H::RES_DONE);

    // The first request remounts the partition read-write; the second finds it writable and adds a
    // quota, which is why the log line below is expected once.
    ASSERT_EQ(handler->requestWriteAccess(3, quota("nav", 60), err), 0);
    ASSERT_EQ(handler->requestWriteAccess(3, quota("media", 30), err), 0);
    // The id has to be read while a quota is held; after the last one expires it is -1 again.
    int const tick = handler->tickTimerId();
    ASSERT_NE(tick, -1);
    // Only the ticks below: the pool's own expiries would count too.
    ASSERT_EQ(gate->killTimer(tick), 0);
    EXPECT_EQ(logCount("</mnt/data> : set r/w mount mode"), 1);
    EXPECT_NE(mounts().find("/dev/hd0t177 on /mnt/data type ext4 (rw,noatime)"), std::string::npos);
    // Each event counts as one second: after 30 of them "media" has used up its 30 and "nav" has
    // 60 - 30 = 30 left. The next 30 use up "nav", and the partition returns to read-only.
    for (int i = 0; i < 30; ++i)
        handler->timerConsumer().processEvent(SEventData{tick});
    EXPECT_EQ(logCount("</mnt/data> : 1 write access quotas expired, 1 quotas active (30 seconds left)"), 1);
    for (int i = 0; i < 30; ++i)
        handler->timerConsumer().processEvent(SEventData{tick});
    EXPECT_EQ(logCount("</mnt/data> : write access is not required anymore, restore r/o mount mode"), 1);
    EXPECT_NE(mounts().find("/dev/hd0t177 on /mnt/data type ext4 (ro,noatime)"), std::string::npos);
    EXPECT_EQ(handler->tickTimerId(), -1);

    // A remount to read-only discards the quotas of a read-write partition.
    ASSERT_EQ(handler->requestWriteAccess(0, quota("nav", 60), err), 0);
    ASSERT_EQ(handler->setMountMode(0, H::MOUNT_RO, err), H::RES_DONE);
    EXPECT_EQ(logCount("</mnt/share> : write access became unavailable, 1 write access quotas discarded!"), 1);
}

// e2fsck found first in PATH is the blocker, for a check utility as for the
// checker that the platform's mount runs on an image that is not clean.
class CBlockingChecker
{
public:
    // PATH must be set, because the result of getenv() goes straight into a std::string. The new
    // directory is put in front, so the link hides the real e2fsck for every program started
    // through PATH while the object lives.
    CBlockingChecker(const std::string& dir, const std::string& blocker) : mSaved(getenv("PATH"))
    {
        ::mkdir(dir.c_str(), 0755);
        ::symlink(blocker.c_str(), (dir + "/e2fsck").c_str());
        ::setenv("PATH", (dir + ":" + mSaved).c_str(), 1);
    }
    // PATH belongs to the whole process, so it is put back for later tests; the directory and the
    // link stay.
    ~CBlockingChecker() { ::setenv("PATH", mSaved.c_str(), 1); }

private:
    std::string mSaved;
};

TEST_F(RequestTest, BusyPartnersAndADependentWhoseUnmountFails)
{
    start();
    int err = -1;
    // 5: a dependent's unmount fails (its mount went behind the handler's
    // back); the dependent unmounted before it is mounted again.
    ASSERT_EQ(plat_mount("/mnt/share/d2", "/mnt/d2", PLAT_MOUNT_UNMOUNT, "ext4", nullptr, 0), 0);
    // "/mnt/d1" is unmounted first, then "/mnt/d2" fails with EINVAL (22), as it is no longer a
    // mount point. The check is given up before its utility runs: the master stays mounted,
    // "/mnt/d1" comes back and CHECK_OK is not set.
    EXPECT_EQ(handler->checkPartition(0, err), H::RES_SLAVE_UNMOUNT_FAILED);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(logCount("mount() failed! Errno=22"), 1);
    EXPECT_EQ(mounts(), "/dev/hd0t178 on /mnt/share type ext4 (rw,noatime)\n"
                        "/mnt/share/d1 on /mnt/d1 type ext4 (ro,noatime)\n");
    EXPECT_EQ(flags(0) & H::PARTITION_FG_CHECK_OK, 0u);
    // Mounted again so that the next check can unmount both dependents and get as far as its
    // utility.
    ASSERT_EQ(plat_mount("/mnt/share/d2", "/mnt/d2", PLAT_MOUNT_READONLY, "ext4", nullptr, 0), 0);

    // Created only now, so that the steps above run without the blocker; from here on each e2fsck
    // found through PATH is the helper, which runs until it is signalled.
    CBlockingChecker blocking(world.dir() + "/bin", helper());
    // 2: the master's check runs; a request on its dependent is refused.
    std::future<int> check = std::async(std::launch::async,
                                        [&]
                                        {
                                            int e = 0;
                                            return handler->checkPartition(0, e);
                                        });
    // Without this wait the request below could come before the check has started and would not be
    // refused.
    ASSERT_TRUE(waitRunning("/dev/hd0t178"));
    EXPECT_EQ(handler->setMountMode(1, H::MOUNT_RO, err), H::RES_MASTER_BUSY);
    ::kill(helperPid("/dev/hd0t178"), SIGTERM);
    EXPECT_EQ(check.get(), H::RES_SIGNALLED);
    // The device of "/mnt/share/d1" lies in the master's mount point, so the master has to be
    // mounted again before the dependent can be.
    ASSERT_EQ(handler->setMountMode(0, H::MOUNT_RW, err), H::RES_DONE);

    // 3: a dependent's mount waits for the checker of its image, which is
    // not clean; a request on the master is refused meanwhile.
    ASSERT_EQ(plat::test::runProgram({"debugfs", "-w", "-R", "ssv state 0", image("/mnt/share/d1")}), 0);
    std::future<int> mount = std::async(std::launch::async,
                                        [&]
                                        {
                                            int e = 0;
                                            return handler->setMountMode(1, H::MOUNT_RO, e);
                                        });
    // The mount must be inside the checker before the master is tried; only then is the dependent
    // busy.
    ASSERT_TRUE(waitRunning("/mnt/share/d1"));
    EXPECT_EQ(handler->checkPartition(0, err), H::RES_SLAVE_BUSY);
    EXPECT_EQ(handler->formatPartition(0, err), H::RES_SLAVE_BUSY);
    ::kill(helperPid("/mnt/share/d1"), SIGTERM);
    EXPECT_EQ(mount.get(), H::RES_MOUNT_MODE_FAILED);
    // 117 is EUCLEAN on Linux: with its checker killed, the image still counts as not clean and is
    // not mounted.
    EXPECT_EQ(logCount("mount() failed! Errno=117"), 1);
    // The busy mark on the master has to go after a failed mount too, or later requests on it
    // would still be refused.
    EXPECT_EQ(flags(0) & H::PARTITION_ACTIVITY_SLAVE_BUSY, 0u);
}

} // namespace
} // namespace partition_test
