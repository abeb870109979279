// Messages, pulses, time-outs and peer death between real processes.
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using plat::test::boundNextWait;
using plat::test::Process;
using plat::test::World;

namespace
{

// Splits at white space; an empty line gives an empty vector.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream s(line);
    std::vector<std::string> v;
    std::string w;
    while (s >> w)
        v.push_back(w);
    return v;
}

// Word i as a number, counted from 0: field("chid 5", 1) is 5. A line that is too short gives
// -9999, which fails the comparisons in the tests; a word that is not a number makes stoi throw.
int field(const std::string& line, size_t i)
{
    auto w = words(line);
    return i < w.size() ? std::stoi(w[i]) : -9999;
}

// Time-out for a following wait of the calling thread, in milliseconds. With 0 the wait becomes a
// poll, which one test uses to show that a queue is empty.
void arm(unsigned states, uint64_t ms)
{
    uint64_t ns = ms * 1000000ULL;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, states, nullptr, &ns, nullptr));
}

// A probe serving a channel; its chid is read from its first line.
struct Server
{
    // Holds the probe process; tests use it for its pid, its output lines and to kill it.
    std::unique_ptr<Process> p;
    int chid = -1;
    Server(World& w, const std::string& node, std::vector<std::string> steps)
    {
        // The program name goes in front, so callers list just the steps the probe is to run in
        // order.
        steps.insert(steps.begin(), "plat_probe");
        p = w.spawn(node, steps);
        std::string l;
        // Waiting for this line also means the channel exists before anybody attaches. If it does
        // not come, chid stays -1 and the test's checks fail.
        if (p->expect("chid ", &l))
            chid = field(l, 1);
    }
};

// Connects this process to the server's channel; nd 0 is the local node.
int attach(const Server& s, uint32_t nd = 0)
{
    return plat_connect_attach(nd, s.p->pid(), s.chid, PLAT_NTO_SIDE_CHANNEL, 0);
}

class KernProcess : public ::testing::Test
{
protected:
    World world;
};

// The probe's three recv steps pair with the calls below: the first is answered with status 17 and
// "pong", the second with error 13, and the third takes the pulse. Changing the order on one side
// needs the same change on the other.
TEST_F(KernProcess, SendReceiveReplyAcrossProcesses)
{
    Server s(world, "local", {"chan", "recv", "reply:17,pong", "recv", "error:13", "recv"});
    ASSERT_GT(s.chid, 0);
    int coid = attach(s);
    ASSERT_GE(coid, 0);
    char rb[16] = {0};
    EXPECT_EQ(17, plat_msg_send(coid, "ping", 4, rb, sizeof rb));
    EXPECT_STREQ("pong", rb);
    std::string l;
    ASSERT_TRUE(s.p->expect("msg ", &l));
    // The probe's line is checked by position: word 2 is the length, 3 the sender's pid, 4 its
    // node and 7 the text.
    auto w = words(l);
    EXPECT_EQ("4", w[2]);
    EXPECT_EQ(std::to_string(getpid()), w[3]);
    EXPECT_EQ("0", w[4]) << "same node: nd 0";
    EXPECT_EQ("ping", w[7]);
    errno = 0;
    EXPECT_EQ(-1, plat_msg_send(coid, "x", 1, rb, sizeof rb));
    EXPECT_EQ(13, errno);
    // A pulse does not wait for an answer, so its arrival is checked through the probe's output.
    EXPECT_EQ(0, plat_msg_send_pulse(coid, 3, 11, 12345));
    ASSERT_TRUE(s.p->expect("pulse ", &l));
    EXPECT_EQ(11, field(l, 1));
    EXPECT_EQ(12345, field(l, 2));
    plat_connect_detach(coid);
}

TEST_F(KernProcess, LargeMessagesCrossInChunks)
{
    // the probe echoes; 1 MiB goes out and comes back through the chunked path
    Server s(world, "local", {"chan", "serve:2"});
    // The probe serves exactly two requests, one for each size in the loop below.
    int coid = attach(s);
    ASSERT_GE(coid, 0);
    for (size_t n : {size_t(65536 + 7), size_t(1024 * 1024)})
    {
        std::vector<char> m(n), r(n);
        // 7 is odd, so the bytes repeat after 256 positions at the earliest, and a lost or doubled
        // piece inside the message shows.
        for (size_t i = 0; i < n; ++i)
            m[i] = char(i * 7 + 3);
        // The echo returns the length as its status, so both the count and the content are
        // checked.
        EXPECT_EQ(long(n), plat_msg_send(coid, m.data(), n, r.data(), n));
        EXPECT_TRUE(m == r);
    }
    plat_connect_detach(coid);
    // more parts than one socket call carries, on both sides
    std::vector<char> m(1000), r(1000, 0);
    // The period 251 shares no factor with the part size 10, so no two of the 100 parts hold the
    // same bytes and swapped parts are noticed.
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = char(i % 251);
    std::vector<plat_iov_t> sv(100), rv(100);
    for (int i = 0; i < 100; ++i)
    {
        PLAT_SETIOV(&sv[size_t(i)], m.data() + i * 10, 10);
        PLAT_SETIOV(&rv[size_t(i)], r.data() + i * 10, 10);
    }
    // The first server has used up its two requests, which is why the vectored send below gets a
    // new one.
    EXPECT_TRUE(s.p->expect("served 2"));
    Server s2(world, "local", {"chan", "serve:1"});
    int c2 = attach(s2);
    ASSERT_GE(c2, 0);
    EXPECT_EQ(1000, plat_msg_sendv(c2, sv.data(), 100, rv.data(), 100));
    EXPECT_TRUE(m == r);
    plat_connect_detach(c2);
}

TEST_F(KernProcess, AttachFailsAtOnceForDeadPidBadChidWrongNode)
{
    Server s(world, "local", {"chan", "wait"});
    ASSERT_GT(s.chid, 0);
    pid_t dead;
    {
        auto p = world.spawn("local", {"plat_probe"});
        dead = p->pid();
        // The process has to be gone before its pid can serve as a dead one.
        p->wait();
    }
    // Each row has one thing wrong: the process, the channel or the node. All three must fail at
    // the attach, not at a later send.
    struct Case
    {
        const char* name;
        uint32_t nd;
        pid_t pid;
        int chid;
    } cases[] = {
        {"dead pid", 0, dead, 1},
        {"unknown chid", 0, s.p->pid(), s.chid + 100},
        {"unknown node", 77, s.p->pid(), s.chid},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(-1, plat_connect_attach(c.nd, c.pid, c.chid, PLAT_NTO_SIDE_CHANNEL, 0));
        EXPECT_EQ(ESRCH, errno);
    }
    // Lets the probe leave its wait step and end by itself.
    s.p->writeLine("go");
}

TEST_F(KernProcess, ServerDeathFailsSendAndReplyBlockedClients)
{
    // reply-blocked: the server holds the message and dies
    {
        Server s(world, "local", {"chan", "recv", "die"});
        int coid = attach(s);
        ASSERT_GE(coid, 0);
        errno = 0;
        EXPECT_EQ(-1, plat_msg_send(coid, "x", 1, nullptr, 0));
        EXPECT_EQ(ESRCH, errno);
        // A second send must fail again and not block: the connection does not come back once its
        // server is gone.
        EXPECT_EQ(-1, plat_msg_send(coid, "x", 1, nullptr, 0)) << "the connection stays dead";
        EXPECT_EQ(ESRCH, errno);
    }
    // send-blocked: nobody receives, the server is killed
    {
        Server s(world, "local", {"chan", "wait"});
        int coid = attach(s);
        ASSERT_GE(coid, 0);
        std::thread killer(
            [&]
            {
                // Gives the main thread 100 ms to block in its send, so that the kill meets a
                // waiting client. The thread is joined before s goes out of scope.
                usleep(100000);
                s.p->kill(SIGKILL);
            });
        errno = 0;
        EXPECT_EQ(-1, plat_msg_send(coid, "x", 1, nullptr, 0));
        EXPECT_EQ(ESRCH, errno);
        killer.join();
    }
}

// A client's channel made with PLAT_NTO_CHF_COID_DISCONNECT hears of every
// connection whose server ended; one without the flag hears nothing.
TEST_F(KernProcess, ServerDeathPulsesCoidDeathToFlaggedChannels)
{
    int const flagged = plat_channel_create(PLAT_NTO_CHF_COID_DISCONNECT | PLAT_NTO_CHF_PRIVATE);
    int const plain = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
    ASSERT_GT(flagged, 0);
    ASSERT_GT(plain, 0);
    Server s(world, "local", {"chan", "wait"});
    Server other(world, "local", {"chan", "wait"});
    int const coid = attach(s);
    // A second connection to the same server: one death has to give two pulses, one for each
    // connection.
    int const second = attach(s);
    int const kept = attach(other);
    ASSERT_GE(coid, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(kept, 0);
    s.p->kill(SIGKILL);
    // The server has fully ended before the pulses are awaited, so the 5 s cover just their
    // delivery.
    s.p->wait();
    std::vector<int> values;
    for (int i = 0; i < 2; ++i)
    {
        boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE, 5000);
        plat_pulse p;
        ASSERT_EQ(0, plat_msg_receive(flagged, &p, sizeof p, nullptr));
        EXPECT_EQ(PLAT_PULSE_CODE_COIDDEATH, p.code);
        // The value names the connection that lost its server.
        values.push_back(static_cast<int>(reinterpret_cast<intptr_t>(p.value.sival_ptr)));
    }
    // The order of the two pulses is not part of the check, so both sides are sorted.
    std::sort(values.begin(), values.end());
    EXPECT_EQ((std::vector<int>{std::min(coid, second), std::max(coid, second)}), values);
    // A quiet 200 ms show that the connection to the living server is not reported.
    arm(PLAT_NTO_TIMEOUT_RECEIVE, 200);
    plat_pulse p;
    EXPECT_EQ(-1, plat_msg_receive(flagged, &p, sizeof p, nullptr)) << "the live server's connection was reported";
    // By now the pulses of the flagged channel have long arrived, so a poll is enough for the
    // plain one.
    arm(PLAT_NTO_TIMEOUT_RECEIVE, 0);
    EXPECT_EQ(-1, plat_msg_receive(plain, &p, sizeof p, nullptr));
    plat_connect_detach(coid);
    plat_connect_detach(second);
    plat_connect_detach(kept);
    other.p->kill(SIGKILL);
    plat_channel_destroy(flagged);
    plat_channel_destroy(plain);
}

TEST_F(KernProcess, ClientDeathMakesRcvidStaleAndSendsDisconnect)
{
    int chid = plat_channel_create(PLAT_NTO_CHF_DISCONNECT);
    ASSERT_GT(chid, 0);
    // The client sends and gets no reply, so it is reply-blocked when it is killed.
    auto c = world.spawn(
        "local", {"plat_probe", "connect:0," + std::to_string(getpid()) + "," + std::to_string(chid), "send:held"});
    char b[64];
    struct plat_msg_info info;
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE); // a probe that failed never sends
    int r = plat_msg_receive(chid, b, sizeof b, &info);
    ASSERT_GT(r, 0) << strerror(errno);
    EXPECT_EQ(c->pid(), info.pid);
    struct plat_client_info ci;
    // As long as the client lives, its scoid leads to its pid and user id; after its death the
    // same call must fail.
    ASSERT_EQ(0, plat_connect_client_info(info.scoid, &ci, 0));
    EXPECT_EQ(c->pid(), ci.pid);
    EXPECT_EQ(getuid(), ci.uid);
    c->kill(SIGKILL);
    c->wait();
    plat_pulse p;
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
    ASSERT_EQ(0, plat_msg_receive(chid, &p, sizeof p, nullptr));
    EXPECT_EQ(PLAT_PULSE_CODE_DISCONNECT, p.code);
    EXPECT_EQ(info.scoid, p.scoid);
    usleep(20000);
    errno = 0;
    // The rcvid of a dead client is stale, and a reply to it fails and does not wait.
    EXPECT_EQ(-1, plat_msg_reply(r, 0, nullptr, 0));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-1, plat_connect_client_info(info.scoid, &ci, 0));

    // a client that dies send-blocked before anyone received: its pulse stays,
    // its message is not delivered
    auto g = world.spawn("local", {"plat_probe", "connect:0," + std::to_string(getpid()) + "," + std::to_string(chid),
                                   "pulse:5,1", "send:ghost"});
    ASSERT_TRUE(g->expect("pulsed 0"));
    // The pulse is known to be sent, but the send after it prints nothing while it blocks, so 100
    // ms are left for the message to get queued.
    usleep(100000);
    g->kill(SIGKILL);
    g->wait();
    usleep(100000);
    std::vector<int> codes;
    // Drains the channel: each receive may wait 200 ms, and the first one that fails ends the
    // loop. A result of 0 is a pulse, whose code is kept; a positive one would be the ghost
    // message.
    for (;;)
    {
        uint64_t ns = 200000000;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        char buf[64];
        int rr = plat_msg_receive(chid, buf, sizeof buf, nullptr);
        if (rr < 0)
            break;
        EXPECT_EQ(0, rr) << "a message of a dead client was delivered";
        if (rr > 0)
            plat_msg_reply(rr, 0, nullptr, 0);
        else
            codes.push_back(reinterpret_cast<plat_pulse*>(buf)->code);
    }
    // The disconnect pulse comes out first although pulse 5 was sent before the client died, and
    // the queued pulse outlives its sender.
    EXPECT_EQ((std::vector<int>{PLAT_PULSE_CODE_DISCONNECT, 5}), codes);
    plat_channel_destroy(chid);
}

// Time-outs of a client in another process than the server.
TEST_F(KernProcess, UnblockTable)
{
    struct Case
    {
        const char* name;
        unsigned chflags;
        unsigned states;
        bool server_receives;
        const char* want; // client's line
        bool want_pulse32;
    } cases[] = {
        {"queued, send armed", 0, PLAT_NTO_TIMEOUT_SEND, false, "send-failed 110", false},
        {"received, only send armed", 0, PLAT_NTO_TIMEOUT_SEND, true, "reply 5", false},
        {"received, reply armed, unblock channel", PLAT_NTO_CHF_UNBLOCK, PLAT_NTO_TIMEOUT_REPLY, true, "reply 5", true},
        {"received, reply armed, plain channel", 0, PLAT_NTO_TIMEOUT_REPLY, true, "send-failed 110", false},
    };
    for (auto& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        int chid = plat_channel_create(cs.chflags);
        // The states go to the probe as a decimal number; it arms them with 100 ms and sends "x".
        std::string states = std::to_string(cs.states);
        auto c =
            world.spawn("local", {"plat_probe", "connect:0," + std::to_string(getpid()) + "," + std::to_string(chid),
                                  "timed:" + states + ",100,x"});
        int rcvid = 0;
        if (cs.server_receives)
        {
            char b[8];
            boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
            rcvid = plat_msg_receive(chid, b, sizeof b, nullptr);
            ASSERT_GT(rcvid, 0) << strerror(errno);
            // With the unblock flag the server is told by a pulse that carries the rcvid, and its
            // reply still counts. Without it 300 ms pass, longer than the client's 100, so that
            // the reply comes after any expiry.
            if (cs.want_pulse32)
            {
                plat_pulse p;
                boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
                ASSERT_EQ(0, plat_msg_receive(chid, &p, sizeof p, nullptr));
                EXPECT_EQ(PLAT_PULSE_CODE_UNBLOCK, p.code);
                EXPECT_EQ(rcvid, intptr_t(p.value.sival_ptr));
            }
            else
                usleep(300000);
            int rr = plat_msg_reply(rcvid, 5, nullptr, 0);
            // The reply succeeds exactly in the rows where the client is to get it; in the last
            // row the rcvid was dropped when the time-out ended the send.
            EXPECT_EQ(std::string(cs.want) == "reply 5" ? 0 : -1, rr);
        }
        std::string l;
        // Waits for the first four letters, "send" or "repl", and then compares the whole text, so
        // a wrong errno is shown in the failure message.
        ASSERT_TRUE(c->expect(std::string(cs.want).substr(0, 4), &l));
        EXPECT_EQ(0u, l.find(cs.want)) << l;
        c->wait();
        plat_channel_destroy(chid);
    }
}

TEST_F(KernProcess, NodesSeeEachOthersNd)
{
    World w2("node alpha 3\nnode beta 9\n");
    // Puts this process on alpha, so its own node id is 3, while looking up its own name gives 0,
    // the id for the local node.
    w2.enter("alpha");
    EXPECT_EQ(3u, plat_node_self_nd());
    EXPECT_EQ(9, plat_netmgr_strtond("beta", nullptr));
    EXPECT_EQ(0, plat_netmgr_strtond("alpha", nullptr));
    int chid = plat_channel_create(0);
    // The client runs on beta and must name node 3 to reach this process. Its second connect asks
    // for the same pid and channel on node 9, where they do not exist.
    auto c = w2.spawn("beta", {"plat_probe", "connect:3," + std::to_string(getpid()) + "," + std::to_string(chid),
                               "send:hi", "connect:9," + std::to_string(getpid()) + "," + std::to_string(chid)});
    char b[8];
    struct plat_msg_info info;
    boundNextWait(PLAT_NTO_TIMEOUT_RECEIVE);
    int r = plat_msg_receive(chid, b, sizeof b, &info);
    ASSERT_GT(r, 0) << strerror(errno);
    EXPECT_EQ(9u, info.nd) << "the client's node as the server sees it";
    plat_msg_reply(r, 0, nullptr, 0);
    std::string l;
    ASSERT_TRUE(c->expect("connect-failed", &l)) << "our pid is not on node beta";
    EXPECT_EQ(ESRCH, field(l, 1));
    plat_channel_destroy(chid);
}

// Three client processes with several threads each against one server
// process: every message answered once, with its own payload.
TEST_F(KernProcess, StressNothingLostNothingDuplicated)
{
    // 3 processes with 4 threads and 150 messages each make 1800 messages; each client reports its
    // own 600.
    const int kProcs = 3, kThreads = 4, kCount = 150;
    int chid = plat_channel_create(0);
    std::atomic<bool> stop{false};
    std::atomic<long> served{0};
    std::vector<std::thread> servers;
    for (int t = 0; t < 3; ++t)
        servers.emplace_back(
            [&]
            {
                char b[256];
                while (!stop)
                {
                    // The short time-out lets an idle server thread come back and look at stop;
                    // without it the join at the end could wait for ever.
                    arm(PLAT_NTO_TIMEOUT_RECEIVE, 100);
                    struct plat_msg_info info;
                    int r = plat_msg_receive(chid, b, sizeof b, &info);
                    if (r <= 0)
                        continue;
                    // Echoes what came in, with its length as status, so that a client can tell
                    // its own payload from that of another thread.
                    plat_msg_reply(r, info.msglen, b, size_t(info.msglen));
                    ++served;
                }
            });
    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 0; i < kProcs; ++i)
        clients.push_back(world.spawn(
            "local", {"plat_probe", "connect:0," + std::to_string(getpid()) + "," + std::to_string(chid),
                      "stress:" + std::to_string(kCount) + ",c" + std::to_string(i) + "," + std::to_string(kThreads)}));
    for (auto& c : clients)
    {
        std::string l;
        EXPECT_TRUE(c->expect("stress-", &l, 60000));
        // The line must match in full, so a client that lost a message or got a wrong answer fails
        // here.
        EXPECT_EQ("stress-ok " + std::to_string(kThreads * kCount), l);
    }
    // Set after every client has reported, so no server thread leaves while messages are still
    // due.
    stop = true;
    for (auto& t : servers)
        t.join();
    // A smaller count means lost messages, a larger one means some were delivered twice.
    EXPECT_EQ(long(kProcs * kThreads * kCount), served.load());
    plat_channel_destroy(chid);
}

TEST_F(KernProcess, ConcurrentFirstAttachesToOneChannelAllConnect)
{
    const int kThreads = 8;
    // One request for each thread; the probe prints its final line when all eight are served.
    Server s(world, "local", {"chan", "serve:" + std::to_string(kThreads)});
    ASSERT_GT(s.chid, 0);
    std::atomic<int> ready{0};
    std::atomic<int> ok{0};
    std::atomic<int> attachFailed{0};
    std::atomic<int> sendErrno{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                ++ready;
                // Holds the threads until all eight are running, so that their attaches to a
                // server this process has no connection to yet fall together.
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                int coid = attach(s);
                if (coid < 0)
                {
                    ++attachFailed;
                    return;
                }
                char rb[8] = {0};
                boundNextWait(PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY);
                // The echo gives the length 2 as status. Anything else keeps errno, of which the
                // last one is shown when the count is wrong.
                if (plat_msg_send(coid, "hi", 2, rb, sizeof rb) == 2)
                    ++ok;
                else
                    sendErrno = errno;
                plat_connect_detach(coid);
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, attachFailed.load());
    EXPECT_EQ(kThreads, ok.load()) << "send errno " << sendErrno.load();
    std::string l;
    // The line shows that the server, too, counted all its requests.
    EXPECT_TRUE(s.p->expect("served ", &l));
}

} // namespace
