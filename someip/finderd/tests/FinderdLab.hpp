// The three-host NetLab fixture of the daemon's tests: host A (10.209.0.1)
// runs the daemon and someip-user; hosts B and C hold the test's SD sockets
// in the group. Local requests and SD datagrams are written out byte by byte.
#pragma once

#include "LocalSDWire.hpp"

#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace finderd_daemon_test
{

using plat::test::scaledTimeout;
using plat::test::World;
using SomeIP::test::NetLab;
using someip_test::Bytes;
using someip_test::cat;
using someip_test::nextSomeIPMessage;
using someip_test::sdMessage;
using someip_test::writeAll;

inline const char* const kDaemonConf = "65535 65535 127.0.0.1 56790 10.209.0.1 30490 239.255.77.1 30490\n";
inline const uint16_t kLocalPort = 56790;

inline int64_t realtimeNs()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Bytes of the local protocol.
inline Bytes le16(uint16_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}
inline Bytes le32(uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}
inline Bytes endpoint(const char* ip, uint16_t port)
{
    Bytes b(8, 0);
    const uint32_t a = inet_addr(ip);
    std::memcpy(b.data(), &a, 4);
    b[4] = static_cast<unsigned char>(port >> 8);
    b[5] = static_cast<unsigned char>(port);
    return b;
}
// A 36-byte configuration record.
inline Bytes configRecord(uint16_t service, uint16_t instance, uint8_t major, uint32_t minor, const char* ip,
                          uint16_t tcp, uint16_t udp)
{
    return cat({le16(service),
                le16(instance),
                {major, 0, 0, 0},
                le32(minor),
                endpoint(ip, tcp),
                endpoint(ip, udp),
                Bytes(8, 0)});
}
inline Bytes findPayload(uint16_t service, uint16_t instance, uint8_t major, uint32_t minor)
{
    return cat({le16(service), le16(instance), {major}, le32(minor)});
}
inline Bytes request(uint16_t method, uint16_t session, const Bytes& payload = {})
{
    return sdMessage(method, 1, session, 0x00, payload);
}
// A notification of the daemon to a local user.
inline Bytes notice(uint16_t method, uint16_t session, const Bytes& payload = {})
{
    return sdMessage(method, 0, session, 0x02, payload);
}
inline Bytes configList(std::initializer_list<Bytes> records)
{
    Bytes body = cat(records);
    const auto n = static_cast<uint32_t>(body.size());
    return cat({{static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)},
                body});
}

// One SD message as the daemon writes it.
inline Bytes sdDatagram(uint16_t session, uint8_t flags, const Bytes& entries, const Bytes& options)
{
    auto be32 = [](size_t v)
    {
        return Bytes{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                     static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    };
    const Bytes payload = cat({{flags, 0, 0, 0}, be32(entries.size()), entries, be32(options.size()), options});
    Bytes m = cat({{0xFF, 0xFF, 0x81, 0x00},
                   be32(payload.size() + 8),
                   {0x00, 0x00, static_cast<unsigned char>(session >> 8), static_cast<unsigned char>(session), 0x01,
                    0x01, 0x02, 0x00},
                   payload});
    return m;
}

// The offer of service 0x1234 instance 1 by someip-user: TTL 3 s, TCP
// 10.209.0.1:30501, then UDP 10.209.0.1:30502.
inline const Bytes kOfferEntry = {0x01, 0x00, 0x00, 0x20, 0x12, 0x34, 0x00, 0x01,
                                  0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kStopOfferEntry = {0x01, 0x00, 0x00, 0x20, 0x12, 0x34, 0x00, 0x01,
                                      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kOfferOptions = {0x00, 0x09, 0x04, 0x00, 0x0A, 0xD1, 0x00, 0x01, 0x00, 0x06, 0x77, 0x25,
                                    0x00, 0x09, 0x04, 0x00, 0x0A, 0xD1, 0x00, 0x01, 0x00, 0x11, 0x77, 0x26};

inline uint16_t sessionOf(const Bytes& m)
{
    return m.size() >= 12 ? static_cast<uint16_t>(m[10] << 8 | m[11]) : 0;
}

struct Datagram
{
    Bytes bytes;
    int64_t arrivalNs = 0; // the kernel's receive time, CLOCK_REALTIME
    sockaddr_in from{};
};

class FinderdLab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lab = std::make_unique<NetLab>(3);
        if (!lab->error().empty())
            GTEST_SKIP() << lab->error();
        world.enableSlog("local");
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
    }

    std::string writeConf(const std::string& extra)
    {
        const std::string path = world.dir() + "/sd" + std::to_string(++confs) + ".conf";
        std::ofstream(path) << kDaemonConf << "4660 1 10.209.0.1 30501 10.209.0.1 30502 0.0.0.0 0\n" << extra;
        return path;
    }
    // The daemon on host A, once it takes local connections.
    std::unique_ptr<plat::test::Process> startDaemon(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {World::binary("someip_finderd")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = world.spawn("local", lab->wrap(1, argv), env);
        const int probe = connectLocal();
        EXPECT_GE(probe, 0) << "the daemon takes no connection";
        // Its TCP port listens before its SD sockets are bound: a datagram
        // sent in between would be lost.
        EXPECT_TRUE(sdBound()) << "the daemon's SD sockets are not bound";
        return p;
    }
    // Host A has UDP sockets bound to 10.209.0.1:30490 (the unicast
    // endpoint) and to any address at 30490 (the multicast handler).
    bool sdBound()
    {
        NetLab::Inside in(*lab, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::ifstream udp("/proc/thread-self/net/udp");
            std::string line;
            bool unicast = false, any = false;
            while (std::getline(udp, line))
            {
                unicast = unicast || line.find(" 0100D10A:771A ") != std::string::npos;
                any = any || line.find(" 00000000:771A ") != std::string::npos;
            }
            if (unicast && any)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::unique_ptr<plat::test::Process> startUser(const std::string& conf)
    {
        auto u = world.spawn("local", lab->wrap(1, {World::binary("someip-user"), "-c", conf}));
        EXPECT_TRUE(u->expect("ready", nullptr, scaledTimeout(10000)));
        return u;
    }
    // A connection of a local user to the daemon on host A (or another).
    int connectLocal(int host = 1)
    {
        NetLab::Inside in(*lab, host);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(kLocalPort);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            {
                fds.push_back(fd);
                return fd;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // A datagram socket on host B (or another) at port, in the SD group
    // unless join is false (then it takes only unicasts).
    int sdSocket(uint16_t port = 30490, int host = 2, bool join = true)
    {
        NetLab::Inside in(*lab, host);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = inet_addr("239.255.77.1");
        m.imr_interface.s_addr = NetLab::ip(host);
        if (join)
        {
            EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
        }
        fds.push_back(fd);
        return fd;
    }
    static bool receive(int fd, Datagram& d, int timeoutMs = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, scaledTimeout(timeoutMs)) != 1)
            return false;
        unsigned char buf[2048];
        char control[256];
        iovec iov{buf, sizeof buf};
        msghdr mh{};
        mh.msg_name = &d.from;
        mh.msg_namelen = sizeof d.from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &mh, 0);
        if (n < 0)
            return false;
        d.bytes.assign(buf, buf + n);
        d.arrivalNs = realtimeNs();
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            {
                timespec t;
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                d.arrivalNs = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
            }
        return true;
    }
    static bool firstEntryIs(const Datagram& d, const Bytes& entry)
    {
        return d.bytes.size() >= 24 + entry.size() && std::equal(entry.begin(), entry.end(), d.bytes.begin() + 24);
    }
    // The next datagram whose first entry is the one given.
    static bool receiveEntry(int fd, const Bytes& entry, Datagram& d)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
        while (std::chrono::steady_clock::now() < deadline)
            if (receive(fd, d) && firstEntryIs(d, entry))
                return true;
        return false;
    }
    // Sends a datagram from host B (its socket fd) to host A at port.
    void sendTo(int fd, const char* ip, const Bytes& b)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(ip);
        a.sin_port = htons(30490);
        EXPECT_EQ(sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(b.size()));
    }

    // The system-log texts so far.
    std::vector<std::string> slog() const
    {
        std::vector<std::string> out;
        for (const auto& r : world.slog("local"))
            out.push_back(r.text);
        return out;
    }
    size_t countLog(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& l : slog())
            n += l.find(text) != std::string::npos;
        return n;
    }
    // Lines that end with text (a statement with nothing behind it).
    size_t countLogEnding(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& l : slog())
            n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
        return n;
    }
    bool waitLog(const std::string& text, size_t atLeast = 1, bool ending = false) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            if ((ending ? countLogEnding(text) : countLog(text)) >= atLeast)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A listener's recovery: it was told once each as lost, as not starting
    // (when its first attempt failed) and as restored; the failed attempts
    // the restored line counts, -1 when a line is missing or repeated.
    long recoveredAfter(const std::string& name) const
    {
        const std::string restored = "CSDServer::restartListener: the " + name + " is restored after ";
        if (!waitLog(restored) || countLog("CSDServer::listenerLost: the " + name + " is lost") != 1 ||
            countLog(restored) != 1)
            return -1;
        long failed = -1;
        for (const auto& l : slog())
            if (l.find(restored) != std::string::npos)
                failed = std::stol(l.substr(l.find(restored) + restored.size()));
        const size_t retrying = countLog("CSDServer::restartListener: the " + name + " did not start, retrying every");
        return retrying == (failed > 0 ? 1u : 0u) ? failed : -1;
    }
    // The count of a reason in the last "Dropped:" line, 0 when absent.
    uint64_t dropped(const std::string& reason) const
    {
        std::string last;
        for (const auto& l : slog())
            if (l.find("Dropped:") != std::string::npos)
                last = l;
        const size_t at = last.find(reason + " ");
        return at == std::string::npos ? 0 : std::stoull(last.substr(at + reason.size() + 1));
    }
    // The table dump that ends a request's handling comes after its answer:
    // waits until the last "Dropped:" line counts the reason above before.
    bool droppedAbove(const std::string& reason, uint64_t before) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
        while (dropped(reason) <= before)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // A find of 4660 answered with the local offer on fd: the daemon handled
    // everything sent to it before.
    void expectAnswered(int fd, uint16_t session, const Bytes& config)
    {
        ASSERT_TRUE(writeAll(fd, request(20, session, findPayload(0x1234, 1, 1, 0))));
        EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), notice(22, session, configList({config})));
    }

    World world;
    std::unique_ptr<NetLab> lab;
    std::vector<int> fds;
    int confs = 0;
};

// A service entry: type, option run (first index, count), key, TTL in seconds.
inline Bytes serviceEntry(uint8_t type, uint8_t first, uint8_t count, uint16_t service, uint16_t instance,
                          uint8_t major, uint32_t ttl, uint32_t minor)
{
    auto hi = [](uint32_t v, int shift) { return static_cast<unsigned char>(v >> shift); };
    return {type,
            first,
            0x00,
            hi(count << 4, 0),
            hi(service, 8),
            hi(service, 0),
            hi(instance, 8),
            hi(instance, 0),
            major,
            hi(ttl, 16),
            hi(ttl, 8),
            hi(ttl, 0),
            hi(minor, 24),
            hi(minor, 16),
            hi(minor, 8),
            hi(minor, 0)};
}
// An offer of version 1.0; its options from index first, count of them.
inline Bytes offerEntry(uint16_t service, uint16_t instance, uint32_t ttl, uint8_t first = 0, uint8_t count = 2)
{
    return serviceEntry(0x01, first, count, service, instance, 1, ttl, 0);
}
inline Bytes endpointOption(const char* ip, uint16_t port, uint8_t protocol)
{
    Bytes o = {0x00, 0x09, 0x04, 0x00};
    const uint32_t a = inet_addr(ip);
    const auto* p = reinterpret_cast<const unsigned char*>(&a);
    o.insert(o.end(), p, p + 4);
    o.insert(o.end(), {0x00, protocol, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)});
    return o;
}
inline Bytes endpoints(const char* ip, uint16_t tcp, uint16_t udp)
{
    return cat({endpointOption(ip, tcp, 0x06), endpointOption(ip, udp, 0x11)});
}

} // namespace finderd_daemon_test
