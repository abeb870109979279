// The master's TCP side with real processes: a slave registry over TCP,
// raw frames from the test as a slave would send them, supervision of a
// silent slave, and the HTTP status page.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include "ClientProcess.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using nrtest::ask;
using nrtest::askUntil;
using plat::test::Process;
using plat::test::World;
typedef std::vector<std::uint8_t> Bytes;

const char* const kPath = "/srv/nameregistry";

int connectTo(int port, int tries = 200)
{
    for (int i = 0; i < tries; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
}

// Bytes until the peer closes or ms pass; closed tells which.
Bytes readFor(int fd, std::size_t want, int ms, bool* closed = nullptr)
{
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (closed)
        *closed = false;
    while (got.size() < want)
    {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        std::uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
        if (n <= 0)
        {
            if (closed)
                *closed = true;
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void sendBytes(int fd, const Bytes& b)
{
    ASSERT_EQ(static_cast<ssize_t>(b.size()), send(fd, b.data(), b.size(), MSG_NOSIGNAL));
}

class MasterTcpTest : public ::testing::Test
{
protected:
    MasterTcpTest() : world("node a 1\nnode b 2\nnode c 3\nlink a b\nlink a c\n") {}

    void SetUp() override
    {
        world.enableSlog("a");
        world.enter("a");
    }

    // The port a registry of node a logged for what ("master port", "status
    // page"), or 0 when it did not within 10 s.
    int loggedPort(pid_t pid, const std::string& what, const std::string& node = "a")
    {
        const std::string tail = " (" + what + ")";
        for (int i = 0; i < 400; ++i)
        {
            for (const plat::test::SlogRecord& r : world.slog(node))
            {
                const std::size_t end = r.text.find(tail);
                // "...:<port> (what)", or "port <port> (what)" for the slave port
                const std::size_t colon = end == std::string::npos ? end : r.text.find_last_of(": ", end - 1);
                if (r.pid == pid && end != std::string::npos && colon != std::string::npos &&
                    r.text.find("Listening on ") != std::string::npos)
                    return std::atoi(r.text.c_str() + colon + 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return 0;
    }

    std::unique_ptr<Process> registry(const std::string& node, std::vector<std::string> extra,
                                      std::vector<std::string> moreEnv = {})
    {
        std::vector<std::string> argv = {World::binary("nameregistry"), "-d", "-p", kPath, "-v", "-v"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Every port is chosen free by the registry and read from its log.
        // Only the master serves the status page; the slave's notification
        // link has a port of its own.
        std::vector<std::string> env = {"SB_MASTER_PORT=0", "SB_SLAVE_PORT=0"};
        if (node == "a")
            env.push_back("SB_HTTP_PORT=0");
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        std::unique_ptr<Process> p = world.spawn(node, argv, env);
        if (node == "a")
        {
            httpPort = loggedPort(p->pid(), "status page");
            EXPECT_NE(0, httpPort);
            port = loggedPort(p->pid(), "master port");
            EXPECT_NE(0, port);
        }
        return p;
    }

    std::unique_ptr<Process> client(const std::string& node)
    {
        std::unique_ptr<Process> p = world.spawn(node, {"nameregistry_client"});
        EXPECT_TRUE(p->expect("ready"));
        std::string line;
        for (int i = 0; i < 200; ++i)
        {
            p->writeLine(std::string("open ") + kPath);
            if (p->readLine(line) && line == "ok")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ("ok", line);
        return p;
    }

    bool slogHas(const std::string& text)
    {
        for (const plat::test::SlogRecord& r : world.slog("a"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string http(const std::string& request)
    {
        const int fd = connectTo(httpPort);
        if (fd < 0)
            return "<no connection>";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        bool closed = false;
        const Bytes b = readFor(fd, 1 << 20, 5000, &closed);
        close(fd);
        return std::string(b.begin(), b.end());
    }

    World world;
    int port = 0;
    int httpPort = 0;
};

TEST_F(MasterTcpTest, SlaveRegistryOverTcp)
{
    std::unique_ptr<Process> master = registry("a", {"-t"});
    std::unique_ptr<Process> user = client("a");
    std::unique_ptr<Process> slave = registry("b", {"-m", "127.0.0.1:" + std::to_string(port)});
    std::unique_ptr<Process> server = client("b");
    ASSERT_EQ(0u, ask(*server, "register svc.Media 3 1").find("registered "));
    const std::string got = askUntil(*user, "attach svc.Media 3 0", "attached ");
    ASSERT_EQ(0u, got.find("attached ")) << got;
    EXPECT_NE(std::string::npos, got.find("pid " + std::to_string(server->pid()) + " ")) << got;
    EXPECT_TRUE(slogHas("Binding to IP 127.0.0.1"));

    // Server information through the master, cached at the slave until the
    // master's notification over the slave port reports the server gone.
    std::unique_ptr<Process> nav = client("a"), slaveUser = client("b");
    ASSERT_EQ(0u, ask(*nav, "register svc.Nav 1 0").find("registered "));
    const std::string info = ask(*slaveUser, "server-info svc.Nav 1 0");
    EXPECT_NE(std::string::npos, info.find("pid " + std::to_string(nav->pid()) + " ")) << info;
    nav->kill(SIGKILL);
    nav->wait(10000);
    EXPECT_EQ("result 0 2", askUntil(*slaveUser, "server-info svc.Nav 1 0", "result 0 2"));

    // A client of the slave waiting for a server of the master hears of it
    // over the slave port too.
    EXPECT_EQ(0u, ask(*slaveUser, "notify-available svc.Late 1 0 5 7").find("notification "));
    EXPECT_EQ(0u, ask(*slaveUser, "list 10").find("list ")); // the master has it now
    std::unique_ptr<Process> late = client("a");
    ASSERT_EQ(0u, ask(*late, "register svc.Late 1 0").find("registered "));
    EXPECT_EQ("pulse 5 7", ask(*slaveUser, "pulse 8000"));

    // The slave's link dies with it: its servers leave the master.
    slave->kill(SIGKILL);
    slave->wait(10000);
    EXPECT_EQ("result 0 2", askUntil(*user, "attach svc.Media 3 0", "result 0 2"));
}

TEST_F(MasterTcpTest, FramesAsTheMasterSeesThem)
{
    std::unique_ptr<Process> master = registry("a", {"-t", "-T", "500,500"});
    client("a"); // the registry is up

    // Credentials "AUTH" + pid, then MASTER_PING_ID {SBRK, 12, 0xC00C0520, 0}
    // with {4, 0, id 7, 0}: answered {SBRK, 0, 0, 0}.
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    sendBytes(fd, {'A', 'U', 'T', 'H', 0x39, 0x30, 0, 0});
    sendBytes(fd, {0x53, 0x42, 0x52, 0x4B, 12, 0, 0, 0, 0x20, 0x05, 0x0C, 0xC0, 0, 0,
                   0,    0,    4,    0,    0,  0, 7, 0, 0,    0,    0,    0,    0, 0});
    EXPECT_EQ(Bytes({0x53, 0x42, 0x52, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), readFor(fd, 16, 3000));
    // MASTER_PING {SBRK, 0, 0x051F, 0}.
    sendBytes(fd, {0x53, 0x42, 0x52, 0x4B, 0, 0, 0, 0, 0x1F, 0x05, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Bytes({0x53, 0x42, 0x52, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), readFor(fd, 16, 3000));
    // A second link with the same slave id closes the first.
    const int again = connectTo(port);
    sendBytes(again, {'A', 'U', 'T', 'H', 0x3A, 0x30, 0, 0});
    sendBytes(again, {0x53, 0x42, 0x52, 0x4B, 12, 0, 0, 0, 0x20, 0x05, 0x0C, 0xC0, 0, 0,
                      0,    0,    4,    0,    0,  0, 7, 0, 0,    0,    0,    0,    0, 0});
    EXPECT_EQ(16u, readFor(again, 16, 3000).size());
    bool closed = false;
    readFor(fd, 1, 3000, &closed);
    EXPECT_TRUE(closed) << "the older link of slave 7 stays open";
    close(fd);
    close(again);

    struct Case
    {
        const char* name;
        Bytes frame;
    } bad[] = {
        {"magic of another protocol", {'G', 'E', 'T', ' ', 0, 0, 0, 0, 0x1F, 0x05, 0, 0, 0, 0, 0, 0}},
        {"length above the largest request",
         {0x53, 0x42, 0x52, 0x4B, 0x01, 0x28, 0, 0, 0x1E, 0x05, 0x08, 0xC0, 0, 0, 0, 0}},
        {"credentials that are none", {'A', 'U', 'T', 'X', 1, 0, 0, 0}},
    };
    for (const Case& c : bad)
    {
        const int s = connectTo(port);
        if (c.frame[0] != 'A')
            sendBytes(s, {'A', 'U', 'T', 'H', 1, 0, 0, 0});
        sendBytes(s, c.frame);
        const auto t0 = std::chrono::steady_clock::now();
        bool gone = false;
        readFor(s, 16, 1500, &gone);
        EXPECT_TRUE(gone) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500)) << c.name;
        close(s);
    }

    // A silent slave is closed after receive + send time-out + 1 s (2 s here).
    const int silent = connectTo(port);
    sendBytes(silent, {'A', 'U', 'T', 'H', 2, 0, 0, 0});
    const auto t0 = std::chrono::steady_clock::now();
    bool gone = false;
    readFor(silent, 1, 6000, &gone);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(gone);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    close(silent);
    EXPECT_TRUE(slogHas("Got timeout on TCP/IP: will close the connection"));
}

// A slave that keeps a request half sent is closed even while its bytes
// trickle in.
TEST_F(MasterTcpTest, ATrickledHalfFrameIsClosedInTheSupervisionTime)
{
    // Supervision 2 s: the bound of a request frame begun.
    std::unique_ptr<Process> master = registry("a", {"-t", "-T", "500,500"});
    client("a");
    const Bytes pingId = {0x53, 0x42, 0x52, 0x4B, 12, 0, 0, 0, 0x20, 0x05, 0x0C, 0xC0, 0, 0,
                          0,    0,    4,    0,    0,  0, 7, 0, 0,    0,    0,    0,    0, 0};
    const int slow = connectTo(port);
    ASSERT_GE(slow, 0);
    sendBytes(slow, {'A', 'U', 'T', 'H', 3, 0, 0, 0});
    const auto t0 = std::chrono::steady_clock::now();
    bool gone = false;
    for (std::size_t i = 0; i < pingId.size() - 1 && !gone; ++i)
    {
        send(slow, &pingId[i], 1, MSG_NOSIGNAL);
        // A byte every 300 ms keeps the link's supervision content.
        readFor(slow, 1, 300, &gone);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(gone) << "a half frame is held while it trickles";
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    close(slow);
}

// The master's link on the slave port may stay idle, but a notification
// begun must be whole within the stall bound (short here).
TEST_F(MasterTcpTest, AHalfNotificationOnTheSlavePortIsClosedWithinTheBound)
{
    world.enableSlog("b");
    std::unique_ptr<Process> master = registry("a", {"-t"});
    client("a");
    std::unique_ptr<Process> slave =
        registry("b", {"-m", "127.0.0.1:" + std::to_string(port)}, {"ZY_NET_STALL_TIMEOUT_MS=300"});
    const int slavePort = loggedPort(slave->pid(), "slave port", "b");
    ASSERT_NE(0, slavePort);
    const int idle = connectTo(slavePort);
    const int half = connectTo(slavePort);
    ASSERT_GE(idle, 0);
    ASSERT_GE(half, 0);
    sendBytes(half, {1, 0, 0});
    bool closed = false;
    readFor(half, 1, 5000, &closed);
    EXPECT_TRUE(closed) << "a half notification is held";
    // Connected before, it has been idle past the bound and stays.
    pollfd p = {idle, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0)) << "the idle link was closed";
    close(half);
    close(idle);
}

// Idle peers on the slave port while the slave has few descriptors: the
// oldest idle one is closed for a newcomer, and the master's link, which has
// talked, stays. At 64 the idle ones stop at their cap and leave the
// descriptors the slave's own work needs: the master's notifications get
// through. At 32 they run the slave out of descriptors first, and newcomers
// are still taken in.
TEST_F(MasterTcpTest, IdlePeersOnTheSlavePortGiveWayUnderFewDescriptors)
{
    struct Case
    {
        int limit;
        bool notified; // room left for the follow-up of a notification
    };
    for (const Case& c : {Case{64, true}, Case{32, false}})
    {
        SCOPED_TRACE(c.limit);
        world.enableSlog("b");
        std::unique_ptr<Process> master = registry("a", {"-t"});
        std::unique_ptr<Process> user = client("a");
        const std::string nofile = "--nofile=" + std::to_string(c.limit) + ":" + std::to_string(c.limit);
        const std::vector<std::string> limited = {"/usr/bin/prlimit",
                                                  nofile,
                                                  "--",
                                                  World::binary("nameregistry"),
                                                  "-d",
                                                  "-p",
                                                  kPath,
                                                  "-v",
                                                  "-v",
                                                  "-m",
                                                  "127.0.0.1:" + std::to_string(port)};
        std::unique_ptr<Process> slave = world.spawn("b", limited, {"SB_MASTER_PORT=0", "SB_SLAVE_PORT=0"});
        const int slavePort = loggedPort(slave->pid(), "slave port", "b");
        ASSERT_NE(0, slavePort);
        std::unique_ptr<Process> slaveUser = client("b");
        EXPECT_EQ(0u, ask(*slaveUser, "notify-available svc.First 1 0 5 1").find("notification "));
        EXPECT_EQ(0u, ask(*slaveUser, "notify-available svc.Late 1 0 5 2").find("notification "));
        std::unique_ptr<Process> first = client("a");
        ASSERT_EQ(0u, ask(*first, "register svc.First 1 0").find("registered "));
        ASSERT_EQ("pulse 5 1", ask(*slaveUser, "pulse 8000"));
        // A peer that leaves is closed. (This first close also runs while
        // descriptors are free: the undefined-behaviour sanitizer checks an
        // object's type through a pipe the first time, and takes a pipe it
        // cannot make for a broken object.)
        close(connectTo(slavePort));
        bool left = false;
        for (int i = 0; i < 400 && !left; ++i)
        {
            for (const plat::test::SlogRecord& r : world.slog("b"))
                left = left ||
                       (r.pid == slave->pid() && r.text.find("TCP notification interface closed") != std::string::npos);
            if (!left)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(left) << "a peer that left was not closed";

        // More peers than the slave has descriptors, one after the other:
        // each is taken in, which needs an older idle one to go.
        struct Peers : std::vector<int>
        {
            ~Peers()
            {
                for (int fd : *this)
                    close(fd);
            }
        } peers;
        for (int i = 0; i < c.limit + 16; ++i)
        {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            peers.push_back(fd);
            sockaddr_in sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(static_cast<std::uint16_t>(slavePort));
            ASSERT_TRUE(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS);
            // In the backlog or taken: a full backlog no longer takes it.
            pollfd p = {fd, POLLOUT, 0};
            ASSERT_EQ(1, poll(&p, 1, plat::test::scaledTimeout(5000))) << "peer " << i << " never connected";
        }
        bool closed = false;
        readFor(peers.front(), 1, plat::test::scaledTimeout(5000), &closed);
        EXPECT_TRUE(closed) << "the oldest idle peer keeps its descriptor";

        if (c.notified)
        {
            std::unique_ptr<Process> late = client("a");
            ASSERT_EQ(0u, ask(*late, "register svc.Late 1 0").find("registered "));
            EXPECT_EQ("pulse 5 2", ask(*slaveUser, "pulse 8000")) << "the master's notification did not get through";
        }
    }
}

TEST_F(MasterTcpTest, ReconnectedSlaveIsAnsweredAfterTheDelay)
{
    std::unique_ptr<Process> master = registry("a", {"-t"}, {"SB_SLAVE_RECONNECT_DELAY=500"});
    client("a");
    const Bytes pingId = {0x53, 0x42, 0x52, 0x4B, 12, 0, 0, 0, 0x20, 0x05, 0x0C, 0xC0, 0, 0,
                          0,    0,    4,    0,    0,  0, 7, 0, 0,    0,    0,    0,    0, 0};
    const Bytes ok = {0x53, 0x42, 0x52, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int first = connectTo(port);
    sendBytes(first, {'A', 'U', 'T', 'H', 1, 0, 0, 0});
    sendBytes(first, pingId);
    EXPECT_EQ(ok, readFor(first, 16, 3000)); // nothing to close: at once
    const int second = connectTo(port);
    sendBytes(second, {'A', 'U', 'T', 'H', 2, 0, 0, 0});
    const auto t0 = std::chrono::steady_clock::now();
    sendBytes(second, pingId);
    EXPECT_EQ(ok, readFor(second, 16, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
    close(first);
    close(second);
}

TEST_F(MasterTcpTest, IdleAndHalfRequestPagesAreClosedAndCapped)
{
    std::unique_ptr<Process> master = registry("a", {"-t"});
    ASSERT_NE(std::string::npos, http("GET / HTTP/1.0\r\n\r\n").find("200 OK"));
    // 40 peers: some silent, some with half a request. Past the cap the
    // registry closes a peer at once; the rest within the request time.
    std::vector<int> peers;
    for (int i = 0; i < 40; ++i)
    {
        const int fd = connectTo(httpPort);
        ASSERT_GE(fd, 0);
        if (i % 2)
            send(fd, "GET / HT", 8, MSG_NOSIGNAL);
        peers.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    int closedAtOnce = 0;
    for (int fd : peers)
    {
        bool closed = false;
        readFor(fd, 1, 500, &closed);
        closedAtOnce += closed;
    }
    EXPECT_GE(closedAtOnce, 20) << "peers past the cap are refused";
    EXPECT_LT(closedAtOnce, 40);
    for (int fd : peers)
    {
        bool closed = false;
        const Bytes b = readFor(fd, 1, 15000, &closed);
        EXPECT_TRUE(closed && b.empty()) << "an unfinished request is closed without an answer";
        close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(std::string::npos, http("GET / HTTP/1.0\r\n\r\n").find("200 OK"));
}

// A stream of idle peers never keeps a whole request from its page: each
// new peer takes the slot of the oldest one that has sent no request.
TEST_F(MasterTcpTest, AStatusRequestIsServedBehindAStreamOfIdlePeers)
{
    std::unique_ptr<Process> master = registry("a", {"-t"});
    ASSERT_NE(std::string::npos, http("GET / HTTP/1.0\r\n\r\n").find("200 OK"));
    std::atomic<bool> over{false};
    std::atomic<int> opened{0};
    std::thread idle(
        [&]
        {
            std::vector<int> peers;
            while (!over.load() && peers.size() < 1000)
            {
                const int fd = connectTo(httpPort, 1);
                if (fd >= 0)
                    peers.push_back(fd);
                ++opened;
            }
            while (!over.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int fd : peers)
                close(fd);
        });
    for (int i = 0; i < 3; ++i)
    {
        // a GET a second while the peers keep coming
        std::this_thread::sleep_for(std::chrono::seconds(1));
        SCOPED_TRACE(opened.load());
        EXPECT_NE(std::string::npos, http("GET / HTTP/1.0\r\n\r\n").find("200 OK")) << i;
    }
    over = true;
    idle.join();
    EXPECT_GE(opened.load(), 16);
}

TEST_F(MasterTcpTest, StatusPageAndRuntimeCommandsFromLoopback)
{
    std::unique_ptr<Process> master = registry("a", {"-t"});
    std::unique_ptr<Process> server = client("a");
    ASSERT_EQ(0u, ask(*server, "register svc.Nav 1 0").find("registered "));

    const std::string page = http("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, page.find("HTTP/1.1 200 OK\r\nContent-type: text/plain\r\nContent-transfer-encoding: 7-bit\r\n"
                            "Content-length: "))
        << page;
    EXPECT_NE(std::string::npos, page.find("Connection: close\r\n\r\nnameregistry master\n")) << page;
    EXPECT_NE(std::string::npos, page.find("svc.Nav")) << page;
    const std::string empty = http("GET /f HTTP/1.0\r\n\r\n");
    EXPECT_NE(std::string::npos, empty.find("Content-length: 0\r\n")) << empty;

    // Each single table has a page of its own.
    std::unique_ptr<Process> user = client("a");
    ASSERT_EQ(0u, ask(*user, "attach svc.Nav 1 0").find("attached 100001 1000 "));
    ASSERT_EQ(0u, ask(*user, "notify-available svc.Wait 1 0 5 1").find("notification "));
    ASSERT_EQ(0u, ask(*user, "notify-disconnect 500001 1000 5 2").find("notification "));
    ASSERT_EQ(0u, ask(*user, "notify-detach 100001 1000 5 3").find("notification "));
    const struct
    {
        const char* path;
        const char* begins; // the body
        const char* holds;
        const char* lacks;
    } pages[] = {
        {"/a", "     pid  Process          ClientId      ServerId", "<1000.100001> <1000.500001>   svc.Nav 1.0",
         "Servers:"},
        {"/s", "     pid  Process          ServerId       Interface\n", "<1000.500001>  svc.Nav 1.0", "ClientId"},
        {"/c", "     pid  Process          Notification\n", "- svc.Wait 1.0\n", "<1000."},
        {"/cc", "Cached server info: server cache size=0", "", "svc."},
        {"/d", "     pid  Process          Notification\n", "- <1000.500001> svc.Nav 1.0\n", "svc.Wait"},
        {"/dd", "     pid  Process          Notification\n", "- <1000.100001>\n", "svc."},
        {"/x", "nameregistry master\n", "Connected Clients:", "Cached server info"},
    };
    for (const auto& c : pages)
    {
        SCOPED_TRACE(c.path);
        const std::string reply = http(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        const std::size_t at = reply.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, at) << reply;
        const std::string pageBody = reply.substr(at + 4);
        EXPECT_EQ(0u, pageBody.find(c.begins)) << pageBody;
        EXPECT_NE(std::string::npos, pageBody.find(c.holds)) << pageBody;
        EXPECT_EQ(std::string::npos, pageBody.find(c.lacks)) << pageBody;
        EXPECT_NE(std::string::npos, reply.find("Content-length: " + std::to_string(pageBody.size()) + "\r\n"));
    }

    const std::string body = "verbose=4&console=0";
    const std::string post =
        http("POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(std::string::npos, post.find("\r\n\r\nOK")) << post;
    EXPECT_TRUE(slogHas("SETTING VERBOSE LEVEL TO 4"));
    EXPECT_TRUE(slogHas("SETTING CONSOLE MODE OFF"));
}

} // namespace

namespace
{
TEST_F(MasterTcpTest, BindListWithAnAddressNotYetConfigured)
{
    // 10.255.255.1 is on no interface: it is awaited, loopback serves.
    std::unique_ptr<Process> master = registry("a", {"-b", "10.255.255.1,bogus"});
    client("a");
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(slogHas("Invalid IP address to bind: bogus"));
    EXPECT_TRUE(slogHas("Binding to IP 10.255.255.1"));
}
} // namespace

#include "TcpServer.hpp"

TEST(TcpServerBind, LoopbackFirst)
{
    struct Case
    {
        const char* list;
        std::vector<std::uint32_t> addresses;
    } cases[] = {
        {"", {0x7F000001u}},
        {"10.1.1.1,127.0.0.1", {0x7F000001u, 0x0A010101u}},
        {"not-an-address", {0x7F000001u}},
        {"192.168.0.7,,10.0.0.1", {0x7F000001u, 0xC0A80007u, 0x0A000001u}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.addresses, TcpServer::bindAddresses(c.list)) << c.list;
}
