// pcbridged's command line, peer check, status device and end.
#include "BridgeFixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace pcbtest;
using plat::test::World;

TEST_F(PcBridgeDaemon, UntrustedPeerIsClosedAtAccept)
{
    world->writeFile("local", "trusted", "127.0.0.1\n");
    start({"-v", "-T", world->nodeDir("local") + "/trusted"});
    int const s = connectTo(connPort, "127.0.0.2");
    ASSERT_TRUE(sendBytes(s, frame(opening(1, 0, 1, 1))));
    EXPECT_TRUE(closedWithoutData(s, 10000));
    close(s);
    EXPECT_TRUE(slogHas("untrusted peer 127.0.0.2"));
}

TEST_F(PcBridgeDaemon, StatusListsTheLiveConnections)
{
    start();
    int pid = 0, chid = 0;
    auto echo = echoServer(&pid, &chid);
    auto server = spawn({World::binary("pcbridge-pc"), "serve", std::to_string(chanPort), "--node", "4660", "--pid",
                         "321", "--chid", "2"});
    std::string line;
    // Waiting for the proxy line before connecting makes the channel start first, which the block
    // order below depends on.
    ASSERT_TRUE(server->expect("proxy ", &line));
    int ppid = 0, pchid = 0, st = 0;
    ASSERT_EQ(sscanf(line.c_str(), "proxy pid=%d chid=%d status=%d", &ppid, &pchid, &st), 3);
    int const c = connectTo(connPort);
    ASSERT_TRUE(sendBytes(c, frame(opening(1, 0, pid, chid))));
    Bytes a;
    // The answer shows that the daemon has handled the opening, so the status read next can list
    // this connection.
    ASSERT_TRUE(readFrame(c, a));

    std::string const text = status();
    std::string const head = "pcbridged - Version 1.0, build: ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::size_t const blocks = text.find("\n\n");
    ASSERT_NE(blocks, std::string::npos);
    // Skips the heading and its blank line; the body still begins with the newline that opens the
    // first block.
    std::string const body = text.substr(blocks + 2);
    // The order of the blocks follows the connections' starts.
    std::string const channel = "\nChannel\n   - Peer: 127.0.0.1:";
    std::string const chanTail =
        "\n   - Host nid:4660, pid:321, chid:2\n   - Local nid:0, pid:" + std::to_string(daemon->pid()) +
        ", chid:" + std::to_string(pchid) + "\n";
    std::string const connection = "\nConnection\n   - Peer: 127.0.0.1:";
    std::string const connTail =
        "\n   - Channel Pid: " + std::to_string(pid) + "\n   - Channel Chid: " + std::to_string(chid) + "\n";
    // The peer's port differs from run to run, so each block is matched by its fixed start and its
    // fixed tail, with the port left between them.
    ASSERT_EQ(body.substr(0, channel.size()), channel) << body;
    std::size_t const ct = body.find(chanTail);
    ASSERT_NE(ct, std::string::npos) << body;
    std::string const rest = body.substr(ct + chanTail.size());
    ASSERT_EQ(rest.substr(0, connection.size()), connection) << body;
    // Comparing at the very end of the text also shows that no further block follows the
    // connection's.
    EXPECT_EQ(rest.substr(rest.size() - connTail.size()), connTail) << body;
    close(c);
}

TEST_F(PcBridgeDaemon, VerbosityBoundsTheTraces)
{
    struct Case
    {
        char const* flag;
        bool level4;
    } const cases[] = {{"-vv", false}, {"-vvvv", true}};
    for (Case const& c : cases)
    {
        // The framework has already run SetUp() once; running it again gives each round a new
        // world, so a log line of the -vv round can't satisfy the -vvvv round.
        SetUp();
        start({c.flag});
        int pid = 0, chid = 0;
        auto echo = echoServer(&pid, &chid);
        int const s = connectTo(connPort);
        ASSERT_TRUE(sendBytes(s, frame(opening(1, 0, pid, chid))));
        Bytes a;
        ASSERT_TRUE(readFrame(s, a));
        close(s);
        EXPECT_TRUE(slogHas("ConnectionServer started on port")) << c.flag;
        EXPECT_EQ(slogHas("Channel: nid:0 pid:"), c.level4) << c.flag;
        // Ends this round's daemon before the next SetUp() replaces the world it was spawned in.
        daemon.reset();
    }
}

TEST_F(PcBridgeDaemon, BadArgumentsAndTheEnd)
{
    struct Case
    {
        std::vector<std::string> args;
        // An exit status keeps eight bits, so 255 is also how -1 would show.
        int code;
    } const cases[] = {
        {{"-x"}, 255},
        {{"-nd", "-p", "1,2"}, 255},
        {{"-nd", "-a", "10.0.0.1"}, 255}, // no trusted list
        {{"-h"}, 0},
    };
    for (Case const& c : cases)
    {
        std::vector<std::string> argv = {World::binary("pcbridged")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = spawn(argv);
        int const status = p->wait();
        // WEXITSTATUS means something only after a normal exit, so a death by signal has to stop
        // the test here.
        ASSERT_TRUE(WIFEXITED(status)) << c.args.back() << " " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args.back();
    }
    start();
    ASSERT_TRUE(daemon->kill(SIGTERM));
    int const status = daemon->wait();
    // A normal exit is required even after SIGTERM: the default action of the signal would make
    // this false.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
