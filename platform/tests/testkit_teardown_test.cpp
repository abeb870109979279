// The end of a test world ends the servers that no Process of the test owns
// and removes its folder; where worlds are made.
#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/shm.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using plat::test::World;

namespace
{

bool servedNow(const char* path)
{
    const int fd = plat_open(path, O_RDONLY);
    if (fd < 0)
        return false;
    plat_close(fd);
    return true;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The entries of dir whose names start with prefix.
std::vector<std::string> entries(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    DIR* const d = opendir(dir.c_str());
    if (!d)
        return found;
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
            found.push_back(e->d_name);
    closedir(d);
    return found;
}

// $TMPDIR as the kit reads it.
std::string tmpBase()
{
    const char* const given = getenv("TMPDIR");
    return given && given[0] == '/' ? given : "/tmp";
}

std::atomic<int> g_forks{0};
void countFork()
{
    ++g_forks;
}

// Sets or unsets an environment variable for the scope of a test.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* const old = getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace

// The end of a world may come at the test process's exit while threads of the
// library under test hold locks that fork handlers take: it forks nothing.
// What it removes is the world's alone: a link out of it goes, its target stays.
TEST(TestkitTeardown, TheWorldIsRemovedWithoutAFork)
{
    static const int registered = pthread_atfork(countFork, nullptr, nullptr);
    ASSERT_EQ(0, registered);
    std::string outside = tmpBase() + "/testkit-outside-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&outside[0]));
    std::ofstream(outside + "/kept") << "x";
    std::string dir;
    int forks = 0;
    {
        World w;
        w.enter();
        dir = w.dir();
        w.enableSlog("local");
        const std::string deep = w.fsRoot("local") + "/var/a/b/c";
        std::filesystem::create_directories(deep);
        std::ofstream(deep + "/file") << "data";
        ASSERT_EQ(0, symlink(outside.c_str(), (w.fsRoot("local") + "/out").c_str()));
        ASSERT_EQ(0, mkfifo((w.nodeDir("local") + "/fifo").c_str(), 0600));
        forks = g_forks;
    }
    EXPECT_EQ(forks, g_forks.load());
    EXPECT_FALSE(exists(dir));
    EXPECT_TRUE(exists(outside + "/kept"));
    std::filesystem::remove_all(outside);
}

// A world's folder is made in $TMPDIR when that is an absolute path, else in /tmp.
TEST(TestkitTeardown, WorldsAreMadeInTmpdir)
{
    std::string own = tmpBase() + "/testkit-tmpdir-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&own[0]));
    const struct
    {
        const char* tmpdir;
        std::string parent;
    } cases[] = {
        {own.c_str(), own},
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"relative/dir", "/tmp"},
    };
    for (const auto& c : cases)
    {
        const ScopedEnv env("TMPDIR", c.tmpdir);
        std::string dir;
        {
            World w;
            dir = w.dir();
            EXPECT_EQ(c.parent + "/plat-world-", dir.substr(0, c.parent.size() + 12))
                << (c.tmpdir ? c.tmpdir : "unset");
            EXPECT_TRUE(exists(dir + "/nodes/local/ns"));
        }
        EXPECT_FALSE(exists(dir));
    }
    EXPECT_EQ(0, rmdir(own.c_str())) << "left in " << own;
}

// The child of a "threadsafe" death test runs the test again from its start,
// so it makes a world of its own and dies without ending it: that world is
// made inside the test process's world and goes with it.
TEST(TestkitTeardown, AThreadsafeDeathTestChildsWorldGoesWithTheTestsOwn)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string outer;
    {
        World w; // the child's is made here too
        outer = w.dir();
        EXPECT_EXIT(
            {
                fprintf(stderr, "world %s\n", w.dir().c_str());
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "world " + outer + "/plat-world-");
        EXPECT_EQ(1u, entries(outer, "plat-world-").size());
    }
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_FALSE(exists(outer));
}

// The test process leaves a world that ends: a later platform call of its
// own, or of a fork (a death test's child), makes none of its folders again.
TEST(TestkitTeardown, TheEndOfAWorldIsLeft)
{
    std::string dir;
    {
        World w;
        dir = w.dir();
        EXPECT_EQ(dir, plat_runtime_dir());
    }
    EXPECT_NE(dir, plat_runtime_dir());
    const std::string name = "/testkit-left-" + std::to_string(getpid());
    const int fd = plat_shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    plat_shm_unlink(name.c_str());
    EXPECT_FALSE(exists(dir)) << "the world's folders came back";
}

// Every process of the world goes with it: a driver that a program started,
// one that serves nothing, and a daemon whose parent is gone; each would make
// the world's folders again (a node's shm folder on its first use).
TEST(TestkitTeardown, TheWorldEndsEveryProcessOfItsOwn)
{
    pid_t driver = -1;
    pid_t bystander = -1;
    pid_t orphan = -1;
    std::string dir;
    {
        World w;
        w.enter();
        dir = w.dir();
        // As a program under test would start its driver: not through the kit.
        const std::string server = World::binary("plat_rmserver");
        char* argv[] = {const_cast<char*>("plat_rmserver"), const_cast<char*>("/dev/orphan"), nullptr};
        driver = plat_spawn(nullptr, server.c_str(), argv, nullptr);
        ASSERT_GT(driver, 0);
        ASSERT_TRUE(plat::test::waitUntil([] { return servedNow("/dev/orphan"); }));
        char* sleeper[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        bystander = plat_spawn(nullptr, "sleep", sleeper, nullptr);
        ASSERT_GT(bystander, 0);
        const std::string pidFile = w.dir() + "/orphan";
        char* daemon[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                          const_cast<char*>("sleep 60 & echo $! >\"$0\""), const_cast<char*>(pidFile.c_str()), nullptr};
        const pid_t starter = plat_spawn(nullptr, "sh", daemon, nullptr);
        ASSERT_GT(starter, 0);
        const int started = plat::test::reapChild(starter);
        ASSERT_TRUE(started != -1 && WIFEXITED(started) && WEXITSTATUS(started) == 0) << started;
        std::ifstream(pidFile) >> orphan;
        ASSERT_GT(orphan, 0);
    }
    int st = 0;
    ASSERT_TRUE(plat::test::waitUntil([&] { return waitpid(driver, &st, WNOHANG) == driver; }));
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    st = plat::test::reapChild(bystander);
    EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    // ended, and reaped by whoever took it in (or waiting for that)
    const bool ended = plat::test::waitUntil(
        [&]
        {
            std::ifstream f("/proc/" + std::to_string(orphan) + "/stat");
            std::string stat;
            std::getline(f, stat);
            const size_t close = stat.rfind(')');
            return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
        });
    EXPECT_TRUE(ended) << "the daemon " << orphan << " outlived its world";
    if (!ended)
        kill(orphan, SIGKILL);
    EXPECT_FALSE(exists(dir));
}
