// The control interface's stub and a client on two service threads of one
// process; the client bases of the ODX update and selective-update services
// against their generated stubs.
#include "../../../../framework/model/tests/ModelTestSupport.hpp"

#include <interfaces/DSYSSwdlControlClientBase.hpp>
#include <interfaces/DSYSSwdlControlStub.hpp>
#include <interfaces/DSYSSwdlOdxfUpdClientBase.hpp>
#include <interfaces/DSYSSwdlOdxfUpdStub.hpp>
#include <interfaces/DSYSSwdlSelectiveUpdateClientBase.hpp>
#include <interfaces/DSYSSwdlSelectiveUpdateStub.hpp>

#include <transport/ZyDSITables.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

using modeltest::hex;
using modeltest::log;

namespace
{
typedef CZyComponentRegistry::CZyEntry SwdlEntry;
unsigned short const kSwdlSrv = 1, kSwdlCli = 2;

SwdlEntry const kSwdlEntries[] = {
    {"SwdlControlRoot.DSYSSwdlControl", CZyComponentAddress(kSwdlSrv, 1), 1, false, false, 1, 3, true, true, false,
     false},
    {"SwdlOdxfUpdate.DSYSSwdlOdxfUpd", CZyComponentAddress(kSwdlSrv, 2), 2, false, false, 0, 3, true, true, false,
     false},
    {"SelectiveUpdateHandler.DSYSSwdlSelectiveUpdate", CZyComponentAddress(kSwdlSrv, 3), 3, false, false, 1, 0, true,
     true, false, false},
    // stubs under roles that are not registered: their proxies stay unconnected
    {"Quiet.DSYSSwdlOdxfUpd", CZyComponentAddress(kSwdlSrv, 4), 4, false, false, 0, 3, true, false, false, false},
    {"Quiet.DSYSSwdlSelectiveUpdate", CZyComponentAddress(kSwdlSrv, 5), 5, false, false, 1, 0, true, false, false,
     false},
};
CZyComponentRegistry const kSwdlRegistry(kSwdlEntries, 5);
ZyApplication::SZyDSIConfig const kSwdlConfig = {nullptr, 0, nullptr, 0, 32767};

std::string errorText(DSYSSwdlControl::ErrorData const& e)
{
    return std::to_string(e.number1) + "/" + std::string(e.text1.getBuffer(), e.text1.getSize());
}

// Logs every request and both hook spellings in the order they run.
class CControlStub : public CDSYSSwdlControlStub
{
public:
    CControlStub() { sInstance.store(this); }
    ~CControlStub() override { sInstance.store(nullptr); }
    void requestStartUpdate(tZyUInt32 v) override { log().add("ctl:start:" + std::to_string(v)); }
    void requestStartUpdateWithContent(tZyUInt32 v, CZyBuffer const&) override
    {
        log().add("ctl:content:" + std::to_string(v));
    }
    void requestAbortUpdate() override { log().add("ctl:abort"); }
    void requestUpdateInfo(tZyUInt32 v) override { log().add("ctl:info:" + std::to_string(v)); }
    void requestCheckDependencies(tZyUInt32 v) override { log().add("ctl:deps:" + std::to_string(v)); }
    void requestFindUpdates() override { log().add("ctl:find"); }
    void firstNotificationSet(DSYSSwdlControl::UpdateIdEnum const& id) override
    {
        log().add("ctl:first:" + hex(id));
        CDSYSSwdlControlStub::firstNotificationSet(id);
    }
    void firstNotifcationSet(DSYSSwdlControl::UpdateIdEnum const& id) override { log().add("ctl:first2:" + hex(id)); }
    static std::atomic<CControlStub*> sInstance;
};
std::atomic<CControlStub*> CControlStub::sInstance(nullptr);

class COdxStub : public CDSYSSwdlOdxfUpdStub
{
public:
    COdxStub() { sInstance.store(this); }
    ~COdxStub() override { sInstance.store(nullptr); }
    void requestUpdate(tZyUInt32 v) override { log().add("odxs:update:" + std::to_string(v)); }
    void requestUpdateInfo(tZyUInt32 v) override { log().add("odxs:info:" + std::to_string(v)); }
    void requestCheckDependencies(tZyUInt32) override {}
    void requestRemoveUpdateMountpoint(CZyString const&) override {}
    void requestAddUpdateMountpoint(CZyString const& m) override
    {
        log().add("odxs:add:" + std::string(m.getBuffer(), m.getSize()));
    }
    static std::atomic<COdxStub*> sInstance;
};
std::atomic<COdxStub*> COdxStub::sInstance(nullptr);

class CSelectiveStub : public CDSYSSwdlSelectiveUpdateStub
{
public:
    CSelectiveStub() { sInstance.store(this); }
    ~CSelectiveStub() override { sInstance.store(nullptr); }
    void requestSelectiveUpdate(TZyVector<DSYSSwdlSelectiveUpdate::StringPair> const& pairs) override
    {
        log().add("sels:pairs:" + std::to_string(pairs.size()));
    }
    static std::atomic<CSelectiveStub*> sInstance;
};
std::atomic<CSelectiveStub*> CSelectiveStub::sInstance(nullptr);

// The stubs behind the roles that are never registered: any request that
// reached them would show.
class CQuietOdxStub : public CDSYSSwdlOdxfUpdStub
{
public:
    void requestUpdate(tZyUInt32) override { log().add("odxs:quiet"); }
    void requestUpdateInfo(tZyUInt32) override { log().add("odxs:quiet"); }
    void requestCheckDependencies(tZyUInt32) override { log().add("odxs:quiet"); }
    void requestRemoveUpdateMountpoint(CZyString const&) override { log().add("odxs:quiet"); }
    void requestAddUpdateMountpoint(CZyString const&) override { log().add("odxs:quiet"); }
};

class CQuietSelectiveStub : public CDSYSSwdlSelectiveUpdateStub
{
public:
    void requestSelectiveUpdate(TZyVector<DSYSSwdlSelectiveUpdate::StringPair> const&) override
    {
        log().add("sels:quiet");
    }
};

template <class Stub> class CSwdlHolder : public CZyComponent
{
public:
    Stub stub;
};
template <class Stub> CZyComponent* createSwdl()
{
    return new CSwdlHolder<Stub>;
}
CZyComponentMux::tCreator const kSwdlCreators[] = {nullptr,
                                                   &createSwdl<CControlStub>,
                                                   &createSwdl<COdxStub>,
                                                   &createSwdl<CSelectiveStub>,
                                                   &createSwdl<CQuietOdxStub>,
                                                   &createSwdl<CQuietSelectiveStub>};
CZyComponentMux::tCreator const kSwdlNone[] = {nullptr};

class CControlClient : public CDSYSSwdlControlClientBase
{
public:
    explicit CControlClient(std::string name) : CDSYSSwdlControlClientBase("SwdlControlRoot"), mName(std::move(name)) {}
    void componentConnected(CZyProxyBase&) override { log().add(mName + ":connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onMProgressInfoUpdate(DSYSSwdlControl::InfoData const& v, ZyServices::DataStateType const& s) override
    {
        log().add(mName + ":progress:" + std::to_string(v.state) + ":" + std::to_string(s));
    }
    void onMAvailableUpdateMountpointsUpdate(TZyVector<tZyUInt32> const& v, ZyServices::DataStateType const& s) override
    {
        log().add(mName + ":mounts:" + std::to_string(v.size()) + ":" + std::to_string(s));
    }
    void onIsActiveUpdate(bool const& v, ZyServices::DataStateType const& s) override
    {
        log().add(mName + ":active:" + std::to_string(v) + ":" + std::to_string(s));
    }
    void onMModuleProgressUpdate(DSYSSwdlControl::ErrorData const& v, ZyServices::DataStateType const& s) override
    {
        log().add(mName + ":module:" + errorText(v) + ":" + std::to_string(s));
    }
    void failed(int id, ZyServices::ResultType r)
    {
        log().add(mName + ":failed:" + std::to_string(id) + ":" + std::to_string(r) + ":" +
                  std::to_string(getLastSequenceNumber()));
    }
    void requestStartUpdateFailed(ZyServices::ResultType r) override { failed(0, r); }
    void requestStartUpdateWithContentFailed(ZyServices::ResultType r) override { failed(1, r); }
    void requestUpdateInfoFailed(ZyServices::ResultType r) override { failed(3, r); }
    void requestCheckDependenciesFailed(ZyServices::ResultType r) override { failed(4, r); }
    void requestFindUpdatesFailed(ZyServices::ResultType r) override { failed(5, r); }
    void responseUpdateResult(DSYSSwdlControl::ErrorData const& e) override
    {
        log().add(mName + ":result:" + errorText(e));
    }
    void responseUpdateInfo(DSYSSwdlControl::UpdateData const&) override { log().add(mName + ":info"); }
    void responseCheckDependencies(DSYSSwdlControl::UpdateData const&) override { log().add(mName + ":deps"); }
    void responseFindUpdates(tZyUInt8 v) override { log().add(mName + ":find:" + std::to_string(v)); }
    void responseInvalid(DSYSSwdlControl::UpdateIdEnum id) override { log().add(mName + ":invalid:" + hex(id)); }
    std::string mName;
};

class COdxClient : public CDSYSSwdlOdxfUpdClientBase
{
public:
    explicit COdxClient(char const* role) : CDSYSSwdlOdxfUpdClientBase(role) {}
    void componentConnected(CZyProxyBase&) override { log().add("odx:connected"); }
    void componentDisconnected(CZyProxyBase&) override { log().add("odx:disconnected"); }
    void onIsActiveUpdate(tZyUInt8 const& v, ZyServices::DataStateType const& s) override
    {
        log().add("odx:active:" + std::to_string(v) + ":" + std::to_string(s));
    }
    void onMProgressInfoUpdate(DSYSSwdlOdxfUpd::ProgressInfo const& v, ZyServices::DataStateType const& s) override
    {
        log().add("odx:progress:" + std::to_string(v.value1) + ":" + std::to_string(s));
    }
    void failed(int id, ZyServices::ResultType r)
    {
        log().add("odx:failed:" + std::to_string(id) + ":" + std::to_string(r));
    }
    void requestUpdateFailed(ZyServices::ResultType r) override { failed(0, r); }
    void requestUpdateInfoFailed(ZyServices::ResultType r) override { failed(1, r); }
    void requestCheckDependenciesFailed(ZyServices::ResultType r) override { failed(2, r); }
    void requestRemoveUpdateMountpointFailed(ZyServices::ResultType r) override { failed(3, r); }
    void requestAddUpdateMountpointFailed(ZyServices::ResultType r) override { failed(4, r); }
    void responseUpdateResult(DSYSSwdlControl::ErrorData const& e) override { log().add("odx:result:" + errorText(e)); }
    void responseUpdateInfo(DSYSSwdlControl::UpdateData const&) override
    {
        // the error belongs to another response
        mpProxy->getError();
        log().add("odx:info");
    }
    void responseInvalid(DSYSSwdlOdxfUpd::UpdateIdEnum id) override { log().add("odx:invalid:" + hex(id)); }
};

class CSelectiveClient : public CDSYSSwdlSelectiveUpdateClientBase
{
public:
    explicit CSelectiveClient(char const* role) : CDSYSSwdlSelectiveUpdateClientBase(role) {}
    void componentConnected(CZyProxyBase&) override { log().add("sel:connected"); }
    void componentDisconnected(CZyProxyBase&) override { log().add("sel:disconnected"); }
    void responseSelectiveUpdate(tZyUInt32 r) override { log().add("sel:result:" + std::to_string(r)); }
    void requestSelectiveUpdateFailed(ZyServices::ResultType r) override
    {
        log().add("sel:failed:" + std::to_string(r));
    }
    void responseInvalid(DSYSSwdlSelectiveUpdate::UpdateIdEnum id) override { log().add("sel:invalid:" + hex(id)); }
};

class SwdlClientsTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const srv = {kSwdlCreators, 6, CZyComponentAddress::invalid, kSwdlRegistry,
                                              &kSwdlConfig};
        modeltest::SServiceSetup const cli = {kSwdlNone, 1, CZyComponentAddress::invalid, kSwdlRegistry, &kSwdlConfig};
        ASSERT_EQ(kSwdlSrv, startServiceThread("EvA", srv));
        ASSERT_EQ(kSwdlCli, startServiceThread("EvB", cli));
        runIn(kSwdlCli,
              [this]
              {
                  mControl.reset(new CControlClient("ctlc"));
                  mOdx.reset(new COdxClient("SwdlOdxfUpdate"));
                  mSelective.reset(new CSelectiveClient("SelectiveUpdateHandler"));
              });
        ASSERT_TRUE(log().waitFor("ctlc:connected"));
        ASSERT_TRUE(log().waitFor("odx:connected"));
        ASSERT_TRUE(log().waitFor("sel:connected"));
        log().clear();
    }

    void TearDown() override
    {
        runIn(kSwdlCli,
              [this]
              {
                  mControl.reset();
                  mOdx.reset();
                  mSelective.reset();
              });
        joinServiceThread(kSwdlCli);
        joinServiceThread(kSwdlSrv);
        ModelTest::TearDown();
    }

    template <class Stub> void onSwdlStub(std::function<void(Stub&)> fn)
    {
        runIn(kSwdlSrv,
              [&]
              {
                  Stub* const stub = Stub::sInstance.load();
                  ASSERT_NE(nullptr, stub);
                  fn(*stub);
              });
    }
    void onControl(std::function<void(CControlStub&)> fn) { onSwdlStub<CControlStub>(fn); }
    CDSYSSwdlControlProxy& control() { return *mControl->getProxy(); }

    // Both threads have handled what was sent before, twice over.
    void settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(kSwdlSrv, [] {});
            runIn(kSwdlCli, [] {});
        }
    }

    std::unique_ptr<CControlClient> mControl;
    std::unique_ptr<COdxClient> mOdx;
    std::unique_ptr<CSelectiveClient> mSelective;
};
} // namespace

TEST_F(SwdlClientsTest, ControlStartRequestsShareOneAnswer)
{
    int start = 0, content = 0;
    runIn(kSwdlCli,
          [&]
          {
              start = control().requestStartUpdate(*mControl, 7);
              content = control().requestStartUpdateWithContent(*mControl, 8, CZyBuffer(3));
          });
    // busy under its own id 1, with its own sequence number
    ASSERT_TRUE(log().waitFor("ctlc:failed:1:517:" + std::to_string(content)));
    ASSERT_TRUE(log().waitFor("ctl:start:7"));
    onControl([](CControlStub& s) { s.responseUpdateResult(DSYSSwdlControl::ErrorData(3, "ok", 0, "")); });
    ASSERT_TRUE(log().waitFor("ctlc:result:3/ok"));
    EXPECT_TRUE(log().with("ctl:content").empty());
    EXPECT_GT(start, 0);

    // abort has no answer: never busy
    runIn(kSwdlCli,
          [&]
          {
              control().requestAbortUpdate();
              control().requestAbortUpdate();
          });
    ASSERT_TRUE(log().waitFor("ctl:abort", 2));
    settle();
    EXPECT_EQ(1u, log().with("ctlc:failed").size());
}

TEST_F(SwdlClientsTest, ControlAttributesAndHooks)
{
    runIn(kSwdlCli, [&] { mControl->notifyOn(DSYSSwdlControl::UPD_ID_mModuleProgress, true); });
    ASSERT_TRUE(log().waitFor("ctl:first2:c0000003"));
    // the correctly spelled hook runs first and calls the other
    EXPECT_EQ((std::vector<std::string>{"ctl:first:c0000003", "ctl:first2:c0000003"}), log().with("ctl:first"));
    settle();
    EXPECT_TRUE(log().with("ctlc:module").empty());
    onControl([](CControlStub& s) { s.setMModuleProgress(DSYSSwdlControl::ErrorData(5, "m", 0, "")); });
    ASSERT_TRUE(log().waitFor("ctlc:module:5/m:2"));

    // invalid: the listener is told, a new notify request is answered at once
    onControl([](CControlStub& s) { s.error(DSYSSwdlControl::UPD_ID_mModuleProgress); });
    ASSERT_TRUE(log().waitFor("ctlc:module:5/m:1"));
    runIn(kSwdlCli, [&] { mControl->notifyOn(DSYSSwdlControl::UPD_ID_mModuleProgress, false); });
    settle();
    runIn(kSwdlCli, [&] { mControl->notifyOn(DSYSSwdlControl::UPD_ID_mModuleProgress, true); });
    ASSERT_TRUE(log().waitFor("ctlc:module:5/m:1", 2));

    // equal progress is sent once, equal mount points every time
    runIn(kSwdlCli,
          [&]
          {
              mControl->notifyOn(DSYSSwdlControl::UPD_ID_mProgressInfo, true);
              mControl->notifyOn(DSYSSwdlControl::UPD_ID_mAvailableUpdateMountpoints, true);
          });
    settle();
    onControl(
        [](CControlStub& s)
        {
            DSYSSwdlControl::InfoData info;
            info.state = 4;
            info.list2.push_back(DSYSSwdlControl::NamedFlag("x", 1));
            s.setMProgressInfo(info);
            s.setMProgressInfo(info);
            TZyVector<tZyUInt32> mounts;
            mounts.push_back(1);
            s.setMAvailableUpdateMountpoints(mounts);
            s.setMAvailableUpdateMountpoints(mounts);
            info.state = 5;
            s.setMProgressInfo(info);
        });
    ASSERT_TRUE(log().waitFor("ctlc:progress:5:2"));
    ASSERT_TRUE(log().waitFor("ctlc:mounts:1:2", 2));
    EXPECT_EQ((std::vector<std::string>{"ctlc:progress:4:2", "ctlc:progress:5:2"}), log().with("ctlc:progress"));

    // a notify request beyond the four attributes is kept and not answered
    runIn(kSwdlCli, [&] { mControl->notifyOn(static_cast<DSYSSwdlControl::UpdateIdEnum>(0xC0000009u), true); });
    ASSERT_TRUE(log().waitFor("ctl:first2:c0000009"));
    settle();
    EXPECT_TRUE(log().with("ctlc:invalid").empty());
}

TEST_F(SwdlClientsTest, ControlErrorMap)
{
    using namespace DSYSSwdlControl;
    std::function<void()> const start = [this] { control().requestStartUpdate(*mControl, 1); };
    std::function<void()> const content = [this]
    { control().requestStartUpdateWithContent(*mControl, 2, CZyBuffer()); };
    std::function<void()> const info = [this] { control().requestUpdateInfo(*mControl, 3); };
    std::function<void()> const deps = [this] { control().requestCheckDependencies(*mControl, 4); };
    std::function<void()> const find = [this] { control().requestFindUpdates(*mControl); };
    auto notify = [this](UpdateIdEnum id) { return [this, id] { mControl->notifyOn(id, true); }; };
    struct
    {
        std::function<void()> before;
        UpdateIdEnum id;
        std::string seen;
    } const rows[] = {
        {start, UPD_ID_requestStartUpdate, "ctlc:failed:0:516"},
        {content, UPD_ID_requestStartUpdateWithContent, "ctlc:failed:1:516"},
        {info, UPD_ID_requestUpdateInfo, "ctlc:failed:3:516"},
        {deps, UPD_ID_requestCheckDependencies, "ctlc:failed:4:516"},
        {find, UPD_ID_requestFindUpdates, "ctlc:failed:5:516"},
        {start, UPD_ID_responseUpdateResult, "ctlc:invalid:80000000"},
        {info, UPD_ID_responseUpdateInfo, "ctlc:invalid:80000001"},
        {deps, UPD_ID_responseCheckDependencies, "ctlc:invalid:80000002"},
        {find, UPD_ID_responseFindUpdates, "ctlc:invalid:80000003"},
        {notify(UPD_ID_mProgressInfo), UPD_ID_mProgressInfo, "ctlc:progress:0:1"},
        {notify(UPD_ID_mAvailableUpdateMountpoints), UPD_ID_mAvailableUpdateMountpoints, "ctlc:mounts:0:1"},
        {notify(UPD_ID_isActive), UPD_ID_isActive, "ctlc:active:0:1"},
        {notify(UPD_ID_mModuleProgress), UPD_ID_mModuleProgress, "ctlc:module:0/:1"},
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE(hex(row.id));
        log().clear();
        runIn(kSwdlCli, row.before);
        settle();
        UpdateIdEnum const id = row.id;
        onControl([id](CControlStub& s) { s.error(id); });
        ASSERT_TRUE(log().waitFor(row.seen));
        // sent to the one listener: the next request is no longer busy
        settle();
        EXPECT_EQ(1u, log().with("ctlc:").size());
    }
}

TEST_F(SwdlClientsTest, OdxUpdateClientDispatch)
{
    using namespace DSYSSwdlOdxfUpd;
    int first = 0;
    runIn(kSwdlCli,
          [&]
          {
              first = mOdx->getProxy()->requestUpdate(*mOdx, 1);
              mOdx->getProxy()->requestUpdate(*mOdx, 2);
          });
    // busy and error name the request: the failure handler of request 0
    ASSERT_TRUE(log().waitFor("odx:failed:0:517"));
    EXPECT_GT(first, 0);
    onSwdlStub<COdxStub>([](COdxStub& s) { s.error(UPD_ID_requestUpdate); });
    ASSERT_TRUE(log().waitFor("odx:failed:0:516"));
    runIn(kSwdlCli, [&] { mOdx->getProxy()->requestUpdate(*mOdx, 3); });
    ASSERT_TRUE(log().waitFor("odxs:update:3"));
    onSwdlStub<COdxStub>([](COdxStub& s) { s.error(UPD_ID_responseUpdateResult); });
    ASSERT_TRUE(log().waitFor("odx:invalid:80000000"));

    // the mount-point requests have no answer and no listener
    runIn(kSwdlCli, [&] { mOdx->getProxy()->requestAddUpdateMountpoint("/fs/usb0"); });
    ASSERT_TRUE(log().waitFor("odxs:add:/fs/usb0"));

    runIn(kSwdlCli,
          [&]
          {
              mOdx->notifyOn(UPD_ID_isActive, true);
              mOdx->notifyOn(UPD_ID_mProgressInfo, true);
          });
    settle();
    onSwdlStub<COdxStub>(
        [](COdxStub& s)
        {
            s.setIsActive(1);
            s.setMProgressInfo(ProgressInfo(9, 1));
            s.error(UPD_ID_mProgressInfo);
        });
    ASSERT_TRUE(log().waitFor("odx:active:1:2"));
    ASSERT_TRUE(log().waitFor("odx:progress:9:2"));
    ASSERT_TRUE(log().waitFor("odx:progress:9:1"));

    // getters outside their response
    runIn(kSwdlCli, [&] { mOdx->getProxy()->requestUpdateInfo(*mOdx, 4); });
    ASSERT_TRUE(log().waitFor("odxs:info:4"));
    onSwdlStub<COdxStub>([](COdxStub& s) { s.responseUpdateInfo(DSYSSwdlControl::UpdateData()); });
    ASSERT_TRUE(log().waitFor("odx:info"));
    runIn(kSwdlCli, [&] { mOdx->getProxy()->getUpdateInfo(); });
    EXPECT_LE(1,
              fwtest::countSlog(world(), " CDSYSSwdlOdxfUpdProxy:: response or information parameter Error accessed"));
    EXPECT_LE(1, fwtest::countSlog(world(),
                                   " CDSYSSwdlOdxfUpdProxy:: response or information parameter UpdateInfo_NoResponse"));
}

TEST_F(SwdlClientsTest, SelectiveUpdateAnswerAndGetter)
{
    TZyVector<DSYSSwdlSelectiveUpdate::StringPair> pairs;
    pairs.push_back(DSYSSwdlSelectiveUpdate::StringPair("SELECTIVE", "1"));
    runIn(kSwdlCli, [&] { mSelective->getProxy()->requestSelectiveUpdate(*mSelective, pairs); });
    ASSERT_TRUE(log().waitFor("sels:pairs:1"));
    onSwdlStub<CSelectiveStub>([](CSelectiveStub& s) { s.responseSelectiveUpdate(1); });
    ASSERT_TRUE(log().waitFor("sel:result:1"));
    runIn(kSwdlCli, [&] { mSelective->getProxy()->getResult(); });
    EXPECT_LE(1, fwtest::countSlog(
                     world(), " CDSYSSwdlSelectiveUpdateProxy:: response or information parameter Result_NoResponse"));
    EXPECT_EQ(0, fwtest::countSlog(world(), "parameter Result accessed"));
}

TEST_F(SwdlClientsTest, RequestsWithoutConnectionAreNotSent)
{
    std::unique_ptr<COdxClient> odx;
    std::unique_ptr<CSelectiveClient> selective;
    runIn(kSwdlCli,
          [&]
          {
              odx.reset(new COdxClient("Quiet"));
              selective.reset(new CSelectiveClient("Quiet"));
          });
    settle();
    TZyVector<DSYSSwdlSelectiveUpdate::StringPair> pairs;
    runIn(kSwdlCli,
          [&]
          {
              EXPECT_EQ(-1, odx->getProxy()->requestUpdate(*odx, 1));
              EXPECT_EQ(-1, odx->getProxy()->requestUpdateInfo(*odx, 1));
              EXPECT_EQ(-1, odx->getProxy()->requestCheckDependencies(*odx, 1));
              odx->getProxy()->requestAddUpdateMountpoint("/x");
              odx->getProxy()->requestRemoveUpdateMountpoint("/x");
              EXPECT_EQ(-1, selective->getProxy()->requestSelectiveUpdate(*selective, pairs));
          });
    settle();
    EXPECT_TRUE(log().with("odxs:").empty());
    EXPECT_TRUE(log().with("sels:").empty());
    runIn(kSwdlCli,
          [&]
          {
              odx.reset();
              selective.reset();
          });
}
