// The stub and proxy bases between service threads: a test interface on
// the bases, its stub in thread A, proxies in threads B and C, and the
// sender thread's place taken by a recorder thread and a recording sender.
#include "ServiceBaseSupport.hpp"

#include <model/ZyRegisterProxyBase.hpp>
#include <model/ZyRegisterStubBase.hpp>

#include <transport/ZyDSITables.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <memory>
#include <thread>

using modeltest::hex;
using modeltest::log;
using sbtest::CIfClient;
using sbtest::CIfProxy;
using sbtest::CIfStub;

namespace
{
typedef CZyComponentRegistry::CZyEntry SpEntry;
unsigned short const SP_A = 1, SP_B = 2, SP_C = 3, SP_SENDER = 4;

// name, address, creator, exported, imported, major, minor, load on
// notification, to be registered, use sender thread, export over TCP
SpEntry const kSpEntries[] = {
    {"Srv.TestIf", CZyComponentAddress(SP_A, 1), 1, false, false, 1, 0, true, true, true, false},
    {"Ctl.TestIf", CZyComponentAddress(SP_A, 2), 2, false, false, 1, 0, true, false, false, false},
    {"Rem.TestIf", CZyComponentAddress(SP_SENDER, 5), 0, false, true, 1, 0, true, true, false, false},
    {"*.TestIf", CZyComponentAddress(SP_SENDER, 6), 0, false, true, 1, 0, true, true, true, false},
    {"Reg.TestIf", CZyComponentAddress(SP_A, 3), 3, false, false, 1, 0, true, true, true, false},
};
CZyComponentRegistry const kSpRegistry(kSpEntries, 5);
ZyApplication::SZyDSIConfig const kSpConfig = {nullptr, 0, nullptr, 0, SP_SENDER};

class CSpStubComponent : public CZyComponent
{
public:
    CSpStubComponent() : mStub(new CIfStub("TestIf")) {}
    ~CSpStubComponent() override { delete mStub; }

private:
    CIfStub* mStub;
};

CZyComponent* createSpStub()
{
    return new CSpStubComponent;
}

// A register stub: sessions by register request, answers to chosen sessions.
class CSpRegStub : public CZyRegisterStubBase
{
public:
    CSpRegStub() : CZyRegisterStubBase("TestIf", 6, sbtest::interfaceData(), mStates) { sInstance.store(this); }
    ~CSpRegStub() override { sInstance.store(nullptr); }
    void processEvent(CZyComponentEvent const& event) override
    {
        CZyServiceRequestEvent const* const r =
            runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
        if (r == nullptr)
        {
            return;
        }
        setCurrentSession(-1);
        int const id = static_cast<int>(r->getUpdateId());
        int const registerId = static_cast<int>(r->getRequestSequenceNumber());
        Listener l(id, 0, r->getSource());
        switch (r->getRequestType())
        {
        case ZyServices::REQUEST_REGISTER_NOTIFY:
            log().add("reg:session:" + std::to_string(r->getSource().getContextID()) + ":" +
                      std::to_string(registerId) + ":" + std::to_string(setUpdateIDNotification(l, registerId, id)));
            break;
        case ZyServices::REQUEST_STOP_REGISTER_NOTIFY:
            clearUpdateIDNotification(l, registerId, id);
            break;
        case ZyServices::REQUEST_STOP_ALL_REGISTER_NOTIFY:
            stopAllRegisterNotify(*r);
            break;
        default:
            break;
        }
    }
    void unRegisterAll(RegistryValue const& value) override
    {
        log().add("reg:unregister:" + std::to_string(value.mSessionId));
    }
    void answer(std::vector<int> const& sessions, int value)
    {
        for (int session : sessions)
        {
            addActiveSession(session);
        }
        prepareNextAnswer(sbtest::RESP_EVENT);
        int const first = findFirstListener(sbtest::RESP_EVENT);
        if (first >= 0)
        {
            sendResponseNotification(first, new sbtest::CValueEvent(mListeners[static_cast<std::size_t>(first)].mProxy,
                                                                    ZyServices::RESULT_OK, sbtest::RESP_EVENT, value));
        }
        clearActiveSessions();
    }
    ZyServices::DataStateType mStates[2];
    static std::atomic<CSpRegStub*> sInstance;
};
std::atomic<CSpRegStub*> CSpRegStub::sInstance(nullptr);

class CSpRegComponent : public CZyComponent
{
public:
    CSpRegStub stub;
};
CZyComponent* createSpRegStub()
{
    return new CSpRegComponent;
}

CZyComponentMux::tCreator const kSpCreatorsA[] = {nullptr, &createSpStub, &createSpStub, &createSpRegStub};
CZyComponentMux::tCreator const kSpCreatorsNone[] = {nullptr};

// What reaches the sender thread as events.
class CSpSenderRecorder : public IZyProxyConsumer, public IZyComponentConsumer
{
public:
    void processEvent(CZyProxyEvent const& event) override
    {
        CZyServiceResponseEvent const* const r =
            runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
        log().add("sender:" + std::to_string(r->getResultType()) + ":" + hex(r->getUpdateId()) + ":" +
                  std::to_string(r->getResponseSequenceNumber()) + ":" + std::to_string(r->getTarget().getIndex()));
    }
    void clearConsumer(void*) override {}
    void processEvent(CZyComponentEvent const& event) override
    {
        CZyServiceRequestEvent const* const r =
            runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
        bool const import = runtime_cast<CZyDSIImportRequestEvent>(const_cast<CZyComponentEvent*>(&event)) != nullptr;
        log().add(std::string(import ? "senderImport:" : "senderRequest:") + std::to_string(r->getRequestType()) + ":" +
                  hex(r->getUpdateId()) + ":" + std::to_string(event.getSource().getContextID()));
    }
};

std::size_t spCount(std::string const& prefix)
{
    return log().with(prefix).size();
}

class SpStubProxyTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const a = {kSpCreatorsA, 4, CZyComponentAddress::invalid, kSpRegistry, &kSpConfig};
        modeltest::SServiceSetup const none = {kSpCreatorsNone, 1, CZyComponentAddress::invalid, kSpRegistry,
                                               &kSpConfig};
        ASSERT_EQ(SP_A, startServiceThread("EvA", a));
        ASSERT_EQ(SP_B, startServiceThread("EvB", none));
        ASSERT_EQ(SP_C, startServiceThread("EvC", none));
        ASSERT_EQ(SP_SENDER, startEventThread("EvD"));
        runIn(SP_SENDER,
              [this]
              {
                  mRecorder.reset(new CSpSenderRecorder);
                  CZyEvent::addListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer&>(*mRecorder));
                  CZyEvent::addListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer&>(*mRecorder));
              });
    }

    void TearDown() override
    {
        IZyDSIRemoteSender::publish(nullptr);
        joinServiceThread(SP_C);
        joinServiceThread(SP_B);
        joinServiceThread(SP_A);
        runIn(SP_SENDER, [this] { mRecorder.reset(); });
        mClients.clear();
        ModelTest::TearDown();
    }

    // A client made in the calling (service) thread, kept to the end.
    CIfClient* client(char const* name)
    {
        std::lock_guard<std::mutex> lock(mClientMutex);
        mClients.emplace_back(new CIfClient(name));
        return mClients.back().get();
    }

    // A client of the role and its proxy, made in the thread.
    CIfProxy* open(unsigned short thread, char const* name, CIfClient*& made, char const* role = "Srv")
    {
        CIfProxy* proxy = nullptr;
        runIn(thread,
              [&]
              {
                  made = client(name);
                  proxy = CIfProxy::createProxy(role, *made);
              });
        return proxy;
    }

    void onStub(int index, std::function<void(CIfStub&)> fn)
    {
        runIn(SP_A,
              [&]
              {
                  CIfStub* const stub = CIfStub::at(index);
                  ASSERT_NE(nullptr, stub);
                  fn(*stub);
              });
    }

    // Events sent before this call have been handled, and so have the
    // internal events their handlers sent.
    void flush()
    {
        for (int round = 0; round < 2; ++round)
        {
            for (unsigned short t : {SP_A, SP_B, SP_C, SP_SENDER})
            {
                runIn(t, [] {});
            }
        }
    }

    // Loads a stub of thread A by a request from thread B's own code.
    void loadStub(int index)
    {
        runIn(SP_B,
              [=]
              {
                  CZyServiceProxyInfo const info(CZyProxyAddress(SP_B, 0), CZyComponentAddress(SP_A, index));
                  (new CZyServiceRequestEvent(info, ZyServices::REQUEST, sbtest::REQ_FIRE, 0))->send();
              });
        ASSERT_TRUE(log().waitFor("stub:fire:0", static_cast<std::size_t>(index)));
    }

    std::unique_ptr<CSpSenderRecorder> mRecorder;
    std::mutex mClientMutex;
    std::vector<std::unique_ptr<CIfClient>> mClients;
};

void spSendToProxy(CZyProxyBase* proxy, ZyServices::ResultType result, unsigned int id, unsigned int sequence = 0)
{
    CZyServiceResponseEvent* const e = new CZyServiceResponseEvent(proxy->getProxyAddress(), result, id);
    e->setResponseSequenceNumber(sequence);
    e->send();
}
} // namespace

TEST_F(SpStubProxyTest, BusyDeferralAndSubscribedRequester)
{
    CIfClient* b1 = nullptr;
    CIfClient* c1 = nullptr;
    CIfProxy* const pb = open(SP_B, "b1", b1);
    CIfProxy* const pc = open(SP_C, "c1", c1);
    CIfClient* b2 = nullptr;
    runIn(SP_B, [&] { b2 = client("b2"); });
    ASSERT_TRUE(log().waitFor("b1:connected"));
    ASSERT_TRUE(log().waitFor("c1:connected"));

    // A second request of the kind while one is pending: busy, with the
    // second caller's own id and sequence; accepted after the answer.
    runIn(SP_B, [&] { EXPECT_EQ(1, pb->requestEcho(*b1, 1)); });
    ASSERT_TRUE(log().waitFor("stub:echo:1:1"));
    runIn(SP_C,
          [&]
          {
              pc->requestEcho(*c1, 2);
              pc->requestEcho(*c1, 3);
          });
    ASSERT_TRUE(log().waitFor("c1:n:517", 2));
    EXPECT_EQ(std::vector<std::string>({"c1:n:517:0:1:0", "c1:n:517:0:2:0"}), log().with("c1:n:"));
    onStub(1, [](CIfStub& s) { s.answerEcho(10); });
    ASSERT_TRUE(log().waitFor("b1:n:"));
    runIn(SP_C, [&] { pc->requestEcho(*c1, 4); });
    ASSERT_TRUE(log().waitFor("stub:echo:4:3"));
    onStub(1, [](CIfStub& s) { s.answerEcho(11); });
    ASSERT_TRUE(log().waitFor("c1:n:512"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"b1:n:512:80000000:1:10"}), log().with("b1:n:"));
    EXPECT_EQ(std::vector<std::string>({"c1:n:512:80000000:3:11"}), log().with("c1:n:512"));

    // Deferred answers: the kind is free at once; each answer reaches only
    // the requester it was prepared for.
    int outside = 0;
    onStub(1, [](CIfStub& s) { s.mMode = CIfStub::DEFER; });
    runIn(SP_B, [&] { pb->requestEcho(*b1, 5); });
    ASSERT_TRUE(log().waitFor("stub:deferred:"));
    runIn(SP_C, [&] { pc->requestEcho(*c1, 6); });
    ASSERT_TRUE(log().waitFor("stub:deferred:", 2));
    EXPECT_TRUE(log().with("stub:busy:").size() == 2u);
    onStub(1,
           [&](CIfStub& s)
           {
               ASSERT_EQ(2u, s.mDeferrals.size());
               EXPECT_NE(s.mDeferrals[0], s.mDeferrals[1]);
               s.prepareResponse(s.mDeferrals[1]);
               s.answerEcho(60);
               s.prepareResponse(s.mDeferrals[0]);
               s.answerEcho(50);
               outside = s.unblockRequest();
               s.mMode = CIfStub::ANSWER;
           });
    EXPECT_EQ(-1, outside);
    ASSERT_TRUE(log().waitFor("b1:n:", 2));
    ASSERT_TRUE(log().waitFor("c1:n:512", 2));
    flush();
    EXPECT_EQ("b1:n:512:80000000:2:50", log().with("b1:n:").back());
    EXPECT_EQ("c1:n:512:80000000:4:60", log().with("c1:n:512").back());
    EXPECT_EQ(2u, log().with("b1:n:").size());

    // A proxy subscribed to the response id that also requests it gets the
    // response once, with its sequence, and stays subscribed.
    runIn(SP_B, [&] { pb->setNotification(sbtest::RESP_ECHO, b2); });
    ASSERT_TRUE(log().waitFor("stub:first:80000000"));
    runIn(SP_B, [&] { pb->requestEcho(*b1, 7); });
    ASSERT_TRUE(log().waitFor("stub:echo:7:-3"));
    ASSERT_TRUE(log().waitFor("b2:n:"));
    ASSERT_TRUE(log().waitFor("b1:n:", 3));
    onStub(1,
           [&](CIfStub& s)
           {
               EXPECT_FALSE(s.isBusy(sbtest::RESP_ECHO));
               int const first = s.findFirstListener(sbtest::RESP_ECHO);
               ASSERT_GE(first, 0);
               EXPECT_EQ(0, s.getListeners()[static_cast<std::size_t>(first)].mSequence);
               EXPECT_EQ(1u, s.getListeners().size());
           });
    runIn(SP_C, [&] { pc->requestEcho(*c1, 8); });
    ASSERT_TRUE(log().waitFor("b2:n:", 2));
    ASSERT_TRUE(log().waitFor("c1:n:512", 3));
    flush();
    EXPECT_EQ(std::vector<std::string>({"b2:n:512:80000000:0:7", "b2:n:512:80000000:0:8"}), log().with("b2:n:"));
    EXPECT_EQ("b1:n:512:80000000:3:7", log().with("b1:n:").back());
    EXPECT_EQ(3u, log().with("b1:n:").size());

    // The last subscriber leaving is reported once.
    runIn(SP_B, [&] { pb->clearNotification(sbtest::RESP_ECHO, b2); });
    ASSERT_TRUE(log().waitFor("stub:lastCleared:80000000"));
    runIn(SP_B, [&] { pb->clearNotification(sbtest::RESP_ECHO, b2); });
    flush();
    EXPECT_EQ(1u, spCount("stub:lastCleared:"));
}

TEST_F(SpStubProxyTest, DepartedProxyKeepsItsRequestBusyAndGetsNoAnswer)
{
    CIfClient* b1 = nullptr;
    CIfClient* c1 = nullptr;
    CIfProxy* const pb = open(SP_B, "b1", b1);
    CIfProxy* const pc = open(SP_C, "c1", c1);
    ASSERT_TRUE(log().waitFor("b1:connected"));
    ASSERT_TRUE(log().waitFor("c1:connected"));
    runIn(SP_B,
          [&]
          {
              pb->setNotification(sbtest::ATTR_A, b1);
              pb->requestEcho(*b1, 1);
          });
    ASSERT_TRUE(log().waitFor("stub:echo:1:1"));
    runIn(SP_B, [&] { pb->stopAllServiceNotifications(); });
    ASSERT_TRUE(log().waitFor("stub:stopAll"));
    EXPECT_EQ(std::vector<std::string>({"stub:lastCleared:c0000000"}), log().with("stub:lastCleared:"));
    runIn(SP_C, [&] { pc->requestEcho(*c1, 2); });
    ASSERT_TRUE(log().waitFor("c1:n:517"));
    onStub(1,
           [](CIfStub& s)
           {
               s.answerEcho(3);
               s.setAttribute(0, 4);
               s.mMode = CIfStub::ANSWER;
           });
    runIn(SP_C, [&] { pc->requestEcho(*c1, 5); });
    ASSERT_TRUE(log().waitFor("c1:n:512"));
    flush();
    EXPECT_TRUE(log().with("b1:n:").empty());
    EXPECT_EQ(std::vector<std::string>({"c1:n:517:0:1:0", "c1:n:512:80000000:2:5"}), log().with("c1:n:"));
}

TEST_F(SpStubProxyTest, InstancesAndConnectListeners)
{
    bool same = false;
    int count = 0;
    bool toldInside = true;
    CIfProxy* p = nullptr;
    CIfClient* x1 = nullptr;
    CIfClient* x2 = nullptr;
    runIn(SP_B,
          [&]
          {
              x1 = client("x1");
              x2 = client("x2");
              p = CIfProxy::createProxy("Srv", *x1);
              same = CIfProxy::createProxy("Srv", *x2) == p;
              count = p->getInstanceCount();
              toldInside = !log().with("x1:connected").empty();
          });
    EXPECT_TRUE(same);
    EXPECT_EQ(2, count);
    EXPECT_FALSE(toldInside);
    ASSERT_TRUE(log().waitFor("x1:connected"));
    ASSERT_TRUE(log().waitFor("x2:connected"));
    runIn(SP_B,
          [&]
          {
              p->freeProxyInstance(x1);
              count = p->getInstanceCount();
          });
    EXPECT_EQ(1, count);
    EXPECT_TRUE(log().with("proxy:deleted").empty());
    runIn(SP_B, [&] { p->freeProxyInstance(x2); });
    EXPECT_EQ(1u, spCount("proxy:deleted"));
    flush();
    EXPECT_EQ(1u, spCount("x1:connected"));
    EXPECT_EQ(1u, spCount("x2:connected"));
}

TEST_F(SpStubProxyTest, DisconnectTellsEveryListenerAndDropsListenersAndStates)
{
    modeltest::enableTrace("sys_orvex_comm_component_CZyProxyBase", "isRequestPossible", ZyTraceLevel::ERROR);
    loadStub(1);
    loadStub(2);
    CIfProxy* p = nullptr;
    CIfClient* k1 = nullptr;
    CIfClient* k2 = nullptr;
    runIn(SP_B,
          [&]
          {
              k1 = client("k1");
              k2 = client("k2");
              p = CIfProxy::createProxy("Ctl", *k1);
              CIfProxy::createProxy("Ctl", *k2);
          });
    // The controlled interface is not registered yet: told as disconnected.
    ASSERT_TRUE(log().waitFor("k1:disconnected"));
    ASSERT_TRUE(log().waitFor("k2:disconnected"));
    int refused = 0;
    runIn(SP_B,
          [&]
          {
              refused = p->requestFire(1);
              p->stopNotification(sbtest::ATTR_A);
          });
    EXPECT_EQ(-1, refused);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Refusing to send request id 1 of 'requestFire' because proxy is not "
                                            "connected!"));
    EXPECT_EQ(1,
              fwtest::countSlog(world(), "cannot stop notification id -1073741824  because proxy is not connected!"));

    runIn(SP_A, [] { CZyComponentMux::setInterfaceRegistration(2, true); });
    ASSERT_TRUE(log().waitFor("k1:connected"));
    ASSERT_TRUE(log().waitFor("k2:connected"));
    onStub(2, [](CIfStub& s) { s.setAttribute(0, 5); });
    runIn(SP_B,
          [&]
          {
              p->setNotification(sbtest::ATTR_A, k1);
              p->setNotification(sbtest::VERSION_ID, k2);
          });
    ASSERT_TRUE(log().waitFor("k1:n:514:c0000000:0:5"));
    ASSERT_TRUE(log().waitFor("k2:n:514:fffffffe:0:10200"));

    runIn(SP_A, [] { CZyComponentMux::setInterfaceRegistration(2, false); });
    ASSERT_TRUE(log().waitFor("k1:disconnected", 2));
    ASSERT_TRUE(log().waitFor("k2:disconnected", 2));
    std::size_t listeners = 99;
    unsigned int stateA = 99;
    unsigned int version = 99;
    runIn(SP_B,
          [&]
          {
              listeners = p->getListeners().size();
              stateA = p->getState(static_cast<unsigned int>(sbtest::ATTR_A));
              version = p->getState(ZyServices::UPDATE_ID_IMPL_VERSION);
          });
    EXPECT_EQ(0u, listeners);
    EXPECT_EQ(0u, stateA);
    EXPECT_EQ(0u, version);

    // A client that frees the last other holder inside its callback: the
    // loop stops there and the proxy goes when the loop ends.
    runIn(SP_A, [] { CZyComponentMux::setInterfaceRegistration(2, true); });
    ASSERT_TRUE(log().waitFor("k2:connected", 2));
    runIn(SP_B,
          [&]
          {
              k1->mOnDisconnect = [&]
              {
                  p->freeProxyInstance(k1);
                  p->freeProxyInstance(k2);
                  log().add("k1:freed");
              };
          });
    runIn(SP_A, [] { CZyComponentMux::setInterfaceRegistration(2, false); });
    ASSERT_TRUE(log().waitFor("proxy:deleted"));
    flush();
    EXPECT_EQ(3u, spCount("k1:disconnected"));
    EXPECT_EQ(2u, spCount("k2:disconnected"));
    EXPECT_EQ(1u, spCount("k1:freed"));
    EXPECT_EQ(1u, spCount("proxy:deleted"));
}

TEST_F(SpStubProxyTest, SecondListenerIsAnsweredFromTheKnownState)
{
    CIfProxy* p = nullptr;
    CIfClient* n1 = nullptr;
    CIfClient* n2 = nullptr;
    CIfClient* n3 = nullptr;
    runIn(SP_B,
          [&]
          {
              n1 = client("n1");
              n2 = client("n2");
              n3 = client("n3");
              p = CIfProxy::createProxy("Srv", *n1);
              p->setNotification(sbtest::ATTR_A, n1);
          });
    ASSERT_TRUE(log().waitFor("stub:notify:c0000000"));
    // State 0: the second listener hears nothing until the first update.
    runIn(SP_B, [&] { p->setNotification(sbtest::ATTR_A, n2); });
    flush();
    EXPECT_TRUE(log().with("n2:n:").empty());
    onStub(1, [](CIfStub& s) { s.setAttribute(0, 7); });
    ASSERT_TRUE(log().waitFor("n1:n:"));
    ASSERT_TRUE(log().waitFor("n2:n:"));
    // State 2: answered at once from the proxy, without a new notify request.
    runIn(SP_B, [&] { p->setNotification(sbtest::ATTR_A, n3); });
    ASSERT_TRUE(log().waitFor("n3:n:514:c0000000:0:7"));
    flush();
    EXPECT_EQ(1u, spCount("stub:notify:c0000000"));

    // One of several leaving sends nothing; the last sends the stop and
    // forgets the state.
    runIn(SP_B,
          [&]
          {
              p->clearNotification(sbtest::ATTR_A, n1);
              p->clearNotification(sbtest::ATTR_A, n2);
          });
    flush();
    EXPECT_TRUE(log().with("stub:lastCleared:").empty());
    unsigned int state = 99;
    runIn(SP_B,
          [&]
          {
              p->clearNotification(sbtest::ATTR_A, n3);
              state = p->getState(static_cast<unsigned int>(sbtest::ATTR_A));
          });
    ASSERT_TRUE(log().waitFor("stub:lastCleared:c0000000"));
    EXPECT_EQ(0u, state);

    // A plain error for a request id (the transport's answer) reaches the
    // listener of its response; a request id outside the table is ignored.
    runIn(SP_B,
          [&]
          {
              int const sequence = p->requestEcho(*n1, 9);
              spSendToProxy(p, ZyServices::RESULT_REQUEST_ERROR, sbtest::REQ_ECHO, static_cast<unsigned int>(sequence));
              spSendToProxy(p, ZyServices::RESULT_REQUEST_BUSY, 7, static_cast<unsigned int>(sequence));
          });
    ASSERT_TRUE(log().waitFor("n1:n:516"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"n1:n:516:0:1:0"}), log().with("n1:n:516"));
    EXPECT_TRUE(log().with("n1:n:517").empty());
}

TEST_F(SpStubProxyTest, OutOfRangeAttributeIdLeavesTheStatesAlone)
{
    // States on the heap of exactly the interface's size: a write past them
    // is caught.
    class CHeapStates : public CZyProxyBase
    {
    public:
        CHeapStates(ZyServices::DataStateType* states)
            : CZyProxyBase(nullptr, CZyComponentAddress(SP_A, 1), 2, sbtest::interfaceData(), states)
        {
        }
        void processEvent(CZyProxyEvent const&) override {}
        void releaseResponse() override {}
        void sendNotificationEvent(int, ZyServices::ResultType, int, void*) override {}
    };
    runIn(SP_B,
          []
          {
              std::unique_ptr<ZyServices::DataStateType[]> states(new ZyServices::DataStateType[2]);
              CHeapStates* const p = new CHeapStates(states.get());
              for (unsigned int id : {0xC0001000u, 0xC0000002u, 0xFFFFFFFDu})
              {
                  p->setStates(id, ZyServices::DATA_STATE_VALID);
                  EXPECT_EQ(0u, p->getState(id)) << hex(id);
              }
              p->setStates(0xC0000001u, ZyServices::DATA_STATE_INVALID);
              EXPECT_EQ(0u, states[0]);
              EXPECT_EQ(1u, states[1]);
              p->freeProxyInstance(nullptr);
          });
}

TEST_F(SpStubProxyTest, TransportChoiceWithARecordingSender)
{
    sbtest::CRecordingSender sender;
    IZyDSIRemoteSender::publish(&sender);
    CIfProxy* remote = nullptr;
    CIfProxy* local = nullptr;
    bool remoteAsEvent = true;
    bool localAsEvent = false;
    runIn(SP_B,
          [&]
          {
              CIfClient* const r1 = client("r1");
              remote = CIfProxy::createProxy("Rem", *r1);
              local = CIfProxy::createProxy("Srv", *r1);
              remoteAsEvent = remote->isSendAsEvent();
              localAsEvent = local->isSendAsEvent();
          });
    // Only a sender-thread stub marked not to use the sender thread is sent
    // in the calling thread; the connect request always goes as an event.
    EXPECT_FALSE(remoteAsEvent);
    EXPECT_TRUE(localAsEvent);
    ASSERT_TRUE(log().waitFor("senderRequest:1:0:2"));
    runIn(SP_B, [&] { spSendToProxy(remote, ZyServices::RESULT_DATA_OK, ZyServices::UPDATE_ID_REGISTRATION); });
    ASSERT_TRUE(log().waitFor("r1:connected", 2));
    runIn(SP_B, [&] { remote->requestFire(3); });
    sender.mAccept = false;
    runIn(SP_B, [&] { remote->requestFire(4); });
    ASSERT_TRUE(log().waitFor("senderRequest:256:1:2"));
    EXPECT_EQ(2u, spCount("remote:request:256:1"));
    EXPECT_EQ(1u, spCount("senderRequest:256:"));
    EXPECT_TRUE(log().with("remote:request:1:").empty());

    // A stub whose responses are not queued answers a sender-thread proxy in
    // its own thread; a refused answer is posted to the sender thread.
    loadStub(1);
    loadStub(2);
    onStub(2, [](CIfStub& s) { s.mMode = CIfStub::ANSWER; });
    onStub(1, [](CIfStub& s) { s.mMode = CIfStub::ANSWER; });
    auto askFromSender = [this](int index, unsigned int sequence)
    {
        runIn(SP_SENDER,
              [=]
              {
                  CZyServiceProxyInfo const info(CZyProxyAddress(SP_SENDER, 3), CZyComponentAddress(SP_A, index));
                  CZyServiceRequestEvent* const e =
                      new CZyServiceRequestEvent(info, ZyServices::REQUEST, sbtest::REQ_ECHO, 5);
                  e->setRequestSequenceNumber(sequence);
                  e->send();
              });
    };
    sender.mAccept = true;
    askFromSender(2, 2);
    ASSERT_TRUE(log().waitFor("remote:response:512:80000000:2"));
    sender.mAccept = false;
    askFromSender(2, 3);
    ASSERT_TRUE(log().waitFor("sender:512:80000000:3:3"));
    // Queued responses always go as events.
    sender.mAccept = true;
    askFromSender(1, 4);
    ASSERT_TRUE(log().waitFor("sender:512:80000000:4:3"));
    flush();
    EXPECT_EQ(2u, spCount("remote:response:"));
    EXPECT_EQ(2u, spCount("sender:512:"));
}

TEST_F(SpStubProxyTest, WildcardProxyIsResolvedByTheImportResponse)
{
    CIfProxy* p = nullptr;
    bool wildcardEntry = false;
    runIn(SP_B,
          [&]
          {
              CIfClient* const w1 = client("w1");
              p = CIfProxy::createProxy("Dyn", *w1);
              wildcardEntry = p != nullptr && p->getStubAddress() == CZyComponentAddress(SP_SENDER, 6);
          });
    ASSERT_TRUE(wildcardEntry);
    ASSERT_TRUE(log().waitFor("senderImport:"));
    EXPECT_TRUE(log().with("senderRequest:1:").empty());
    runIn(SP_B,
          [&]
          {
              (new CZyDSIImportResponseEvent(p->getProxyAddress(),
                                             CZyDSIImportResponse("Dyn.TestIf", CZyComponentAddress(SP_A, 1))))
                  ->send();
          });
    flush();
    bool resolved = false;
    runIn(SP_B,
          [&]
          {
              CZyComponentAddress address;
              resolved = CZyProxyMux::findProxy("Dyn.TestIf", address) == p &&
                         address == CZyComponentAddress(SP_A, 1) && p->getStubAddress() == address;
              spSendToProxy(p, ZyServices::RESULT_DATA_OK, ZyServices::UPDATE_ID_REGISTRATION);
          });
    EXPECT_TRUE(resolved);
    ASSERT_TRUE(log().waitFor("w1:connected"));
    runIn(SP_B, [&] { p->requestFire(8); });
    ASSERT_TRUE(log().waitFor("stub:fire:8"));
}

TEST_F(SpStubProxyTest, ThreadSafeProxyListenersChangeWhileItNotifies)
{
    class CCountingTsProxy : public CZyProxyBaseTs
    {
    public:
        CCountingTsProxy() : CZyProxyBaseTs(nullptr, CZyComponentAddress(SP_A, 1), 4, sbtest::interfaceData(), mStates)
        {
            mInstanceCount = 1;
        }
        void processEvent(CZyProxyEvent const&) override {}
        void releaseResponse() override {}
        void sendNotificationEvent(int, ZyServices::ResultType, int, void* consumer) override
        {
            // Called under the mutex; a recursive lookup must not block.
            existsListenerTs(sbtest::RESP_EVENT);
            --mInstanceCount;
            (consumer == &mFixed ? mFixedCount : mMovingCount)++;
        }
        int mFixed = 0;
        int mMoving = 0;
        int mFixedCount = 0;
        int mMovingCount = 0;
        ZyServices::DataStateType mStates[2];
    };
    CCountingTsProxy* p = nullptr;
    runIn(SP_B,
          [&]
          {
              p = new CCountingTsProxy;
              p->addListenerTs(sbtest::RESP_EVENT, 0, &p->mFixed);
          });
    int const rounds = 2000;
    std::atomic<bool> go{false};
    std::thread other(
        [&]
        {
            while (!go.load())
            {
                std::this_thread::yield();
            }
            for (int i = 0; i < rounds; ++i)
            {
                p->addListenerTs(sbtest::RESP_EVENT, 0, &p->mMoving);
                p->removeListenerTs(sbtest::RESP_EVENT, 0, &p->mMoving);
            }
        });
    runIn(SP_B,
          [&]
          {
              go = true;
              for (int i = 0; i < rounds; ++i)
              {
                  p->notifyListenersTs(sbtest::RESP_EVENT, sbtest::RESP_EVENT, ZyServices::RESULT_OK, 0, false);
              }
          });
    other.join();
    runIn(SP_B,
          [&]
          {
              EXPECT_EQ(rounds, p->mFixedCount);
              EXPECT_LE(p->mMovingCount, rounds);
              EXPECT_EQ(1u, p->getListeners().size());
              EXPECT_EQ(1, p->getInstanceCount());
              p->freeProxyInstanceTs(nullptr);
          });
}

namespace
{
class CSpRegProxy;

// The register proxy's notification event: logs "<consumer>:r:..." and
// returns the proxy's instance.
class CSpRegNote : public CZyInternalEvent
{
public:
    CSpRegNote(CZyProxyBase& proxy, std::string line) : mProxy(proxy), mLine(std::move(line)) {}
    void dispatchSelf(CZyDispatcher&) const override
    {
        log().add(mLine);
        mProxy.freeProxyInstance(nullptr);
    }

private:
    CZyProxyBase& mProxy;
    std::string mLine;
};

class CSpRegProxy : public CZyRegisterProxyBase
{
public:
    CSpRegProxy(char const* name, CZyComponentAddress const& stub)
        : CZyRegisterProxyBase(name, stub, 4, sbtest::interfaceData(), mStates)
    {
    }
    static CZyProxyBase* create(char const* name, CZyComponentAddress const& stub)
    {
        return new CSpRegProxy(name, stub);
    }
    void processEvent(CZyProxyEvent const& event) override
    {
        sbtest::CValueEvent const* const v = dynamic_cast<sbtest::CValueEvent const*>(&event);
        if (v == nullptr)
        {
            processGenericResponseEvent(static_cast<CZyServiceResponseEvent const&>(event));
            return;
        }
        mValue = v->mValue;
        int const id = static_cast<int>(v->getUpdateId());
        int const sequence = static_cast<int>(v->getResponseSequenceNumber());
        notifyRegistryListeners(id, id, v->getResultType(), sequence, false);
        notifyListeners(id, id, v->getResultType(), sequence, false);
    }
    void releaseResponse() override {}
    void sendNotificationEvent(int id, ZyServices::ResultType result, int sequence, void* consumer) override
    {
        (new CSpRegNote(*this, std::string(static_cast<char const*>(consumer)) + ":r:" + std::to_string(result) + ":" +
                                   hex(static_cast<std::uint32_t>(id)) + ":" + std::to_string(sequence) + ":" +
                                   std::to_string(mValue)))
            ->send(CZyThread::currentContextID());
    }
    int mValue = 0;
    ZyServices::DataStateType mStates[2];
};

char gSpRb1[] = "rb1";
char gSpRb2[] = "rb2";
char gSpRc1[] = "rc1";

// "reg:session:<ctx>:<register id>:<session>" -> session.
int spSession(unsigned short context, int registerId)
{
    std::string const prefix = "reg:session:" + std::to_string(context) + ":" + std::to_string(registerId) + ":";
    std::vector<std::string> const lines = log().with(prefix);
    return lines.empty() ? -1 : std::stoi(lines.back().substr(prefix.size()));
}
} // namespace

TEST_F(SpStubProxyTest, RegisterSessionsReceiveExactlyTheirAnswers)
{
    CSpRegProxy* pb = nullptr;
    CSpRegProxy* pc = nullptr;
    auto openReg = [this](char const* name)
    {
        CIfClient* const c = client(name);
        return static_cast<CSpRegProxy*>(
            CZyProxyBase::findOrCreateProxy("TestIf", "Reg", &CSpRegProxy::create, *c, false, true));
    };
    runIn(SP_B,
          [&]
          {
              pb = openReg("gb");
              pb->setRegistryNotification(sbtest::RESP_EVENT, gSpRb1, 1);
              pb->setRegistryNotification(sbtest::RESP_EVENT, gSpRb2, 2);
          });
    runIn(SP_C,
          [&]
          {
              pc = openReg("gc");
              pc->setRegistryNotification(sbtest::RESP_EVENT, gSpRc1, 1);
          });
    ASSERT_TRUE(log().waitFor("reg:session:", 3));
    int const b1 = spSession(SP_B, 1);
    int const b2 = spSession(SP_B, 2);
    int const c1 = spSession(SP_C, 1);
    EXPECT_NE(b1, b2);
    EXPECT_NE(b1, c1);

    runIn(SP_A, [&] { CSpRegStub::sInstance.load()->answer({b2, c1}, 42); });
    ASSERT_TRUE(log().waitFor("rb2:r:"));
    ASSERT_TRUE(log().waitFor("rc1:r:"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"rb2:r:512:80000001:2:42"}), log().with("rb2:r:"));
    EXPECT_EQ(std::vector<std::string>({"rc1:r:512:80000001:1:42"}), log().with("rc1:r:"));
    EXPECT_TRUE(log().with("rb1:r:").empty());

    // C ends all its sessions; its session gets nothing more.
    runIn(SP_C, [&] { pc->clearAllRegistryNotifications(true); });
    ASSERT_TRUE(log().waitFor("reg:unregister:" + std::to_string(c1)));
    runIn(SP_A, [&] { CSpRegStub::sInstance.load()->answer({c1, b1}, 43); });
    ASSERT_TRUE(log().waitFor("rb1:r:"));
    flush();
    EXPECT_EQ(std::vector<std::string>({"rb1:r:512:80000001:1:43"}), log().with("rb1:r:"));
    EXPECT_EQ(1u, spCount("rc1:r:"));
    EXPECT_EQ(1u, spCount("rb2:r:"));
}
