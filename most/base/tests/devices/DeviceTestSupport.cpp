/*
 * Runs a MOST server with the device model in one service thread and tester clients in another,
 * and writes what both sides receive as text lines into one shared log. Tests pass lambdas to
 * either thread and then wait for log lines, so the log is also how they synchronise. A tester
 * first connects, then registers, and can send once the server has given it an id and an address.
 * SetUp prepares the server before any thread starts; TearDown destroys objects in their own
 * threads, joins these, and then resets the shared state.
 */
#include "DeviceTestSupport.hpp"

#include <most/ZyMOSTConfig.hpp>

#include <atomic>
#include <cstdio>

namespace mostdevtest
{
namespace
{
using mostserver::CLIENT_THREAD;
using mostserver::SERVER_THREAD;
unsigned short const TESTER_THREAD = CLIENT_THREAD;

// The provider's component in the testers' thread, made by the first request
// that reaches its interface.
class CProviderComponent : public CZyComponent
{
public:
    CProviderStub stub;
};
// Written in the testers' thread and polled from the test's thread, hence atomic. It does not own
// the component; TearDown just sets it back to null.
std::atomic<CProviderComponent*> sProvider(nullptr);

CZyComponent* createProvider()
{
    CProviderComponent* const c = new CProviderComponent;
    sProvider.store(c);
    return c;
}

typedef CZyComponentRegistry::CZyEntry ProviderEntry;
// The server's own entry and the provider under both its roles.
ProviderEntry const kProviderEntries[] = {
    {"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(SERVER_THREAD, 1), 1, false, false, 4, 5, true, true, false,
     false},
    {"MOSTSubSystem.DSYSNetworkManagement", CZyComponentAddress(TESTER_THREAD, 1), 1, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, true, false, false},
    {"NetworkManagementProvider.DSYSNetworkManagement", CZyComponentAddress(TESTER_THREAD, 1), 1, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, true, false, false},
};
// Both provider roles have the same address, so either name leads to the same component. The count
// must match the table above.
CZyComponentRegistry const kProviderRegistry(kProviderEntries, 3);
// Indexed by the component number in the registry's addresses, so number 1 gets the provider.
CZyComponentMux::tCreator const kProviderCreators[] = {nullptr, &createProvider};
} // namespace

void CProviderStub::requestTriggerConfigurationNotOk()
{
    deviceLog().add("nmp:trigger");
}

fwtest::CLineLog& deviceLog()
{
    // Shared by all tests in the process, which is why TearDown clears it.
    static fwtest::CLineLog sLog;
    return sLog;
}

std::string hex4(unsigned value)
{
    // Pads to four digits, so 0x52 gives "0052". Larger values print longer and are cut at seven
    // digits.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

void CTestNetwork::sendToNetwork(DSYSMOSTTypes::MessageType const& m)
{
    deviceLog().add("net:send " + describe(m));
}

CTester::CTester(std::string tag, int registerId)
    : CDSYSMOSTServerClientBase("MOSTSubSystem"), mTag(std::move(tag)), mRegisterId(registerId)
{
}

void CTester::componentConnected(CZyProxyBase&)
{
    // Both updates are switched on before registering, so that the answer to the registration
    // can't be missed.
    notifyOn(DSYSMOSTServer::UPD_ID_responseMOSTClient, true, mRegisterId);
    notifyOn(DSYSMOSTServer::UPD_ID_informationProcessMessage, true, mRegisterId);
    getProxy()->registerMOSTClient(mRegisterId);
}

void CTester::responseMOSTClient(tZyUInt32 clientID, tZyUInt16 clientAddress)
{
    id = clientID;
    address = clientAddress;
    // Logged after id and address are set, because tester() waits for this line in another thread
    // before the test reads them.
    deviceLog().add(mTag + ":client");
}

void CTester::informationProcessMessage(DSYSMOSTTypes::MessageType const& m)
{
    deviceLog().add(mTag + ":msg " + describe(m));
}

// Uses the id and address from the registration and the proxy, so call it through onTesters on a
// tester that tester() returned.
void CTester::send(tZyUInt16 target, tZyUInt16 key, tZyUInt16 function, tZyUInt8 opType,
                   std::vector<tZyUInt8> const& payload)
{
    CZyBuffer buffer(static_cast<unsigned>(payload.size()));
    // An empty vector's data() may be null, so an empty payload keeps the zero-length buffer as it
    // is.
    if (!payload.empty())
    {
        buffer.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    }
    DSYSMOSTTypes::MessageType const m(DSYSMOSTTypes::TRANSMISSION_CONTROL, DSYSMOSTTypes::TransmissionVariant(1, 0),
                                       target, address, static_cast<tZyUInt8>(key >> 8), static_cast<tZyUInt8>(key),
                                       function, opType, 0, buffer);
    getProxy()->requestProcessMessage(id, m);
}

void CTestConsumer::onDeviceInfoEvent(CZyDeviceInfoEvent const& event)
{
    char line[64];
    // Gives lines like "dev:1 A10 0123", with the reason in decimal. Searches for "dev:1 " need
    // the blank, or they would match reason 12 too.
    std::snprintf(line, sizeof line, ":%u %03X %04X", static_cast<unsigned>(event.reason),
                  static_cast<unsigned>(event.functionId), static_cast<unsigned>(event.requester));
    // Logged before the handler runs, so the event stands ahead of what its answer causes.
    deviceLog().add(mTag + line);
    if (handler)
    {
        handler(event);
    }
}

void DeviceTest::SetUp()
{
    ServiceThreadTest::SetUp();
    mostserver::prepareServerThread(mConfig, mostserver::SAssemblySettings(), mNetwork);
    fwtest::SServiceSetup server = mostserver::serverThreadSetup();
    fwtest::SServiceSetup testers = mostserver::clientThreadSetup();
    // Read here, so a fixture has to set it before SetUp, for instance in its constructor. Both
    // threads need the same registry to find the provider, but just the testers' thread creates
    // it.
    if (mWithProvider)
    {
        server.registry = kProviderRegistry;
        testers.registry = kProviderRegistry;
        testers.creators = kProviderCreators;
        testers.count = 2;
    }
    // The registry holds fixed thread numbers, so the server must be started first and get its
    // own.
    ASSERT_EQ(SERVER_THREAD, startServiceThread("EvA", server));
    ASSERT_EQ(TESTER_THREAD, startServiceThread("EvB", testers));
}

void DeviceTest::onProvider(std::function<void(CProviderStub&)> const& fn)
{
    // The provider appears with the first request to it; on a timeout fn is not called.
    ASSERT_TRUE(fwtest::waitUntil([] { return sProvider.load() != nullptr; }));
    runIn(TESTER_THREAD, [&] { fn(sProvider.load()->stub); });
}

void DeviceTest::TearDown()
{
    // Testers and adapter are destroyed in the threads that made them, which must therefore still
    // be running.
    runIn(TESTER_THREAD, [this] { mTesters.clear(); });
    runIn(SERVER_THREAD, [this] { mAdapter.reset(); });
    joinServiceThread(TESTER_THREAD);
    joinServiceThread(SERVER_THREAD);
    mostserver::resetServerThread();
    sProvider.store(nullptr);
    ServiceThreadTest::TearDown();
    deviceLog().clear();
    ZySystemConfig::setMOSTConfig(nullptr);
}

void DeviceTest::onServer(std::function<void()> const& fn)
{
    runIn(SERVER_THREAD, fn);
}

void DeviceTest::onAssembly(std::function<void(mostserver::CServerAssembly&)> const& fn)
{
    ASSERT_TRUE(fwtest::waitUntil([] { return mostserver::serverComponent() != nullptr; }));
    runIn(SERVER_THREAD, [&] { fn(mostserver::serverComponent()->assembly); });
}

CZyMOSTAdapter& DeviceTest::adapter()
{
    if (mAdapter == nullptr)
    {
        runIn(SERVER_THREAD, [this] { mAdapter.reset(new CZyMOSTAdapter("devices")); });
    }
    return *mAdapter;
}

CTester& DeviceTest::tester(std::string const& tag)
{
    CTester* made = nullptr;
    runIn(TESTER_THREAD,
          [&]
          {
              // The id is worked out before the tester is added, so the first gets 1 and the
              // second 2. The vector holds pointers, so references stay valid as it grows.
              mTesters.emplace_back(new CTester(tag, static_cast<int>(mTesters.size()) + 1));
              made = mTesters.back().get();
          });
    // Waits outside runIn, because the testers' thread must be free to receive the server's
    // answer.
    EXPECT_TRUE(deviceLog().waitFor(tag + ":client")) << deviceLog().text();
    return *made;
}

void DeviceTest::onTesters(std::function<void()> const& fn)
{
    runIn(TESTER_THREAD, fn);
}

void DeviceTest::settle()
{
    // Each round passes through both threads, so messages under way, and the answers they cause,
    // can arrive before a test checks that nothing more came.
    for (int round = 0; round < 4; ++round)
    {
        runIn(SERVER_THREAD, [] {});
        runIn(TESTER_THREAD, [] {});
    }
}

bool DeviceTest::registered(tZyUInt16 key)
{
    bool found = false;
    runIn(SERVER_THREAD,
          [&]
          {
              mostserver::CServerComponent* const s = mostserver::serverComponent();
              // False while the server component does not exist yet, so this can be polled. Index
              // 0 is a valid find.
              found = s != nullptr && s->assembly.server().getCurrentRegistry().findKey(key) >= 0;
          });
    return found;
}

void DeviceTest::addDevice(std::unique_ptr<CZyDeviceBase> device)
{
    // Read now, since device is empty once it has been moved.
    tZyUInt16 const key = device->getFBlockKey();
    CZyMOSTClientImpl& c = client();
    onServer([&] { EXPECT_TRUE(c.getDeviceAdmin().addDevice(key, std::move(device))); });
    EXPECT_TRUE(fwtest::waitUntil([&] { return registered(key); })) << deviceLog().text();
    settle();
}
} // namespace mostdevtest
