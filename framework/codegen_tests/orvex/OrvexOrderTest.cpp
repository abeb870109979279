// The kitchen sink of errorAll's order and of failure handlers of requests
// without an answer: stub in one service thread, client base in another.
#include "../../model/tests/ModelTestSupport.hpp"

#include <interfaces/ZyKitchenSinkOrderClientBase.hpp>
#include <interfaces/ZyKitchenSinkOrderStub.hpp>

#include <transport/ZyDSITables.hpp>

#include <atomic>
#include <memory>
#include <string>

using modeltest::log;

namespace
{
unsigned short const SRV = 1, CLI = 2;
CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"Ord.ZyKitchenSinkOrder", CZyComponentAddress(SRV, 1), 1, false, false, 1, 0, true, true, false, false}};
CZyComponentRegistry const kRegistry(kEntries, 1);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};

class COrderStub : public CZyKitchenSinkOrderStub
{
public:
    COrderStub() { sInstance.store(this); }
    ~COrderStub() override { sInstance.store(nullptr); }
    void requestQuiet(bool on) override { log().add(std::string("stub:quiet:") + (on ? "1" : "0")); }
    void requestBoth() override { log().add("stub:both"); }
    void requestFirst() override { log().add("stub:first"); }
    static std::atomic<COrderStub*> sInstance;
};
std::atomic<COrderStub*> COrderStub::sInstance(nullptr);

class COrderComponent : public CZyComponent
{
public:
    COrderStub stub;
};

CZyComponent* createOrder()
{
    return new COrderComponent;
}
CZyComponentMux::tCreator const kCreators[] = {nullptr, &createOrder};
CZyComponentMux::tCreator const kNone[] = {nullptr};

class COrderClient : public CZyKitchenSinkOrderClientBase
{
public:
    COrderClient() : CZyKitchenSinkOrderClientBase("Ord") {}
    void componentConnected(CZyProxyBase&) override { log().add("client:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onCounterUpdate(tZyUInt32 const&, ZyServices::DataStateType const& s) override
    {
        log().add("client:counter:" + std::to_string(s));
    }
    void onFlagUpdate(bool const&, ZyServices::DataStateType const& s) override
    {
        log().add("client:flag:" + std::to_string(s));
    }
    void responseInvalid(ZyKitchenSinkOrder::UpdateIdEnum id) override
    {
        log().add("client:invalid:" + modeltest::hex(id));
    }
    void requestQuietFailed(ZyServices::ResultType r) override { log().add("client:quietFailed:" + std::to_string(r)); }
};

class OrvexOrderTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const srv = {kCreators, 2, CZyComponentAddress::invalid, kRegistry, &kConfig};
        modeltest::SServiceSetup const cli = {kNone, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(SRV, startServiceThread("EvA", srv));
        ASSERT_EQ(CLI, startServiceThread("EvB", cli));
        runIn(CLI, [this] { mClient.reset(new COrderClient); });
        ASSERT_TRUE(log().waitFor("client:connected"));
    }

    void TearDown() override
    {
        runIn(CLI, [this] { mClient.reset(); });
        joinServiceThread(CLI);
        joinServiceThread(SRV);
        ModelTest::TearDown();
    }

    void onStub(std::function<void(COrderStub&)> fn)
    {
        runIn(SRV, [&] { fn(*COrderStub::sInstance.load()); });
    }

    std::unique_ptr<COrderClient> mClient;
};
} // namespace

TEST_F(OrvexOrderTest, RequestWithoutAnswerHasAFailureHandler)
{
    // a listener of the request id gets its error through the handler
    runIn(CLI, [this] { mClient->notifyOn(ZyKitchenSinkOrder::UPD_ID_requestQuiet, true); });
    runIn(CLI, [this] { mClient->getProxy()->requestQuiet(true); });
    ASSERT_TRUE(log().waitFor("stub:quiet:1"));
    onStub([](COrderStub& s) { s.error(ZyKitchenSinkOrder::UPD_ID_requestQuiet); });
    ASSERT_TRUE(log().waitFor("client:quietFailed:516"));
}

TEST_F(OrvexOrderTest, ErrorAllFollowsTheDescription)
{
    runIn(CLI,
          [this]
          {
              mClient->notifyOn(ZyKitchenSinkOrder::UPD_ID_counter, true);
              mClient->notifyOn(ZyKitchenSinkOrder::UPD_ID_flag, true);
              mClient->getProxy()->requestBoth(*mClient);
              mClient->getProxy()->requestFirst(*mClient);
          });
    ASSERT_TRUE(log().waitFor("stub:first"));
    onStub(
        [](COrderStub& s)
        {
            s.setCounter(1u);
            s.setFlag(true);
        });
    ASSERT_TRUE(log().waitFor("client:flag:2"));
    ASSERT_TRUE(log().waitFor("client:counter:2"));
    log().clear();
    onStub([](COrderStub& s) { s.errorAll(); });
    ASSERT_TRUE(log().waitFor("client:counter:1"));
    EXPECT_EQ((std::vector<std::string>{"client:invalid:80000001", "client:flag:1", "client:invalid:80000000",
                                        "client:counter:1"}),
              log().with("client:"));
}
