// The transport over message passing between real processes: fwt_server
// and fwt_client (and the class-library peers) with the real name registry.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSIMessage.hpp>

#include <sbclient/SBClient.h>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <memory>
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
    void connect(Process& c, std::string const& number)
    {
        ASSERT_TRUE(c.writeLine("new"));
        ASSERT_TRUE(c.expect("client " + number, nullptr, kWait));
        ASSERT_TRUE(c.expect(number + " connected", nullptr, kWait));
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
    std::unique_ptr<Process> q = server({"--SBWaitTime=500"});
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, serverChid, serverPid, 0u));
    _SZyDSIMessage probe;
    probe.cmd = 17u;
    iovec part = {&probe, sizeof probe};
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &part, 1, nullptr, 0, 300));
    EXPECT_EQ(ETIMEDOUT, errno);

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

TEST_F(ChannelWorld, ReceiversStartAtConstructionWithoutTheWaitOption)
{
    std::unique_ptr<Process> q = server();
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, serverChid, serverPid, 0u));
    _SZyDSIMessage probe;
    probe.cmd = 17u;
    iovec part = {&probe, sizeof probe};
    EXPECT_EQ(-1, ZyChannelAccess::sendv(coid, &part, 1, nullptr, 0, kWait));
    EXPECT_EQ(ENOSYS, errno);
    plat_connect_detach(coid);
}

TEST_F(ChannelWorld, SwitchingAComponentWithdrawsAndRestoresItsRows)
{
    startRegistry();
    std::unique_ptr<Process> q = server({"--controlled"});
    EXPECT_FALSE(attachable("Srv.Echo"));
    ASSERT_TRUE(q->writeLine("register"));
    ASSERT_TRUE(q->expect("registering", nullptr, kWait));
    EXPECT_TRUE(eventually([&] { return attachable("Srv.Echo"); }));
    ASSERT_TRUE(q->writeLine("unregister"));
    ASSERT_TRUE(q->expect("unregistering", nullptr, kWait));
    EXPECT_TRUE(eventually([&] { return !attachable("Srv.Echo"); }));
}

TEST_F(ChannelWorld, ServerDeathDisconnectsEveryProxyOnceAndTheRestartReconnects)
{
    startRegistry();
    std::unique_ptr<Process> q = server();
    std::unique_ptr<Process> p = client({}, {"FWT_TRACE=1"});
    connect(*p, "0");
    connect(*p, "1");
    ASSERT_TRUE(q->writeLine("clients"));
    EXPECT_TRUE(q->expect("clients 2", nullptr, kWait));

    q->kill(SIGKILL);
    q->wait();
    std::vector<std::string> const first = linesUntil(*p, "0 disconnected");
    std::vector<std::string> lines = linesUntil(*p, "1 disconnected");
    lines.insert(lines.begin(), first.begin(), first.end());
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
    ASSERT_TRUE(q->writeLine("clients"));
    EXPECT_TRUE(q->expect("clients 2", nullptr, kWait));

    // Tearing one down tells the server, which drops that client only.
    ASSERT_TRUE(p->writeLine("del 0"));
    ASSERT_TRUE(p->expect("deleted 0", nullptr, kWait));
    EXPECT_TRUE(eventually(
        [&]
        {
            std::string line;
            return q->writeLine("clients") && q->expect("clients ", &line, kWait) && line == "clients 1";
        }));
    ASSERT_TRUE(p->writeLine("bump 1"));
    ASSERT_TRUE(p->writeLine("echo 1 still"));
    std::vector<std::string> const lines = linesUntil(*p, "1 echo still");
    EXPECT_EQ(1, count(lines, "1 echo still"));
    EXPECT_EQ(0, count(lines, "0 counter 2 state 2"));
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
        {"command 17", 17u, 4u, 0u, 0u, true, true, ENOSYS},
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
