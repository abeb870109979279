// The model mount against real images served by a block device: modes as
// plat-mount lists them, the errors, statvfs against dumpe2fs, and a real
// loop mount where root and loop devices allow it.
#include <plat/fsys.h>

#include <devsim/test/Host.hpp>

#include <plat/syspath.h>
#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using plat::test::runProgram;

// Each test makes its images, serves them as block devices and then mounts them, either through
// plat_mount in this process or through the plat-mount tool in a child. The listing comes from the
// tool in both cases, so it also shows that the two see the same mounts.
class MountTest : public ::testing::Test
{
protected:
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;

    // Path of the image behind a device: the node's root followed by the device's name. Images are
    // made here before serve is called.
    std::string image(const std::string& device) { return world.fsRoot("local") + device; }

    // Serves each device as a block device of its image (the images must exist).
    void serve(const std::vector<std::string>& devices)
    {
        std::string board;
        for (const std::string& d : devices)
            board += "device block " + d + " image=" + d + "\n";
        world.writeFile("local", "board.txt", board);
        host.reset(new devsim::test::HostProcess(
            world, "local", {"devsim-host", "--board", "disk", "--file", world.nodeDir("local") + "/board.txt"}));
        ASSERT_TRUE(host->ready());
        world.enter("local");
    }
    // Uses EXPECT_EQ because a function that returns a value cannot use ASSERT_EQ. The output
    // includes stderr, so an empty result means no mounts and no message either.
    std::string listed()
    {
        std::string out;
        EXPECT_EQ(runProgram({plat::test::World::binary("plat-mount"), "list"}, &out), 0) << out;
        return out;
    }
    // Gives back the exit status alone; what the tool prints is dropped.
    int tool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{plat::test::World::binary("plat-mount")};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }
};

TEST_F(MountTest, ModesAsTheToolListsThem)
{
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t177")));
    serve({"/dev/hd0t177"});

    ASSERT_EQ(plat_mount("/dev/hd0t177", "/mnt/data", PLAT_MOUNT_READONLY | PLAT_MOUNT_NOATIME, "ext4", nullptr, 0), 0)
        << std::strerror(errno);
    EXPECT_EQ(listed(), "/dev/hd0t177 on /mnt/data type ext4 (ro,noatime)\n");
    // The test makes no "/mnt/data" itself, so the directory found here came with the mount. The
    // mask 07777 takes in the set-id and sticky bits too, which must be clear.
    struct stat st;
    EXPECT_EQ(::stat(plat_system_path("/mnt/data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A remount keeps device and type and checks neither of them.
    ASSERT_EQ(plat_mount(nullptr, "/mnt/data/", PLAT_MOUNT_REMOUNT | PLAT_MOUNT_FORCE, "qnx4", nullptr, 0), 0);
    // The remount replaces the flags as a whole: neither READONLY nor NOATIME was passed, so both
    // are gone. "/mnt/data/" with its slash names the same mount.
    EXPECT_EQ(listed(), "/dev/hd0t177 on /mnt/data type ext4 (rw)\n");
    // The tool, a separate process, remounts what this process mounted; "-" stands where the
    // device would go.
    EXPECT_EQ(tool({"mount", "-u", "-r", "-", "/mnt/data"}), 0);
    EXPECT_EQ(listed(), "/dev/hd0t177 on /mnt/data type ext4 (ro)\n");

    char buf[256] = {};
    // The result is the length without the terminator: "/dev/hd0t177" has 12 characters.
    EXPECT_EQ(plat_fsys_mounted_on("/mnt/data", buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "/dev/hd0t177");

    EXPECT_EQ(tool({"umount", "/mnt/data"}), 0);
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(plat_fsys_mounted_on("/mnt/data", buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);

    // The tool mounts too, and a "/net/<node>/" device reaches the same device.
    EXPECT_EQ(tool({"mount", "-t", "ext4", "/net/local/dev/hd0t177", "/mnt/data"}), 0);
    // The listing shows the device name as it was given to the mount, not the shorter name of the
    // same device.
    EXPECT_EQ(listed(), "/net/local/dev/hd0t177 on /mnt/data type ext4 (rw)\n");
}

TEST_F(MountTest, Errors)
{
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t177")));
    // Zeros with no file system on them, for the case where the device is served but its content
    // is not ext4.
    ASSERT_TRUE(plat::test::zeroImage(image("/dev/hd0t178"), 1024));
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t179")));
    ASSERT_TRUE(plat::test::damageExt(image("/dev/hd0t179")));
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t180")));
    // The state alone is changed here, while damageExt also clears inode 2, the root directory.
    // The pair separates a file system that is merely marked not clean from one with real errors.
    ASSERT_TRUE(plat::test::debugfsWrite(image("/dev/hd0t180"), {"ssv state 0"}));
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t181")));
    serve({"/dev/hd0t177", "/dev/hd0t178", "/dev/hd0t179", "/dev/hd0t180"});
    // Has to be mounted before the table runs, because the two EBUSY rows need "/mnt/a" occupied.
    ASSERT_EQ(plat_mount("/dev/hd0t177", "/mnt/a", 0, "ext4", nullptr, 0), 0);

    struct
    {
        const char* device;
        const char* dir;
        int flags;
        const char* type;
        int err;
    } const cases[] = {
        {"/dev/hd0t181", "/mnt/x", 0, "ext4", ENOENT},  // its image exists, it is not served
        {"/dev/hd0t178", "/mnt/x", 0, "ext4", EINVAL},  // zero-filled
        {"/dev/hd0t177", "/mnt/x", 0, "vfat", EINVAL},  // wrong type
        {"/dev/hd0t177", "/mnt/x", 0, "qnx6", ENODEV},  // unknown type
        {"/dev/hd0t179", "/mnt/x", 0, "ext4", EUCLEAN}, // not clean, and the checker finds errors
        {"/dev/hd0t177", "/mnt/a", 0, "ext4", EBUSY},   // occupied
        {"/dev/hd0t178", "/mnt/a/", 0, "ext4", EBUSY},  // occupied, before the image is read
        {nullptr, "/mnt/x", PLAT_MOUNT_UNMOUNT, nullptr, EINVAL},
        {nullptr, "/mnt/x", PLAT_MOUNT_REMOUNT, nullptr, EINVAL},
        {"/dev/hd0t177", "mnt/x", 0, "ext4", EINVAL}, // relative point
    };
    // The rows share "/mnt/x", which works because each of them must fail and so leaves that point
    // free for the next.
    for (const auto& c : cases)
    {
        // Cleared so that a value left by the row before cannot pass for this row's error.
        errno = 0;
        EXPECT_EQ(plat_mount(c.device, c.dir, c.flags, c.type, nullptr, 0), -1) << c.device << " " << c.dir;
        EXPECT_EQ(errno, c.err) << (c.device ? c.device : "-") << " " << c.dir << " " << c.type;
    }
    // Not clean, but the checker finds nothing: it mounts.
    EXPECT_EQ(plat_mount("/dev/hd0t180", "/mnt/b", 0, "ext4", nullptr, 0), 0) << std::strerror(errno);

    // The first unmount succeeds and the second fails with EINVAL, as nothing is mounted there any
    // more. FORCE does not turn that into a success.
    EXPECT_EQ(plat_mount(nullptr, "/mnt/a", PLAT_MOUNT_UNMOUNT | PLAT_MOUNT_FORCE, nullptr, nullptr, 0), 0);
    EXPECT_EQ(plat_mount(nullptr, "/mnt/a", PLAT_MOUNT_UNMOUNT | PLAT_MOUNT_FORCE, nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // One line is left, so the failed rows above added nothing to the mount table.
    EXPECT_EQ(listed(), "/dev/hd0t180 on /mnt/b type ext4 (rw)\n");
}

TEST_F(MountTest, StatvfsAgreesWithDumpe2fs)
{
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t177"), 6144));
    // Done before the image is served and mounted. The directory gives the loop below a path
    // inside the mount, and the copied file takes blocks, so the free count differs from that of a
    // fresh image.
    ASSERT_TRUE(plat::test::debugfsWrite(image("/dev/hd0t177"), {"mkdir music", "write /etc/services music/s"}));
    ASSERT_TRUE(plat::test::makeVfat(image("/dev/hd0t178")));
    serve({"/dev/hd0t177", "/dev/hd0t178"});
    ASSERT_EQ(plat_mount("/dev/hd0t177", "/mnt/share", PLAT_MOUNT_READONLY, "ext4", nullptr, 0), 0);
    ASSERT_EQ(plat_mount("/dev/hd0t178", "/mnt/fat", 0, "vfat", nullptr, 0), 0) << std::strerror(errno);

    std::string const img = image("/dev/hd0t177");
    // The mount point and a directory below it must report the same figures, those of the whole
    // file system.
    for (const char* path : {"/mnt/share", "/mnt/share/music"})
    {
        struct statvfs st;
        ASSERT_EQ(plat_statvfs(path, &st), 0) << path;
        // dumpe2fsField returns text, so the numbers are compared as strings; an empty field from
        // a failed dump matches no number.
        EXPECT_EQ(std::to_string(st.f_bsize), plat::test::dumpe2fsField(img, "Block size"));
        EXPECT_EQ(std::to_string(st.f_blocks), plat::test::dumpe2fsField(img, "Block count"));
        // f_bfree is the full count of free blocks, including those reserved for root, which
        // f_bavail would leave out.
        EXPECT_EQ(std::to_string(st.f_bfree), plat::test::dumpe2fsField(img, "Free blocks"));
        EXPECT_EQ(st.f_flag & ST_RDONLY, ST_RDONLY);
    }
    // A remount without flags makes the mount writable, and the read-only bit in statvfs has to
    // follow.
    ASSERT_EQ(plat_mount(nullptr, "/mnt/share", PLAT_MOUNT_REMOUNT, nullptr, nullptr, 0), 0);
    struct statvfs st;
    ASSERT_EQ(plat_statvfs("/mnt/share", &st), 0);
    EXPECT_EQ(st.f_flag & ST_RDONLY, 0u);

    // The vfat mount itself succeeded above; it is the query of its figures that is not supported.
    EXPECT_EQ(plat_statvfs("/mnt/fat", &st), -1);
    EXPECT_EQ(errno, ENOTSUP);
    // "/mnt/share2" lies under no mount: the node's own directory, or nothing.
    EXPECT_EQ(plat_statvfs("/mnt/share2", &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The model mount shows each image's files as read-only copies under the
// mount point, without the links of the image; they go with the unmount,
// and a folder that held files of its own is left as it was.
TEST_F(MountTest, TheImagesFilesShowReadOnlyUnderTheMountPoint)
{
    std::string const ext = image("/dev/hd0t177"), fat = image("/dev/hd0t178");
    ASSERT_TRUE(plat::test::makeExt4(ext));
    // The link and the pipe are there to be left out: the checks below expect no entry for either.
    ASSERT_TRUE(plat::test::debugfsWrite(
        ext, {"mkdir music", "write /etc/services music/s.mp3", "symlink out /etc/passwd", "mknod pipe p"}));
    ASSERT_TRUE(plat::test::makeVfat(fat));
    // The mtools commands write into the image without mounting it; "::" names the image given
    // with -i.
    ASSERT_EQ(plat::test::runProgram({"mmd", "-i", fat, "::/clips"}), 0);
    ASSERT_EQ(plat::test::runProgram({"mcopy", "-i", fat, "/etc/services", "::/clips/c.mp4"}), 0);
    serve({"/dev/hd0t177", "/dev/hd0t178"});
    std::string const own = world.fsRoot("local") + "/mnt/own";
    ASSERT_EQ(::mkdir((world.fsRoot("local") + "/mnt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything is mounted on its folder.
    std::ofstream(own + "/mine") << "mine";

    ASSERT_EQ(plat_mount("/dev/hd0t177", "/mnt/share", 0, "ext4", nullptr, 0), 0) << std::strerror(errno);
    ASSERT_EQ(plat_mount("/dev/hd0t178", "/mnt/fat", 0, "vfat", nullptr, 0), 0) << std::strerror(errno);
    std::string const share = world.fsRoot("local") + "/mnt/share";
    std::string const clip = world.fsRoot("local") + "/mnt/fat/clips/c.mp4";
    // Permission bits of a path, or -1 when lstat fails. lstat does not follow links, so a link
    // would be seen itself even if its target were missing.
    auto mode = [](const std::string& path) -> int
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // The host's own file is the source of both copies, so its content is what the ext4 and the
    // vfat mount must both show.
    std::ifstream services("/etc/services");
    std::string const want((std::istreambuf_iterator<char>(services)), std::istreambuf_iterator<char>());
    for (const std::string& file : {share + "/music/s.mp3", clip})
    {
        std::ifstream in(file);
        EXPECT_EQ(want, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())) << file;
        EXPECT_EQ(0444, mode(file)) << file;
    }
    // Directories get 0555: they can be listed and entered, but not written to.
    EXPECT_EQ(0555, mode(share + "/music"));
    EXPECT_EQ(-1, mode(share + "/out")) << "a link of the image leads nowhere";
    EXPECT_EQ(-1, mode(share + "/pipe"));

    // A folder with files of its own: the mount shows none of the image's.
    ASSERT_EQ(plat_mount("/dev/hd0t177", "/mnt/own", PLAT_MOUNT_READONLY, "ext4", nullptr, 0), 0);
    // The same device is still mounted on "/mnt/share", where "music" does show; here it must not,
    // because the folder already held "mine".
    EXPECT_EQ(-1, mode(own + "/music"));
    for (const char* dir : {"/mnt/share", "/mnt/fat", "/mnt/own"})
        ASSERT_EQ(plat_mount(nullptr, dir, PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0), 0) << dir;
    // The copies vanish with their mounts, for ext4 and vfat alike.
    EXPECT_EQ(-1, mode(share + "/music"));
    EXPECT_EQ(-1, mode(clip));
    EXPECT_EQ(0644, mode(own + "/mine") & 0644);
}

TEST_F(MountTest, LoopModeMountsTheImageForReal)
{
    if (::geteuid() != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0)
        GTEST_SKIP() << "a loop mount needs root and /dev/loop-control";
    ASSERT_TRUE(plat::test::makeExt4(image("/dev/hd0t177")));
    ASSERT_TRUE(plat::test::debugfsWrite(image("/dev/hd0t177"), {"write /etc/services s"}));
    serve({"/dev/hd0t177"});
    ::setenv("PLAT_MOUNT", "loop", 1);
    // The variable belongs to the whole process. The destructor clears it on each way out of the
    // test, including the early returns of GTEST_SKIP, FAIL and ASSERT_EQ, so later tests do not
    // run in loop mode.
    struct Unset
    {
        ~Unset() { ::unsetenv("PLAT_MOUNT"); }
    } unset;
    if (plat_mount("/dev/hd0t177", "/mnt/data", PLAT_MOUNT_READONLY, "ext4", nullptr, 0) != 0)
    {
        // Kept in a variable because the code below still needs it after other calls may have
        // changed errno. The four errors listed skip the test, and others fail it.
        int const err = errno;
        if (err == EPERM || err == EACCES || err == ENXIO || err == ENODEV)
            GTEST_SKIP() << "this machine refuses loop mounts: " << std::strerror(err);
        FAIL() << std::strerror(err);
    }
    // The host path behind "/mnt/data", needed because access is a plain system call that knows
    // nothing of the node's paths.
    std::string const native = plat_system_path("/mnt/data");
    EXPECT_EQ(::access((native + "/s").c_str(), R_OK), 0);
    // The listing has the same form as in the model mount and names the served device, not a loop
    // device.
    EXPECT_EQ(listed(), "/dev/hd0t177 on /mnt/data type ext4 (ro)\n");
    struct statvfs st;
    ASSERT_EQ(plat_statvfs("/mnt/data", &st), 0);
    EXPECT_EQ(st.f_flag & ST_RDONLY, ST_RDONLY);
    EXPECT_EQ(plat_mount(nullptr, "/mnt/data", PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0), 0) << std::strerror(errno);
    // The file was part of the mounted image, so it must be gone once the unmount is done.
    EXPECT_NE(::access((native + "/s").c_str(), F_OK), 0);
    EXPECT_EQ(listed(), "");
}

} // namespace
