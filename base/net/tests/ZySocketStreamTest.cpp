// Socket server, client and the binary stream over a connection.
#include <corekit_net/ZySocketClient.hpp>
#include <corekit_net/ZySocketServer.hpp>
#include <corekit_net/ZySocketStream.hpp>

#include "NetTestUtil.hpp"

#include <corekit/ZyString.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A connected client/server pair on 127.0.0.1.
struct Connection : ::testing::Test
{
    void SetUp() override
    {
        // The server was made with port 0, so the real port is known only after binding and has to
        // be read back for the client.
        ASSERT_TRUE(server.bindAndListen("127.0.0.1", 4));
        port = server.getBoundPort();
        ASSERT_GT(port, 0);
        // Connecting before accepting works in one thread, since the system completes the
        // connection into the backlog.
        ASSERT_TRUE(client.connect(port, "127.0.0.1", 1000));
        accepted = server.acceptClient(1000);
        ASSERT_NE(nullptr, accepted);
    }

    // Declared before client, so it is destroyed after it.
    CZySocketServer server{0, true};
    CZySocketClient client;
    // Belongs to the server. The fixture does not delete it, but a test may, and the server then
    // stops counting it.
    CZySocket* accepted = nullptr;
    int port = 0;
};
} // namespace

TEST_F(Connection, StreamOperatorsCarryTheByteForm)
{
    CZySocketStream out(client);
    CZySocketStream in(*accepted);
    // Values go out in little-endian order and without padding: 4 + 1 + 2 + 8 = 15 bytes.
    // 0x01020304 becomes 04 03 02 01, true becomes 01, and 0x1234 becomes 34 12.
    out << 0x01020304u << true << static_cast<unsigned short>(0x1234) << 0x1122334455667788ull;
    EXPECT_EQ(0u, out.getFailure());

    unsigned char raw[15] = {};
    EXPECT_EQ(15u, in.read(raw, 15));
    unsigned char const expected[15] = {0x04, 0x03, 0x02, 0x01, 0x01, 0x34, 0x12, 0x88,
                                        0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, std::memcmp(expected, raw, sizeof(raw)));

    CZySocketStream back(*accepted);
    back << 7u << static_cast<unsigned short>(9);
    CZySocketStream reader(client);
    unsigned int u = 0;
    unsigned short s = 0;
    reader >> u >> s;
    EXPECT_EQ(7u, u);
    EXPECT_EQ(9u, s);
    EXPECT_EQ(0u, reader.getFailure());
    EXPECT_TRUE(reader.isConnected());
    EXPECT_TRUE(reader.waitToWrite(0));
    // A wait of 0 only asks. Nothing is readable, so the two extractions took exactly the 4 + 2
    // bytes that were sent.
    EXPECT_FALSE(reader.waitToRead(0));
}

TEST_F(Connection, ShortFormattedReadSetsIncompleteUntilReset)
{
    CZySocketStream in(*accepted);
    ASSERT_EQ(5, ZySocket::send(client.getDescriptor(), reinterpret_cast<unsigned char const*>("12345"), 5));
    ASSERT_TRUE(in.waitToRead(1000));
    char buffer[8];
    // Formatted reading wants all 8 bytes. It does not wait for the missing 3 but returns the 5
    // present and sets the failure bit.
    EXPECT_EQ(5u, in.read(buffer, 8));
    EXPECT_EQ(unsigned(CZySocketStream::FAILURE_READ_INCOMPLETE), in.getFailure());
    // The descriptor has to be back in blocking mode after the read, whatever the stream did to
    // avoid waiting.
    EXPECT_TRUE(ZySocket::isBlocking(accepted->getDescriptor()));

    ASSERT_EQ(3, ZySocket::send(client.getDescriptor(), reinterpret_cast<unsigned char const*>("678"), 3));
    ASSERT_TRUE(in.waitToRead(1000));
    // While a failure bit is set, a read returns 0 and takes nothing from the socket, so "678" is
    // still there for the read after the reset.
    EXPECT_EQ(0u, in.read(buffer, 3)); // blocked by the bit
    // The argument is the set of bits that remain, so 0 clears them all.
    in.resetFailure(0);
    EXPECT_EQ(3u, in.read(buffer, 3));
    EXPECT_EQ(0, std::memcmp(buffer, "678", 3));
}

TEST_F(Connection, UnformattedReadReturnsWhatArrived)
{
    CZySocketStream in(*accepted);
    in.setUnformattedIO(true);
    EXPECT_TRUE(in.isUnformattedIO());
    ASSERT_EQ(5, ZySocket::send(client.getDescriptor(), reinterpret_cast<unsigned char const*>("12345"), 5));
    ASSERT_TRUE(in.waitToRead(1000));
    char buffer[8];
    // The same 5 of 8 bytes that count as incomplete in formatted mode are a full success here.
    EXPECT_EQ(5u, in.read(buffer, 8));
    EXPECT_EQ(0u, in.getFailure());
}

TEST_F(Connection, ClosedPeerSetsConnectionLostOnReadAndWrite)
{
    CZySocketStream in(*accepted);
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    char buffer[4];
    EXPECT_EQ(0u, in.read(buffer, 4));
    // Both bits are set: the connection is gone, and the 4 bytes asked for did not come.
    EXPECT_EQ(unsigned(CZySocketStream::FAILURE_CONNECTION_LOST | CZySocketStream::FAILURE_READ_INCOMPLETE),
              in.getFailure());
    EXPECT_FALSE(in.isConnected());

    CZySocketStream out(*accepted);
    // Starts at 4 so that the loop is entered. The first writes after the peer has closed may
    // still succeed, because the system learns of the loss only from the peer's answer; hence up
    // to five attempts.
    unsigned int written = 4;
    for (int i = 0; i < 5 && written == 4; ++i)
    {
        written = out.write("data", 4);
        // Clears only the bit for an incomplete write and keeps the others, so a lost connection
        // still ends the loop.
        out.resetFailure(out.getFailure() & ~unsigned(CZySocketStream::FAILURE_WRITE_INCOMPLETE));
        if (out.getFailure() != 0)
        {
            break;
        }
    }
    EXPECT_EQ(0u, written);
    EXPECT_NE(0u, out.getFailure() & CZySocketStream::FAILURE_CONNECTION_LOST);
    // The lost-connection bit is still set, and it blocks this write.
    EXPECT_EQ(0u, out.write("more", 4));
}

TEST_F(Connection, NullBufferIsAnAssertionAndReadsNothing)
{
    CZySocketStream in(*accepted);
    NetTest::ExpectAssertions quiet(2);
    EXPECT_EQ(0u, in.read(nullptr, 4));
    EXPECT_EQ(0u, in.write(nullptr, 4));
    EXPECT_EQ(2u, quiet.occurred());
    // A null buffer is reported as an assertion and leaves the failure bits alone, so the stream
    // stays usable.
    EXPECT_EQ(0u, in.getFailure());
}

TEST_F(Connection, ServerOwnsItsClientsUntilTheyAreDeleted)
{
    CZySocketClient second(port, "127.0.0.1", 1000);
    ASSERT_TRUE(second.isConnected());
    CZySocket* other = server.acceptClient(1000);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(2, server.getClientCount());
    EXPECT_TRUE(server.isConnected());
    // Deleting an accepted socket takes it off the server's list, so termServer does not delete it
    // a second time.
    delete accepted;
    EXPECT_EQ(1, server.getClientCount());
    // At this point client, second, other and the listener exist. The two client objects are not
    // the server's and survive termServer.
    int const before = CZySocket::getSocketCount();
    server.termServer();
    EXPECT_EQ(before - 2, CZySocket::getSocketCount()); // the last client and the listener
    EXPECT_FALSE(server.isValid());
    EXPECT_FALSE(server.isConnected());
}

TEST_F(Connection, ClientRebindsOnlyWhenNotConnectedAndReconnects)
{
    // A connected client refuses to bind, since its descriptor already has a local address.
    EXPECT_FALSE(client.bind(0));
    EXPECT_TRUE(client.connect(port, "127.0.0.1", 1000)); // disconnects, opens anew
    EXPECT_NE(nullptr, server.acceptClient(1000));
    client.disconnect();
    EXPECT_EQ(-1, client.getDescriptor());
    EXPECT_TRUE(client.connect(port, "127.0.0.1", 1000));
}

TEST(ZySocketServer, AcceptWithoutClientAndRefusedArguments)
{
    CZySocketServer server(0, true);
    EXPECT_EQ(nullptr, server.acceptClient(100)); // not listening
    int const before = CZySocket::getSocketCount();
    // Cleared so that the EINVAL below can only come from this call.
    errno = 0;
    EXPECT_FALSE(server.bindAndListen("127.0.0.1", 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(server.bindAndListen(nullptr, 1));
    // Neither refused call may leave a listener socket behind.
    EXPECT_EQ(before, CZySocket::getSocketCount());
    EXPECT_FALSE(server.isValid());

    ASSERT_TRUE(server.bindAndListen("127.0.0.1", 1));
    std::int64_t const start = NetTest::nowMs();
    // A negative time-out returns at once when no client is waiting, while the 50 further down
    // waits that long before giving null.
    EXPECT_EQ(nullptr, server.acceptClient(-1)); // only a waiting client, no wait
    EXPECT_LT(NetTest::nowMs() - start, 50);
    EXPECT_EQ(nullptr, server.acceptClient(50));
}

TEST(ZySocketClient, RetryAfterATimedOutConnectSucceeds)
{
    NetTest::FullListener full;
    CZySocketClient client;
    EXPECT_FALSE(client.connect(full.port, "127.0.0.1", 50));
    EXPECT_EQ(ETIMEDOUT, errno);
    NetTest::Listener listening;
    // A timed-out connect must leave the client object fit for another attempt, here to a port
    // that does accept.
    EXPECT_TRUE(client.connect(listening.port, "127.0.0.1", 1000));
}

TEST(ZySocketServer, InitServerListensOnLoopbackOnly)
{
    CZySocketServer server(0, true);
    ASSERT_TRUE(server.initServer());
    EXPECT_TRUE(server.initServer()); // already listening
    ZySocket::CZyIPv4Endpoint name;
    ASSERT_TRUE(server.getListener()->getLocalName(name));
    EXPECT_EQ(0x7F000001u, name.getAddress());
    CZySocketClient client(server.getBoundPort(), "127.0.0.1", 1000);
    EXPECT_TRUE(client.isConnected());
    // The client is already in the backlog, so a wait of 0 is enough to get it.
    CZySocket* accepted = server.acceptClient(0);
    ASSERT_NE(nullptr, accepted);
    EXPECT_TRUE(accepted->isConnected());
}

TEST(ZySocketClient, ConnectToADeadPortFailsAndUsesTheLocalPort)
{
    NetTest::DeadPort dead;
    // The constructor reports failure only through isConnected().
    CZySocketClient refused(dead.port, "127.0.0.1", 1000);
    EXPECT_FALSE(refused.isConnected());

    CZySocketServer server(0, true);
    ASSERT_TRUE(server.bindAndListen("127.0.0.1", 2));
    NetTest::DeadPort local; // a free port number for the client's own end
    // The number is kept before the descriptor is closed, because the client can bind the port
    // only once it is free. Setting fd to -1 marks it as gone, as its number may be given to the
    // next socket opened.
    int const localPort = local.port;
    ::close(local.fd);
    local.fd = -1;
    CZySocketClient bound(server.getBoundPort(), "127.0.0.1", 1000, localPort);
    ASSERT_TRUE(bound.isConnected());
    ZySocket::CZyIPv4Endpoint name;
    ASSERT_TRUE(bound.getLocalName(name));
    EXPECT_EQ(localPort, name.getPort());
}

TEST(ZySocketUnblocker, RestoresTheModeAndErrno)
{
    CZySocket socket;
    ASSERT_TRUE(ZySocket::isBlocking(socket.getDescriptor()));
    {
        SZySocketUnblocker unblock(socket);
        EXPECT_FALSE(ZySocket::isBlocking(socket.getDescriptor()));
        // Set inside the scope to stand for a failed socket call. Restoring the mode on leaving
        // must not overwrite it, or the caller would lose the reason for the failure.
        errno = ENOTCONN;
    }
    EXPECT_EQ(ENOTCONN, errno);
    EXPECT_TRUE(ZySocket::isBlocking(socket.getDescriptor()));
}
