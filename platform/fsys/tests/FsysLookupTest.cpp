// The mount that holds a path: its mount point, its device and the label of
// its file system, in the model mount and once as a real loop mount in a
// mount namespace of its own.
#include <plat/fsys.h>

#include <devsim/test/Host.hpp>

#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class FsysLookupTest : public ::testing::Test
{
protected:
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;

    // The image file lies under the node's root at the device's own path, which is why the board
    // line in serve can use one name for both.
    std::string image(const std::string& device) { return world.fsRoot("local") + device; }

    // Writes one board line per device, such as "device block /dev/sdc0t12 image=/dev/sdc0t12",
    // starts the host on that board and enters the node once the host is ready. The tests make
    // their images first. It returns void because ASSERT_TRUE needs a function without a result.
    void serve(const std::vector<std::string>& devices)
    {
        std::string board;
        for (const std::string& d : devices)
            board += "device block " + d + " image=" + d + "\n";
        world.writeFile("local", "board.txt", board);
        host.reset(new devsim::test::HostProcess(
            world, "local", {"devsim-host", "--board", "media", "--file", world.nodeDir("local") + "/board.txt"}));
        ASSERT_TRUE(host->ready());
        world.enter("local");
    }

    // "AT|ON|LABEL", or "errno N" for the first call that fails.
    static std::string lookup(const char* path)
    {
        char at[256], label[256], on[256];
        if (plat_fsys_mounted_at(path, at, sizeof at) < 0)
            return "errno " + std::to_string(errno);
        if (plat_fsys_label(path, label, sizeof label) < 0)
            return "errno " + std::to_string(errno);
        // Asked with the mount point found above, not with path, since path may lie deeper inside
        // the mount.
        if (plat_fsys_mounted_on(at, on, sizeof on) < 0)
            return "errno " + std::to_string(errno);
        return std::string(at) + "|" + on + "|" + label;
    }
};

TEST_F(FsysLookupTest, TheLongestMountPointHoldsThePath)
{
    ASSERT_TRUE(plat::test::makeLabelledVfat(image("/dev/umass0t12"), "MUSIC"));
    ASSERT_TRUE(plat::test::makeLabelledExt2(image("/dev/umass1t131"), "DATA"));
    ASSERT_TRUE(plat::test::makeVfat(image("/dev/sdc0t12")));
    serve({"/dev/umass0t12", "/dev/umass1t131", "/dev/sdc0t12"});
    ASSERT_EQ(plat_mount("/dev/umass0t12", "/fs/usb0", 0, "vfat", nullptr, 0), 0) << std::strerror(errno);
    // Mounted inside the first mount, so that paths below it match two mount points and the longer
    // one has to win.
    ASSERT_EQ(plat_mount("/dev/umass1t131", "/fs/usb0/inner", 0, "ext2", nullptr, 0), 0) << std::strerror(errno);
    ASSERT_EQ(plat_mount("/dev/sdc0t12", "/fs/sd0", PLAT_MOUNT_READONLY, "vfat", nullptr, 0), 0)
        << std::strerror(errno);
    // The expected text for a path on no mount. "/fs/usb0inner" is such a path: it begins with the
    // characters of "/fs/usb0" but not with that whole component.
    std::string const enodev = "errno " + std::to_string(ENODEV);
    struct
    {
        const char* path;
        std::string want;
    } const cases[] = {
        {"/fs/usb0", "/fs/usb0|/dev/umass0t12|MUSIC"},
        {"/fs/usb0/music/a.mp3", "/fs/usb0|/dev/umass0t12|MUSIC"},
        {"/fs/usb0//music/", "/fs/usb0|/dev/umass0t12|MUSIC"},
        {"/fs/usb0/inner", "/fs/usb0/inner|/dev/umass1t131|DATA"},
        {"/fs/usb0/inner/x/y", "/fs/usb0/inner|/dev/umass1t131|DATA"},
        {"/fs/usb0inner", enodev},
        // no label given: the boot sector's "NO NAME" is none
        {"/fs/sd0/a", "/fs/sd0|/dev/sdc0t12|"},
        {"/fs", enodev},
        {"/tmp", enodev},
        {"relative", enodev},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.want, lookup(c.path)) << c.path;

    // A short buffer: the label cut and terminated, its whole length returned.
    char small[3];
    // "MUSIC" has 5 characters; the 3-byte buffer takes "MU" and the terminator.
    EXPECT_EQ(plat_fsys_label("/fs/usb0", small, sizeof small), 5);
    EXPECT_STREQ("MU", small);

    // Unmounted, the path lies on no mount.
    ASSERT_EQ(plat_mount(nullptr, "/fs/usb0/inner", PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0), 0);
    // With the inner mount gone the same path falls back to the outer one, and its label changes
    // from DATA to MUSIC.
    EXPECT_EQ("/fs/usb0|/dev/umass0t12|MUSIC", lookup("/fs/usb0/inner/x"));
    ASSERT_EQ(plat_mount(nullptr, "/fs/usb0", PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0), 0);
    EXPECT_EQ(enodev, lookup("/fs/usb0/inner/x"));
}

TEST_F(FsysLookupTest, LoopModeInAPrivateNamespace)
{
    if (::geteuid() != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0)
        GTEST_SKIP() << "a loop mount needs root and /dev/loop-control";
    ASSERT_TRUE(plat::test::makeLabelledExt2(image("/dev/umass0t131"), "DATA"));
    serve({"/dev/umass0t131"});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A child of one thread enters the namespace: the mount leaks nowhere.
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::close(fds[0]);
        std::string out;
        // out serves as the reason here. The "skip " prefix carries the outcome through the pipe,
        // because a GTEST_SKIP in the child would not reach the parent's test result.
        if (!plat::test::privateMountNamespace(&out))
            out = "skip " + out;
        else
        {
            ::setenv("PLAT_MOUNT", "loop", 1);
            if (plat_mount("/dev/umass0t131", "/fs/usb0", PLAT_MOUNT_READONLY, "ext2", nullptr, 0) != 0)
            {
                // Saved at once, since building the strings below may change errno.
                int const err = errno;
                // These errors count as the machine not allowing loop mounts and lead to a skip;
                // others are reported as a failed mount.
                bool const refused = err == EPERM || err == EACCES || err == ENXIO || err == ENODEV;
                out = (refused ? "skip this machine refuses loop mounts: " : "mount failed: ") +
                      std::string(std::strerror(err));
            }
            else
            {
                out = lookup("/fs/usb0/a/b");
                // Unmounted between two equal lookups: the first must find the mount, the second
                // must give ENODEV.
                plat_mount(nullptr, "/fs/usb0", PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0);
                out += " " + lookup("/fs/usb0/a/b");
            }
        }
        // The text is short enough for the pipe to hold before the parent reads. _exit then ends
        // the child without running the destructors of the fixture, whose host belongs to the
        // parent.
        ssize_t const n = ::write(fds[1], out.data(), out.size());
        ::_exit(n == ssize_t(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    // The read ends when the child exits, which works because the parent has closed its own copy
    // of the write end above.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    // Compares the 5 characters of "skip " and shows the rest as the reason.
    if (got.compare(0, 5, "skip ") == 0)
        GTEST_SKIP() << got.substr(5);
    EXPECT_EQ("/fs/usb0|/dev/umass0t131|DATA errno " + std::to_string(ENODEV), got);
}

} // namespace
