// The launcher model's media-content detector: rule devices that take the
// mount path of a matching medium from its root names, the eject device,
// readiness per open until it reads, and the commands.
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>

namespace
{
// Whether fd is readable within ms.
bool readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return plat_poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}
// The content from offset 0; "<errno N>" for a failed read.
std::string content(int fd)
{
    char buf[257];
    if (plat_lseek(fd, 0, SEEK_SET) != 0)
        return "<lseek>";
    ssize_t const n = plat_read(fd, buf, sizeof buf - 1);
    if (n < 0)
        return "<errno " + std::to_string(errno) + ">";
    return std::string(buf, static_cast<size_t>(n));
}
} // namespace

TEST(ContentDetector, RulesFollowTheMediaThatMatch)
{
    plat::test::World world;
    std::string const root = world.fsRoot("local");
    std::string const song = world.dir() + "/song.mp3";
    std::ofstream(song) << "ID3";
    ASSERT_TRUE(plat::test::makeLabelledVfat(root + "/dev/umass0t12", "MUSIC"));
    ASSERT_EQ(0, plat::test::runProgram({"mcopy", "-i", root + "/dev/umass0t12", song, "::/song.mp3"}));
    ASSERT_TRUE(plat::test::makeLabelledExt2(root + "/dev/umass1t131", "UPD"));
    ASSERT_TRUE(plat::test::debugfsWrite(root + "/dev/umass1t131", {"write " + song + " update.odx"}));
    std::string const rules = world.dir() + "/rules";
    std::ofstream(rules) << "MusicFiles *.mp3\nSW_ODX_UPD *.odx\n";
    devsim::test::HostProcess host(world, "local", {"mediaslot-model", "--mcd", rules});
    ASSERT_TRUE(host.ready());
    world.enter("local");

    int const music = plat_open("/dev/mcd/MusicFiles", O_RDONLY);
    int const odx = plat_open("/dev/mcd/SW_ODX_UPD", O_RDONLY);
    int const ejected = plat_open("/dev/mcd/MMEMediumEjected", O_RDONLY);
    ASSERT_GE(music, 0);
    ASSERT_GE(odx, 0);
    ASSERT_GE(ejected, 0);
    EXPECT_FALSE(readable(music, 0));
    EXPECT_EQ("", content(music));

    // The FAT stick matches the music rule only; once read, no longer
    // readable for this open, while a second open still sees the change.
    int const other = plat_open("/dev/mcd/MusicFiles", O_RDONLY);
    ASSERT_EQ("ok", host.command("insert usb /dev/umass0t12 /fs/usb0 vfat"));
    ASSERT_TRUE(readable(music, 10000));
    EXPECT_EQ("/fs/usb0", content(music));
    EXPECT_FALSE(readable(music, 0));
    EXPECT_TRUE(readable(other, 0));
    EXPECT_FALSE(readable(odx, 0));
    EXPECT_EQ("/fs/usb0", content(music)) << "read again after lseek";

    ASSERT_EQ("ok", host.command("insert usb /dev/umass1t131 /fs/usb1 ext2 bus=1 dev=3"));
    ASSERT_TRUE(readable(odx, 10000));
    EXPECT_EQ("/fs/usb1", content(odx));
    EXPECT_EQ("/fs/usb0", content(music));

    // The status names each rule's content.
    std::string status;
    ASSERT_EQ(0,
              plat::test::runProgram({plat::test::World::binary("plat-cat"), "/dev/devsim/mediaslot-model"}, &status));
    EXPECT_NE(std::string::npos, status.find("/dev/mcd/MusicFiles mcd power=on opens=2 pattern=*.mp3 content=/fs/usb0"))
        << status;

    // Removal clears the rule that held it; the eject device names it.
    ASSERT_EQ("ok", host.command("remove /fs/usb0"));
    ASSERT_TRUE(readable(ejected, 10000));
    EXPECT_EQ("/fs/usb0", content(ejected));
    ASSERT_TRUE(readable(music, 0));
    EXPECT_EQ("", content(music));
    EXPECT_EQ("/fs/usb1", content(odx));

    // A failing read, and a rule device that is gone.
    ASSERT_EQ("ok", host.command("fail-read SW_ODX_UPD EIO"));
    EXPECT_EQ("<errno " + std::to_string(EIO) + ">", content(odx));
    ASSERT_EQ("ok", host.command("fail-read SW_ODX_UPD off"));
    EXPECT_EQ("/fs/usb1", content(odx));
    ASSERT_EQ("ok", host.command("gone MusicFiles"));
    EXPECT_EQ(-1, plat_open("/dev/mcd/MusicFiles", O_RDONLY));
    ASSERT_EQ("ok", host.command("back MusicFiles"));
    int const again = plat_open("/dev/mcd/MusicFiles", O_RDONLY);
    EXPECT_GE(again, 0);
    EXPECT_NE("ok", host.command("gone NoSuchRule"));
    // Without a rule, gone and back stay the launcher's.
    ASSERT_EQ("ok", host.command("gone"));
    EXPECT_EQ(-1, plat_open("/dev/mediaslotter", O_RDWR));
    ASSERT_EQ("ok", host.command("back"));
    for (int fd : {music, odx, ejected, other, again})
        plat_close(fd);
}

TEST(ContentDetector, ABadRuleFileEndsTheHost)
{
    plat::test::World world;
    std::string const rules = world.dir() + "/rules";
    std::ofstream(rules) << "a/b *.mp3\n";
    devsim::test::HostProcess host(world, "local", {"mediaslot-model", "--mcd", rules});
    EXPECT_FALSE(host.ready());
}
