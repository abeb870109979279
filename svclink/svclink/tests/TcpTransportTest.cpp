// A client on node A and a server on node B over TCP, each node with its
// own loopback address and name registry (A's forwards to B's), and the
// fall-backs to message passing.
#include "helpers/IpcWorld.hpp"
#include "helpers/TestWire.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>
#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
using testwire::ask;
using Clock = std::chrono::steady_clock;

char const* const kRegistry = "/srv/nameregistry";

// The node's own loopback address, by its id in the topology.
std::string addressOf(std::uint32_t id)
{
    in_addr a;
    a.s_addr = plat_node_address(id);
    return inet_ntoa(a);
}

class TcpTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter("A");
        a = addressOf(5u);
        b = addressOf(6u);
        ASSERT_NE(a, b);
        world.writeFile("A", "nr.cfg", "[FORWARD]\n*\n");
        master = world.spawn("B", {World::binary("nameregistry"), "-d", "-p", kRegistry});
        ASSERT_TRUE(ipcworld::waitForPath("/net/B/srv/nameregistry"));
        slave = world.spawn("A", {World::binary("nameregistry"), "-d", "-p", kRegistry, "-m", "/net/B/srv/nameregistry",
                                  "-f", world.nodeDir("A") + "/nr.cfg"});
        ASSERT_TRUE(ipcworld::waitForPath(kRegistry));
        handle = SBOpen(kRegistry);
        ASSERT_GE(handle, 0);
    }

    void TearDown() override
    {
        if (handle >= 0)
            SBClose(handle);
    }

    // A server on B; waits until A's registry knows it (over TCP too when
    // it serves TCP).
    std::unique_ptr<Process> server(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        bool const tcp = std::find(args.begin(), args.end(), "--tcp") != args.end();
        args.insert(args.begin(), "svclink_server");
        env.push_back("DSI_IP_ADDRESS=" + b);
        std::unique_ptr<Process> p = world.spawn("B", args, env);
        EXPECT_TRUE(p->expect("ready"));
        for (int i = 0; i < 200; ++i)
        {
            SConnectionInfo info;
            STCPConnectionInfo tinfo;
            bool known = SBAttachInterface(handle, "main.Echo", 1, 0, &info) == 0;
            if (known)
                SBDetachInterface(handle, &info.clientId);
            if (known && tcp)
            {
                known = SBAttachInterfaceTCP(handle, "main.Echo", 1, 0, &tinfo) == 0;
                if (known)
                    SBDetachInterface(handle, &tinfo.clientId);
            }
            if (known)
                return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "main.Echo never reached the registry of A";
        return p;
    }

    std::unique_ptr<Process> client(std::vector<std::string> env = {})
    {
        env.push_back("DSI_IP_ADDRESS=" + a);
        env.push_back("DSI_TRANSPORT_LOAD_ORDER=tcp");
        std::unique_ptr<Process> p = world.spawn("A", {"svclink_client"}, env);
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }

    World world{"node A 5\nnode B 6\nlink A B\n"};
    std::string a;
    std::string b;
    std::unique_ptr<Process> master;
    std::unique_ptr<Process> slave;
    int handle = -1;
};

TEST_F(TcpTransport, ClientOnAnotherNodeIsServedOverTcp)
{
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport tcp");
    ask(*c, "echo over tcp", "response echo over tcp");
    // Three segments each way.
    ask(*c, "big 10000", "response echo len 10000");
    ask(*c, "subscribe", "notify 0");
    ASSERT_TRUE(s->writeLine("bump"));
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("notify 1", line);
    ask(*c, "ping", "pong");
}

// The server's answers come in on the connection it opened back to the
// client: once one has come, that peer is known and may stay idle longer
// than a peer without a handshake may.
TEST_F(TcpTransport, AnIdleClientKeepsTheServersConnectionPastTheHandshakeDeadline)
{
    std::vector<std::string> const shortDeadline = {"DSI_TCP_IDLE_TIMEOUT_MS=1500"};
    std::unique_ptr<Process> s = server({"--tcp"}, shortDeadline);
    std::unique_ptr<Process> c = client(shortDeadline);
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport tcp");
    ask(*c, "echo one", "response echo one");
    std::string line;
    EXPECT_FALSE(c->expect("disconnected", &line, 3500)) << line;
    ask(*c, "echo two", "response echo two");
    ask(*c, "subscribe", "notify 0");
    ASSERT_TRUE(s->writeLine("bump"));
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("notify 1", line);
}

TEST_F(TcpTransport, AKilledServerIsNoticedAndItsSuccessorReachedOverTcp)
{
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport tcp");
    ASSERT_TRUE(s->kill(SIGKILL));
    s->wait();
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("disconnected", line);
    ask(*c, "echo nobody", "not sent");

    std::unique_ptr<Process> again = server({"--tcp"});
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport tcp");
    ask(*c, "echo after", "response echo after");
}

// A TCP attempt made before the connection runs has no TCP thread to run
// it: it ends as failed at once, so that the client can be taken off, and
// the client connects over TCP once the connection starts.
TEST_F(TcpTransport, AnAttemptBeforeTheConnectionRunsEndsAtOnce)
{
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c =
        world.spawn("A", {"svclink_client", "--attach-first"}, {"DSI_IP_ADDRESS=" + a, "DSI_TRANSPORT_LOAD_ORDER=tcp"});
    ASSERT_TRUE(c->expect("removed"));
    ASSERT_TRUE(c->expect("ready"));
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport tcp");
    ask(*c, "echo late", "response echo late");
}

TEST_F(TcpTransport, BothEndsStopCleanlyWithTheLinkUp)
{
    std::unique_ptr<Process> s = server({"--tcp"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport tcp");
    ask(*c, "subscribe", "notify 0");
    ASSERT_TRUE(s->writeLine("stop 7"));
    ASSERT_TRUE(s->expect("exit 7"));
    int status = s->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    ASSERT_TRUE(c->expect("disconnected"));
    ASSERT_TRUE(c->writeLine("stop 5"));
    ASSERT_TRUE(c->expect("exit 5"));
    status = c->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(5, WEXITSTATUS(status));
}

struct FallbackCase
{
    char const* name;
    bool tcpServer;
    // DSI_IP_TRUSTED_ADDRESSES of the server: "" unset; "B" its own
    // address only; "AB" both nodes.
    char const* trusted;
    // The server is stopped while the client connects, so the TCP answer
    // never comes in time.
    bool stalled;
    char const* transport;
};
// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(FallbackCase const& c, std::ostream* os)
{
    *os << c.name;
}

class TcpFallback : public TcpTransport, public ::testing::WithParamInterface<FallbackCase>
{
};

TEST_P(TcpFallback, LinkTaken)
{
    FallbackCase const& c = GetParam();
    std::vector<std::string> args;
    if (c.tcpServer)
        args.push_back("--tcp");
    std::vector<std::string> env;
    std::string const trusted(c.trusted);
    if (trusted == "B")
        env.push_back("DSI_IP_TRUSTED_ADDRESSES=" + b);
    else if (trusted == "AB")
        env.push_back("DSI_IP_TRUSTED_ADDRESSES=" + b + ",bad," + a);
    std::unique_ptr<Process> s = server(args, env);
    if (c.stalled)
    {
        ASSERT_TRUE(s->kill(SIGSTOP));
    }
    Clock::time_point const begin = Clock::now();
    std::unique_ptr<Process> cl = client({"DSI_TCP_CONNECT_TIMEOUT_MS=800"});
    if (c.stalled)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(s->kill(SIGCONT));
    }
    ASSERT_TRUE(cl->expect("connected"));
    if (c.stalled)
    {
        EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(800));
    }
    ask(*cl, "transport", std::string("transport ") + c.transport);
    ask(*cl, "echo either way", "response echo either way");
    ask(*cl, "ping", "pong"); // connected once
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpFallback,
                         ::testing::Values(FallbackCase{"noTcpAtTheServer", false, "", false, "mp"},
                                           FallbackCase{"peerNotTrusted", true, "B", false, "mp"},
                                           FallbackCase{"peerTrusted", true, "AB", false, "tcp"},
                                           FallbackCase{"answerTimesOut", true, "", true, "mp"}),
                         [](::testing::TestParamInfo<FallbackCase> const& i) { return std::string(i.param.name); });
} // namespace
