// The generated network-management stubs in one service thread and their
// clients in another, in one framework process.
#include <interfaces/DSYSNetworkManagementClientBase.hpp>
#include <interfaces/DSYSNetworkManagementDummyImpl.hpp>
#include <interfaces/DSYSNetworkManagementInternalClientBase.hpp>
#include <interfaces/DSYSNetworkManagementInternalDummyImpl.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>

#include <transport/ZyDSITables.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace
{
// Runs stub components in one service thread and their clients in another, and follows what
// happens through one shared line log. Stubs and clients write a line for most calls they receive;
// the tests wait for lines that must come, and let both threads settle before they check that
// others are absent. Components are made by the creators in the stub thread and published through
// atomic pointers. Proxies and stubs are used from functions run in their own thread, so the test
// body itself mostly sends such functions and reads the log.
fwtest::CLineLog& mostLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

typedef CZyComponentRegistry::CZyEntry MostEntry;
// These are the ids startServiceThread must return, so the stub thread has to be started first;
// SetUp asserts both.
unsigned short const MOST_STUBS = 1, MOST_CLIENTS = 2;
// The same index is used for the component address, the registry entry and the slot in
// kMostCreators, so the three have to change together.
int const OFF_INDEX = 3, HIDDEN_INDEX = 4;

// "Off" and "Hidden" are not registered at the component mux.
MostEntry const kMostEntries[] = {
    {"Srv.DSYSNetworkManagement", CZyComponentAddress(MOST_STUBS, 1), 1, false, false, 2, 3, true, true, false, false},
    {"Srv.DSYSNetworkManagementInternal", CZyComponentAddress(MOST_STUBS, 2), 2, false, false, 3, 1, true, true, false,
     false},
    {"Off.DSYSNetworkManagement", CZyComponentAddress(MOST_STUBS, OFF_INDEX), OFF_INDEX, false, false, 2, 3, true,
     false, false, false},
    {"Hidden.DSYSNetworkManagementInternal", CZyComponentAddress(MOST_STUBS, HIDDEN_INDEX), HIDDEN_INDEX, false, false,
     3, 1, true, false, false, false},
};
// The 4 is the number of entries in the table above and must grow with it.
CZyComponentRegistry const kMostRegistry(kMostEntries, 4);
ZyApplication::SZyDSIConfig const kMostConfig = {nullptr, 0, nullptr, 0, 32767};

// Holds requests with a response until told to answer; logs the rest.
class CNmStub : public CDSYSNetworkManagementDummyImpl
{
public:
    explicit CNmStub(char const* name) : mName(name) {}
    void requestGetDeviceInfo(DSYSNetworkManagement::SGetDeviceInfoRequest const& r) override
    {
        // Only logs and sends no answer. The request therefore stays open, and a second one meets
        // a busy stub until the test responds.
        mostLog().add(mName + ":deviceInfo:" + std::to_string(r.DescriptionID));
    }
    void requestGetINICInfo() override { mostLog().add(mName + ":inic"); }
    void registerDeviceInfoGetRequest() override
    {
        // The session is asked for inside the handler, while the register request is being
        // handled, and kept so that a test can address it later.
        mSession = getCurrentSession();
        mostLog().add(mName + ":register:" + std::to_string(mSession));
    }
    void unregisterDeviceInfoGetRequest(int sessionId) override
    {
        mostLog().add(mName + ":unregister:" + std::to_string(sessionId));
    }
    std::string mName;
    // The value -1 means that no register request has arrived yet.
    int mSession = -1;
};

// Gives the mux a component to create and the tests access to the stub inside it. The name becomes
// the prefix of the log lines, which keeps \"nm\" and \"off\" apart.
class CNmComponent : public CZyComponent
{
public:
    explicit CNmComponent(char const* name) : stub(name) {}
    CNmStub stub;
};

class CNmiStub : public CDSYSNetworkManagementInternalDummyImpl
{
public:
    void requestConnectNetwork(tZyUInt32 mode) override { mostLog().add("nmi:connect:" + std::to_string(mode)); }
};

class CNmiComponent : public CZyComponent
{
public:
    CNmiStub stub;
};

// Stored by the creators and polled by the test thread, hence atomic. Null means that the
// component has not been made in the current test.
std::atomic<CNmComponent*> sNm(nullptr);
std::atomic<CNmiComponent*> sNmi(nullptr);
std::atomic<CNmiComponent*> sHidden(nullptr);

CZyComponent* createNm()
{
    // The fixture keeps just the pointer and does not delete the component; TearDown sets the
    // pointer to null after the stub thread has been joined.
    CNmComponent* const c = new CNmComponent("nm");
    sNm.store(c);
    return c;
}

CZyComponent* createNmi()
{
    CNmiComponent* const c = new CNmiComponent;
    sNmi.store(c);
    return c;
}

CZyComponent* createOff()
{
    // Publishes no pointer, because the test of this component looks only for the absence of
    // \"off\" lines in the log.
    return new CNmComponent("off");
}

CZyComponent* createHidden()
{
    CNmiComponent* const c = new CNmiComponent;
    sHidden.store(c);
    return c;
}

// Indexed by component index. Slot 0 is empty, as the indices in kMostEntries start at 1.
CZyComponentMux::tCreator const kMostCreators[] = {nullptr, &createNm, &createNmi, &createOff, &createHidden};
// For the client thread, which hosts no components.
CZyComponentMux::tCreator const kMostNoCreators[] = {nullptr};

class CNmClient : public CDSYSNetworkManagementClientBase
{
public:
    // The role is the part before the dot in the registry names: \"Srv\" leads to the registered
    // stub, \"Off\" to the one that is not registered.
    explicit CNmClient(char const* role) : CDSYSNetworkManagementClientBase(role), mRole(role) {}
    void componentConnected(CZyProxyBase&) override { mostLog().add(mRole + ":connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void requestGetDeviceInfoFailed(ZyServices::ResultType r) override { failed("deviceInfo", r); }
    void requestGetINICInfoFailed(ZyServices::ResultType r) override { failed("inic", r); }
    void responseGetDeviceInfo(tZyUInt32 status, tZyUInt16, tZyUInt8, tZyUInt32 id, CZyBuffer const&) override
    {
        // The line ends with the sequence number, so that a test can tell which of its requests
        // was answered.
        mostLog().add("client:deviceInfo:" + std::to_string(status) + ":" + std::to_string(id) + ":" +
                      std::to_string(getLastSequenceNumber()));
    }
    void responseDevInfoGet(DSYSNetworkManagement::SDevInfoGetData const& d) override
    {
        mostLog().add("client:devInfoGet:" + std::to_string(d.requesterAddress));
    }
    void onLightNotOffCountUpdate(tZyUInt32 const& v, ZyServices::DataStateType const& s) override
    {
        update("lightNotOff", v, s);
    }
    void onNetworkStateUpdate(DSYSNetworkManagement::eNetworkState const& v,
                              ZyServices::DataStateType const& s) override
    {
        update("netState", v, s);
    }
    void onDeviceIDTableUpdate(DSYSNetworkManagement::DeviceIDVector const& v,
                               ZyServices::DataStateType const& s) override
    {
        // A table is logged by its size, which is enough to tell the tables of 2 and 3 entries
        // apart.
        update("table", static_cast<tZyUInt32>(v.size()), s);
    }

private:
    void failed(char const* what, ZyServices::ResultType r)
    {
        // Result and sequence number together identify a refusal, for example 517 for the second
        // of two requests.
        mostLog().add("client:" + std::string(what) + "Failed:" + std::to_string(r) + ":" +
                      std::to_string(getLastSequenceNumber()));
    }
    void update(char const* what, tZyUInt32 v, ZyServices::DataStateType s)
    {
        // The data state follows the value, because an update can repeat the value and differ in
        // the state alone, as 3:2 and 3:1 do.
        mostLog().add("client:" + std::string(what) + ":" + std::to_string(v) + ":" + std::to_string(s));
    }
    std::string mRole;
};

class CNmiClient : public CDSYSNetworkManagementInternalClientBase
{
public:
    CNmiClient() : CDSYSNetworkManagementInternalClientBase("Srv") {}
    void componentConnected(CZyProxyBase&) override { mostLog().add("nmi:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onInterfaceStateUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        mostLog().add("nmi:state:" + std::to_string(v));
    }
};

// Takes what reaches the proxy of the unregistered interface.
class CHiddenConsumer : public IDSYSNetworkManagementInternalNotificationConsumer
{
public:
    void processEvent(CDSYSNetworkManagementInternalNotificationEvent const& n) override
    {
        // Logs the result without the value: the test needs to know only that a notification
        // arrived and that it carried data.
        mostLog().add("hidden:" + std::to_string(n.mNotification.mResult));
    }
};

class MostPatternTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        // The 5 is the number of slots in kMostCreators, including the empty one.
        fwtest::SServiceSetup const stubs = {kMostCreators, 5, CZyComponentAddress::invalid, kMostRegistry,
                                             &kMostConfig};
        fwtest::SServiceSetup const none = {kMostNoCreators, 1, CZyComponentAddress::invalid, kMostRegistry,
                                            &kMostConfig};
        ASSERT_EQ(MOST_STUBS, startServiceThread("EvA", stubs));
        ASSERT_EQ(MOST_CLIENTS, startServiceThread("EvB", none));
        runIn(MOST_CLIENTS,
              [this]
              {
                  // Clients are made in the thread that will receive their callbacks.
                  mNm.reset(new CNmClient("Srv"));
                  mNmi.reset(new CNmiClient);
              });
        // Requests come after both connections, because a proxy that is not connected can refuse
        // them.
        ASSERT_TRUE(mostLog().waitFor("Srv:connected"));
        ASSERT_TRUE(mostLog().waitFor("nmi:connected"));
        // Components are made when the first event reaches them.
        runIn(MOST_CLIENTS,
              [this]
              {
                  // Any event would do to have the components made. Neither stub class here logs
                  // these two requests, so the lines the tests compare stay undisturbed.
                  mNm->getProxy()->requestReserved1();
                  mNmi->getProxy()->requestDumpClients();
              });
        // onStubs dereferences both pointers without a check, so no test may start before they are
        // set.
        ASSERT_TRUE(fwtest::waitUntil([] { return sNm.load() != nullptr && sNmi.load() != nullptr; }));
    }

    void TearDown() override
    {
        // The clients are destroyed in their own thread while it still runs; only then are the
        // threads joined.
        runIn(MOST_CLIENTS,
              [this]
              {
                  mNm.reset();
                  mNmi.reset();
              });
        joinServiceThread(MOST_CLIENTS);
        joinServiceThread(MOST_STUBS);
        // Without this the wait in the next SetUp would accept pointers from the previous test.
        sNm.store(nullptr);
        sNmi.store(nullptr);
        sHidden.store(nullptr);
        ServiceThreadTest::TearDown();
        // The log is static and outlives the fixture, so old lines could satisfy the waits of the
        // next test.
        mostLog().clear();
    }

    void onStubs(std::function<void(CNmStub&, CNmiStub&)> fn)
    {
        // The function is captured by reference, and tests read its results right after, so this
        // relies on runIn returning only when the function has run.
        runIn(MOST_STUBS, [&] { fn(sNm.load()->stub, sNmi.load()->stub); });
    }

    // Both threads have handled what was sent before, three times over.
    void settle()
    {
        // One round passes an empty function through each thread. Three rounds also cover messages
        // that cause further messages, such as a request to the stubs whose answer goes back to
        // the clients.
        for (int round = 0; round < 3; ++round)
        {
            runIn(MOST_STUBS, [] {});
            runIn(MOST_CLIENTS, [] {});
        }
    }

    // Made, used and destroyed in the client thread only.
    std::unique_ptr<CNmClient> mNm;
    std::unique_ptr<CNmiClient> mNmi;
};
} // namespace

TEST_F(MostPatternTest, BusyAnswersErrorsAndFireAndForget)
{
    int first = 0, second = 0;
    runIn(MOST_CLIENTS,
          [&]
          {
              DSYSNetworkManagement::SGetDeviceInfoRequest r;
              r.DescriptionID = 1;
              // The returned sequence number is kept, since the log lines of answer and refusal
              // are matched by it.
              first = mNm->getProxy()->requestGetDeviceInfo(*mNm, r);
              r.DescriptionID = 2;
              second = mNm->getProxy()->requestGetDeviceInfo(*mNm, r);
          });
    ASSERT_GT(first, 0);
    ASSERT_NE(first, second);
    // The second is busy under its own sequence; the first still gets its answer.
    ASSERT_TRUE(mostLog().waitFor("client:deviceInfoFailed:517:" + std::to_string(second)));
    // Status 1 and description id 1 give the line \"1:1:\" followed by the sequence of the first
    // request.
    onStubs([](CNmStub& nm, CNmiStub&) { nm.responseGetDeviceInfo(1, 0x0101, 0, 1, CZyBuffer()); });
    ASSERT_TRUE(mostLog().waitFor("client:deviceInfo:1:1:" + std::to_string(first)));
    // Exactly one line: the second request was refused before it reached the handler.
    EXPECT_EQ(std::vector<std::string>({"nm:deviceInfo:1"}), mostLog().with("nm:deviceInfo:"));

    // error on a request with a response: 516 to the requester.
    runIn(MOST_CLIENTS, [&] { EXPECT_GT(mNm->getProxy()->requestGetINICInfo(*mNm), 0); });
    ASSERT_TRUE(mostLog().waitFor("nm:inic"));
    onStubs([](CNmStub& nm, CNmiStub&) { nm.error(DSYSNetworkManagement::UPD_ID_requestGetINICInfo); });
    ASSERT_TRUE(mostLog().waitFor("client:inicFailed:516:"));

    // A request without a response reaches its handler every time.
    runIn(MOST_CLIENTS,
          [&]
          {
              mNmi->getProxy()->requestConnectNetwork(1);
              mNmi->getProxy()->requestConnectNetwork(1);
          });
    // Both identical calls must arrive; with no response to wait for, the first does not make the
    // stub busy.
    ASSERT_TRUE(mostLog().waitFor("nmi:connect:1", 2));
}

TEST_F(MostPatternTest, SettersSendChangesAndTheTwoStatesAlways)
{
    runIn(MOST_CLIENTS,
          [&]
          {
              mNm->notifyOn(DSYSNetworkManagement::UPD_ID_LightNotOffCount, true);
              mNm->notifyOn(DSYSNetworkManagement::UPD_ID_NetworkState, true);
              mNm->notifyOn(DSYSNetworkManagement::UPD_ID_DeviceIDTable, true);
              mNmi->notifyOn(DSYSNetworkManagementInternal::UPD_ID_InterfaceState, true);
          });
    // The notification requests must have reached the stubs before the setters run, or the log
    // could miss the first updates.
    settle();
    onStubs(
        [](CNmStub& nm, CNmiStub& nmi)
        {
            nm.setLightNotOffCount(3);
            // Equal to the value already sent and still valid, so no update goes out.
            nm.setLightNotOffCount(3);
            // Makes the attribute invalid; the client sees the old value 3 with state 1.
            nm.error(DSYSNetworkManagement::UPD_ID_LightNotOffCount);
            nm.setLightNotOffCount(3); // invalid before: sent
            nm.setNetworkState(DSYSNetworkManagement::NET_STATE_ON);
            // Unlike the count above, this state is sent again although it has not changed.
            nm.setNetworkState(DSYSNetworkManagement::NET_STATE_ON);
            DSYSNetworkManagement::DeviceIDVector table;
            table.push_back(0x0100);
            table.push_back(0x0101);
            nm.setDeviceIDTable(table);
            // The same content is not sent a second time; the third entry added below makes the
            // table differ.
            nm.setDeviceIDTable(table);
            table.push_back(0x0102);
            nm.setDeviceIDTable(table);
            nmi.setInterfaceState(2);
            nmi.setInterfaceState(2);
        });
    ASSERT_TRUE(mostLog().waitFor("client:table:3:2"));
    ASSERT_TRUE(mostLog().waitFor("nmi:state:2", 2));
    // The waits above prove that the expected updates came. Settling gives surplus ones time to
    // arrive, so that the exact lists below can catch them.
    settle();
    EXPECT_EQ(std::vector<std::string>({"client:lightNotOff:3:2", "client:lightNotOff:3:1", "client:lightNotOff:3:2"}),
              mostLog().with("client:lightNotOff:"));
    EXPECT_EQ(std::vector<std::string>({"client:netState:3:2", "client:netState:3:2"}),
              mostLog().with("client:netState:"));
    EXPECT_EQ(std::vector<std::string>({"client:table:2:2", "client:table:3:2"}), mostLog().with("client:table:"));
    EXPECT_EQ(2u, mostLog().with("nmi:state:").size());
}

TEST_F(MostPatternTest, RegisterPairCallsTheUnregisterHandlerOnlyForASession)
{
    int const registerId = 5;
    // No register request has been made, so there is no session to end and the handler must stay
    // silent.
    runIn(MOST_CLIENTS, [&] { mNm->getProxy()->unregisterDeviceInfoGetRequest(registerId); });
    settle();
    EXPECT_TRUE(mostLog().with("nm:unregister:").empty());

    // The answers the session wants are set for it before the register request.
    runIn(MOST_CLIENTS,
          [&]
          {
              // Uses the same id as the register request that follows, which ties the answers to
              // that session.
              mNm->notifyOn(DSYSNetworkManagement::UPD_ID_responseDevInfoGet, true, registerId);
              mNm->getProxy()->registerDeviceInfoGetRequest(registerId);
          });
    ASSERT_TRUE(mostLog().waitFor("nm:register:"));
    settle();
    int session = -1;
    onStubs(
        [&](CNmStub& nm, CNmiStub&)
        {
            // Read in the stub thread, which also writes it; the test body then uses its own copy.
            session = nm.mSession;
            DSYSNetworkManagement::SDevInfoGetData d;
            d.requesterAddress = 0x0102;
            // Names the receiver of the next answer. The list is cleared again after sending, so
            // that later answers do not go to this session.
            nm.addActiveSession(session);
            nm.responseDevInfoGet(d);
            nm.clearActiveSessions();
        });
    ASSERT_NE(-1, session);
    // The address 0x0102 is logged in decimal as 258.
    ASSERT_TRUE(mostLog().waitFor("client:devInfoGet:258"));

    // The end of the session calls the unregister handler with its value.
    runIn(MOST_CLIENTS, [&] { mNm->getProxy()->stopRegistryNotification(-1); });
    // The handler has to get the very value that was the current session at registration.
    ASSERT_TRUE(mostLog().waitFor("nm:unregister:" + std::to_string(session)));
}

TEST_F(MostPatternTest, UnregisteredInterfacesLoseNotifiesAndRefuseRequests)
{
    // A notify before the interface is registered is lost; asked again after, it is answered.
    CDSYSNetworkManagementInternalProxy* hidden = nullptr;
    std::unique_ptr<CHiddenConsumer> consumer;
    runIn(MOST_CLIENTS,
          [&]
          {
              consumer.reset(new CHiddenConsumer);
              hidden = CDSYSNetworkManagementInternalProxy::createProxy("Hidden");
              ASSERT_NE(nullptr, hidden);
              hidden->setNotification(DSYSNetworkManagementInternal::UPD_ID_InterfaceState, *consumer);
          });
    // The lost notify still has an effect: it is the first event for this component and causes it
    // to be made.
    ASSERT_TRUE(fwtest::waitUntil([] { return sHidden.load() != nullptr; }));
    settle();
    // The value is set while the interface is unregistered, so the consumer hears nothing of it.
    runIn(MOST_STUBS, [] { sHidden.load()->stub.setInterfaceState(4); });
    settle();
    EXPECT_TRUE(mostLog().with("hidden:").empty());
    runIn(MOST_STUBS, [] { CZyComponentMux::setInterfaceRegistration(HIDDEN_INDEX, true); });
    runIn(MOST_CLIENTS,
          [&]
          {
              // The proxy already holds the earlier notification, so it is cleared first and then
              // asked for afresh.
              hidden->clearNotification(DSYSNetworkManagementInternal::UPD_ID_InterfaceState, *consumer);
              hidden->setNotification(DSYSNetworkManagementInternal::UPD_ID_InterfaceState, *consumer);
          });
    // Result 514 means valid data: the state 4 set earlier is delivered now, without another call
    // of the setter.
    ASSERT_TRUE(mostLog().waitFor("hidden:514"));

    // A connection-required interface whose proxy is not connected: -1, nothing sent.
    ASSERT_TRUE(fwtest::setTraceLevel("sys_orvex_comm_component_CZyProxyBase", "isRequestPossible", 0x02));
    // Declared outside the function so that the client lives on while the log is checked; the last
    // block destroys it in its own thread.
    std::unique_ptr<CNmClient> off;
    runIn(MOST_CLIENTS,
          [&]
          {
              off.reset(new CNmClient("Off"));
              EXPECT_EQ(-1, off->getProxy()->requestGetINICInfo(*off));
          });
    EXPECT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), "because proxy is not connected!") > 0; }));
    // A request sent by mistake would need time to show up in the log, so both threads run before
    // the check for absence.
    settle();
    EXPECT_TRUE(mostLog().with("off:inic").empty());
    runIn(MOST_CLIENTS,
          [&]
          {
              // The order matters: the proxy refers to the consumer, so the notifications are
              // withdrawn and the proxy is freed before the consumer is destroyed.
              hidden->clearAllNotifications(*consumer);
              hidden->freeProxy();
              consumer.reset();
              off.reset();
          });
}
