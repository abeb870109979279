// Helpers of the enhanced-testability tests: the test plays the discovery
// daemon (one TCP connection of the local protocol) and the remote peer
// (raw UDP and TCP sockets on loopback) of a real adapter.
#pragma once

#include "AdapterTestKit.hpp"
#include "LocalSDWire.hpp"

#include <conformd/SomeIPEnhancedTestabilityServiceClientImplTest.hpp>
#include <someip_interfaces/EnhancedTestability.hpp>

#include <fcntl.h>
#include <string>

namespace conformd_test
{

using namespace SomeIP;
using namespace someip_test;

const uint16_t kService = 0x0101;

// Big-endian bytes of a number.
inline Bytes be(uint64_t v, int n)
{
    Bytes b(n);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    return b;
}

// A message of the interface: header values as given, then the payload.
inline Bytes msg(uint16_t method, uint8_t type, uint16_t client, uint16_t session, const Bytes& payload,
                 uint8_t code = 0, uint8_t interfaceVersion = 1)
{
    Bytes b = message(kService, method, payload, 1, type, code);
    b[8] = static_cast<unsigned char>(client >> 8);
    b[9] = static_cast<unsigned char>(client);
    b[10] = static_cast<unsigned char>(session >> 8);
    b[11] = static_cast<unsigned char>(session);
    b[13] = interfaceVersion;
    return b;
}

// An endpoint as the local protocol carries it: address and port in network
// order, two bytes of padding.
inline Bytes endpoint(uint32_t netIp, uint16_t netPort)
{
    Bytes b(8, 0);
    std::memcpy(b.data(), &netIp, 4);
    std::memcpy(b.data() + 4, &netPort, 2);
    return b;
}

// A loopback socket of the test; UDP bound to an ephemeral port, or a TCP
// listener, or a TCP connection to a port.
class Sock
{
public:
    static Sock udp()
    {
        Sock s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        s.bindAny();
        return s;
    }
    static Sock tcpListener()
    {
        Sock s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        s.bindAny();
        listen(s.fd, 4);
        return s;
    }
    static Sock tcpTo(uint16_t netPort)
    {
        Sock s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopbackIP();
        a.sin_port = netPort;
        if (connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            s.close();
        return s;
    }
    Sock(Sock&& o) noexcept : fd(o.fd) { o.fd = -1; }
    ~Sock() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    uint16_t netPort() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return a.sin_port;
    }
    Bytes localEndpoint() const { return endpoint(loopbackIP(), netPort()); }
    bool sendTo(const Bytes& b, uint16_t netPort) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopbackIP();
        a.sin_port = netPort;
        return sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(b.size());
    }
    // A datagram waiting, without blocking; empty when none.
    Bytes take(sockaddr_in* from = nullptr) const
    {
        unsigned char buf[2048];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
        if (n <= 0)
            return {};
        if (from)
            *from = a;
        return Bytes(buf, buf + n);
    }
    int pending() const
    {
        int n = 0;
        ioctl(fd, FIONREAD, &n);
        return n;
    }
    int fd;

private:
    explicit Sock(int f) : fd(f) {}
    void bindAny()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopbackIP();
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// The method id and session of a message of the local protocol.
inline uint16_t sdMethod(const Bytes& b)
{
    return b.size() < 16 ? 0 : static_cast<uint16_t>(b[2] << 8 | b[3]);
}
inline uint16_t sdSession(const Bytes& b)
{
    return b.size() < 16 ? 0 : static_cast<uint16_t>(b[10] << 8 | b[11]);
}

// A server base that echoes its inputs back and records what reached it.
class EchoingServer : public CSomeIPEnhancedTestabilityServiceServerBase
{
public:
    using Base = CSomeIPEnhancedTestabilityServiceServerBase;
    using Base::Base;
    using Base::mNotificationSession;
    using Base::mTestFieldUINT8;

    void setTestFieldUINT8Request(uint8_t& v) override { set39.push_back(v); }
    void setTestFieldUINT8ArrayRequest(std::vector<uint8_t>&) override {}
    void setTestFieldUINT8ReliableRequest(uint8_t&) override {}
    void setTestFieldUINT8E2ERequest(EnhancedTestability::E2EUINT8Struct&) override { ++set45; }

    void echoBOOL(bool& v) override { responseEchoBOOL(v); }
    void echoUINT8(uint8_t& v) override
    {
        ++echoUINT8Calls;
        responseEchoUINT8(v);
    }
    void echoUINT16(uint16_t& v) override { responseEchoUINT16(v); }
    void echoUINT64(uint64_t& v) override { responseEchoUINT64(v); }
    void echoINT64(int64_t& v) override { responseEchoINT64(v); }
    void echoFLOAT32(float& v) override { responseEchoFLOAT32(v); }
    void echoUTF8FIXED(std::string& v) override { responseEchoUTF8FIXED(v); }
    void echoUTF16FIXED(std::string& v) override { responseEchoUTF16FIXED(v); }
    void echoUTF8DYNAMIC(std::string& v) override { responseEchoUTF8DYNAMIC(v); }
    void echoUTF16DYNAMIC(std::string& v) override { responseEchoUTF16DYNAMIC(v); }
    void echoENUM(EnhancedTestability::TestEnum& v) override { responseEchoENUM(v); }
    void echoSTRUCT(EnhancedTestability::TestStruct& v) override { responseEchoSTRUCT(v); }
    void echoUNION(EnhancedTestability::TestUnion& v) override { responseEchoUNION(v); }
    void echoUINT8Array2Dim(std::vector<std::vector<uint8_t>>& v) override { responseEchoUINT8Array2Dim(v); }
    void echoStaticUINT8Array(std::vector<uint8_t>& v) override { responseEchoStaticUINT8Array(v); }
    void echoExtendedDatatypes(std::vector<EnhancedTestability::ExtendedUnion>& v) override
    {
        responseEchoExtendedDatatypes(v);
    }
    void echoExtendedDatatypes16BitLengthAndTypeField(std::vector<EnhancedTestability::ExtendedUnion16>& v) override
    {
        responseEchoExtendedDatatypes16BitLengthAndTypeField(v);
    }
    void echoExtendedDatatypes8BitLengthAndTypeField(std::vector<EnhancedTestability::ExtendedUnion8>& v) override
    {
        responseEchoExtendedDatatypes8BitLengthAndTypeField(v);
    }
    void echoCommonDatatypes(bool& b, uint8_t& u8, uint16_t& u16, uint32_t& u32, int8_t& i8, int16_t& i16, int32_t& i32,
                             float& f32, double& f64) override
    {
        responseEchoCommonDatatypes(f64, f32, i32, i16, i8, u32, u16, u8, b);
    }
    void checkByteOrder(uint8_t& a, uint16_t& b) override { responseCheckByteOrder(static_cast<uint32_t>(b + a)); }
    void aRPGetEntry(uint8_t& index) override
    {
        EnhancedTestability::ARPEntry e;
        e.ip = {10, 0, 0, index};
        e.mac = {1, 2, 3, 4, 5, 6};
        responseARPGetEntry({e});
    }
    void triggerEventUINT8(uint8_t&, uint8_t&, uint8_t&) override { ++triggers; }

    std::vector<uint8_t> set39;
    int set45 = 0;
    int echoUINT8Calls = 0;
    int triggers = 0;
};

// The service's test client with its error callback of EchoUINT64 recorded.
class RecordingClient : public CSomeIPEnhancedTestabilityServiceClientImplTest
{
public:
    using CSomeIPEnhancedTestabilityServiceClientImplTest::CSomeIPEnhancedTestabilityServiceClientImplTest;
    void errorResponseEchoUINT64(uint8_t code) override { errors.push_back(code); }
    // The next request's session id.
    void nextSessionIs(uint16_t s) { mNextSession = s; }
    std::vector<uint8_t> errors;
};

class Conformd : public ProtocolAdapter
{
protected:
    static constexpr uint16_t kInstance = 7;

    void SetUp() override
    {
        ProtocolAdapter::SetUp();
        ASSERT_NE(sdPort.port(), 0);
        const std::string path = world.dir() + "/conformd.conf";
        std::ofstream(path) << "257 7 127.0.0.1 " << tcpPort.port() << " 127.0.0.1 " << udpPort.port()
                            << " 0.0.0.0 0\n65535 65535 127.0.0.1 " << sdPort.port() << " 0.0.0.0 0 0.0.0.0 0\n";
        ASSERT_GT(CServiceConfigurationManager::loadConf(path.c_str()), 0);
        adapter.mUseServiceDiscovery = true;
        becomeDispatchThread();
    }
    // The library's connection to the daemon, made by its first use.
    void connectDaemon()
    {
        ASSERT_TRUE(daemon.listenOn(sdPort.port()));
        adapter.getLocalSDClient();
        ASSERT_TRUE(daemon.accept());
    }
    // A server of instance 7 offered; the daemon has read the offer.
    template <class S> std::shared_ptr<S> offeredServer()
    {
        auto s = std::make_shared<S>(adapter, kInstance);
        s->revealService();
        const Bytes offer = daemon.next(plat::test::scaledTimeout(5000));
        EXPECT_EQ(sdMethod(offer), 19) << "offer";
        return s;
    }
    void dispatchAll()
    {
        while (adapter.singleDispatch() != 0)
        {
        }
    }
    // The next datagram on s, pumping the adapter meanwhile; empty on time-out.
    Bytes nextDatagram(const Sock& s)
    {
        Bytes got;
        pumpUntil(
            [&]
            {
                if (got.empty())
                    got = s.take();
                return !got.empty();
            });
        return got;
    }
    // The next message the library sends the daemon, pumping the adapter
    // meanwhile (what it sends may answer a note of the daemon).
    Bytes fromDaemon()
    {
        for (;;)
        {
            if (!pumpUntil([&] { return daemon.readable(); }))
                return {};
            Bytes m = daemon.nextOrCookie(plat::test::scaledTimeout(5000));
            if (m.size() < 16 || !(m[0] == 0xFF && m[1] == 0xFF && m[2] == 0x00 && m[3] == 0x00))
                return m;
        }
    }
    // A note of the local protocol to the library, pumped until done.
    void deliver(const Bytes& b, const std::function<bool()>& done)
    {
        ASSERT_TRUE(daemon.send(b));
        ASSERT_TRUE(pumpUntil(done));
    }

    SomeIP::test::PortReservation sdPort;
    SDDaemon daemon;
};

// A server of instance 7 offered to the test's daemon; a raw UDP socket is
// the tester.
template <class S> class OfferedServer : public Conformd
{
protected:
    void SetUp() override
    {
        Conformd::SetUp();
        connectDaemon();
        server = offeredServer<S>();
    }
    // Sends a request to the server's UDP port and gives the next datagram.
    Bytes ask(const Bytes& request)
    {
        EXPECT_TRUE(tester.sendTo(request, udpPort.netPort()));
        return nextDatagram(tester);
    }
    // True when the server answered nothing to request: the answer to a
    // later echoUINT8 is the next datagram.
    bool unanswered(const Bytes& request)
    {
        EXPECT_TRUE(tester.sendTo(request, udpPort.netPort()));
        const Bytes marker = msg(8, REQUEST, 0x0E, 0x0E0E, {0x5A});
        return ask(marker) == msg(8, RESPONSE, 0x0E, 0x0E0E, {0x5A});
    }
    // A subscription of the tester's sockets as the daemon passes it on;
    // the server's answer to the daemon.
    void sendSubscription(uint16_t session, uint16_t group, const Bytes& udp, const Bytes& tcp)
    {
        const Bytes record = {
            0x01, 0x01, static_cast<unsigned char>(kInstance), 0x00, static_cast<unsigned char>(group), 0x00,
            0x00, 0x00};
        EXPECT_TRUE(daemon.send(sdMessage(15, 0x0A, session, NOTIFICATION, cat({record, udp, tcp}))));
    }
    Bytes subscribe(uint16_t session, uint16_t group, const Bytes& udp, const Bytes& tcp)
    {
        sendSubscription(session, group, udp, tcp);
        return fromDaemon();
    }
    // The daemon confirms the acknowledgement of a subscription.
    void confirm(uint16_t session) { ASSERT_TRUE(daemon.send(sdMessage(17, 1, session, RESPONSE, {}))); }
    // The event id and session of a notification.
    static std::pair<uint16_t, uint16_t> idOf(const Bytes& n)
    {
        if (n.size() < 16 || n[14] != NOTIFICATION)
            return {0, 0};
        return {static_cast<uint16_t>(n[2] << 8 | n[3]), static_cast<uint16_t>(n[10] << 8 | n[11])};
    }

    std::shared_ptr<S> server;
    Sock tester = Sock::udp();
};

} // namespace conformd_test
