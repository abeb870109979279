// The TCP receiver in this test's process, reached by raw TCP peers of the
// test: where it listens and whom it accepts, its framing and commands, and
// its end from another thread.
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSITCPIPReceiverThread.hpp>

#include "RunningReceiver.hpp"

#include <corekit/ZyAutoLock.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::uint32_t const kLo1 = 0x7F000001u;
std::uint32_t const kLo2 = 0x7F000002u;

// The receiver with the communication data it publishes into.
class RunningReceiver : public transport_test::TRunningReceiver<CZyDSITCPIPReceiverThread>
{
public:
    RunningReceiver() : mData(CZyDSICommunicationData::getInstance()) {}
    ~RunningReceiver()
    {
        if (running())
            stopAndJoin();
        CZyDSICommunicationData::releaseInstance();
    }
    int port() const { return static_cast<int>(mData->mOwnTCPPort.load()); }
    CZyDSICommunicationData& data() { return *mData; }

private:
    CZyDSICommunicationData* mData;
};

// A connected peer from source address from to to:port, or -1.
int peer(std::uint32_t from, std::uint32_t to, int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    a.sin_addr.s_addr = htonl(to);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Bytes until count arrived or the peer closed; empty on time-out.
std::string readUpTo(int fd, std::size_t count, bool& closed)
{
    std::string out;
    closed = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < count)
    {
        pollfd p{fd, POLLIN, 0};
        int const left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0 || ::poll(&p, 1, left) != 1)
            break;
        char buf[512];
        long const n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
        if (n <= 0)
        {
            closed = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string header(std::uint32_t cmd, std::uint32_t length, std::uint16_t minor = 0u)
{
    DSI::MessageHeader h;
    h.majorVersion = 4u;
    h.minorVersion = minor;
    h.cmd = cmd;
    h.packetLength = length;
    return std::string(reinterpret_cast<char const*>(&h), sizeof h);
}

std::string connectRequest()
{
    std::uint32_t const info[2] = {kLo1, 40000u};
    return header(_SZyDSIMessage::ConnectRequest, 8u) + std::string(reinterpret_cast<char const*>(info), 8u);
}

struct ScopedEnv
{
    ScopedEnv(char const* name, char const* value) : mName(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(mName); }
    char const* mName;
};
} // namespace

TEST(TcpReceiver, ListensOnTheConfiguredAddressOnlyAndPublishesItsPort)
{
    // Not bound to any address: another loopback address finds no listener
    // at its port. A listener found there may be another process's, so a
    // receiver picks its port anew a few times before that counts.
    bool alone = false;
    for (int pick = 0; pick < 8 && !alone; ++pick)
    {
        RunningReceiver r;
        ASSERT_TRUE(r.receiver().isListening());
        ASSERT_GT(r.port(), 0);
        EXPECT_TRUE(r.data().mTCPServerBound.load());
        EXPECT_EQ(kLo1, r.data().mOwnIPAddress.load());
        int const ok = peer(kLo1, kLo1, r.port());
        EXPECT_GE(ok, 0);
        int const other = peer(kLo2, kLo2, r.port());
        alone = other == -1;
        for (int fd : {ok, other})
            if (fd >= 0)
                ::close(fd);
    }
    EXPECT_TRUE(alone);
}

TEST(TcpReceiver, TrustedListAddsListenersAndRefusesOtherPeers)
{
    ScopedEnv trusted("DSI_IP_TRUSTED_ADDRESSES", "127.0.0.2");
    RunningReceiver r;
    ASSERT_TRUE(r.receiver().isListening());
    // Both listeners on the one port; a trusted peer stays connected and
    // is answered, an untrusted one is closed at once.
    int const good = peer(kLo2, kLo2, r.port());
    ASSERT_GE(good, 0);
    int const bad = peer(0x7F000003u, kLo1, r.port());
    ASSERT_GE(bad, 0);
    bool closed = false;
    EXPECT_EQ("", readUpTo(bad, 1u, closed));
    EXPECT_TRUE(closed);
    std::string const request = connectRequest();
    ASSERT_EQ(48, ::send(good, request.data(), request.size(), 0));
    EXPECT_EQ(8u, readUpTo(good, 8u, closed).size());
    ::close(good);
    ::close(bad);
}

TEST(TcpReceiver, ParsesTrustedAddressesLoopbackFirst)
{
    struct Case
    {
        char const* list;
        std::uint16_t max;
        std::vector<std::uint32_t> expected;
    } const cases[] = {
        {"10.0.0.1,127.0.0.1", 8u, {kLo1, 0x0A000001u}},
        {"10.0.0.1", 8u, {kLo1, 0x0A000001u}},
        {"nonsense", 8u, {kLo1}},
        {"", 8u, {kLo1}},
        {"10.0.0.1,bad,10.0.0.2", 8u, {kLo1, 0x0A000001u, 0x0A000002u}},
        {"10.0.0.1,10.0.0.2,10.0.0.3", 2u, {kLo1, 0x0A000001u}},
        {nullptr, 8u, {}},
        {"10.0.0.1", 0u, {}},
    };
    for (Case const& c : cases)
    {
        std::uint32_t out[8] = {};
        std::uint16_t const n = CZyDSITCPIPReceiverThread::parseIPs(c.list, out, c.max);
        EXPECT_EQ(c.expected, std::vector<std::uint32_t>(out, out + n)) << (c.list != nullptr ? c.list : "null");
    }
    std::uint32_t out[1];
    EXPECT_EQ(0u, CZyDSITCPIPReceiverThread::parseIPs("10.0.0.1", nullptr, 8u));
    EXPECT_EQ(1u, CZyDSITCPIPReceiverThread::parseIPs("10.0.0.1", out, 1u));
}

TEST(TcpReceiver, FramingAndCommandsFromARawPeer)
{
    RunningReceiver r;
    ASSERT_GT(r.port(), 0);
    std::string const request = connectRequest();
    struct Case
    {
        char const* name;
        std::string bytes;
        bool answered; // exactly the 8-byte answer, the connection open
    } const cases[] = {
        {"connect request", request, true},
        {"two messages in one write", header(_SZyDSIMessage::DisconnectRequest, 0u) + request, true},
        {"header in pieces", request, true},
        {"quit is refused", header(_SZyDSIMessage::Quit, 0u) + request, true},
        {"version 4.1 skipped with its body",
         header(_SZyDSIMessage::DataRequest, 100u, 1u) + std::string(100u, 'x') + request, true},
        {"segment of 4057", header(_SZyDSIMessage::DataRequest, 4057u) + request, false},
        {"segment of 4097", header(_SZyDSIMessage::DataRequest, 4097u) + request, false},
        {"unknown command", header(42u, 0u) + request, false},
    };
    for (Case const& c : cases)
    {
        int const fd = peer(kLo1, kLo1, r.port());
        ASSERT_GE(fd, 0) << c.name;
        if (std::string(c.name) == "header in pieces")
        {
            ASSERT_EQ(7, ::send(fd, c.bytes.data(), 7u, 0));
            std::this_thread::yield();
            ASSERT_EQ(static_cast<long>(c.bytes.size() - 7u), ::send(fd, c.bytes.data() + 7, c.bytes.size() - 7u, 0));
        }
        else
        {
            ASSERT_EQ(static_cast<long>(c.bytes.size()), ::send(fd, c.bytes.data(), c.bytes.size(), 0)) << c.name;
        }
        bool closed = false;
        std::string const got = readUpTo(fd, c.answered ? 8u : 1u, closed);
        if (c.answered)
        {
            EXPECT_EQ(std::string(8u, '\0'), got) << c.name << ": a refusal of 8 zero bytes";
            // Nothing more: the answer has no header.
            ::shutdown(fd, SHUT_WR);
            EXPECT_EQ("", readUpTo(fd, 1u, closed)) << c.name;
        }
        else
        {
            EXPECT_EQ("", got) << c.name;
        }
        EXPECT_TRUE(closed) << c.name;
        ::close(fd);
    }
    // The receiver still serves after all that.
    int const fd = peer(kLo1, kLo1, r.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(48, ::send(fd, request.data(), request.size(), 0));
    bool closed = false;
    EXPECT_EQ(8u, readUpTo(fd, 8u, closed).size());
    ::close(fd);
}

TEST(TcpReceiver, ClosedConnectionTakesOnlyItsPendingExports)
{
    RunningReceiver r;
    CZyDSITCPIPReceiverThread::tConnection a;
    CZyDSITCPIPReceiverThread::tConnection b;
    CZyDSICommunicationData& data = r.data();
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        for (CZyDSITCPIPReceiverThread::tConnection const* s : {&a, &a, &b, &a})
        {
            CZyDSICommunicationData::sExportDescription d;
            d.answerSocket = s;
            data.mPendingExports.push_back(d);
        }
    }
    r.receiver().handleSocketClose(a);
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    ASSERT_EQ(1u, data.mPendingExports.size());
    EXPECT_EQ(&b, data.mPendingExports[0].answerSocket);
    data.mPendingExports.clear();
}

// The socket back to the client exists but is not connected, so the
// connect is pending; the answer's address is the socket's own when it has
// one, else the configured one. Each case requires the text of its branch.
TEST(TcpReceiver, APlaceholderIsCopiedForItsClientAndItsPendingConnectTraced)
{
    transport_test::CTracedWorld const traced("sys_orvex_comm_dsi_CZyDSIReceiverBaseThread");
    ASSERT_GT(traced.levels.points(), 0);
    RunningReceiver r;
    CZyDSICommunicationData& data = r.data();
    // A listener whose queue one connection fills: a further connect stays
    // in its first step, from an address of this host.
    int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLo1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 0));
    socklen_t length = sizeof a;
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length));
    std::uint32_t const port = ntohs(a.sin_port);
    int const filler = peer(kLo1, kLo1, static_cast<int>(port));
    ASSERT_GE(filler, 0);

    struct Case
    {
        char const* what;
        std::uint32_t client; // the client party's low word
        std::uint32_t clientPort;
        bool connecting; // else a socket that never started its connect
        char const* answered;
        char const* notAnswered;
    } const cases[] = {
        {"connecting from its own address", 0x61u, port, true, "DSI RECV: second connect :7f000001",
         "take my IP address"},
        {"no own address yet", 0x62u, port + 1u, false, "DSI RECV: first/second connect : take my IP address ",
         "DSI RECV: second connect :7f000001"},
    };
    SPartyID const server = {0x51u, 0u};
    CZyComponentAddress const component(7, 3);
    transport_test::addPlaceholder(data, server, component);
    // Each case reads the records written since the case before.
    std::size_t seen = 0;
    std::vector<int> peers;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        CZyDSICommunicationData::sSocketKey const key = {kLo1, c.clientPort};
        if (c.connecting)
        {
            ZyPrivate::CZyOrvexTCPSocket* early = nullptr;
            int error = 0;
            ASSERT_FALSE(data.addSocket(key, early, error));
            ASSERT_FALSE(early->isConnected());
        }
        else
        {
            TZyAutoLock<CZyMutex> guard(data.mSocketLock);
            data.mSockets[key] = {new ZyPrivate::CZyOrvexTCPSocket(&data.getCommandQueue(), &data), 1u};
        }
        SPartyID const client = {c.client, 0u};
        std::uint32_t const info[2] = {kLo1, c.clientPort};
        std::string const request = transport_test::connectRequest(server, client, info, sizeof info);
        int const fd = peer(kLo1, kLo1, r.port());
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ASSERT_EQ(48, ::send(fd, request.data(), request.size(), 0));

        auto pendingCopy = [&]
        {
            TZyAutoLock<CZyMutex> guard(data.mExportLock);
            int const i = CZyDSICommunicationData::findExportDescription(data.mPendingExports, server, client);
            return i >= 0 && data.mPendingExports[static_cast<std::size_t>(i)].componentAddress == component;
        };
        EXPECT_TRUE(fwtest::waitUntil(pendingCopy, 20000));
        std::string const warned = "WOULD BLOCK c:<0." + std::to_string(c.client) + "> s:<0 81>";
        EXPECT_TRUE(fwtest::waitUntil([&] { return traced.loggedSince(seen, warned); }, 20000)) << warned;
        // The client is told the address it will be reached from.
        EXPECT_TRUE(traced.loggedSince(seen, c.answered)) << c.answered;
        EXPECT_FALSE(traced.loggedSince(seen, c.notAnswered)) << c.notAnswered;
        EXPECT_FALSE(traced.loggedSince(seen, "is blocked"));
        {
            TZyAutoLock<CZyMutex> guard(data.mExportLock);
            // The placeholder stays for the next client.
            ASSERT_EQ(1u, data.mExports.size());
            EXPECT_EQ(0u, data.mExports[0].clientID.low);
        }
        seen = traced.records();
    }
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        data.mExports.clear();
        data.mPendingExports.clear();
    }
    for (int fd : peers)
        ::close(fd);
    ::close(filler);
    ::close(listener);
}

TEST(TcpReceiver, StopFromAnotherThreadEndsRun)
{
    RunningReceiver r;
    ASSERT_TRUE(r.receiver().isListening());
    // The reactor waits for events without a time-out: only the command
    // ends it.
    r.stopAndJoin();
    EXPECT_EQ(0u, r.data().mOwnTCPPort.load());
}
