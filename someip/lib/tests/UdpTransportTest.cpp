// The datagram endpoints: the walk over a datagram's messages on loopback,
// and multicast between two NetLab hosts.
#include "LibraryLog.hpp"
#include "TransportTestKit.hpp"

#include <someip/UDPTransport.hpp>
#include <someip/test/NetLab.hpp>
#include <someip/test/PortReservation.hpp>

using namespace SomeIP;
using namespace someip_test;

namespace
{

using Listener = CUDPListener<CDispatcher, Adapter>;
using UdpConnector = CUDPConnector<CDispatcher, Adapter>;
using Multicast = CMulticastHandler<CDispatcher, Adapter>;

int udpSocket(uint32_t ip, uint16_t netPort = 0)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    init(a, ip, netPort);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(s);
        return -1;
    }
    return s;
}

sockaddr_in addressOf(int s)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    return a;
}

bool sendTo(int s, uint32_t ip, uint16_t netPort, const Bytes& b)
{
    sockaddr_in to;
    init(to, ip, netPort);
    return sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(b.size());
}

// The calls made for one datagram: a sentinel message follows it, and
// everything recorded before the sentinel is the datagram's.
// send(bytes, sentinel) sends one datagram.
std::vector<Call> callsFor(Loop& loop, Adapter& adapter, const Bytes& datagram,
                           const std::function<bool(const Bytes&, bool)>& send)
{
    static uint16_t method = 0x7000;
    const Bytes sentinel = message(0x0F0F, ++method, {});
    adapter.clear();
    if (!send(datagram, false) || !send(sentinel, true))
        return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;)
    {
        auto calls = adapter.calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == Call::DATA && calls[i].bytes == sentinel)
                return std::vector<Call>(calls.begin(), calls.begin() + static_cast<long>(i));
        if (std::chrono::steady_clock::now() > deadline)
            return {Call(Call::SOCKET_ERROR)};
        loop.watcher.pump();
        pollfd none{-1, 0, 0};
        poll(&none, 0, 1);
    }
}

TEST(UdpWalk, MessagesOfADatagram)
{
    Loop loop;
    Adapter adapter;
    SomeIP::test::PortReservation port;
    auto listener = std::make_shared<Listener>(loop.disp, adapter, loopbackIP(), port.netPort());
    ASSERT_EQ(listener->start(), 0);
    const int peer = udpSocket(loopbackIP());
    const sockaddr_in peerAddr = addressOf(peer);

    const Bytes m24 = message(0x1234, 0x0001, filler(8));
    const Bytes m16 = message(0x1234, 0x0002, {});
    Bytes says100 = message(0x1234, 0x0003, filler(14)); // 30 bytes, length field 92
    says100[7] = 92;
    Bytes badType = message(0x1234, 0x0004, {}, 1, 0x55);
    struct Case
    {
        const char* name;
        Bytes datagram;
        std::vector<Bytes> handed;
        bool errorAnswer;
        CInputDropCounters::Reason counted;
    } cases[] = {
        {"24 + 16", cat({m24, m16}), {m24, m16}, false, CInputDropCounters::ReasonCount},
        {"second header overruns", cat({m24, says100}), {m24}, true, CInputDropCounters::LengthOverrun},
        {"15 bytes", Bytes(m24.begin(), m24.begin() + 15), {}, false, CInputDropCounters::ShortDatagram},
        {"trailing bytes", cat({m16, filler(15)}), {m16}, false, CInputDropCounters::ReasonCount},
        {"bad header ends the walk", cat({badType, m16}), {}, false, CInputDropCounters::BadHeaderNotOk},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = CInputDropCounters::snapshot();
        const auto calls =
            callsFor(loop, adapter, c.datagram,
                     [&](const Bytes& b, bool) { return sendTo(peer, loopbackIP(), port.netPort(), b); });
        std::vector<Bytes> handed;
        size_t answers = 0;
        for (const auto& call : calls)
        {
            if (call.kind == Call::DATA)
            {
                handed.push_back(call.bytes);
                EXPECT_TRUE(call.hasFrom);
                EXPECT_EQ(call.from.sin_port, peerAddr.sin_port);
                EXPECT_FALSE(call.hasTo);
            }
            else if (call.kind == Call::ERROR_HEADER)
            {
                ++answers;
                EXPECT_EQ(call.code, 0x09);
                EXPECT_EQ(call.bytes, Bytes(says100.begin(), says100.begin() + 16));
                EXPECT_EQ(call.to.sin_port, peerAddr.sin_port);
                EXPECT_EQ(call.to.sin_addr.s_addr, loopbackIP());
            }
            else
                ADD_FAILURE() << "unexpected call " << call.kind;
        }
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(answers, c.errorAnswer ? 1u : 0u);
        if (c.counted != CInputDropCounters::ReasonCount)
        {
            EXPECT_EQ(CInputDropCounters::snapshot()[c.counted], before[c.counted] + 1);
        }
    }
    close(peer);
}

TEST(UdpWalk, ConnectorSendsAndNeverAnswersAnOverrun)
{
    Loop loop;
    Adapter adapter;
    const int peer = udpSocket(loopbackIP());
    const sockaddr_in peerAddr = addressOf(peer);
    auto c = std::make_shared<UdpConnector>(loop.disp, adapter, loopbackIP(), peerAddr.sin_port, 0, 0);
    ASSERT_EQ(c->connect(), 0);
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(c->getLocalIP(), loopbackIP());
    ASSERT_NE(c->getLocalPort(), 0);

    Bytes request = message(0x1234, 0x0001, filler(4));
    EXPECT_EQ(c->send(nullptr, request.data(), static_cast<unsigned int>(request.size())),
              static_cast<int>(request.size()));
    unsigned char got[64];
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(Bytes(got, got + recv(peer, got, sizeof got, 0)), request);

    const Bytes m16 = message(0x1234, 0x0002, {});
    Bytes says100 = message(0x1234, 0x0003, filler(14));
    says100[7] = 92;
    const auto calls = callsFor(loop, adapter, cat({m16, says100}),
                                [&](const Bytes& b, bool) { return sendTo(peer, loopbackIP(), c->getLocalPort(), b); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::DATA);
    EXPECT_EQ(calls[0].bytes, m16);
    c->disconnect();
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(c->fd(), -1);
    close(peer);
}

class MulticastLab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!lab.error().empty())
            GTEST_SKIP() << lab.error();
        world.enableSlog("local");
        world.enter();
        CLogger::init(std::cerr, 4);
        group = inet_addr("239.1.2.3");
        port = htons(30490);
        {
            SomeIP::test::NetLab::Inside in(lab, 1);
            ASSERT_TRUE(in.ok());
            m1 = std::make_shared<Multicast>(loop.disp, adapter, group, port);
            ASSERT_EQ(m1->start(), 0);
        }
        {
            SomeIP::test::NetLab::Inside in(lab, 2);
            ASSERT_TRUE(in.ok());
            m2 = std::make_shared<Multicast>(loop.disp, adapter, group, port);
            ASSERT_EQ(m2->start(), 0);
            raw = udpSocket(INADDR_ANY);
            const unsigned char off = 0;
            setsockopt(raw, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
        }
    }
    void TearDown() override
    {
        if (raw >= 0)
            close(raw);
        CLogger::init(std::cerr, 0);
    }
    const void* of(const std::shared_ptr<Multicast>& m)
    {
        return static_cast<CSocketSenderReceiver<CDispatcher, Adapter>*>(m.get());
    }
    // Sends d from host 2's plain socket to ip, then a sentinel to the group.
    std::vector<Call> fromHost2(uint32_t ip, const Bytes& d)
    {
        return callsFor(loop, adapter, d,
                        [&](const Bytes& b, bool sentinel) { return sendTo(raw, sentinel ? group : ip, port, b); });
    }

    SomeIP::test::NetLab lab{2};
    plat::test::World world;
    CLibraryLog log{world};
    Loop loop;
    Adapter adapter;
    uint32_t group = 0;
    uint16_t port = 0;
    std::shared_ptr<Multicast> m1, m2;
    int raw = -1;
};

TEST_F(MulticastLab, ReceivingAddressIsTheGroupOrTheHostsOwn)
{
    const Bytes m = message(0x1234, 0x8001, filler(4), 1, 0x02);
    for (uint32_t to : {group, SomeIP::test::NetLab::ip(1)})
    {
        SCOPED_TRACE(to);
        const auto calls = fromHost2(to, m);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].endpoint, of(m1));
        EXPECT_EQ(calls[0].bytes, m);
        ASSERT_TRUE(calls[0].hasTo);
        EXPECT_EQ(calls[0].to.sin_family, AF_INET);
        EXPECT_EQ(calls[0].to.sin_port, 0);
        EXPECT_EQ(calls[0].to.sin_addr.s_addr, to);
        EXPECT_EQ(calls[0].from.sin_addr.s_addr, SomeIP::test::NetLab::ip(2));
    }
}

TEST_F(MulticastLab, SenderDoesNotHearItself)
{
    Bytes m = message(0x1234, 0x8002, filler(4), 1, 0x02);
    Bytes back = message(0x1234, 0x8003, {}, 1, 0x02);
    EXPECT_EQ(m2->send(nullptr, m.data(), static_cast<unsigned int>(m.size())), static_cast<int>(m.size()));
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 1, 5000, loop.pump()));
    EXPECT_EQ(m1->send(nullptr, back.data(), static_cast<unsigned int>(back.size())), static_cast<int>(back.size()));
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 2, 5000, loop.pump()));
    const auto data = adapter.of(Call::DATA);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].endpoint, of(m1));
    EXPECT_EQ(data[0].bytes, m);
    EXPECT_EQ(data[1].endpoint, of(m2));
    EXPECT_EQ(data[1].bytes, back);
}

TEST_F(MulticastLab, LengthBeyondTheDatagramIsKeptOnlyForServiceDiscovery)
{
    Bytes sd = message(0xFFFF, 0x8100, filler(24), 1, 0x02);
    sd[7] = 100;
    log.newLines();
    auto calls = fromHost2(group, sd);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::DATA);
    EXPECT_EQ(calls[0].bytes, sd);
    EXPECT_EQ(log.newLines({"Accepting message with bad message length"}).size(), 1u);

    Bytes other = sd;
    other[0] = 0x12;
    calls = fromHost2(group, other);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Call::ERROR_HEADER);
    EXPECT_EQ(calls[0].code, 0x09);
    EXPECT_EQ(calls[0].to.sin_addr.s_addr, SomeIP::test::NetLab::ip(2));
}

TEST_F(MulticastLab, UnicastGroupFailsStart)
{
    SomeIP::test::NetLab::Inside in(lab, 1);
    auto bad = std::make_shared<Multicast>(loop.disp, adapter, SomeIP::test::NetLab::ip(1), htons(30491));
    log.newLines();
    EXPECT_EQ(bad->start(), -1);
    EXPECT_EQ(bad->fd(), -1);
    const auto lines = log.newLines({"CMulticastHandler"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("CMulticastHandler::setSockOpts(): when doing setsockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP): "),
              std::string::npos);
    EXPECT_NE(lines[1].find("CMulticastHandler::start(): setSockOpts() failed"), std::string::npos);
    EXPECT_NE(lines[2].find("CMulticastHandler::start(): encountered error. Closing socket"), std::string::npos);
}

TEST_F(MulticastLab, UnknownErrorStopsTheHandler)
{
    EXPECT_EQ(m1->handleSocketError(EAFNOSUPPORT), 0); // ignored here
    EXPECT_NE(m1->fd(), -1);
    EXPECT_EQ(m1->handleSocketError(4242), 0);
    EXPECT_EQ(m1->fd(), -1);
    const auto errors = adapter.of(Call::SOCKET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].endpoint, of(m1));
    EXPECT_EQ(errors[0].err, 4242);
}

} // namespace
