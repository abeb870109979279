// The server side of the TCP link, driven byte by byte by the test: a real
// server process answers connect requests written out as fixed vectors.
#include "helpers/TestWire.hpp"

#include <svclink/DSI.hpp>
#include <svclink/DSIBase.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <plat/fd.h>
#include <plat/test/World.hpp>
#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <ostream>
#include <string>
#include <dirent.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
using testwire::get32;
using testwire::header;
using testwire::hex;
using testwire::put32;

char const* const kRegistry = "/srv/nameregistry";

// A connect request: command 9, length 8, {address, port} in host order.
std::string connectRequest(SPartyID server, SPartyID client, std::uint32_t address, std::uint32_t port)
{
    std::string s = header(server, client, 9u, 0u, 8u);
    put32(s, address);
    put32(s, port);
    return s;
}

int listenOn(std::uint32_t address, int& port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// source: the local address to connect from (0: the system's choice).
int connectTo(std::uint32_t address, int port, std::uint32_t source = 0u)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source != 0u)
    {
        sockaddr_in l;
        std::memset(&l, 0, sizeof l);
        l.sin_family = AF_INET;
        l.sin_addr.s_addr = htonl(source);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0)
        {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads n bytes; fewer when the peer ends first or the time runs out.
std::string readN(int fd, std::size_t n, int timeoutMs = 5000)
{
    std::string out;
    while (out.size() < n)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        char buf[4096];
        std::size_t const want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        long const got = ::read(fd, buf, want);
        if (got <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

bool ended(int fd, int timeoutMs = 5000)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char c;
    return ::read(fd, &c, 1) <= 0;
}

int acceptFrom(int listener, int timeoutMs = 5000)
{
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::uint32_t const kLoopback = 0x7F000001u;

// Enters the world, starts its name registry and opens it; the handle or -1.
int startRegistry(World& world, std::unique_ptr<Process>& registry)
{
    world.enter();
    registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kRegistry});
    int handle = -1;
    for (int i = 0; i < 200 && handle < 0; ++i)
    {
        handle = SBOpen(kRegistry);
        if (handle < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return handle;
}

class TcpHandshake : public ::testing::Test
{
protected:
    // Environment of the server process.
    virtual std::vector<std::string> serverEnv() const { return {}; }
    // The server's standard error joins the lines the test reads.
    virtual bool serverStderrToTest() const { return false; }

    void SetUp() override
    {
        handle = startRegistry(world, registry);
        ASSERT_GE(handle, 0);
        std::vector<std::string> argv = {"svclink_server", "--tcp"};
        if (serverStderrToTest())
            argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", World::binary("svclink_server"), "--tcp"};
        server = world.spawn("local", argv, serverEnv());
        ASSERT_TRUE(server->expect("ready"));
        for (int i = 0; i < 200; ++i)
        {
            if (SBAttachInterfaceTCP(handle, "main.Echo", 1, 0, &tcp) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_NE(0, tcp.port) << "the server never registered its TCP address";
        listener = listenOn(kLoopback, ownPort);
        ASSERT_GE(listener, 0);
    }

    void TearDown() override
    {
        for (int fd : {listener, handshake, back, final})
            if (fd >= 0)
                ::close(fd);
        if (handle >= 0)
            SBClose(handle);
    }

    // The handshake from 127.0.0.1 for the attached client party: the back
    // connection is accepted into back, the answer returned.
    // A peer already connected may be given.
    std::string shake(int connected = -1)
    {
        handshake = connected >= 0 ? connected : connectTo(tcp.ipAddress, tcp.port);
        EXPECT_GE(handshake, 0);
        std::string const request =
            connectRequest(tcp.serverId, tcp.clientId, kLoopback, static_cast<unsigned>(ownPort));
        EXPECT_EQ(48u, request.size());
        EXPECT_EQ(48, ::write(handshake, request.data(), request.size()));
        // The back connection comes before the answer.
        back = acceptFrom(listener);
        std::string const answer = readN(handshake, 8u);
        // Nothing but the 8 bytes: the answer has no header.
        ::shutdown(handshake, SHUT_WR);
        EXPECT_TRUE(ended(handshake));
        return answer;
    }

    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<Process> server;
    int handle = -1;
    STCPConnectionInfo tcp = {};
    int listener = -1;
    int ownPort = 0;
    int handshake = -1;
    int back = -1;
    int final = -1;
};

// An echo request of the handshake's client party, as the wire has it.
std::string echoRequest(STCPConnectionInfo const& tcp, std::uint32_t requestId)
{
    std::string body;
    put32(body, 0u);
    put32(body, 256u); // REQUEST
    put32(body, 0u);   // echo
    put32(body, requestId);
    put32(body, 6u);
    body += std::string("hello\0", 6);
    return header(tcp.serverId, tcp.clientId, 7u, 0u, static_cast<unsigned>(body.size())) + body;
}

TEST_F(TcpHandshake, ServerConnectsBackAnswersAndServesTheFinalConnection)
{
    EXPECT_EQ(kLoopback, tcp.ipAddress);
    std::string const answer = shake();
    std::string expected;
    put32(expected, kLoopback);
    put32(expected, tcp.port);
    EXPECT_EQ(hex(expected), hex(answer));
    ASSERT_GE(back, 0);

    final = connectTo(get32(answer, 0), static_cast<int>(get32(answer, 4)));
    ASSERT_GE(final, 0);
    std::string const message = echoRequest(tcp, 41u);
    ASSERT_EQ(static_cast<long>(message.size()), ::write(final, message.data(), message.size()));

    std::string const response = readN(back, 40u);
    ASSERT_EQ(40u, response.size());
    EXPECT_EQ(8u, get32(response, 24)); // DataResponse
    EXPECT_EQ(tcp.clientId.low, get32(response, 16));
    std::string const rest = readN(back, get32(response, 32));
    ASSERT_EQ(get32(response, 32), rest.size());
    EXPECT_EQ(41u, get32(rest, 12));
    EXPECT_NE(std::string::npos, rest.find("hello"));
}

// A stream that is out of step is dropped at once, not read on as frames.
TEST_F(TcpHandshake, AStreamOutOfStepIsDropped)
{
    std::string version3 = header(tcp.serverId, tcp.clientId, 7u, 0u, 0u);
    version3[4] = 3;
    struct Case
    {
        char const* what;
        std::string bytes;
    };
    Case const cases[] = {{"4000 junk bytes", std::string(4000, '\x5a')},
                          {"a header of version 3.0", version3},
                          {"a good frame, then junk", echoRequest(tcp, 5u) + std::string(400, '\x01')}};
    for (Case const& c : cases)
    {
        int const fd = connectTo(tcp.ipAddress, tcp.port);
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(static_cast<long>(c.bytes.size()), ::write(fd, c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_TRUE(ended(fd)) << c.what;
        ::close(fd);
    }
    // The listener serves on.
    EXPECT_EQ(8u, shake().size());
}

namespace
{
// The lowest descriptor number free in process pid.
int lowestFreeDescriptor(pid_t pid)
{
    std::set<int> used;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                used.insert(std::atoi(e->d_name));
        closedir(d);
    }
    int n = 0;
    while (used.count(n) != 0u)
        ++n;
    return n;
}

// Lowers the descriptor limit of pid so that no new descriptor can be had.
bool leaveNoDescriptor(pid_t pid, rlimit const& old)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor(pid));
        if (prlimit(pid, RLIMIT_NOFILE, &tight, nullptr) != 0)
            return false;
        // A descriptor the process held for a moment may have gone meanwhile.
        if (static_cast<rlim_t>(lowestFreeDescriptor(pid)) >= tight.rlim_cur)
            return true;
    }
    return false;
}
} // namespace

class TcpExhaustion : public TcpHandshake
{
protected:
    bool serverStderrToTest() const override { return true; }
};

// Out of descriptors, accepting pauses; once descriptors are free again the
// peer that waited is served, and new ones are.
TEST_F(TcpExhaustion, AcceptingResumesAfterDescriptorExhaustion)
{
    // Everything a handshake runs has run once.
    ASSERT_EQ(8u, shake().size());
    ::close(handshake);
    ::close(back);
    handshake = back = -1;
    // The server has taken in that client connection: nothing is in flight
    // while no descriptor is left (the sanitizers need one for a check of
    // code that has not run before).
    ASSERT_TRUE(server->writeLine("clients"));
    ASSERT_TRUE(server->expect("clients 1"));

    rlimit old = {};
    ASSERT_EQ(0, prlimit(server->pid(), RLIMIT_NOFILE, nullptr, &old));
    ASSERT_TRUE(leaveNoDescriptor(server->pid(), old));
    int const waiting = connectTo(tcp.ipAddress, tcp.port);
    // The failed accept is logged; the system log needs a descriptor too,
    // so the log says on standard error that it could not write.
    std::string line;
    bool const failed = server->expect("pid: ", &line);
    ASSERT_EQ(0, prlimit(server->pid(), RLIMIT_NOFILE, &old, nullptr));
    ASSERT_TRUE(failed);
    EXPECT_NE(std::string::npos, line.find(std::strerror(EMFILE))) << line;

    std::string expected;
    put32(expected, kLoopback);
    put32(expected, tcp.port);
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(hex(expected), hex(shake(waiting))) << "the peer that waited";
    ::close(handshake);
    ::close(back);
    handshake = back = -1;
    EXPECT_EQ(hex(expected), hex(shake())) << "a new peer";
}

// With short deadlines: a peer without a handshake and a frame left half
// way are dropped; a known peer may stay idle between frames.
class TcpDeadlines : public TcpHandshake
{
protected:
    std::vector<std::string> serverEnv() const override
    {
        return {"DSI_TCP_FRAME_TIMEOUT_MS=300", "DSI_TCP_IDLE_TIMEOUT_MS=600"};
    }
};

TEST_F(TcpDeadlines, SilentPeersAndHalfFramesAreDroppedKnownPeersMayIdle)
{
    int const silent = connectTo(tcp.ipAddress, tcp.port);
    ASSERT_GE(silent, 0);
    int const halfHeader = connectTo(tcp.ipAddress, tcp.port);
    ASSERT_GE(halfHeader, 0);
    EXPECT_EQ(20, ::write(halfHeader, echoRequest(tcp, 1u).data(), 20));
    EXPECT_TRUE(ended(silent));
    EXPECT_TRUE(ended(halfHeader));
    ::close(silent);
    ::close(halfHeader);

    ASSERT_EQ(8u, shake().size());
    final = connectTo(tcp.ipAddress, tcp.port);
    ASSERT_GE(final, 0);
    std::string const message = echoRequest(tcp, 2u);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(static_cast<long>(message.size()), ::write(final, message.data(), message.size()));
        std::string const response = readN(back, 40u);
        ASSERT_EQ(40u, response.size());
        EXPECT_EQ(get32(response, 32), readN(back, get32(response, 32)).size());
        // Idle longer than a peer without a handshake may be.
        if (round == 0)
        {
            EXPECT_FALSE(ended(final, 1500));
        }
    }
    // Half a frame from the known peer: its deadline drops the connection.
    ASSERT_EQ(static_cast<long>(message.size() - 3), ::write(final, message.data(), message.size() - 3));
    EXPECT_TRUE(ended(final));
}

namespace
{
using testwire::descriptorsOf;

// count peers that connect and never send, without waiting for their connects.
std::vector<int> idlePeers(std::uint32_t address, int port, int count)
{
    std::vector<int> peers;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    for (int i = 0; i < count; ++i)
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        {
            ::close(fd);
            break;
        }
        peers.push_back(fd);
    }
    return peers;
}

// count idle peers of a server, in small batches, each taken in by the server
// (it holds their descriptors) before the next: the listener's backlog is
// short, and a connect it drops is retried only a second later.
std::vector<int> acceptedIdlePeers(std::uint32_t address, int port, int count, pid_t server)
{
    int const base = descriptorsOf(server);
    std::vector<int> peers;
    while (static_cast<int>(peers.size()) < count)
    {
        std::vector<int> const batch = idlePeers(address, port, std::min(5, count - static_cast<int>(peers.size())));
        if (batch.empty())
            break;
        peers.insert(peers.end(), batch.begin(), batch.end());
        auto const limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        while (descriptorsOf(server) < base + static_cast<int>(peers.size()) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    return peers;
}

// Peers not yet closed by the other end (their descriptors stay open).
std::size_t stillOpen(std::vector<int> const& peers)
{
    std::size_t open = 0;
    for (int fd : peers)
    {
        pollfd p = {fd, POLLIN, 0};
        char c;
        bool const closed = poll(&p, 1, 0) == 1 &&
                            ((p.revents & (POLLHUP | POLLERR)) != 0 || ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0);
        open += closed ? 0u : 1u;
    }
    return open;
}

void closeAll(std::vector<int>& peers)
{
    for (int fd : peers)
        ::close(fd);
    peers.clear();
}
} // namespace

// Idle peers get a short bound here (the rule's default is 10 s for a frame
// begun, 30 s for a peer that has not completed one), longer than the test
// takes to connect them all.
class TcpIdlePeers : public TcpHandshake
{
protected:
    std::vector<std::string> serverEnv() const override { return {"DSI_TCP_IDLE_TIMEOUT_MS=4000"}; }

    // One echo request on the final connection, its answer on the back one.
    void echo(std::uint32_t id)
    {
        std::string const message = echoRequest(tcp, id);
        ASSERT_EQ(static_cast<long>(message.size()), ::write(final, message.data(), message.size()));
        std::string const response = readN(back, 40u);
        ASSERT_EQ(40u, response.size()) << "request " << id << " not answered";
        std::string const rest = readN(back, get32(response, 32));
        ASSERT_EQ(get32(response, 32), rest.size());
        EXPECT_EQ(id, get32(rest, 12));
    }
};

// 1000 peers that connect and send nothing are closed within the bound, while
// a real client is answered throughout; their descriptors are given back.
TEST_F(TcpIdlePeers, AThousandIdlePeersAreClosedWhileAClientIsServed)
{
    std::string const answer = shake();
    ASSERT_EQ(8u, answer.size());
    final = connectTo(get32(answer, 0), static_cast<int>(get32(answer, 4)));
    ASSERT_GE(final, 0);
    echo(1u);
    int const before = descriptorsOf(server->pid());

    std::vector<int> peers = acceptedIdlePeers(tcp.ipAddress, tcp.port, 1000, server->pid());
    ASSERT_EQ(1000u, peers.size());
    auto const start = std::chrono::steady_clock::now();
    std::uint32_t id = 2u;
    // Known peers may idle: the client is answered past the bound as well.
    auto const limit = start + std::chrono::milliseconds(plat::test::scaledTimeout(20000));
    while (stillOpen(peers) > 0u && std::chrono::steady_clock::now() < limit)
    {
        echo(id++);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0u, stillOpen(peers)) << "after " << took << " s";
    EXPECT_GE(took, 3.9) << "closed before their bound";
    closeAll(peers);
    echo(id++);
    // Nothing of the peers is left behind (a few descriptors may come and go).
    EXPECT_LE(descriptorsOf(server->pid()), before + 8);
}

// At 256 descriptors, idle peers take them all while a local client attaches:
// the server survives, pauses accepting, and accepts again once they go.
TEST_F(TcpIdlePeers, AtTheDescriptorLimitTheServerSurvivesAndAcceptsAgain)
{
    // What runs below has run once while descriptors were there: the
    // sanitizers need one for their first check of a type.
    ASSERT_EQ(8u, shake().size());
    ::close(handshake);
    ::close(back);
    handshake = back = -1;
    std::unique_ptr<Process> first = world.spawn("local", {"svclink_client"});
    ASSERT_TRUE(first->expect("ready"));
    ASSERT_TRUE(first->expect("connected"));
    testwire::ask(*first, "echo first", "response echo first");
    ASSERT_TRUE(server->writeLine("clients"));
    ASSERT_TRUE(server->expect("clients"));
    rlimit const tight = {256, 256};
    ASSERT_EQ(0, prlimit(server->pid(), RLIMIT_NOFILE, &tight, nullptr));

    // Nearly all descriptors go to peers that are taken in, then more come
    // than can be: accepting pauses.
    int const room = 256 - descriptorsOf(server->pid()) - 8;
    std::vector<int> peers = acceptedIdlePeers(tcp.ipAddress, tcp.port, room, server->pid());
    ASSERT_EQ(static_cast<std::size_t>(room), peers.size());
    std::vector<int> more = idlePeers(tcp.ipAddress, tcp.port, 60);
    peers.insert(peers.end(), more.begin(), more.end());
    EXPECT_GE(descriptorsOf(server->pid()), 248);
    std::unique_ptr<Process> local = world.spawn("local", {"svclink_client"});
    ASSERT_TRUE(local->expect("ready"));
    // The server goes on: it answers on its standard input and its clients.
    ASSERT_TRUE(server->writeLine("clients"));
    ASSERT_TRUE(server->expect("clients"));
    closeAll(peers);

    // Accepting resumes once the peers are gone, at the same limit.
    auto const limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (descriptorsOf(server->pid()) > 128 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string expected;
    put32(expected, kLoopback);
    put32(expected, tcp.port);
    EXPECT_EQ(hex(expected), hex(shake()));
    EXPECT_TRUE(local->expect("connected"));
    testwire::ask(*local, "echo still", "response echo still");
    testwire::ask(*first, "echo first", "response echo first");
    ASSERT_TRUE(server->writeLine("clients"));
    EXPECT_TRUE(server->expect("clients"));
}

TEST_F(TcpHandshake, RequestsOfAClientComeFromItsOwnAddressOnly)
{
    std::string const answer = shake();
    ASSERT_GE(back, 0);
    // Another host uses the client's party: dropped.
    int const other = connectTo(get32(answer, 0), static_cast<int>(get32(answer, 4)), 0x7F000009u);
    ASSERT_GE(other, 0);
    std::string const forged = echoRequest(tcp, 51u);
    ASSERT_EQ(static_cast<long>(forged.size()), ::write(other, forged.data(), forged.size()));
    EXPECT_EQ(0u, readN(back, 40u, 1000).size()) << "a forged request was answered";
    ::close(other);
    // The client itself is answered.
    final = connectTo(get32(answer, 0), static_cast<int>(get32(answer, 4)));
    ASSERT_GE(final, 0);
    std::string const real = echoRequest(tcp, 52u);
    ASSERT_EQ(static_cast<long>(real.size()), ::write(final, real.data(), real.size()));
    std::string const response = readN(back, 40u);
    ASSERT_EQ(40u, response.size());
    std::string const rest = readN(back, get32(response, 32));
    EXPECT_EQ(52u, get32(rest, 12));
}

struct RefusalCase
{
    char const* name;
    std::string (*bytes)(STCPConnectionInfo const& tcp, int ownPort);
    // 'z': answered with 8 zero bytes; 'a': answered with the server's
    // address after a back connection; 'e': the connection is dropped.
    char outcome;
};
// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(RefusalCase const& c, std::ostream* os)
{
    *os << c.name;
}

std::string unknownServer(STCPConnectionInfo const& tcp, int ownPort)
{
    SPartyID nobody = {0xDEADu, 0xBEEFu};
    return connectRequest(nobody, tcp.clientId, kLoopback, static_cast<unsigned>(ownPort));
}

std::string namesAnotherAddress(STCPConnectionInfo const& tcp, int ownPort)
{
    // The server connects back to the peer it accepted, not to 10.9.8.7.
    return connectRequest(tcp.serverId, tcp.clientId, 0x0A090807u, static_cast<unsigned>(ownPort));
}

std::string garbageFirst(STCPConnectionInfo const& tcp, int ownPort)
{
    // A header of another version: the stream is out of step, dropped.
    std::string junk = header(tcp.serverId, tcp.clientId, 9u, 0u, 8u);
    junk[4] = 3;
    return junk + connectRequest(tcp.serverId, tcp.clientId, kLoopback, static_cast<unsigned>(ownPort));
}

std::string segmentTooLong(STCPConnectionInfo const& tcp, int)
{
    return header(tcp.serverId, tcp.clientId, 7u, 0u, 4057u) + std::string(64, 'x');
}

std::string continuationTooLong(STCPConnectionInfo const& tcp, int)
{
    return header(tcp.serverId, tcp.clientId, 7u, 1u, 16u) + std::string(16, '\0') +
           header(tcp.serverId, tcp.clientId, 7u, 0u, 0xFFFFFFF0u);
}

std::string badContinuation(STCPConnectionInfo const& tcp, int)
{
    std::string next = header(tcp.serverId, tcp.clientId, 7u, 0u, 16u);
    next[4] = 5;
    return header(tcp.serverId, tcp.clientId, 7u, 1u, 16u) + std::string(16, '\0') + next;
}

std::string disconnectThenRequest(STCPConnectionInfo const& tcp, int ownPort)
{
    // A disconnect request (no body) is ignored; the reader goes on.
    return header(tcp.serverId, tcp.clientId, 10u, 0u, 0u) +
           connectRequest(tcp.serverId, tcp.clientId, kLoopback, static_cast<unsigned>(ownPort));
}

class TcpHandshakeRefusal : public TcpHandshake, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(TcpHandshakeRefusal, Outcome)
{
    RefusalCase const& c = GetParam();
    handshake = connectTo(tcp.ipAddress, tcp.port);
    ASSERT_GE(handshake, 0);
    std::string const bytes = c.bytes(tcp, ownPort);
    ASSERT_EQ(static_cast<long>(bytes.size()), ::write(handshake, bytes.data(), bytes.size()));
    if (c.outcome == 'e')
    {
        EXPECT_TRUE(ended(handshake)) << "the connection stays open";
        return;
    }
    if (c.outcome == 'a')
    {
        back = acceptFrom(listener);
        EXPECT_GE(back, 0) << "no back connection to the peer";
    }
    std::string expected;
    put32(expected, c.outcome == 'a' ? kLoopback : 0u);
    put32(expected, c.outcome == 'a' ? tcp.port : 0u);
    EXPECT_EQ(hex(expected), hex(readN(handshake, 8u)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpHandshakeRefusal,
                         ::testing::Values(RefusalCase{"unknownServer", unknownServer, 'z'},
                                           RefusalCase{"namesAnotherAddress", namesAnotherAddress, 'a'},
                                           RefusalCase{"garbageFirst", garbageFirst, 'e'},
                                           RefusalCase{"disconnectThenRequest", disconnectThenRequest, 'a'},
                                           RefusalCase{"segmentTooLong", segmentTooLong, 'e'},
                                           RefusalCase{"continuationTooLong", continuationTooLong, 'e'},
                                           RefusalCase{"badContinuation", badContinuation, 'e'}),
                         [](::testing::TestParamInfo<RefusalCase> const& i) { return std::string(i.param.name); });

TEST_F(TcpHandshake, WithoutAnAddressTheListenerTakesLoopbackOnly)
{
    int const other = connectTo(0x7F000009u, tcp.port);
    EXPECT_LT(other, 0) << "the listener answers on another address";
    if (other >= 0)
        ::close(other);
    handshake = connectTo(kLoopback, tcp.port);
    EXPECT_GE(handshake, 0);
}

TEST_F(TcpHandshake, ABackConnectionThatCannotBeMadeIsAnsweredWithZeros)
{
    int closedPort = 0;
    int const gone = listenOn(kLoopback, closedPort);
    ::close(gone);
    handshake = connectTo(tcp.ipAddress, tcp.port);
    ASSERT_GE(handshake, 0);
    std::string const request =
        connectRequest(tcp.serverId, tcp.clientId, kLoopback, static_cast<unsigned>(closedPort));
    ASSERT_EQ(48, ::write(handshake, request.data(), request.size()));
    EXPECT_EQ(hex(std::string(8, '\0')), hex(readN(handshake, 8u)));
}

struct LocalCase
{
    char const* name;
    std::vector<std::string> env;
    char const* transport;
};
// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(LocalCase const& c, std::ostream* os)
{
    *os << c.name;
}

class TcpLocalServer : public TcpHandshake, public ::testing::WithParamInterface<LocalCase>
{
};

// A server of the own node is reached over TCP only when asked to.
TEST_P(TcpLocalServer, LinkTaken)
{
    LocalCase const& c = GetParam();
    std::unique_ptr<Process> client = world.spawn("local", {"svclink_client"}, c.env);
    ASSERT_TRUE(client->expect("ready"));
    ASSERT_TRUE(client->expect("connected"));
    for (auto const& [command, answer] : {std::make_pair("transport", std::string("transport ") + c.transport),
                                          std::make_pair("echo local", std::string("response echo local")),
                                          std::make_pair("big 9000", std::string("response echo len 9000"))})
    {
        ASSERT_TRUE(client->writeLine(command));
        std::string line;
        ASSERT_TRUE(client->readLine(line)) << command;
        EXPECT_EQ(answer, line) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpLocalServer,
    ::testing::Values(LocalCase{"noVariables", {}, "mp"},
                      LocalCase{"forcedTcp", {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=tcp"}, "tcp"},
                      LocalCase{"forcedTcpByDefaultOrder", {"DSI_FORCE_TCP=1"}, "tcp"},
                      LocalCase{
                          "forcedButMessagePassingOnly", {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=mp"}, "mp"}),
    [](::testing::TestParamInfo<LocalCase> const& i) { return std::string(i.param.name); });

TEST(TcpListener, AnAddressOfAnotherHostDoesNotHoldTheServerUp)
{
    World world;
    std::unique_ptr<Process> registry;
    int const handle = startRegistry(world, registry);
    ASSERT_GE(handle, 0);
    std::unique_ptr<Process> server = world.spawn("local", {"svclink_server", "--tcp"}, {"DSI_IP_ADDRESS=192.0.2.1"});
    EXPECT_TRUE(server->expect("ready", nullptr, 15000));
    SBClose(handle);
}

TEST(TcpListener, ATrustedAddressNotYetUpIsAwaitedWhileLoopbackServes)
{
    World world;
    std::unique_ptr<Process> registry;
    int const handle = startRegistry(world, registry);
    ASSERT_GE(handle, 0);
    std::unique_ptr<Process> server =
        world.spawn("local", {"svclink_server", "--tcp"}, {"DSI_IP_TRUSTED_ADDRESSES=192.0.2.7,bad"});
    ASSERT_TRUE(server->expect("ready"));
    std::unique_ptr<Process> client =
        world.spawn("local", {"svclink_client"}, {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=tcp"});
    ASSERT_TRUE(client->expect("ready"));
    ASSERT_TRUE(client->expect("connected"));
    ASSERT_TRUE(client->writeLine("transport"));
    std::string line;
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ("transport tcp", line);
    SBClose(handle);
}

// The client side: the test plays the server, registered at the registry
// with a channel of its own and a TCP listener, and watches a real client.
struct ClientCase
{
    char const* name;
    // 'z' answers 8 zero bytes, 's' stays silent, 'c' closes at once,
    // 'r' has no listener (the connect is refused), 'f' answers in full,
    // 'p' answers a port beyond 16 bits (that would be this listener's).
    char server;
};
// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(ClientCase const& c, std::ostream* os)
{
    *os << c.name;
}

class TcpClientSide : public ::testing::TestWithParam<ClientCase>
{
protected:
    void SetUp() override
    {
        handle = startRegistry(world, registry);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(channel.create());
        ASSERT_EQ(0, SBRegisterInterface(handle, "main.Echo", 1, 0, channel.mMaster, &server));
        listener = listenOn(kLoopback, port);
        ASSERT_GE(listener, 0);
        if (GetParam().server == 'r')
        {
            ::close(listener);
            listener = -1;
        }
        ASSERT_EQ(0, SBRegisterInterfaceTCP(handle, "main.Echo", 1, 0, kLoopback, static_cast<std::uint16_t>(port),
                                            &tcpServer));
    }

    void TearDown() override
    {
        for (int fd : {listener, accepted})
            if (fd >= 0)
                ::close(fd);
        channel.destroy();
        if (handle >= 0)
            SBClose(handle);
    }

    World world;
    std::unique_ptr<Process> registry;
    int handle = -1;
    CDSIChannel channel;
    SPartyID server = {0u, 0u};
    SPartyID tcpServer = {0u, 0u};
    int listener = -1;
    int port = 0;
    int accepted = -1;
};

TEST_P(TcpClientSide, RequestVectorAndFallBackToMessagePassing)
{
    ClientCase const& c = GetParam();
    int const timeoutMs = 600;
    // The client starts its connect, and the time-out with it, before it
    // says "ready": only its start bounds when the time-out may end.
    auto const begin = std::chrono::steady_clock::now();
    std::unique_ptr<Process> client = world.spawn(
        "local", {"svclink_client"},
        {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=tcp", "DSI_TCP_CONNECT_TIMEOUT_MS=" + std::to_string(timeoutMs)});
    ASSERT_TRUE(client->expect("ready"));
    if (c.server != 'r')
    {
        accepted = acceptFrom(listener);
        ASSERT_GE(accepted, 0);
        std::string const request = readN(accepted, 48u);
        ASSERT_EQ(48u, request.size());
        std::string expected("\x00\x02\x00\x00\x04\x00\x00\x00", 8);
        put32(expected, tcpServer.low);
        put32(expected, tcpServer.high);
        expected += request.substr(16, 8); // the client party the registry gave
        expected += std::string("\x09\x00\x00\x00\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00", 16);
        expected += std::string("\x01\x00\x00\x7f", 4);
        expected += request.substr(44, 4);
        EXPECT_EQ(hex(expected), hex(request));
        EXPECT_NE(0u, get32(request, 16) | get32(request, 20));
        // The port named is the client's own listener.
        int const own = connectTo(kLoopback, static_cast<int>(get32(request, 44)));
        EXPECT_GE(own, 0);
        if (own >= 0)
            ::close(own);
        if (c.server == 'z')
            ASSERT_EQ(8, ::write(accepted, std::string(8, '\0').data(), 8));
        else if (c.server == 'p')
        {
            std::string answer;
            put32(answer, kLoopback);
            put32(answer, static_cast<std::uint32_t>(port) + 0x10000u);
            ASSERT_EQ(8, ::write(accepted, answer.data(), 8));
        }
        else if (c.server == 'c')
        {
            ::close(accepted);
            accepted = -1;
        }
    }
    // Message passing follows: the connect request arrives on the channel.
    DSI::MessageHeader h;
    int const rcvid = ZyChannelAccess::receive(channel.mMaster, &h, sizeof h, 5000);
    ASSERT_GT(rcvid, 0) << "no connect request over message passing";
    EXPECT_EQ(static_cast<std::uint32_t>(DSI::ConnectRequest), h.cmd);
    EXPECT_TRUE(h.serverID == server);
    ZyChannelAccess::errorReply(rcvid, ENOENT);
    if (c.server == 's')
    {
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(timeoutMs));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpClientSide,
                         ::testing::Values(ClientCase{"answeredWithZeros", 'z'}, ClientCase{"answerTimesOut", 's'},
                                           ClientCase{"closedAtOnce", 'c'}, ClientCase{"refused", 'r'},
                                           ClientCase{"portBeyond16Bits", 'p'}),
                         [](::testing::TestParamInfo<ClientCase> const& i) { return std::string(i.param.name); });

class TcpClientStop : public TcpClientSide
{
};

// The connection ends while a TCP attempt waits for its answer: the attempt
// is ended with the TCP thread and the client leaves at once.
TEST_P(TcpClientStop, AStopWhileConnectingEndsTheClient)
{
    std::unique_ptr<Process> client =
        world.spawn("local", {"svclink_client"},
                    {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=tcp", "DSI_TCP_CONNECT_TIMEOUT_MS=60000"});
    ASSERT_TRUE(client->expect("ready"));
    accepted = acceptFrom(listener);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(48u, readN(accepted, 48u).size());
    ASSERT_TRUE(client->writeLine("stop 3"));
    EXPECT_TRUE(client->expect("exit 3", nullptr, 8000));
    int const status = client->wait(8000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpClientStop, ::testing::Values(ClientCase{"silentPeer", 's'}),
                         [](::testing::TestParamInfo<ClientCase> const& i) { return std::string(i.param.name); });

class TcpClientAnswers : public TcpClientSide
{
};

// The test answers the handshake as a server does; then only the back
// connection of that server may deliver responses to the client.
TEST_P(TcpClientAnswers, ResponsesComeFromTheServerOnly)
{
    std::unique_ptr<Process> client =
        world.spawn("local", {"svclink_client"}, {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=tcp"});
    ASSERT_TRUE(client->expect("ready"));
    accepted = acceptFrom(listener);
    ASSERT_GE(accepted, 0);
    std::string const request = readN(accepted, 48u);
    ASSERT_EQ(48u, request.size());
    SPartyID const clientParty = {get32(request, 16), get32(request, 20)};
    int const clientPort = static_cast<int>(get32(request, 44));
    int const back = connectTo(kLoopback, clientPort);
    ASSERT_GE(back, 0);
    std::string answer;
    put32(answer, kLoopback);
    put32(answer, static_cast<std::uint32_t>(port));
    ASSERT_EQ(8, ::write(accepted, answer.data(), answer.size()));
    EXPECT_TRUE(ended(accepted)); // the client closes the handshake connection
    int const final = acceptFrom(listener);
    ASSERT_GE(final, 0);
    ASSERT_TRUE(client->expect("connected"));

    auto response = [&](std::string const& text)
    {
        std::string body;
        put32(body, 0u);
        put32(body, 514u);        // RESULT_DATA_OK
        put32(body, 0x80000000u); // the echo response
        put32(body, 1u);
        put32(body, static_cast<std::uint32_t>(text.size() + 1u));
        body += text + std::string(1, '\0');
        return header(tcpServer, clientParty, 8u, 0u, static_cast<unsigned>(body.size())) + body;
    };
    int const other = connectTo(kLoopback, clientPort, 0x7F000009u);
    ASSERT_GE(other, 0);
    std::string const forged = response("forged");
    ASSERT_EQ(static_cast<long>(forged.size()), ::write(other, forged.data(), forged.size()));
    std::string const genuine = response("genuine");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(static_cast<long>(genuine.size()), ::write(back, genuine.data(), genuine.size()));
    std::string line;
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ("response echo genuine", line);
    // Nor taken later: up to the answer of a ping nothing else is printed.
    ASSERT_TRUE(client->writeLine("ping"));
    ASSERT_TRUE(client->readLine(line));
    EXPECT_EQ("pong", line);
    for (int fd : {other, back, final})
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpClientAnswers, ::testing::Values(ClientCase{"fullHandshake", 'f'}),
                         [](::testing::TestParamInfo<ClientCase> const& i) { return std::string(i.param.name); });
} // namespace
