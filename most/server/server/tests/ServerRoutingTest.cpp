// Registration, the request handlers and the routing of the MOST server,
// with clients on the generated proxy in a second thread.
#include "ServerTestSupport.hpp"

#include <most_registry/GDispatchDataBase.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

using namespace mostservertest;

namespace
{
// Runs a whole server and checks it through a text log in which the test clients and the network
// side record what reaches them. onClients issues proxy calls, while onServer runs code in the
// server's thread and returns once it is done, so locals it fills can be read right after. Since
// client calls take effect later, a test first waits for the expected line and then calls settle()
// before asserting that nothing more arrived. A client's address is 0x2000 plus its id, and addr()
// prints it as four upper-case hex digits to match the log.
std::string addr(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}
} // namespace

TEST_F(ServerTest, RegistrationAnswersIdAndAddressAndRefusesATakenId)
{
    start();
    CTestClient& a = client("a", "radio");
    CTestClient& b = client("b");
    ASSERT_NE(0u, a.id);
    ASSERT_NE(a.id, b.id);
    // The exact count also shows that each registration was answered only once.
    EXPECT_EQ(1u, serverLog().with("a:client " + std::to_string(a.id) + " " + addr(0x2000 + a.id)).size());
    EXPECT_EQ(1u, serverLog().with("b:client " + std::to_string(b.id) + " " + addr(0x2000 + b.id)).size());

    // The same registration again is the same session, so its id is taken.
    onServer([&](mostserver::CServerAssembly& s) { s.server().requestRegisterDevices(a.id, keys({0x2201})); });
    onClients([&] { a.getProxy()->registerMOSTClient(a.registerId); });
    // A refusal carries id -1 and the bare subnet 0x2000, with no id added.
    ASSERT_TRUE(serverLog().waitFor("a:client -1 2000"));
    settle();
    CGMOSTClient const* kept = nullptr;
    onServer([&](mostserver::CServerAssembly& s) { kept = s.server().findClient(a.id); });
    // The refused attempt must leave the first session whole, including the key 0x2201 registered
    // before it.
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(1u, kept->getDevices().count(0x2201));
    EXPECT_EQ(0x2000 + a.id, kept->getDeviceAddress());
}

TEST_F(ServerTest, MessagesReachTheTargetClientAndUnknownOnesAreDropped)
{
    start();
    ASSERT_TRUE(fwtest::setTraceLevel("sys_most_mss_MOSTServer", "MOSTServer", 0x62));
    CTestClient& a = client("a");
    CTestClient& b = client("b");
    take();
    // Sent with source 0x2000, the message must reach b with a's own address as source and a's id
    // as handle, so that b can tell who asked.
    onClients([&] { a.getProxy()->requestProcessMessage(a.id, message(0x2000, 0x2000 + b.id, 0x2201, 0x200, 1)); });
    ASSERT_TRUE(serverLog().waitFor("b:msg "));
    EXPECT_EQ(std::vector<std::string>({"b:msg " + addr(0x2000 + a.id) + ">" + addr(0x2000 + b.id) +
                                        " 22.01.200.1 [] h" + std::to_string(a.id)}),
              serverLog().with("b:msg "));

    // Stays within the server's own subnet, so it has to be looked up among the clients and cannot
    // leave by a route to another subnet.
    tZyUInt16 const nobody = static_cast<tZyUInt16>(0x2000 + b.id + 7);
    onClients([&] { a.getProxy()->requestProcessMessage(a.id, message(0x2000, nobody, 0x2201, 0x200, 1)); });
    std::string const notFound = "MSS::MOSTServer - Message target client address 0x" + addr(nobody) + " not found";
    EXPECT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), notFound) == 1; }));
    settle();
    // The log still holds the first message, so a count of one means the second reached nobody.
    EXPECT_EQ(1u, serverLog().with("b:msg ").size());
    EXPECT_TRUE(serverLog().with("a:msg ").empty());
}

TEST_F(ServerTest, AMessageFromAnotherSubnetIsRetargetedByTheRegistryButNotInAVector)
{
    start();
    CTestClient& a = client("a");
    CTestClient& b = client("b");
    serve(b, {0x3101});
    // The key enters the registry some time after serve() returns. Without this wait the message
    // below could arrive before there is an entry to retarget it by. findKey() gives a negative
    // index until then.
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            int at = -1;
            onServer([&](mostserver::CServerAssembly& s) { at = s.server().getCurrentRegistry().findKey(0x3101); });
            return at >= 0;
        }));
    // The target 0x2000 is the server's bare address and names no client, so only the key 0x3101
    // can lead to b.
    DSYSMOSTTypes::MessageType const outside = message(0x3001, 0x2000, 0x3101, 0x200, 1);
    onClients([&] { a.getProxy()->requestProcessMessage(a.id, outside); });
    ASSERT_TRUE(serverLog().waitFor("b:msg 3001>" + addr(0x2000 + b.id)));

    DSYSMOSTTypes::MessageVector vector;
    vector.push_back(outside);
    onClients([&] { a.getProxy()->requestProcessMessageVector(a.id, vector); });
    settle();
    // The same message inside a vector is not retargeted, so b's count stays at the one from the
    // single send.
    EXPECT_EQ(1u, serverLog().with("b:msg ").size());
}

TEST_F(ServerTest, AReportOfAPropertyProxyGoesOnceToEachRequester)
{
    start();
    CTestClient& fblock = client("fb");
    CTestClient& r1 = client("r1");
    CTestClient& r2 = client("r2");
    // With the proxy on, the server takes the requester's place towards this client and remembers
    // who asked, which the later report depends on.
    onClients([&] { fblock.getProxy()->requestEnableNotificationProxy(fblock.id); });
    tZyUInt16 const at = static_cast<tZyUInt16>(0x2000 + fblock.id);
    onClients(
        [&]
        {
            r1.getProxy()->requestProcessMessage(r1.id, message(0x2000, at, 0x3101, 0x200, 1));
            r2.getProxy()->requestProcessMessage(r2.id, message(0x2000, at, 0x3101, 0x200, 1));
        });
    // Both requests get through although they ask for the same property; they are not merged into
    // one.
    ASSERT_TRUE(serverLog().waitFor("fb:msg ", 2));
    // The FBlock sees the server as the requester.
    EXPECT_EQ(2u, serverLog().with("fb:msg 2000>" + addr(at)).size());

    // A single report, addressed to the server because that is the only requester the FBlock has
    // seen. The server turns it into one message per remembered requester.
    onClients(
        [&] { fblock.getProxy()->requestProcessMessage(fblock.id, message(0x2000, 0x2000, 0x3101, 0x200, 0xC, {7})); });
    ASSERT_TRUE(serverLog().waitFor("r1:msg "));
    ASSERT_TRUE(serverLog().waitFor("r2:msg "));
    settle();
    // The target is rewritten to r1's address, while the payload 07 passes unchanged and the
    // handle is 0.
    EXPECT_EQ(std::vector<std::string>({"r1:msg 2000>" + addr(0x2000 + r1.id) + " 31.01.200.C [07] h0"}),
              serverLog().with("r1:msg "));
    EXPECT_EQ(1u, serverLog().with("r2:msg ").size());
    // The report must not come back to its sender.
    EXPECT_TRUE(serverLog().with("fb:msg 2000>2000").empty());
}

TEST_F(ServerTest, AStaticSubnetNotRegisteredAnswersFourAndTheSecondaryRouteTakesIt)
{
    start();
    CTestClient& a = client("a");
    onClients([&] { a.getProxy()->requestProcessMessage(a.id, message(0x2000, 0x3005, 0x3101, 0x200, 1)); });
    // 0x3005 belongs to subnet 0x3000, which nobody has registered here, so the message leaves
    // through the network side under that subnet.
    ASSERT_TRUE(serverLog().waitFor("net:route 3000 "));
    EXPECT_EQ(std::vector<std::string>({"net:route 3000 " + addr(0x2000 + a.id) + ">3005 31.01.200.1 []"}),
              serverLog().with("net:route "));
    // The return value does not show in the log, so the sink is called directly to read it.
    tZyInt32 answer = 0;
    onServer([&](mostserver::CServerAssembly& s)
             { answer = s.server().getMsgSink().deliver(message(0x2001, 0x3005, 0x3101, 0x200, 1), 0x3000); });
    EXPECT_EQ(4, answer);
}

TEST_F(ServerTest, UnregisteringDevCtrlsOfASubnetDeviceCleansRelationsForAllClients)
{
    start();
    CTestClient& a = client("a");
    CTestClient& b = client("b");
    onClients([&] { a.getProxy()->requestUnregisterDevCtrls(0x3005, keys({0x3101})); });
    ASSERT_TRUE(serverLog().waitFor("a:cleanup "));
    ASSERT_TRUE(serverLog().waitFor("b:cleanup "));
    // The requester gets the cleanup as well, and just once, with the key and the device address.
    EXPECT_EQ(std::vector<std::string>({"a:cleanup 0 3101 3005"}), serverLog().with("a:cleanup "));
    // Becomes 2 only if both clients are still found: cleaning up after a foreign device must not
    // drop a local session.
    size_t clients = 0;
    onServer([&](mostserver::CServerAssembly& s)
             { clients = s.server().findClient(a.id) && s.server().findClient(b.id) ? 2 : 0; });
    EXPECT_EQ(2u, clients);

    // A local client's controllers: its relations are cleaned for the others.
    onClients([&] { a.getProxy()->requestRegisterDevCtrls(a.id, keys({0x3200})); });
    settle();
    // The settle() before this lets the server record controller 0x3200 first; otherwise there
    // would be no relation to clean when the client goes.
    onClients([&] { a.getProxy()->unregisterMOSTClient(a.registerId); });
    ASSERT_TRUE(serverLog().waitFor("b:cleanup 0 3200 " + addr(0x2000 + a.id)));
    settle();
    // The departing client is not told about its own relations.
    EXPECT_TRUE(serverLog().with("a:cleanup 0 3200").empty());
}

TEST_F(ServerTest, SubnetRegistrationIsAnsweredOnlyWithEvent75OfAPendingRecord)
{
    start();
    CTestClient& a = client("a");
    onClients([&] { a.registerSubnet(0x4000); });
    ASSERT_TRUE(serverLog().waitFor("net:subnet 4000 "));
    std::string const line = serverLog().with("net:subnet 4000 ").front();
    unsigned clientID = 0, handle = 0;
    // The confirming event has to carry the client id and handle the server passed to the network
    // side, so both are read back from the log line.
    ASSERT_EQ(2, std::sscanf(line.c_str(), "net:subnet 4000 %u %u", &clientID, &handle));

    // Event 75 of a client without a pending registration: nothing.
    onServer([&](mostserver::CServerAssembly& s) { s.server().processEvent(subnetRegistered(0x2000, a.id, handle)); });
    settle();
    // That event carried the pending handle but a different subnet and client, so the handle alone
    // does not select the record.
    EXPECT_TRUE(serverLog().with("a:subnet ").empty());

    CGNalEvent const confirm = subnetRegistered(0x4000, clientID, handle);
    onServer([&](mostserver::CServerAssembly& s) { s.server().processEvent(confirm); });
    ASSERT_TRUE(serverLog().waitFor("a:subnet "));
    EXPECT_EQ(std::vector<std::string>({"a:subnet " + std::to_string(clientID)}), serverLog().with("a:subnet "));
    // Confirmed once: the same event again answers nothing more.
    onServer([&](mostserver::CServerAssembly& s) { s.server().processEvent(confirm); });
    settle();
    // The first confirmation uses up the pending record, which leaves the repeat with nothing to
    // answer.
    EXPECT_EQ(1u, serverLog().with("a:subnet ").size());
}

TEST_F(ServerTest, ASubnetOutsideTheStaticTableGetsTheMessagesForItsClientsOnceRegistered)
{
    start();
    CTestClient& server = client("server");
    CTestClient& a = client("a");
    // Must be complete before the message is sent, because the route to 0x4000 exists only through
    // this registration.
    ASSERT_NE(0u, confirmedSubnet(server, 0x4000));

    // A message to a client of the subnet goes to the subnet's server.
    onClients([&] { a.getProxy()->requestProcessMessage(a.id, message(0x2000, 0x4002, 0x3101, 0x200, 1)); });
    ASSERT_TRUE(serverLog().waitFor("server:msg "));
    EXPECT_EQ(1u, serverLog().with("server:msg " + addr(0x2000 + a.id) + ">4002 31.01.200.1 ").size())
        << serverLog().with("server:msg ").front();
    // This trace would mean that the static table had been consulted and had no entry for the
    // subnet.
    EXPECT_EQ(0, fwtest::countSlog(world(), "No ext subnet routing specified for subnetAddress 0x4000"));
}

TEST_F(ServerTest, EventsSetTheExternalDeviceIdAndNetOffDropsExternalSessions)
{
    start();
    CTestClient& a = client("a");
    onClients([&] { a.notifyOn(DSYSMOSTServer::UPD_ID_ExtDeviceID, true); });
    settle();
    onServer(
        [&](mostserver::CServerAssembly& s) {
            s.server().processEvent(nalEvent(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x02}));
        });
    // The two payload bytes 01 02 arrive as one id with the first byte on top, 0x0102.
    ASSERT_TRUE(serverLog().waitFor("a:ExtDeviceID 0102 2"));

    // A request from a node of the network recorded in the client's proxy...
    onClients([&] { a.getProxy()->requestEnableNotificationProxy(a.id); });
    settle();
    onServer(
        [&](mostserver::CServerAssembly& s)
        {
            // Goes straight into the client's dispatch database, bypassing the routing, to create
            // a session whose requester 0x0105 lies outside subnet 0x2000.
            DSYSMOSTTypes::MessageType const fromNode = message(0x0105, 0x2000 + a.id, 0x3101, 0x200, 1);
            s.server().findClient(a.id)->getDispatchDataBase()->processMessage(fromNode);
        });
    // Both start at values that fail the checks below, so a count that was never taken cannot
    // pass.
    size_t before = 0, after = 1;
    onServer([&](mostserver::CServerAssembly& s)
             { before = s.server().findClient(a.id)->getDispatchDataBase()->getEntries().size(); });
    onServer([&](mostserver::CServerAssembly& s) { s.server().processEvent(nalEvent(GNalTypes::EVENT_NetOff, {})); });
    onServer(
        [&](mostserver::CServerAssembly& s)
        {
            // Sums the sessions over all entries, since an entry may outlast the event as long as
            // it holds no session.
            after = 0;
            for (auto const& e : s.server().findClient(a.id)->getDispatchDataBase()->getEntries())
                after += e.sessions.size();
        });
    EXPECT_EQ(1u, before);
    EXPECT_EQ(0u, after);
}

TEST_F(ServerTest, ClientModeNeedsARoleNameAndADisconnectOfAnUnknownServiceRemovesNothing)
{
    // Set before start(), because the role name decides whether the client mode requested below
    // takes effect.
    mConfig.setRoleName("");
    mostserver::SAssemblySettings settings;
    settings.clientMode = true;
    start(settings);
    client("a");
    // Starts as true so that the false expected below has to come from the server.
    bool clientMode = true;
    onServer([&](mostserver::CServerAssembly& s) { clientMode = s.server().isClientMode(); });
    EXPECT_FALSE(clientMode);
    EXPECT_EQ(1, fwtest::countSlog(world(), "MSS::MOSTServer - no server role name set !!!"));

    onServer(
        [&](mostserver::CServerAssembly& s)
        {
            CDSYSMOSTServerProxy* const proxy = CDSYSMOSTServerProxy::createProxy("MOSTSubSystem");
            // A failed assertion here leaves only the lambda, not the test; the trace counts below
            // would then fail in turn.
            ASSERT_NE(nullptr, proxy);
            s.server().componentDisconnected(*proxy);
            proxy->freeProxy();
        });
    EXPECT_EQ(1, fwtest::countSlog(world(), "componentDisconnected, NOT Removing any devices as its invalid"));
    // This text belongs to the path that removes devices, so its absence shows the call stopped
    // before touching the registry.
    EXPECT_EQ(0, fwtest::countSlog(world(), "componentDisconnected  mCurrentRegistry.size()"));
}

// In client mode the master's registry and communication state are
// subscribed only without a socket-IPC target; with one they come as the
// main server's internal messages. The server is its own master here.
class ClientModeSubscription : public ServerTest, public ::testing::WithParamInterface<tZyUInt16>
{
};

TEST_P(ClientModeSubscription, TheMastersRegistryIsSubscribedOnlyWithoutASocketIpcTarget)
{
    ASSERT_TRUE(fwtest::setTraceLevel("sys_most_mss_MOSTServer", "MOSTServer", 0x62));
    mConfig.setRoleName("MOSTSubSystem");
    mostserver::SAssemblySettings settings;
    settings.clientMode = true;
    // Runs once with 0xFFFF, meaning no target, and once with 0x1000.
    settings.server.sipcSubnetTarget = GetParam();
    start(settings);
    client("a");
    // The own proxy registered the subnet: the NAL's confirmation answers it.
    ASSERT_NE(0u, confirmSubnet(0x2000));
    // The subscriptions follow this response, so the test waits for it before looking for their
    // effects.
    ASSERT_TRUE(fwtest::waitUntil(
        [&] { return fwtest::countSlog(world(), "MSSClient::MOSTServer - Response MOST SubnetID") == 1; }));
    // The control mode is subscribed in any case: once it came, a
    // subscribed state would have come before it.
    ASSERT_TRUE(fwtest::waitUntil(
        [&] { return fwtest::countSlog(world(), "MSSClient::MOSTServer - processEvent COMM_CTRL_ENABLE") == 1; }));
    settle();
    bool const subscribed = GetParam() == 0xFFFF;
    // The count of 0 is meaningful only because the control mode event has already arrived;
    // without that wait it could just mean too early.
    EXPECT_EQ(subscribed ? 1 : 0,
              fwtest::countSlog(world(), "MSSClient::MOSTServer - MOST_COMMUNICATION_NOTOK received"));
    // Receiving the registry leaves this trace even if nothing was ignored, so it serves as the
    // sign that the subscription exists. It may appear more than once, hence the check for more
    // than zero.
    EXPECT_EQ(subscribed, fwtest::countSlog(world(), "MSS::RegSync (ignored due to direct reg)") > 0);
}

// Readable names replace the default indexes 0 and 1. GoogleTest accepts only letters, digits and
// underscores in them.
INSTANTIATE_TEST_SUITE_P(Targets, ClientModeSubscription, ::testing::Values(tZyUInt16(0xFFFF), tZyUInt16(0x1000)),
                         [](::testing::TestParamInfo<tZyUInt16> const& info)
                         { return info.param == 0xFFFF ? std::string("None") : std::string("Sipc1000"); });
