// TCP notification connections: the 8-byte message, sharing per host and
// port, and the release delay of the remote notification table.
#include "Log.hpp"
#include "NotificationConnectionTable.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace
{
class Listener
{
public:
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
        EXPECT_EQ(0, ::listen(fd, 4));
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        portNet = sa.sin_port;
    }
    ~Listener()
    {
        for (int c : accepted)
            ::close(c);
        ::close(fd);
    }
    // Accepts pending connections; the number accepted so far.
    int acceptAll()
    {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0)
            accepted.push_back(::accept(fd, nullptr, nullptr));
        return static_cast<int>(accepted.size());
    }
    bool read8(int index, std::uint8_t* out)
    {
        std::size_t got = 0;
        while (got < 8)
        {
            pollfd p{accepted[static_cast<std::size_t>(index)], POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            const ssize_t n = ::recv(accepted[static_cast<std::size_t>(index)], out + got, 8 - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd = -1;
    std::uint16_t portNet = 0;
    std::vector<int> accepted;
};

TEST(TcpNotifications, MessageAndSharedSocket)
{
    Listener l;
    NotificationConnectionTable table(0);
    const std::uint32_t none = 0xFFFFFFFFu;
    const int a = table.open(NotificationConnectionTable::TCP, INADDR_LOOPBACK, none, l.portNet);
    const int b = table.open(NotificationConnectionTable::TCP, INADDR_LOOPBACK, none, l.portNet);
    ASSERT_GE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, l.acceptAll());
    table.send(a, 10, 1, 0x11223344u, 0xAABBCCDDu);
    std::uint8_t msg[8];
    ASSERT_TRUE(l.read8(0, msg));
    const std::uint8_t want[8] = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(0, std::memcmp(want, msg, 8));
    table.release(a);
    EXPECT_EQ(1, table.socketEntries());
    table.release(b);
    EXPECT_EQ(0, table.socketEntries()); // no release delay: closed at once
}

TEST(TcpNotifications, AnnouncedAddressOnlyWhenTrusted)
{
    Listener l;
    NotificationConnectionTable table(0);
    // Untrusted: the announced address is ignored, the peer's own is used.
    unsetenv("DSI_IP_TRUSTED_ADDRESSES");
    int fd = table.open(NotificationConnectionTable::TCP, INADDR_LOOPBACK, htonl(0x7F0000FEu), l.portNet);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(1, l.acceptAll());
    table.release(fd);
    // Trusted: only the announced address listens; the peer's would refuse.
    setenv("DSI_IP_TRUSTED_ADDRESSES", "10.1.1.1,127.0.0.1", 1);
    fd = table.open(NotificationConnectionTable::TCP, 0x7F0000FEu, htonl(INADDR_LOOPBACK), l.portNet);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(2, l.acceptAll()); // the listener counts all it accepted
    table.release(fd);
    unsetenv("DSI_IP_TRUSTED_ADDRESSES");
}

TEST(TcpNotifications, ReleaseDelayKeepsTheSocketForTheNextNotification)
{
    Listener l;
    NotificationConnectionTable table(300);
    const std::uint32_t none = 0xFFFFFFFFu;
    const int a = table.open(NotificationConnectionTable::TCP, INADDR_LOOPBACK, none, l.portNet);
    ASSERT_GE(a, 0);
    table.release(a);
    EXPECT_EQ(1, table.socketEntries());
    const int b = table.open(NotificationConnectionTable::TCP, INADDR_LOOPBACK, none, l.portNet);
    EXPECT_EQ(a, b); // reused within the delay
    EXPECT_EQ(1, l.acceptAll());
    table.release(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The next open sweeps the idle socket and connects anew.
    const int c = table.open(NotificationConnectionTable::TCP, INADDR_LOOPBACK, none, htons(1));
    EXPECT_LT(c, 0);
    EXPECT_EQ(0, table.socketEntries());
}
} // namespace
