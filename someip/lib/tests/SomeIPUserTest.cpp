// someip-user in a process of its own, driven by lines and answered by the
// test playing the discovery daemon with written-out bytes.
#include "LocalSDWire.hpp"

#include <plat/test/World.hpp>
#include <someip/test/PortReservation.hpp>

#include <fstream>
#include <sys/wait.h>

using namespace someip_test;

namespace
{

Bytes loopbackEndpoint(uint16_t port)
{
    return {0x7F, 0x00, 0x00, 0x01, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port), 0, 0};
}

Bytes nextUserRequest(int fd)
{
    return nextSomeIPMessage(fd, plat::test::scaledTimeout(5000));
}

TEST(SomeIPUser, Options)
{
    plat::test::World world;
    struct Case
    {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--help"}, 0}, {{"-x"}, 2}, {{"-c"}, 2}, {{}, 2}, {{"-c", world.dir() + "/none.conf"}, 1},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> argv = {plat::test::World::binary("someip-user")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = world.spawn("local", argv);
        std::string first;
        if (c.status == 0)
        {
            EXPECT_TRUE(p->readLine(first));
            EXPECT_EQ(first.rfind("usage: someip-user", 0), 0u) << first;
        }
        const int status = p->wait(plat::test::scaledTimeout(10000));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

TEST(SomeIPUser, ServesSearchesAndSubscribesThroughTheDaemon)
{
    plat::test::World world;
    SomeIP::test::PortReservation tcp, udp, sdPort;
    const std::string conf = world.dir() + "/user.conf";
    std::ofstream(conf) << "4660 1 127.0.0.1 " << tcp.port() << " 127.0.0.1 " << udp.port() << " 0.0.0.0 0\n"
                        << "65535 65535 127.0.0.1 " << sdPort.port() << " 0.0.0.0 0 0.0.0.0 0\n";
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at;
    SomeIP::init(at, loopbackIP(), sdPort.netPort());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    auto user = world.spawn("local", {plat::test::World::binary("someip-user"), "-c", conf});
    ASSERT_TRUE(user->expect("ready", nullptr, plat::test::scaledTimeout(10000)));
    ASSERT_TRUE(user->writeLine("offer 4660 1"));
    const int daemon = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(daemon, 0);
    const Bytes config = cat({{0x34, 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              loopbackEndpoint(tcp.port()),
                              loopbackEndpoint(udp.port()),
                              Bytes(8, 0)});
    EXPECT_EQ(nextUserRequest(daemon), sdMessage(19, 1, 0, 0x00, config));

    // A subscriber over UDP, accepted: connected and acknowledged.
    const int events = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self;
    SomeIP::init(self, loopbackIP(), 0);
    socklen_t len = sizeof self;
    ASSERT_EQ(bind(events, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    ASSERT_EQ(getsockname(events, reinterpret_cast<sockaddr*>(&self), &len), 0);
    const uint16_t eventPort = ntohs(self.sin_port);
    const Bytes group = {0x34, 0x12, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00};
    ASSERT_TRUE(
        writeAll(daemon, sdMessage(15, 0, 0x0300, 0x02, cat({group, loopbackEndpoint(eventPort), Bytes(8, 0)}))));
    std::string line;
    ASSERT_TRUE(user->expect("subscriber ", &line));
    EXPECT_EQ(line, "subscriber 768 16 127.0.0.1:" + std::to_string(eventPort) + " 0.0.0.0:0");
    EXPECT_EQ(nextUserRequest(daemon), sdMessage(17, 1, 0x0300, 0x00, Bytes(8, 0)));
    ASSERT_TRUE(user->writeLine("event 4660 1 32769 aabb"));
    const Bytes note = readN(events, 18);
    ASSERT_EQ(note.size(), 18u);
    EXPECT_EQ(note[2], 0x80);
    EXPECT_EQ(note[3], 0x01);
    EXPECT_EQ(note[14], 0x02);
    EXPECT_EQ(note[16], 0xAA);

    // Rejected once the policy says so.
    ASSERT_TRUE(user->writeLine("reject"));
    ASSERT_TRUE(user->expect("policy reject"));
    ASSERT_TRUE(
        writeAll(daemon, sdMessage(15, 0, 0x0301, 0x02, cat({group, loopbackEndpoint(eventPort), Bytes(8, 0)}))));
    ASSERT_TRUE(user->expect("subscriber 769 ", &line));
    EXPECT_EQ(nextUserRequest(daemon), sdMessage(18, 1, 0x0301, 0x00, {}));

    // A search answered with its own server, connected and called.
    ASSERT_TRUE(user->writeLine("find 4660 1 1 0"));
    EXPECT_EQ(nextUserRequest(daemon),
              sdMessage(20, 1, 2, 0x00, {0x34, 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(writeAll(daemon, sdMessage(22, 0, 2, 0x02, cat({{0x00, 0x00, 0x00, 0x24}, config}))));
    ASSERT_TRUE(user->expect("resolved ", &line));
    EXPECT_EQ(line,
              "resolved 4660 1 127.0.0.1:" + std::to_string(tcp.port()) + " 127.0.0.1:" + std::to_string(udp.port()));
    ASSERT_TRUE(user->writeLine("connect 4660 1"));
    ASSERT_TRUE(user->expect("connected ", &line));
    EXPECT_EQ(line, "connected 4660 1");
    ASSERT_TRUE(user->writeLine("call 4660 66 0102"));
    ASSERT_TRUE(user->expect("response ", &line));
    EXPECT_EQ(line, "response 4660 66 0102");

    // Its own subscription, over both of its connections, acknowledged.
    ASSERT_TRUE(user->writeLine("subscribe 4660 16"));
    const Bytes sub = nextUserRequest(daemon);
    ASSERT_EQ(sub.size(), 16u + 24u);
    EXPECT_EQ(Bytes(sub.begin() + 16, sub.begin() + 24), group);
    EXPECT_NE(sub[16 + 12], 0); // the TCP endpoint's port
    EXPECT_NE(sub[16 + 20], 0); // the UDP endpoint's port
    ASSERT_TRUE(
        writeAll(daemon, sdMessage(17, 0x0100, static_cast<uint16_t>(sub[10] << 8 | sub[11]), 0x02, Bytes(8, 0))));
    ASSERT_TRUE(user->expect("ack ", &line));
    EXPECT_EQ(line, "ack 16 4660 1");
    ASSERT_TRUE(writeAll(daemon, sdMessage(2, 0, 2, 0x02, {})));
    ASSERT_TRUE(user->expect("stopped ", &line));
    EXPECT_EQ(line, "stopped 4660 1");
    close(events);
    close(daemon);
    close(listener);
}

} // namespace
