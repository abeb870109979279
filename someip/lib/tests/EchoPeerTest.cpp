// someip-echo-peer, the benchmark's far end, as a process of its own: its
// options, its SOME/IP echo and its raw echoes, and its end on SIGTERM.
#include "TransportTestKit.hpp"

#include <plat/test/World.hpp>
#include <someip/test/PortReservation.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

using namespace someip_test;

namespace
{

// Runs the echo peer as a separate process and judges it only from outside, by exit status, its
// ready line and the bytes it returns. The first test needs just the exit statuses. The second
// writes a configuration, waits for the ready line to learn the raw ports, exchanges one message
// by each echo path and then ends the process by signal.
TEST(EchoPeer, OptionsUsage)
{
    plat::test::World world;
    struct Case
    {
        std::vector<std::string> args;
        int status;
    };
    // Command line mistakes give 2, as does having no arguments; 65536 is one past the largest
    // 16-bit service id. A well-formed command line naming a file that does not exist gives 1.
    const Case cases[] = {
        {{"-h"}, 0}, {{"--bogus"}, 2},
        {{"-c"}, 2}, {{"-c", "x", "--service", "65536"}, 2},
        {{}, 2},     {{"-c", world.dir() + "/missing.conf"}, 1},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> argv = {plat::test::World::binary("someip-echo-peer")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = world.spawn("local", argv);
        const int status = p->wait(plat::test::scaledTimeout(10000));
        ASSERT_TRUE(WIFEXITED(status)) << argv.back();
        EXPECT_EQ(WEXITSTATUS(status), c.status) << argv.back();
    }
}

TEST(EchoPeer, EchoesOverSomeIPAndRawAndEndsOnSigterm)
{
    plat::test::World world;
    SomeIP::test::PortReservation tcp, udp;
    const std::string conf = world.dir() + "/echo.conf";
    // 4660 is 0x1234, the service id that starts the request below. The temporary stream closes at
    // the end of this statement, so the file is complete before the peer starts.
    std::ofstream(conf) << "4660 1 127.0.0.1 " << tcp.port() << " 127.0.0.1 " << udp.port() << " 0.0.0.0 0\n";
    auto peer = world.spawn("local", {plat::test::World::binary("someip-echo-peer"), "-c", conf});
    std::string line;
    ASSERT_TRUE(peer->expect("ready ", &line, plat::test::scaledTimeout(10000)));
    unsigned int rawUdp = 0, rawTcp = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "ready raw-udp=%u raw-tcp=%u", &rawUdp, &rawTcp), 2) << line;

    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A timeout or a failed receive gives empty bytes, which then fail the caller's comparison.
    auto exchange = [&](uint16_t port, const Bytes& out)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = loopbackIP();
        to.sin_port = htons(port);
        EXPECT_EQ(sendto(s, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(out.size()));
        pollfd p{s, POLLIN, 0};
        Bytes in(2048);
        if (poll(&p, 1, plat::test::scaledTimeout(5000)) != 1)
            return Bytes();
        const ssize_t n = recv(s, in.data(), in.size(), 0);
        return Bytes(in.begin(), in.begin() + (n > 0 ? n : 0));
    };
    // The length field 0x0B counts the 8 header bytes behind it plus 3 of payload, so the message
    // has 19 bytes. The response differs only in its type byte, 0x80 for 0x00.
    const Bytes request = {0x12, 0x34, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x0A,
                           0x00, 0x05, 0x01, 0x01, 0x00, 0x00, 0xC1, 0xC2, 0xC3};
    const Bytes response = {0x12, 0x34, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x0A,
                            0x00, 0x05, 0x01, 0x01, 0x80, 0x00, 0xC1, 0xC2, 0xC3};
    EXPECT_EQ(exchange(udp.port(), request), response);
    // The unchanged type byte tells the raw echo from the SOME/IP one.
    EXPECT_EQ(exchange(static_cast<uint16_t>(rawUdp), request), request);
    close(s);

    const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = loopbackIP();
    to.sin_port = htons(static_cast<uint16_t>(rawTcp));
    ASSERT_EQ(connect(t, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(writeAll(t, request));
    EXPECT_EQ(readN(t, request.size(), plat::test::scaledTimeout(5000)), request);
    close(t);

    ASSERT_TRUE(peer->kill(SIGTERM));
    const int status = peer->wait(plat::test::scaledTimeout(10000));
    // Death by the signal's default action would fail here; the peer must exit by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
