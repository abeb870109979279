// The MOST message dispatcher between recording sinks, a recording network
// side and recording network-management parts.
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>

#include <most_registry/GFBlockEntryTable.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <plat/test/World.hpp>
#include <testkit/FrameworkTest.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using DSYSMOSTTypes::MessageType;
using plat::test::World;

namespace
{
// Drives the message dispatcher through send, receive and sendErrorMessage, and checks where each
// message ends up. The sinks, the network side and the management hooks write one text line per
// call into the log that gLog points to, so comparing that log checks destination, content and
// order together. The fixture owns the log and sets the pointer for the length of a test. Each
// case gets a newly built dispatcher with the same routes, and warnings are counted in the world's
// system log. The route table is also tested alone.
std::vector<std::string>* gLog = nullptr;

std::string describe(char const* who, MessageType const& m)
{
    char head[96];
    std::snprintf(head, sizeof head, "%s %04X>%04X %02X.%02X.%03X.%X h%X i%u.%u [", who, m.sourceAddress,
                  m.targetAddress, m.fblockID, m.instanceID, m.functionID, m.opType, m.handle, m.transmissionInfo.tag,
                  m.transmissionInfo.value);
    std::string s = head;
    for (unsigned i = 0; i < m.payload.getSize(); ++i)
    {
        // Two hex digits and the terminating zero.
        char b[3];
        std::snprintf(b, sizeof b, "%02X", m.payload.getData()[i]);
        s += b;
    }
    return s + "]";
}

// A route's end that logs the message with the subnet it was offered under, then returns a preset
// answer. With 1 the dispatcher stops there; with 4 it goes on to the secondary route if that is a
// different sink.
struct Sink : IGMOSTMsgSink
{
    explicit Sink(char const* n) : name(n) {}
    tZyInt32 deliver(MessageType const& m, tZyUInt16 subnet) override
    {
        char tail[16];
        std::snprintf(tail, sizeof tail, " @%04X", subnet);
        // Logged before answering, so a refused offer shows in the log as well.
        gLog->push_back(describe(name, m) + tail);
        return answer;
    }
    // Not copied: the name must outlive the sink, which string literals do.
    char const* name;
    tZyInt32 answer = 1;
};

// Only messages sent to the network are recorded; the other calls are empty because the tests do
// not check them.
struct Network : IGMostNetworkSide
{
    void sendToNetwork(MessageType const& m) override { gLog->push_back(describe("net", m)); }
    void changeFBlockRequest(tZyUInt16, tZyUInt16, tZyUInt8) override {}
    void registerSubnet(tZyUInt16, tZyUInt32, tZyUInt32) override {}
    void setNetState(tZyUInt8) override {}
    IGMOSTMsgSink* getMessageSink() override { return nullptr; }
};

struct Monitor : IGMostApplicationMonitorHook
{
    void onInicMsg(MessageType const& m) override { gLog->push_back(describe("monitor", m)); }
};

struct Scanner : IGMostDeviceScannerHook
{
    void onNetBlockMsg(MessageType const& m) override { gLog->push_back(describe("scanner", m)); }
    void triggerConfigurationNotOK() override { gLog->push_back("scanner NotOK"); }
    // One fixed address counts as ignored, which lets a case send from 0x0177 and expect nothing
    // in the log.
    bool isDeviceIgnored(tZyUInt16 address) const override { return address == 0x0177; }
    IGMostApplicationMonitorHook* getApplicationMonitor() const override { return monitor; }
    // Null means there is a scanner but no application monitor; the receive test sets it anew for
    // each case.
    IGMostApplicationMonitorHook* monitor = nullptr;
};

struct Shadow : IGMostNetworkMasterShadowHook
{
    void processMessage(MessageType const& m) override { gLog->push_back(describe("shadow", m)); }
};

struct NetBlock : IGMostNetBlockHandlerHook
{
    void processNetBlockMessage(MessageType const& m) override { gLog->push_back(describe("netblock", m)); }
};

// The cases fill this by position, so the field order is part of every table below: target,
// source, fblock, instance, function, op, handle, kind, payload.
struct SMsg
{
    tZyUInt16 target, source;
    tZyUInt8 fblock, instance;
    tZyUInt16 function;
    tZyUInt8 op;
    tZyUInt32 handle;
    tZyUInt32 kind; // 2: received, value 3 (no transmission status)
    std::vector<tZyUInt8> payload;
};

MessageType make(SMsg const& s)
{
    CZyBuffer payload(static_cast<unsigned>(s.payload.size()));
    // An empty vector's data() may be null, so nothing is copied for it.
    if (!s.payload.empty())
        payload.copyTo(s.payload.data(), static_cast<unsigned>(s.payload.size()), 0);
    // Kind 2 gets the value 3 and any other kind gets 7, which is why unchanged messages show as
    // i2.3 or i1.7 in the expected lines.
    return MessageType(DSYSMOSTTypes::TRANSMISSION_CONTROL,
                       DSYSMOSTTypes::TransmissionVariant(s.kind, s.kind == 2 ? 3 : 7), s.target, s.source, s.fblock,
                       s.instance, s.function, s.op, s.handle, payload);
}

// The warning names the subnet, not the full target: a message to 0x5003 is reported as 0x5000.
char const* const kNoRoute = "[MSS-MSGD] No ext subnet routing specified for subnetAddress 0x5000 !";

class MsgDispatcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        CZyTraceHelper::getInstance();
        // Tracing must not be silent, or the warnings would not reach the log that slogCount
        // searches.
        CZyTraceScopeManager::getInstance()->setSilent(false);
        // The warnings and errors that the cases count reach the system log.
        for (char const* scope : {"sys_most_mss_CGMOSTMsgDispatcher", "sys_most_mss_MOSTSpy"})
        {
            fwtest::setTraceLevels(scope, ZyTraceLevel::ERROR | ZyTraceLevel::WARNING);
        }
        gLog = &log;
        // The network master client at 0x2005, under key 0x0201 (FBlock 0x02, instance 0x01). The
        // instance matches networkMasterInstance in dispatcher(), and the retargeting case in the
        // receive test depends on this entry.
        registry.insert(SFBlockEntry(5, 0x0201, 0x2005, 1));
    }
    // The log dies with the fixture, so the global pointer must not outlast it.
    void TearDown() override { gLog = nullptr; }
    // Builds a new dispatcher and frees the previous one, so a reference from an earlier call is
    // dead afterwards. The routes cover the cases: 0x1000 and 0x5000 have a primary only, 0x3000
    // has the same sink twice, 0x4000 has two different sinks, and 0x6000 has none.
    CGMOSTMsgDispatcher& dispatcher(bool clientMode = false)
    {
        SMOSTDispatcherSettings settings;
        settings.ownAddress = 0x2000;
        settings.clientDeviceMode = clientMode;
        settings.networkMasterInstance = 1;
        owned.reset(new CGMOSTMsgDispatcher(settings, network, &registry));
        owned->setMSSSink(&mss);
        owned->setServerSink(&server);
        owned->setPrimaryRoute(0x1000, &sub1000);
        owned->setPrimaryRoute(0x3000, &sub3000);
        owned->setSecondaryRoute(0x3000, &sub3000);
        owned->setPrimaryRoute(0x4000, &sub1000);
        owned->setSecondaryRoute(0x4000, &sub3000);
        owned->setPrimaryRoute(0x5000, &sub1000);
        return *owned;
    }
    // Counts log entries, not occurrences: an entry holding the text twice adds one. The log is
    // not cleared between the cases of a test, so the count covers all calls so far.
    int slogCount(std::string const& text)
    {
        int n = 0;
        for (auto const& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order: the dispatcher goes first, while the sinks, network
    // and registry it was given still exist, and the world goes last.
    World world;
    std::vector<std::string> log;
    CGFBlockEntryTable registry;
    Network network;
    Sink mss{"mss"}, server{"server"}, sub1000{"s1000"}, sub3000{"s3000"};
    std::unique_ptr<CGMOSTMsgDispatcher> owned;
};

TEST_F(MsgDispatcher, SendRoutesByTarget)
{
    struct Case
    {
        char const* name;
        // A client other than 0 is written into the message: client 3 sending from 0x2000 with
        // handle 9 leaves as source 0x2003 with handle 3. With client 0 the source and handle stay
        // as they are.
        tZyUInt32 client;
        tZyInt32 primaryAnswer; // of s1000
        SMsg message;
        std::vector<std::string> expected;
    };
    // For function 0x001 the completed source also goes into payload bytes 1 and 2, high byte
    // first: client 2 turns 11 00 00 44 into 11 20 02 44. A payload of two bytes has no room for
    // it and stays. A message to 0x1000 with handle 0xF0000000 goes to the network although that
    // subnet has a route; with handle 5 it takes the route.
    Case const cases[] = {
        {"own subnet: kind 2, value 0",
         3,
         1,
         {0x2005, 0x2000, 0x22, 0x01, 0x200, 1, 9, 1, {0xAB}},
         {"mss 2003>2005 22.01.200.1 h3 i2.0 [AB] @2000"}},
        {"received kind kept",
         0,
         1,
         {0x2005, 0x2001, 0x22, 0x01, 0x200, 1, 9, 2, {}},
         {"mss 2001>2005 22.01.200.1 h9 i2.3 [] @2000"}},
        {"external address",
         4,
         1,
         {0x0101, 0x2000, 0x22, 0x01, 0x200, 1, 9, 1, {}},
         {"net 2004>0101 22.01.200.1 h4 i1.7 []"}},
        {"internal message to 0x1000 keeps its handle",
         4,
         1,
         {0x1000, 0x1000, 0x02, 0x00, 0xF02, 0xC, 0xF0000000u, 1, {0x02, 0x00}},
         {"net 1000>1000 02.00.F02.C hF0000000 i1.7 [0200]"}},
        {"0x1000 without the internal handle takes the route",
         0,
         1,
         {0x1000, 0x2002, 0x22, 0x01, 0x200, 1, 5, 1, {}},
         {"s1000 2002>1000 22.01.200.1 h5 i1.7 [] @1000"}},
        {"source written into function 0x001 payloads",
         2,
         1,
         {0x1003, 0x2000, 0x22, 0x01, 0x001, 0, 5, 1, {0x11, 0x00, 0x00, 0x44}},
         {"s1000 2002>1003 22.01.001.0 h2 i1.7 [11200244] @1000"}},
        {"short function 0x001 payload untouched",
         2,
         1,
         {0x1003, 0x2000, 0x22, 0x01, 0x001, 0, 5, 1, {0x11, 0x00}},
         {"s1000 2002>1003 22.01.001.0 h2 i1.7 [1100] @1000"}},
        {"same sink as secondary is not offered twice",
         0,
         4,
         {0x3003, 0x2001, 0x22, 0x01, 0x200, 1, 5, 1, {}},
         {"s3000 2001>3003 22.01.200.1 h5 i1.7 [] @3000"}},
        {"primary refuses, secondary takes",
         0,
         4,
         {0x4003, 0x2001, 0x22, 0x01, 0x200, 1, 5, 1, {}},
         {"s1000 2001>4003 22.01.200.1 h5 i1.7 [] @4000", "s3000 2001>4003 22.01.200.1 h5 i1.7 [] @4000"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        CGMOSTMsgDispatcher& d = dispatcher();
        sub1000.answer = c.primaryAnswer;
        // The second sink answers 4 throughout, and send is still expected to return 1: its result
        // does not tell whether a sink took the message.
        sub3000.answer = 4;
        MessageType const original = make(c.message);
        EXPECT_EQ(1, d.send(c.client, original));
        EXPECT_EQ(c.expected, log);
        // The sender's payload is shared, never written.
        EXPECT_EQ(c.message.payload, std::vector<tZyUInt8>(original.payload.getData(),
                                                           original.payload.getData() + original.payload.getSize()));
    }
    // The subnets refused above have a secondary route, and a refusal there is not reported as a
    // missing route.
    EXPECT_EQ(0, slogCount("[MSS-MSGD]"));
}

// Two ways to the same warning: 0x5000 has a primary that answers 4 and no secondary, 0x6000 has
// no route at all. The first message is therefore still offered once to s1000, the second to
// nobody.
TEST_F(MsgDispatcher, SendWarnsWithoutRoute)
{
    CGMOSTMsgDispatcher& d = dispatcher();
    sub1000.answer = 4;
    EXPECT_EQ(1, d.send(0, make({0x5003, 0x2001, 0x22, 0x01, 0x200, 1, 5, 1, {}})));
    EXPECT_EQ(1, slogCount(kNoRoute));
    EXPECT_EQ(1, d.send(0, make({0x6003, 0x2001, 0x22, 0x01, 0x200, 1, 5, 1, {}})));
    EXPECT_EQ(1, slogCount("[MSS-MSGD] No ext subnet routing specified for subnetAddress 0x6000 !"));
    EXPECT_EQ((std::vector<std::string>{"s1000 2001>5003 22.01.200.1 h5 i1.7 [] @5000"}), log);
}

// The answer swaps source and target and is built from the request's operation. Operation 1 gives
// F with the code alone; 0xC with code 4 gives F with the code and the operation, 04 0C.
// Operations 6 and 8 give 9 and put the first two request bytes in front: 12 34 56 with code 1
// becomes 12 34 01. If fewer than two bytes are there, zeros take their place, as in 00 00 04 08.
TEST_F(MsgDispatcher, ErrorAnswers)
{
    struct Case
    {
        tZyUInt8 code;
        SMsg message;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        {1, {0x2001, 0x0101, 0x02, 0x01, 0xA00, 1, 0, 2, {0x33}}, {"net 2001>0101 02.01.A00.F h0 i2.3 [01]"}},
        {4, {0x2001, 0x0101, 0x02, 0x01, 0xA00, 0xC, 0, 2, {0x33}}, {"net 2001>0101 02.01.A00.F h0 i2.3 [040C]"}},
        {1,
         {0x2001, 0x0101, 0x02, 0x01, 0xA00, 6, 0, 2, {0x12, 0x34, 0x56}},
         {"net 2001>0101 02.01.A00.9 h0 i2.3 [123401]"}},
        {4, {0x2001, 0x0101, 0x02, 0x01, 0xA00, 8, 0, 2, {0x12}}, {"net 2001>0101 02.01.A00.9 h0 i2.3 [00000408]"}},
        // An answer to an internal address does not leave.
        {1, {0x0101, 0x2001, 0x02, 0x01, 0xA00, 1, 0, 2, {}}, {}},
    };
    for (auto const& c : cases)
    {
        log.clear();
        dispatcher().sendErrorMessage(c.code, make(c.message));
        EXPECT_EQ(c.expected, log);
    }
}

// The hooks that are set decide the path. With a scanner, NetworkMaster messages are handled as
// master; with a shadow, as slave; with neither, they go to the sink like other messages. Each
// expected list is complete, so a message offered to two receivers would fail.
TEST_F(MsgDispatcher, ReceiveOffersToNetworkManagement)
{
    Scanner scanner;
    Monitor monitor;
    Shadow shadow;
    NetBlock netBlock;
    enum Mode
    {
        NONE,
        MASTER,         // device scanner
        MASTER_MONITOR, // device scanner with application monitor
        SLAVE,          // network master shadow
        CLIENT_DEVICE
    };
    struct Case
    {
        // More than a label: the loop compares one of these names to change that case's
        // transmission info, so renaming that case changes what it tests.
        char const* name;
        Mode mode;
        bool netBlockHandler;
        SMsg message;
        tZyInt32 result;
        std::vector<std::string> expected;
    };
    // In master mode function 0xA00 is judged by its first byte: 0x00 is passed on as NotOK, 0x01
    // is taken silently. Other functions are retargeted to the registered client, so 0x03C8
    // becomes 0x2005. In slave mode a Get is answered with 01 and an unexpected report with 04 and
    // its operation, as in 04 0D, while 0xA03 with operation 0xD goes to the shadow.
    Case const cases[] = {
        {"plain message to the server",
         NONE,
         false,
         {0x2003, 0x0101, 0x22, 0x01, 0x200, 1, 0, 2, {}},
         1,
         {"mss 0101>2003 22.01.200.1 h0 i2.3 [] @2000"}},
        {"NetBlock without handler is dropped", NONE, false, {0x2003, 0x0101, 0x01, 0x01, 0x000, 1, 0, 2, {}}, 1, {}},
        {"NetBlock to its handler",
         NONE,
         true,
         {0x2003, 0x0101, 0x01, 0x01, 0x000, 1, 0, 2, {}},
         1,
         {"netblock 0101>2003 01.01.000.1 h0 i2.3 []"}},
        {"NetBlock FBlockIDs to the scanner",
         MASTER,
         true,
         {0x2003, 0x0101, 0x01, 0x01, 0x000, 0xC, 0, 2, {}},
         1,
         {"scanner 0101>2003 01.01.000.C h0 i2.3 []"}},
        {"NetBlock other function to the handler in master mode",
         MASTER,
         true,
         {0x2003, 0x0101, 0x01, 0x01, 0x013, 0xC, 0, 2, {}},
         1,
         {"netblock 0101>2003 01.01.013.C h0 i2.3 []"}},
        {"master: Configuration NotOK to the scanner only",
         MASTER,
         false,
         {0x2003, 0x0101, 0x02, 0x01, 0xA00, 0xC, 0, 2, {0x00}},
         1,
         {"scanner NotOK"}},
        {"master: Configuration OK taken, retargeting only",
         MASTER,
         false,
         {0x2003, 0x0101, 0x02, 0x01, 0xA00, 0xC, 0, 2, {0x01}},
         1,
         {}},
        {"master: other NetworkMaster message to its client",
         MASTER,
         false,
         {0x03C8, 0x0101, 0x02, 0x01, 0xA03, 0xC, 0, 2, {}},
         1,
         {"mss 0101>2005 02.01.A03.C h0 i2.3 [] @2000"}},
        {"master: message of an ignored device discarded",
         MASTER,
         false,
         {0x03C8, 0x0177, 0x02, 0x01, 0xA03, 0xC, 0, 2, {}},
         1,
         {}},
        {"no scanner: NetworkMaster goes to the server",
         NONE,
         false,
         {0x2003, 0x0101, 0x02, 0x01, 0xA00, 0xC, 0, 2, {0x00}},
         1,
         {"mss 0101>2003 02.01.A00.C h0 i2.3 [00] @2000"}},
        {"slave: Get answered with error 1",
         SLAVE,
         false,
         {0x0100, 0x0101, 0x02, 0x01, 0xA00, 1, 0, 2, {}},
         1,
         {"net 0100>0101 02.01.A00.F h0 i2.3 [01]"}},
        {"slave: Status to the shadow",
         SLAVE,
         false,
         {0x0100, 0x0101, 0x02, 0x01, 0xA00, 0xC, 0, 2, {}},
         1,
         {"shadow 0101>0100 02.01.A00.C h0 i2.3 []"}},
        {"slave: CentralRegistry interface to the shadow",
         SLAVE,
         false,
         {0x0100, 0x0101, 0x02, 0x01, 0xA03, 0xD, 0, 2, {}},
         1,
         {"shadow 0101>0100 02.01.A03.D h0 i2.3 []"}},
        {"slave: other report answered with error 4",
         SLAVE,
         false,
         {0x0100, 0x0101, 0x02, 0x01, 0xA00, 0xD, 0, 2, {}},
         1,
         {"net 0100>0101 02.01.A00.F h0 i2.3 [040D]"}},
        {"slave: transmission status ignored", SLAVE, false, {0x0100, 0x0101, 0x02, 0x01, 0xA00, 0xD, 0, 2, {}}, 1, {}},
        {"INIC message to the application monitor",
         MASTER_MONITOR,
         false,
         {0x2003, 0x0101, 0x00, 0x01, 0x300, 0xC, 0, 2, {}},
         1,
         {"monitor 0101>2003 00.01.300.C h0 i2.3 []"}},
        {"INIC message without monitor taken",
         MASTER,
         false,
         {0x2003, 0x0101, 0x00, 0x01, 0x300, 0xC, 0, 2, {}},
         1,
         {}},
        {"INIC other function to the server",
         MASTER,
         false,
         {0x2003, 0x0101, 0x00, 0x01, 0x301, 0xC, 0, 2, {}},
         1,
         {"mss 0101>2003 00.01.301.C h0 i2.3 [] @2000"}},
        {"client device mode: another subnet to the server sink",
         CLIENT_DEVICE,
         false,
         {0x3003, 0x0101, 0x22, 0x01, 0x200, 1, 0, 2, {}},
         1,
         {"server 0101>3003 22.01.200.1 h0 i2.3 [] @3000"}},
        {"client device mode: own subnet to the MSS sink",
         CLIENT_DEVICE,
         false,
         {0x2003, 0x0101, 0x22, 0x01, 0x200, 1, 0, 2, {}},
         1,
         {"mss 0101>2003 22.01.200.1 h0 i2.3 [] @2000"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        CGMOSTMsgDispatcher& d = dispatcher(c.mode == CLIENT_DEVICE);
        // The hooks are shared by all cases, so the monitor is set or cleared every time; a value
        // left from an earlier case would change the INIC results.
        scanner.monitor = c.mode == MASTER_MONITOR ? &monitor : nullptr;
        d.setDeviceScanner(c.mode == MASTER || c.mode == MASTER_MONITOR ? &scanner : nullptr);
        d.setNetworkMasterShadow(c.mode == SLAVE ? &shadow : nullptr);
        d.setNetBlockHandler(c.netBlockHandler ? &netBlock : nullptr);
        MessageType message = make(c.message);
        // This case has the same fields as the one before it, which is answered with error 4.
        // Replacing the tag and value given by make() is the whole difference, and it must
        // suppress the answer.
        if (std::string(c.name) == "slave: transmission status ignored")
            message.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_RX_INFO, 5);
        EXPECT_EQ(c.result, d.receive(CGMOSTRXMessage(message)));
        EXPECT_EQ(c.expected, log);
    }
}

TEST_F(MsgDispatcher, MissingNetworkMasterClientIsReported)
{
    Scanner scanner;
    // Removes the entry from SetUp, so the lookup of the network master client finds nothing.
    registry.clear();
    CGMOSTMsgDispatcher& d = dispatcher();
    d.setDeviceScanner(&scanner);
    d.receive(CGMOSTRXMessage(make({0x03C8, 0x0101, 0x02, 0x01, 0xA03, 0xC, 0, 2, {}})));
    // Without a client the message keeps its target 0x03C8 and still reaches the MSS sink; the
    // failed lookup shows as one log entry.
    EXPECT_EQ((std::vector<std::string>{"mss 0101>03C8 02.01.A03.C h0 i2.3 [] @2000"}), log);
    EXPECT_EQ(1, slogCount("MSS-MMD::NWM client not found !!!"));
}

// Lookup is by subnet over a sorted table. This test has no fixture, so gLog is null and the two
// sinks may be compared but not called.
TEST(MOSTRouteTable, SortedOneEntryPerSubnet)
{
    Sink a{"a"}, b{"b"};
    CGMOSTRouteTable table;
    table.insert(0x3000, &a);
    table.insert(0x1000, &b);
    // A second insert for a known subnet changes nothing: the size stays 2 and the first sink
    // remains.
    table.insert(0x3000, &b);
    ASSERT_EQ(2, table.size());
    EXPECT_EQ(0x1000, table.subnetAt(0));
    EXPECT_EQ(0x3000, table.subnetAt(1));
    EXPECT_EQ(&a, table.sinkOf(0x3000));
    EXPECT_EQ(-1, table.find(0x2000));
    EXPECT_EQ(nullptr, table.sinkOf(0x2000));
    table.erase(0x1000);
    // Erasing a subnet that is not in the table has no effect. Erasing 0x1000 moved 0x3000 from
    // index 1 to 0, so indexes do not stay valid across an erase.
    table.erase(0x2000);
    EXPECT_EQ(0, table.find(0x3000));
}
} // namespace
