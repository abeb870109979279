// The transport between two nodes of one world: a client on A, a server on
// B, each node with its own loopback address, its name registry (A's
// forwards to B's) and the IPC daemon; TCP and the IPC device in the
// configured order, and message passing over /net as the last resort.
#include "../../../svclink/svclink/tests/helpers/IpcWorld.hpp"
#include "../../../svclink/svclink/tests/helpers/TestWire.hpp"

#include <svclink/DSIHandshake.hpp>
#include <svclink/DSIIPC.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/neutrino.h>
#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <dirent.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kNetWait = 20000;

std::string loopbackOf(std::uint32_t id)
{
    in_addr a;
    a.s_addr = plat_node_address(id);
    return inet_ntoa(a);
}

class NetWorld : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(nodes.up); }

    // fwt_server on B; waits for "ready" (registered).
    std::unique_ptr<Process> server(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary("fwt_server"));
        env.push_back("DSI_IP_ADDRESS=" + b);
        std::unique_ptr<Process> p = nodes.world.spawn("B", args, env);
        EXPECT_TRUE(p->expect("ready", nullptr, kNetWait));
        return p;
    }

    std::unique_ptr<Process> client(std::string const& order, std::vector<std::string> args = {},
                                    std::vector<std::string> env = {}, std::string const& node = "A")
    {
        args.insert(args.begin(), World::binary("fwt_client"));
        env.push_back("DSI_IP_ADDRESS=" + (node == "A" ? a : b));
        env.push_back("DSI_TRANSPORT_LOAD_ORDER=" + order);
        std::unique_ptr<Process> p = nodes.world.spawn(node, args, env);
        EXPECT_TRUE(p->expect("ready", nullptr, kNetWait));
        return p;
    }

    static void connect(Process& c, std::string const& number)
    {
        ASSERT_TRUE(c.writeLine("new"));
        ASSERT_TRUE(c.expect("client " + number, nullptr, kNetWait));
        ASSERT_TRUE(c.expect(number + " connected", nullptr, kNetWait));
    }

    static void ask(Process& c, std::string const& line, std::string const& answer)
    {
        ASSERT_TRUE(c.writeLine(line)) << line;
        std::string got;
        ASSERT_TRUE(c.expect(answer, &got, kNetWait)) << line << " -> " << got;
    }

    // svclink's peer programs, with this node's address.
    std::unique_ptr<Process> peer(std::string const& node, std::vector<std::string> args,
                                  std::vector<std::string> env = {})
    {
        env.push_back("DSI_IP_ADDRESS=" + (node == "A" ? a : b));
        std::unique_ptr<Process> p = nodes.world.spawn(node, args, env);
        EXPECT_TRUE(p->expect("ready", nullptr, kNetWait));
        return p;
    }

    // Until A's registry knows the interface over the transport.
    static bool awaitExport(char const* name, char const* transport, SIPCConnectionInfo* ipc = nullptr)
    {
        return ipcworld::awaitExport(name, std::strcmp(transport, "--tcp") == 0, ipc);
    }

    // Times of the system-log records of pid on node that contain text.
    std::vector<std::int64_t> slogTimes(std::string const& node, int pid, std::string const& text) const
    {
        std::vector<std::int64_t> times;
        for (plat::test::SlogRecord const& r : nodes.world.slog(node))
            if (r.pid == pid && r.text.find(text) != std::string::npos)
                times.push_back(r.ns);
        return times;
    }

    ipcworld::TwoNodes nodes;
    std::string const a = loopbackOf(1u);
    std::string const b = loopbackOf(2u);
};

TEST_F(NetWorld, OrderTcpReachesTheServerOverTcpAndNoticesItsDeath)
{
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c = client("tcp");
    connect(*c, "0");
    ask(*c, "transports", "transports tcp 1 ipc 0 mp 0");
    ask(*c, "echo 0 over tcp", "0 echo over tcp");
    // Three segments each way.
    ask(*c, "big 0 10000", "0 echo len 10000");
    ASSERT_TRUE(c->writeLine("bump 0"));
    ask(*c, "subscribe 0", "0 counter 1 state 2");
    ASSERT_TRUE(s->writeLine("bump"));
    ASSERT_TRUE(c->expect("0 counter 2 state 2", nullptr, kNetWait));
    // A second proxy renews on the same socket under a new client id.
    connect(*c, "1");
    ask(*c, "transports", "transports tcp 2 ipc 0 mp 0");
    ask(*c, "echo 1 second", "1 echo second");
    ASSERT_TRUE(s->kill(SIGKILL));
    s->wait();
    ASSERT_TRUE(c->expect("0 disconnected", nullptr, kNetWait));
}

TEST_F(NetWorld, OrderIpcUsesTheDeviceWithSegmentedMessages)
{
    std::unique_ptr<Process> s = server({"--tcp", "--dsiuseipc=1", "--verbose"});
    std::unique_ptr<Process> c = client("ipc", {"--dsiuseipc=1"});
    connect(*c, "0");
    connect(*c, "1");
    ask(*c, "transports", "transports tcp 0 ipc 2 mp 0");
    // Three segments each, from two clients at once: each is answered once,
    // in whichever order the two connections finish.
    ASSERT_TRUE(c->writeLine("big 0 10000"));
    ASSERT_TRUE(c->writeLine("big 1 9000"));
    int first = 0;
    int second = 0;
    std::string answer;
    while ((first == 0 || second == 0) && c->readLine(answer, kNetWait))
    {
        first += answer == "0 echo len 10000" ? 1 : 0;
        second += answer == "1 echo len 9000" ? 1 : 0;
    }
    ask(*c, "echo 0 after", "0 echo after");
    EXPECT_EQ(1, first);
    EXPECT_EQ(1, second);
    int requests = 0;
    std::string line;
    while (requests < 3 && s->readLine(line, kNetWait))
        requests += line.compare(0, 13, "request echo ") == 0 ? 1 : 0;
    EXPECT_EQ(3, requests);
    ASSERT_TRUE(s->kill(SIGKILL));
    s->wait();
    ASSERT_TRUE(c->expect("0 disconnected", nullptr, kNetWait));
}

TEST_F(NetWorld, TheTcpConnectsDetailTraceNamesTheRoleAndVersion)
{
    nodes.world.enableSlog("A");
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c = client("tcp", {}, {"FWT_TRACE=1"});
    connect(*c, "0");
    ask(*c, "transports", "transports tcp 1 ipc 0 mp 0");
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        { return !slogTimes("A", c->pid(), "DSI BASE: sendConnectTCPRequestAfterSecondConnect Srv.Echo 1.0").empty(); },
        kNetWait));
}

TEST_F(NetWorld, QuitOverTheDeviceIsReportedAsUnrecognisedAndTheServerServesOn)
{
    nodes.world.enableSlog("B");
    std::unique_ptr<Process> s = server({"--tcp", "--dsiusetcp=0", "--dsiuseipc=1"}, {"FWT_TRACE=1"});
    SIPCConnectionInfo info;
    ASSERT_TRUE(awaitExport("Srv.Echo", "--ipc", &info));
    // Straight into the server's device: Quit, then a command it handles.
    int const out = dsi_ipc_open(static_cast<int>(info.ipcChannel), DSI_IPC_O_WRITE);
    ASSERT_GE(out, 0);
    DSI::MessageHeader segment;
    segment.majorVersion = 4u;
    segment.serverID = info.serverId;
    segment.clientID = info.clientId;
    segment.cmd = DSI::Quit;
    ASSERT_EQ(static_cast<int>(sizeof segment), dsi_ipc_write(out, &segment, sizeof segment, kNetWait));
    segment.cmd = DSI::DisconnectRequest;
    ASSERT_EQ(static_cast<int>(sizeof segment), dsi_ipc_write(out, &segment, sizeof segment, kNetWait));
    dsi_ipc_close(out);
    int const pid = s->pid();
    std::string const handled = "DSI RECV: SZyDSIMessage::DisconnectRequest received";
    std::string const unrecognised = "DSI RECV IPC: unrecognized command received on receive allocation channel";
    ASSERT_TRUE(fwtest::waitUntil([&] { return !slogTimes("B", pid, handled).empty(); }, kNetWait));
    std::vector<std::int64_t> const errors = slogTimes("B", pid, unrecognised);
    ASSERT_EQ(1u, errors.size());
    EXPECT_LE(errors[0], slogTimes("B", pid, handled)[0]);
    // The receiver did not stop: a client reaches the server over the device.
    std::unique_ptr<Process> c = client("ipc", {"--dsiuseipc=1"});
    connect(*c, "0");
    ask(*c, "transports", "transports tcp 0 ipc 1 mp 0");
    ask(*c, "echo 0 still there", "0 echo still there");
}

TEST_F(NetWorld, TheOrderFallsThroughToTheTransportTheServerOffers)
{
    struct Case
    {
        char const* what;
        std::vector<std::string> serverArgs;
        std::string expected;
    } const cases[] = {
        {"no TCP export: IPC", {"--tcp", "--dsiusetcp=0", "--dsiuseipc=1"}, "transports tcp 0 ipc 1 mp 0"},
        {"neither: message passing over /net", {}, "transports tcp 0 ipc 0 mp 1"},
        {"TCP first", {"--tcp", "--dsiuseipc=1"}, "transports tcp 1 ipc 0 mp 0"},
    };
    for (Case const& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::unique_ptr<Process> s = server(k.serverArgs);
        std::unique_ptr<Process> c = client("tcp,ipc", {"--dsiuseipc=1"});
        connect(*c, "0");
        ask(*c, "transports", k.expected);
        ask(*c, "echo 0 fell through", "0 echo fell through");
        c->writeLine("quit");
        c->wait();
        s->writeLine("quit");
        s->wait();
    }
}

TEST_F(NetWorld, ForceTcpUsesTcpForAServerOnTheOwnNode)
{
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c = client("tcp", {}, {"DSI_FORCE_TCP=1"}, "B");
    connect(*c, "0");
    ask(*c, "transports", "transports tcp 1 ipc 0 mp 0");
    ask(*c, "echo 0 local", "0 echo local");
}

TEST_F(NetWorld, AClassLibraryServerIsReachedOverTcpAndTheDevice)
{
    struct Case
    {
        char const* transport;
        char const* order;
        std::string expected;
    } const cases[] = {{"--tcp", "tcp", "transports tcp 1 ipc 0 mp 0"},
                       {"--ipc", "ipc", "transports tcp 0 ipc 1 mp 0"}};
    for (Case const& k : cases)
    {
        SCOPED_TRACE(k.transport);
        std::unique_ptr<Process> s = peer("B", {World::binary("svclink_server"), k.transport});
        ASSERT_TRUE(awaitExport("main.Echo", k.transport));
        std::unique_ptr<Process> c = client(k.order, {"--role", "main", "--dsiuseipc=1"});
        connect(*c, "0");
        ask(*c, "transports", k.expected);
        ask(*c, "echo 0 across", "0 echo across");
        ask(*c, "big 0 10000", "0 echo len 10000");
        c->writeLine("quit");
        c->wait();
        s->kill(SIGTERM);
        s->wait();
    }
}

TEST_F(NetWorld, AClassLibraryClientReachesAFrameworkStubOverTcpAndTheDevice)
{
    struct Case
    {
        char const* order;
        char const* expected;
    } const cases[] = {{"tcp", "transport tcp"}, {"ipc", "transport ipc"}};
    for (Case const& k : cases)
    {
        SCOPED_TRACE(k.order);
        std::unique_ptr<Process> s = server({"--role", "main", "--tcp", "--dsiuseipc=1"});
        std::unique_ptr<Process> c =
            peer("A", {World::binary("svclink_client")}, {std::string("DSI_TRANSPORT_LOAD_ORDER=") + k.order});
        ASSERT_TRUE(c->expect("connected", nullptr, kNetWait));
        ask(*c, "transport", k.expected);
        ask(*c, "echo hello", "response echo hello");
        ask(*c, "big 10000", "response echo len 10000");
        c->kill(SIGTERM);
        c->wait();
        s->writeLine("quit");
        s->wait();
    }
}

// A listening TCP socket of this process on address (host order), port 0.
int listenOn(std::uint32_t address, std::uint16_t& port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    socklen_t size = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return -1;
    port = ntohs(at.sin_port);
    return fd;
}

// The next connection within the wait, or -1.
int acceptWithin(int listener, int ms)
{
    pollfd p = {listener, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// This process as the server "Raw.Echo": registered over channels and over
// TCP with a listener on the node's own address.
struct RawTcpServer
{
    explicit RawTcpServer(std::string const& ownAddress)
    {
        in_addr at;
        if (inet_pton(AF_INET, ownAddress.c_str(), &at) != 1)
            return;
        own = ntohl(at.s_addr);
        chid = plat_channel_create(0);
        listener = listenOn(own, port);
        handle = SBOpen("/srv/nameregistry");
        SPartyID plain = {0u, 0u};
        up = chid >= 0 && listener >= 0 && handle >= 0 &&
             SBRegisterInterface(handle, "Raw.Echo", 1, 0, chid, &plain) == 0 &&
             SBRegisterInterfaceTCP(handle, "Raw.Echo", 1, 0, own, port, &tcp) == 0;
    }
    ~RawTcpServer()
    {
        if (listener >= 0)
            ::close(listener);
        if (handle >= 0)
            SBClose(handle);
        if (chid >= 0)
            plat_channel_destroy(chid);
    }
    RawTcpServer(RawTcpServer const&) = delete;
    RawTcpServer& operator=(RawTcpServer const&) = delete;

    bool up = false;
    std::uint32_t own = 0u; // host order
    std::uint16_t port = 0;
    int chid = -1;
    int listener = -1;
    int handle = -1;
    SPartyID tcp = {0u, 0u};
};

TEST_F(NetWorld, AServerAnsweringWithAnotherAddressIsConnectedThereBeforeTheConnectionIsFiled)
{
    // This process plays the server and answers the connect request with
    // another address of its own.
    RawTcpServer raw(a);
    ASSERT_TRUE(raw.up);
    std::uint16_t second = 0;
    int const l2 = listenOn(0x7F000001u, second);
    ASSERT_GE(l2, 0);

    std::unique_ptr<Process> c = client("tcp", {"--role", "Raw"}, {"DSI_FORCE_TCP=1"});
    ASSERT_TRUE(c->writeLine("new"));
    int const asked = acceptWithin(raw.listener, kNetWait);
    ASSERT_GE(asked, 0);
    unsigned char request[DSI::TCP_CONNECT_REQUEST_SIZE];
    ASSERT_EQ(static_cast<long>(sizeof request), ::recv(asked, request, sizeof request, MSG_WAITALL));
    DSI::MessageHeader header;
    std::memcpy(&header, request, sizeof header);
    EXPECT_EQ(static_cast<std::uint32_t>(DSI::ConnectRequest), header.cmd);
    EXPECT_EQ(8u, header.packetLength);
    EXPECT_TRUE(header.serverID == raw.tcp);
    unsigned char answer[DSI::TCP_CONNECT_ANSWER_SIZE];
    DSI::buildTCPConnectAnswer(answer, 0x7F000001u, second);
    ASSERT_EQ(static_cast<long>(sizeof answer), ::send(asked, answer, sizeof answer, MSG_NOSIGNAL));
    // The second connect comes before the proxy hears it is connected.
    int const again = acceptWithin(l2, kNetWait);
    EXPECT_GE(again, 0);
    ASSERT_TRUE(c->expect("0 connected", nullptr, kNetWait));
    ask(*c, "transports", "transports tcp 1 ipc 0 mp 0");
    c->writeLine("quit");
    c->wait();
    for (int fd : {asked, again, l2})
        ::close(fd);
}
// The next whole message (header and body) within the wait; false when the
// peer closed or nothing came.
bool netReadMessage(int fd, DSI::MessageHeader& header, std::vector<unsigned char>& body)
{
    auto const readAll = [fd](void* to, std::size_t n)
    {
        unsigned char* at = static_cast<unsigned char*>(to);
        while (n > 0u)
        {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, kNetWait) != 1)
                return false;
            long const got = ::recv(fd, at, n, 0);
            if (got <= 0)
                return false;
            at += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    if (!readAll(&header, sizeof header) || header.packetLength > 4096u)
        return false;
    body.resize(header.packetLength);
    return body.empty() || readAll(body.data(), body.size());
}

// Reads messages until a connect request; false when none came.
bool netAwaitConnectRequest(int fd)
{
    DSI::MessageHeader header;
    std::vector<unsigned char> body;
    while (netReadMessage(fd, header, body))
        if (header.cmd == static_cast<std::uint32_t>(DSI::ConnectRequest))
            return true;
    return false;
}

TEST_F(NetWorld, ARenewalRefusedAlsoOnItsRetryIsFiledAsNotConnected)
{
    // This process plays the server: the first client is taken on its
    // connection, the second client's renewal there is refused, and so is
    // the retry on a new connection.
    RawTcpServer raw(a);
    ASSERT_TRUE(raw.up);
    nodes.world.enableSlog("A");

    std::unique_ptr<Process> c = client("tcp", {"--role", "Raw"}, {"DSI_FORCE_TCP=1"});
    ASSERT_TRUE(c->writeLine("new"));
    int const first = acceptWithin(raw.listener, kNetWait);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(netAwaitConnectRequest(first));
    unsigned char answer[DSI::TCP_CONNECT_ANSWER_SIZE];
    DSI::buildTCPConnectAnswer(answer, raw.own, raw.port);
    // The answer names the connection's own end: filed on it.
    ASSERT_EQ(static_cast<long>(sizeof answer), ::send(first, answer, sizeof answer, MSG_NOSIGNAL));
    ASSERT_TRUE(c->expect("0 connected", nullptr, kNetWait));

    unsigned char const refusal[DSI::TCP_CONNECT_ANSWER_SIZE] = {};
    ASSERT_TRUE(c->writeLine("new"));
    ASSERT_TRUE(netAwaitConnectRequest(first)) << "no renewal on the connection";
    ASSERT_EQ(static_cast<long>(sizeof refusal), ::send(first, refusal, sizeof refusal, MSG_NOSIGNAL));
    int const retry = acceptWithin(raw.listener, kNetWait);
    ASSERT_GE(retry, 0) << "no retry on a new connection";
    ASSERT_TRUE(netAwaitConnectRequest(retry));
    ASSERT_EQ(static_cast<long>(sizeof refusal), ::send(retry, refusal, sizeof refusal, MSG_NOSIGNAL));
    // The second client hears it is not connected, and never that it is.
    std::string line;
    while (c->readLine(line, kNetWait) && line.compare(0, 2, "1 ") != 0)
    {
    }
    EXPECT_EQ("1 disconnected", line);
    // The system log tells the retry and its outcome.
    int const pid = c->pid();
    EXPECT_FALSE(slogTimes("A", pid, "DSI BASE: retry start sendConnectRequest (newClientID) to ").empty());
    EXPECT_EQ(1u, slogTimes("A", pid, "DSI BASE: retry sendConnectTCPRequest (newClientID) to ").size());
    EXPECT_FALSE(slogTimes("A", pid, "client     1 failed").empty());
    ask(*c, "echo 1 refused", "1 not sent");
    ask(*c, "transports", "transports tcp 1 ipc 0 mp 0");
    c->writeLine("quit");
    c->wait();
    for (int fd : {first, retry})
        ::close(fd);
}

// A peer of address:port, connecting meanwhile; blocking once connected.
int netPeer(std::uint32_t address, int port, bool wait)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && (wait || errno != EINPROGRESS))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the other end has closed fd (within ms).
bool netEnded(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, ms) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// The receiver answers a connect request for a server it does not have
// with eight zero bytes: the listener serves.
bool netAnswered(std::uint32_t address, int port)
{
    int const fd = netPeer(address, port, true);
    if (fd < 0)
        return false;
    DSI::MessageHeader h{};
    h.majorVersion = DSI::PROTOCOL_MAJOR;
    h.minorVersion = DSI::PROTOCOL_MINOR;
    h.cmd = DSI::ConnectRequest;
    h.packetLength = 8u;
    std::uint32_t const info[2] = {address, 40000u};
    std::string bytes(reinterpret_cast<char const*>(&h), sizeof h);
    bytes.append(reinterpret_cast<char const*>(info), sizeof info);
    bool ok = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<long>(bytes.size());
    char answer[8];
    std::size_t got = 0;
    while (ok && got < sizeof answer)
    {
        pollfd p = {fd, POLLIN, 0};
        long const n = ::poll(&p, 1, kNetWait) == 1 ? ::recv(fd, answer + got, sizeof answer - got, 0) : -1;
        ok = n > 0;
        got += ok ? static_cast<std::size_t>(n) : 0u;
    }
    ::close(fd);
    return ok;
}

// Peers that never complete a frame, and a frame left half way, are dropped
// within their bounds while a real client is served; at the descriptor
// limit the listener pauses and accepts again once the peers have gone.
TEST_F(NetWorld, HostileTcpPeersAreDroppedAndTheListenerComesBackAfterExhaustion)
{
    std::unique_ptr<Process> s = server({"--tcp"}, {"DSI_TCP_IDLE_TIMEOUT_MS=2000", "DSI_TCP_FRAME_TIMEOUT_MS=300"});
    std::unique_ptr<Process> c = client("tcp");
    connect(*c, "0");
    ask(*c, "echo 0 first", "0 echo first");
    int const registry = SBOpen("/srv/nameregistry");
    ASSERT_GE(registry, 0);
    STCPConnectionInfo tcp = {};
    ASSERT_EQ(0, SBAttachInterfaceTCP(registry, "Srv.Echo", 1, 0, &tcp));
    SBDetachInterface(registry, &tcp.clientId);
    SBClose(registry);
    ASSERT_TRUE(netAnswered(tcp.ipAddress, tcp.port));

    // Half a header from a peer that has not completed a frame, and half a
    // body from one that has: both go.
    int const halfHeader = netPeer(tcp.ipAddress, tcp.port, true);
    ASSERT_GE(halfHeader, 0);
    ASSERT_EQ(20, ::send(halfHeader, std::string(20, '\0').data(), 20, MSG_NOSIGNAL));
    int const halfBody = netPeer(tcp.ipAddress, tcp.port, true);
    ASSERT_GE(halfBody, 0);
    DSI::MessageHeader h{};
    h.majorVersion = DSI::PROTOCOL_MAJOR;
    h.minorVersion = DSI::PROTOCOL_MINOR;
    h.cmd = DSI::DisconnectRequest;
    std::string frames(reinterpret_cast<char const*>(&h), sizeof h);
    h.cmd = DSI::DataRequest;
    h.packetLength = 1000u;
    frames.append(reinterpret_cast<char const*>(&h), sizeof h);
    frames.append(100u, 'x');
    ASSERT_EQ(static_cast<long>(frames.size()), ::send(halfBody, frames.data(), frames.size(), MSG_NOSIGNAL));
    EXPECT_TRUE(netEnded(halfHeader, kNetWait));
    EXPECT_TRUE(netEnded(halfBody, kNetWait));
    ::close(halfHeader);
    ::close(halfBody);

    // Idle peers up to the descriptor limit and beyond.
    int const before = testwire::descriptorsOf(s->pid());
    rlimit const tight = {256, 256};
    ASSERT_EQ(0, prlimit(s->pid(), RLIMIT_NOFILE, &tight, nullptr));
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i)
    {
        int const fd = netPeer(tcp.ipAddress, tcp.port, false);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        // Small batches, each taken in before the next: the backlog is short.
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (i % 5 == 4 && testwire::descriptorsOf(s->pid()) < 250 && std::chrono::steady_clock::now() < end &&
               testwire::descriptorsOf(s->pid()) < static_cast<int>(idle.size()))
            std::this_thread::yield();
    }
    // The client is still served while no descriptor is left.
    ask(*c, "echo 0 meanwhile", "0 echo meanwhile");
    // The server closes the idle peers within their bound (also those that
    // waited in its backlog): their descriptors come back. Peers still in the
    // backlog are taken in as others go, so the count may rise again later:
    // the bound holds for the count once it came down.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(20000));
    int held = testwire::descriptorsOf(s->pid());
    while (held > before + 8 && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = testwire::descriptorsOf(s->pid());
    }
    EXPECT_LE(held, before + 8) << "idle peers still held";
    for (int fd : idle)
        ::close(fd);
    EXPECT_TRUE(netAnswered(tcp.ipAddress, tcp.port)) << "the listener does not accept again";
    ask(*c, "echo 0 after", "0 echo after");
    c->writeLine("quit");
    c->wait();
}
} // namespace
