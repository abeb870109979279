// The generated kitchen-sink stub in one service thread and its client base
// in another.
#include "../../model/tests/ModelTestSupport.hpp"

#include <interfaces/ZyKitchenSinkClientBase.hpp>
#include <interfaces/ZyKitchenSinkClientBaseTs.hpp>
#include <interfaces/ZyKitchenSinkLooseClientBase.hpp>
#include <interfaces/ZyKitchenSinkLooseStub.hpp>
#include <interfaces/ZyKitchenSinkRegisterClientBase.hpp>
#include <interfaces/ZyKitchenSinkRegisterStub.hpp>
#include <interfaces/ZyKitchenSinkStub.hpp>
#include <interfaces/ZyKitchenSinkStubTs.hpp>
#include <interfaces/ZyRootServiceClientBase.hpp>
#include <interfaces/ZyRootServiceStub.hpp>

#include <transport/ZyDSITables.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <type_traits>

using modeltest::log;

namespace
{
typedef CZyComponentRegistry::CZyEntry SinkEntry;
unsigned short const SINK_A = 1, SINK_B = 2, SINK_C = 3;

SinkEntry const kSinkEntries[] = {
    {"Srv.ZyKitchenSink", CZyComponentAddress(SINK_A, 1), 1, false, false, 1, 2, true, true, false, false},
    {"Ts.ZyKitchenSink", CZyComponentAddress(SINK_A, 2), 2, false, false, 1, 2, true, true, false, false},
    // never registered: the root service takes notify requests all the same
    {"Root.ZyRootService", CZyComponentAddress(SINK_A, 3), 3, false, false, 1, 0, true, false, false, false},
    {"Loose.ZyKitchenSinkLoose", CZyComponentAddress(SINK_A, 4), 4, false, false, 1, 0, true, true, false, false},
    {"Reg.ZyKitchenSinkRegister", CZyComponentAddress(SINK_A, 5), 5, false, false, 1, 0, true, true, false, false},
};
CZyComponentRegistry const kSinkRegistry(kSinkEntries, 5);
ZyApplication::SZyDSIConfig const kSinkConfig = {nullptr, 0, nullptr, 0, 32767};

// Answers requestEcho at once unless told to hold it.
class CSinkStub : public CZyKitchenSinkStub
{
public:
    CSinkStub() { sInstance.store(this); }
    ~CSinkStub() override { sInstance.store(nullptr); }
    void requestEcho(tZyUInt32 number, CZyString const& text) override
    {
        log().add("stub:echo:" + std::to_string(number));
        if (mAnswer)
        {
            responseEcho(number, text);
        }
    }
    void requestFlag(bool on) override { log().add(std::string("stub:flag:") + (on ? "1" : "0")); }
    void requestAll(ZyKitchenSink::SAll const&) override { log().add("stub:all"); }
    void lastNotificationCleared(ZyKitchenSink::UpdateIdEnum const& id) override
    {
        log().add("stub:last:" + modeltest::hex(id));
    }
    bool mAnswer = true;
    static std::atomic<CSinkStub*> sInstance;
};
std::atomic<CSinkStub*> CSinkStub::sInstance(nullptr);

class CSinkComponent : public CZyComponent
{
public:
    CSinkStub stub;
};

CZyComponent* createSinkStub()
{
    return new CSinkComponent;
}

// The thread-safe stub answers every echo.
class CSinkStubTs : public CZyKitchenSinkStubTs
{
public:
    CSinkStubTs() { sInstance.store(this); }
    ~CSinkStubTs() override { sInstance.store(nullptr); }
    void requestEcho(tZyUInt32 number, CZyString const& text) override { responseEcho(number, text); }
    void requestFlag(bool) override {}
    void requestAll(ZyKitchenSink::SAll const&) override {}
    static std::atomic<CSinkStubTs*> sInstance;
};
std::atomic<CSinkStubTs*> CSinkStubTs::sInstance(nullptr);

class CSinkTsComponent : public CZyComponent
{
public:
    CSinkStubTs stub;
};

CZyComponent* createSinkStubTs()
{
    return new CSinkTsComponent;
}

class CRootStub : public CZyRootServiceStub
{
public:
    void requestBoot() override { log().add("root:boot"); }
};

class CRootComponent : public CZyComponent
{
public:
    CRootStub stub;
};

CZyComponent* createRootStub()
{
    return new CRootComponent;
}

class CRootClient : public CZyRootServiceClientBase
{
public:
    CRootClient() : CZyRootServiceClientBase("Root") {}
};

class CLooseComponent : public CZyComponent
{
public:
    CZyKitchenSinkLooseStub stub;
    static std::atomic<CLooseComponent*> sInstance;
    CLooseComponent() { sInstance.store(this); }
    ~CLooseComponent() override { sInstance.store(nullptr); }
};
std::atomic<CLooseComponent*> CLooseComponent::sInstance(nullptr);

CZyComponent* createLooseStub()
{
    return new CLooseComponent;
}

class CLooseClient : public CZyKitchenSinkLooseClientBase
{
public:
    CLooseClient() : CZyKitchenSinkLooseClientBase("Loose") {}
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}
    void onCounterUpdate(tZyUInt32 const& value, ZyServices::DataStateType const&) override
    {
        log().add("loose:counter:" + std::to_string(value));
    }
    void notification(ZyKitchenSinkLoose::SMarks const& marks) override
    {
        log().add("loose:notification:" + std::to_string(marks.version) + ":" + std::to_string(marks.level) + ":" +
                  std::to_string(marks.enabled) + ":" + std::to_string(marks.plain) + ":" +
                  std::to_string(marks.ratio));
    }
};

// Keeps the session of each registration, by its filter.
class CRegisterStub : public CZyKitchenSinkRegisterStub
{
public:
    CRegisterStub() { sInstance.store(this); }
    ~CRegisterStub() override { sInstance.store(nullptr); }
    void requestRegisterWatch(tZyUInt32 filter) override
    {
        mSessions[filter] = getCurrentSession();
        log().add("reg:watch:" + std::to_string(filter));
    }
    void requestUnregisterWatch(int sessionId) override { log().add("reg:unwatch:" + std::to_string(sessionId)); }
    void requestPing(tZyUInt32 value) override { responsePing(value); }
    void requestRegisterTrace() override
    {
        mTraceSession = getCurrentSession();
        log().add("reg:trace");
    }
    void requestUnregisterTrace(int sessionId) override { log().add("reg:untrace:" + std::to_string(sessionId)); }
    std::map<tZyUInt32, int> mSessions;
    int mTraceSession = -1;
    static std::atomic<CRegisterStub*> sInstance;
};
std::atomic<CRegisterStub*> CRegisterStub::sInstance(nullptr);

class CRegisterComponent : public CZyComponent
{
public:
    CRegisterStub stub;
};

CZyComponent* createRegisterStub()
{
    return new CRegisterComponent;
}

// Logs each watch answer with the registration it came for.
class CRegisterClient : public CZyKitchenSinkRegisterClientBase
{
public:
    CRegisterClient() : CZyKitchenSinkRegisterClientBase("Reg") {}
    void componentConnected(CZyProxyBase&) override { log().add("regclient:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseWatch(tZyUInt32 value) override
    {
        log().add("regclient:watch:" + std::to_string(value) + ":" + std::to_string(getLastSequenceNumber()));
    }
    void responsePing(tZyUInt32 value) override { log().add("regclient:ping:" + std::to_string(value)); }
};

CZyComponentMux::tCreator const kSinkCreatorsA[] = {nullptr,         &createSinkStub,  &createSinkStubTs,
                                                    &createRootStub, &createLooseStub, &createRegisterStub};
CZyComponentMux::tCreator const kSinkCreatorsNone[] = {nullptr};

// Logs what reaches it; title updates are left to the default handler.
class CSinkClient : public CZyKitchenSinkClientBase
{
public:
    CSinkClient() : CZyKitchenSinkClientBase("Srv") {}
    void componentConnected(CZyProxyBase&) override { log().add("client:connected"); }
    void componentDisconnected(CZyProxyBase&) override { log().add("client:disconnected"); }
    void responseEcho(tZyUInt32 number, CZyString const& text) override
    {
        log().add("client:echo:" + std::to_string(number) + ":" + text.getBuffer());
    }
    void responseAlarm(ZyKitchenSink::eColour colour) override { log().add("client:alarm:" + std::to_string(colour)); }
    void requestEchoFailed(ZyServices::ResultType result) override
    {
        log().add("client:echoFailed:" + std::to_string(result));
    }
    void onCounterUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        log().add("client:counter:" + std::to_string(value) + ":" + std::to_string(state));
    }
    // Keeps a copy of the next notification when asked to.
    void processEvent(CZyKitchenSinkNotificationEvent const& notification) override
    {
        if (mKeepCopy && !mCopy)
        {
            mCopy.reset(CZyKitchenSinkNotificationEvent::createEvent(notification.mNotification));
        }
        CZyKitchenSinkClientBase::processEvent(notification);
    }
    bool mKeepCopy = false;
    std::unique_ptr<CZyKitchenSinkNotificationEvent> mCopy;
};

// Takes the notifications sent to the class rather than to a consumer.
class CCopyConsumer : public IZyKitchenSinkNotificationConsumer
{
public:
    void processEvent(CZyKitchenSinkNotificationEvent const& n) override
    {
        log().add("copy:" + std::to_string(n.mNotification.mResult) + ":" + std::to_string(n.mNotification.mSequence));
    }
};

class CSinkClientTs : public CZyKitchenSinkClientBaseTs
{
public:
    CSinkClientTs() : CZyKitchenSinkClientBaseTs("Ts") {}
    void componentConnected(CZyProxyBase&) override { log().add("ts:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseEcho(tZyUInt32 number, CZyString const&) override { log().add("ts:echo:" + std::to_string(number)); }
    void onCounterUpdate(tZyUInt32 const& value, ZyServices::DataStateType const&) override
    {
        log().add("ts:counter:" + std::to_string(value));
    }
};

class OrvexServiceTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const a = {kSinkCreatorsA, 6, CZyComponentAddress::invalid, kSinkRegistry,
                                            &kSinkConfig};
        modeltest::SServiceSetup const none = {kSinkCreatorsNone, 1, CZyComponentAddress::invalid, kSinkRegistry,
                                               &kSinkConfig};
        ASSERT_EQ(SINK_A, startServiceThread("EvA", a));
        ASSERT_EQ(SINK_B, startServiceThread("EvB", none));
        runIn(SINK_B, [this] { mClient.reset(new CSinkClient); });
        ASSERT_TRUE(log().waitFor("client:connected"));
    }

    void TearDown() override
    {
        runIn(SINK_B, [this] { mClient.reset(); });
        joinServiceThread(SINK_B);
        joinServiceThread(SINK_A);
        ModelTest::TearDown();
    }

    void onClient(std::function<void(CSinkClient&)> fn)
    {
        runIn(SINK_B, [&] { fn(*mClient); });
    }

    void onStub(std::function<void(CSinkStub&)> fn)
    {
        runIn(SINK_A,
              [&]
              {
                  CSinkStub* const stub = CSinkStub::sInstance.load();
                  ASSERT_NE(nullptr, stub);
                  fn(*stub);
              });
    }

    // Both threads have handled what was sent before, twice over.
    void flush()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(SINK_A, [] {});
            runIn(SINK_B, [] {});
        }
    }

    std::unique_ptr<CSinkClient> mClient;
};
} // namespace

TEST_F(OrvexServiceTest, RequestsResponsesAndFailures)
{
    onClient([](CSinkClient& c) { EXPECT_GT(c.getProxy()->requestEcho(c, 5, "ab"), 0); });
    ASSERT_TRUE(log().waitFor("client:echo:5:ab"));

    // A second request while one is pending is busy; error of the request
    // id reaches the waiting one.
    onStub([](CSinkStub& s) { s.mAnswer = false; });
    onClient(
        [](CSinkClient& c)
        {
            c.getProxy()->requestEcho(c, 6, "x");
            c.getProxy()->requestEcho(c, 7, "y");
        });
    ASSERT_TRUE(log().waitFor("client:echoFailed:517"));
    onStub([](CSinkStub& s) { s.error(ZyKitchenSink::UPD_ID_requestEcho); });
    ASSERT_TRUE(log().waitFor("client:echoFailed:516"));

    // Without a response: no listener, sequence 0.
    onClient([](CSinkClient& c) { c.getProxy()->requestFlag(true); });
    ASSERT_TRUE(log().waitFor("stub:flag:1"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"stub:echo:5", "stub:echo:6"}), log().with("stub:echo:"));
    EXPECT_EQ(1u, log().with("client:echo:").size());
}

TEST_F(OrvexServiceTest, NotificationsAndAttributes)
{
    // The implementation version is answered at once; the proxy stays subscribed.
    onClient([](CSinkClient& c) { c.notifyOn(static_cast<ZyKitchenSink::UpdateIdEnum>(0xFFFFFFFEu), true); });
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            bool got = false;
            onClient([&](CSinkClient& c) { got = c.getProxy()->getImplVersion() == CZyVersion(0, 3, 0); });
            return got;
        }));
    onClient([](CSinkClient& c) { EXPECT_TRUE(c.getProxy()->existsNotificationListener(0xFFFFFFFE)); });

    // Never set: nothing until the setter; an equal value sends nothing.
    onClient([](CSinkClient& c) { c.notifyOn(ZyKitchenSink::UPD_ID_counter, true); });
    flush();
    EXPECT_TRUE(log().with("client:counter:").empty());
    onStub([](CSinkStub& s) { s.setCounter(4); });
    ASSERT_TRUE(log().waitFor("client:counter:4:2"));
    onStub(
        [](CSinkStub& s)
        {
            s.setCounter(4);
            s.setCounter(5);
        });
    ASSERT_TRUE(log().waitFor("client:counter:5:2"));
    flush();
    EXPECT_EQ(2u, log().with("client:counter:").size());
    onClient([](CSinkClient& c) { EXPECT_EQ(5u, c.getProxy()->getCounter()); });

    // An unsolicited response reaches its notify listeners.
    onClient([](CSinkClient& c) { c.notifyOn(ZyKitchenSink::UPD_ID_responseAlarm, true); });
    flush();
    onStub([](CSinkStub& s) { s.responseAlarm(ZyKitchenSink::COLOUR_BLUE); });
    ASSERT_TRUE(log().waitFor("client:alarm:7"));

    // A response value read outside its response is reported, not a crash.
    onClient([](CSinkClient& c) { EXPECT_EQ(0u, c.getProxy()->getNumber()); });
    EXPECT_TRUE(fwtest::waitUntil([&] { return fwtest::countSlog(world(), "parameter number_NoResponse") > 0; }));
}

TEST_F(OrvexServiceTest, DefaultHandlersReportAndForeignFailuresAreIgnored)
{
    auto reported = [this](char const* text)
    { return fwtest::waitUntil([&] { return fwtest::countSlog(world(), text) > 0; }); };
    onClient(
        [](CSinkClient& c)
        {
            c.notifyOn(ZyKitchenSink::UPD_ID_title, true);
            c.notifyOn(ZyKitchenSink::UPD_ID_responseAll, true);
        });
    flush();
    onStub(
        [](CSinkStub& s)
        {
            s.setTitle("t");
            s.responseAll(ZyKitchenSink::SAll());
            s.error(ZyKitchenSink::UPD_ID_responseAll);
        });
    EXPECT_TRUE(reported("CZyKitchenSinkClientBase::onXYZUpdate not implemented for attribute id "
                         "ZyServices::ATTRIBUTE_ID_FIRST+2"));
    EXPECT_TRUE(reported("CZyKitchenSinkClientBase::responseXYZ not implemented for response id "
                         "ZyServices::RESPONSE_ID_FIRST+1"));
    EXPECT_TRUE(reported("CZyKitchenSinkClientBase::responseInvalid not implemented, response id "
                         "ZyServices::RESPONSE_ID_FIRST+1 failed"));
    onClient(
        [](CSinkClient& c)
        {
            ZyKitchenSink::SAll const all;
            c.getProxy()->requestAll(c, all);
            c.getProxy()->requestAll(c, all);
        });
    EXPECT_TRUE(reported("CZyKitchenSinkClientBase::requestXYZFailed not implemented for request id "
                         "ZyServices::REQUEST_ID_FIRST+2"));

    flush();
    EXPECT_EQ(1u, log().with("stub:all").size());
    int const failures = fwtest::countSlog(world(), "requestXYZFailed not implemented");

    // Failures naming ids outside the request table reach no handler.
    onClient(
        [](CSinkClient& c)
        {
            for (tZyUInt32 id : {40u, 0x7FFFFFFFu})
            {
                (new CZyKitchenSinkResponseEvent(c.getProxy()->getProxyAddress(), ZyServices::RESULT_REQUEST_ERROR,
                                                 static_cast<ZyKitchenSink::UpdateIdEnum>(id)))
                    ->send();
            }
        });
    flush();
    EXPECT_EQ(failures, fwtest::countSlog(world(), "requestXYZFailed not implemented"));
}

TEST_F(OrvexServiceTest, TsProxyAndClientFromAnotherThread)
{
    ASSERT_EQ(SINK_C, startEventThread("EvC"));
    std::unique_ptr<CSinkClientTs> client;
    runIn(SINK_B, [&] { client.reset(new CSinkClientTs); });
    ASSERT_TRUE(log().waitFor("ts:connected"));
    runIn(SINK_C,
          [&]
          {
              client->notifyOn(ZyKitchenSink::UPD_ID_counter, true);
              EXPECT_GT(client->getProxy()->requestEcho(*client, 9, "a"), 0);
          });
    ASSERT_TRUE(log().waitFor("ts:echo:9"));
    runIn(SINK_A, [] { CSinkStubTs::sInstance.load()->setCounter(3); });
    ASSERT_TRUE(log().waitFor("ts:counter:3"));
    runIn(SINK_B, [&] { client.reset(); });
}

TEST_F(OrvexServiceTest, RootServiceBootsEveryTimeAndAnswersBeforeRegistration)
{
    EXPECT_EQ(CZyVersion(1, 0, 0), CZyRootServiceProxy::sVersion);
    EXPECT_EQ(CZyVersion(1, 0, 0), CZyRootServiceStub::sVersion);
    EXPECT_FALSE(ZyRootService::createInterfaceData().proxyLookupFlag);
    EXPECT_EQ(0xC0000000u, ZyRootService::createInterfaceData().responseOfRequest[ZyRootService::UPD_ID_requestBoot]);
    // No service-interface forms for the root service, beside an interface that has them.
    static_assert(std::is_constructible<CZyKitchenSinkRequestEvent, CZyDSIIStream const&, bool>::value, "");
    static_assert(!std::is_constructible<CZyRootServiceRequestEvent, CZyDSIIStream const&, bool>::value, "");
    static_assert(!std::is_constructible<CZyRootServiceResponseEvent, CZyDSIIStream const&, bool>::value, "");
    std::unique_ptr<CRootClient> client;
    runIn(SINK_B,
          [&]
          {
              client.reset(new CRootClient);
              client->getProxy()->requestBoot();
              client->getProxy()->requestBoot();
              client->notifyOn(static_cast<ZyRootService::UpdateIdEnum>(0xFFFFFFFEu), true);
          });
    ASSERT_TRUE(log().waitFor("root:boot", 2));
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            bool got = false;
            runIn(SINK_B, [&] { got = client->getProxy()->getImplVersion() == CZyVersion(0, 1, 0); });
            return got;
        }));
    runIn(SINK_B, [&] { client.reset(); });
}

TEST_F(OrvexServiceTest, SetterWithoutComparisonSendsEqualValues)
{
    std::unique_ptr<CLooseClient> client;
    runIn(SINK_B,
          [&]
          {
              client.reset(new CLooseClient);
              client->notifyOn(ZyKitchenSinkLoose::UPD_ID_counter, true);
          });
    ASSERT_TRUE(fwtest::waitUntil([] { return CLooseComponent::sInstance.load() != nullptr; }));
    flush();
    runIn(SINK_A,
          []
          {
              CLooseComponent::sInstance.load()->stub.setCounter(4);
              CLooseComponent::sInstance.load()->stub.setCounter(4);
          });
    ASSERT_TRUE(log().waitFor("loose:counter:4", 2));
    runIn(SINK_B, [&] { client.reset(); });
}

TEST_F(OrvexServiceTest, ResponseNamedNotificationCarriesDefaultedRecord)
{
    // Fields with a default start there, the others value-initialised.
    ZyKitchenSinkLoose::SMarks const fresh;
    EXPECT_EQ(0xFFFFu, fresh.version);
    EXPECT_EQ(-2, fresh.level);
    EXPECT_TRUE(fresh.enabled);
    EXPECT_EQ(0u, fresh.plain);
    EXPECT_EQ(0.5, fresh.ratio);

    std::unique_ptr<CLooseClient> client;
    runIn(SINK_B,
          [&]
          {
              client.reset(new CLooseClient);
              client->notifyOn(ZyKitchenSinkLoose::UPD_ID_notification, true);
          });
    ASSERT_TRUE(fwtest::waitUntil([] { return CLooseComponent::sInstance.load() != nullptr; }));
    flush();
    runIn(SINK_A,
          []
          {
              ZyKitchenSinkLoose::SMarks marks;
              marks.plain = 7;
              CLooseComponent::sInstance.load()->stub.notification(marks);
          });
    ASSERT_TRUE(log().waitFor("loose:notification:65535:-2:1:7:0.500000"));
    runIn(SINK_B, [&] { client.reset(); });
}

TEST_F(OrvexServiceTest, RegisterSessionsPairsAndUnregisterAll)
{
    std::unique_ptr<CRegisterClient> client;
    runIn(SINK_B, [&] { client.reset(new CRegisterClient); });
    ASSERT_TRUE(log().waitFor("regclient:connected"));
    // Two watch registrations (register ids 7 and 9), each subscribing the
    // watch answer in its session, and one trace registration.
    runIn(SINK_B,
          [&]
          {
              for (int registerId : {7, 9})
              {
                  client->getProxy()->requestRegisterWatch(registerId, static_cast<tZyUInt32>(registerId));
                  client->notifyOn(ZyKitchenSinkRegister::UPD_ID_responseWatch, true, registerId);
              }
              client->getProxy()->requestRegisterTrace(8);
          });
    ASSERT_TRUE(log().waitFor("reg:trace"));
    flush();
    int watch7 = -1, watch9 = -1, trace = -1;
    runIn(SINK_A,
          [&]
          {
              CRegisterStub& stub = *CRegisterStub::sInstance.load();
              watch7 = stub.mSessions[7];
              watch9 = stub.mSessions[9];
              trace = stub.mTraceSession;
          });
    EXPECT_NE(-1, watch7);
    EXPECT_NE(watch7, watch9);
    EXPECT_NE(watch9, trace);

    // Without an active session the answer reaches no registration; with
    // one, only that registration.
    runIn(SINK_A,
          [&]
          {
              CRegisterStub& stub = *CRegisterStub::sInstance.load();
              stub.responseWatch(1);
              stub.addActiveSession(watch9);
              stub.responseWatch(42);
              stub.clearActiveSessions();
          });
    ASSERT_TRUE(log().waitFor("regclient:watch:42:9"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"regclient:watch:42:9"}), log().with("regclient:watch:"));

    // The unregister request ends its registration once; a plain request
    // still works beside the sessions.
    runIn(SINK_B,
          [&]
          {
              client->getProxy()->requestUnregisterWatch(7);
              client->getProxy()->requestUnregisterWatch(7);
              client->getProxy()->requestPing(*client, 3);
          });
    ASSERT_TRUE(log().waitFor("regclient:ping:3"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"reg:unwatch:" + std::to_string(watch7)}), log().with("reg:unwatch:"));

    // Stopping every registration of the proxy calls the unregister handler
    // that belongs to each.
    runIn(SINK_B, [&] { client->getProxy()->stopRegistryNotification(-1); });
    ASSERT_TRUE(log().waitFor("reg:untrace:" + std::to_string(trace)));
    ASSERT_TRUE(log().waitFor("reg:unwatch:" + std::to_string(watch9)));
    runIn(SINK_B, [&] { client.reset(); });
}

TEST_F(OrvexServiceTest, LookupsWithoutListenerShareTheRolesProxy)
{
    onClient(
        [](CSinkClient& c)
        {
            int const before = c.getProxy()->getInstanceCount();
            CZyKitchenSinkProxy* const plain = CZyKitchenSinkProxy::createProxy("Srv");
            CZyKitchenSinkProxy* const optional = CZyKitchenSinkProxy::createOptionalProxy("Srv");
            EXPECT_EQ(c.getProxy(), plain);
            EXPECT_EQ(c.getProxy(), optional);
            EXPECT_EQ(before + 2, c.getProxy()->getInstanceCount());
            EXPECT_EQ(nullptr, CZyKitchenSinkProxy::createOptionalProxy("NoSuchRole"));
            EXPECT_GT(plain->requestEcho(c, 11, "p"), 0);
            plain->freeProxy();
            optional->freeProxy();
            EXPECT_EQ(before, c.getProxy()->getInstanceCount());
        });
    ASSERT_TRUE(log().waitFor("client:echo:11:p"));
}

TEST_F(OrvexServiceTest, NotificationCopiesHoldTheirOwnReference)
{
    onClient([](CSinkClient& c) { c.mKeepCopy = true; });
    onClient([](CSinkClient& c) { EXPECT_GT(c.getProxy()->requestEcho(c, 12, "c"), 0); });
    ASSERT_TRUE(log().waitFor("client:echo:12:c"));
    std::unique_ptr<CCopyConsumer> consumer;
    onClient(
        [&](CSinkClient& c)
        {
            ASSERT_TRUE(c.mCopy);
            CZyKitchenSinkNotification const& copy = c.mCopy->mNotification;
            EXPECT_EQ(c.getProxy(), copy.mProxy);
            EXPECT_EQ(ZyServices::RESULT_OK, copy.mResult);
            EXPECT_EQ(static_cast<tZyUInt32>(ZyKitchenSink::UPD_ID_responseEcho), copy.mUpdateId);
            EXPECT_EQ(c.getLastSequenceNumber(), copy.mSequence);
            // The copy's reference goes with it; the response count is untouched.
            int const instances = c.getProxy()->getInstanceCount();
            int const responses = c.getProxy()->getOutstandingResponses();
            consumer.reset(new CCopyConsumer);
            CZyKitchenSinkNotificationEvent::addListener(*consumer);
            CZyKitchenSinkNotificationEvent::sendEvent(copy);
            EXPECT_EQ(instances + 1, c.getProxy()->getInstanceCount());
            c.mCopy.reset();
            EXPECT_EQ(instances, c.getProxy()->getInstanceCount());
            EXPECT_EQ(responses, c.getProxy()->getOutstandingResponses());
        });
    ASSERT_TRUE(log().waitFor("copy:512:"));
    onClient(
        [&](CSinkClient&)
        {
            CZyKitchenSinkNotificationEvent::removeListener(*consumer);
            consumer.reset();
        });
}

TEST_F(OrvexServiceTest, StoppingNotificationsReachesTheStub)
{
    onClient(
        [](CSinkClient& c)
        {
            c.notifyOn(ZyKitchenSink::UPD_ID_counter, true);
            c.notifyOn(ZyKitchenSink::UPD_ID_title, true);
        });
    flush();
    onClient(
        [](CSinkClient& c)
        {
            ZyKitchenSink::UpdateIdEnum const ids[] = {ZyKitchenSink::UPD_ID_title, ZyKitchenSink::UPD_ID_counter};
            c.getProxy()->stopAllNotifications(ids, 2);
        });
    ASSERT_TRUE(log().waitFor("stub:last:", 2));
    EXPECT_EQ(std::vector<std::string>({"stub:last:" + modeltest::hex(ZyKitchenSink::UPD_ID_title),
                                        "stub:last:" + modeltest::hex(ZyKitchenSink::UPD_ID_counter)}),
              log().with("stub:last:"));

    // Clearing a consumer's notifications stops what it leaves without a listener.
    onClient([](CSinkClient& c) { c.notifyOn(ZyKitchenSink::UPD_ID_enabled, true); });
    flush();
    onClient([](CSinkClient& c) { c.clearAllNotifications(); });
    ASSERT_TRUE(log().waitFor("stub:last:" + modeltest::hex(ZyKitchenSink::UPD_ID_enabled)));
}
