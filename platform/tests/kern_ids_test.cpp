// Connection ids running out: an attach that finds none fails and keeps
// nothing of what it took.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern "C" int plat__set_scoid_limit(int limit);

namespace
{
// A pulse on chid within a second; its code, or -1.
int pulseCode(int chid)
{
    const uint64_t ns = 1000000000;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
    struct plat_pulse p
    {
    };
    return plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) == 0 ? p.code : -1;
}

int lowestFreeFd()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    return fd;
}
} // namespace

TEST(KernIds, AnAttachFindingNoServerConnectionIdFails)
{
    plat::test::World world;
    world.enter();
    const int limit = 6;
    const int before = plat__set_scoid_limit(limit);
    std::vector<int> chids, coids;
    int failedChid = -1;
    for (int i = 0; i <= limit && failedChid < 0; ++i)
    {
        const int chid = plat_channel_create(0);
        ASSERT_GE(chid, 0);
        chids.push_back(chid);
        const int coid = plat_connect_attach(0, getpid(), chid, 0, 0);
        if (coid < 0)
        {
            EXPECT_EQ(EAGAIN, errno);
            failedChid = chid;
        }
        else
            coids.push_back(coid);
    }
    ASSERT_GE(failedChid, 0) << "more attaches than ids all succeeded";
    // A freed id serves the channel whose attach failed.
    ASSERT_FALSE(coids.empty());
    EXPECT_EQ(0, plat_connect_detach(coids.back()));
    coids.pop_back();
    const int coid = plat_connect_attach(0, getpid(), failedChid, 0, 0);
    EXPECT_GE(coid, 0);
    if (coid >= 0)
        coids.push_back(coid);
    plat__set_scoid_limit(before);
    for (int c : coids)
        plat_connect_detach(c);
    for (int c : chids)
        plat_channel_destroy(c);
}

// The connection id of a remote attach cannot be had (no descriptor left):
// the link to the other process is released, as a detach would.
TEST(KernIds, ARemoteAttachWithoutAConnectionIdReleasesItsLink)
{
    plat::test::World world;
    world.enter();
    auto server = world.spawn("local", {"plat_probe", "chan", "wait"});
    std::string line;
    ASSERT_TRUE(server->expect("chid ", &line));
    const int chid = std::stoi(line.substr(5));
    // Started and warm: the platform's own descriptors are open before the count.
    const int warm = plat_connect_attach(0, server->pid(), chid, 0, 0);
    ASSERT_GE(warm, 0);
    ASSERT_EQ(0, plat_connect_detach(warm));
    // The warm link's socket (opened before its id) closes when the pump lets
    // it go: counted before that, it would leave a second descriptor free.
    for (int i = 0; i < 250 && lowestFreeFd() >= warm; ++i)
        usleep(20 * 1000);

    const int free = lowestFreeFd();
    ASSERT_LT(free, warm);
    ASSERT_GE(free, 0);
    rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(free + 1); // room for the link only
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    const int coid = plat_connect_attach(0, server->pid(), chid, 0, 0);
    const int err = errno;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
    ASSERT_EQ(-1, coid);
    EXPECT_EQ(EMFILE, err);
    // The link's descriptor is closed again once the pump has let it go.
    bool released = false;
    for (int i = 0; i < 250 && !released; ++i)
    {
        released = lowestFreeFd() == free;
        if (!released)
            usleep(20 * 1000);
    }
    EXPECT_TRUE(released);
    const int again = plat_connect_attach(0, server->pid(), chid, 0, 0);
    EXPECT_GE(again, 0);
    if (again >= 0)
        plat_connect_detach(again);
    server->writeLine("");
}

// A thread keeps its last lookup of a connection and a channel: an id that
// was detached or destroyed, and one used again for another, must still be
// what the tables say now.
TEST(KernIds, IdsLookedUpBeforeNameWhatTheyNameNow)
{
    plat::test::World world;
    world.enter();
    const int first = plat_channel_create(0);
    const int second = plat_channel_create(0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const int coid = plat_connect_attach(0, getpid(), first, 0, 0);
    ASSERT_GE(coid, 0);
    ASSERT_EQ(plat_msg_send_pulse(coid, 10, 1, 0), 0);
    EXPECT_EQ(pulseCode(first), 1);
    ASSERT_EQ(plat_connect_detach(coid), 0);
    EXPECT_EQ(plat_msg_send_pulse(coid, 10, 2, 0), -1) << "a detached connection still sends";
    // A connection id is the lowest free descriptor: the next attach takes it.
    const int again = plat_connect_attach(0, getpid(), second, 0, 0);
    ASSERT_EQ(again, coid);
    ASSERT_EQ(plat_msg_send_pulse(again, 10, 3, 0), 0);
    EXPECT_EQ(pulseCode(second), 3) << "the id's new connection sent elsewhere";
    ASSERT_EQ(plat_channel_destroy(first), 0);
    errno = 0;
    EXPECT_EQ(pulseCode(first), -1);
    EXPECT_EQ(errno, ESRCH) << "a destroyed channel still receives";
    EXPECT_EQ(plat_connect_detach(again), 0);
    EXPECT_EQ(plat_channel_destroy(second), 0);
}

// Exit handlers and static destructors run after the thread's own objects
// are gone, and may still detach, attach and send.
TEST(KernIds, AnExitHandlerStillFindsWhatTheTablesName)
{
    plat::test::World world;
    world.enter();
    EXPECT_EXIT(
        {
            static int chid = plat_channel_create(0);
            static int coid = plat_connect_attach(0, getpid(), chid, 0, 0);
            plat_msg_send_pulse(coid, 10, 1, 0);
            pulseCode(chid);
            std::atexit(
                []
                {
                    plat_connect_detach(coid);
                    const int again = plat_connect_attach(0, getpid(), chid, 0, 0);
                    _exit(again >= 0 && plat_msg_send_pulse(again, 10, 2, 0) == 0 && pulseCode(chid) == 2 ? 0 : 3);
                });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
