// The generated framework classes of the optical drive interface: a stub in
// one service thread, a client base in another.
#include "../../../../framework/model/tests/ModelTestSupport.hpp"

#include <interfaces/DSYSOpticalDriveCtrlClientBase.hpp>
#include <interfaces/DSYSOpticalDriveCtrlStub.hpp>

#include <transport/ZyDSITables.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

using modeltest::hex;
using modeltest::log;
using namespace DSYSOpticalDriveCtrl;

namespace
{
typedef CZyComponentRegistry::CZyEntry Entry;
unsigned short const SRV = 1, CLI = 2;

Entry const kEntries[] = {
    {"GOptDriveIntCtrl.DSYSOpticalDriveCtrl", CZyComponentAddress(SRV, 1), 1, false, false, 3, 0, true, true, false,
     false},
};
CZyComponentRegistry const kRegistry(kEntries, 1);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};

// Logs every request; the test answers them.
class CDriveStub : public CDSYSOpticalDriveCtrlStub
{
public:
    CDriveStub() { sInstance.store(this); }
    ~CDriveStub() override { sInstance.store(nullptr); }
    void requestInsert(tZyInt32 slotPos, bool loadToPickup) override
    {
        log().add("stub:insert:" + std::to_string(slotPos) + ":" + std::to_string(loadToPickup));
    }
    void requestEject(tZyInt32 slotPos, bool loadToPickup, bool allowInsert) override
    {
        log().add("stub:eject:" + std::to_string(slotPos) + ":" + std::to_string(loadToPickup) + ":" +
                  std::to_string(allowInsert));
    }
    void requestSelect(tZyInt32 slotPos) override { log().add("stub:select:" + std::to_string(slotPos)); }
    void requestCloseDoor() override { log().add("stub:closeDoor"); }
    void requestSwitchDiode(bool on) override { log().add("stub:switchDiode:" + std::to_string(on)); }
    void requestSetDriveSpeed(SpeedMode speedMode) override
    {
        log().add("stub:setDriveSpeed:" + std::to_string(speedMode));
    }
    void requestAbort() override { log().add("stub:abort"); }
    void requestGetLaserOnTime() override { log().add("stub:getLaserOnTime"); }
    void requestStop() override { log().add("stub:stop"); }
    static std::atomic<CDriveStub*> sInstance;
};
std::atomic<CDriveStub*> CDriveStub::sInstance(nullptr);

class CHolder : public CZyComponent
{
public:
    CDriveStub stub;
};
CZyComponent* create()
{
    return new CHolder;
}
CZyComponentMux::tCreator const kServerCreators[] = {nullptr, &create};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

class CDriveClient : public CDSYSOpticalDriveCtrlClientBase
{
public:
    CDriveClient() : CDSYSOpticalDriveCtrlClientBase("GOptDriveIntCtrl") {}
    void componentConnected(CZyProxyBase&) override { log().add("cli:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseCloseDoor(Result result) override { log().add("cli:closeDoor:" + std::to_string(result)); }
    void responseGetLaserOnTime(Result result, LaserOnTime const& t) override
    {
        log().add("cli:laser:" + std::to_string(result) + ":" + std::to_string(t.dvdOnTime) + ":" +
                  std::to_string(t.bd_lp_OnTime));
    }
    void responseInvalid(UpdateIdEnum id) override { log().add("cli:invalid:" + hex(id)); }
    void onDriveInformationUpdate(DriveInformation const& value, ZyServices::DataStateType const& state) override
    {
        log().add("cli:drive:" + std::string(value.vendorId.getBuffer()) + ":" + std::to_string(state));
    }
    void processEvent(CDSYSOpticalDriveCtrlNotificationEvent const& n) override
    {
        log().add("cli:result:" + hex(n.mNotification.mUpdateId) + ":" + std::to_string(n.mNotification.mResult));
        CDSYSOpticalDriveCtrlClientBase::processEvent(n);
    }
};

class InterfaceMechanicsTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        modeltest::SServiceSetup const srv = {kServerCreators, 2, CZyComponentAddress::invalid, kRegistry, &kConfig};
        modeltest::SServiceSetup const cli = {kNoCreators, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(SRV, startServiceThread("EvA", srv));
        ASSERT_EQ(CLI, startServiceThread("EvB", cli));
        runIn(CLI, [this] { mClient.reset(new CDriveClient); });
        ASSERT_TRUE(log().waitFor("cli:connected"));
        log().clear();
    }

    void TearDown() override
    {
        runIn(CLI, [this] { mClient.reset(); });
        joinServiceThread(CLI);
        joinServiceThread(SRV);
        ModelTest::TearDown();
    }

    void onStub(std::function<void(CDriveStub&)> fn)
    {
        runIn(SRV,
              [&]
              {
                  CDriveStub* const stub = CDriveStub::sInstance.load();
                  ASSERT_NE(nullptr, stub);
                  fn(*stub);
              });
    }

    std::unique_ptr<CDriveClient> mClient;
};
} // namespace

// Each request waits for its own response id, the two out of line included:
// the error of that id answers it with RESULT_INVALID.
TEST_F(InterfaceMechanicsTest, RequestsWaitForTheirResponses)
{
    typedef std::function<int(CDSYSOpticalDriveCtrlProxy&, CDriveClient&)> tSend;
    struct SCase
    {
        tSend send;
        char const* seen;
        UpdateIdEnum response;
    } const cases[] = {
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestInsert(c, 3, true); }, "stub:insert:3:1",
         UPD_ID_responseInsert},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestEject(c, -2, false, true); },
         "stub:eject:-2:0:1", UPD_ID_responseEject},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestSelect(c, 4); }, "stub:select:4",
         UPD_ID_responseSelect},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestAbort(c); }, "stub:abort",
         UPD_ID_responseAbort},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestSetDriveSpeed(c, SPEEDMODE_HIGH); },
         "stub:setDriveSpeed:1", UPD_ID_responseSetDriveSpeed},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestSwitchDiode(c, true); },
         "stub:switchDiode:1", UPD_ID_responseSwitchDiode},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestCloseDoor(c); }, "stub:closeDoor",
         UPD_ID_responseCloseDoor},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestGetLaserOnTime(c); },
         "stub:getLaserOnTime", UPD_ID_responseGetLaserOnTime},
        {[](CDSYSOpticalDriveCtrlProxy& p, CDriveClient& c) { return p.requestStop(c); }, "stub:stop",
         UPD_ID_responseStop},
    };
    EXPECT_EQ(0x80000005u, static_cast<tZyUInt32>(UPD_ID_responseCloseDoor));
    EXPECT_EQ(0x80000006u, static_cast<tZyUInt32>(UPD_ID_responseSwitchDiode));
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.seen);
        log().clear();
        int sequence = -1;
        runIn(CLI, [&] { sequence = c.send(*mClient->getProxy(), *mClient); });
        EXPECT_GE(sequence, 0);
        ASSERT_TRUE(log().waitFor(c.seen));
        onStub([&](CDriveStub& s) { s.error(c.response); });
        ASSERT_TRUE(log().waitFor("cli:invalid:" + hex(c.response)));
        EXPECT_EQ(
            1u, log().with("cli:result:" + hex(c.response) + ":" + std::to_string(ZyServices::RESULT_INVALID)).size());
    }

    // Answers reach the requester with their values.
    log().clear();
    runIn(CLI, [&] { mClient->getProxy()->requestCloseDoor(*mClient); });
    ASSERT_TRUE(log().waitFor("stub:closeDoor"));
    onStub([](CDriveStub& s) { s.responseCloseDoor(RESULT_DRIVE_SLOT_EMPTY); });
    ASSERT_TRUE(log().waitFor("cli:closeDoor:3"));
    runIn(CLI, [&] { mClient->getProxy()->requestGetLaserOnTime(*mClient); });
    ASSERT_TRUE(log().waitFor("stub:getLaserOnTime"));
    onStub([](CDriveStub& s) { s.responseGetLaserOnTime(RESULT_SUCCESS, LaserOnTime(11, 12, 13, 14)); });
    ASSERT_TRUE(log().waitFor("cli:laser:0:11:14"));
}

TEST(InterfaceData, CountsAndTheRequestToResponseTable)
{
    ZyServices::SZyServiceInterfaceData const& data = createInterfaceData();
    EXPECT_EQ(9u, data.numRequests);
    EXPECT_EQ(9u, data.numResponses);
    EXPECT_EQ(8u, data.numAttributes);
    std::uint32_t const want[] = {0x80000000u, 0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u,
                                  0x80000006u, 0x80000005u, 0x80000007u, 0x80000008u};
    for (unsigned i = 0; i < 9u; ++i)
    {
        EXPECT_EQ(want[i], data.responseOfRequest[i]) << "request " << i;
    }
}

TEST_F(InterfaceMechanicsTest, ErrorOfAnAttributeInvalidatesItForItsListeners)
{
    DriveInformation drive;
    drive.vendorId = "VND";
    drive.driveType = DRIVETYPE_INT_SINGLE;
    // The stub's component is loaded by the first request to it.
    runIn(CLI, [&] { mClient->notifyOn(UPD_ID_driveInformation, true); });
    ASSERT_TRUE(fwtest::waitUntil([] { return CDriveStub::sInstance.load() != nullptr; }));
    onStub([&](CDriveStub& s) { s.setDriveInformation(drive); });
    ASSERT_TRUE(log().waitFor("cli:drive:VND:" + std::to_string(ZyServices::DATA_STATE_VALID)));
    onStub([](CDriveStub& s) { s.error(UPD_ID_driveInformation); });
    ASSERT_TRUE(log().waitFor("cli:drive:VND:" + std::to_string(ZyServices::DATA_STATE_INVALID)));
    EXPECT_EQ(1u, log()
                      .with("cli:result:" + hex(UPD_ID_driveInformation) + ":" +
                            std::to_string(ZyServices::RESULT_DATA_INVALID))
                      .size());
    EXPECT_EQ(515u, static_cast<unsigned>(ZyServices::RESULT_DATA_INVALID));
    EXPECT_EQ(513u, static_cast<unsigned>(ZyServices::RESULT_INVALID));
}

TEST_F(InterfaceMechanicsTest, StubVersion)
{
    runIn(CLI, [&] { mClient->notifyOn(UPD_ID_driveSpeed, true); });
    ASSERT_TRUE(fwtest::waitUntil([] { return CDriveStub::sInstance.load() != nullptr; }));
    runIn(SRV,
          []
          {
              CZyVersion const v = CDriveStub::sInstance.load()->getImplVersion();
              EXPECT_EQ(0, v.getMajor());
              EXPECT_EQ(1, v.getMinor());
              EXPECT_EQ(0, v.getPatch());
          });
    EXPECT_EQ(3, MAJOR_VERSION);
    EXPECT_EQ(0, MINOR_VERSION);
}
