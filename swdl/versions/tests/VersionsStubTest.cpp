// The generated version-info and version-manager stubs in one service
// thread, their clients in others: busy answers, the error operation and
// the VersionsReady attribute, as tables of event and state against the
// answer that reaches the client.
#include <interfaces/DSYSReleaseKeeperClientBase.hpp>
#include <interfaces/DSYSReleaseKeeperStub.hpp>
#include <interfaces/DSYSVersionInfoClientClientBase.hpp>
#include <interfaces/DSYSVersionInfoClientStub.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <model/ZyComponent.hpp>

#include <transport/ZyDSITables.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace VI = DSYSVersionInfoClient;
namespace RK = DSYSReleaseKeeper;
fwtest::CLineLog& stubLog()
{
    static fwtest::CLineLog log;
    return log;
}

std::string answerText(char const* who, int result, std::uint32_t updateId)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %d %x", who, result, static_cast<unsigned>(updateId));
    return text;
}

unsigned short const STUBS = 1, CLIENT_A = 2, CLIENT_B = 3, CLIENT_C = 4;

// Holds every request; the test answers.
class CHeldVersionInfoStub : public CDSYSVersionInfoClientStub
{
public:
    void requestVersionList() override { stubLog().add("vi request"); }
};
class CHeldReleaseKeeperStub : public CDSYSReleaseKeeperStub
{
public:
    void requestVersion(CZyString const&) override { stubLog().add("rk request 0"); }
    void requestVersionList() override { stubLog().add("rk request 1"); }
};
// Each stub in a component of its own.
template <class Stub> class TStubComponent : public CZyComponent
{
public:
    TStubComponent() { sInstance.store(&stub); }
    ~TStubComponent() override { sInstance.store(nullptr); }
    static CZyComponent* create() { return new TStubComponent; }
    Stub stub;
    static inline std::atomic<Stub*> sInstance{nullptr};
};
// The stubs made so far (a component is made on first use).
struct CStubsComponent
{
    CHeldVersionInfoStub* vi;
    CHeldReleaseKeeperStub* rk;
};

// Each answer as "<who> <result> <update id>" (the update id as it reached
// the client), the ready value as "rk ready <value> <state>".
class CViClient : public CDSYSVersionInfoClientClientBase
{
public:
    CViClient() : CDSYSVersionInfoClientClientBase("Vi") {}
    void componentConnected(CZyProxyBase&) override { stubLog().add("vi connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void processEvent(CDSYSVersionInfoClientNotificationEvent const& n) override
    {
        stubLog().add(answerText("vi", n.mNotification.mResult, n.mNotification.mUpdateId));
    }
};
class CRkClient : public CDSYSReleaseKeeperClientBase
{
public:
    explicit CRkClient(std::string name) : CDSYSReleaseKeeperClientBase("Rk"), mName(std::move(name)) {}
    void componentConnected(CZyProxyBase&) override { stubLog().add(mName + " connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void processEvent(CDSYSReleaseKeeperNotificationEvent const& n) override
    {
        stubLog().add(answerText(mName.c_str(), n.mNotification.mResult, n.mNotification.mUpdateId));
        CDSYSReleaseKeeperClientBase::processEvent(n);
    }
    void onVersionsReadyUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override
    {
        stubLog().add(mName + " ready " + std::to_string(value) + " " + std::to_string(state));
    }

private:
    std::string mName;
};

CZyComponentRegistry::CZyEntry const kStubEntries[] = {
    {"Vi.DSYSVersionInfoClient", CZyComponentAddress(STUBS, 1), 1, false, false, 1, 2, true, true, false, false},
    {"Rk.DSYSReleaseKeeper", CZyComponentAddress(STUBS, 2), 2, false, false, 1, 0, true, true, false, false},
};
CZyComponentRegistry const kStubRegistry(kStubEntries, 2);
ZyApplication::SZyDSIConfig const kStubConfig = {nullptr, 0, nullptr, 0, 32767};
CZyComponentMux::tCreator const kStubCreators[] = {nullptr, &TStubComponent<CHeldVersionInfoStub>::create,
                                                   &TStubComponent<CHeldReleaseKeeperStub>::create};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

class VersionsStubTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        stubLog().clear();
        fwtest::SServiceSetup const stubs = {kStubCreators, 3, CZyComponentAddress::invalid, kStubRegistry,
                                             &kStubConfig};
        fwtest::SServiceSetup const none = {kNoCreators, 1, CZyComponentAddress::invalid, kStubRegistry, &kStubConfig};
        ASSERT_EQ(STUBS, startServiceThread("EvA", stubs));
        ASSERT_EQ(CLIENT_A, startServiceThread("EvB", none));
        ASSERT_EQ(CLIENT_B, startServiceThread("EvC", none));
        ASSERT_EQ(CLIENT_C, startServiceThread("EvD", none));
        runIn(STUBS,
              []
              {
                  CZyComponentMux::setInterfaceRegistration(0, true);
                  CZyComponentMux::setInterfaceRegistration(1, true);
              });
    }
    void TearDown() override
    {
        runIn(CLIENT_A, [this] { mVi.reset(); });
        for (std::size_t i = 0; i < mRk.size(); ++i)
        {
            runIn(static_cast<unsigned short>(CLIENT_A + i), [this, i] { mRk[i].reset(); });
        }
        ServiceThreadTest::TearDown();
        stubLog().clear();
    }
    void onStubs(std::function<void(CStubsComponent&)> fn)
    {
        runIn(STUBS,
              [&]
              {
                  CHeldVersionInfoStub* const vi = TStubComponent<CHeldVersionInfoStub>::sInstance.load();
                  CHeldReleaseKeeperStub* const rk = TStubComponent<CHeldReleaseKeeperStub>::sInstance.load();
                  CStubsComponent c{vi, rk};
                  fn(c);
              });
    }
    // Every thread handled what was sent before, twice over.
    void flush()
    {
        for (int round = 0; round < 3; ++round)
        {
            for (unsigned short id : {STUBS, CLIENT_A, CLIENT_B, CLIENT_C})
            {
                runIn(id, [] {});
            }
        }
    }
    // The answers that came since the last call.
    std::vector<std::string> answers(char const* who)
    {
        flush();
        std::vector<std::string> const all = stubLog().with(std::string(who) + " 5");
        std::vector<std::string> fresh(all.begin() + static_cast<long>(mSeen[who]), all.end());
        mSeen[who] = all.size();
        return fresh;
    }
    CRkClient& rkClient(std::size_t i)
    {
        if (mRk.size() <= i)
        {
            mRk.resize(i + 1);
        }
        if (!mRk[i])
        {
            std::string const name = "rk" + std::to_string(i);
            runIn(static_cast<unsigned short>(CLIENT_A + i), [this, i, name] { mRk[i].reset(new CRkClient(name)); });
            EXPECT_TRUE(stubLog().waitFor(name + " connected"));
        }
        return *mRk[i];
    }

    std::unique_ptr<CViClient> mVi;
    std::vector<std::unique_ptr<CRkClient>> mRk;
    std::map<std::string, std::size_t> mSeen;
};
} // namespace

TEST_F(VersionsStubTest, VersionInfoBusyAndErrors)
{
    runIn(CLIENT_A, [this] { mVi.reset(new CViClient); });
    ASSERT_TRUE(stubLog().waitFor("vi connected"));
    auto request = [this] { runIn(CLIENT_A, [this] { EXPECT_GT(mVi->getProxy()->requestVersionList(*mVi), 0); }); };
    struct SStep
    {
        char const* what;
        int requests;                                    // sent by the client first
        std::function<void(CHeldVersionInfoStub&)> stub; // then done by the stub
        std::vector<std::string> answers;
    };
    VI::tVersionInfoList one;
    one.push_back(VI::SVersionInfoEntry(CZyString("IFS"), CZyString("1.0"), VI::VT_HWID_INTERNAL));
    std::vector<SStep> const steps = {
        {"a second request while one is pending is busy under the request id", 2, nullptr, {"vi 517 0"}},
        {"the pending one is still answered",
         0,
         [&](CHeldVersionInfoStub& s) { s.responseVersionList(one); },
         {"vi 512 80000000"}},
        {"error of the request id: a request error",
         1,
         [](CHeldVersionInfoStub& s) { s.error(VI::UPD_ID_requestVersionList); },
         {"vi 516 0"}},
        {"error of the response id: the list invalid",
         1,
         [](CHeldVersionInfoStub& s) { s.error(VI::UPD_ID_responseVersionList); },
         {"vi 513 80000000"}},
        {"ids the interface does not have send nothing",
         1,
         [](CHeldVersionInfoStub& s)
         {
             s.error(static_cast<VI::UpdateIdEnum>(1u));
             s.error(static_cast<VI::UpdateIdEnum>(0x80000001u));
             s.error(static_cast<VI::UpdateIdEnum>(0xC0000000u));
         },
         {}},
        {"and leave the pending request to its answer",
         0,
         [&](CHeldVersionInfoStub& s) { s.responseVersionList(one); },
         {"vi 512 80000000"}},
    };
    for (SStep const& step : steps)
    {
        SCOPED_TRACE(step.what);
        for (int i = 0; i < step.requests; ++i)
        {
            request();
        }
        flush();
        if (step.stub)
        {
            onStubs(
                [&](CStubsComponent& c)
                {
                    ASSERT_NE(nullptr, c.vi);
                    step.stub(*c.vi);
                });
        }
        EXPECT_EQ(step.answers, answers("vi"));
    }
}

TEST_F(VersionsStubTest, ReleaseKeeperBusyAndErrors)
{
    CRkClient& client = rkClient(0);
    struct SStep
    {
        char const* what;
        std::vector<int> requests; // request ids sent first
        std::function<void(CHeldReleaseKeeperStub&)> stub;
        std::vector<std::string> answers;
    };
    std::vector<SStep> const steps = {
        {"a second list request while one is served is busy under its request id", {1, 1}, nullptr, {"rk0 517 1"}},
        {"error 1: a request error to the list's requester",
         {},
         [](CHeldReleaseKeeperStub& s) { s.error(RK::UPD_ID_requestVersionList); },
         {"rk0 516 1"}},
        {"error 0: a request error to the version's requester",
         {0},
         [](CHeldReleaseKeeperStub& s) { s.error(RK::UPD_ID_requestVersion); },
         {"rk0 516 0"}},
        {"error 0x80000000: the version invalid",
         {0},
         [](CHeldReleaseKeeperStub& s) { s.error(RK::UPD_ID_responseVersion); },
         {"rk0 513 80000000"}},
        {"error 0x80000001: the list invalid",
         {1},
         [](CHeldReleaseKeeperStub& s) { s.error(RK::UPD_ID_responseVersionList); },
         {"rk0 513 80000001"}},
        {"an unknown item answers an empty version",
         {0},
         [](CHeldReleaseKeeperStub& s) { s.responseVersion(CZyString("")); },
         {"rk0 512 80000000"}},
    };
    for (SStep const& step : steps)
    {
        SCOPED_TRACE(step.what);
        for (int id : step.requests)
        {
            runIn(CLIENT_A,
                  [&]
                  {
                      int const sequence = id == 0 ? client.getProxy()->requestVersion(client, CZyString("IFS"))
                                                   : client.getProxy()->requestVersionList(client);
                      EXPECT_GT(sequence, 0);
                  });
        }
        flush();
        if (step.stub)
        {
            onStubs(
                [&](CStubsComponent& c)
                {
                    ASSERT_NE(nullptr, c.rk);
                    step.stub(*c.rk);
                });
        }
        EXPECT_EQ(step.answers, answers("rk0"));
    }
}

TEST_F(VersionsStubTest, VersionsReadyListenersByState)
{
    // Each step: what the stub does, then which client subscribes, and the
    // ready lines that reach each client ("rk<i> ready <value> <state>").
    struct SStep
    {
        char const* what;
        std::function<void(CHeldReleaseKeeperStub&)> stub;
        int subscriber; // -1: none
        std::vector<std::string> lines;
    };
    std::vector<SStep> const steps = {
        {"a listener gets nothing while the value was never set", nullptr, 0, {}},
        {"false twice sends one notification",
         [](CHeldReleaseKeeperStub& s)
         {
             s.updateVersionsReady(false);
             s.updateVersionsReady(false);
         },
         -1,
         {"rk0 ready 0 2"}},
        {"true is stored as 1", [](CHeldReleaseKeeperStub& s) { s.updateVersionsReady(true); }, -1, {"rk0 ready 1 2"}},
        {"a new listener after a true value gets 1 at once", nullptr, 1, {"rk1 ready 1 2"}},
        {"invalidated: every listener hears it",
         [](CHeldReleaseKeeperStub& s) { s.error(RK::UPD_ID_VersionsReady); },
         -1,
         {"rk0 ready 1 1", "rk1 ready 1 1"}},
        {"a new listener of an invalid value gets DATA_INVALID at once", nullptr, 2, {"rk2 ready 0 1"}},
    };
    std::size_t seen = 0;
    for (SStep const& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.stub)
        {
            onStubs(
                [&](CStubsComponent& c)
                {
                    ASSERT_NE(nullptr, c.rk);
                    step.stub(*c.rk);
                });
        }
        if (step.subscriber >= 0)
        {
            CRkClient& client = rkClient(static_cast<std::size_t>(step.subscriber));
            runIn(static_cast<unsigned short>(CLIENT_A + step.subscriber),
                  [&] { client.notifyOn(RK::UPD_ID_VersionsReady, true); });
        }
        flush();
        std::vector<std::string> const all = stubLog().with("rk");
        std::vector<std::string> ready;
        for (std::string const& l : all)
        {
            if (l.find(" ready ") != std::string::npos)
            {
                ready.push_back(l);
            }
        }
        std::vector<std::string> fresh(ready.begin() + static_cast<long>(seen), ready.end());
        seen = ready.size();
        std::sort(fresh.begin(), fresh.end()); // clients in other threads
        EXPECT_EQ(step.lines, fresh);
    }
    // The wire value of the last answers: DATA_OK 514 and DATA_INVALID 515.
    std::vector<std::string> const results = stubLog().with("rk0 51");
    EXPECT_EQ(std::vector<std::string>({"rk0 514 c0000000", "rk0 514 c0000000", "rk0 515 c0000000"}), results);
}
