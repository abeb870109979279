// The connection and channel services with pcbridge-pc on the PC side and
// unit-side processes.
#include "BridgeFixture.hpp"

#include <sbclient/SBClient.h>
#include <svclink/DSIHandshake.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace pcbtest;
using plat::test::World;

TEST_F(PcBridgeDaemon, ConnectionServiceCarriesMessagesBothWays)
{
    start();
    int pid = 0, chid = 0;
    auto echo = echoServer(&pid, &chid);
    std::string const port = std::to_string(connPort);
    struct Case
    {
        std::vector<std::string> args;
        std::string reply;
    } const cases[] = {
        {{"hello"}, "reply kind=2 status=5 len=5 data=hello zeros=0"},
        // A 200 KiB message takes a buffer of its own.
        {{"-", "--size", "204800"}, "reply kind=2 status=204800 len=204800 data="},
        // The server answers 2 bytes of 10: the rest is zeros.
        {{"shortabc", "--dst", "10"}, "reply kind=2 status=0 len=10 data=ok zeros=8"},
    };
    for (Case const& c : cases)
    {
        std::vector<std::string> argv = {pc(), "send", port, std::to_string(pid), std::to_string(chid)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = spawn(argv);
        std::string line;
        ASSERT_TRUE(p->expect("open ", &line));
        EXPECT_EQ(line, "open status=0 node=0");
        ASSERT_TRUE(p->expect("reply ", &line));
        EXPECT_EQ(line.substr(0, c.reply.size()), c.reply);
        EXPECT_EQ(p->wait(), 0);
    }
    // No such process: status -1 and a close.
    auto p = spawn({pc(), "send", port, "999999", "1", "x"});
    std::string line;
    ASSERT_TRUE(p->expect("open ", &line));
    EXPECT_EQ(line, "open status=-1 node=0");
    ASSERT_TRUE(p->readLine(line));
    EXPECT_EQ(line, "closed");
}

TEST_F(PcBridgeDaemon, ChannelServiceAnswersByThePcKind)
{
    start();
    struct Case
    {
        char const* mode;
        std::string client; // the unit client's outcome of "send hello 8"
    } const cases[] = {
        {"echo", "status 0 errno 0 reply hello###"},
        {"short", "status 0 errno 0 reply he######"}, // the PC answers 2 bytes
        {"err22", "status -1 errno 22 reply ########"},
        {"badkind", "status -1 errno 38 reply ########"},
    };
    for (Case const& c : cases)
    {
        auto server = spawn({pc(), "serve", std::to_string(chanPort), "--mode", c.mode, "--node", "4660"});
        std::string line;
        ASSERT_TRUE(server->expect("proxy ", &line));
        int ppid = 0, pchid = 0, st = -1;
        ASSERT_EQ(sscanf(line.c_str(), "proxy pid=%d chid=%d status=%d", &ppid, &pchid, &st), 3);
        EXPECT_EQ(ppid, daemon->pid());
        auto client = spawn({World::binary("pcbridge_client"), std::to_string(ppid), std::to_string(pchid)});
        ASSERT_TRUE(client->expect("attached"));
        ASSERT_TRUE(client->writeLine("send hello 8"));
        ASSERT_TRUE(server->expect("message ", &line));
        EXPECT_EQ(line, "message kind=1 status=0 nd=4660 msglen=0 srcmsglen=5 dstmsglen=8 data=hello") << c.mode;
        ASSERT_TRUE(client->expect("status ", &line));
        EXPECT_EQ(line, c.client) << c.mode;
    }
}

TEST_F(PcBridgeDaemon, PulsesReachThePcAndItsLeavingEndsTheBridge)
{
    start();
    auto server = spawn({pc(), "serve", std::to_string(chanPort)});
    std::string line;
    ASSERT_TRUE(server->expect("proxy ", &line));
    int ppid = 0, pchid = 0, st = -1;
    ASSERT_EQ(sscanf(line.c_str(), "proxy pid=%d chid=%d status=%d", &ppid, &pchid, &st), 3);
    auto client = spawn({World::binary("pcbridge_client"), std::to_string(ppid), std::to_string(pchid)});
    ASSERT_TRUE(client->expect("attached"));
    ASSERT_TRUE(client->writeLine("pulse 5 77"));
    ASSERT_TRUE(server->expect("pulse ", &line));
    EXPECT_EQ(line, "pulse code=5 value=77 size=72 zero=1");

    server->kill(SIGKILL);
    server->wait();
    // The bridge sees the PC gone at its next receive time-out (5 s).
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i)
    {
        gone = status().find("\nChannel\n") == std::string::npos;
        if (!gone)
        {
            ASSERT_TRUE(daemon->running());
            // The bridge's own log line is the event waited for.
            gone = slogHas("socket disconnected");
            if (!gone)
            {
                usleep(100 * 1000);
            }
        }
    }
    ASSERT_TRUE(gone);
    ASSERT_TRUE(client->writeLine("send hello 8"));
    ASSERT_TRUE(client->expect("status ", &line));
    EXPECT_EQ(line.substr(0, 10), "status -1 ");
}

TEST_F(PcBridgeDaemon, ConnectRequestsGetTheProxyAddressing)
{
    start();
    int pid = 0, chid = 0;
    auto echo = echoServer(&pid, &chid);
    // Two PC channels of PC process 500: the master 7 and the sub channel 8.
    int proxy[2] = {0, 0};
    std::unique_ptr<plat::test::Process> servers[2];
    for (int i = 0; i < 2; ++i)
    {
        servers[i] = spawn({pc(), "serve", std::to_string(chanPort), "--pid", "500", "--chid", std::to_string(7 + i)});
        std::string line;
        ASSERT_TRUE(servers[i]->expect("proxy ", &line));
        int ppid = 0, st = 0;
        ASSERT_EQ(sscanf(line.c_str(), "proxy pid=%d chid=%d status=%d", &ppid, &proxy[i], &st), 3);
    }
    auto p = spawn({
        pc(),
        "send",
        std::to_string(connPort),
        std::to_string(pid),
        std::to_string(chid),
        "-",
        "--dsi",
        "--connect",
        "7,8,500",
    });
    std::string line;
    ASSERT_TRUE(echo->expect("connect ", &line));
    char want[128];
    snprintf(want, sizeof want, "connect master=%d sub=%d pid=%d nd=0", proxy[0], proxy[1], daemon->pid());
    EXPECT_EQ(line, want);
    EXPECT_EQ(p->wait(), 0);
}

// A libsvclink connect request, built by libsvclink, from a PC client whose
// two channels are proxied, reaches a real libsvclink server: the server
// takes it only when the addressing names the sender (the bridge) itself.
TEST_F(PcBridgeDaemon, LibsvclinkConnectThroughTheBridge)
{
    auto registry = spawn({World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
    ASSERT_TRUE(waitForPath("/srv/nameregistry"));
    auto server = spawn({World::binary("svclink_server")});
    ASSERT_TRUE(server->expect("ready"));
    start();

    int const h = SBOpen("/srv/nameregistry");
    ASSERT_GE(h, 0);
    SConnectionInfo info{};
    ASSERT_EQ(SBAttachInterface(h, "main.Echo", 1, 0, &info), 0);
    // Kept open: the client party lives as long as the handle.
    std::unique_ptr<int, void (*)(int*)> const registryHandle(new int(h),
                                                              [](int* p)
                                                              {
                                                                  SBClose(*p);
                                                                  delete p;
                                                              });

    int proxy[2] = {0, 0};
    std::unique_ptr<plat::test::Process> channels[2];
    for (int i = 0; i < 2; ++i)
    {
        channels[i] =
            spawn({pc(), "serve", std::to_string(chanPort), "--pid", "700", "--chid", std::to_string(3 + i), "--dsi"});
        std::string line;
        ASSERT_TRUE(channels[i]->expect("proxy ", &line));
        int ppid = 0, st = 0;
        ASSERT_EQ(sscanf(line.c_str(), "proxy pid=%d chid=%d status=%d", &ppid, &proxy[i], &st), 3);
    }
    DSI::ConnectRequestInfo ci;
    ci.masterChid = 3;
    ci.subChid = 4;
    ci.pid = 700;
    ci.nd = 0;
    unsigned char request[DSI::CHANNEL_CONNECT_REQUEST_SIZE];
    unsigned const n = DSI::buildChannelConnectRequest(request, info.serverId, info.clientId, ci);
    std::string hex;
    for (unsigned i = 0; i < n; ++i)
    {
        char b[3];
        snprintf(b, sizeof b, "%02x", request[i]);
        hex += b;
    }
    struct Case
    {
        char const* opening;
        std::string reply;
    } const cases[] = {
        // Without "dsi" the server sees channels of a process that is not
        // the sender and refuses (EPERM).
        {"plain", "reply kind=4 status=1 "},
        {"--dsi", "reply kind=2 status=0 len=16 "},
    };
    for (Case const& c : cases)
    {
        // The PC names the unit node 0x2A in the upper half of its node word.
        auto p = spawn({pc(), "send", std::to_string(connPort), std::to_string(info.pid), std::to_string(info.chid),
                        "-", "--hex", hex, "--dst", "16", c.opening, "--stay"});
        std::string line;
        ASSERT_TRUE(p->expect("reply ", &line));
        EXPECT_EQ(line.substr(0, c.reply.size()), c.reply) << c.opening;
        if (std::string(c.opening) == "--dsi")
        {
            ASSERT_TRUE(p->expect("connect reply ", &line));
            char want[128];
            snprintf(want, sizeof want, "connect reply master=%d sub=", info.chid);
            EXPECT_EQ(line.substr(0, std::strlen(want)), want);
            EXPECT_NE(line.find(" pid=" + std::to_string(server->pid()) + " nd=0"), std::string::npos) << line;
        }
        // The server holds a client of the bridged connect only.
        ASSERT_TRUE(server->writeLine("clients"));
        ASSERT_TRUE(server->expect("clients ", &line));
        EXPECT_EQ(line, std::string("clients ") + (std::string(c.opening) == "--dsi" ? "1" : "0")) << c.opening;
    }
}
