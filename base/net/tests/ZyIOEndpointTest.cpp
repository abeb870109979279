// Endpoints, error codes and scatter/gather helpers: fixed forms.
#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOErrorCode.hpp>
#include <corekit_net/ZyIOPipe.hpp>

#include "NetTestUtil.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using ZyIO::IPv4::Endpoint;

TEST(ZyIOEndpoint, ToStringFormatsDottedAddressAndHostPort)
{
    struct Case
    {
        unsigned int address;
        int port;
        char const* text;
    } const cases[] = {
        {0xC0A8010Au, 3744, "192.168.1.10:3744"},
        {0x7F000001u, 65535, "127.0.0.1:65535"},
        {0xFFFFFFFFu, 1, "255.255.255.255:1"},
    };
    for (Case const& c : cases)
    {
        char buffer[Endpoint::STRING_SIZE];
        EXPECT_STREQ(c.text, Endpoint(static_cast<int>(c.address), c.port).toString(buffer));
    }
    char buffer[Endpoint::STRING_SIZE];
    EXPECT_STREQ("0.0.0.0:0", Endpoint().toString(buffer));
}

TEST(ZyIOEndpoint, HasThePlatformIPv4LayoutInNetworkOrder)
{
    Endpoint e(0xC0A8010A, 3744);
    unsigned char const* raw = reinterpret_cast<unsigned char const*>(e.data());
    // family (host order), port 0x0EA0 and address, both in network order, zero padding.
    unsigned char const expected[16] = {AF_INET, 0, 0x0E, 0xA0, 192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(expected, raw, 16));
    EXPECT_EQ(16u, static_cast<unsigned int>(e.size()));
    EXPECT_EQ(3744, e.getPort());
    EXPECT_EQ(0xC0A8010Au, e.getAddress());
}

TEST(ZyIOEndpoint, ParsesAddressColonPort)
{
    struct Case
    {
        char const* text;
        int family;
        unsigned int address;
        int port;
    } const cases[] = {
        {"10.0.0.1:80", AF_INET, 0x0A000001u, 80},
        {"127.0.0.1:0", AF_INET, 0x7F000001u, 0},
        {"10.0.0.1", 0, 0, 0}, // no colon: all zero
        {"", 0, 0, 0},
        {"1.2.3.4:65000trailing", AF_INET, 0x01020304u, 65000},
    };
    for (Case const& c : cases)
    {
        Endpoint e(c.text);
        EXPECT_EQ(c.family, e.family()) << c.text;
        EXPECT_EQ(c.address, e.getAddress()) << c.text;
        EXPECT_EQ(c.port, e.getPort()) << c.text;
    }
    // Only 31 characters take part: a colon beyond them is not seen.
    std::string longText(40, '1');
    longText += ":80";
    EXPECT_EQ(0, Endpoint(longText.c_str()).family());

    NetTest::ExpectAssertions quiet(1);
    EXPECT_EQ(0, Endpoint(static_cast<char const*>(nullptr)).family());
    EXPECT_EQ(1u, quiet.occurred());
}

TEST(ZyIOEndpoint, LocalEndpointKeepsPathLimits)
{
    std::string const path103(103, 'p');
    ZyIO::Unix::Endpoint ok(path103.c_str());
    EXPECT_EQ(AF_UNIX, ok.family());
    EXPECT_STREQ(path103.c_str(), ok.getPath());
    EXPECT_FALSE(ok.isAbstract());

    std::string abstract101(1, '\0');
    abstract101 += std::string(101, 'a');
    ZyIO::Unix::Endpoint abs(abstract101.c_str());
    EXPECT_TRUE(abs.isAbstract());
    EXPECT_STREQ(abstract101.c_str() + 1, abs.getPath());

    NetTest::ExpectAssertions quiet(3);
    std::string const path104(104, 'p');
    std::string abstract102(1, '\0');
    abstract102 += std::string(102, 'a');
    // Refused names never bind: their length is 0, so bind fails with EINVAL
    // instead of choosing an automatic name.
    for (char const* refused : {path104.c_str(), abstract102.c_str(), static_cast<char const*>(nullptr)})
    {
        ZyIO::Unix::Endpoint e(refused);
        EXPECT_EQ(0u, static_cast<unsigned int>(e.size()));
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(-1, ::bind(fd, e.data(), e.size()));
        EXPECT_EQ(EINVAL, errno);
        ::close(fd);
    }
    EXPECT_EQ(3u, quiet.occurred());
}

TEST(ZyIOEndpoint, AbstractLocalEndpointConnects)
{
    std::string name(1, '\0');
    name += "corekit_net_test_" + std::to_string(::getpid());
    ZyIO::Unix::Endpoint e(name.c_str());
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(0, ::bind(server, e.data(), e.size()));
    ASSERT_EQ(0, ::listen(server, 1));
    int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(0, ::connect(client, e.data(), e.size()));
    ::close(client);
    ::close(server);
}

TEST(ZyIOErrorCode, MapsListedErrnoValuesAndNothingElse)
{
    using ZyIO::ZyPrivate::to_error_code;
    int const passed[] = {EINTR, EBADF,       EAGAIN,     EACCES,  EINVAL,   EMFILE,
                          EPIPE, EINPROGRESS, ECONNRESET, EISCONN, ENOTCONN, ECONNREFUSED};
    for (int e : passed)
    {
        EXPECT_EQ(e, to_error_code(e));
    }
    for (int e : {ETIMEDOUT, ENOENT, ECONNABORTED, ENOMEM, EHOSTUNREACH})
    {
        EXPECT_EQ(-2, to_error_code(e)) << e;
    }
}

TEST(ZyIOErrorCode, ReadAndWriteResultsGiveTheirCodes)
{
    using namespace ZyIO::ZyPrivate;
    errno = ECONNRESET;
    EXPECT_EQ(0, get_read_some_error_code(5));
    EXPECT_EQ(-1, get_read_some_error_code(0));
    EXPECT_EQ(ECONNRESET, get_read_some_error_code(-1));
    EXPECT_EQ(0, get_read_all_error_code(0, 8, 8));
    EXPECT_EQ(-1, get_read_all_error_code(0, 3, 8));
    EXPECT_EQ(ECONNRESET, get_read_all_error_code(-1, 3, 8));
    EXPECT_EQ(0, get_write_some_error_code(0));
    EXPECT_EQ(ECONNRESET, get_write_some_error_code(-1));
    EXPECT_EQ(0, get_write_all_error_code(8, 8));
    EXPECT_EQ(ECONNRESET, get_write_all_error_code(3, 8));
    // A short write is never success, even when errno says nothing.
    errno = 0;
    EXPECT_EQ(-2, get_write_all_error_code(3, 8));
}

TEST(ZyIOIovec, TotalLengthAndAdvance)
{
    char a[10], b[10], c[4];
    iovec base[3] = {{a, 10}, {b, 10}, {c, 4}};
    EXPECT_EQ(24u, ZyIO::calculate_total_length(base, 3));
    EXPECT_EQ(0u, ZyIO::calculate_total_length(nullptr, 3));
    EXPECT_EQ(0u, ZyIO::calculate_total_length(base, 0));

    struct Case
    {
        unsigned int consumed;
        unsigned int count; // entries left
        int first;          // index of the first entry left
        char* firstBase;
        unsigned int firstLength;
    } const cases[] = {
        {0, 3, 0, a, 10}, {5, 3, 0, a + 5, 5},    {10, 2, 1, b, 10},       {15, 2, 1, b + 5, 5},
        {20, 1, 2, c, 4}, {24, 0, 3, nullptr, 0}, {100, 0, 3, nullptr, 0},
    };
    for (Case const& k : cases)
    {
        iovec v[3] = {{a, 10}, {b, 10}, {c, 4}};
        iovec* p = v;
        unsigned int count = 3;
        ZyIO::adopt_iov_pointers(p, count, k.consumed);
        EXPECT_EQ(k.count, count) << k.consumed;
        EXPECT_EQ(v + k.first, p) << k.consumed;
        if (count > 0)
        {
            EXPECT_EQ(k.firstBase, p->iov_base) << k.consumed;
            EXPECT_EQ(k.firstLength, p->iov_len) << k.consumed;
            // Entries after the first are untouched.
            for (unsigned int i = 1; i < count; ++i)
            {
                EXPECT_EQ(base[k.first + i].iov_base, p[i].iov_base);
                EXPECT_EQ(base[k.first + i].iov_len, p[i].iov_len);
            }
        }
    }
    iovec* none = base;
    unsigned int zero = 0;
    ZyIO::adopt_iov_pointers(none, zero, 5);
    EXPECT_EQ(base, none);
}
