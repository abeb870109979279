// The links a process keeps for its connections to other processes: they
// end with the last connection or with the peer, whatever the peer did.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include "helpers/ThreadSend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" int plat__spin_us(int us);

using plat::test::Process;
using plat::test::World;

namespace kern_links
{

int open_fds(pid_t pid)
{
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - (pid == getpid() ? 1 : 0); // our own directory handle
}

// Waits (bounded) until pid has at most limit descriptors open; the count last seen.
int settle_fds(pid_t pid, int limit)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = open_fds(pid);
    while (n > limit && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = open_fds(pid);
    }
    return n;
}

// Starts this process's runtime (its listening socket and pump stay).
void start_runtime()
{
    plat_channel_destroy(plat_channel_create(0));
}

// One attach, message, pulse and detach; false on any failure.
bool cycle(pid_t pid, int chid)
{
    int coid = plat_connect_attach(0, pid, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
        return false;
    char rb[8] = {0};
    bool ok = plat_msg_send(coid, "hi", 2, rb, sizeof rb) == 2 && plat_msg_send_pulse(coid, 10, 1, 2) == 0;
    return plat_connect_detach(coid) == 0 && ok;
}

class KernLinks : public ::testing::Test
{
protected:
    World world;

    std::unique_ptr<Process> server(int* chid)
    {
        auto p = world.spawn("local", {"plat_probe", "chan", "serve:1000000"});
        std::string l;
        *chid = p->expect("chid ", &l) ? std::stoi(l.substr(5)) : -1;
        return p;
    }
};

TEST_F(KernLinks, AttachSendPulseDetachCyclesLeaveNothingBehind)
{
    int chid;
    auto s = server(&chid);
    ASSERT_GT(chid, 0);
    const int server_unlinked = open_fds(s->pid());
    start_runtime();
    const int client0 = open_fds(getpid());
    // A detach can leave the last hold on its link to the pump thread, which
    // closes it when it is done with that link's event: a moment later.
    ASSERT_TRUE(cycle(s->pid(), chid));
    EXPECT_EQ(client0, settle_fds(getpid(), client0)) << "client descriptors after one cycle";
    // the channel keeps the doorbell its first remote link made for all of them
    const int server0 = settle_fds(s->pid(), server_unlinked + 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(cycle(s->pid(), chid)) << "cycle " << i;
    EXPECT_EQ(client0, settle_fds(getpid(), client0)) << "client descriptors after 1000 cycles";
    EXPECT_EQ(server0, settle_fds(s->pid(), server0)) << "server descriptors after 1000 cycles";

    // the same from threads that go on living, and from threads that end
    std::thread keeps(
        [&]
        {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(cycle(s->pid(), chid));
            EXPECT_EQ(client0, settle_fds(getpid(), client0)) << "client descriptors while the thread lives";
        });
    keeps.join();
    for (int t = 0; t < 20; ++t)
    {
        bool ok = false;
        std::thread th([&] { ok = cycle(s->pid(), chid) && cycle(s->pid(), chid); });
        th.join();
        ASSERT_TRUE(ok);
    }
    EXPECT_EQ(client0, settle_fds(getpid(), client0)) << "client descriptors after threads";
    EXPECT_EQ(server0, settle_fds(s->pid(), server0)) << "server descriptors after threads";
}

// The last connection detached while another thread waits in it for a
// reply ends that send; whether the thread spins, sleeps or spins not at all.
TEST_F(KernLinks, DetachingTheLastConnectionEndsASendWaitingInIt)
{
    const int before = plat__spin_us(-1);
    for (const int spin : {1000, 1, 0})
    {
        SCOPED_TRACE("spin " + std::to_string(spin) + " us");
        plat__spin_us(spin);
        auto s = world.spawn("local", {"plat_probe", "chan", "recv", "wait"});
        std::string l;
        ASSERT_TRUE(s->expect("chid ", &l));
        int coid = plat_connect_attach(0, s->pid(), std::stoi(l.substr(5)), PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(coid, 0);
        ThreadSend send(coid);
        ASSERT_TRUE(s->expect("msg ")); // the server holds it
        EXPECT_EQ(0, plat_connect_detach(coid));
        const bool ended = send.waitEnded();
        EXPECT_TRUE(ended) << "the detach did not end the send";
        if (!ended)
            s->kill(SIGKILL); // let the thread end
        send.t.join();
        EXPECT_EQ(-1, send.r);
        EXPECT_EQ(ESRCH, send.err);
        s->writeLine("go");
    }
    plat__spin_us(before);
}

TEST_F(KernLinks, KilledServersLeaveTheClientFlat)
{
    start_runtime();
    const int client0 = open_fds(getpid());
    for (int i = 0; i < 60; ++i)
    {
        int chid;
        auto s = server(&chid);
        ASSERT_GT(chid, 0);
        int coid = plat_connect_attach(0, s->pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(coid, 0);
        char rb[8];
        ASSERT_EQ(2, plat_msg_send(coid, "hi", 2, rb, sizeof rb));
        ASSERT_EQ(0, plat_msg_send_pulse(coid, 10, 1, 2));
        s->kill(SIGKILL);
        EXPECT_NE(-1, s->wait());
        // the dead peer's connection fails, and its detach leaves nothing behind
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (plat_msg_send_pulse(coid, 10, 1, 2) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(-1, plat_msg_send(coid, "hi", 2, rb, sizeof rb));
        EXPECT_EQ(ESRCH, errno);
        EXPECT_EQ(0, plat_connect_detach(coid));
    }
    EXPECT_EQ(client0, settle_fds(getpid(), client0)) << "client descriptors after 60 killed servers";
}

TEST_F(KernLinks, KilledClientsLeaveTheServerFlat)
{
    int chid;
    auto s = server(&chid);
    ASSERT_GT(chid, 0);
    const std::string target = "connect:0," + std::to_string(s->pid()) + "," + std::to_string(chid);
    auto killed = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // one dies holding its connection, one after detaching it
            auto c = world.spawn(
                "local", {"plat_probe", target, "send:x", "pulse:1,2", i % 2 ? "detach" : "send:y", "wait", "die"});
            std::string l;
            ASSERT_TRUE(c->expect(i % 2 ? "detached " : "reply 1 y", &l));
            c->writeLine("go");
            EXPECT_NE(-1, c->wait());
        }
    };
    const int server_unlinked = open_fds(s->pid());
    killed(2);
    const int server0 = settle_fds(s->pid(), server_unlinked + 1); // and its doorbell
    killed(60);
    EXPECT_EQ(server0, settle_fds(s->pid(), server0)) << "server descriptors after 60 killed clients";
    EXPECT_TRUE(cycle(s->pid(), chid)) << "the server still serves";
}

// The server's lowest free descriptor: with its limit there, it has none left.
int lowest_free_fd(pid_t pid)
{
    std::set<int> open;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            open.insert(std::atoi(e->d_name));
    closedir(d);
    int n = 0;
    while (open.count(n))
        ++n;
    return n;
}

// User and system time of a process, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14)
            utime = std::stol(field);
        else if (i == 15)
            stime = std::stol(field);
    return utime + stime;
}

// A server out of descriptors neither spins on its waiting senders nor loses
// them: once it has one again, a new sender's link, which it has no room to
// share memory for, goes by its socket alone.
TEST_F(KernLinks, AServerOutOfDescriptorsServesNewSendersOnceItHasOne)
{
    int chid;
    auto s = server(&chid);
    ASSERT_GT(chid, 0);
    int coid = plat_connect_attach(0, s->pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    char rb[8];
    ASSERT_EQ(2, plat_msg_send(coid, "hi", 2, rb, sizeof rb)); // the channel's doorbell is made
    rlimit was{};
    ASSERT_EQ(0, prlimit(s->pid(), RLIMIT_NOFILE, nullptr, &was));
    const int full = lowest_free_fd(s->pid());
    rlimit none = {rlim_t(full), was.rlim_max};
    ASSERT_EQ(0, prlimit(s->pid(), RLIMIT_NOFILE, &none, nullptr));

    // A thread's first send needs a link of its own, which waits to be taken in.
    const long cpu0 = cpu_ticks(s->pid());
    ThreadSend blocked(coid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(blocked.ended.load()) << "answered with no descriptor to take its link in";
    EXPECT_LT(cpu_ticks(s->pid()) - cpu0, 10) << "the server spun while out of descriptors";

    // One comes back: the link is taken in, without the slot and wake socket it passed.
    rlimit one = {rlim_t(full + 1), was.rlim_max};
    ASSERT_EQ(0, prlimit(s->pid(), RLIMIT_NOFILE, &one, nullptr));
    const bool ended = blocked.waitEnded();
    EXPECT_TRUE(ended) << "a sender whose link came when the server had one descriptor never got an answer";
    if (!ended)
        s->kill(SIGKILL); // let the thread end
    blocked.t.join();
    EXPECT_EQ(1, blocked.r) << "errno " << blocked.err;
    EXPECT_EQ('x', blocked.reply[0]);
    if (!ended)
        return;

    // With room again, new links share memory as before and all serve.
    ASSERT_EQ(0, prlimit(s->pid(), RLIMIT_NOFILE, &was, nullptr));
    ThreadSend again(coid);
    EXPECT_TRUE(again.waitEnded());
    again.t.join();
    EXPECT_EQ(1, again.r);
    EXPECT_EQ(2, plat_msg_send(coid, "hi", 2, rb, sizeof rb));
    EXPECT_EQ(0, plat_connect_detach(coid));
}

} // namespace kern_links
