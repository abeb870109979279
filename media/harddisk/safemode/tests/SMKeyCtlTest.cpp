// The safe-mode key's control: what counts as connected, the store request's
// bytes, the hand-over of a key write to the DSI thread, and which change-id
// updates reach the safe-mode service.
#include "DsiThread.hpp"
#include "ItcFixture.hpp"

#include <hddmgr_safemode/HMTimer.hpp>
#include <hddmgr_safemode/SMCommSysetKeyCtl.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>
#include <hddmgr_syset/HMSysetKeyAccess.hpp>

#include <svclink/DSIStream.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace
{

using namespace itc_test;
using plat::test::World;

class CConnRecorder : public ISMSysetKeyListener
{
public:
    void onSysetKeyDataChanged() override { ++changes; }
    void onSysetConnection(bool connected) override { reports.push_back(connected); }
    int changes = 0;
    std::vector<bool> reports;
};

TEST(SMKeyCtl, ConnectedNeedsTheStoreAndTheChangeIdSubscription)
{
    HMTCB tcb(false);
    CConnRecorder rec;
    CSMCommSysetKeyCtl ctl(tcb, rec);
    // The clients' callbacks as the DSI thread makes them; nothing is sent
    // while the clients are not connected.
    ctl.storeClient().componentConnected();
    ctl.getClient().componentConnected();
    ctl.storeClient().componentDisconnected();
    ctl.storeClient().componentConnected();
    ctl.getClient().componentDisconnected();
    EXPECT_EQ((std::vector<bool>{false, true, false, true, false}), rec.reports);
    // An invalid change id does not touch the page.
    ctl.getClient().onChangeIdUpdate(3, DSI::DataStateType(1));
    EXPECT_EQ(0, rec.changes);
}

TEST(SMKeyCtl, TheStoreRequestsBytes)
{
    struct
    {
        bool enabled;
        uint8_t value;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases)
    {
        DSYSSysetTypes::KeyValues keyValues;
        DSYSSysetTypes::DataVersion versions;
        CSMCommSysetKeyCtl::storeRequest(c.enabled, keyValues, versions);
        CDSIOStream s;
        DSYSSysetTypes::DSIWriteKeyValues(s, keyValues);
        DSYSSysetTypes::DSIWriteDataVersion(s, versions);
        const std::vector<uint8_t> want = {
            0x01,    0,    0,    0,    // one entry
            0x42,    0x30, 0x00, 0xF0, // 0xF0003042
            0x01,    0,    0,    0,    // the value as a buffer: one byte
            c.value, 0,                // and the pad to the next u16
            0x04,    0,    0x02, 0,    // mHbsdVersion, mAdjustVersion
            0x1E,    0x06, 0xFF, 0xFF, // mCbVersion 1566, 0xFFFF
        };
        EXPECT_EQ(want, std::vector<uint8_t>(s.getPayload(), s.getPayload() + s.getLength())) << c.enabled;
    }
}

class SMKeyCtlThreads : public ItcTest
{
};

TEST_F(SMKeyCtlThreads, AKeyWriteElsewhereWaitsForTheDsiThread)
{
    HMTCB tcb(false);
    CConnRecorder rec;
    CSMCommSysetKeyCtl ctl(tcb, rec);
    EXPECT_EQ(-1, ctl.setHDDSafeModeKey(true)); // no DSI thread: not sent
    EXPECT_EQ(1, logCount("WARNING: key not stored: no DSI thread"));
    dsm_test::CDsiThread dsi(tcb);
    ASSERT_TRUE(dsi.start());
    dsm_test::CHold* hold = new dsm_test::CHold;
    std::future<void> entered = hold->mEntered.get_future();
    std::promise<void>& release = hold->mRelease;
    ASSERT_TRUE(dsi.connection().enqueueGenericFunction(hold));
    entered.wait();
    std::atomic<bool> returned{false};
    int result = 0;
    std::thread caller(
        [&]
        {
            result = ctl.setHDDSafeModeKey(true);
            returned = true;
        });
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(0, logCount("[mHbsdVersion=4, mAdjustVersion=2, mCbVersion=1566] id=4026544194, dataSize=1"));
    release.set_value();
    caller.join();
    // Built on the DSI thread before the caller went on; the store is not
    // connected, so nothing went out.
    EXPECT_EQ(1, logCount("[mHbsdVersion=4, mAdjustVersion=2, mCbVersion=1566] id=4026544194, dataSize=1"));
    EXPECT_EQ(2, logCount("isEnabled=1, isServiceThreadCtx=0"));
    EXPECT_EQ(-1, result);
}

class SMKeyCtlService : public ItcTest
{
protected:
    void SetUp() override
    {
        ItcTest::SetUp();
        CHMSysetPageAccess::resetForTests();
        timers.reset(new CHMTimerService);
        ASSERT_EQ(0, CHMTCBController::instance().registerService(timers.get()));
        timers->start();
    }
    void TearDown() override
    {
        service.reset();
        timers.reset();
        CHMSysetPageAccess::resetForTests();
        ItcTest::TearDown();
    }
    void writePage(const std::string& item)
    {
        world.writeFile("local", "noblock", "");
        auto p = world.spawn("local", {World::binary("settings_pagewriter"), "/sysetpage", "/sysetpage-lock",
                                       world.nodeDir("local") + "/noblock", item});
        ASSERT_TRUE(p->expect("written"));
        ASSERT_EQ(0, p->wait());
    }
    // Waits until the service thread processed everything posted so far.
    void drain(int n)
    {
        service->postHddUnavailable();
        ASSERT_TRUE(waitUntil([&] { return logCount("Event processing: finished") >= n; }));
    }

    std::unique_ptr<CHMTimerService> timers;
    std::unique_ptr<CSMServiceImplLimited> service;
};

TEST_F(SMKeyCtlService, OnlyAChangedKeyReachesTheService)
{
    writePage("F0003042=00");
    const char* args[] = {"diskwardd"};
    service.reset(new CSMServiceImplLimited(1, const_cast<char* const*>(args), CSMServiceImplLimited::SOptions()));
    service->start(); // event 4 with DISABLED
    CSMCommSysetKeyCtl::CGetClient& get = service->keyControl().getClient();
    get.onChangeIdUpdate(7, DSI::DataStateType(2)); // the same value
    drain(2);
    EXPECT_EQ(1, logCount("Event processing: started [evCode=4]"));
    writePage("F0003042=01");
    get.onChangeIdUpdate(8, DSI::DataStateType(0)); // not valid: the page is not read
    get.onChangeIdUpdate(9, DSI::DataStateType(2));
    drain(4);
    EXPECT_EQ(2, logCount("Event processing: started [evCode=4]"));
    EXPECT_EQ(1, logCount("SAFEMODE_STATE_DISABLED -> SAFEMODE_STATE_ENABLED, listener 0x"));
    EXPECT_EQ(1, logCount("changeId=8, isValid=0"));
    // Routine reads are trace lines, below the internal kind's critical
    // severity that a run shows.
    int routine = 0;
    for (const plat::test::SlogRecord& r : world.slog("local"))
        if (r.text.find("changeId=") != std::string::npos ||
            r.text.find("SysetPageGet_getBuffer [") != std::string::npos)
        {
            ++routine;
            EXPECT_EQ(r.severity, 5) << r.text;
        }
    EXPECT_GE(routine, 4);
}

} // namespace
