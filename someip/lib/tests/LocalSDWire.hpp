// The test's end of the local discovery protocol: messages written out byte
// by byte, and the next message read from a stream.
#pragma once

#include "TransportTestKit.hpp"

#include <plat/test/World.hpp>

namespace someip_test
{

// A message of service 0xFFFF with the given header values.
inline Bytes sdMessage(uint16_t method, uint16_t client, uint16_t session, uint8_t type, const Bytes& payload)
{
    Bytes b = message(0xFFFF, method, payload, 1, type);
    b[8] = static_cast<unsigned char>(client >> 8);
    b[9] = static_cast<unsigned char>(client);
    b[10] = static_cast<unsigned char>(session >> 8);
    b[11] = static_cast<unsigned char>(session);
    return b;
}

// The next message on a stream, magic cookies skipped; empty on time-out
// or close.
inline Bytes nextSomeIPMessage(int fd, int timeoutMs)
{
    for (;;)
    {
        Bytes h = readN(fd, 16, timeoutMs);
        if (h.size() < 16)
            return {};
        const uint32_t length = static_cast<uint32_t>(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
        Bytes rest = readN(fd, length - 8, timeoutMs);
        h.insert(h.end(), rest.begin(), rest.end());
        // Both cookies: the client's (0xFFFF0000) and the server's (0xFFFF8000).
        if (!(h[0] == 0xFF && h[1] == 0xFF && (h[2] == 0x00 || h[2] == 0x80) && h[3] == 0x00))
            return h;
    }
}

// The daemon's end: one listening socket, one accepted connection.
class SDDaemon
{
public:
    ~SDDaemon()
    {
        closeConnection();
        if (mListen >= 0)
            close(mListen);
    }
    bool listenOn(uint16_t port)
    {
        mListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopbackIP();
        a.sin_port = htons(port);
        return bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(mListen, 4) == 0;
    }
    // The library connects blocking: the connection waits in the backlog.
    bool accept()
    {
        pollfd p{mListen, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        closeConnection();
        mConn = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        return mConn >= 0;
    }
    bool pendingConnection()
    {
        pollfd p{mListen, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    void closeConnection()
    {
        if (mConn >= 0)
            close(mConn);
        mConn = -1;
    }
    // The next message, magic cookies skipped; empty on time-out or close.
    Bytes next(int timeoutMs = 5000) { return nextSomeIPMessage(mConn, timeoutMs); }
    bool quiet() { return next(50).empty(); }
    bool send(const Bytes& b) { return writeAll(mConn, b); }
    int connection() const { return mConn; }
    bool readable() const
    {
        pollfd p{mConn, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // The next message, a magic cookie too; empty on time-out or close.
    Bytes nextOrCookie(int timeoutMs = 5000)
    {
        Bytes h = readN(mConn, 16, timeoutMs);
        if (h.size() < 16)
            return {};
        const uint32_t length = static_cast<uint32_t>(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
        const Bytes rest = readN(mConn, length - 8, timeoutMs);
        h.insert(h.end(), rest.begin(), rest.end());
        return h;
    }

private:
    int mListen = -1;
    int mConn = -1;
};

} // namespace someip_test
