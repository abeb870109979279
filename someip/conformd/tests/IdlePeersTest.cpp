// The TCP listeners of someip_finderd and someip_conformd against peers that
// never finish: idle ones while descriptors run short, and ones that begin a
// message and never end it. One host of a NetLab, the daemons' descriptors
// limited by prlimit.
#include "ConformdPrograms.hpp"

#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

using conformd_test::startLines;
using conformd_test::stopped;
using plat::test::Process;
using plat::test::World;
using SomeIP::test::NetLab;

const char* const kConf = "65535 65535 127.0.0.1 56790 10.209.0.1 30490 239.255.77.1 30490\n"
                          "257 1 10.209.0.1 30601 10.209.0.1 30602 239.255.77.2 30603\n"
                          "C 257 1 2 10.209.0.1 0 10.209.0.1 0\n";

struct Port
{
    const char* ip;
    uint16_t port;
};
const Port kDaemonPort = {"127.0.0.1", 56790};
const Port kServicePort = {"10.209.0.1", 30601};

class ConformdIdlePeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lab = std::make_unique<NetLab>(1);
        if (!lab->error().empty())
            GTEST_SKIP() << lab->error();
        conf = world.dir() + "/host.conf";
        std::ofstream(conf) << kConf;
    }
    void TearDown() override
    {
        for (int fd : peers)
            ::close(fd);
        if (probe)
        {
            probe->writeLine("quit");
            EXPECT_EQ(probe->wait(plat::test::scaledTimeout(10000)), 0);
        }
        if (service && service->running())
        {
            EXPECT_EQ(stopped(*service), 0);
        }
    }

    // Both daemons with at most 128 descriptors; env: settings before them.
    void startDaemons(const std::vector<std::string>& env = {})
    {
        std::vector<std::string> head = {"/usr/bin/env"};
        head.insert(head.end(), env.begin(), env.end());
        head.insert(head.end(), {"/usr/bin/prlimit", "--nofile=128:128", "--"});
        auto limited = [&](std::vector<std::string> argv)
        {
            argv.insert(argv.begin(), head.begin(), head.end());
            return lab->wrap(1, argv);
        };
        daemon = world.spawn("local", limited({World::binary("someip_finderd"), "-c", conf}));
        ASSERT_TRUE(conformd_test::daemonListens(*lab, 1));
        service =
            world.spawn("local", limited({World::binary(conformd_test::kConformdProgram), "-c", conf, "-i", "1"}));
        ASSERT_EQ(startLines(*service), (std::vector<std::string>{"instanceId = 1", "Config loaded 1"}));
        // Its listener is opened in the service's loop after the line.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < until)
        {
            fd = connectTo(kServicePort);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    // A connected socket of the host's namespace, or -1.
    int connectTo(const Port& to)
    {
        NetLab::Inside in(*lab, 1);
        if (!in.ok())
            return -1;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to.port);
        inet_pton(AF_INET, to.ip, &a.sin_addr);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Peers that connect and send nothing, half to each listener.
    void addIdlePeers(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const int fd = connectTo(i % 2 ? kDaemonPort : kServicePort);
            ASSERT_GE(fd, 0) << i;
            peers.push_back(fd);
        }
    }
    void expectAnswer(const std::string& command, const std::string& method, const std::string& values)
    {
        ASSERT_TRUE(probe->writeLine(command));
        std::string line;
        ASSERT_TRUE(probe->expect("answer " + method + " ", &line)) << command;
        EXPECT_NE(line.find(" " + values + " over="), std::string::npos) << line;
    }

    std::unique_ptr<NetLab> lab;
    World world;
    std::string conf;
    std::unique_ptr<Process> daemon, service, probe;
    std::vector<int> peers;
};

// Idle peers give their descriptors up to a client that talks: with 1000 of
// them queued at both listeners, a new client finds the service through the
// daemon and calls it over UDP and TCP, and keeps doing so as more arrive.
TEST_F(ConformdIdlePeers, AClientResolvesAndCallsBesideAThousandIdlePeers)
{
    startDaemons();
    addIdlePeers(1000);
    probe = world.spawn("local", lab->wrap(1, {World::binary("someip-etsprobe"), "-c", conf, "-i", "1"}));
    ASSERT_TRUE(probe->expect("ready"));
    ASSERT_TRUE(probe->writeLine("connect"));
    ASSERT_TRUE(probe->expect("connected"));
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        expectAnswer("call echoUINT8 5", "echoUINT8", "5");
        expectAnswer("tcp echoUINT8RELIABLE 9", "echoUINT8RELIABLE", "9");
        addIdlePeers(200);
    }
}

// A message begun and never ended is closed after the stall bound (short
// here), a length no message has at once; the peer sees its end.
TEST_F(ConformdIdlePeers, PeersThatNeverEndAMessageAreClosed)
{
    startDaemons({"ZY_NET_STALL_TIMEOUT_MS=300"});
    const std::vector<unsigned char> header = {0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10,
                                               0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00};
    std::vector<unsigned char> huge = header;
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    struct Case
    {
        const char* name;
        std::vector<unsigned char> sent;
    } cases[] = {
        {"half a header", std::vector<unsigned char>(header.begin(), header.begin() + 8)},
        {"a header without its payload", header},
        {"length 0xFFFFFFFF", huge},
        {"zero bytes of no message", std::vector<unsigned char>(40, 0x00)},
    };
    for (const Port& to : {kDaemonPort, kServicePort})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " to port " + std::to_string(to.port));
            const int fd = connectTo(to);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
            // The daemon's cookies may come first; the end follows them.
            bool ended = false;
            for (;;)
            {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, plat::test::scaledTimeout(10000)) != 1)
                    break;
                unsigned char buf[256];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                {
                    ended = true;
                    break;
                }
            }
            EXPECT_TRUE(ended);
            ::close(fd);
        }
    }
}

} // namespace
