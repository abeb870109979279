// Volume labels through the file-system devctl on a path, of real images
// mounted in the node's mount table.
#include <mountables/getFSLabel.hpp>

#include <plat/dcmd_fsys.h>
#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/syspath.h>

#include <devsim/test/Host.hpp>

#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>

TEST(FSLabel, OfMountedImagesAndOfNoMount)
{
    plat::test::World world;
    std::string const root = world.fsRoot("local");
    ASSERT_TRUE(plat::test::makeLabelledVfat(root + "/dev/umass0t12", "MUSIC"));
    ASSERT_TRUE(plat::test::makeLabelledExt2(root + "/dev/umass1t131", "DATA"));
    world.writeFile("local", "board.txt",
                    "device block /dev/umass0t12 image=/dev/umass0t12\n"
                    "device block /dev/umass1t131 image=/dev/umass1t131\n");
    devsim::test::HostProcess host(
        world, "local", {"devsim-host", "--board", "media", "--file", world.nodeDir("local") + "/board.txt"});
    ASSERT_TRUE(host.ready());
    world.enter("local");
    ASSERT_EQ(0, plat_mount("/dev/umass0t12", "/fs/usb0", 0, "vfat", nullptr, 0)) << std::strerror(errno);
    ASSERT_EQ(0, plat_mount("/dev/umass1t131", "/fs/usb1", 0, "ext2", nullptr, 0)) << std::strerror(errno);
    ASSERT_EQ(0, ::mkdir(plat_system_path(std::string("/fs/usb0/music")).c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(plat_system_path(std::string("/fs/plain")).c_str(), 0755));

    struct
    {
        char const* path;
        bool ok;
        char const* label;
    } const cases[] = {
        {"/fs/usb0", true, "MUSIC"}, {"/fs/usb0/music", true, "MUSIC"}, {"/fs/usb1", true, "DATA"},
        {"/fs/plain", false, ""},    {"/fs/missing", false, ""},
    };
    for (auto const& c : cases)
    {
        char label[256];
        std::memset(label, 0x7F, sizeof label);
        bool const ok = mountables::getFSLabel(c.path, label, sizeof label);
        EXPECT_EQ(c.ok, ok) << c.path;
        if (ok)
        {
            EXPECT_STREQ(c.label, label) << c.path;
        }
    }

    // The devctl itself: an unmounted directory answers ENODEV, the device
    // behind a path is the device of its mount.
    int const fd = plat_open(plat_native_path("/fs/plain").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[PLAT_DCMD_FSYS_TEXT_SIZE];
    EXPECT_EQ(ENODEV, plat_devctl(fd, PLAT_DCMD_FSYS_LABEL, text, sizeof text, nullptr));
    EXPECT_EQ(ENOTTY, plat_devctl(fd, 0x40040504, text, 4, nullptr));
    plat_close(fd);
    int const onFd = plat_open(plat_native_path("/fs/usb0/music").c_str(), O_RDONLY);
    ASSERT_GE(onFd, 0);
    EXPECT_EQ(0, plat_devctl(onFd, PLAT_DCMD_FSYS_MOUNTED_ON, text, sizeof text, nullptr));
    EXPECT_STREQ("/dev/umass0t12", text);
    EXPECT_EQ(0, plat_devctl(onFd, PLAT_DCMD_FSYS_MOUNTED_AT, text, sizeof text, nullptr));
    EXPECT_STREQ("/fs/usb0", text);
    plat_close(onFd);
    EXPECT_EQ(0x41000210, PLAT_DCMD_FSYS_MOUNTED_ON);
    EXPECT_EQ(0x41000211, PLAT_DCMD_FSYS_MOUNTED_AT);
}
