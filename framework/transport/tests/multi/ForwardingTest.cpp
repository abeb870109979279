// A multi-process application (fw_multi_app: root and two children, real
// processes started by the root with the block on descriptor 3) with the
// real name registry, and clients outside it (fwt_client): connect requests
// for a child's interfaces arrive at the root, which starts the child,
// hands it the export table and forwards the request.
#include "MultiTestSupport.hpp"

#include <transport/ZyDSIMessage.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using multi_test::FwMultiWorld;
using multi_test::kMultiWait;
using plat::test::Process;

namespace
{
struct SForwardCase
{
    char const* transport;
    std::vector<std::string> rootArgs;
    std::vector<std::string> clientEnv;
    char const* transports; // what the client reports once connected
    char const* taken;      // the child's trace of the export table
};

TEST_F(FwMultiWorld, TheFirstConnectStartsTheChildAndSendsTheTableOnceThenForwards)
{
    SForwardCase const cases[] = {
        {"channel", {}, {"DSI_USE_TCP=0"}, "transports tcp 0 ipc 0 mp 1", "export table: 2 of 2 entries taken"},
        // A plain and a TCP row per interface.
        {"tcp",
         {"--tcp"},
         {"DSI_FORCE_TCP=1", "DSI_TRANSPORT_LOAD_ORDER=tcp"},
         "transports tcp 1 ipc 0 mp 0",
         "export table: 4 of 4 entries taken"},
    };
    for (SForwardCase const& c : cases)
    {
        SCOPED_TRACE(c.transport);
        int const tables = slogCount("DSI RECV: rec aExportTable.size() ");
        int const taken = slogCount(c.taken);
        std::unique_ptr<Process> r = root(c.rootArgs);
        std::unique_ptr<Process> cl = client("Child2", c.clientEnv);
        connect(*cl, "0");
        ASSERT_TRUE(r->expect("child 2 up", nullptr, kMultiWait));
        ask(*cl, c.transports, c.transports);
        // The request reaches the child: the root has no stub of its own.
        ask(*cl, "echo 0 hello", "0 echo hello");
        ASSERT_TRUE(r->expect("child 2 echo 5", nullptr, kMultiWait));
        // A second connect only forwards.
        connect(*cl, "1");
        ask(*cl, "echo 1 again", "1 echo again");
        ASSERT_TRUE(r->expect("child 2 echo 5", nullptr, kMultiWait));
        // Once, and every row found its local entry.
        EXPECT_EQ(tables + 1, slogCount("DSI RECV: rec aExportTable.size() "));
        EXPECT_EQ(taken + 1, slogCount(c.taken));
        ask(*r, "state 2", "state 2 1");
        ask(*r, "state 1", "state 1 0");
        ASSERT_TRUE(r->writeLine("quit"));
        EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
        EXPECT_EQ(0, r->wait());
        ASSERT_TRUE(cl->writeLine("quit"));
        cl->wait();
    }
}

TEST_F(FwMultiWorld, AChildThatCannotBeCreatedOrReachedIsRefused)
{
    struct Case
    {
        char const* what;
        std::vector<std::string> rootArgs;
        char const* state; // the root's state of child 2 afterwards
        char const* trace;
    } const cases[] = {
        {"not created",
         {"--missing", "2"},
         "state 2 -1",
         "establishChildConnection: child process 2 could not be created"},
        {"unreachable", {"--broken", "2"}, "state 2 1", "establishChildConnection: attach failed"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        int const traced = slogCount(c.trace);
        int const spawned = slogCount("spawning child process fwmp_child2");
        std::unique_ptr<Process> r = root(c.rootArgs);
        std::unique_ptr<Process> cl = client("Child2", {"DSI_USE_TCP=0", "FWT_TRACE=1"});
        int const refusals = slogCount("Err: 22 failed");
        // Refused with EINVAL, never answered with the client's own channels.
        ask(*cl, "new", "client 0");
        EXPECT_TRUE(fwtest::waitUntil([&] { return slogCount("Err: 22 failed") > refusals; }, kMultiWait));
        ask(*cl, "transports", "transports tcp 0 ipc 0 mp 0");
        ask(*r, "state 2", c.state);
        EXPECT_GT(slogCount(c.trace), traced);
        // Asked again, the child is not tried again.
        ask(*cl, "new", "client 1");
        EXPECT_TRUE(fwtest::waitUntil([&] { return slogCount("Err: 22 failed") > refusals + 1; }, kMultiWait));
        ask(*cl, "transports", "transports tcp 0 ipc 0 mp 0");
        ask(*r, "state 2", c.state);
        EXPECT_EQ(spawned + 1, slogCount("spawning child process fwmp_child2"));
        ASSERT_TRUE(r->writeLine("quit"));
        EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
        r->wait();
        ASSERT_TRUE(cl->writeLine("quit"));
        cl->wait();
    }
}

TEST_F(FwMultiWorld, AChildThatHangsOnTermIsKilledAndTheRootEnds)
{
    std::unique_ptr<Process> r = root({"--broken", "2", "--stubborn", "2", "--term-wait", "300"});
    std::unique_ptr<Process> cl = client("Child2", {"DSI_USE_TCP=0", "FWT_TRACE=1"});
    int const refusals = slogCount("Err: 22 failed");
    ask(*cl, "new", "client 0");
    ASSERT_TRUE(r->expect("child 2 broken", nullptr, kMultiWait));
    EXPECT_TRUE(fwtest::waitUntil([&] { return slogCount("Err: 22 failed") > refusals; }, kMultiWait));
    ASSERT_TRUE(r->writeLine("quit"));
    // The child got SIGTERM and stays; the root kills it and still ends.
    EXPECT_TRUE(r->expect("child 2 ignores SIGTERM", nullptr, kMultiWait));
    EXPECT_TRUE(r->expect("child 2 killed", nullptr, kMultiWait));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
    EXPECT_EQ(0, r->wait());
    ASSERT_TRUE(cl->writeLine("quit"));
    cl->wait();
}

TEST_F(FwMultiWorld, ForwardedRequestsAreCheckedAndAChildNeverForwards)
{
    std::unique_ptr<Process> r = root();
    std::unique_ptr<Process> cl = client("Child1", {"DSI_USE_TCP=0"});
    connect(*cl, "0");
    std::string up;
    ASSERT_TRUE(r->expect("child 1 up", &up, kMultiWait));
    int childPid = 0, childChid = -1;
    ASSERT_EQ(2, std::sscanf(up.c_str(), "child 1 up %d %d", &childPid, &childChid));

    // From the root: commands 16 and 17 to child 1, each answered.
    struct Case
    {
        char const* what;
        int cmd;
        int major;
        int body;
        unsigned server;
        int error; // 0: answered with status 0 and eight zero bytes
    } const cases[] = {
        {"16, version 5", 16, 5, 8, ids[0], ENOSYS},
        {"16, short body", 16, 4, 4, ids[0], EINVAL},
        {"16, unknown server", 16, 4, 8, 999999u, 0},
        {"16 for child 2's interface", 16, 4, 8, ids[1], EACCES},
        {"17, version 5", 17, 5, 4, ids[0], ENOSYS},
        {"17, short body", 17, 4, 2, ids[0], EINVAL},
        {"17 for child 2's interface", 17, 4, 4, ids[1], EACCES},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string line = "raw 1 " + std::to_string(c.cmd) + " " + std::to_string(c.major) + " " +
                           std::to_string(c.body) + " " + std::to_string(c.server);
        ask(*r, line, "raw ", &line);
        std::string const expected = c.error != 0 ? "raw -1 " + std::to_string(c.error) + " " : "raw 0 0 0";
        EXPECT_EQ(0u, line.rfind(expected, 0)) << line;
    }

    // 16 for child 1's interface, naming a client port whose listener's
    // queue one connection fills: the connect back stays in its first step,
    // pending, which both warnings say. Answered with the child's address.
    {
        int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ASSERT_EQ(0, ::listen(listener, 0));
        ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length));
        int const filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a));
        char port[8];
        std::snprintf(port, sizeof port, "%x", static_cast<unsigned>(ntohs(a.sin_port)));
        std::string const to = std::string("DSI RECV TCP: connect to Address 7f000001 ") + port + " ";
        int const wouldBlock = slogCount(to + "would block c:<7.7> s:<");
        int const blocked = slogCount(to + "is blocked block c:<7.7> s:<");
        std::string line;
        ask(*r, "raw 1 16 4 8 " + std::to_string(ids[0]) + " " + std::to_string(ntohs(a.sin_port)), "raw ", &line);
        EXPECT_EQ(0u, line.rfind("raw 0 0 ", 0)) << line;
        EXPECT_NE("raw 0 0 0", line);
        EXPECT_EQ(wouldBlock + 1, slogCount(to + "would block c:<7.7> s:<"));
        EXPECT_EQ(blocked + 1, slogCount(to + "is blocked block c:<7.7> s:<"));
        ::close(filler);
        ::close(listener);
    }

    // A client's own connect request for child 2's interface, sent to child 1.
    int const master = plat_channel_create(0);
    int const sub = plat_channel_create(0);
    _SZyDSIMessage header;
    header.cmd = DSI::ConnectRequest;
    header.majorVersion = DSI::PROTOCOL_MAJOR;
    header.packetLength = 16u;
    header.serverID = DSI::party(0u, ids[1]);
    header.clientID = DSI::party(9u, 9u);
    std::uint8_t request[DSI::HEADER_SIZE + 16];
    std::memcpy(request, &header, DSI::HEADER_SIZE);
    std::int32_t const info[4] = {master, sub, static_cast<std::int32_t>(::getpid()), 0};
    std::memcpy(request + DSI::HEADER_SIZE, info, sizeof info);
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, childChid, childPid, 0u));
    std::uint8_t answer[16];
    EXPECT_EQ(-1, ZyChannelAccess::send(coid, request, sizeof request, answer, sizeof answer));
    EXPECT_EQ(EACCES, errno);
    plat_connect_detach(coid);
    plat_channel_destroy(master);
    plat_channel_destroy(sub);
    EXPECT_GE(slogCount("DSI RECV: connect request to another process only allowed from root process"), 1);

    // The child serves on.
    ask(*cl, "echo 0 still", "0 echo still");
    ASSERT_TRUE(r->expect("child 1 echo 5", nullptr, kMultiWait));
    ASSERT_TRUE(r->writeLine("quit"));
    EXPECT_TRUE(r->expect("root end", nullptr, kMultiWait));
    r->wait();
}
} // namespace
