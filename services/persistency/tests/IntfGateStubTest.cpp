// The interface gate's sends and deferred answers through the generated
// stubs of the service's four interfaces in one service thread, seen by the
// generated client bases in another.
#include "PersTestKit.hpp"

#include <persistency/IntfGate.hpp>
#include <persistency/OperationId.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersStubWrapper.hpp>

#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSOnOffStub.hpp>
#include <interfaces/DSYSPersistencyAdminClientBase.hpp>
#include <interfaces/DSYSPersistencyAdminStub.hpp>
#include <interfaces/DSYSPersistencyClientBase.hpp>
#include <interfaces/DSYSPersistencyFscClientBase.hpp>
#include <interfaces/DSYSPersistencyFscStub.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>
#include <transport/ZyDSITables.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// These have to equal the ids that startServiceThread hands out, which SetUp asserts, because the
// registry entries below are built with GATE_SRV as a constant.
unsigned short const GATE_SRV = 1, GATE_CLI = 2;

// Both service threads write to this one log and the test thread waits on it. The part before the
// colon tells who wrote a line, and the tests select lines by such prefixes.
fwtest::CLineLog& gateLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

std::string hex8(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Writes the number of packs and then id:data for each one. Packs 3 "abc" and 5 "de" become "2
// 3:abc 5:de", and an empty list becomes "0".
std::string packIds(DSYSPersistency::tPacks const& packs)
{
    std::string s = std::to_string(packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i)
        s += " " + std::to_string(packs[i].id) + ":" + persBytes(packs[i].data);
    return s;
}

// The deferred requests the stubs took, by name, and the login keys.
struct SGateSeen
{
    // Holds one id per request name, so a later request of the same name replaces the earlier id.
    std::map<std::string, int> requestIds;
    std::map<std::string, int> keys;
};
// Has no lock of its own: the stubs fill it in the service thread, and the fixture resets and
// reads it through runIn on that same thread. Keep new accesses there too.
SGateSeen& gateSeen()
{
    static SGateSeen sSeen;
    return sSeen;
}

// Takes the current request out of the stub so that it can be answered later by id, and must
// therefore run inside the request handler. The id is stored before the log line is written, so a
// test that has seen "srv:flush" is sure to find the id for flush.
void defer(CZyStubBase& stub, char const* name)
{
    gateSeen().requestIds[name] = stub.unblockRequest();
    gateLog().add(std::string("srv:") + name);
}

// Takes logins and defers the three requests that the gate answers through this interface. The
// handlers with empty bodies belong to calls that the tests do not make; a request sent to one of
// them would get no answer.
class CGatePersStub : public CPersStubWrapper
{
public:
    void registerLogin(CZyString const& app, CZyString const&) override
    {
        // The key identifies the calling session, so it has to be fetched while the login call is
        // being handled. It is filed under the application name, which is how loginTwice tells its
        // two sessions apart.
        gateSeen().keys[app.getBuffer()] = registerCurrentSession();
        gateLog().add(std::string("srv:login ") + app.getBuffer());
    }
    void registerLoginWithRelease(CZyString const&, CZyString const&) override {}
    void unregisterLogin(int) override {}
    void unregisterLoginWithRelease(int) override {}
    void requestStoreData(tZyUInt32, tZyInt32, DSYSPersistency::tPacks const&) override {}
    void requestOpenExtraProfile(tZyUInt32, tZyUInt8) override { defer(*this, "extra"); }
    void requestCloseExtraProfile(tZyUInt32, tZyInt32, DSYSPersistency::tPacks const&) override {}
    void requestFlush(tZyUInt32, tZyUInt32, tZyInt32) override { defer(*this, "flush"); }
    void requestImportProfile(tZyUInt32, tZyInt32, DSYSPersistency::tPacks const&, tZyUInt8) override {}
    void requestExportProfile(tZyUInt32, tZyUInt8) override { defer(*this, "export"); }
};

// Parks the admin requests for a later answer by the gate; copying a profile is left without an
// effect.
class CGateAdminStub : public CDSYSPersistencyAdminStub
{
public:
    void requestSetState(tZyInt32) override { defer(*this, "setState"); }
    void requestSetProfile(tZyUInt8) override { defer(*this, "setProfile"); }
    void requestCopyProfile(tZyUInt8, tZyUInt8) override {}
    void requestSignal(tZyInt32, tZyInt32, DSYSPersistency::tLogins const&) override { defer(*this, "signal"); }
    void requestDeleteProfiles(DSYSPersistency::tLogins const&, tZyInt32, tZyUInt8) override { defer(*this, "delete"); }
};

class CGateFscStub : public CDSYSPersistencyFscStub
{
public:
    void requestSetFactorySettings(tZyInt32, DSYSPersistency::tClientData const&) override
    {
        defer(*this, "setFactory");
    }
    void requestGetFactorySettings(tZyInt32, DSYSPersistency::tClientKeys const&) override
    {
        defer(*this, "getFactory");
    }
    void requestResetToFactorySettings(DSYSPersistency::tClientKeys const&) override { defer(*this, "resetFactory"); }
    void requestResetToDefaultSettings(DSYSPersistency::tClientKeys const&) override { defer(*this, "resetDefault"); }
};

// Needed for the operating state attribute alone, so its one request does nothing.
class CGateOnOffStub : public CDSYSOnOffStub
{
public:
    void requestTriggerNewState(CZyString const&) override {}
};

// The service's component: the gate owns the four stubs.
class CGateComponent : public CZyComponent
{
public:
    CGateComponent()
    {
        // All four stubs are handed over before the pointer is published, so whoever reads a
        // non-null sGate gets a gate that is ready to send.
        gate.setStubs(new CGatePersStub, new CGateAdminStub, new CGateFscStub, new CGateOnOffStub);
        sGate.store(&gate);
    }
    // The destructor body runs before the member gate is destroyed, so the pointer is cleared
    // while the gate still exists.
    ~CGateComponent() override { sGate.store(nullptr); }
    CIntfGate gate;
    // Gives the fixture a way to the gate, since the component is created by the service thread
    // through a plain function and not by the test. It is atomic because it is static and can be
    // read from outside that thread.
    static std::atomic<CIntfGate*> sGate;
};
std::atomic<CIntfGate*> CGateComponent::sGate(nullptr);

CZyComponent* createGateComponent()
{
    return new CGateComponent;
}

// A valid state adds nothing, so an expected line such as "attr:state 3" also proves that the
// value arrived as valid.
std::string stateText(ZyServices::DataStateType state)
{
    return state == ZyServices::DATA_STATE_VALID ? "" : " invalid";
}

// Turns each callback of the main interface into one log line. The name given to the base is the
// first part of the registry names below, and the two have to agree for the connection to come up.
class CGateUser : public CDSYSPersistencyClientBase
{
public:
    CGateUser() : CDSYSPersistencyClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { gateLog().add("connected:user"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void informationReceiveData(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        // The sequence number is the register id under which the session subscribed, 7 or 9 in
        // these tests. It shows which of the two sessions in this one client object was reached.
        gateLog().add("user:data " + std::to_string(getLastSequenceNumber()) + " " + hex8(operationId) + " " +
                      std::to_string(scope) + " " + packIds(packs));
    }
    void informationReceiveSignal(tZyUInt32 operationId, tZyUInt32 scope, tZyUInt32 signal) override
    {
        gateLog().add("user:signal " + std::to_string(getLastSequenceNumber()) + " " + hex8(operationId) + " " +
                      std::to_string(scope) + " " + std::to_string(signal));
    }
    void responseFlush(tZyInt32 result, tZyInt32 flushId) override
    {
        gateLog().add("user:flush " + std::to_string(result) + " " + std::to_string(flushId));
    }
    void responseExportProfile(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        gateLog().add("user:export " + hex8(operationId) + " " + std::to_string(scope) + " " + packIds(packs));
    }
    void responseOpenExtraProfile(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        gateLog().add("user:extra " + hex8(operationId) + " " + std::to_string(scope) + " " + packIds(packs));
    }
};

// Logs attribute updates with the prefix attr: and answers with admin:, so that a test can check
// that no answer came even though attributes changed.
class CGateAdminUser : public CDSYSPersistencyAdminClientBase
{
public:
    CGateAdminUser() : CDSYSPersistencyAdminClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { gateLog().add("connected:admin"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onAdminStateUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        gateLog().add("attr:state " + std::to_string(value) + stateText(state));
    }
    void onProfileUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override
    {
        // This label is also the beginning of "attr:profiles" below, so a search for it has to
        // include the blank that follows.
        gateLog().add("attr:profile " + std::to_string(value) + stateText(state));
    }
    void onNumOfProfileUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override
    {
        gateLog().add("attr:profiles " + std::to_string(value) + stateText(state));
    }
    void responseSignal(bool ok) override { gateLog().add(std::string("admin:signal ") + (ok ? "1" : "0")); }
    void responseSetState(bool ok) override { gateLog().add(std::string("admin:setState ") + (ok ? "1" : "0")); }
    void responseSetProfile(bool ok) override { gateLog().add(std::string("admin:setProfile ") + (ok ? "1" : "0")); }
    void responseDeleteProfiles(bool ok) override { gateLog().add(std::string("admin:delete ") + (ok ? "1" : "0")); }
};

class CGateFscUser : public CDSYSPersistencyFscClientBase
{
public:
    CGateFscUser() : CDSYSPersistencyFscClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { gateLog().add("connected:fsc"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseResetToFactorySettings(bool ok) override
    {
        gateLog().add(std::string("fsc:resetFactory ") + (ok ? "1" : "0"));
    }
    void responseSetFactorySettings(bool ok) override
    {
        gateLog().add(std::string("fsc:setFactory ") + (ok ? "1" : "0"));
    }
    void responseResetToDefaultSettings(bool ok) override
    {
        gateLog().add(std::string("fsc:resetDefault ") + (ok ? "1" : "0"));
    }
    void responseGetFactorySettings(DSYSPersistency::tClientData const& items) override
    {
        // Writes the number of records and then application/id:data for each. A record with empty
        // data ends at its colon, as in "fsc:getFactory 2 A/11:fs B/12:".
        std::string line = "fsc:getFactory " + std::to_string(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            line += std::string(" ") + items[i].applicationName.getBuffer() + "/" + std::to_string(items[i].id) + ":" +
                    persBytes(items[i].data);
        gateLog().add(line);
    }
};

// Logs the operating state as the text the service publishes, for example "attr:onoff ReadOnly".
class CGateOnOffUser : public CDSYSOnOffClientBase
{
public:
    CGateOnOffUser() : CDSYSOnOffClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { gateLog().add("connected:onoff"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        gateLog().add(std::string("attr:onoff ") + value.getBuffer() + stateText(state));
    }
};

typedef CZyComponentRegistry::CZyEntry GateEntry;
// One entry per interface, all in the service thread and told apart by the second part of the
// address. Both threads are started with this same registry, which is how the client side finds
// the service.
GateEntry const kGateEntries[] = {
    {"Persistency.DSYSPersistency", CZyComponentAddress(GATE_SRV, 1), 1, false, false, 2, 4, true, true, false, false},
    {"Persistency.DSYSPersistencyAdmin", CZyComponentAddress(GATE_SRV, 2), 1, false, false, 2, 1, true, true, false,
     false},
    {"Persistency.DSYSPersistencyFsc", CZyComponentAddress(GATE_SRV, 3), 1, false, false, 1, 0, true, true, false,
     false},
    {"Persistency.DSYSOnOff", CZyComponentAddress(GATE_SRV, 4), 1, false, false, 1, 1, true, true, false, false},
};
CZyComponentRegistry const kGateRegistry(kGateEntries, 4);
ZyApplication::SZyDSIConfig const kGateConfig = {nullptr, 0, nullptr, 0, 32767};
// The creator at index 1 is the sole one, since a single component brings the stubs of all four
// interfaces. The count of 5 given in SetUp has to match the length of this array.
CZyComponentMux::tCreator const kGateCreators[] = {nullptr, &createGateComponent, nullptr, nullptr, nullptr};
// The client thread hosts no component; its client objects are created by SetUp instead.
CZyComponentMux::tCreator const kGateCreatorsNone[] = {nullptr};

// Varies nothing but the id and the data, the two fields that packIds prints; the other fields are
// fixed filler for these tests.
DSYSPersistency::tPacks gatePacks(std::vector<std::pair<tZyUInt32, std::string>> const& items)
{
    DSYSPersistency::tPacks packs;
    for (auto const& i : items)
        packs.push_back(DSYSPersistency::PersistencyPack(i.first, 4, 1, 0, 0, 0, 0, persBuffer(i.second)));
    return packs;
}

class IntfGateStubTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        // The log is static and outlives a test, so lines from an earlier one would otherwise
        // satisfy the waits below.
        gateLog().clear();
        fwtest::SServiceSetup const srv = {kGateCreators, 5, CZyComponentAddress::invalid, kGateRegistry, &kGateConfig};
        fwtest::SServiceSetup const cli = {kGateCreatorsNone, 1, CZyComponentAddress::invalid, kGateRegistry,
                                           &kGateConfig};
        // The service thread has to be started first to get id 1; swapping these two lines breaks
        // the registry addresses.
        ASSERT_EQ(GATE_SRV, startServiceThread("EvA", srv));
        ASSERT_EQ(GATE_CLI, startServiceThread("EvB", cli));
        runIn(GATE_SRV,
              [this]
              {
                  // Clears the keys and request ids of the previous test, in the thread that owns
                  // them.
                  gateSeen() = SGateSeen();
                  mClient.reset(new CPersClient(persKey("App", "If"), 0));
              });
        runIn(GATE_CLI,
              [this]
              {
                  // The client objects are created in the thread where their callbacks will run,
                  // and TearDown destroys them there as well.
                  mUser.reset(new CGateUser);
                  mAdmin.reset(new CGateAdminUser);
                  mFsc.reset(new CGateFscUser);
                  mOnOff.reset(new CGateOnOffUser);
              });
        // Four lines, one per client object. Without this wait a test could send a request before
        // its proxy is connected.
        ASSERT_TRUE(gateLog().waitFor("connected:", 4));
    }

    void TearDown() override
    {
        // The client objects go first, while both threads still run and can handle the disconnect.
        // Joining a thread earlier would leave no place to destroy the objects that belong to it.
        runIn(GATE_CLI,
              [this]
              {
                  mUser.reset();
                  mAdmin.reset();
                  mFsc.reset();
                  mOnOff.reset();
              });
        runIn(GATE_SRV, [this] { mClient.reset(); });
        joinServiceThread(GATE_CLI);
        joinServiceThread(GATE_SRV);
        ServiceThreadTest::TearDown();
    }

    // Runs the function on the gate inside the service thread and returns when it is done, so
    // callers may capture locals by reference and read the results afterwards. The assertion
    // leaves just the inner function: if there is no gate, fn is skipped and the test is marked as
    // failed.
    void onGate(std::function<void(CIntfGate&)> fn)
    {
        runIn(GATE_SRV,
              [&]
              {
                  CIntfGate* const gate = CGateComponent::sGate.load();
                  ASSERT_NE(nullptr, gate);
                  fn(*gate);
              });
    }

    // Two logins of the client, register ids 7 and 9; their keys.
    void loginTwice(int& key7, int& key9)
    {
        runIn(GATE_CLI,
              [this]
              {
                  // Both logins go through the same client object. The register id passed to
                  // notifyOn ties the data and signal subscriptions to one login each.
                  for (int id : {7, 9})
                  {
                      std::string const app = "App" + std::to_string(id);
                      mUser->getProxy()->registerLogin(id, CZyString(app.c_str()), "If");
                      mUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveData, true, id);
                      mUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveSignal, true, id);
                  }
              });
        // The keys exist once both logins were handled. If this wait fails, the function returns
        // early and the caller's keys stay at -1.
        ASSERT_TRUE(gateLog().waitFor("srv:login", 2));
        runIn(GATE_SRV,
              [&]
              {
                  key7 = gateSeen().keys["App7"];
                  key9 = gateSeen().keys["App9"];
                  // The sessions are added in the order 7, 9, the order in which the first test
                  // expects the gate's sends to arrive.
                  mClient->addSession(key7);
                  mClient->addSession(key9);
              });
        // The last subscriptions are sent after the last login, so having seen both logins does
        // not prove that they have arrived too.
        settle();
    }

    // Passes empty jobs through both threads three times, so that messages already under way, and
    // replies to them, get handled. Call it before checking that nothing further arrived, because
    // waitFor returns as soon as enough lines are there.
    void settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(GATE_SRV, [] {});
            runIn(GATE_CLI, [] {});
        }
    }

    int requestId(char const* name)
    {
        // The lookup uses operator[], so a name that was never deferred gives 0; wait for its
        // "srv:" line first.
        int id = -1;
        runIn(GATE_SRV, [&] { id = gateSeen().requestIds[name]; });
        return id;
    }

public:
    std::unique_ptr<CPersClient> mClient;
    std::unique_ptr<CGateUser> mUser;
    std::unique_ptr<CGateAdminUser> mAdmin;
    std::unique_ptr<CGateFscUser> mFsc;
    std::unique_ptr<CGateOnOffUser> mOnOff;
};
} // namespace

TEST_F(IntfGateStubTest, DataAndSignalsReachTheirSessionsWithTheirOperationIds)
{
    int key7 = -1, key9 = -1;
    loginTwice(key7, key9);
    // The exact keys matter, because the expected operation ids below are computed from 256 and
    // 257.
    ASSERT_EQ(256, key7);
    ASSERT_EQ(257, key9);
    CIoSlotMask const mask = CIoSlotMask().setSlot(2);
    std::string const scope = std::to_string(mask.scopeOf());
    DSYSPersistency::tPacks const packs = gatePacks({{3, "abc"}, {5, "de"}});
    onGate(
        [&](CIntfGate& g)
        {
            // The three sends use operation numbers 5, 6 and 7, so each logged line can be traced
            // to its call. They produce 2 + 2 + 1 = 5 lines.
            g.sendData2Client(packs, mClient.get(), mask, 5, -1, false);   // every session
            g.sendData2Client(packs, mClient.get(), mask, 6, key7, true);  // all but 256, empty first
            g.sendData2Client(packs, mClient.get(), mask, 7, key7, false); // only 256
        });
    ASSERT_TRUE(gateLog().waitFor("user:data", 5));
    // Five lines have been seen; this gives a surplus sixth one time to show up before the exact
    // comparison.
    settle();
    // Each session gets its own operation id, made from the operation number and its key. The
    // second send reaches session 257 twice: first with scope 0 and no packs, then with the real
    // content.
    EXPECT_EQ((std::vector<std::string>{
                  "user:data 7 " + hex8(makeOperationId(5, 256)) + " " + scope + " 2 3:abc 5:de",
                  "user:data 9 " + hex8(makeOperationId(5, 257)) + " " + scope + " 2 3:abc 5:de",
                  "user:data 9 " + hex8(makeOperationId(6, 257)) + " 0 0",
                  "user:data 9 " + hex8(makeOperationId(6, 257)) + " " + scope + " 2 3:abc 5:de",
                  "user:data 7 " + hex8(makeOperationId(7, 256)) + " " + scope + " 2 3:abc 5:de",
              }),
              gateLog().with("user:data"));

    // A store signal goes to every session of a client with sent slots.
    struct SWaiter
    {
        void answered(CPersClient*, bool ok) { gateLog().add(std::string("srv:answered ") + (ok ? "1" : "0")); }
    } waiter;
    bool sent = false;
    // The waiter is a local object called back through a pointer, so it has to live until the
    // answer below. Operation number 8 is what links that answer to this send.
    onGate([&](CIntfGate& g)
           { sent = g.sendStore2Client(mClient.get(), mask, 1, ProcessCallBack(&waiter, &SWaiter::answered), 8); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(gateLog().waitFor("user:signal", 2));
    EXPECT_EQ((std::vector<std::string>{"user:signal 7 " + hex8(makeOperationId(8, 256)) + " " + scope + " 1",
                                        "user:signal 9 " + hex8(makeOperationId(8, 257)) + " " + scope + " 1"}),
              gateLog().with("user:signal"));
    // Answering operation 8 twice must call the waiter once, as the first answer uses up the
    // pending entry. No wait is needed afterwards, because the callback logs its line before
    // onGate returns.
    onGate(
        [&](CIntfGate& g)
        {
            g.store2ClientResponse(mClient.get(), 8);
            g.store2ClientResponse(mClient.get(), 8);
        });
    EXPECT_EQ(std::vector<std::string>{"srv:answered 1"}, gateLog().with("srv:answered"));
}

TEST_F(IntfGateStubTest, DeferredAnswersReachTheirRequesters)
{
    int key7 = -1, key9 = -1;
    loginTwice(key7, key9);
    CIoSlotMask const mask = CIoSlotMask().setSlot(6);
    std::string const scope = std::to_string(mask.scopeOf());
    DSYSPersistency::tPacks const packs = gatePacks({{1, "x"}});
    DSYSPersistency::tClientData records;
    // One record with data and one without, so that the empty buffer is carried across as well.
    records.push_back(DSYSPersistency::PersistencyClientData("A", "I", 4, 0, 11, 1, 0, 0, persBuffer("fs")));
    records.push_back(DSYSPersistency::PersistencyClientData("B", "I", 4, 0, 12, 1, 0, 0, persBuffer("")));
    // One row per deferred request. The name has to be the text the stub passes to defer, since it
    // selects both the "srv:" line and the stored request id. The first word of expected has to be
    // the label that the client logs for the answer.
    struct SCase
    {
        char const* name;
        std::function<void(IntfGateStubTest&)> ask;  // in the client thread
        std::function<void(CIntfGate&, int)> answer; // in the service thread
        std::string expected;
    } const cases[] = {
        {"flush", [](IntfGateStubTest& t) { t.mUser->getProxy()->requestFlush(*t.mUser, 0x11, 3, 4); },
         [&](CIntfGate& g, int id) { g.respond2FlushClient(id, 0, 3, mClient.get()); }, "user:flush 0 3"},
        {"export", [](IntfGateStubTest& t) { t.mUser->getProxy()->requestExportProfile(*t.mUser, 0x12, 1); },
         [&](CIntfGate& g, int id) { g.respond2ExportProfile(id, packs, mClient.get(), mask, 9, key9); },
         "user:export " + hex8(makeOperationId(9, 257)) + " " + scope + " 1 1:x"},
        {"extra", [](IntfGateStubTest& t) { t.mUser->getProxy()->requestOpenExtraProfile(*t.mUser, 0x13, 2); },
         [&](CIntfGate& g, int id) { g.respond2OpenExtraProfile(id, packs, mClient.get(), mask, 4095, key7); },
         "user:extra " + hex8(makeOperationId(4095, 256)) + " " + scope + " 1 1:x"},
        {"setState", [](IntfGateStubTest& t) { t.mAdmin->getProxy()->requestSetState(*t.mAdmin, 3); },
         [](CIntfGate& g, int id) { g.respond2SetState(id, true, 0); }, "admin:setState 1"},
        {"setProfile", [](IntfGateStubTest& t) { t.mAdmin->getProxy()->requestSetProfile(*t.mAdmin, 2); },
         [](CIntfGate& g, int id) { g.respond2SetProfile(id, false); }, "admin:setProfile 0"},
        {"delete",
         [](IntfGateStubTest& t)
         { t.mAdmin->getProxy()->requestDeleteProfiles(*t.mAdmin, DSYSPersistency::tLogins(), 4, 1); },
         [](CIntfGate& g, int id) { g.respond2DeleteProfile(id, false); }, "admin:delete 0"},
        {"signal",
         [](IntfGateStubTest& t) { t.mAdmin->getProxy()->requestSignal(*t.mAdmin, 4, 1, DSYSPersistency::tLogins()); },
         [](CIntfGate& g, int id) { g.respond2Signal(id, true, 0); }, "admin:signal 1"},
        {"resetDefault",
         [](IntfGateStubTest& t)
         { t.mFsc->getProxy()->requestResetToDefaultSettings(*t.mFsc, DSYSPersistency::tClientKeys()); },
         [](CIntfGate& g, int id) { g.respond2ResetToDefaultSettings(id, true); }, "fsc:resetDefault 1"},
        {"resetFactory",
         [](IntfGateStubTest& t)
         { t.mFsc->getProxy()->requestResetToFactorySettings(*t.mFsc, DSYSPersistency::tClientKeys()); },
         [](CIntfGate& g, int id) { g.respond2ResetToFactorySettings(id, false); }, "fsc:resetFactory 0"},
        {"setFactory",
         [](IntfGateStubTest& t)
         { t.mFsc->getProxy()->requestSetFactorySettings(*t.mFsc, 1, DSYSPersistency::tClientData()); },
         [](CIntfGate& g, int id) { g.respond2SetFactorySettings(id, true); }, "fsc:setFactory 1"},
        {"getFactory",
         [](IntfGateStubTest& t)
         { t.mFsc->getProxy()->requestGetFactorySettings(*t.mFsc, 1, DSYSPersistency::tClientKeys()); },
         [&](CIntfGate& g, int id) { g.respond2GetFactorySettings(id, records); }, "fsc:getFactory 2 A/11:fs B/12:"},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the lines of the previous row, so that the exact comparison at the end sees this
        // row alone.
        gateLog().clear();
        runIn(GATE_CLI, [&] { c.ask(*this); });
        ASSERT_TRUE(gateLog().waitFor(std::string("srv:") + c.name));
        // By now the stub's handler has recorded the request, and the answer is sent from a
        // separate job using nothing but this id.
        int const id = requestId(c.name);
        onGate([&](CIntfGate& g) { c.answer(g, id); });
        // Cuts expected at its first blank, so "user:flush 0 3" is waited for as "user:flush". A
        // wrong value then shows up in the comparison and not as a timeout.
        std::string const prefix = c.expected.substr(0, c.expected.find(' '));
        ASSERT_TRUE(gateLog().waitFor(prefix));
        settle();
        // Comparing the whole list also catches an answer that is delivered twice.
        EXPECT_EQ(std::vector<std::string>{c.expected}, gateLog().with(prefix));
    }

    // Answers for the life-cycle interface's own state switch go to no admin
    // client; its signal answer marks the saved state.
    gateLog().clear();
    runIn(GATE_CLI, [this] { mOnOff->notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true); });
    onGate(
        [](CIntfGate& g)
        {
            // The last argument is 2 here and 0 in the table above, and that is what keeps these
            // answers away from the admin client. No admin request is open, so the request id is
            // 0.
            g.respond2SetState(0, true, 2);
            g.respond2Signal(0, false, 2);
        });
    ASSERT_TRUE(gateLog().waitFor("attr:onoff SavePersistency"));
    // An answer sent to the admin client by mistake would need time to arrive, so the check for
    // none comes after this.
    settle();
    EXPECT_TRUE(gateLog().with("admin:").empty());
}

TEST_F(IntfGateStubTest, AdminAndLifeCycleAttributesFollowTheGate)
{
    runIn(GATE_CLI,
          [this]
          {
              mAdmin->notifyOn(DSYSPersistencyAdmin::UPD_ID_AdminState, true);
              mAdmin->notifyOn(DSYSPersistencyAdmin::UPD_ID_Profile, true);
              mAdmin->notifyOn(DSYSPersistencyAdmin::UPD_ID_NumOfProfile, true);
              mOnOff->notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
          });
    settle();
    // Subscribing may itself deliver current values; dropping them leaves just the changes made
    // below.
    gateLog().clear();
    onGate(
        [](CIntfGate& g)
        {
            // State 3 also publishes FullyOperable, and state 2 at the end publishes ReadOnly. The
            // four calls that touch the operating state therefore give three lines, since state 4
            // adds none.
            g.setState(3);
            g.setProfile(2);
            g.setNumOfProfile(4);
            g.setOnOffState(CIntfGate::ONOFF_SAVE_PERSISTENCY);
            g.setState(4); // stand-by keeps the saved state
            g.setState(2);
        });
    // ReadOnly comes from the last call, so the earlier updates were sent before it; settle then
    // covers any that are still on their way.
    ASSERT_TRUE(gateLog().waitFor("attr:onoff ReadOnly"));
    settle();
    EXPECT_EQ((std::vector<std::string>{"attr:state 3", "attr:state 4", "attr:state 2"}), gateLog().with("attr:state"));
    // The blank at the end of the search text keeps "attr:profiles 4" out of this list.
    EXPECT_EQ(std::vector<std::string>{"attr:profile 2"}, gateLog().with("attr:profile "));
    EXPECT_EQ(std::vector<std::string>{"attr:profiles 4"}, gateLog().with("attr:profiles"));
    EXPECT_EQ(
        (std::vector<std::string>{"attr:onoff FullyOperable", "attr:onoff SavePersistency", "attr:onoff ReadOnly"}),
        gateLog().with("attr:onoff"));
}
