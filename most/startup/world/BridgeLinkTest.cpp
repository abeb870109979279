// The bridge with real processes on an IPC link: the name registry and
// the program most on node "local" with most-probe clients there,
// and most-bridge-peer on node "slave" at the other end of channel 25.
#include "BridgeTestLines.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>

using bridgetest::nextWith;
using mosttools::CLined;
using mosttools::kWait;
using plat::test::World;

namespace
{
char const* const kDirect = "V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION=1";

// The tab-separated field n of a line.
std::string field(std::string const& line, int n)
{
    std::size_t start = 0;
    for (int i = 0; i < n; ++i)
    {
        start = line.find('\t', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}

// The hex= field of a peer line.
std::string rawOf(std::string const& line)
{
    std::size_t const at = line.rfind("hex=");
    return at == std::string::npos ? "" : line.substr(at + 4);
}

class BridgeLink : public ::testing::Test
{
protected:
    BridgeLink() : world("node local 1\nnode slave 2\nlink local slave 20-31\n") {}

    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        std::string const path = world.dir() + "/bridge-traces.tp";
        FILE* const f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("ZyTracePersistence 1.1.0\nsys_ipc_bridge_ 62 04\n", f);
        std::fclose(f);
        traces = "--tp=" + path;
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
    }

    void startIpcd()
    {
        ipcd.reset(new plat::test::IpcDaemon(world, {"local", "slave"}));
        ASSERT_TRUE(ipcd->ready());
    }
    // most without an INIC: its bridge made, the MOST server answers.
    std::unique_ptr<CLined> host(std::vector<std::string> env = {kDirect})
    {
        std::unique_ptr<CLined> h(new CLined(world.spawn("local", {World::binary("most"), traces}, env)));
        pid_t const pid = h->process().pid();
        EXPECT_TRUE(fwtest::waitUntil(
            [&]
            {
                for (plat::test::SlogRecord const& r : world.slog("local"))
                    if (r.pid == pid && r.text.find("Hide DSYSMOSTServer serviceStub") != std::string::npos)
                        return true;
                return false;
            },
            kWait))
            << slogText();
        return h;
    }
    std::unique_ptr<CLined> peer()
    {
        std::unique_ptr<CLined> p(new CLined(world.spawn("slave", {World::binary("most-bridge-peer")})));
        EXPECT_TRUE(p->waitFor("open"));
        return p;
    }
    // A probe registered as a client, with the line of its answer.
    std::unique_ptr<CLined> probe(std::string* clientLine = nullptr)
    {
        std::unique_ptr<CLined> p(new CLined(world.spawn("local", {World::binary("most-probe")})));
        EXPECT_TRUE(p->waitFor("connected"));
        EXPECT_TRUE(p->say("register"));
        std::string const line = p->next("client\t");
        if (clientLine != nullptr)
            *clientLine = line;
        return p;
    }
    // Registers the peer as a client: its client id and address (hex).
    void registerPeer(CLined& p, std::string& id, std::string& address, std::string* line = nullptr)
    {
        // Requests before the bridge opened its end find no reader.
        ASSERT_TRUE(p.sawOrWaitFor("rx\t0x00000000\t"));
        ASSERT_TRUE(p.say("register"));
        std::string const l = p.next("rx\t0x80000000\t");
        ASSERT_FALSE(l.empty());
        id = field(l, 8).substr(2);
        address = field(l, 9).substr(2);
        if (line != nullptr)
            *line = l;
    }
    // A registered peer with the FBlock 0x2201, and a local probe that has
    // seen it in the registry.
    void peerWithDevice(std::unique_ptr<CLined>& p, std::unique_ptr<CLined>& h, std::unique_ptr<CLined>& q,
                        std::string& id, std::string& address, std::string* probeLine = nullptr)
    {
        startIpcd();
        p = peer();
        h = host();
        registerPeer(*p, id, address);
        ASSERT_TRUE(p->say("devices " + id + " 2201"));
        q = probe(probeLine);
        ASSERT_TRUE(q->sawOrWaitFor("regattr\t"));
    }
    int slogCount(std::string const& text)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitSlog(std::string const& text, int count = 1, int ms = kWait)
    {
        return fwtest::waitUntil([&] { return slogCount(text) >= count; }, ms);
    }
    std::string slogText()
    {
        std::string all;
        for (plat::test::SlogRecord const& r : world.slog("local"))
            all += r.text + "\n";
        return all;
    }

    World world;
    std::string traces;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<plat::test::IpcDaemon> ipcd;
};

TEST_F(BridgeLink, RequestPathBetweenPeerAndLocalProbe)
{
    startIpcd();
    std::unique_ptr<CLined> p = peer();
    std::unique_ptr<CLined> h = host();
    // The server connects: the 20-byte connection message, length 0.
    std::string const connected = p->next("rx\t0x00000000\t");
    EXPECT_EQ("0100F104040500000000000000000000FFFF0000", rawOf(connected));
    ASSERT_TRUE(waitSlog("[DSIIPCBridge] CDSYSMOSTServerDSIIPCBridgeStub (/dev/ipc/ipc25) FD:"));
    EXPECT_LE(1, slogCount("open (0 attempts)")) << slogText();

    // Unregister before any register goes to the server with 0xFFFFFFFF
    // and changes nothing for the later register.
    ASSERT_TRUE(p->say("unregister"));
    std::string id, address, line;
    registerPeer(*p, id, address, &line);
    // The answer carries the last cfKey, the peer's 0x0001.
    EXPECT_EQ("0x0001", field(line, 3));
    EXPECT_EQ("26", field(line, 2));
    EXPECT_EQ("0100F1040405"
              "0080"
              "1A00"
              "0000"
              "00000000"
              "0100"
              "0000" +
                  std::string(id.substr(6, 2)) + id.substr(4, 2) + id.substr(2, 2) + id.substr(0, 2) +
                  address.substr(2, 2) + address.substr(0, 2),
              rawOf(line));

    std::string probeLine;
    std::unique_ptr<CLined> q = probe(&probeLine);
    std::string const probeAddress = field(probeLine, 2);
    ASSERT_TRUE(q->say("devices 3101"));
    ASSERT_TRUE(mosttools::autoStatusOn(*q));
    ASSERT_TRUE(p->say("devices " + id + " 2201"));
    ASSERT_TRUE(q->waitFor("regattr\t"));
    // The peer's message reaches the probe's FBlock ...
    ASSERT_TRUE(p->say("send " + id + " " + probeAddress.substr(2) + " 31 01 400 1 1234"));
    std::string const got = q->next("msg\t");
    EXPECT_EQ("0x" + address, field(got, 1)) << got;
    EXPECT_EQ("0x31", field(got, 3));
    EXPECT_EQ("1234", field(got, 7));
    // ... and the probe's status comes back as 0x8001.
    std::string const answer = p->next("rx\t0x80000001\t");
    EXPECT_EQ("msg", field(answer, 7)) << answer;
    EXPECT_EQ(probeAddress, field(answer, 8).substr(0, 2) + field(answer, 8).substr(2)) << answer;
    EXPECT_EQ("0x31", field(answer, 10));
    EXPECT_EQ("0xC", field(answer, 13));

    // The registry attribute is delivered once subscribed.
    ASSERT_TRUE(p->say("subscribe C001"));
    std::string const reg = p->next("rx\t0xC0000001\t");
    EXPECT_NE(std::string::npos, reg.find("0x" + address + "/0x2201")) << reg;
    // 0x8009 subscribes informationRegistry; 0x8008 and 0x8000 are unknown.
    ASSERT_TRUE(p->say("subscribe 8009"));
    ASSERT_TRUE(p->say("subscribe 8008"));
    ASSERT_TRUE(p->say("subscribe 8000"));
    ASSERT_TRUE(waitSlog("received unknown update id: 0x80000008 from cfKey 0x1"));
    ASSERT_TRUE(waitSlog("received unknown update id: 0x80000000 from cfKey 0x1"));
    // Taken in order: the subscription of 0x8009 came before and was known.
    EXPECT_EQ(0, slogCount("received unknown update id: 0x80000009")) << slogText();
}

TEST_F(BridgeLink, MalformedIncomingMessagesAreDropped)
{
    startIpcd();
    std::unique_ptr<CLined> p = peer();
    std::unique_ptr<CLined> h = host();
    ASSERT_TRUE(p->waitFor("rx\t0x00000000\t"));
    // Shorter than a header: the fields it has, zeros for the rest.
    ASSERT_TRUE(p->say("raw 0100F104"));
    ASSERT_TRUE(waitSlog("Bad IPC Message received:  rec:0x1 0x4f1 0x0 0x0 "));
    // A foreign handle, all else right: a register that never happens.
    ASSERT_TRUE(p->say("raw 0100F204040505001400000000000000"
                       "0700"
                       "0000"));
    ASSERT_TRUE(waitSlog("Bad IPC Message received:  rec:0x1 0x4f2 0x4 0x5 "));
    EXPECT_EQ(2, slogCount("Bad IPC Message received:  req:0x1 0x4f1 0x4 0x5 "));
    // A request whose vector is longer than its payload is not passed on.
    ASSERT_TRUE(p->say("raw 0100F104040502002000000000000000"
                       "0900"
                       "0000"
                       "01000000"
                       "0600"
                       "05000000"
                       "0122"));
    ASSERT_TRUE(waitSlog("received unknown update id: 0x2 from cfKey 0x9"));
    // length beyond the bytes received: decoded from those bytes. The
    // foreign and short messages left the last cfKey alone, this one sets it.
    std::string id, address, line;
    registerPeer(*p, id, address, &line);
    EXPECT_EQ("0x0001", field(line, 3));
    ASSERT_TRUE(p->say("raw 0100F1040405"
                       "0200"
                       "FF00"
                       "0000"
                       "00000000"
                       "0500"
                       "0000" +
                       std::string(id.substr(6, 2)) + id.substr(4, 2) + id.substr(2, 2) + id.substr(0, 2) +
                       "0600"
                       "01000000"
                       "0122"));
    ASSERT_TRUE(p->say("subscribe C001"));
    EXPECT_NE(std::string::npos, nextWith(*p, "rx\t0xC0000001\t", "/0x2201").find("/0x2201"));
}

TEST_F(BridgeLink, OutgoingMessageSizeLimit)
{
    std::unique_ptr<CLined> p, h, q;
    std::string id, address, probeLine;
    ASSERT_NO_FATAL_FAILURE(peerWithDevice(p, h, q, id, address, &probeLine));
    // 20 + 29 + 205 = 254 bytes go out; one byte more is dropped.
    ASSERT_TRUE(q->say("send " + address + " 22 01 400 1 " + std::string(410, 'A')));
    std::string const fits = p->next("rx\t0x80000001\t");
    EXPECT_EQ(2u * 254u, rawOf(fits).size());
    EXPECT_EQ("254", field(fits, 2));
    ASSERT_TRUE(q->say("send " + address + " 22 01 400 1 " + std::string(412, 'B')));
    ASSERT_TRUE(waitSlog("CDSYSMOSTServerDSIIPCBridgeStub::informationProcessMessage: IPC message too long (255 "
                         "bytes). IPCChannel: /dev/ipc/ipc25 , Bytes Read: "));
    // The dump holds the first 32 bytes of the parts.
    std::string const text = slogText();
    std::size_t const at = text.find("Bytes Read: ");
    ASSERT_NE(std::string::npos, at);
    std::string const dump = text.substr(at + 12, text.find('\n', at) - at - 12);
    EXPECT_EQ(32u * 3u, dump.size()) << dump;
    // type, receive information 2/0, target, source, FBlock, instance,
    // function, operation, handle (the probe's client id), length, data;
    // most's own client holds the first id and address.
    std::string const source = field(probeLine, 2);
    char handle[4];
    std::snprintf(handle, sizeof handle, "%02X", std::stoi(field(probeLine, 1)) & 0xFF);
    EXPECT_EQ("00 00 00 00 02 00 00 00 00 00 00 00 " + address.substr(2, 2) + " " + address.substr(0, 2) + " " +
                  source.substr(4, 2) + " " + source.substr(2, 2) + " 22 01 00 04 01 " + handle +
                  " 00 00 00 CE 00 00 00 BB BB BB ",
              dump)
        << probeLine;
    ASSERT_TRUE(q->say("send " + address + " 22 01 401 1 12"));
    std::string const after = p->next("rx\t0x80000001\t");
    EXPECT_EQ("0x401", field(after, 12)) << after;
}

TEST_F(BridgeLink, DormantWithoutTheVariable)
{
    startIpcd();
    std::unique_ptr<CLined> h = host({});
    ASSERT_TRUE(waitSlog("CDSYSMOSTServerDSIIPCBridgeStub::sendComponentConnected in ipc disconnected state!"));
    EXPECT_EQ(0, slogCount("[DSIIPCBridge]")) << slogText();
    EXPECT_EQ(1, slogCount("Hide DSYSMOSTServer serviceStub"));
    // The server still answers local clients.
    std::unique_ptr<CLined> q = probe();
    ASSERT_TRUE(q->say("quit"));
}

TEST_F(BridgeLink, LinkDownClearsSubscriptionsAndReopens)
{
    startIpcd();
    std::unique_ptr<CLined> p = peer();
    std::unique_ptr<CLined> h = host();
    std::string id, address;
    registerPeer(*p, id, address);
    ASSERT_TRUE(p->say("subscribe C001"));
    ASSERT_TRUE(p->waitFor("rx\t0xC0000001\t"));
    std::unique_ptr<CLined> q = probe();
    ASSERT_EQ(0, plat::test::ipcLinkDown("local", "slave"));
    // The next write fails: subscriptions go, the channel is opened anew.
    ASSERT_TRUE(q->say("devices 3101"));
    ASSERT_TRUE(waitSlog("CDSYSMOSTServerDSIIPCBridgeStub::onRegistry: FD: "));
    EXPECT_NE(std::string::npos, slogText().find("error=32 (Broken pipe)")) << slogText();
    ASSERT_EQ(0, plat::test::ipcLinkUp("local", "slave"));
    // The peer learns the server is there again and subscribes anew.
    ASSERT_TRUE(p->waitFor("rx\t0x00000000\t"));
    ASSERT_TRUE(q->say("devices 3102"));
    ASSERT_TRUE(nextWith(*q, "regattr\t", "0x3102").size() > 0);
    // The old subscription is gone: an answer the peer asks for after the
    // change comes without the change before it.
    registerPeer(*p, id, address);
    for (std::string const& l : p->with("rx\t0xC0000001\t"))
        EXPECT_EQ(std::string::npos, l.find("0x3102")) << l;
    ASSERT_TRUE(p->say("subscribe C001"));
    EXPECT_NE(std::string::npos, nextWith(*p, "rx\t0xC0000001\t", "0x3102").find("0x3102")) << slogText();
}

TEST_F(BridgeLink, DeviceAppearingLaterIsOpenedByTheThirdRetry)
{
    std::unique_ptr<CLined> h = host();
    // Three failed opens (at start, after 3 s and after 6 s) ...
    ASSERT_TRUE(waitSlog("(CDSYSMOSTServerDSIIPCBridgeStub) (2 attempts)", 1, 15000)) << slogText();
    startIpcd();
    std::unique_ptr<CLined> p = peer();
    // ... then the retry at 9 s opens it and announces the server at once.
    ASSERT_TRUE(waitSlog("open (3 attempts)", 1, 15000)) << slogText();
    EXPECT_TRUE(p->waitFor("rx\t0x00000000\t"));
}

TEST_F(BridgeLink, SigtermEndsTheHostAtOnce)
{
    startIpcd();
    std::unique_ptr<CLined> p = peer();
    std::unique_ptr<CLined> h = host();
    ASSERT_TRUE(p->waitFor("rx\t0x00000000\t"));
    ASSERT_TRUE(h->process().kill(SIGTERM));
    int const status = h->process().wait(3000);
    ASSERT_NE(-1, status) << "still running";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
} // namespace

namespace
{
// The configuration object's lifecycle client against pxrlife-standin.
TEST_F(BridgeLink, WakeupReasonFollowsThePowerStateController)
{
    std::unique_ptr<CLined> s(new CLined(world.spawn("local", {World::binary("pxrlife-standin")})));
    std::unique_ptr<CLined> h = host({});
    char const* const connected = "CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::componentConnected";
    ASSERT_TRUE(waitSlog(connected)) << slogText();
    ASSERT_TRUE(s->say("set 10 1"));
    ASSERT_TRUE(
        waitSlog("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW: wakeup event received: WAKEUP_REASON_BOOTLOADER"));
    // The same reason, invalid: the number, and the flag is cleared.
    ASSERT_TRUE(s->say("invalid 10"));
    ASSERT_TRUE(waitSlog("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW: wakeup event received: 1"));
    // Another information is not subscribed.
    ASSERT_TRUE(s->say("set 9 7"));
    ASSERT_TRUE(s->waitFor("set 9 7"));

    // The controller restarts: the proxy reconnects, the object subscribes
    // anew and the current reason is traced once more.
    ASSERT_TRUE(s->process().kill(SIGTERM));
    s->process().wait();
    ASSERT_TRUE(waitSlog("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW::componentDisconnected")) << slogText();
    s.reset(new CLined(world.spawn("local", {World::binary("pxrlife-standin")})));
    // Lines before its component exists are not taken: say it until done.
    ASSERT_TRUE(
        fwtest::waitUntil([&] { return s->say("set 10 5") && s->process().expect("set 10 5", nullptr, 500); }, kWait));
    ASSERT_TRUE(waitSlog(connected, 2)) << slogText();
    ASSERT_TRUE(waitSlog("CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW: wakeup event received: 5")) << slogText();
    EXPECT_EQ(0, slogCount("wakeup event received: 7"));
    EXPECT_EQ(1, slogCount("wakeup event received: WAKEUP_REASON_BOOTLOADER"));
}
} // namespace

namespace
{
// A peer that stops reading: each message gives up after 2 s of a full
// queue, and the server answers its local clients in between.
TEST_F(BridgeLink, WritesToAPeerThatStopsReadingGiveUp)
{
    std::unique_ptr<CLined> p, h, q;
    std::string id, address;
    ASSERT_NO_FATAL_FAILURE(peerWithDevice(p, h, q, id, address));
    ASSERT_TRUE(p->process().kill(SIGSTOP));
    std::string const send = "send " + address + " 22 01 400 1 " + std::string(410, 'C');
    char const* const gaveUp = "CDSYSMOSTServerDSIIPCBridgeStub::informationProcessMessage:  Maximum retries (-1) "
                               "reached, msg discarded !!!. FD: ";
    for (int batch = 0; batch < 400 && slogCount(gaveUp) == 0; ++batch)
    {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(q->say(send));
        // Answered once the server has taken the batch.
        char key[32];
        std::snprintf(key, sizeof key, "devices %X", 0x3100 + batch + 1);
        ASSERT_TRUE(q->say(key));
        ASSERT_TRUE(nextWith(*q, "regattr\t", std::string("/0x") + (key + 8)).size() > 0) << batch;
    }
    ASSERT_LE(1, slogCount(gaveUp)) << slogText();
    EXPECT_LE(1, slogCount("CDSYSMOSTServerDSIIPCBridgeStub::informationProcessMessage: IPC write failed (attempt 1). "
                           "res: -1, FD: "));
    // Another local client is served meanwhile.
    std::string line;
    std::unique_ptr<CLined> r = probe(&line);
    EXPECT_EQ("client", field(line, 0));
    ASSERT_TRUE(p->process().kill(SIGCONT));
}
} // namespace
