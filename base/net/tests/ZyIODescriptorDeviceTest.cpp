// Blocking transfers of the descriptor device over a pipe.
#include <corekit_net/ZyIODescriptorDevice.hpp>
#include <corekit_net/ZyIOPipe.hpp>

#include "NetTestUtil.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
struct PipeDevices : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(ZyIO::Pipe::create(fds));
        a.assign(fds[0]);
        b.assign(fds[1]);
    }
    void TearDown() override
    {
        a.close();
        b.close();
    }

    int fds[2] = {-1, -1};
    ZyIO::DescriptorDevice a, b;
};
} // namespace

TEST_F(PipeDevices, BothEndsReadAndWrite)
{
    ZyIO::error_code ec = 99;
    b.write_all("ping", 4, ec);
    EXPECT_EQ(0, ec);
    char in[4];
    a.read_all(in, 4, ec);
    EXPECT_EQ(0, ec);
    EXPECT_EQ(0, std::memcmp(in, "ping", 4));
    EXPECT_EQ(4u, a.write_some("pong", 4, ec));
    EXPECT_EQ(0, ec);
    EXPECT_EQ(4u, b.read_some(in, 4, ec));
    EXPECT_EQ(0, ec);
}

TEST_F(PipeDevices, WriterClosingHalfWayGivesEndOfStream)
{
    ZyIO::error_code ec = 99;
    b.write_all("half", 4, ec);
    EXPECT_EQ(0, b.close());
    EXPECT_EQ(-1, b.getDescriptor());
    char in[8];
    a.read_all(in, 8, ec);
    EXPECT_EQ(-1, ec);
    EXPECT_EQ(0u, a.read_some(in, 8, ec));
    EXPECT_EQ(-1, ec);
}

TEST_F(PipeDevices, FailuresAreMappedAndNullBuffersRefused)
{
    ZyIO::error_code ec = 0;
    ZyIO::DescriptorDevice closed;
    char in[4];
    EXPECT_EQ(0u, closed.read_some(in, 4, ec));
    EXPECT_EQ(EBADF, ec);
    closed.write_all("x", 1, ec);
    EXPECT_EQ(EBADF, ec);

    a.close();
    b.write_all("x", 1, ec); // the peer is gone: EPIPE, no signal
    EXPECT_EQ(EPIPE, ec);

    NetTest::ExpectAssertions quiet(4);
    for (unsigned int size : {0u, 4u})
    {
        ec = 0;
        b.read_all(size == 0 ? in : nullptr, size, ec);
        EXPECT_EQ(EINVAL, ec);
        ec = 0;
        b.write_all(size == 0 ? in : nullptr, size, ec);
        EXPECT_EQ(EINVAL, ec);
    }
    EXPECT_EQ(4u, quiet.occurred());
}

TEST(ZyIOPipe, DestroyClosesBothEnds)
{
    int fds[2];
    ASSERT_TRUE(ZyIO::Pipe::create(fds));
    int const first = fds[0];
    ZyIO::Pipe::destroy(fds);
    EXPECT_EQ(-1, fds[0]);
    EXPECT_EQ(-1, fds[1]);
    EXPECT_EQ(-1, ::fcntl(first, F_GETFD));
}
