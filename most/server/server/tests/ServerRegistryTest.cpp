// The registry towards the clients (attribute, filters) and between the
// servers (the internal 0xF00 and 0xF02 messages, another server's registry).
#include "ServerTestSupport.hpp"

#include <most_server/GMOSTRegistrySync.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

using namespace mostservertest;

namespace
{
std::string hex4r(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Registers keys of a device that no client owns, as another part would.
void registerOutside(mostserver::CServerAssembly& s, std::vector<std::pair<tZyUInt16, tZyUInt16>> const& list)
{
    CGFBlockEntryTable t;
    t.setDuplicatesAllowed(true);
    for (auto const& e : list)
        t.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, e.second, e.first, 1));
    s.names().requestRegisterMostDevice(t, false, false);
}

DSYSMOSTTypes::MessageType internal(tZyUInt16 target, tZyUInt16 function, std::vector<tZyUInt8> const& payload)
{
    DSYSMOSTTypes::MessageType m = message(0x1000, target, 0x0200, function, 0xC, payload);
    m.handle = GMOSTRegistrySync::INTERNAL_HANDLE;
    return m;
}

class ServerRegistry : public ServerTest
{
protected:
    bool inRegistry(tZyUInt16 device, tZyUInt16 key)
    {
        bool found = false;
        onServer(
            [&](mostserver::CServerAssembly& s)
            {
                CGFBlockEntryTable const& r = s.names().getPublicRegistry();
                int const at = r.findKey(key);
                found = at >= 0 && r.get(at).deviceAddress == device;
            });
        return found;
    }
    mostserver::SAssemblySettings mainServer()
    {
        mostserver::SAssemblySettings settings;
        settings.server.ownSubnet = 0x1000;
        settings.server.sipcSubnetTarget = 0x1000;
        return settings;
    }
};
} // namespace

TEST_F(ServerRegistry, ANonMainServerPublishesTheAttributeAndSendsNoInternalMessage)
{
    start();
    CTestClient& a = client("a");
    CTestClient& b = client("b");
    onClients([&] { a.notifyOn(DSYSMOSTServer::UPD_ID_Registry, true); });
    settle();
    serve(b, {0x3101});
    std::string const entry = hex4r(0x2000 + b.id) + "/3101";
    ASSERT_TRUE(serverLog().waitFor("a:Registry " + entry)) << serverLog().text();
    settle();
    EXPECT_TRUE(serverLog().with("net:send").empty());
    // Nobody filtered, so no client got the registry as an information.
    EXPECT_TRUE(serverLog().with("a:registry").empty());
    EXPECT_TRUE(serverLog().with("b:registry").empty());
}

TEST_F(ServerRegistry, AFilterSendsTheRegistryOnlyForRegisteredKeysAndToItsClientOnly)
{
    start();
    CTestClient& a = client("a");
    CTestClient& b = client("b");
    onClients([&] { a.getProxy()->requestSetRegistryFilter(a.id, keys({0x3101, 0x3102})); });
    settle();
    EXPECT_TRUE(serverLog().with("a:registry").empty());

    serve(b, {0x3102});
    // The change touches a filtered key: a hears the new registry, b does not.
    std::string const entry = hex4r(0x2000 + b.id) + "/3102";
    ASSERT_TRUE(serverLog().waitFor("a:registry " + entry));
    onClients([&] { a.getProxy()->requestSetRegistryFilter(a.id, keys({0x3500, 0x3102})); });
    ASSERT_TRUE(serverLog().waitFor("a:registry", 2));
    settle();
    EXPECT_EQ(std::vector<std::string>({"a:registry " + entry, "a:registry " + entry}), serverLog().with("a:registry"));
    EXPECT_TRUE(serverLog().with("b:registry").empty());

    // An unknown client: an error trace.
    onClients([&] { a.getProxy()->requestSetRegistryFilter(0x777, keys({0x3102})); });
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        {
            return fwtest::countSlog(
                       world(), "MSS::MOSTServer requestSetRegistryFilter clientid 1911 unknown/not permitted") == 1;
        }));
}

TEST_F(ServerRegistry, TheMainServerSendsItsRegistryAndStateAsInternalMessages)
{
    start(mainServer());
    client("a");
    onServer([&](mostserver::CServerAssembly& s) { registerOutside(s, {{0x1005, 0x3101}}); });
    // "All": u16 2, then device and key, low byte first.
    ASSERT_TRUE(serverLog().waitFor("net:send 1000>1000 02.00.F02.C [020005100131]"));

    // One subnet: the static subnet 0x3000 registers and is confirmed.
    CTestClient& sub = client("sub");
    ASSERT_NE(0u, confirmedSubnet(sub, 0x3000));
    ASSERT_TRUE(serverLog().waitFor("sub:msg 1000>3000 02.00.F02.C [020005100131]"));

    // Not OK: external relations cleaned, and the state message with 0.
    take();
    onServer([&](mostserver::CServerAssembly& s)
             { s.server().onMOSTCommunicationState(DSYSMOSTTypes::MOST_COMMUNICATION_NOTOK); });
    ASSERT_TRUE(serverLog().waitFor("a:cleanup 1 0000 0000"));
    ASSERT_TRUE(serverLog().waitFor("net:send 1000>1000 02.00.F00.C [010000]"));
    onServer([&](mostserver::CServerAssembly& s)
             { s.server().onMOSTCommunicationState(DSYSMOSTTypes::MOST_COMMUNICATION_OK); });
    ASSERT_TRUE(serverLog().waitFor("net:send 1000>1000 02.00.F00.C [010001]"));
    EXPECT_EQ(1u, serverLog().with("a:cleanup 1").size());
}

TEST_F(ServerRegistry, AnotherServersRegistryUsesWholePairsAndLeavesDirectSubnetsAlone)
{
    mConfig.setDirect(0x3000, true);
    start();
    client("a");
    onServer([&](mostserver::CServerAssembly& s) { registerOutside(s, {{0x3001, 0x3201}, {0x4001, 0x3301}}); });
    settle();
    ASSERT_TRUE(inRegistry(0x3001, 0x3201));
    ASSERT_TRUE(inRegistry(0x4001, 0x3301));

    // 0x3101 at 0x3005 (direct), 0x3401 at 0x4006, and three stray bytes.
    std::vector<tZyUInt8> const payload = {0x02, 0x00, 0x05, 0x30, 0x01, 0x31, 0x06,
                                           0x40, 0x01, 0x34, 0xAA, 0xBB, 0xCC};
    tZyInt32 answer = 0;
    onServer([&](mostserver::CServerAssembly& s)
             { answer = s.server().getMsgSink().deliver(internal(0x2000, 0xF02, payload), 0x2000); });
    EXPECT_EQ(1, answer);
    settle();
    EXPECT_TRUE(inRegistry(0x4006, 0x3401));
    EXPECT_FALSE(inRegistry(0x3005, 0x3101));
    EXPECT_TRUE(inRegistry(0x3001, 0x3201));  // a direct subnet's entry stays
    EXPECT_FALSE(inRegistry(0x4001, 0x3301)); // the other server no longer has it
    EXPECT_EQ(1, fwtest::countSlog(world(), "MSS::RegSync (ignored due to direct reg): |3005 3101|"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "MSS::RegSync RX: |3005 3101||4006 3401|"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "3 stray bytes"));

    // The communication state of the other server goes to the network side.
    onServer(
        [&](mostserver::CServerAssembly& s) {
            s.server().getMsgSink().deliver(internal(0x2000, 0xF00, {0x01, 0x00, 0x01}), 0x2000);
        });
    ASSERT_TRUE(serverLog().waitFor("net:state 1"));
    onServer(
        [&](mostserver::CServerAssembly& s) {
            s.server().getMsgSink().deliver(internal(0x2000, 0xF07, {0x01, 0x00}), 0x2000);
        });
    EXPECT_TRUE(fwtest::waitUntil(
        [&] {
            return fwtest::countSlog(world(), "MSS::MOSTServer - got an unknown Broadcast message FuncID: 0xf07") == 1;
        }));
}
