// stat, unlink and mkdir resolve a path as open does: other nodes, the
// node's shm/ for "/dev/shmem", the real file otherwise; a served path
// answers stat through its server and refuses the other two.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using plat::test::World;

bool realExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(FdPath, StatUnlinkMkdirFollowTheNodes)
{
    World w("node A 1\nnode B 2\n");
    w.enter("A");
    const std::string shmA = w.nodeDir("A") + "/shm";
    const std::string shmB = w.nodeDir("B") + "/shm";

    // Directories: own node, other node.
    ASSERT_EQ(0, plat_mkdir("/dev/shmem/d", 0700)) << strerror(errno);
    EXPECT_TRUE(realExists(shmA + "/d"));
    ASSERT_EQ(0, plat_mkdir("/net/B/dev/shmem/d", 0700)) << strerror(errno);
    EXPECT_TRUE(realExists(shmB + "/d"));
    EXPECT_EQ(-1, plat_mkdir("/dev/shmem/d", 0700));
    EXPECT_EQ(EEXIST, errno);

    // A file written on B through its QNET path is stated and removed there.
    int fd = plat_open("/net/B/dev/shmem/d/f", O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(5, plat_write(fd, "12345", 5));
    plat_close(fd);
    struct stat st;
    ASSERT_EQ(0, plat_stat("/net/B/dev/shmem/d/f", &st)) << strerror(errno);
    EXPECT_EQ(5, st.st_size);
    EXPECT_EQ(-1, plat_stat("/dev/shmem/d/f", &st));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, plat_unlink("/net/B/dev/shmem/d/f"));
    EXPECT_FALSE(realExists(shmB + "/d/f"));
    EXPECT_EQ(-1, plat_unlink("/net/B/dev/shmem/d/f"));
    EXPECT_EQ(ENOENT, errno);

    // An unknown node, a null path; other absolute paths are the real files.
    EXPECT_EQ(-1, plat_stat("/net/nosuchnode/dev/shmem/d", &st));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, plat_stat(nullptr, &st));
    EXPECT_EQ(EFAULT, errno);
    const std::string real = w.dir() + "/realdir";
    ASSERT_EQ(0, plat_mkdir(real.c_str(), 0700));
    ASSERT_EQ(0, plat_stat(real.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FdPath, ServedPathIsStatedThroughItsServer)
{
    World w;
    w.enter();
    auto server = w.spawn("local", {"plat_rmserver", "/srv/fdpath"});
    std::string line;
    ASSERT_TRUE(server->readLine(line));
    ASSERT_EQ("ready", line);
    struct stat st;
    ASSERT_EQ(0, plat_stat("/srv/fdpath", &st)) << strerror(errno);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(-1, plat_unlink("/srv/fdpath"));
    EXPECT_EQ(ENOTSUP, errno);
    EXPECT_EQ(-1, plat_mkdir("/srv/fdpath/sub", 0700));
    EXPECT_EQ(ENOTSUP, errno);
}

} // namespace
