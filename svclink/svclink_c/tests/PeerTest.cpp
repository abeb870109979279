// Plain-C servers and clients as real processes in a world with the real
// name registry daemon.
#include "RegistryWorld.hpp"

#include <sbclient/test/RegistryRestart.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

class DSIPeerTest : public sctest::RegistryWorld
{
protected:
    // The exit line of a client peer run alone or on a connection.
    static std::string clientExit(const char* mode) { return *mode ? "exit 42" : "exit 44"; }

    std::unique_ptr<Process> peer(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), "svclink_c_peer");
        std::unique_ptr<Process> p = world.spawn("local", args, env);
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }

    // A server and a client of the given argument vectors, once the client
    // is connected and has the attribute's first value.
    void startPair(const std::vector<std::string>& serverArgs, const std::vector<std::string>& clientArgs,
                   std::unique_ptr<Process>& server, std::unique_ptr<Process>& client)
    {
        server = world.spawn("local", serverArgs);
        ASSERT_TRUE(server->expect("ready"));
        client = world.spawn("local", clientArgs);
        ASSERT_TRUE(client->expect("ready"));
        ASSERT_TRUE(client->expect("connected"));
        ASSERT_TRUE(client->expect("attr 0"));
    }

    // Whether the server's "count" line is want, or want and more fields,
    // within 30 s; the last line into line.
    static bool countComes(Process& server, const std::string& want, std::string& line)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end)
        {
            if (!server.writeLine("count") || !server.expect("count", &line))
                return false;
            if (line == want || line.compare(0, want.size() + 1, want + " ") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // before: a line that must come first (the client's disconnected callback)
    static void quit(Process& p, const std::string& exitLine, const char* before = nullptr)
    {
        p.writeLine("quit");
        if (before)
        {
            EXPECT_TRUE(p.expect(before));
        }
        std::string last;
        EXPECT_TRUE(p.expect(exitLine, &last)) << exitLine << " last: " << last;
        const int status = p.wait(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

// Requests, responses and attribute notifications between a client and a
// server in two processes, for each way of running them.
TEST_F(DSIPeerTest, ClientAndServerInTwoProcesses)
{
    struct Mode
    {
        const char* server;
        const char* client;
        const char* serverExit;
        const char* clientExit;
    };
    const Mode modes[] = {{"", "", "exit 43", "exit 44"},
                          {"conn", "conn", "exit 42", "exit 42"},
                          {"", "conn", "exit 43", "exit 42"},
                          {"conn", "", "exit 42", "exit 44"}};
    for (const Mode& m : modes)
    {
        SCOPED_TRACE(std::string("server ") + m.server + " client " + m.client);
        std::unique_ptr<Process> server = peer({"server", m.server});
        std::unique_ptr<Process> client = peer({"client", m.client});
        ASSERT_TRUE(client->expect("connected"));
        // the notify request answers with the current value at once
        ASSERT_TRUE(client->expect("attr 0"));
        client->writeLine("send hello");
        std::string line;
        ASSERT_TRUE(server->expect("request 1 6 5"));
        ASSERT_TRUE(client->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 hello", line);
        server->writeLine("set 5");
        EXPECT_TRUE(client->expect("attr 5"));
        // a body of several segments both ways
        client->writeLine("big 9000");
        ASSERT_TRUE(client->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 9000 pattern", line);
        quit(*client, m.clientExit, "disconnected");
        quit(*server, m.serverExit);
    }
}

// A request in the name of another client is refused, on a server run alone
// and on a connection (answered with an error where it was not answered
// yet, else dropped); the named client is still served and hears nothing
// of it; nor may a client have the server connect to another's channels.
TEST_F(DSIPeerTest, RequestInAnotherClientsNameIsRefused)
{
    for (const char* mode : {"", "conn"})
    {
        SCOPED_TRACE(std::string("server ") + mode);
        std::unique_ptr<Process> server = peer({"server", mode});
        std::unique_ptr<Process> client = peer({"client"});
        ASSERT_TRUE(client->expect("connected"));
        ASSERT_TRUE(client->expect("attr 0"));
        std::unique_ptr<Process> other = peer({"client"});
        ASSERT_TRUE(other->expect("connected"));
        ASSERT_TRUE(other->expect("attr 0"));
        client->writeLine("party");
        std::string party;
        ASSERT_TRUE(client->expect("party ", &party));
        other->writeLine("as " + party.substr(6) + " spoofed");
        // The next request each side sees and the next answer each client
        // gets are their own.
        other->writeLine("send mine");
        std::string line;
        ASSERT_TRUE(server->expect("request ", &line));
        EXPECT_EQ("request 1 5 4", line);
        ASSERT_TRUE(other->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 mine", line);
        client->writeLine("send hello");
        ASSERT_TRUE(server->expect("request ", &line));
        EXPECT_EQ("request 1 6 5", line);
        ASSERT_TRUE(client->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 hello", line);
        // Nor does the server connect to another process's channels on its word.
        client->writeLine("chan");
        std::string chan;
        ASSERT_TRUE(client->expect("chan ", &chan));
        other->writeLine("connect-as " + chan.substr(5));
        ASSERT_TRUE(other->expect("connect-as ", &line));
        EXPECT_EQ("connect-as rc -1 errno " + std::to_string(EPERM), line);
        quit(*other, "exit 44", "disconnected");
        quit(*client, "exit 44", "disconnected");
        quit(*server, *mode ? "exit 42" : "exit 43");
    }
}

// Reads lines until one starting with each prefix came; the lines by prefix.
std::map<std::string, std::string> linesStarting(Process& p, const std::vector<std::string>& prefixes)
{
    std::map<std::string, std::string> found;
    std::string line;
    while (found.size() < prefixes.size() && p.readLine(line))
        for (const std::string& prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0)
                found[prefix] = line;
    return found;
}

int numberAfter(const std::string& line, const std::string& prefix)
{
    return line.size() > prefix.size() ? std::atoi(line.c_str() + prefix.size()) : -1;
}

// A server's and a client's run loops send to each other as fast as they
// can: the server notifies, the client requests and the server answers.
// Every message arrives, in order each way, and neither side stops: with
// the loops run alone and on a connection (receiver and dispatcher).
TEST_F(DSIPeerTest, RunLoopsSendingToEachOtherAtOnce)
{
    for (const char* mode : {"", "conn"})
    {
        SCOPED_TRACE(std::string("mode ") + mode);
        std::unique_ptr<Process> server = peer({"server", mode});
        std::unique_ptr<Process> client = peer({"client", mode});
        ASSERT_TRUE(client->expect("connected"));
        ASSERT_TRUE(client->expect("attr 0"));
        server->writeLine("storm 2000");
        client->writeLine("storm 2000");
        auto c = linesStarting(*client, {"storm sent ", "storm notifications ", "storm responses "});
        auto s = linesStarting(*server, {"storm sent ", "storm requests "});
        ASSERT_EQ(3u, c.size()) << "the client stalled";
        ASSERT_EQ(2u, s.size()) << "the server stalled";
        const int requests = numberAfter(c["storm sent "], "storm sent ");
        const int notifications = numberAfter(s["storm sent "], "storm sent ");
        // a loaded machine sends few in the time, but some each way
        EXPECT_GE(requests, 3);
        EXPECT_GE(notifications, 3);
        const std::string inOrder = " disorder 0";
        EXPECT_EQ("storm requests " + std::to_string(requests) + inOrder, s["storm requests "]);
        EXPECT_EQ("storm responses " + std::to_string(requests) + inOrder, c["storm responses "]);
        EXPECT_EQ("storm notifications " + std::to_string(notifications) + inOrder, c["storm notifications "]);
        quit(*client, clientExit(mode), "disconnected");
        quit(*server, *mode ? "exit 42" : "exit 43");
    }
}

// A server on a connection (receiver and dispatcher) under four clients
// that each request as fast as they can: every request is answered once, in
// the order each client sent it, and none is refused.
TEST_F(DSIPeerTest, ConnectionServerAnswersEveryRequestInOrder)
{
    constexpr int kRequests = 10000;
    std::unique_ptr<Process> server = peer({"server", "conn"});
    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 0; i < 4; ++i)
    {
        clients.push_back(peer({"client"}));
        ASSERT_TRUE(clients.back()->expect("connected"));
        ASSERT_TRUE(clients.back()->expect("attr 0"));
    }
    for (auto& c : clients)
        c->writeLine("burst " + std::to_string(kRequests));
    for (auto& c : clients)
    {
        std::string line;
        ASSERT_TRUE(c->expect("storm sent ", &line, 120000));
        EXPECT_EQ("storm sent " + std::to_string(kRequests) + " failed 0", line);
        ASSERT_TRUE(c->expect("storm responses ", &line, 120000));
        EXPECT_EQ("storm responses " + std::to_string(kRequests) + " disorder 0", line);
    }
    for (auto& c : clients)
        quit(*c, "exit 44", "disconnected");
    quit(*server, "exit 42");
}

// A registry killed and started again (three times, in each way of running
// the peers): the running server registers again by itself, a client
// started later attaches and is answered, and the client connected before
// keeps its connection and hears of its server's end.
TEST_F(DSIPeerTest, PeersSurviveRegistryRestarts)
{
    for (const char* mode : {"", "conn"})
    {
        SCOPED_TRACE(std::string("mode '") + mode + "'");
        std::unique_ptr<Process> server = peer({"server", mode});
        std::unique_ptr<Process> old = peer({"client", mode});
        ASSERT_TRUE(old->expect("connected"));
        ASSERT_TRUE(old->expect("attr 0"));
        std::string line;
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE("restart " + std::to_string(round));
            ASSERT_TRUE(registry->kill(SIGKILL));
            ASSERT_NE(-1, registry->wait());
            startRegistry();
            EXPECT_TRUE(sbtest::listedWithin({"Test.Echo"}, 3000)) << "the server did not register again";
            EXPECT_EQ(1, sbtest::registered("Test.Echo"));
            std::unique_ptr<Process> later = peer({"client", mode});
            ASSERT_TRUE(later->expect("connected")) << "a client started after the restart never connected";
            ASSERT_TRUE(later->expect("attr 0"));
            later->writeLine("send hello");
            ASSERT_TRUE(later->expect("response ", &line));
            EXPECT_EQ("response 0x80000001 7 hello", line);
            quit(*later, clientExit(mode), "disconnected");
            old->writeLine("send again");
            ASSERT_TRUE(old->expect("response ", &line));
            EXPECT_EQ("response 0x80000001 7 again", line);
        }
        ASSERT_TRUE(sbtest::disconnectArmedWithin(old->pid(), 3000)) << "the old client did not re-arm";
        ASSERT_TRUE(server->kill(SIGKILL));
        server->wait();
        EXPECT_TRUE(old->expect("disconnected")) << "the old client was not told";
        quit(*old, clientExit(mode));
    }
}

// The two libraries speak one wire: a plain-C client with a class-library
// server and a class-library client with a plain-C server.
TEST_F(DSIPeerTest, PlainCAndClassLibraryPeers)
{
    struct Case
    {
        std::vector<std::string> server;
        std::vector<std::string> client;
        const char* serverExit;
        const char* clientExit;
    };
    const Case cases[] = {
        {{"svclink_c_clspeer", "server"}, {"svclink_c_peer", "client"}, "exit 45", "exit 44"},
        {{"svclink_c_clspeer", "server"}, {"svclink_c_peer", "client", "conn"}, "exit 45", "exit 42"},
        {{"svclink_c_peer", "server"}, {"svclink_c_clspeer", "client"}, "exit 43", "exit 46"},
        {{"svclink_c_peer", "server", "conn"}, {"svclink_c_clspeer", "client"}, "exit 42", "exit 46"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.server[0] + " " + c.server[1] + " / " + c.client[0] + " " + c.client[1]);
        std::unique_ptr<Process> server, client;
        ASSERT_NO_FATAL_FAILURE(startPair(c.server, c.client, server, client));
        std::string line;
        client->writeLine("send hello");
        EXPECT_TRUE(server->expect("request 1 6 5"));
        ASSERT_TRUE(client->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 hello", line);
        server->writeLine("set 8");
        EXPECT_TRUE(client->expect("attr 8"));
        client->writeLine("big 9000");
        ASSERT_TRUE(client->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 9000 pattern", line);
        quit(*client, c.clientExit);
        quit(*server, c.serverExit);
    }
}

// A client that goes away is removed from its server: the registry's detach
// pulse names the connection, and its listeners go with it.
TEST_F(DSIPeerTest, DetachedClientIsDropped)
{
    for (const char* mode : {"", "conn"})
    {
        SCOPED_TRACE(mode);
        std::unique_ptr<Process> server = peer({"server", mode});
        std::unique_ptr<Process> a = peer({"client"});
        std::unique_ptr<Process> b = peer({"client"});
        ASSERT_TRUE(a->expect("attr 0"));
        ASSERT_TRUE(b->expect("attr 0"));
        std::string line;
        server->writeLine("count");
        ASSERT_TRUE(server->expect("count", &line));
        EXPECT_EQ("count connections=2 listeners=2", line);
        a->kill(SIGKILL);
        a->wait();
        EXPECT_TRUE(countComes(*server, "count connections=1 listeners=1", line)) << line;
        server->writeLine("set 9");
        EXPECT_TRUE(b->expect("attr 9"));
        quit(*b, "exit 44");
        quit(*server, std::string("exit ") + (*mode ? "42" : "43"));
    }
}

// After a registry restart the server still hears of the end of a client
// connected before it: the client tells its server its party at the new
// registry, whichever library either side is built on.
TEST_F(DSIPeerTest, DetachAfterRegistryRestartIsNotified)
{
    struct Case
    {
        std::vector<std::string> server;
        std::vector<std::string> client;
    };
    const Case cases[] = {
        {{"svclink_c_peer", "server"}, {"svclink_c_peer", "client"}},
        {{"svclink_c_peer", "server", "conn"}, {"svclink_c_peer", "client", "conn"}},
        {{"svclink_c_clspeer", "server"}, {"svclink_c_peer", "client"}},
        {{"svclink_c_peer", "server"}, {"svclink_c_clspeer", "client"}},
        {{"svclink_c_clspeer", "server"}, {"svclink_c_clspeer", "client"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.server[0] + " " + c.server[1] + " / " + c.client[0] + " " + c.client[1]);
        std::unique_ptr<Process> server, client;
        ASSERT_NO_FATAL_FAILURE(startPair(c.server, c.client, server, client));
        ASSERT_TRUE(registry->kill(SIGKILL));
        ASSERT_NE(-1, registry->wait());
        startRegistry();
        ASSERT_TRUE(sbtest::detachArmedWithin(server->pid(), 5000)) << "the server did not re-arm";
        std::string line;
        client->writeLine("send again");
        ASSERT_TRUE(client->expect("response ", &line));
        EXPECT_EQ("response 0x80000001 7 again", line);
        ASSERT_TRUE(client->kill(SIGKILL));
        client->wait();
        EXPECT_TRUE(countComes(*server, "count connections=0", line))
            << "the server was not told of its client's end: " << line;
        server->kill(SIGKILL);
        server->wait();
    }
}

// A plain-C client started while no registry runs waits for the registry's
// path to be served: it is woken as the registry comes up, not at a later try.
TEST_F(DSIPeerTest, WaitingClientWakesAsTheRegistryComesUp)
{
    for (const char* mode : {"", "conn"})
    {
        SCOPED_TRACE(std::string("mode '") + mode + "'");
        ASSERT_TRUE(registry->kill(SIGKILL));
        ASSERT_NE(-1, registry->wait());
        std::unique_ptr<Process> client = peer({"client", mode}, {"DSI_DEBUG=1"});
        char waiting[64];
        std::snprintf(waiting, sizeof waiting, "%06d 1 ERR: Error opening /srv/nameregistry", client->pid());
        bool tried = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!tried && std::chrono::steady_clock::now() < end)
        {
            for (const plat::test::SlogRecord& r : world.slog("local"))
                tried = tried || r.text.compare(0, std::strlen(waiting), waiting) == 0;
            if (!tried)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(tried) << "the client never tried the registry";
        startRegistry();
        const auto up = std::chrono::steady_clock::now();
        ASSERT_TRUE(sbtest::armedWithin("Server Connect Notifications", client->pid(), 5000))
            << "the client never reached the registry";
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up).count();
        EXPECT_LT(took, 500) << "the client reached the registry " << took << " ms after it came up";
        std::unique_ptr<Process> server = peer({"server"});
        ASSERT_TRUE(client->expect("connected"));
        quit(*client, clientExit(mode), "disconnected");
        quit(*server, "exit 43");
    }
}

// A server that goes away disconnects its client, which waits for the next.
TEST_F(DSIPeerTest, ClientReconnectsToANewServer)
{
    std::unique_ptr<Process> server = peer({"server"});
    std::unique_ptr<Process> client = peer({"client", "conn"});
    ASSERT_TRUE(client->expect("connected"));
    quit(*server, "exit 43");
    ASSERT_TRUE(client->expect("disconnected"));
    std::unique_ptr<Process> again = peer({"server", "conn"});
    ASSERT_TRUE(client->expect("connected"));
    client->writeLine("send again");
    std::string line;
    ASSERT_TRUE(client->expect("response ", &line));
    EXPECT_EQ("response 0x80000001 7 again", line);
    quit(*client, "exit 42");
    quit(*again, "exit 42");
}

// A server and a client of one process on one connection.
TEST_F(DSIPeerTest, ServerAndClientOnOneConnection)
{
    std::unique_ptr<Process> both = peer({"both"});
    ASSERT_TRUE(both->expect("connected"));
    ASSERT_TRUE(both->expect("attr 0"));
    both->writeLine("send self");
    std::string line;
    ASSERT_TRUE(both->expect("response ", &line));
    EXPECT_EQ("response 0x80000001 7 self", line);
    both->writeLine("set 3");
    ASSERT_TRUE(both->expect("attr 3"));
    both->writeLine("big 5000");
    ASSERT_TRUE(both->expect("response ", &line));
    EXPECT_EQ("response 0x80000001 7 5000 pattern", line);
    quit(*both, "exit 42");
}

// The receiver thread joins the partition the environment names; an unknown
// one is logged and the connection runs all the same.
TEST_F(DSIPeerTest, ReceiverPartitionFromTheEnvironment)
{
    world.writeFile("local", "aps.conf", "System 40\nMedia 30\n");
    struct Case
    {
        const char* name;
        const char* log;
    };
    const Case cases[] = {
        {"NoSuchPartition",
         "1 ERR: Log: Retrieve APSID Name: NoSuchPartition MappedName:NoSuchPartition ID: -1 failed"},
        {"Media", "2 MSG: Log: APS partition ID: 1 was set successfully"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Process> server =
            peer({"server", "conn"}, {std::string("DSI_APS_PARTITION_NAME=") + c.name, "DSI_DEBUG=2"});
        std::unique_ptr<Process> client = peer({"client"});
        ASSERT_TRUE(client->expect("connected"));
        const pid_t pid = server->pid();
        quit(*client, "exit 44");
        quit(*server, "exit 42");
        bool logged = false;
        for (const plat::test::SlogRecord& r : world.slog("local"))
            logged = logged || (r.pid == pid && r.text.find(c.log) != std::string::npos);
        EXPECT_TRUE(logged) << c.log;
    }
}

// The system log lines and the binary log file of a process with logging on.
TEST_F(DSIPeerTest, SystemLogAndBinaryLogFile)
{
    const std::string file = world.dir() + "/dsi.log";
    std::unique_ptr<Process> server = peer({"server"});
    std::unique_ptr<Process> client = peer({"client"}, {"DSI_DEBUG=3", "DSI_LOGFILE=" + file});
    ASSERT_TRUE(client->expect("connected"));
    ASSERT_TRUE(client->expect("attr 0"));
    const pid_t pid = client->pid();
    quit(*client, "exit 44");
    quit(*server, "exit 43");

    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%06d ", static_cast<int>(pid));
    std::vector<std::string> texts;
    for (const plat::test::SlogRecord& r : world.slog("local"))
        if (r.pid == pid)
        {
            texts.push_back(r.text);
            EXPECT_EQ(10000, r.code) << r.text;
            EXPECT_EQ(0u, r.text.find(prefix)) << r.text;
        }
    auto has = [&](const std::string& t)
    {
        for (const std::string& s : texts)
            if (s == std::string(prefix) + t)
                return true;
        return false;
    };
    EXPECT_TRUE(has("1 MSG: DSI Subsystem initialized"));
    EXPECT_TRUE(has("2 MSG: DSIClient: Register \"Test.Echo\""));
    EXPECT_TRUE(has("3 MSG: DSIClient: HandleServerAvailable \"Test.Echo\""));
    EXPECT_TRUE(has("2 MSG: DSIClient: SetNotification \"Test.Echo\", id = 0xC0000001"));
    EXPECT_TRUE(has("1 MSG: Shutting down DSI Client \"Test.Echo\" (ExitCode=44)"));

    // the client sent one segment: the notify request for 0xC0000001
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string log = ss.str();
    ASSERT_EQ(16u + 40u + 16u + 8u, log.size());
    EXPECT_EQ("********", log.substr(72));
    EXPECT_EQ("> 0xC0000001 <  ", log.substr(0, 16));
    EXPECT_EQ(std::string("\x00\x00\x00\x00\x04\x00\x00\x00", 8), log.substr(16, 8));
    EXPECT_EQ(std::string("\x07\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00", 12), log.substr(16 + 24, 12));
    EXPECT_EQ(std::string("\x00\x00\x00\x00\x01\x01\x00\x00\x01\x00\x00\xC0", 12), log.substr(56, 12));
}
} // namespace
