// Helpers of the transport tests: a dispatcher on a manual clock, loopback
// sockets and SOME/IP messages.
#pragma once

#include <someip/SocketSenderReceiver.hpp>
#include <someip/test/ManualClockWatcher.hpp>
#include <someip/test/RecordingAdapter.hpp>
#include <someip/test/StreamEndpoint.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace someip_test
{

using Adapter = SomeIP::test::RecordingAdapter;
using Call = SomeIP::test::AdapterCall;
using Bytes = std::vector<unsigned char>;

// A watcher that also remembers the last interest registered per descriptor.
class InterestWatcher : public SomeIP::test::ManualClockWatcher
{
public:
    using ManualClockWatcher::ManualClockWatcher;
    int onAddWatch(const SomeIP::SWatch& w) override
    {
        interest[w.mFd] = w.mEvents;
        return ManualClockWatcher::onAddWatch(w);
    }
    int onRemoveWatch(int fd) override
    {
        interest.erase(fd);
        return ManualClockWatcher::onRemoveWatch(fd);
    }
    // 0 when the descriptor is not watched.
    int interestOf(int fd) const
    {
        auto it = interest.find(fd);
        return it == interest.end() ? 0 : it->second;
    }
    std::map<int, int> interest;
};

// The dispatcher of one test, driven by the test's thread.
struct Loop
{
    Loop() : watcher(disp) { disp.setWatcher(&watcher); }
    ~Loop() { disp.setWatcher(nullptr); }
    std::function<void()> pump()
    {
        return [this] { watcher.pump(); };
    }
    SomeIP::CDispatcher disp;
    InterestWatcher watcher;
};

inline uint32_t loopbackIP()
{
    return htonl(INADDR_LOOPBACK);
}

// A connected loopback TCP pair: first the end under test, then the peer.
inline bool tcpPair(int& a, int& b)
{
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = loopbackIP();
    socklen_t len = sizeof addr;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    a = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    return a >= 0;
}

// Waits until fd holds at least n unread bytes.
inline bool waitBytes(int fd, int n, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int avail = 0;
        if (ioctl(fd, FIONREAD, &avail) == 0 && avail >= n)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
}

inline bool writeAll(int fd, const Bytes& b)
{
    return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// Reads exactly n bytes (blocking with a bound); short on time-out or close.
inline Bytes readN(int fd, size_t n, int timeoutMs = 5000)
{
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        unsigned char buf[65536];
        const size_t want = std::min(sizeof buf, n - out.size());
        const ssize_t r = recv(fd, buf, want, 0);
        if (r <= 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// A SOME/IP message: header fields as given, then the payload.
inline Bytes message(uint16_t service, uint16_t method, const Bytes& payload, uint8_t proto = 1, uint8_t type = 0,
                     uint8_t code = 0)
{
    const uint32_t length = static_cast<uint32_t>(payload.size()) + 8;
    Bytes m = {static_cast<unsigned char>(service >> 8),
               static_cast<unsigned char>(service),
               static_cast<unsigned char>(method >> 8),
               static_cast<unsigned char>(method),
               static_cast<unsigned char>(length >> 24),
               static_cast<unsigned char>(length >> 16),
               static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length),
               0x00,
               0x01,
               0x00,
               0x02,
               proto,
               0x01,
               type,
               code};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

inline Bytes filler(size_t n, unsigned char seed = 0x30)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed + i % 64);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

using SomeIP::test::StreamEndpoint;

} // namespace someip_test
