// Events to clients, fds passed with replies, signals, fd watches and bad
// frames on the platform socket.
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include "helpers/ThreadSend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C"
{
    int plat__msg_take_fd(void);
    int plat__pump_arm_fd(int fd, short poll_events, const struct plat_sigevent* ev);
    int plat__pump_disarm_fd(int fd);
    int plat__spin_us(int us);
    uint64_t plat__signal_holds(void);
}

using plat::test::boundNextWait;
using plat::test::Process;
using plat::test::World;

namespace
{

std::atomic<int> g_usr1{0};
void on_usr1(int)
{
    ++g_usr1;
}

struct Handler
{
    struct sigaction old;
    Handler()
    {
        struct sigaction sa = {};
        sa.sa_handler = on_usr1; // no SA_RESTART: blocking calls see EINTR
        sigaction(SIGUSR1, &sa, &old);
    }
    ~Handler() { sigaction(SIGUSR1, &old, nullptr); }
};

// Receives one pulse; a caught signal (EINTR) does not end the wait.
bool pulse(int chid, plat_pulse* p, uint64_t wait_ms)
{
    uint64_t deadline;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    deadline = uint64_t(t.tv_sec) * 1000000000ULL + uint64_t(t.tv_nsec) + wait_ms * 1000000ULL;
    for (;;)
    {
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE | PLAT_TIMER_ABSTIME, nullptr, &deadline, nullptr);
        if (plat_msg_receive_pulse(chid, p, sizeof *p, nullptr) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Whether thread tid of this process sleeps in a send's own wait: the poll
// with its signals held, or the futex word of its slot or local message (a
// contended mutex waits with another futex operation). Only a signal that
// comes there, or while it holds them, is one whose handler the send sees
// on any number of CPUs.
bool sleeps_in_send(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    std::string addr, op;
    if (!(f >> nr))
        return false;
    if (nr == SYS_ppoll)
        return true;
    if (nr != SYS_futex || !(f >> addr >> op))
        return false;
    const long o = strtol(op.c_str(), nullptr, 16);
    return o == FUTEX_WAIT_BITSET || o == (FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG);
}

int chid_of(Process& p)
{
    std::string l;
    if (!p.expect("chid ", &l))
        return -1;
    return std::stoi(l.substr(5));
}

class KernEvents : public ::testing::Test
{
protected:
    World world;

    // Where a case's sends go: a channel of this process, or a probe process
    // that runs steps.
    struct Peer
    {
        std::unique_ptr<Process> s;
        int chid = -1, coid = -1;
    };
    Peer peer(bool local, const std::vector<std::string>& steps)
    {
        Peer p;
        if (local)
        {
            p.chid = plat_channel_create(0);
            p.coid = plat_connect_attach(0, 0, p.chid, PLAT_NTO_SIDE_CHANNEL, 0);
        }
        else
        {
            p.s = world.spawn("local", steps);
            p.coid = plat_connect_attach(0, p.s->pid(), chid_of(*p.s), PLAT_NTO_SIDE_CHANNEL, 0);
        }
        return p;
    }
    // Whether a send to p ended (within the kit's bound); one that did not
    // is ended here, so that its thread can be joined: the probe killed, or
    // the local channel destroyed, which fails its senders.
    static bool ended(Peer& p, ThreadSend& send)
    {
        if (send.waitEnded())
            return true;
        if (p.s)
            p.s->kill(SIGKILL);
        else if (p.chid >= 0 && plat_channel_destroy(p.chid) == 0)
            p.chid = -1;
        return false;
    }
    // SIGUSR1 (caught, without SA_RESTART) to the sender ends its send with EINTR.
    static void interrupt(Peer& p, ThreadSend& send)
    {
        pthread_kill(send.t.native_handle(), SIGUSR1);
        EXPECT_TRUE(ended(p, send)) << "the signal did not end the send";
        send.t.join();
        EXPECT_EQ(-1, send.r);
        EXPECT_EQ(EINTR, send.err);
    }
    // The probe let go, the connection and a local channel gone.
    static void finish(Peer& p)
    {
        if (p.s)
            p.s->writeLine("go");
        plat_connect_detach(p.coid);
        if (p.chid >= 0)
            plat_channel_destroy(p.chid);
    }
};

TEST_F(KernEvents, PulseAndSignalEventsReachTheClientAfterTheReply)
{
    Handler h;
    g_usr1 = 0;
    int mychid = plat_channel_create(0);
    int mycoid = plat_connect_attach(0, 0, mychid, PLAT_NTO_SIDE_CHANNEL, 0);
    auto s = world.spawn("local", {"plat_probe", "chan", "recv", "reply:0", "event:" + std::to_string(mycoid) + ",5,99",
                                   "sigevent:" + std::to_string(SIGUSR1), "wait"});
    int chid = chid_of(*s);
    int coid = plat_connect_attach(0, s->pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    EXPECT_EQ(0, plat_msg_send(coid, "arm", 3, nullptr, 0));
    plat_pulse p;
    ASSERT_TRUE(pulse(mychid, &p, 5000)) << strerror(errno);
    EXPECT_EQ(5, p.code);
    EXPECT_EQ(99, intptr_t(p.value.sival_ptr));
    EXPECT_TRUE(s->expect("delivered 0 0"));
    EXPECT_TRUE(s->expect("delivered 0 0"));
    EXPECT_TRUE(plat::test::waitUntil([] { return g_usr1 != 0; }, 1000));
    EXPECT_EQ(1, g_usr1.load());
    s->writeLine("go");
    plat_connect_detach(coid);
    plat_connect_detach(mycoid);
    plat_channel_destroy(mychid);
}

TEST_F(KernEvents, ReplyPassesARealFd)
{
    std::string path = world.dir() + "/payload";
    std::ofstream(path) << "through the reply";
    auto s = world.spawn("local", {"plat_probe", "chan", "recv", "replyfd:3," + path});
    int coid = plat_connect_attach(0, s->pid(), chid_of(*s), PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    EXPECT_EQ(3, plat_msg_send(coid, "fd?", 3, nullptr, 0));
    int fd = plat__msg_take_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, plat__msg_take_fd()) << "taken once";
    char b[64] = {0};
    EXPECT_EQ(17, read(fd, b, sizeof b));
    EXPECT_STREQ("through the reply", b);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    plat_connect_detach(coid);
}

TEST_F(KernEvents, CaughtSignalUnblocksSendAndReplyBlockedClients)
{
    Handler h;
    const int spin = plat__spin_us(-1);
    struct Case
    {
        const char* name;
        bool local;
        bool received;
    } cases[] = {
        {"other process, send-blocked", false, false},
        {"other process, reply-blocked, no unblock flag", false, true},
        {"same process, send-blocked", true, false},
        {"same process, reply-blocked, no unblock flag", true, true},
    };
    // spinning on, the send holds its signals; off, it sleeps on a futex
    for (const int spin_us : {50, 0})
        for (auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (spin_us ? ", spinning" : ", not spinning"));
            plat__spin_us(spin_us);
            std::vector<std::string> steps = {"plat_probe", "chan", "wait"};
            if (c.received)
                steps.insert(steps.begin() + 2, "recv");
            Peer p = peer(c.local, steps);
            const int coid = p.coid;
            ASSERT_GE(coid, 0);
            ThreadSend send(coid);
            int rcvid = 0;
            if (c.local && c.received)
            {
                char b[4];
                boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
                rcvid = plat_msg_receive(p.chid, b, sizeof b, nullptr);
                EXPECT_GT(rcvid, 0) << strerror(errno);
            }
            else if (c.received)
            {
                EXPECT_TRUE(p.s->expect("msg ")); // the server holds it
            }
            EXPECT_TRUE(plat::test::waitUntil([&] { return send.tid && sleeps_in_send(send.tid); }))
                << "the send never slept";
            interrupt(p, send);
            if (rcvid > 0)
            {
                EXPECT_EQ(-1, plat_msg_reply(rcvid, 0, nullptr, 0)) << "the interrupted sender's rcvid is gone";
            }
            finish(p);
        }
    plat__spin_us(spin);
}

// A signal that comes while the sender still spins for the reply (the
// longest spin, and the signal sent as soon as the server holds the
// message) ends the send with EINTR as one that comes in its sleep.
TEST_F(KernEvents, CaughtSignalDuringTheSpinUnblocksTheSender)
{
    Handler h;
    const int spin = plat__spin_us(1000);
    for (const bool local : {true, false})
    {
        SCOPED_TRACE(local ? "same process" : "other process");
        Peer p = peer(local, {"plat_probe", "chan", "recv", "wait"});
        const int coid = p.coid;
        ASSERT_GE(coid, 0);
        ThreadSend send(coid);
        if (local)
        {
            char b[4];
            boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
            EXPECT_GT(plat_msg_receive(p.chid, b, sizeof b, nullptr), 0) << strerror(errno);
        }
        else
            EXPECT_TRUE(p.s->expect("msg ")); // the server holds it: the sender is in its send
        interrupt(p, send);
        finish(p);
    }
    plat__spin_us(spin);
}

std::atomic<int> g_usr2{0};
void on_usr2(int)
{
    ++g_usr2;
}

// A handler with SA_RESTART runs while the send waits, in its spin or its
// sleep, and the send goes on to its reply.
TEST_F(KernEvents, RestartingSignalRunsItsHandlerAndTheSendGoesOn)
{
#ifdef __SANITIZE_THREAD__
    // Its runtime runs a handler at its own interceptors only: never in the
    // spin or the futex sleep of a send that, with no handler that could
    // end it, holds no signals.
    GTEST_SKIP() << "the thread sanitizer defers the handler past the send";
#endif
    struct sigaction sa = {}, old;
    sa.sa_handler = on_usr2;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, &old);
    const int before = plat__spin_us(-1);
    struct Case
    {
        const char* name;
        int spin_us;
        bool local;
    } cases[] = {
        {"same process, in the spin", 1000, true},   {"same process, in the sleep", 1, true},
        {"other process, in the spin", 1000, false}, {"other process, in the sleep", 1, false},
        {"other process, spinning off", 0, false},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        plat__spin_us(c.spin_us);
        Peer p = peer(c.local, {"plat_probe", "chan", "recv", "wait", "reply:7,ok", "wait"});
        const int coid = p.coid;
        ASSERT_GE(coid, 0);
        g_usr2 = 0;
        ThreadSend send(coid);
        int rcvid = 0;
        if (c.local)
        {
            char b[4];
            boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
            rcvid = plat_msg_receive(p.chid, b, sizeof b, nullptr);
            EXPECT_GT(rcvid, 0) << strerror(errno);
        }
        else
            EXPECT_TRUE(p.s->expect("msg "));
        pthread_kill(send.t.native_handle(), SIGUSR2);
        EXPECT_TRUE(plat::test::waitUntil([] { return g_usr2 != 0; }, 5000));
        EXPECT_EQ(1, g_usr2.load()) << "the handler runs while the send waits";
        EXPECT_FALSE(send.ended);
        if (c.local)
            EXPECT_EQ(0, plat_msg_reply(rcvid, 7, "ok", 2));
        else
            p.s->writeLine("go");
        EXPECT_TRUE(ended(p, send)) << "the reply did not end the send";
        send.t.join();
        EXPECT_EQ(7, send.r);
        EXPECT_STREQ("ok", send.reply);
        finish(p);
    }
    plat__spin_us(before);
    sigaction(SIGUSR2, &old, nullptr);
}

void on_info(int, siginfo_t*, void*) {}

// A send holds its signals (three system calls) only while a caught handler
// without SA_RESTART is set, as sigaction or signal last left them.
TEST_F(KernEvents, ASendHoldsItsSignalsOnlyWhileAHandlerCouldEndIt)
{
    for (int s = 1; s < NSIG; ++s)
    {
        struct sigaction sa;
        if (s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGTRAP || s == SIGSYS ||
            sigaction(s, nullptr, &sa) != 0)
            continue;
        const bool caught = sa.sa_flags & SA_SIGINFO ? sa.sa_sigaction != nullptr
                                                     : sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
        if (caught && !(sa.sa_flags & SA_RESTART))
            GTEST_SKIP() << "signal " << s << " has a handler without SA_RESTART in this process already";
    }
    const int spin = plat__spin_us(20);
    struct sigaction old;
    sigaction(SIGUSR1, nullptr, &old);
    Peer local = peer(true, {});
    Peer remote = peer(false, {"plat_probe", "chan", "serve:100"});
    ASSERT_GE(local.coid, 0);
    ASSERT_GE(remote.coid, 0);
    std::thread server(
        [&]
        {
            char b[4];
            int id;
            while ((id = plat_msg_receive(local.chid, b, sizeof b, nullptr)) > 0)
                plat_msg_reply(id, 0, nullptr, 0);
        });
    auto with = [](void (*handler)(int), int flags)
    {
        struct sigaction sa = {};
        sa.sa_handler = handler;
        sa.sa_flags = flags;
        sigaction(SIGUSR1, &sa, nullptr);
    };
    struct Case
    {
        const char* name;
        std::function<void()> set;
        bool holds;
    } cases[] = {
        {"default", [&] { with(SIG_DFL, 0); }, false},
        {"with SA_RESTART", [&] { with(on_usr1, SA_RESTART); }, false},
        {"without SA_RESTART", [&] { with(on_usr1, 0); }, true},
        {"ignored", [&] { with(SIG_IGN, 0); }, false},
        {"SA_SIGINFO without SA_RESTART",
         [&]
         {
             struct sigaction sa = {};
             sa.sa_sigaction = on_info;
             sa.sa_flags = SA_SIGINFO;
             sigaction(SIGUSR1, &sa, nullptr);
         },
         true},
        {"signal(), which restarts", [&] { signal(SIGUSR1, on_usr1); }, false},
        {"without SA_RESTART again", [&] { with(on_usr1, 0); }, true},
        {"signal() back to the default", [&] { signal(SIGUSR1, SIG_DFL); }, false},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.set();
        struct sigaction now;
        sigaction(SIGUSR1, nullptr, &now);
        // a sanitizer's signal() may install its handler without SA_RESTART
        const bool holds = c.holds || (now.sa_handler == on_usr1 && !(now.sa_flags & SA_RESTART));
        for (const int coid : {local.coid, remote.coid})
        {
            const uint64_t before = plat__signal_holds();
            EXPECT_GE(plat_msg_send(coid, "x", 1, nullptr, 0), 0) << strerror(errno);
            EXPECT_EQ(holds ? 1u : 0u, plat__signal_holds() - before) << (coid == local.coid ? "local" : "remote");
        }
    }
    sigaction(SIGUSR1, &old, nullptr);
    plat_channel_destroy(local.chid);
    local.chid = -1;
    server.join();
    plat_connect_detach(local.coid);
    plat_connect_detach(remote.coid);
    plat__spin_us(spin);
}

TEST_F(KernEvents, FdWatchFiresOnce)
{
    int chid = plat_channel_create(0);
    int coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    int p[2];
    ASSERT_EQ(0, pipe(p));
    plat_sigevent ev;
    PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, 21, 7);
    ASSERT_EQ(0, plat__pump_arm_fd(p[0], POLLIN, &ev));
    plat_pulse pl;
    EXPECT_FALSE(pulse(chid, &pl, 50)) << "not ready yet";
    ASSERT_EQ(1, write(p[1], "x", 1));
    ASSERT_TRUE(pulse(chid, &pl, 2000));
    EXPECT_EQ(21, pl.code);
    EXPECT_FALSE(pulse(chid, &pl, 100)) << "one-shot";
    ASSERT_EQ(0, plat__pump_arm_fd(p[0], POLLIN, &ev));
    EXPECT_TRUE(pulse(chid, &pl, 2000)) << "re-armed on a readable fd";
    char c;
    ASSERT_EQ(1, read(p[0], &c, 1));
    ASSERT_EQ(0, plat__pump_arm_fd(p[0], POLLIN, &ev));
    EXPECT_EQ(0, plat__pump_disarm_fd(p[0]));
    EXPECT_FALSE(pulse(chid, &pl, 100));
    close(p[0]);
    close(p[1]);
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
}

// The listening socket of this process, found in /proc/net/unix.
std::string own_socket_name()
{
    std::ifstream f("/proc/net/unix");
    std::string line, want = ".p" + std::to_string(getpid());
    while (std::getline(f, line))
    {
        auto at = line.find("@plat.");
        if (at != std::string::npos && line.size() >= want.size() &&
            line.compare(line.size() - want.size(), want.size(), want) == 0)
            return line.substr(at + 1);
    }
    return "";
}

int dial(const std::string& name)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, name.data(), name.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) < 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void put32(std::vector<uint8_t>& v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[off + size_t(i)] = uint8_t(x >> (8 * i));
}

// Whether the peer closed the socket within a second.
bool dropped(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1)
        return false;
    char b[64];
    return recv(fd, b, sizeof b, MSG_DONTWAIT) == 0;
}

// A thread link's first frame: 48-byte header {kind 1 = hello, len 32} and the
// hello {magic "talp", kind 2 = thread link, pid, tid 1, chid, client nd 1, target nd 1}.
std::vector<uint8_t> thread_hello(int chid)
{
    std::vector<uint8_t> hello = {
        0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0,    0, 0, 0, 0,    0, 0, 0, //
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,    0, 0, 0, //
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,    0, 0, 0, //
        0x74, 0x61, 0x6c, 0x70, 0x02, 0x00, 0x00, 0x00, 0,    0, 0, 0, 0x01, 0, 0, 0, //
        0,    0,    0,    0,    0x01, 0,    0,    0,    0x01, 0, 0, 0, 0,    0, 0, 0,
    };
    put32(hello, 56, uint32_t(getpid()));
    put32(hello, 64, uint32_t(chid));
    return hello;
}

TEST_F(KernEvents, BadFramesDropTheConnectionNotTheProcess)
{
    int chid = plat_channel_create(0);
    std::string name = own_socket_name();
    ASSERT_FALSE(name.empty());
    const std::vector<uint8_t> hello = thread_hello(chid);
    // message header {kind 8 = message, len 0, total 0x7fffffff}: above the cap
    std::vector<uint8_t> huge(48, 0);
    huge[0] = 0x08;
    put32(huge, 8, 0x7fffffffu);
    // message header {kind 8, len 16} with no data behind it
    std::vector<uint8_t> short_len(48, 0);
    short_len[0] = 0x08;
    put32(short_len, 4, 16);
    put32(short_len, 8, 16);
    std::vector<uint8_t> unknown_kind(48, 0);
    unknown_kind[0] = 0x63;

    struct Case
    {
        const char* name;
        std::vector<std::vector<uint8_t>> frames;
    } cases[] = {
        {"garbage instead of hello", {{1, 2, 3}}},
        {"hello with a wrong magic",
         {[&]
          {
              auto h = hello;
              h[48] = 0;
              return h;
          }()}},
        {"message above the size cap", {hello, huge}},
        {"length not matching the frame", {hello, short_len}},
        {"unknown frame kind", {hello, unknown_kind}},
    };
    // a server thread receives meanwhile: frames on a thread link are read by it
    std::atomic<bool> stop{false};
    std::atomic<int> got{0};
    std::thread server(
        [&]
        {
            while (!stop)
            {
                char b[16];
                uint64_t ns = 50000000;
                plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
                if (plat_msg_receive(chid, b, sizeof b, nullptr) >= 0)
                    ++got;
            }
        });
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int fd = dial(name);
        ASSERT_GE(fd, 0);
        for (auto& f : c.frames)
            ASSERT_EQ(ssize_t(f.size()), send(fd, f.data(), f.size(), MSG_NOSIGNAL));
        EXPECT_TRUE(dropped(fd));
        close(fd);
    }
    stop = true;
    server.join();
    EXPECT_EQ(0, got.load()) << "nothing of the bad frames was delivered";
    // the process and its channel still serve
    auto cl = world.spawn(
        "local", {"plat_probe", "connect:0," + std::to_string(getpid()) + "," + std::to_string(chid), "send:still"});
    char b[16] = {0};
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE); // a probe that failed never sends
    int r = plat_msg_receive(chid, b, sizeof b, nullptr);
    ASSERT_GT(r, 0) << "no message of the probe: " << strerror(errno);
    EXPECT_STREQ("still", b);
    plat_msg_reply(r, 1, "k", 1);
    EXPECT_TRUE(cl->expect("reply 1 k"));
    plat_channel_destroy(chid);
}

// A thread link's slot comes with a wake socket (a seqpacket one, which the
// server's sends cannot block) or none; any other fd fails the link.
TEST_F(KernEvents, AThreadLinkTakesOnlyASoundWakeSocket)
{
    int chid = plat_channel_create(0);
    std::string name = own_socket_name();
    ASSERT_FALSE(name.empty());
    const std::vector<uint8_t> hello = thread_hello(chid);
    struct Case
    {
        const char* name;
        int type; // of the wake fd: a socket pair's, 0 a pipe, -1 none
        bool served;
    } cases[] = {
        {"a seqpacket socket", SOCK_SEQPACKET, true},
        {"no wake socket", -1, true},
        {"a datagram socket", SOCK_DGRAM, false},
        {"a pipe", 0, false},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // the slot: a sealed memfd of a header page and one 64 KiB frame chunk
        int slot = memfd_create("slot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(0, ftruncate(slot, 4096 + 65536));
        ASSERT_EQ(0, fcntl(slot, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL));
        int w[2] = {-1, -1};
        if (c.type > 0)
        {
            ASSERT_EQ(0, socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, w));
        }
        else if (c.type == 0)
        {
            ASSERT_EQ(0, pipe2(w, O_CLOEXEC));
        }
        int fd = dial(name);
        ASSERT_GE(fd, 0);
        const int fds[2] = {slot, w[1]};
        const size_t nfds = w[1] >= 0 ? 2 : 1;
        iovec v{const_cast<uint8_t*>(hello.data()), hello.size()};
        char cbuf[CMSG_SPACE(2 * sizeof(int))] = {};
        msghdr mh{};
        mh.msg_iov = &v;
        mh.msg_iovlen = 1;
        mh.msg_control = cbuf;
        mh.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
        cmsghdr* cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(nfds * sizeof(int));
        memcpy(CMSG_DATA(cm), fds, nfds * sizeof(int));
        ASSERT_EQ(ssize_t(hello.size()), sendmsg(fd, &mh, MSG_NOSIGNAL));
        // the answer's header: kind 2 = hello ok, 3 = hello error with its errno at 24
        uint8_t a[48] = {0};
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 5000));
        ASSERT_EQ(ssize_t(sizeof a), recv(fd, a, sizeof a, 0));
        int32_t code;
        memcpy(&code, a + 24, sizeof code);
        EXPECT_EQ(c.served ? 2 : 3, a[0]);
        if (!c.served)
        {
            EXPECT_EQ(EINVAL, code);
            EXPECT_TRUE(dropped(fd));
        }
        for (int f : {fd, slot, w[0], w[1]})
            if (f >= 0)
                close(f);
    }
    plat_channel_destroy(chid);
}

} // namespace
