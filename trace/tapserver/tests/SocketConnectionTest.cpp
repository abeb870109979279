// The socket connection to the PC tool, with a real loopback client.
#include "HostProcess.hpp"

#include <tapserver/ZyTraceServer.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(SocketTraceConnection, AcceptsOneToolAtATimeAndNoticesItLeaving)
{
    CZySocketTraceConnection connection(0);
    ASSERT_TRUE(connection.initialize());
    EXPECT_TRUE(connection.isInitialized());
    const int port = connection.getBoundPort();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(connection.establish(-1)); // nobody waiting
    EXPECT_FALSE(connection.isEstablished());
    EXPECT_EQ(&CZyNullStream::INSTANCE, &connection.getStream());

    for (int round = 0; round < 2; ++round)
    {
        const int tool = connectTo(port);
        ASSERT_GE(tool, 0);
        ASSERT_TRUE(connection.establish(2000)) << round;
        EXPECT_TRUE(connection.isEstablished());
        EXPECT_FALSE(connection.establish(100)); // already established

        IZyIOStream& stream = connection.getStream();
        EXPECT_EQ(3u, stream.doWrite("abc", 3));
        char got[8] = {};
        ASSERT_EQ(3, recv(tool, got, sizeof got, 0));
        EXPECT_EQ(0, memcmp(got, "abc", 3));
        ASSERT_EQ(2, send(tool, "xy", 2, 0));
        ASSERT_TRUE(stream.waitToRead(2000));
        char in[2] = {};
        EXPECT_EQ(1u, stream.doRead(in, 1));
        EXPECT_EQ(1u, stream.doRead(in + 1, 1));
        EXPECT_EQ(0, memcmp(in, "xy", 2));

        // The tool leaves: the next read fails and the connection is down.
        close(tool);
        stream.waitToRead(2000);
        EXPECT_EQ(0u, stream.doRead(in, 1));
        EXPECT_FALSE(connection.isEstablished()) << round;
    }
}
