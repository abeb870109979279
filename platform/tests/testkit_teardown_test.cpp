// The end of a test world ends the servers that no Process of the test owns.
#include <plat/fd.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace

TEST(TestkitTeardown, TheWorldEndsADriverThatAProgramStarted)
{
    pid_t driver = -1;
    pid_t bystander = -1;
    {
        World w;
        w.enter();
        // As a program under test would start its driver: not through the kit.
        const std::string server = World::binary("plat_rmserver");
        char* argv[] = {const_cast<char*>("plat_rmserver"), const_cast<char*>("/dev/orphan"), nullptr};
        driver = plat_spawn(nullptr, server.c_str(), argv, nullptr);
        ASSERT_GT(driver, 0);
        ASSERT_TRUE(plat::test::waitUntil([] { return servedNow("/dev/orphan"); }));
        // A process of the world that serves nothing is no business of the end.
        char* sleeper[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        bystander = plat_spawn(nullptr, "sleep", sleeper, nullptr);
        ASSERT_GT(bystander, 0);
    }
    int st = 0;
    ASSERT_TRUE(plat::test::waitUntil([&] { return waitpid(driver, &st, WNOHANG) == driver; }));
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    EXPECT_EQ(0, waitpid(bystander, &st, WNOHANG));
    kill(bystander, SIGKILL);
    waitpid(bystander, &st, 0);
}
