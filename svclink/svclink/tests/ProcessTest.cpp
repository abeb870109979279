// Servers and clients as real processes in a world with the name registry.
#include "helpers/EchoInterface.hpp"
#include "helpers/IpcWorld.hpp"
#include "helpers/TestWire.hpp"

#include <svclink/DSI.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
using testwire::ask;

char const* const kRegistry = "/srv/nameregistry";

class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kRegistry});
        ASSERT_TRUE(ipcworld::waitForPath(kRegistry)) << "the name registry did not come up";
    }

    std::unique_ptr<Process> server(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "svclink_server");
        std::unique_ptr<Process> p = world.spawn("local", args);
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }

    std::unique_ptr<Process> client(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "svclink_client");
        std::unique_ptr<Process> p = world.spawn("local", args);
        EXPECT_TRUE(p->expect("ready"));
        EXPECT_TRUE(p->expect("connected"));
        return p;
    }

    // Nothing else printed until a ping comes back.
    static void quiet(Process& p)
    {
        ASSERT_TRUE(p.writeLine("ping"));
        std::string line;
        ASSERT_TRUE(p.readLine(line));
        EXPECT_EQ("pong", line);
    }

    World world;
    std::unique_ptr<Process> registry;
};

TEST_F(ProcessTest, RequestResponseAndNotification)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> c = client();
    ask(*c, "echo hello", "response echo hello");
    ask(*c, "echo ", "response echo ");
    // Several segments each way: 10000 bytes of text.
    ask(*c, "big 10000", "response echo len 10000");
    ask(*c, "big 4039", "response echo len 4039");
    // The current value at once, then every change.
    ask(*c, "subscribe", "notify 0");
    ask(*c, "bump", "notify 1");
    ASSERT_TRUE(s->writeLine("bump"));
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("notify 2", line);
    quiet(*c);
}

// Each receiver thread receives into the stream of a message handled
// before: a short message after a long one must carry only its own bytes.
TEST_F(ProcessTest, ShortMessagesAfterLongOnesArriveAsSent)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> c = client();
    // Long (several segments, two, one) then short, each way.
    std::vector<std::pair<int, char const*>> const cases = {{65536, "abc"}, {4041, ""}, {300, "hello"}};
    for (int round = 0; round < 3; ++round)
        for (auto const& [length, text] : cases)
        {
            std::string const n = std::to_string(length);
            ask(*c, "big " + n, "response echo len " + n);
            ask(*c, std::string("echo ") + text, std::string("response echo ") + text);
        }
    quiet(*c);
}

TEST_F(ProcessTest, NotificationsReachEveryListeningClient)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> a = client();
    std::unique_ptr<Process> b = client();
    ask(*a, "subscribe", "notify 0");
    ask(*b, "subscribe", "notify 0");
    ASSERT_TRUE(s->writeLine("bump"));
    for (Process* p : {a.get(), b.get()})
    {
        std::string line;
        ASSERT_TRUE(p->readLine(line));
        EXPECT_EQ("notify 1", line);
    }
    // A response goes to the requesting client only.
    ask(*a, "echo one", "response echo one");
    quiet(*b);
}

// The server finds listeners' connections by party: a client that goes and
// one that comes must change where a notification is sent.
TEST_F(ProcessTest, NotificationsFollowClientsThatLeaveAndJoin)
{
    std::unique_ptr<Process> s = server();
    std::vector<std::unique_ptr<Process>> c;
    for (int i = 0; i < 3; ++i)
    {
        c.push_back(client());
        ask(*c.back(), "subscribe", "notify 0");
    }
    auto bumpReaches = [&](char const* expected)
    {
        ASSERT_TRUE(s->writeLine("bump"));
        for (auto& p : c)
        {
            std::string got;
            ASSERT_TRUE(p->readLine(got));
            EXPECT_EQ(expected, got);
        }
    };
    bumpReaches("notify 1");
    c[1]->kill(SIGKILL);
    c[1]->wait();
    c.erase(c.begin() + 1);
    // The server drops the dead client's connection on its detach pulse.
    std::string line;
    auto const t0 = std::chrono::steady_clock::now();
    while (line != "clients 2" && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
    {
        ASSERT_TRUE(s->writeLine("clients"));
        ASSERT_TRUE(s->readLine(line));
    }
    ASSERT_EQ("clients 2", line);
    c.push_back(client());
    ask(*c.back(), "subscribe", "notify 1");
    bumpReaches("notify 2");
    for (auto& p : c)
        quiet(*p);
}

TEST_F(ProcessTest, RejectWhileBusyAnswersASecondRequestBusy)
{
    std::unique_ptr<Process> s = server({"--busy"});
    std::unique_ptr<Process> a = client();
    std::unique_ptr<Process> b = client();
    ASSERT_TRUE(a->writeLine("hold"));
    quiet(*a); // the hold is pending at the server now
    // The request's own update id comes back, and it is not processed.
    ask(*b, "hold", "busy 0x00000001");
    ASSERT_TRUE(b->writeLine("release"));
    std::string line;
    // Only the first, pending request is answered.
    ASSERT_TRUE(a->readLine(line));
    EXPECT_EQ("response hold 1", line);
    quiet(*b);
}

TEST_F(ProcessTest, AnUnansweredRequestIsAnsweredBusyWithoutTheRejectMode)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> a = client();
    // The handler neither answers nor defers: busy with the response id.
    ask(*a, "hold", "busy 0x80000001");
    ask(*a, "echo still", "response echo still");
}

TEST_F(ProcessTest, ClientIsToldOfAKilledServerAndReconnectsOnce)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> c = client();
    ask(*c, "echo before", "response echo before");
    ASSERT_TRUE(s->kill(SIGKILL));
    s->wait();
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("disconnected", line);
    ask(*c, "echo nobody", "not sent");

    std::unique_ptr<Process> again = server();
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("connected", line);
    ask(*c, "echo after", "response echo after");
    quiet(*c); // connected exactly once
}

TEST_F(ProcessTest, ForeignMainLoopClient)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> c = client({"--foreign"});
    ask(*c, "echo loop", "response echo loop");
    ask(*c, "subscribe", "notify 0");
    ask(*c, "bump", "notify 1");
    ASSERT_TRUE(c->writeLine("stop 3"));
    ASSERT_TRUE(c->expect("exit 3"));
    int const status = c->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
}

TEST_F(ProcessTest, StopEndsStartWithItsExitCode)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(s->writeLine("stop 7"));
    std::string line;
    ASSERT_TRUE(s->expect("exit 7"));
    int const status = s->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    // An orderly stop unregisters: the client hears of it too.
    ASSERT_TRUE(c->readLine(line));
    EXPECT_EQ("disconnected", line);
}
TEST_F(ProcessTest, RequestsNeedTheClientsOwnConnection)
{
    std::unique_ptr<Process> s = server({"--verbose"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->writeLine("party"));
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    unsigned high = 0, low = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "party %u %u", &high, &low)) << line;

    // This process attaches too, but never connects.
    int const sb = SBOpen(kRegistry);
    ASSERT_GE(sb, 0);
    SConnectionInfo info;
    ASSERT_EQ(0, SBAttachInterface(sb, "main.Echo", 1, 0, &info));
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, info.chid, info.pid, info.nd));
    struct Case
    {
        char const* what;
        SPartyID client;
    };
    Case const cases[] = {
        {"an attached party without a connection", info.clientId},
        {"the party of another process's connection", DSI::party(high, low)},
    };
    for (Case const& k : cases)
    {
        DSI::MessageHeader h;
        h.majorVersion = 4;
        h.serverID = info.serverId;
        h.clientID = k.client;
        h.cmd = DSI::DataRequest;
        h.packetLength = 16;
        DSI::EventInfo e;
        e.requestType = DSI::REQUEST;
        e.updateId = 3; // bump
        e.requestId = 99;
        unsigned char msg[56];
        std::memcpy(msg, &h, 40);
        std::memcpy(msg + 40, &e, 16);
        // Delivered: the receiver takes it; only the sender thread drops it.
        EXPECT_EQ(0, ZyChannelAccess::send(coid, msg, sizeof msg, nullptr, 0)) << k.what;
    }
    plat_connect_detach(coid);
    SBClose(sb);
    // Only the real client's request is handled.
    ask(*c, "echo mine", "response echo mine");
    ASSERT_TRUE(s->readLine(line));
    EXPECT_EQ("request 0", line);
}
// An attach while attached gives up the earlier one: its party goes at the
// registry (whose client-detach notification fires) and at the server.
TEST_F(ProcessTest, ASecondAttachReleasesTheEarlierAttach)
{
    std::unique_ptr<Process> s = server();
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->writeLine("party"));
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    SPartyID first = DSI::NULL_PARTY;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "party %u %u", &first.high, &first.low)) << line;
    ask(*s, "clients", "clients 1");

    int const chid = plat_channel_create(0);
    ASSERT_GE(chid, 0);
    int const sb = SBOpen(kRegistry);
    ASSERT_GE(sb, 0);
    std::uint32_t id = 0u;
    ASSERT_EQ(0, SBSetClientDetachNotification(sb, &first, chid, 102, 7u, &id));
    auto detachPulse = [chid](int timeoutMs)
    {
        std::uint64_t ns = static_cast<std::uint64_t>(timeoutMs) * 1000000u;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        struct plat_pulse p;
        return plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) == 0 ? p.code : -1;
    };
    EXPECT_EQ(-1, detachPulse(100)) << "the first attach is not held at the registry";

    ASSERT_TRUE(c->writeLine("attach"));
    ASSERT_TRUE(c->expect("disconnected"));
    ASSERT_TRUE(c->expect("attached"));
    ASSERT_TRUE(c->expect("connected"));
    EXPECT_EQ(102, detachPulse(5000)) << "the first attach's party is still attached";
    ask(*c, "echo again", "response echo again");
    ask(*s, "clients", "clients 1");
    ASSERT_TRUE(c->writeLine("party"));
    ASSERT_TRUE(c->readLine(line));
    EXPECT_NE(line, "party " + std::to_string(first.high) + " " + std::to_string(first.low));
    quiet(*c);
    SBClose(sb);
    plat_channel_destroy(chid);
}

TEST_F(ProcessTest, AServerThatRefusesConnectsIsNotAskedOverAndOver)
{
    // A registration whose channel answers every connect request with ENOENT.
    int const chid = plat_channel_create(0);
    ASSERT_GE(chid, 0);
    int const sb = SBOpen(kRegistry);
    ASSERT_GE(sb, 0);
    SPartyID fake;
    ASSERT_EQ(0, SBRegisterInterface(sb, "main.Echo", 1, 0, chid, &fake));
    std::atomic<int> refused(0);
    std::atomic<bool> done(false);
    std::thread refuser(
        [&]
        {
            while (!done)
            {
                char buf[64];
                int const rcvid = ZyChannelAccess::receive(chid, buf, sizeof buf, 100);
                if (rcvid > 0)
                {
                    ++refused;
                    ZyChannelAccess::errorReply(rcvid, ENOENT);
                }
            }
        });
    std::unique_ptr<Process> c = world.spawn("local", {"svclink_client"});
    ASSERT_TRUE(c->expect("ready"));
    for (int i = 0; i < 400 && refused.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(1, refused.load());
    // The client has handled what followed the refusal.
    ask(*c, "ping", "pong");
    // Once that registration goes, the real server is found; a client that
    // asked over and over would have been refused again meanwhile.
    ASSERT_EQ(0, SBUnregisterInterface(sb, &fake));
    std::unique_ptr<Process> s = server();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "echo found", "response echo found");
    done = true;
    refuser.join();
    EXPECT_EQ(1, refused.load());
    SBClose(sb);
    plat_channel_destroy(chid);
}
namespace
{
struct RemoveWhileAttaching
{
    CDSIConnection connection;
    echo::Client client{"main"};
    bool removed = false;
};

void removeWhileAttaching(void* arg)
{
    RemoveWhileAttaching& r = *static_cast<RemoveWhileAttaching*>(arg);
    r.connection.add(r.client);
    r.client.attachInterface(); // as on the availability pulse: its finish is queued for this thread
    r.removed = r.connection.remove(r.client);
    r.connection.stop(5);
}
} // namespace

TEST_F(ProcessTest, AClientRemovedInTheSenderThreadWhileAttachingDoesNotHang)
{
    std::unique_ptr<Process> s = server();
    RemoveWhileAttaching r;
    std::atomic<int> code(-100);
    std::thread t([&] { code = r.connection.start(removeWhileAttaching, &r); });
    for (int i = 0; i < 200 && code == -100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (code == -100)
    {
        t.detach(); // stuck for good; the process ends with the test run
        FAIL() << "remove did not return in the sender thread";
    }
    t.join();
    EXPECT_EQ(5, code.load());
    EXPECT_TRUE(r.removed);
    EXPECT_FALSE(r.client.hasConnectRequest());
}
} // namespace
