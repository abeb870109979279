// Clients and servers on two linked nodes over the IPC device (see
// IpcWorld.hpp). The test process sits on A and also acts as a raw IPC peer,
// writing segments byte by byte.
#include "helpers/EchoInterface.hpp"
#include "helpers/IpcWorld.hpp"
#include "helpers/TestWire.hpp"

#include <svclink/DSI.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSINameregistry.hpp>

#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;
using testwire::ask;
using testwire::get32;
using testwire::put32;
using Clock = std::chrono::steady_clock;

char const* const kRegistry = "/srv/nameregistry";
char const* const kEcho = "main.Echo";
// Channels of the test's own raw peers and of a reader that never answers;
// outside both registries' pools.
int const kRawChannel = 30;
int const kSilentChannel = 25;

// One segment: the 40-byte header as the wire has it, then the bytes.
std::string segment(SPartyID server, SPartyID client, std::uint32_t cmd, std::uint32_t flags, std::string const& bytes,
                    std::uint32_t statedLength, std::uint16_t minor = 0u)
{
    return testwire::header(server, client, cmd, flags, statedLength, static_cast<std::uint8_t>(minor)) + bytes;
}

// The body of an echo request: event information, then the string.
std::string echoRequestBody(std::string const& text, std::uint32_t requestId)
{
    std::string b;
    put32(b, 0u);
    put32(b, 256u); // REQUEST
    put32(b, 0u);   // the echo request
    put32(b, requestId);
    put32(b, static_cast<std::uint32_t>(text.size() + 1u));
    return b + text + std::string(1, '\0');
}

std::vector<std::string> segmentsOf(SPartyID server, SPartyID client, std::string const& body)
{
    std::vector<std::string> out;
    for (std::size_t done = 0; done < body.size(); done += DSI::MAX_SEGMENT_SIZE)
    {
        std::string const chunk = body.substr(done, DSI::MAX_SEGMENT_SIZE);
        bool const more = done + chunk.size() < body.size();
        out.push_back(
            segment(server, client, DSI::DataRequest, more ? 1u : 0u, chunk, static_cast<std::uint32_t>(chunk.size())));
    }
    return out;
}

class IpcTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(nodes.up);
        handle = SBOpen(kRegistry);
        ASSERT_GE(handle, 0);
    }

    void TearDown() override
    {
        if (handle >= 0)
            SBClose(handle);
        for (int fd : fds)
            plat_close(fd);
    }

    // A server process on B; waits until A's registry knows role.Echo.
    std::unique_ptr<Process> server(std::vector<std::string> args = {}, std::string const& role = "main")
    {
        args.insert(args.begin(), {"svclink_server", "--role", role});
        std::unique_ptr<Process> p = world.spawn("B", args);
        EXPECT_TRUE(p->expect("ready"));
        std::string const name = role + ".Echo";
        for (int i = 0; i < 200; ++i)
        {
            SConnectionInfo info;
            if (SBAttachInterface(handle, name.c_str(), 1, 0, &info) == 0)
            {
                SBDetachInterface(handle, &info.clientId);
                return p;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << name << " never reached the registry of A";
        return p;
    }

    std::unique_ptr<Process> client(std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), "svclink_client");
        std::unique_ptr<Process> p = world.spawn("A", args, env);
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }

    int keep(int fd)
    {
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    // A raw client of main.Echo over IPC: attached at A's registry, reading
    // its answers on kRawChannel.
    struct Raw
    {
        SPartyID server;
        SPartyID client;
        int serverChannel;
        int out;
    };

    Raw attachRaw()
    {
        // The answers come back on the raw channel: it has a reader before
        // any request goes out, or a late reader on a loaded machine finds
        // the answer already given up as undeliverable.
        EXPECT_GE(rawIn(), 0) << std::strerror(errno);
        SIPCConnectionInfo info;
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(0, SBAttachInterfaceIPC(handle, kEcho, 1, 0, &info));
        Raw r{info.serverId, info.clientId, static_cast<int>(info.ipcChannel), -1};
        r.out = keep(dsi_ipc_open(r.serverChannel, DSI_IPC_O_WRITE));
        EXPECT_GE(r.out, 0) << std::strerror(errno);
        return r;
    }

    int rawIn()
    {
        if (mRawIn < 0)
            mRawIn = keep(dsi_ipc_open(kRawChannel, DSI_IPC_O_READ));
        return mRawIn;
    }

    void write(Raw const& r, std::string const& seg)
    {
        ASSERT_EQ(static_cast<int>(seg.size()), dsi_ipc_write(r.out, seg.data(), static_cast<int>(seg.size()), 1000))
            << std::strerror(errno);
    }

    // The next segment on kRawChannel; empty after the time-out.
    std::string readRaw(int timeoutMs = 5000)
    {
        char buf[DSI::HEADER_SIZE + DSI::MAX_SEGMENT_SIZE];
        int const n = dsi_ipc_read(rawIn(), buf, static_cast<int>(sizeof buf), timeoutMs);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    void connectRaw(Raw const& r)
    {
        std::string channel;
        put32(channel, static_cast<std::uint32_t>(kRawChannel));
        write(r, segment(r.server, r.client, DSI::ConnectRequest, 0u, channel, 4u));
        std::string const answer = readRaw();
        ASSERT_EQ(44u, answer.size());
        EXPECT_EQ(99u, get32(answer, 24));
    }

    // Reads responses until one is complete; its client party's low word
    // and the echoed text.
    std::pair<std::uint32_t, std::string> readEcho(std::map<std::uint32_t, std::string>& partial, int timeoutMs = 5000)
    {
        for (;;)
        {
            std::string const seg = readRaw(timeoutMs);
            if (seg.size() < DSI::HEADER_SIZE)
                return std::make_pair(0u, std::string("(nothing)"));
            EXPECT_EQ(8u, get32(seg, 24)); // DataResponse
            EXPECT_EQ(seg.size() - DSI::HEADER_SIZE, get32(seg, 32));
            std::uint32_t const client = get32(seg, 16);
            std::string& body = partial[client];
            body += seg.substr(DSI::HEADER_SIZE);
            if ((get32(seg, 28) & 1u) != 0u)
                continue;
            std::string const whole = body;
            partial.erase(client);
            if (whole.size() < 20u)
                return std::make_pair(client, std::string("(short)"));
            std::uint32_t const n = get32(whole, 16);
            return std::make_pair(client, n == 0u ? std::string() : whole.substr(20, n - 1u));
        }
    }

    ipcworld::TwoNodes nodes;
    World& world = nodes.world;
    int handle = -1;
    std::vector<int> fds;
    int mRawIn = -1;
};

TEST_F(IpcTransport, ClientReachesAServerOnAnotherNode)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport ipc");
    ask(*c, "echo hello", "response echo hello");
    // Three segments each way.
    ask(*c, "big 10000", "response echo len 10000");
    ask(*c, "echo ", "response echo ");
}

TEST_F(IpcTransport, LargeEchoesArriveWholeEachWay)
{
    // 64 KiB each way: seventeen segments per message, one more than a
    // reader's queue on the device holds, so each message gets through only
    // as fast as its reader drains it.
    std::unique_ptr<Process> s = server({"--ipc"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport ipc");
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        ask(*c, "big 65536", "response echo len 65536", 20000);
    }
    ask(*c, "echo after", "response echo after");
}

TEST_F(IpcTransport, LargeResponseWaitsForAStalledReader)
{
    // The test's raw channel is read only once the server's response has
    // filled it: the segments that did not fit still follow, and the next
    // response is not joined to a broken one.
    std::unique_ptr<Process> s = server({"--ipc"});
    Raw const r = attachRaw();
    connectRaw(r);
    std::string const text(65536, 'y');
    for (std::string const& seg : segmentsOf(r.server, r.client, echoRequestBody(text, 60u)))
        write(r, seg);
    // The device queues 16 whole segments for one reader.
    int const full = 16 * static_cast<int>(DSI::HEADER_SIZE + DSI::MAX_SEGMENT_SIZE);
    int queued = 0;
    for (Clock::time_point const end = Clock::now() + std::chrono::seconds(20); queued < full && Clock::now() < end;)
    {
        ASSERT_EQ(0, ioctl(rawIn(), SIOCINQ, &queued)) << std::strerror(errno);
        if (queued < full)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(queued, full) << "the response never filled the reader's queue";
    std::map<std::uint32_t, std::string> partial;
    std::pair<std::uint32_t, std::string> const first = readEcho(partial);
    EXPECT_EQ(r.client.low, first.first);
    EXPECT_TRUE(first.second == text) << first.second.size() << " bytes: " << first.second.substr(0, 32);
    write(r, segmentsOf(r.server, r.client, echoRequestBody("next", 61u))[0]);
    std::string const next = readEcho(partial).second;
    EXPECT_TRUE(next == "next") << next.size() << " bytes: " << next.substr(0, 32);
    EXPECT_TRUE(partial.empty());
}

TEST_F(IpcTransport, FallsBackToMessagePassing)
{
    // How the IPC attempt fails, and whether the client waits for its
    // connect time-out first. --foreign runs the socket transport without a
    // sender loop, so only the IPC thread can notice the time-out.
    enum How
    {
        LINK_DOWN,
        NO_ANSWER,
        REFUSED,
        SHORT_ANSWER
    };
    struct Case
    {
        char const* name;
        How how;
        bool foreign;
        bool waits;
    } const cases[] = {
        {"link down", LINK_DOWN, false, false},
        {"no answer", NO_ANSWER, false, true},
        {"no answer, foreign loop", NO_ANSWER, true, true},
        {"refused", REFUSED, false, true},
        // An answer too short to name a channel is no answer.
        {"short answer", SHORT_ANSWER, false, true},
    };
    int const timeoutMs = 1500;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Process> other;
        std::unique_ptr<Process> s;
        int silent = -1;
        SPartyID fake = DSI::NULL_PARTY;
        if (c.how == LINK_DOWN)
        {
            s = server({"--ipc"});
            ASSERT_EQ(0, plat::test::ipcLinkDown("A", "B"));
        }
        else
        {
            // main.Echo serves message passing only; its IPC registration is
            // the test's, naming a channel that never answers, or the channel
            // of another server, which refuses a server party it does not
            // know.
            s = server();
            int channel = kSilentChannel;
            if (c.how == NO_ANSWER || c.how == SHORT_ANSWER)
                silent = plat_open(("/net/B/dev/ipc/ipc" + std::to_string(kSilentChannel)).c_str(), O_RDONLY);
            else
            {
                other = server({"--ipc"}, "other");
                SIPCConnectionInfo info;
                ASSERT_EQ(0, SBAttachInterfaceIPC(handle, "other.Echo", 1, 0, &info));
                SBDetachInterface(handle, &info.clientId);
                channel = static_cast<int>(info.ipcChannel);
            }
            // Registered directly at A's registry (a registry takes
            // registrations from its own node only).
            ASSERT_EQ(0, SBRegisterInterfaceIPC(handle, kEcho, 1, 0, channel, &fake));
        }
        Clock::time_point const start = Clock::now();
        std::vector<std::string> args;
        if (c.foreign)
            args.push_back("--foreign");
        std::unique_ptr<Process> cl = client(args, {"DSI_IPC_CONNECT_TIMEOUT_MS=" + std::to_string(timeoutMs)});
        if (c.how == SHORT_ANSWER)
        {
            char buf[DSI::HEADER_SIZE + 64];
            int const n = dsi_ipc_read(silent, buf, static_cast<int>(sizeof buf), 5000);
            ASSERT_EQ(static_cast<int>(DSI::HEADER_SIZE + 4u), n);
            std::string const request(buf, static_cast<std::size_t>(n));
            SPartyID const server = {get32(request, 8), get32(request, 12)};
            SPartyID const client = {get32(request, 16), get32(request, 20)};
            int const back =
                keep(plat_open(("/net/B/dev/ipc/ipc" + std::to_string(get32(request, 40))).c_str(), O_WRONLY));
            ASSERT_GE(back, 0);
            std::string const answer =
                segment(server, client, DSI::ConnectRequestResponse, 0u, std::string(2, '\0'), 2u);
            ASSERT_EQ(static_cast<int>(answer.size()),
                      dsi_ipc_write(back, answer.data(), static_cast<int>(answer.size()), 1000));
        }
        ASSERT_TRUE(cl->expect("connected", nullptr, timeoutMs + 5000));
        long const ms =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (c.waits)
        {
            EXPECT_GE(ms, timeoutMs);
        }
        else
        {
            EXPECT_LT(ms, timeoutMs);
        }
        ask(*cl, "transport", "transport mp");
        ask(*cl, "echo hello", "response echo hello");
        // Orderly ends, so that the next case can register main.Echo anew.
        for (Process* p : {cl.get(), s.get(), other.get()})
            if (p != nullptr)
            {
                p->writeLine("stop 0");
                p->wait();
            }
        if (c.how == LINK_DOWN)
        {
            ASSERT_EQ(0, plat::test::ipcLinkUp("A", "B"));
        }
        if (!DSI::isNull(fake))
            SBUnregisterInterface(handle, &fake);
        if (silent >= 0)
            plat_close(silent);
    }
}

TEST_F(IpcTransport, ConnectRequestIsAnsweredOrRefused)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    Raw const r = attachRaw();
    struct Case
    {
        char const* name;
        std::uint32_t serverLow; // 0: the server's own party
        std::uint32_t command;
        std::int32_t channel; // -1: refused; else the server's channel
    } const cases[] = {
        {"known server", 0u, 99u, r.serverChannel},
        {"unknown server", 0x7FFF1234u, 9u, -1},
    };
    for (Case const& c : cases)
    {
        SPartyID server = r.server;
        if (c.serverLow != 0u)
            server.low = c.serverLow;
        // Request: header (command 9, segment length 4) and the channel to
        // answer on, as bytes.
        std::string const request = segment(server, r.client, 9u, 0u, std::string("\x1e\0\0\0", 4), 4u);
        write(r, request);
        std::string const answer = readRaw();
        std::string expected = request.substr(0, 40);
        expected[24] = static_cast<char>(c.command);
        put32(expected, static_cast<std::uint32_t>(c.channel));
        EXPECT_EQ(expected, answer) << c.name;
    }
}

TEST_F(IpcTransport, SegmentedMessagesOfTwoClientsAreReassembledApart)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    Raw const a = attachRaw();
    Raw const b = attachRaw();
    connectRaw(a);
    connectRaw(b);
    std::string longText;
    for (int i = 0; i < 9000; ++i)
        longText.push_back(static_cast<char>('a' + i % 26));
    std::vector<std::string> const segsA = segmentsOf(a.server, a.client, echoRequestBody(longText, 1u));
    std::vector<std::string> const segsB = segmentsOf(b.server, b.client, echoRequestBody("short", 2u));
    ASSERT_EQ(3u, segsA.size());
    ASSERT_EQ(1u, segsB.size());
    // B's whole message arrives between A's first and second segment.
    write(a, segsA[0]);
    write(b, segsB[0]);
    write(a, segsA[1]);
    write(a, segsA[2]);
    std::map<std::uint32_t, std::string> partial;
    std::pair<std::uint32_t, std::string> const first = readEcho(partial);
    std::pair<std::uint32_t, std::string> const second = readEcho(partial);
    EXPECT_EQ(b.client.low, first.first);
    EXPECT_EQ("short", first.second);
    EXPECT_EQ(a.client.low, second.first);
    EXPECT_EQ(longText, second.second);
}

TEST_F(IpcTransport, SegmentWhoseLengthLiesIsDropped)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    Raw const r = attachRaw();
    connectRaw(r);
    std::string const body = echoRequestBody("bad", 3u);
    std::uint32_t const real = static_cast<std::uint32_t>(body.size());
    struct Case
    {
        char const* name;
        std::string seg;
    } const cases[] = {
        {"states more than came", segment(r.server, r.client, DSI::DataRequest, 0u, body, real + 8u)},
        {"states less than came", segment(r.server, r.client, DSI::DataRequest, 0u, body + "tail", real)},
        {"longer than a segment",
         segment(r.server, r.client, DSI::DataRequest, 0u, body + std::string(4100, 'z'), real + 4100u)},
        {"shorter than a header", segment(r.server, r.client, DSI::DataRequest, 0u, "", 0u).substr(0, 39)},
        {"version 4.1", segment(r.server, r.client, DSI::DataRequest, 0u, body, real, 1u)},
    };
    std::uint32_t id = 10u;
    for (Case const& c : cases)
    {
        write(r, c.seg);
        // The next message is whole and the only one answered.
        write(r, segmentsOf(r.server, r.client, echoRequestBody(c.name, ++id))[0]);
        std::map<std::uint32_t, std::string> partial;
        EXPECT_EQ(c.name, readEcho(partial).second);
    }
    // A message whose middle segment is dropped is not passed on with a hole:
    // its first segment goes too, and the next whole message is answered.
    std::string text(6000, 'm');
    std::vector<std::string> segs = segmentsOf(r.server, r.client, echoRequestBody(text, ++id));
    ASSERT_EQ(2u, segs.size());
    write(r, segs[0]);
    std::string lying = segs[1];
    lying[32] = static_cast<char>(lying[32] + 1);
    write(r, lying);
    write(r, segmentsOf(r.server, r.client, echoRequestBody("after", ++id))[0]);
    std::map<std::uint32_t, std::string> partial;
    EXPECT_EQ("after", readEcho(partial).second);
}

TEST_F(IpcTransport, ServerReadsItsChannelAgainAfterARestart)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        if (round == 1)
        {
            // The same connection, de-initialised and initialised again
            // ("ready" once registered anew, on the channel it kept).
            ASSERT_TRUE(s->writeLine("restart"));
            ASSERT_TRUE(s->expect("ready"));
        }
        Raw const r = attachRaw();
        connectRaw(r);
        write(r, segmentsOf(r.server, r.client, echoRequestBody("again", 50u))[0]);
        std::map<std::uint32_t, std::string> partial;
        EXPECT_EQ("again", readEcho(partial).second);
    }
}

TEST_F(IpcTransport, DestroyedConnectionReleasesItsChannel)
{
    // A connection in this process (on A) with a server that serves IPC.
    CDSINameregistry::closeHandle(); // another test's world, perhaps
    int channel = -1;
    {
        CDSIConnection connection;
        echo::Server s("local", false, true);
        connection.add(s);
        ASSERT_TRUE(connection.init());
        channel = connection.getIpcChannelId();
        connection.deinit();
        connection.remove(s);
    }
    CDSINameregistry::closeHandle();
    ASSERT_GE(channel, 0);
    // Nobody on A reads the channel any more: a write from B is busy.
    int const fd = keep(plat_open(("/net/B/dev/ipc/ipc" + std::to_string(channel)).c_str(), O_WRONLY));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, dsi_ipc_write(fd, "x", 1, -1));
    EXPECT_EQ(ETIMEDOUT, errno);
}

TEST_F(IpcTransport, UnfinishedMessagesAreCapped)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    Raw const r = attachRaw();
    connectRaw(r);
    // 1024 parties leave a message unfinished.
    std::string const opening(20, '\0');
    for (std::uint32_t i = 0; i < 1024u; ++i)
        write(r, segment(r.server, DSI::party(0u, 0x70000000u + i), DSI::DataRequest, 1u, opening, 20u));
    // This client's two-segment message finds no room: its first segment is
    // dropped, and its second, read alone, is a request of type 0 (the text
    // puts zeros where that segment starts), which is not answered.
    std::string text(6000, 't');
    std::fill(text.begin() + 4036, text.begin() + 4052, '\0');
    std::vector<std::string> const segs = segmentsOf(r.server, r.client, echoRequestBody(text, 40u));
    ASSERT_EQ(2u, segs.size());
    write(r, segs[0]);
    write(r, segs[1]);
    write(r, segmentsOf(r.server, r.client, echoRequestBody("whole", 41u))[0]);
    std::map<std::uint32_t, std::string> partial;
    EXPECT_EQ("whole", readEcho(partial).second);
    EXPECT_EQ("(nothing)", readEcho(partial, 300).second);
}

TEST_F(IpcTransport, KilledServerIsNoticed)
{
    std::unique_ptr<Process> s = server({"--ipc"});
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(c->expect("connected"));
    ask(*c, "transport", "transport ipc");
    ask(*c, "echo one", "response echo one");
    ASSERT_TRUE(s->kill(SIGKILL));
    s->wait();
    // Nobody reads the server's channel any more: a request fails at once
    // rather than waiting for an answer that cannot come.
    ASSERT_TRUE(c->writeLine("echo two"));
    std::string line;
    ASSERT_TRUE(c->readLine(line));
    EXPECT_TRUE(line == "not sent" || line == "disconnected") << line;
    if (line != "disconnected")
    {
        EXPECT_TRUE(c->expect("disconnected"));
    }
}
} // namespace
