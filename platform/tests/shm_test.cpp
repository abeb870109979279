// Named shared memory and semaphores: world-scoped names, exact modes, the
// exclusive flag and semaphores that appear only when complete.
#include <plat/shm.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using plat::test::World;

namespace
{

// Keeps the permission, set-id and sticky bits without the file type. A missing path gives 0,
// which matches none of the modes expected here.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A directory that can't be opened gives an empty list, just like one without entries.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str()))
    {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

} // namespace

TEST(PlatShm, ObjectsLiveInTheNodesShmDirectoryOfTheirWorld)
{
    World a;
    World b;
    a.enter();
    // With this umask a plain open would turn 0660 into 0640. The old mask is put back before the
    // first assertion that could leave the test.
    const mode_t old = ::umask(022);
    int fd = plat_shm_open("/page", O_RDWR | O_CREAT | O_EXCL, 0660);
    ::umask(old);
    ASSERT_NE(-1, fd);
    ASSERT_EQ(0, ::ftruncate(fd, 100));
    ::close(fd);
    const std::string path = a.nodeDir("local") + "/shm/page";
    EXPECT_EQ(0660, modeOf(path)) << "the umask does not take the group's write right";
    EXPECT_EQ(-1, plat_shm_open("/page", O_RDWR | O_CREAT | O_EXCL, 0660));
    EXPECT_EQ(EEXIST, errno);
    fd = plat_shm_open("/page", O_RDONLY, 0);
    ASSERT_NE(-1, fd);
    // The size was set through the first descriptor; finding 100 through another one shows that
    // both opened the same object.
    struct stat st;
    ASSERT_EQ(0, ::fstat(fd, &st));
    EXPECT_EQ(100, st.st_size);
    ::close(fd);
    // O_CREAT alone opens the existing object and keeps its mode
    fd = plat_shm_open("/page", O_RDWR | O_CREAT, 0600);
    ASSERT_NE(-1, fd);
    ::close(fd);
    EXPECT_EQ(0660, modeOf(path));

    // The same name in the other world must find nothing, although the object still exists in the
    // first.
    b.enter();
    EXPECT_EQ(-1, plat_shm_open("/page", O_RDWR, 0));
    EXPECT_EQ(ENOENT, errno);
    a.enter();
    EXPECT_EQ(0, plat_shm_unlink("/page"));
    EXPECT_EQ(-1, plat_shm_unlink("/page"));
    EXPECT_EQ(ENOENT, errno);
}

TEST(PlatShm, BadNamesAreRefused)
{
    World w;
    w.enter();
    // A good name is one slash and then a single component that is not empty, "." or "..". Each
    // entry breaks one part of that.
    for (const char* name : {"", "page", "/", "/.", "/..", "/a/b", "//x"})
    {
        errno = 0;
        EXPECT_EQ(-1, plat_shm_open(name, O_RDWR | O_CREAT, 0600)) << name;
        EXPECT_EQ(EINVAL, errno) << name;
        EXPECT_EQ(SEM_FAILED, plat_sem_open(name, O_CREAT, 0600, 1u)) << name;
    }
    EXPECT_EQ(-1, plat_shm_open(nullptr, O_RDWR, 0));
    // The name is good here, so the value must be the reason: 0x80000000 is one more than the
    // largest a semaphore can hold on Linux, 2147483647.
    EXPECT_EQ(SEM_FAILED, plat_sem_open("/toobig", O_CREAT, 0600, 0x80000000u));
}

TEST(PlatShm, SemaphoresAreSharedByNameAndLinkedInComplete)
{
    World w;
    w.enter();
    // Without O_CREAT no mode or value is passed, and a missing semaphore is an error.
    EXPECT_EQ(SEM_FAILED, plat_sem_open("/lock", 0));
    EXPECT_EQ(ENOENT, errno);
    sem_t* one = plat_sem_open("/lock", O_CREAT, 0660, 1u);
    ASSERT_NE(SEM_FAILED, one);
    const std::string dir = w.nodeDir("local") + "/shm";
    EXPECT_EQ(std::vector<std::string>{"lock"}, entries(dir)) << "no temporary object is left behind";
    EXPECT_EQ(0660, modeOf(dir + "/lock"));
    // a second open maps the same semaphore and ignores the value it names
    sem_t* two = plat_sem_open("/lock", O_CREAT, 0600, 5u);
    ASSERT_NE(SEM_FAILED, two);
    EXPECT_EQ(SEM_FAILED, plat_sem_open("/lock", O_CREAT | O_EXCL, 0600, 1u));
    EXPECT_EQ(EEXIST, errno);
    int value = -1;
    ASSERT_EQ(0, sem_getvalue(two, &value));
    // Still the 1 of the creating call, not the 5 of the second open.
    EXPECT_EQ(1, value);
    // Taken through one handle and seen as 0 through the other, then posted through the second and
    // taken through the first: the count is shared in both directions.
    ASSERT_EQ(0, sem_wait(one));
    ASSERT_EQ(0, sem_getvalue(two, &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(-1, sem_trywait(two));
    ASSERT_EQ(0, sem_post(two));
    EXPECT_EQ(0, sem_trywait(one));
    // Each successful open gets its own close, even though both name one semaphore.
    EXPECT_EQ(0, plat_sem_close(one));
    EXPECT_EQ(0, plat_sem_close(two));
    EXPECT_EQ(0, plat_sem_unlink("/lock"));
    EXPECT_TRUE(entries(dir).empty());
}
