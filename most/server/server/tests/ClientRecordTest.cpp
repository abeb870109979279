// The client records of the MOST server: devices, device controllers, the
// registry lists, property-proxy delivery and instance changes, driven on
// the records of registered clients in the server's thread.
#include "ServerTestSupport.hpp"

#include <most_registry/GDispatchDataBase.hpp>

#include <most/ZyMOSTConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

using namespace mostservertest;

namespace
{
class CRecordMOSTConfig : public CZyMOSTConfig
{
public:
    bool isInstanceZeroReal() const override { return instanceZeroReal; }
    bool instanceZeroReal = false;
};

DSYSMOSTTypes::FBlockKeyStringVector named(std::vector<std::pair<tZyUInt16, char const*>> const& list)
{
    DSYSMOSTTypes::FBlockKeyStringVector v;
    for (auto const& d : list)
    {
        DSYSMOSTTypes::FBlockKeyStringType t;
        t.fblockKey = d.first;
        t.name = CZyString(d.second);
        v.push_back(t);
    }
    return v;
}

std::string id4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

DSYSMOSTServer::DeviceInfoVector infos(std::vector<std::pair<tZyUInt16, tZyUInt16>> const& list)
{
    DSYSMOSTServer::DeviceInfoVector v;
    for (auto const& p : list)
    {
        DSYSMOSTServer::DeviceInfo i;
        i.deviceAddress = p.first;
        i.fblockKey = p.second;
        v.push_back(i);
    }
    return v;
}

class ClientRecord : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        ZySystemConfig::setMOSTConfig(&mMOSTConfig);
        start();
    }
    // The record of the client, in the server's thread.
    void onRecord(CTestClient& c, std::function<void(CGMOSTClient&, mostserver::CServerAssembly&)> const& fn)
    {
        onServer(
            [&](mostserver::CServerAssembly& s)
            {
                CGMOSTClient* const r = s.server().findClient(c.id);
                ASSERT_NE(nullptr, r);
                fn(*r, s);
            });
        settle();
    }
    int slog(std::string const& text) { return fwtest::countSlog(world(), text); }
    // Entries of the name registry's records with the device and key.
    int records(tZyUInt16 device, tZyUInt16 key)
    {
        int n = 0;
        onServer(
            [&](mostserver::CServerAssembly& s)
            {
                for (CGRegistryRecord const& r : s.names().getProvider().getRecords())
                    n += r.mEntry.deviceAddress == device && r.mEntry.fblockKey == key ? 1 : 0;
            });
        return n;
    }
    // The public registry with 0x3101 at 0x2010 and 0x3102 at 0x2011.
    void twoInstances()
    {
        onServer(
            [&](mostserver::CServerAssembly& s)
            {
                CGFBlockEntryTable t;
                t.setDuplicatesAllowed(true);
                t.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x3101, 0x2010, 1));
                t.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, 0x3102, 0x2011, 1));
                s.names().requestRegisterMostDevice(t, false, false);
            });
        settle();
        int found = 0;
        onServer(
            [&](mostserver::CServerAssembly& s) {
                found = s.names().getPublicRegistry().findKey(0x3101) >= 0 &&
                        s.names().getPublicRegistry().findKey(0x3102) >= 0;
            });
        ASSERT_EQ(1, found);
    }

    CRecordMOSTConfig mMOSTConfig;
};
} // namespace

TEST_F(ClientRecord, DevicesRegisterOnceWithTheirWarningsAndPersistencyQueues)
{
    CTestClient& a = client("a");
    std::string const prefix =
        "MSSServer::MOSTClient - REG_DEV ClientID=0x" + id4(a.id) + ", DevID=0x" + id4(0x2000 + a.id);
    onRecord(a,
             [](CGMOSTClient& r, mostserver::CServerAssembly&) {
                 r.addDevice(named({{0x2201, "amp"}, {0x0500, ""}}), false, false);
             });
    EXPECT_NE(nullptr,
              [&]
              {
                  CGDispatchDataBase* db = nullptr;
                  onServer([&](mostserver::CServerAssembly& s)
                           { db = s.server().findClient(a.id)->getDispatchDataBase(); });
                  return db;
              }());
    EXPECT_EQ(1, slog(prefix + ", FBKey=2201(amp) 0500() "));
    EXPECT_EQ(1, records(static_cast<tZyUInt16>(0x2000 + a.id), 0x2201));
    // 0x0500 asks for an instance: the registry gives it one.
    int fblock5 = 0;
    onServer(
        [&](mostserver::CServerAssembly& s)
        {
            for (CGRegistryRecord const& r : s.names().getProvider().getRecords())
                fblock5 += r.mEntry.deviceAddress == 0x2000 + a.id && (r.mEntry.fblockKey >> 8) == 0x05 ? 1 : 0;
        });
    EXPECT_EQ(1, fblock5);

    // Again: a warning, and nothing for the name registry.
    onRecord(a,
             [](CGMOSTClient& r, mostserver::CServerAssembly&) {
                 r.addDevice(named({{0x2201, "amp"}}), false, false);
             });
    EXPECT_EQ(1, slog("DEV 0x2201(amp) (ClientID=0x" + id4(a.id) + ", devID=0x" + id4(0x2000 + a.id) +
                      ") was already registered !"));
    EXPECT_EQ(1, slog("REG_DEV ClientID=0x" + id4(a.id)));

    // Persistency not ready: each device queued with one warning, none registered.
    CTestClient& b = client("b");
    size_t queued = 0;
    onRecord(b,
             [&](CGMOSTClient& r, mostserver::CServerAssembly&)
             {
                 r.addDevice(named({{0x2401, "nav"}, {0x2402, "map"}}), true, false);
                 queued = r.getPersistencyQueue().size();
             });
    EXPECT_EQ(2u, queued);
    EXPECT_EQ(1, slog("register DEV 0x2401(nav) (ClientID=0x" + id4(b.id) + ", devID=0x" + id4(0x2000 + b.id) +
                      ") queued, waiting for persistency!"));
    EXPECT_EQ(1, slog("register DEV 0x2402(map)"));
    EXPECT_EQ(0, slog("REG_DEV ClientID=0x" + id4(b.id)));

    // A static subnet without direct registration ignores devices.
    onServer(
        [&](mostserver::CServerAssembly& s)
        {
            CGMOSTClient* const subnet = s.server().findSubnet(0x3000);
            ASSERT_NE(nullptr, subnet);
            subnet->addDevice(named({{0x2501, "x"}}), false, false);
            subnet->removeDevice(keys({0x2501}));
            EXPECT_TRUE(subnet->getDevices().empty());
        });
    EXPECT_EQ(0, records(0x3000, 0x2501));
    EXPECT_EQ(0, slog("UNREG_DEV ClientID=0xFFFFFFFF"));
}

TEST_F(ClientRecord, ControllersConnectToTheRegistryByInstanceRule)
{
    client("first");
    twoInstances();
    struct Case
    {
        char const* name;
        tZyUInt16 key;
        bool zeroReal;
        char const* connect; // the line, or null for none
        tZyUInt16 boundKey;  // the key the map holds afterwards
    };
    Case const cases[] = {
        {"any instance binds the first", 0x3100, false, "connect 2010/3101", 0x3101},
        {"instance 0 is exact when real", 0x3100, true, nullptr, 0x3100},
        {"all instances", 0x31FF, false, "connect 2010/3101 2011/3102", 0x31FF},
        {"exact key", 0x3102, false, "connect 2011/3102", 0x3102},
    };
    int n = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        mMOSTConfig.instanceZeroReal = c.zeroReal;
        std::string const tag = "c" + std::to_string(n++);
        CTestClient& cl = client(tag);
        onClients([&] { cl.getProxy()->requestRegisterDevCtrls(cl.id, keys({c.key})); });
        settle();
        std::vector<std::string> const lines = serverLog().with(tag + ":connect ");
        if (c.connect == nullptr)
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(std::vector<std::string>({tag + ":" + c.connect}), lines);
        onServer(
            [&](mostserver::CServerAssembly& s)
            {
                auto const& map = s.server().findClient(cl.id)->getDeviceControllers();
                ASSERT_EQ(1u, map.size());
                EXPECT_EQ(c.boundKey, map.begin()->first);
                EXPECT_EQ((c.key & 0xFFu) == 0 ? 1u : 0u, map.begin()->second);
            });
    }
    mMOSTConfig.instanceZeroReal = false;
}

TEST_F(ClientRecord, ABoundControllerFollowsTheRegistryLists)
{
    CTestClient& a = client("a");
    twoInstances();
    onClients([&] { a.getProxy()->requestRegisterDevCtrls(a.id, keys({0x3100})); });
    ASSERT_TRUE(serverLog().waitFor("a:connect 2010/3101"));

    onRecord(a,
             [](CGMOSTClient& r, mostserver::CServerAssembly&) {
                 r.updateRegistry(infos({}), infos({{0x2010, 0x3101}}));
             });
    EXPECT_EQ(std::vector<std::string>({"a:disconnect 3101"}), serverLog().with("a:disconnect"));
    onRecord(a,
             [](CGMOSTClient& r, mostserver::CServerAssembly&) {
                 r.updateRegistry(infos({{0x2011, 0x3102}}), infos({}));
             });
    EXPECT_EQ(std::vector<std::string>({"a:connect 2010/3101", "a:connect 2011/3102"}), serverLog().with("a:connect "));
    EXPECT_EQ(1, slog("MSSServer::MOSTClient - CONNECT ClientID=0x" + id4(a.id) + " to Entry=2011,3102(ANY) "));
    onServer([&](mostserver::CServerAssembly& s)
             { EXPECT_EQ(1u, s.server().findClient(a.id)->getDeviceControllers().count(0x3102)); });

    // Withdrawing no controllers still tells the registry and the client.
    onRecord(a, [](CGMOSTClient& r, mostserver::CServerAssembly&) { r.removeDeviceController(keys({})); });
    EXPECT_EQ(std::vector<std::string>({"a:disconnect 3101", "a:disconnect"}), serverLog().with("a:disconnect"));
    std::string const disconnect = "MSSServer::MOSTClient - DISCONNECT ClientID=0x" + id4(a.id) + " from FBKey=";
    EXPECT_EQ(2, slog(disconnect));
    EXPECT_EQ(1, slog(disconnect + "3101 "));
}

TEST_F(ClientRecord, APropertyProxyConsumesADenotificationWhileOthersAreNotified)
{
    CTestClient& fb = client("fb");
    onClients([&] { fb.getProxy()->requestEnableNotificationProxy(fb.id); });
    settle();
    tZyUInt16 const at = static_cast<tZyUInt16>(0x2000 + fb.id);
    // Set function, then clear function, for function 0x200 of 0x3101.
    std::vector<tZyUInt8> const set = {1, 0x20, 0x07, 0x02, 0x00};
    std::vector<tZyUInt8> const clear = {3, 0x20, 0x07, 0x02, 0x00};
    onRecord(fb,
             [&](CGMOSTClient& r, mostserver::CServerAssembly&)
             {
                 DSYSMOSTTypes::MessageType m1 = message(0x2007, at, 0x3101, 0x001, 0, set);
                 m1.handle = 7;
                 EXPECT_TRUE(r.deliverMessage(m1));
                 DSYSMOSTTypes::MessageType m2 = message(0x2008, at, 0x3101, 0x001, 0, set);
                 m2.handle = 8;
                 EXPECT_TRUE(r.deliverMessage(m2));
                 DSYSMOSTTypes::MessageType m3 = message(0x2008, at, 0x3101, 0x001, 0, clear);
                 m3.handle = 8;
                 EXPECT_TRUE(r.deliverMessage(m3));
             });
    // The server is the requester, in the source and in the payload.
    std::string const head = "fb:msg 2000>" + id4(at) + " 31.01.001.0 [";
    EXPECT_EQ(std::vector<std::string>({head + "0120000200] h7", head + "0120000200] h8"}),
              serverLog().with("fb:msg "));
    EXPECT_EQ(1, slog("MSSServer::MOSTClient - PropertyProxy: Discard denotification hence there are still notified "
                      "clients for FBlockKey=0x3101, FuncID=0x0001"));

    // A static subnet that has not registered delivers nothing.
    bool delivered = true;
    onServer([&](mostserver::CServerAssembly& s)
             { delivered = s.server().findSubnet(0x5000)->deliverMessage(message(0x2001, 0x5001, 0x3101, 0x200, 1)); });
    EXPECT_FALSE(delivered);
}

TEST_F(ClientRecord, InstanceChangesOfHeldRemoteAndUnknownDevicesAndTheDump)
{
    CTestClient& a = client("a");
    onRecord(a,
             [](CGMOSTClient& r, mostserver::CServerAssembly&)
             {
                 r.addDevice(named({{0x2201, "amp"}}), false, false);
                 r.addDeviceController(keys({0x3101}));
                 r.changeDevice(0x2201, 0x03);
                 r.changeDevice(0x2601, 0x02);
             });
    onServer([&](mostserver::CServerAssembly& s)
             { EXPECT_EQ(1u, s.server().findClient(a.id)->getDevices().count(0x2203)); });
    EXPECT_EQ(1, slog("MSSServer::MOSTClient - CHANGE Dev 0x2201(amp), newInstID=0x03 (ClientID=0x" + id4(a.id) + ")"));
    EXPECT_EQ(1, slog("MSSServer::MOSTClient CHANGE Dev 0x2601, newInstID=0x02 (ClientID=0x" + id4(a.id) +
                      ") -> Device was not found !"));

    // The record of a server of another subnet passes unknown devices on.
    onServer(
        [&](mostserver::CServerAssembly& s)
        {
            CGMOSTClient remote(9, s.server(), s.names(), 0x4009, 0x2000, 0x2000, nullptr, CZyString(), false);
            EXPECT_TRUE(remote.isRemote());
            remote.changeDevice(0x2701, 0x05);
        });
    EXPECT_EQ(1, slog("MSSClient::MOSTClient CHANGE Dev 0x2701, newInstID=0x05 (ClientID=0x0009) from subnet"));

    onRecord(a, [](CGMOSTClient& r, mostserver::CServerAssembly&) { r.dumpDebugInfo(); });
    std::string const line(81, '-');
    EXPECT_EQ(2, slog(line));
    EXPECT_EQ(1, slog("MSSServer::MOSTClient 0x" + id4(a.id) + " () debug information"));
    EXPECT_EQ(1, slog("Registered Devices: 22 03 "));
    EXPECT_EQ(1, slog("Registered DeviceController: 31 01 "));
}
