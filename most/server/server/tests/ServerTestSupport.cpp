/*
 * Builds the fixture for tests that run a MOST server in one service thread and its clients in
 * another. A test calls start() once, creates clients with client(), then drives both sides
 * through onServer() and onClients(). The fake network and the clients answer nothing by
 * themselves: they turn each call they log into a text line in the shared log. Tests and the
 * fixture's own waits read that log, so the wording of the lines is part of the contract between
 * these classes.
 */
#include "ServerTestSupport.hpp"

#include <most/ZyMOSTConfig.hpp>

#include <cstdio>
#include <cstring>

namespace mostservertest
{
namespace
{
using mostserver::CLIENT_THREAD;
using mostserver::SERVER_THREAD;

mostserver::CServerComponent* server()
{
    return mostserver::serverComponent();
}

// Pads to four upper-case digits, so 0x21 becomes "0021"; the waits and parsing below depend on
// this fixed form.
std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}
} // namespace

fwtest::CLineLog& serverLog()
{
    // A function-local static gives both threads the same log for the whole process. It outlives a
    // single test, which is why TearDown has to clear it.
    static fwtest::CLineLog sLog;
    return sLog;
}

// The caller gives source before target, while MessageType takes the target first. The FBlock key
// is split into its two bytes: 0x2201 becomes FBlock 0x22, instance 0x01.
DSYSMOSTTypes::MessageType message(tZyUInt16 source, tZyUInt16 target, tZyUInt16 fblockKey, tZyUInt16 function,
                                   tZyUInt8 opType, std::vector<tZyUInt8> const& payload, tZyUInt32 kind)
{
    CZyBuffer buffer(static_cast<unsigned>(payload.size()));
    // data() of an empty vector may be null, so nothing is copied for an empty payload.
    if (!payload.empty())
    {
        buffer.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    }
    return DSYSMOSTTypes::MessageType(DSYSMOSTTypes::TRANSMISSION_CONTROL, DSYSMOSTTypes::TransmissionVariant(kind, 0),
                                      target, source, static_cast<tZyUInt8>(fblockKey >> 8),
                                      static_cast<tZyUInt8>(fblockKey & 0xFFu), function, opType, 0, buffer);
}

TZyVector<tZyUInt16> keys(std::vector<tZyUInt16> const& list)
{
    TZyVector<tZyUInt16> v;
    for (tZyUInt16 k : list)
    {
        v.push_back(k);
    }
    return v;
}

CGNalEvent nalEvent(tZyUInt32 type, std::vector<tZyUInt8> const& payload)
{
    CGNalEvent event;
    CZyByteStream data;
    for (tZyUInt8 b : payload)
    {
        data << b;
    }
    event.getEventData().setType(type);
    event.getEventData().setData(data);
    return event;
}

CGNalEvent subnetRegistered(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle)
{
    // The payload is ten bytes: two for the subnet, then four each for client id and handle.
    // Subnet 0x1234 with client id 5 starts 12 34 00 00 00 05.
    std::vector<tZyUInt8> payload = {static_cast<tZyUInt8>(subnet >> 8), static_cast<tZyUInt8>(subnet)};
    for (tZyUInt32 v : {clientID, handle})
    {
        for (int shift = 24; shift >= 0; shift -= 8)
        {
            payload.push_back(static_cast<tZyUInt8>(v >> shift));
        }
    }
    return nalEvent(GNalTypes::EVENT_SubnetRegistered, payload);
}

CTestConfig::CTestConfig()
{
    // Direct registration starts switched off for the whole static table, so a test gets it only
    // for the subnets it names in setDirect().
    for (SStaticSubnetEntry& entry : mStaticSubnets)
    {
        entry.directRegistration = 0;
    }
}

// A subnet that is not in the static table is ignored without a message.
void CTestConfig::setDirect(tZyUInt16 subnet, bool on)
{
    for (SStaticSubnetEntry& entry : mStaticSubnets)
    {
        if (entry.subnetAddress == subnet)
        {
            entry.directRegistration = on ? 1 : 0;
        }
    }
}

void CTestNetwork::sendToNetwork(DSYSMOSTTypes::MessageType const& m)
{
    serverLog().add("net:send " + describe(m));
}

void CTestNetwork::changeFBlockRequest(tZyUInt16 device, tZyUInt16 key, tZyUInt8 instance)
{
    serverLog().add("net:change " + hex4(device) + " " + hex4(key) + " " + std::to_string(instance));
}

void CTestNetwork::registerSubnet(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle)
{
    // confirmSubnet() parses this line: the subnet in four hex digits, then client id and handle
    // in decimal. Change both places together.
    serverLog().add("net:subnet " + hex4(subnet) + " " + std::to_string(clientID) + " " + std::to_string(handle));
}

void CTestNetwork::setNetState(tZyUInt8 state)
{
    serverLog().add("net:state " + std::to_string(state));
}

tZyInt32 CTestNetwork::deliver(DSYSMOSTTypes::MessageType const& m, tZyUInt16 subnet)
{
    serverLog().add("net:route " + hex4(subnet) + " " + describe(m));
    return 1;
}

CTestClient::CTestClient(std::string tag) : CDSYSMOSTServerClientBase("MOSTSubSystem"), mTag(std::move(tag)) {}

void CTestClient::componentConnected(CZyProxyBase&)
{
    // client() waits for this line before it uses the proxy.
    say("connected");
}

void CTestClient::registerClient(char const* name)
{
    DSYSMOSTServer::UpdateIdEnum const ids[] = {
        DSYSMOSTServer::UPD_ID_responseMOSTClient,      DSYSMOSTServer::UPD_ID_informationProcessMessage,
        DSYSMOSTServer::UPD_ID_informationChangeInstID, DSYSMOSTServer::UPD_ID_informationConnect,
        DSYSMOSTServer::UPD_ID_informationDisconnect,   DSYSMOSTServer::UPD_ID_informationActivate,
        DSYSMOSTServer::UPD_ID_informationDeactivate,   DSYSMOSTServer::UPD_ID_informationCleanUp,
        DSYSMOSTServer::UPD_ID_informationRegistry};
    // Notifications are switched on before the registration request below, so that its answer
    // finds a receiver.
    for (DSYSMOSTServer::UpdateIdEnum id : ids)
    {
        notifyOn(id, true, registerId);
    }
    if (name != nullptr)
    {
        getProxy()->registerMOSTClientExt(registerId, CZyString(name));
    }
    else
    {
        getProxy()->registerMOSTClient(registerId);
    }
}

void CTestClient::registerSubnet(tZyUInt16 subnet)
{
    // The local id hides the member on purpose of the arithmetic below: client 1 registers its
    // subnet under 101, which keeps the subnet's answers apart from those of the client
    // registration.
    int const registerId = 100 + this->registerId;
    notifyOn(DSYSMOSTServer::UPD_ID_responseMOSTSubnet, true, registerId);
    notifyOn(DSYSMOSTServer::UPD_ID_informationProcessMessage, true, registerId);
    getProxy()->registerMOSTSubnet(registerId, subnet);
}

void CTestClient::say(std::string const& what)
{
    serverLog().add(mTag + ":" + what);
}

void CTestClient::keysLine(char const* what, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    std::string line = what;
    for (tZyUInt16 key : keys)
    {
        line += " " + hex4(key);
    }
    say(line);
}

void CTestClient::responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress)
{
    // 0xFFFFFFFF leaves the stored id as it was, and the signed cast shows it in the log as -1.
    if (clientID != 0xFFFFFFFFu)
    {
        id = clientID;
    }
    say("client " + std::to_string(static_cast<tZyInt32>(clientID)) + " " + hex4(clientAddress));
}

void CTestClient::responseMOSTSubnet(tZyUInt32 clientID)
{
    say("subnet " + std::to_string(static_cast<tZyInt32>(clientID)));
}

void CTestClient::informationProcessMessage(DSYSMOSTTypes::MessageType const& m)
{
    say("msg " + describe(m) + " h" + std::to_string(m.handle));
}

void CTestClient::informationChangeInstID(tZyUInt16 key, tZyUInt8 instance)
{
    say("changeinst " + hex4(key) + " " + std::to_string(instance));
}

void CTestClient::informationConnect(DSYSMOSTServer::DeviceInfoVector const& devices)
{
    std::string line = "connect";
    for (DSYSMOSTServer::DeviceInfo const& d : devices)
    {
        line += " " + hex4(d.deviceAddress) + "/" + hex4(d.fblockKey);
    }
    say(line);
}

void CTestClient::informationDisconnect(DSYSMOSTTypes::FBlockKeyVector const& k)
{
    keysLine("disconnect", k);
}

void CTestClient::informationActivate(DSYSMOSTTypes::FBlockKeyVector const& k)
{
    keysLine("activate", k);
}

void CTestClient::informationDeactivate(DSYSMOSTTypes::FBlockKeyVector const& k)
{
    keysLine("deactivate", k);
}

void CTestClient::informationCleanUp(DSYSMOSTServer::CleanUpRequest type, tZyUInt16 key, tZyUInt16 device)
{
    say("cleanup " + std::to_string(static_cast<int>(type)) + " " + hex4(key) + " " + hex4(device));
}

void CTestClient::informationRegistry(DSYSMOSTTypes::Registry const& entries)
{
    std::string line = "registry";
    for (DSYSMOSTTypes::RegistryEntry const& e : entries)
    {
        line += " " + hex4(e.deviceAddress) + "/" + hex4(e.fblockKey);
    }
    say(line);
}

void CTestClient::onRegistryUpdate(DSYSMOSTTypes::Registry const& value, ZyServices::DataStateType const&)
{
    // The capital letter tells this property update apart from the "registry" line of
    // informationRegistry().
    std::string line = "Registry";
    for (DSYSMOSTTypes::RegistryEntry const& e : value)
    {
        line += " " + hex4(e.deviceAddress) + "/" + hex4(e.fblockKey);
    }
    say(line);
}

void CTestClient::onExtDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state)
{
    say("ExtDeviceID " + hex4(value) + " " + std::to_string(state));
}

void CTestClient::onCommunicationCtrlUpdate(DSYSMOSTServer::CommCtrlMode const& value, ZyServices::DataStateType const&)
{
    say("CommunicationCtrl " + std::to_string(static_cast<int>(value)));
}

void ServerTest::SetUp()
{
    ServiceThreadTest::SetUp();
    world().enableSlog("local");
    // Messages too: tests count the traces of drops.
    fwtest::setTraceLevels("sys_most_mss_", 0x62);
}

// prepareServerThread() comes first because the server thread is set up from what it stores. The
// returned thread ids must match the constants used by every later runIn(), so the server starts
// before the clients. A failed ASSERT leaves only this method, not the calling test.
void ServerTest::start(mostserver::SAssemblySettings const& settings)
{
    mostserver::prepareServerThread(mConfig, settings, mNetwork);
    ASSERT_EQ(SERVER_THREAD, startServiceThread("EvA", mostserver::serverThreadSetup()));
    ASSERT_EQ(CLIENT_THREAD, startServiceThread("EvB", mostserver::clientThreadSetup()));
}

void ServerTest::TearDown()
{
    // The clients are destroyed in the thread that created them, while it still runs. Only after
    // both joins is the server state reset, and the log is cleared when no thread can add to it
    // any more. The next fixture starts with mTaken at 0 and so needs an empty log.
    runIn(CLIENT_THREAD, [this] { mClients.clear(); });
    joinServiceThread(CLIENT_THREAD);
    joinServiceThread(SERVER_THREAD);
    mostserver::resetServerThread();
    fwtest::setTraceLevels("sys_most_", 0);
    ServiceThreadTest::TearDown();
    serverLog().clear();
    // mConfig dies with the fixture, so the global pointer must not keep referring to it.
    ZySystemConfig::setMOSTConfig(nullptr);
}

// The steps depend on each other: connect, send a first event so that the component gets made,
// then register and wait for the answer. The EXPECTs do not stop the method, so a client is
// returned even if registration failed, and its id may then still be 0.
CTestClient& ServerTest::client(std::string const& tag, char const* name)
{
    CTestClient* made = nullptr;
    runIn(CLIENT_THREAD,
          [&]
          {
              mClients.emplace_back(new CTestClient(tag));
              made = mClients.back().get();
              // Taken after the insertion, so the first client gets 1 and no two clients of a test
              // share an id. The vector holds pointers, which keeps returned references valid as
              // it grows.
              made->registerId = static_cast<int>(mClients.size());
          });
    EXPECT_TRUE(serverLog().waitFor(tag + ":connected"));
    // The component is made when the first event reaches it.
    runIn(CLIENT_THREAD, [&] { made->getProxy()->requestReserved0(); });
    EXPECT_TRUE(fwtest::waitUntil([] { return server() != nullptr; }));
    runIn(CLIENT_THREAD, [&] { made->registerClient(name); });
    EXPECT_TRUE(serverLog().waitFor(tag + ":client ")) << serverLog().text();
    EXPECT_TRUE(fwtest::waitUntil([] { return server() != nullptr; }));
    return *made;
}

// If no component appears in time, the ASSERT returns and fn does not run.
void ServerTest::onServer(std::function<void(mostserver::CServerAssembly&)> const& fn)
{
    ASSERT_TRUE(fwtest::waitUntil([] { return server() != nullptr; }));
    runIn(SERVER_THREAD, [&] { fn(server()->assembly); });
}

void ServerTest::onClients(std::function<void()> const& fn)
{
    runIn(CLIENT_THREAD, fn);
}

void ServerTest::settle()
{
    // One round lets a request reach the server and its answer reach the clients; the further
    // rounds cover events that those answers trigger in turn.
    for (int round = 0; round < 3; ++round)
    {
        runIn(SERVER_THREAD, [] {});
        runIn(CLIENT_THREAD, [] {});
    }
}

std::vector<std::string> ServerTest::take()
{
    std::vector<std::string> const all = serverLog().snapshot();
    // Copies from the first line not yet taken: with mTaken 5 and eight lines, the last three. The
    // min keeps the start within the log if it is shorter than mTaken.
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(mTaken, all.size())), all.end());
    mTaken = all.size();
    return out;
}

void ServerTest::serve(CTestClient& c, std::vector<tZyUInt16> const& list)
{
    // Uses the id stored by responseMOSTClient(), so the client must be registered already.
    onClients([&] { c.getProxy()->requestRegisterDevices(c.id, keys(list)); });
    settle();
}

unsigned ServerTest::confirmSubnet(tZyUInt16 subnet)
{
    char asked[24];
    std::snprintf(asked, sizeof asked, "net:subnet %04X ", unsigned(subnet));
    unsigned clientID = 0, handle = 0;
    // waitFor() is tested first, so front() is not reached when no line was logged. For
    // "net:subnet 0A01 7 3" the scan starts behind the prefix and reads client id 7 and handle 3.
    if (!serverLog().waitFor(asked) ||
        std::sscanf(serverLog().with(asked).front().c_str() + std::strlen(asked), "%u %u", &clientID, &handle) != 2)
        return 0;
    CGNalEvent const confirm = subnetRegistered(subnet, clientID, handle);
    onServer([&](mostserver::CServerAssembly& s) { s.server().processEvent(confirm); });
    return clientID;
}

unsigned ServerTest::confirmedSubnet(CTestClient& c, tZyUInt16 subnet)
{
    onClients([&] { c.registerSubnet(subnet); });
    unsigned const clientID = confirmSubnet(subnet);
    // The client must report the same id that was confirmed; a missing request or a missing answer
    // both give 0.
    return clientID != 0 && serverLog().waitFor(c.tag() + ":subnet " + std::to_string(clientID)) ? clientID : 0;
}
} // namespace mostservertest
