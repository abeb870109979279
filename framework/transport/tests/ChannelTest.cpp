// The transport over message passing between real processes: fwt_server
// and fwt_client (and the class-library peers) with the real name registry.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSIMessage.hpp>

#include <sbclient/SBClient.h>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace transport_test;
using plat::test::Process;
using plat::test::World;

namespace
{
int const kWait = 20000;

// Polls cond with a short pause until it holds or the time is up.
template <class F> bool eventually(F cond)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (!cond())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ChannelWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
    }

    void startRegistry()
    {
        registry = startNameregistry(world);
        ASSERT_NE(nullptr, registry);
    }

    // A server that said it is ready; its channel and pid are kept.
    std::unique_ptr<Process> server(std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary("fwt_server"));
        std::unique_ptr<Process> p = world.spawn("local", args, env);
        std::string line;
        EXPECT_TRUE(p->expect("ready", &line, kWait));
        std::istringstream in(line);
        std::string word;
        in >> word >> word >> serverChid >> word >> serverPid;
        return p;
    }

    std::unique_ptr<Process> client(std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), World::binary("fwt_client"));
        std::unique_ptr<Process> p = world.spawn("local", args, env);
        EXPECT_TRUE(p->expect("ready", nullptr, kWait));
        return p;
    }

    // A new client of c, once connected.
    void connect(Process& c, std::string const& number, std::string const& role = "")
    {
        ASSERT_TRUE(c.writeLine(role.empty() ? "new" : "new " + role));
        ASSERT_TRUE(c.expect("client " + number, nullptr, kWait));
        ASSERT_TRUE(c.expect(number + " connected", nullptr, kWait));
    }

    // The number of connected clients a server reports.
    static int clients(Process& q)
    {
        std::string line;
        if (!q.writeLine("clients") || !q.expect("clients ", &line, kWait))
            return -1;
        return std::atoi(line.c_str() + 8);
    }

    // The lines up to the first that begins with marker, the marker's own included.
    static std::vector<std::string> linesUntil(Process& p, std::string const& marker)
    {
        std::vector<std::string> lines;
        std::string line;
        while (p.readLine(line, kWait))
        {
            lines.push_back(line);
            if (line.compare(0, marker.size(), marker) == 0)
                break;
        }
        return lines;
    }

    static int count(std::vector<std::string> const& lines, std::string const& text)
    {
        int n = 0;
        for (std::string const& l : lines)
            n += l == text ? 1 : 0;
        return n;
    }

    // Whether another process can attach to the name now.
    bool attachable(std::string const& name)
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("fw_transport_nrpeer"), "attach", name});
        std::string line;
        EXPECT_TRUE(p->readLine(line, kWait));
        p->kill(SIGKILL);
        p->wait();
        return line.compare(0, 8, "attached") == 0;
    }

    // The times (ns) of the system-log records that hold text.
    std::vector<std::int64_t> slogTimes(std::string const& text)
    {
        std::vector<std::int64_t> times;
        for (plat::test::SlogRecord const& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                times.push_back(r.ns);
        return times;
    }

    World world;
    std::unique_ptr<Process> registry;
    int serverChid = -1;
    int serverPid = 0;
};

TEST_F(ChannelWorld, EchoOfEverySegmentSizeAttributeAndBusy)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    std::unique_ptr<Process> p = client();
    connect(*p, "0");
    ASSERT_TRUE(p->writeLine("echo 0 sixteen bytes ok"));
    EXPECT_TRUE(p->expect("0 echo sixteen bytes ok", nullptr, kWait));
    // One segment holds 4056 bytes after its header; the string's length
    // word, its NUL and the event information come on top.
    for (std::size_t n : {16u, 4000u, 4056u, 4057u, 65536u})
    {
        ASSERT_TRUE(p->writeLine("big 0 " + std::to_string(n)));
        std::string const expected = n > 64u ? "0 echo len " + std::to_string(n) : "0 echo " + std::string(n, 'x');
        EXPECT_TRUE(p->expect(expected, nullptr, kWait)) << n;
    }

    // A valid attribute reaches a new subscriber at once, and again on change.
    ASSERT_TRUE(p->writeLine("bump 0"));
    connect(*p, "1");
    ASSERT_TRUE(p->writeLine("subscribe 1"));
    EXPECT_TRUE(p->expect("1 counter 1 state 2", nullptr, kWait));
    ASSERT_TRUE(q->writeLine("bump"));
    EXPECT_TRUE(p->expect("1 counter 2 state 2", nullptr, kWait));

    // A second hold while one is pending is busy; the release answers the first.
    ASSERT_TRUE(p->writeLine("hold 0"));
    ASSERT_TRUE(p->writeLine("hold 0"));
    EXPECT_TRUE(p->expect("0 failed hold 517", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("release 0"));
    EXPECT_TRUE(p->expect("0 hold 1", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("quit"));
    EXPECT_EQ(0, p->wait(kWait));
}

TEST_F(ChannelWorld, RegistrationWaitsForTheRegistryAndIsWithdrawnOnExit)
{
    // Started before the registry: it neither registers nor receives yet.
    // The wait is long enough for the probe below on a loaded machine.
    std::int64_t const waitMs = 2000;
    std::unique_ptr<Process> q = server({"--SBWaitTime=" + std::to_string(waitMs)}, {"FWT_TRACE=1"});
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, serverChid, serverPid, 0u));
    _SZyDSIMessage probe;
    probe.cmd = 18u; // no command of the receiver
    iovec part = {&probe, sizeof probe};
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &part, 1, nullptr, 0, 300));
    EXPECT_EQ(ETIMEDOUT, errno);

    // The start-up's registration request only warns; the registry is tried
    // first after the wait, then every 100 ms.
    std::string const retry = "DSI SEND: name registry not reachable yet";
    EXPECT_TRUE(eventually([&] { return slogTimes(retry).size() >= 5u; }));
    // The sender's first trace comes before its timer starts.
    std::vector<std::int64_t> const start = slogTimes("DSI SEND: CZyDSISenderThread::CZyDSISenderThread() context:");
    std::vector<std::int64_t> const retries = slogTimes(retry);
    EXPECT_EQ(1u, slogTimes("DSI SEND : registerExportComponents waiting for nameregistry 1").size());
    ASSERT_EQ(1u, start.size());
    ASSERT_GE(retries.size(), 5u);
    // Timers count whole milliseconds: one may fire a little early.
    std::int64_t const tick = 5000000;
    EXPECT_GE(retries[0] - start[0], waitMs * 1000000 - tick) << retries[0] - start[0];
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < retries.size(); ++i)
        gaps.push_back(retries[i] - retries[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps.front(), 100000000 - tick) << gaps.front();
    // Not the wait again: a loaded machine only makes some gaps longer.
    EXPECT_LT(gaps[gaps.size() / 2], 400000000) << gaps[gaps.size() / 2];

    startRegistry();
    // Once the registry is there the exports appear, and a client connects.
    std::unique_ptr<Process> p = client();
    connect(*p, "0");
    ASSERT_TRUE(p->writeLine("echo 0 late"));
    EXPECT_TRUE(p->expect("0 echo late", nullptr, kWait));
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &part, 1, nullptr, 0, kWait));
    EXPECT_EQ(ENOSYS, errno);
    plat_connect_detach(coid);

    ASSERT_TRUE(q->writeLine("quit"));
    EXPECT_TRUE(q->expect("exit 0", nullptr, kWait));
    EXPECT_EQ(0, q->wait(kWait));
    EXPECT_FALSE(attachable("Srv.Echo"));
}

// A program that finds no registry says once on its terminal what it waits
// for and where, and keeps waiting.
TEST_F(ChannelWorld, AWaitForTheRegistryIsToldOnTheTerminal)
{
    // The server's standard error is a pipe of this test's: its own while
    // it is started.
    int err[2];
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    int const saved = dup(2);
    ASSERT_GE(saved, 0);
    dup2(err[1], 2);
    std::unique_ptr<Process> q = server({"--SBWaitTime=100"}, {"FWT_TRACE=1"});
    dup2(saved, 2);
    close(saved);
    close(err[1]);
    std::string const expected = "waiting for the name registry in " + world.dir() + " ...";
    std::string text;
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (text.find(expected + "\n") == std::string::npos && std::chrono::steady_clock::now() < end)
    {
        pollfd p = {err[0], POLLIN, 0};
        char buf[512];
        ssize_t n = 0;
        if (poll(&p, 1, 100) == 1 && (n = read(err[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(std::string::npos, text.find(expected + "\n")) << text;
    EXPECT_TRUE(q->running());
    // Told once: after several more retries no second line came.
    std::string const retry = "DSI SEND: name registry not reachable yet";
    std::size_t const seen = slogTimes(retry).size();
    EXPECT_TRUE(eventually([&] { return slogTimes(retry).size() >= seen + 5u; }));
    pollfd p = {err[0], POLLIN, 0};
    char buf[512];
    ssize_t n = 0;
    if (poll(&p, 1, 0) == 1 && (n = read(err[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(text.find(expected), text.rfind(expected)) << text;
    close(err[0]);
}

TEST_F(ChannelWorld, ReceiversStartAtConstructionWithoutTheWaitOption)
{
    std::unique_ptr<Process> q = server();
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, serverChid, serverPid, 0u));
    _SZyDSIMessage probe;
    probe.cmd = 18u; // no command of the receiver
    iovec part = {&probe, sizeof probe};
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &part, 1, nullptr, 0, kWait));
    EXPECT_EQ(ENOSYS, errno);
    plat_connect_detach(coid);
}

TEST_F(ChannelWorld, SwitchingAComponentWithdrawsAndRestoresItsRows)
{
    startRegistry();
    std::unique_ptr<Process> q = server({"--controlled", "--also", "Other"}, {"FWT_TRACE=1"});
    EXPECT_TRUE(eventually([&] { return attachable("Other.Echo"); }));
    EXPECT_FALSE(attachable("Srv.Echo"));
    ASSERT_TRUE(q->writeLine("register"));
    ASSERT_TRUE(q->expect("registering", nullptr, kWait));
    EXPECT_TRUE(eventually([&] { return attachable("Srv.Echo"); }));

    // Any other result of the switch event is refused and changes nothing.
    ASSERT_TRUE(q->writeLine("switch 512"));
    ASSERT_TRUE(q->expect("switched", nullptr, kWait));
    EXPECT_TRUE(eventually([&] { return !slogTimes("DSI SEND: unknown resulttype in connect msg").empty(); }));
    EXPECT_TRUE(attachable("Srv.Echo"));

    ASSERT_TRUE(q->writeLine("unregister"));
    ASSERT_TRUE(q->expect("unregistering", nullptr, kWait));
    EXPECT_TRUE(eventually([&] { return !attachable("Srv.Echo"); }));
    EXPECT_TRUE(attachable("Other.Echo"));
}

TEST_F(ChannelWorld, ServerDeathDisconnectsEveryProxyOnceAndTheRestartReconnects)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    std::unique_ptr<Process> p = client({}, {"FWT_TRACE=1"});
    connect(*p, "0");
    connect(*p, "1");
    EXPECT_EQ(2, clients(*q));

    q->kill(SIGKILL);
    q->wait();
    // In either order: waiting for the second after it came would wait out the bound.
    std::vector<std::string> lines = linesUntil(*p, "0 disconnected");
    if (count(lines, "1 disconnected") == 0)
    {
        std::vector<std::string> const more = linesUntil(*p, "1 disconnected");
        lines.insert(lines.end(), more.begin(), more.end());
    }
    // A request of a disconnected proxy is not sent; it also marks the end.
    ASSERT_TRUE(p->writeLine("echo 0 gone"));
    std::vector<std::string> const rest = linesUntil(*p, "0 not sent");
    lines.insert(lines.end(), rest.begin(), rest.end());
    EXPECT_EQ(1, count(lines, "0 disconnected"));
    EXPECT_EQ(1, count(lines, "1 disconnected"));

    q = server();
    // Both come back, each once.
    std::vector<std::string> back = linesUntil(*p, "1 connected");
    if (count(back, "0 connected") == 0)
    {
        std::vector<std::string> const more = linesUntil(*p, "0 connected");
        back.insert(back.end(), more.begin(), more.end());
    }
    EXPECT_EQ(1, count(back, "0 connected"));
    EXPECT_EQ(1, count(back, "1 connected"));
    if (HasFailure())
        for (plat::test::SlogRecord const& r : world.slog("local"))
            std::fprintf(stderr, "slog: %s\n", r.text.c_str());
    ASSERT_TRUE(p->writeLine("echo 0 again"));
    EXPECT_TRUE(p->expect("0 echo again", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("echo 1 too"));
    EXPECT_TRUE(p->expect("1 echo too", nullptr, kWait));
}

TEST_F(ChannelWorld, AnUndeliverableRequestIsAnsweredWithARequestError)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    // Connected, but the import row cannot write a request.
    std::unique_ptr<Process> p = client({"--no-serializer"});
    connect(*p, "0");
    ASSERT_TRUE(p->writeLine("echo 0 lost"));
    EXPECT_TRUE(p->expect("0 failed echo 516", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("hold 0"));
    EXPECT_TRUE(p->expect("0 failed hold 516", nullptr, kWait));
}

TEST_F(ChannelWorld, TwoProxiesOfOneServerAreTwoClients)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    std::unique_ptr<Process> p = client();
    connect(*p, "0");
    connect(*p, "1");
    ASSERT_TRUE(p->writeLine("subscribe 0"));
    ASSERT_TRUE(p->writeLine("bump 0"));
    EXPECT_TRUE(p->expect("0 counter 1 state 2", nullptr, kWait));
    EXPECT_EQ(2, clients(*q));

    // Tearing one down tells the server, which drops that client only.
    ASSERT_TRUE(p->writeLine("del 0"));
    ASSERT_TRUE(p->expect("deleted 0", nullptr, kWait));
    EXPECT_TRUE(eventually([&] { return clients(*q) == 1; }));
    ASSERT_TRUE(p->writeLine("bump 1"));
    ASSERT_TRUE(p->writeLine("echo 1 still"));
    std::vector<std::string> const lines = linesUntil(*p, "1 echo still");
    EXPECT_EQ(1, count(lines, "1 echo still"));
    EXPECT_EQ(0, count(lines, "0 counter 2 state 2"));
}

TEST_F(ChannelWorld, AClientThatDiesLosesEveryConnectionItHad)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    std::unique_ptr<Process> dying = client();
    connect(*dying, "0");
    connect(*dying, "1");
    std::unique_ptr<Process> p = client();
    connect(*p, "0");
    EXPECT_EQ(3, clients(*q));

    // The registry's client-detach notifications remove both of its records.
    dying->kill(SIGKILL);
    dying->wait();
    EXPECT_TRUE(eventually([&] { return clients(*q) == 1; }));
    ASSERT_TRUE(p->writeLine("echo 0 survivor"));
    EXPECT_TRUE(p->expect("0 echo survivor", nullptr, kWait));
}

TEST_F(ChannelWorld, AStarImportGetsOneNewAddressPerName)
{
    startRegistry();
    std::unique_ptr<Process> first = server();
    std::unique_ptr<Process> second = server({"--role", "Alt"});
    // Only "*.Echo" is in the client's tables, at index 1.
    std::unique_ptr<Process> p = client({"--star"});
    struct
    {
        char const* role;
        char const* address; // thread and index of the stub
    } const cases[] = {
        {"Srv", "1 2"}, // a new name: past the table's highest index
        {"Alt", "1 3"}, // another one: past the last wildcard import
        {"Alt", "1 3"}, // the same name from the other thread again
        {"Srv", "1 2"},
    };
    int number = 0;
    for (auto const& c : cases)
    {
        std::string const k = std::to_string(number++);
        connect(*p, k, c.role);
        ASSERT_TRUE(p->writeLine("where " + k));
        EXPECT_TRUE(p->expect(k + " stub " + c.address, nullptr, kWait)) << c.role;
        ASSERT_TRUE(p->writeLine("echo " + k + " to " + c.role));
        EXPECT_TRUE(p->expect(k + " echo to " + c.role, nullptr, kWait));
    }
    // Each address reached the server of its name.
    for (Process* q : {first.get(), second.get()})
    {
        EXPECT_EQ(2, clients(*q));
    }
}

TEST_F(ChannelWorld, AnImportWithoutServerLeavesTheLaterOnesConnecting)
{
    startRegistry();
    std::unique_ptr<Process> srv = server();
    std::unique_ptr<Process> alt = server({"--role", "Alt"});
    std::unique_ptr<Process> p = client({"--star"});
    // The first import's name has no server yet: it waits for one.
    ASSERT_TRUE(p->writeLine("new Late"));
    ASSERT_TRUE(p->expect("client 0", nullptr, kWait));
    // The later imports connect all the same, each to its own server.
    connect(*p, "1", "Srv");
    connect(*p, "2", "Alt");
    ASSERT_TRUE(p->writeLine("echo 1 first"));
    EXPECT_TRUE(p->expect("1 echo first", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("echo 2 second"));
    EXPECT_TRUE(p->expect("2 echo second", nullptr, kWait));

    // Its server comes: the waiting import connects, and the others stay.
    std::unique_ptr<Process> late = server({"--role", "Late"});
    EXPECT_TRUE(p->expect("0 connected", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("echo 0 late"));
    EXPECT_TRUE(p->expect("0 echo late", nullptr, kWait));
    for (Process* q : {srv.get(), alt.get(), late.get()})
    {
        EXPECT_EQ(1, clients(*q));
    }
}

TEST_F(ChannelWorld, AFrameworkProxyTalksToAClassLibraryServer)
{
    startRegistry();
    std::unique_ptr<Process> q = world.spawn("local", {World::binary("svclink_server"), "--busy"});
    ASSERT_TRUE(q->expect("ready", nullptr, kWait));
    std::unique_ptr<Process> p = client({"--role", "main"});
    connect(*p, "0");
    ASSERT_TRUE(p->writeLine("echo 0 across"));
    EXPECT_TRUE(p->expect("0 echo across", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("subscribe 0"));
    ASSERT_TRUE(p->writeLine("bump 0"));
    EXPECT_TRUE(p->expect("0 counter 1 state 2", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("hold 0"));
    ASSERT_TRUE(p->writeLine("hold 0"));
    EXPECT_TRUE(p->expect("0 failed hold 517", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("release 0"));
    EXPECT_TRUE(p->expect("0 hold 1", nullptr, kWait));
}

TEST_F(ChannelWorld, AClassLibraryClientTalksToAFrameworkStub)
{
    startRegistry();
    std::unique_ptr<Process> q = server({"--role", "main"});
    std::unique_ptr<Process> p = world.spawn("local", {World::binary("svclink_client")});
    ASSERT_TRUE(p->expect("connected", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("echo hello"));
    EXPECT_TRUE(p->expect("response echo hello", nullptr, kWait));
    ASSERT_TRUE(p->writeLine("subscribe"));
    ASSERT_TRUE(p->writeLine("bump"));
    EXPECT_TRUE(p->expect("notify 1", nullptr, kWait));
}
} // namespace

namespace
{
// One raw message from this process (a foreign one) to the server's master
// channel, and what the receiver answered.
struct SRawCase
{
    char const* what;
    std::uint32_t cmd;
    std::uint16_t major;
    std::uint16_t minor;
    std::uint32_t infoBytes; // connect information sent after the header
    bool knownServer;
    bool ownPid;
    int expectedErrno; // 0: answered with status 0
};

TEST_F(ChannelWorld, TheReceiverAnswersEveryRawMessage)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    std::unique_ptr<Process> p = client();
    connect(*p, "0");
    // The server id the registry gave, as a client sees it.
    SConnectionInfo attach;
    int const h = SBOpen("/srv/nameregistry");
    ASSERT_GE(h, 0);
    ASSERT_EQ(0, SBAttachInterface(h, "Srv.Echo", 1, 0, &attach));
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, serverChid, serverPid, 0u));
    int const ownMaster = plat_channel_create(0);
    int const ownSub = plat_channel_create(0);

    SRawCase const cases[] = {
        {"command 18", 18u, 4u, 0u, 0u, true, true, ENOSYS},
        // Forwarded requests and the export table come only from an application's root.
        {"command 17 from outside an application", 17u, 4u, 0u, 8u, true, true, EPERM},
        {"command 16 from outside an application", 16u, 4u, 0u, 8u, true, true, EPERM},
        {"command 15 from outside an application", 15u, 4u, 0u, 4u, true, true, EPERM},
        {"connect with version 5.0", DSI::ConnectRequest, 5u, 0u, 16u, true, true, ENOSYS},
        // Only the major version must match: newer minors of peers connect.
        {"connect with version 4.1", DSI::ConnectRequest, 4u, 1u, 16u, true, true, 0},
        {"short connect information", DSI::ConnectRequest, 4u, 0u, 8u, true, true, EINVAL},
        {"unknown server id", DSI::ConnectRequest, 4u, 0u, 16u, false, true, EINVAL},
        {"foreign pid in the connect information", DSI::ConnectRequest, 4u, 0u, 16u, true, false, EPERM},
        {"foreign Quit", DSI::Quit, 4u, 0u, 0u, true, true, EPERM},
        {"data request with unknown parties", DSI::DataRequest, 4u, 0u, 16u, false, true, 0},
        {"disconnect of an unknown client", DSI::DisconnectRequest, 4u, 0u, 0u, false, true, 0},
    };
    for (SRawCase const& c : cases)
    {
        std::uint8_t message[DSI::HEADER_SIZE + 16u] = {};
        _SZyDSIMessage header;
        header.kind = DSI::KIND_CLASS_LIBRARY;
        header.majorVersion = c.major;
        header.minorVersion = c.minor;
        header.serverID = c.knownServer ? attach.serverId : DSI::party(7u, 0x7777u);
        header.clientID = DSI::party(9u, 0x9999u);
        header.cmd = c.cmd;
        header.packetLength = c.infoBytes;
        std::memcpy(message, &header, DSI::HEADER_SIZE);
        _SDSIConnectRequestInfo info;
        info.masterChid = static_cast<std::uint32_t>(ownMaster);
        info.subChid = static_cast<std::uint32_t>(ownSub);
        info.pid = static_cast<std::uint32_t>(c.ownPid ? ::getpid() : serverPid);
        info.nd = 0u;
        std::memcpy(message + DSI::HEADER_SIZE, &info, sizeof info);
        std::uint8_t answer[16] = {};
        errno = 0;
        int const status = ZyChannelAccess::send(coid, message, static_cast<int>(DSI::HEADER_SIZE + c.infoBytes),
                                                 answer, sizeof answer);
        if (c.expectedErrno == 0)
            EXPECT_EQ(0, status) << c.what;
        else
            EXPECT_TRUE(status == -1 && errno == c.expectedErrno) << c.what << ": " << status << " errno " << errno;
    }
    // Pulse code 3 is not the registry's: it changes nothing.
    EXPECT_TRUE(ZyChannelAccess::sendPulse(coid, 3, 0));
    // The server serves on after all of it.
    ASSERT_TRUE(p->writeLine("echo 0 after"));
    EXPECT_TRUE(p->expect("0 echo after", nullptr, kWait));
    plat_connect_detach(coid);
    plat_channel_destroy(ownMaster);
    plat_channel_destroy(ownSub);
    SBClose(h);
}
} // namespace

namespace
{
// A server of "Raw.Echo" made of raw messages: this process registers the
// name with channels of its own, and a thread keeps every message that
// arrives. Connect requests are answered, or held for the test to answer;
// data requests are answered at once, or refused.
class RawServer
{
public:
    struct SMessage
    {
        _SZyDSIMessage header;
        DSI::EventInfo event;            // of data requests
        _SDSIConnectRequestInfo connect; // of connect requests
        int rcvid = -1;                  // of a held connect request
    };

    RawServer()
    {
        mMaster = plat_channel_create(0);
        mSub = plat_channel_create(0);
        ZyChannelAccess::attach(mSelf, mMaster, 0, 0u);
        mThread = std::thread([this] { run(); });
        mHandle = SBOpen("/srv/nameregistry");
        SPartyID server;
        mRegistered = mHandle >= 0 && SBRegisterInterface(mHandle, "Raw.Echo", 1, 0, mMaster, &server) == 0;
    }
    ~RawServer()
    {
        if (mHandle >= 0)
            SBClose(mHandle);
        ZyChannelAccess::sendPulse(mSelf, kStop, 0);
        mThread.join();
        for (int coid : mClients)
            plat_connect_detach(coid);
        plat_connect_detach(mSelf);
        plat_channel_destroy(mMaster);
        plat_channel_destroy(mSub);
    }
    bool registered() const { return mRegistered; }

    void holdConnects(bool hold)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHold = hold;
    }
    void refuseData(bool refuse)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRefuseData = refuse;
    }
    // The next message in arrival order.
    bool next(SMessage& out, int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(mLock);
        if (!mArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [this] { return mRead < mMessages.size(); }))
            return false;
        out = mMessages[mRead++];
        return true;
    }
    // Answers a held connect request, or refuses it.
    bool answer(SMessage const& connect, bool accept)
    {
        if (!accept)
            return ZyChannelAccess::errorReply(connect.rcvid, ENOENT);
        _SDSIConnectRequestInfo const own = ownInfo();
        return ZyChannelAccess::reply(connect.rcvid, 0, &own, sizeof own);
    }

    // A connection to the client's master and sub channel, from its connect request.
    struct SClient
    {
        SPartyID server;
        SPartyID client;
        int master = -1;
        int sub = -1;
    };
    bool attach(SMessage const& connect, SClient& out)
    {
        out.server = connect.header.serverID;
        out.client = connect.header.clientID;
        if (!ZyChannelAccess::attach(out.master, static_cast<int>(connect.connect.masterChid),
                                     static_cast<int>(connect.connect.pid), connect.connect.nd) ||
            !ZyChannelAccess::attach(out.sub, static_cast<int>(connect.connect.subChid),
                                     static_cast<int>(connect.connect.pid), connect.connect.nd))
            return false;
        mClients.push_back(out.master);
        mClients.push_back(out.sub);
        return true;
    }
    // One segment of a data response: its event information and value, or
    // (further) bytes that claim packetLength; the sender's status.
    static int send(SClient const& c, bool further, std::uint32_t flags, std::uint32_t packetLength, tBytes const& body)
    {
        _SZyDSIMessage header;
        header.kind = DSI::KIND_CLASS_LIBRARY;
        header.majorVersion = static_cast<std::uint16_t>(DSI::PROTOCOL_MAJOR);
        header.minorVersion = static_cast<std::uint16_t>(DSI::PROTOCOL_MINOR);
        header.serverID = c.server;
        header.clientID = c.client;
        header.cmd = DSI::DataResponse;
        header.flags = flags;
        header.packetLength = packetLength;
        tBytes message(DSI::HEADER_SIZE);
        std::memcpy(message.data(), &header, DSI::HEADER_SIZE);
        message.insert(message.end(), body.begin(), body.end());
        return ZyChannelAccess::send(further ? c.sub : c.master, message.data(), static_cast<int>(message.size()),
                                     nullptr, 0);
    }
    static tBytes eventInfo(std::uint32_t result, std::uint32_t updateId, std::uint32_t requestId)
    {
        DSI::EventInfo info;
        info.requestType = result;
        info.updateId = updateId;
        info.requestId = requestId;
        tBytes b(sizeof info);
        std::memcpy(b.data(), &info, sizeof info);
        return b;
    }

    RawServer(RawServer const&) = delete;
    RawServer& operator=(RawServer const&) = delete;

private:
    static int const kStop = 42;

    _SDSIConnectRequestInfo ownInfo() const
    {
        _SDSIConnectRequestInfo own;
        own.masterChid = static_cast<std::uint32_t>(mMaster);
        own.subChid = static_cast<std::uint32_t>(mSub);
        own.pid = static_cast<std::uint32_t>(::getpid());
        own.nd = 0u;
        return own;
    }

    void run()
    {
        std::vector<std::uint8_t> buffer(8192);
        for (;;)
        {
            _msg_info info;
            int const rcvid = ZyChannelAccess::receiveMessageOrPulse(mMaster, buffer.data(),
                                                                     static_cast<int>(buffer.size()), -1, &info);
            if (rcvid < 0)
                return;
            if (rcvid == 0)
            {
                struct plat_pulse p;
                std::memcpy(&p, buffer.data(), sizeof p);
                if (p.code == kStop)
                    return;
                continue;
            }
            SMessage m;
            std::size_t const n = static_cast<std::size_t>(info.msglen);
            std::memcpy(&m.header, buffer.data(), std::min<std::size_t>(n, DSI::HEADER_SIZE));
            if (n >= DSI::HEADER_SIZE + sizeof m.event)
                std::memcpy(&m.event, buffer.data() + DSI::HEADER_SIZE, sizeof m.event);
            if (n >= DSI::HEADER_SIZE + sizeof m.connect)
                std::memcpy(&m.connect, buffer.data() + DSI::HEADER_SIZE, sizeof m.connect);
            std::lock_guard<std::mutex> guard(mLock);
            if (m.header.cmd == DSI::ConnectRequest && mHold)
                m.rcvid = rcvid;
            else if (m.header.cmd == DSI::ConnectRequest)
            {
                _SDSIConnectRequestInfo const own = ownInfo();
                ZyChannelAccess::reply(rcvid, 0, &own, sizeof own);
            }
            else if (m.header.cmd == DSI::DataRequest && mRefuseData)
                ZyChannelAccess::errorReply(rcvid, EIO);
            else
                ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
            mMessages.push_back(m);
            mArrived.notify_all();
        }
    }

    int mMaster = -1;
    int mSub = -1;
    int mSelf = -1;
    int mHandle = -1;
    bool mRegistered = false;
    std::thread mThread;
    std::mutex mLock;
    std::condition_variable mArrived;
    std::vector<SMessage> mMessages;
    std::size_t mRead = 0;
    bool mHold = false;
    bool mRefuseData = false;
    std::vector<int> mClients;
};

tBytes u32Bytes(std::uint32_t v)
{
    tBytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

TEST_F(ChannelWorld, ATeardownDuringItsConnectIsToldToTheServerOnlyOnceConnected)
{
    startRegistry();
    RawServer raw;
    ASSERT_TRUE(raw.registered());
    raw.holdConnects(true);
    std::unique_ptr<Process> p = client({"--role", "Raw"});
    ASSERT_TRUE(p->writeLine("new"));
    ASSERT_TRUE(p->expect("client 0", nullptr, kWait));
    RawServer::SMessage connect;
    ASSERT_TRUE(raw.next(connect, kWait));
    ASSERT_EQ(DSI::ConnectRequest, connect.header.cmd);
    // The sender does one thing at a time: a proxy torn down while its connect
    // waits for the answer is torn down after the answer, and the next
    // client's connect request follows whatever that teardown sent.
    struct
    {
        char const* what;
        bool accept;
        bool disconnect; // a disconnect request before the next connect request
    } const cases[] = {
        {"refused: no connection to tell", false, false},
        {"accepted: the server holds a connection", true, true},
    };
    int number = 0;
    for (auto const& c : cases)
    {
        std::string const k = std::to_string(number++);
        ASSERT_TRUE(p->writeLine("del " + k));
        ASSERT_TRUE(p->expect("deleted " + k, nullptr, kWait));
        ASSERT_TRUE(raw.answer(connect, c.accept));
        ASSERT_TRUE(p->writeLine("new"));
        ASSERT_TRUE(p->expect("client " + std::to_string(number), nullptr, kWait));
        RawServer::SMessage after;
        ASSERT_TRUE(raw.next(after, kWait)) << c.what;
        if (c.disconnect)
        {
            EXPECT_EQ(DSI::DisconnectRequest, after.header.cmd) << c.what;
            EXPECT_TRUE(after.header.clientID == connect.header.clientID) << c.what;
            ASSERT_TRUE(raw.next(after, kWait)) << c.what;
        }
        ASSERT_EQ(DSI::ConnectRequest, after.header.cmd) << c.what;
        connect = after;
    }

    // A request whose send the server refuses is answered as undeliverable.
    ASSERT_TRUE(raw.answer(connect, true));
    ASSERT_TRUE(p->expect("2 connected", nullptr, kWait));
    raw.refuseData(true);
    ASSERT_TRUE(p->writeLine("echo 2 refused"));
    EXPECT_TRUE(p->expect("2 failed echo 516", nullptr, kWait));
}

TEST_F(ChannelWorld, AResponseThatCannotBeReadReachesItsProxyOnlyAsAnError)
{
    startRegistry();
    RawServer raw;
    ASSERT_TRUE(raw.registered());
    std::unique_ptr<Process> p = client({"--role", "Raw"});
    connect(*p, "0");
    RawServer::SMessage connect;
    ASSERT_TRUE(raw.next(connect, kWait));
    ASSERT_EQ(DSI::ConnectRequest, connect.header.cmd);
    RawServer::SClient to;
    ASSERT_TRUE(raw.attach(connect, to));
    ASSERT_TRUE(p->writeLine("subscribe 0"));
    RawServer::SMessage subscribe;
    ASSERT_TRUE(raw.next(subscribe, kWait));
    ASSERT_EQ(DSI::DataRequest, subscribe.header.cmd);

    std::uint32_t const counter = 0xC0000000u, responseEcho = 0x80000000u;
    tBytes cutText = u32Bytes(10u); // a text of 10 bytes, 3 of them sent
    cutText.insert(cutText.end(), {'a', 'b', 'c'});
    struct
    {
        char const* what;
        std::uint32_t result;
        std::uint32_t updateId;
        tBytes value;
        bool refusedSegment;  // announces a further segment, then sends a bad one
        char const* expected; // the client's line, null: none
    } const cases[] = {
        {"a valid value", 514u, counter, u32Bytes(7u), false, "0 counter 7 state 2"},
        {"an invalid value whose further segment is refused", 515u, counter, {}, true, "0 counter 7 state 1"},
        {"a response whose text is cut short", 512u, responseEcho, cutText, false, nullptr},
        {"a value that is missing", 514u, counter, {}, false, nullptr},
        {"a valid value again", 514u, counter, u32Bytes(8u), false, "0 counter 8 state 2"},
    };
    // The client's deserialisation errors, with every client line met meanwhile.
    std::vector<std::string> seen;
    auto const errors = [&]
    {
        if (!p->writeLine("errors"))
            return -1;
        std::vector<std::string> lines = linesUntil(*p, "errors ");
        if (lines.empty())
            return -1;
        int const n = std::atoi(lines.back().c_str() + 7);
        lines.pop_back();
        seen.insert(seen.end(), lines.begin(), lines.end());
        return n;
    };
    for (auto const& c : cases)
    {
        int const before = errors();
        tBytes body = RawServer::eventInfo(c.result, c.updateId, 0u);
        body.insert(body.end(), c.value.begin(), c.value.end());
        std::uint32_t const length = static_cast<std::uint32_t>(body.size());
        EXPECT_EQ(0, RawServer::send(to, false, c.refusedSegment ? DSI::FLAG_MORE_SEGMENTS : 0u, length, body))
            << c.what;
        if (c.refusedSegment)
        {
            errno = 0;
            EXPECT_EQ(-1, RawServer::send(to, true, 0u, 64u, u32Bytes(0u))) << c.what;
            EXPECT_EQ(EINVAL, errno) << c.what;
        }
        if (c.expected != nullptr)
        {
            std::vector<std::string> const lines = linesUntil(*p, "0 ");
            ASSERT_FALSE(lines.empty()) << c.what;
            EXPECT_EQ(c.expected, lines.back()) << c.what;
            EXPECT_EQ(before, errors()) << c.what;
        }
        else
        {
            int now = before;
            EXPECT_TRUE(eventually([&] { return (now = errors()) != before; })) << c.what;
            EXPECT_EQ(before + 1, now) << c.what;
        }
        // Nothing else of the client's reached it.
        for (std::string const& l : seen)
            ADD_FAILURE() << c.what << ": " << l;
        seen.clear();
    }
}
} // namespace
