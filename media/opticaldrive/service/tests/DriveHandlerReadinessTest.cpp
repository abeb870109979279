// The drive handler in "DCS1" with its generated loader-control client,
// a stand-in loader control in "DCS2" whose attributes the test sets, and
// the test's own open of the served path: when the records are ready.
#include <drivehandler/CSGDriveHandlerImpl.hpp>

#include <interfaces/SGDriveHandlerProxy.hpp>
#include <interfaces/SPLoaderControlDummyImpl.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <transport/ZyDSITables.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

namespace readiness
{
namespace
{
// Thread ids. DCS1 and LC are also the ids of the rows SetUp adds and the thread part of the
// addresses in kEntries, so the three places must change together; SetUp asserts that the started
// threads really got these ids.
unsigned short const STARTER = 1, DCS1 = 9, LC = 12;
// Given to the handler as resourceManagerName and opened by the test itself, so both sides must
// use this one string.
const char kPath[] = "/srv/zydrvT";

fwtest::CLineLog& readyLog()
{
    // Written from several service threads and read by the test thread. It outlives a single test,
    // which is why SetUp clears it.
    static fwtest::CLineLog log;
    return log;
}

// The loader control's attributes as the test sets them.
class CStandInLoaderControl : public CZyComponent, public CSPLoaderControlDummyImpl
{
public:
    // Publishes the component so that test lambdas running in the LC thread can reach it. They use
    // the pointer without a null check, so the component must exist before connection() is called.
    CStandInLoaderControl() { sInstance.store(this); }
    ~CStandInLoaderControl() override { sInstance.store(nullptr); }
    static CZyComponent* create() { return static_cast<CZyComponent*>(new CStandInLoaderControl); }
    // Leaves a log line and starts nothing, so the attributes change only when a test sets them.
    // SetUp takes the line as the sign that the handler's client has reached this component.
    void requestStart(SPLoaderControl::LoaderControlStartParams const&) override { readyLog().add("lc start"); }
    static inline std::atomic<CStandInLoaderControl*> sInstance{nullptr};
};

// Creates its proxy in the constructor and frees it in the destructor, so the object is both made
// and destroyed through runIn in the STARTER thread.
class CStarter : public IZyProxyConnectListener
{
public:
    CStarter() : mProxy(CSGDriveHandlerProxy::createProxy("DriveHandler", *this)) {}
    ~CStarter() override { mProxy->freeProxy(*this); }
    void componentConnected(CZyProxyBase&) override { readyLog().add("starter connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    CSGDriveHandlerProxy* mProxy;
};

// The second number of an address lines up with a slot of that thread's creator table: (DCS1, 1)
// with kHandlerCreators[1], (LC, 1) with kLcCreators[1].
CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"DriveHandler.SGDriveHandler", CZyComponentAddress(DCS1, 1), 1, false, false, 0, 0, false, true, false, false},
    {"DriveHandler.DSYSVersionInfoClient", CZyComponentAddress(DCS1, 2), 1, false, false, 1, 2, false, true, false,
     false},
    {"LoaderControl.SPLoaderControl", CZyComponentAddress(LC, 1), 1, false, false, 0, 5, true, true, false, false},
};
CZyComponentRegistry const kRegistry(kEntries, 3);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};
// Slot 0 is null in all three tables. Their lengths 3, 2 and 1 are repeated by hand in SetUp and
// must follow a change here.
CZyComponentMux::tCreator const kHandlerCreators[] = {nullptr, &CSGDriveHandlerImpl::create, nullptr};
CZyComponentMux::tCreator const kLcCreators[] = {nullptr, &CStandInLoaderControl::create};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

class DriveHandlerReadinessTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        auto rows = defaultRows();
        rows.push_back({"DCS1", DCS1, fwtest::defaultParam(), ""});
        rows.push_back({"PosixDeviceThread_DriveHandler", 10, fwtest::defaultParam(), ""});
        rows.push_back({"PosixDeviceThread", 11, fwtest::defaultParam(), "PosixDeviceThread_DriveHandler"});
        rows.push_back({"DCS2", LC, fwtest::defaultParam(), ""});
        bringUp(rows);
        // Must come before the threads start, or a line left by the previous test could satisfy
        // the waits below.
        readyLog().clear();
        fwtest::SServiceSetup const handler = {kHandlerCreators, 3, CZyComponentAddress::invalid, kRegistry, &kConfig};
        fwtest::SServiceSetup const lc = {kLcCreators, 2, CZyComponentAddress::invalid, kRegistry, &kConfig};
        fwtest::SServiceSetup const none = {kNoCreators, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(LC, startServiceThread("DCS2", lc));
        ASSERT_EQ(DCS1, startServiceThread("DCS1", handler));
        ASSERT_EQ(STARTER, startServiceThread("EvA", none));
        runIn(STARTER, [this] { mStarter.reset(new CStarter); });
        ASSERT_TRUE(readyLog().waitFor("starter connected"));
        SGDriveHandler::DriveHandlerStartParams params;
        params.libraryPath = CZyString("/lib/libdiscmech.so");
        params.resourceManagerName = CZyString(kPath);
        params.softwareVersion = CZyString("3.23");
        params.pollingPeriod = 100;
        // The lambda captures the local params by reference, which relies on runIn returning only
        // after the lambda has run.
        runIn(STARTER, [&] { mStarter->mProxy->requestStart(params); });
        ASSERT_TRUE(readyLog().waitFor("lc start"));
        // The path appears some time after the start request, so the open is retried. Each attempt
        // overwrites mFd; if none succeeds it stays negative and TearDown skips the close.
        ASSERT_TRUE(fwtest::waitUntil([&] { return (mFd = plat_open(kPath, O_RDWR)) >= 0; }));
        // Without state 1 the reads can fail with EIO for the missing connection, which would hide
        // the EAGAIN the tests look for.
        connection(1);
    }
    void TearDown() override
    {
        if (mFd >= 0)
            plat_close(mFd);
        // The proxy is freed in the thread that created it, while that thread still runs.
        runIn(STARTER, [this] { mStarter.reset(); });
        ServiceThreadTest::TearDown();
    }
    void flush()
    {
        // LC comes before DCS1 because an attribute travels that way: once LC has handled its
        // work, the notification is on its way to DCS1. The further rounds cover messages that
        // cause others.
        for (int round = 0; round < 3; ++round)
            for (unsigned short id : {LC, DCS1})
                runIn(id, [] {});
    }
    // The tests use 1 for connected and 4 for interrupted.
    void connection(uint32_t state)
    {
        runIn(LC, [state] { CStandInLoaderControl::sInstance.load()->setConnectionStatus(state); });
        flush();
    }
    // One loader info notification naming the parts of mask.
    void loaderInfo(uint32_t mask, uint32_t value = 5)
    {
        runIn(LC,
              [mask, value]
              {
                  ZyDrvLoaderInfo info;
                  // All four fields get the value whatever the mask says, so a part copied without
                  // its bit would show up in the reader's record.
                  info.mechanicalStatus = value;
                  info.doorStatus = value;
                  info.discStatus = value;
                  info.errorCode = value;
                  info.changeMask = mask;
                  CStandInLoaderControl::sInstance.load()->setLoaderInfo(info);
              });
        flush();
    }
    void driveInfo()
    {
        runIn(LC,
              []
              {
                  ZyDrvDriveInfoExtended d;
                  // Copies exactly the eight characters, without a terminating null. The tests
                  // check only whether the record can be read, not this text.
                  std::memcpy(d.productId, "DV-04FT1", 8);
                  CStandInLoaderControl::sInstance.load()->setDriveInfo(d);
              });
        flush();
    }
    int getLoaderInfo(ZyDrvLoaderInfo& info)
    {
        // The result is the error number itself, such as 0, EAGAIN or EIO, so callers compare it
        // directly and do not look at errno.
        return plat_devctl(mFd, int(DCMD_ZYDRV_GETLOADERINFO), &info, sizeof info, nullptr);
    }
    // Drops the record and gives back just the result code, as the tests ask only about readiness.
    int getDriveInfo()
    {
        ZyDrvDriveInfo d;
        return plat_devctl(mFd, int(DCMD_ZYDRV_GETDRIVEINFO), &d, sizeof d, nullptr);
    }

    std::unique_ptr<CStarter> mStarter;
    int mFd = -1;
};
} // namespace

// Ready with the fifth required part, in any order; door status and disc
// info are not required.
TEST_F(DriveHandlerReadinessTest, LoaderInfoIsReadyWithItsFiveParts)
{
    // Counting the required parts: error code 1, temperature 2, slot 3, disc status 4, mechanical
    // 5. The two door entries and the disc info add nothing, so the read first succeeds after the
    // eighth notification.
    std::vector<uint32_t> const order = {
        ZYDRV_CHANGED_DOOR_STATUS, ZYDRV_CHANGED_ERROR_CODE,  ZYDRV_CHANGED_DISC_INFO,   ZYDRV_CHANGED_TEMPERATURE_INFO,
        ZYDRV_CHANGED_SLOT_INFO,   ZYDRV_CHANGED_DOOR_STATUS, ZYDRV_CHANGED_DISC_STATUS, ZYDRV_CHANGED_MECHANICAL};
    ZyDrvLoaderInfo info;
    for (uint32_t mask : order)
    {
        // Asked before sending, so the last pass shows that four of the five parts are still not
        // enough.
        EXPECT_EQ(EAGAIN, getLoaderInfo(info)) << "before " << mask;
        loaderInfo(mask);
    }
    ASSERT_EQ(0, getLoaderInfo(info));
    EXPECT_EQ(5u, info.mechanicalStatus);
    // The answer carries this mask, not the bit of the notification that came last.
    EXPECT_EQ(uint32_t(ZYDRV_CURRENT_INFO), info.changeMask);
}

// Two bits at once copy nothing, yet count towards readiness.
TEST_F(DriveHandlerReadinessTest, TwoBitsAreRejectedButCount)
{
    // Both fields are sent as 6. Mechanical is one of the five required parts, so the four
    // single-bit records that follow complete the set although the 6 is not stored.
    loaderInfo(ZYDRV_CHANGED_MECHANICAL | ZYDRV_CHANGED_DOOR_STATUS, 6);
    for (uint32_t mask :
         {ZYDRV_CHANGED_DISC_STATUS, ZYDRV_CHANGED_SLOT_INFO, ZYDRV_CHANGED_TEMPERATURE_INFO, ZYDRV_CHANGED_ERROR_CODE})
        loaderInfo(mask, 1);
    ZyDrvLoaderInfo info;
    ASSERT_EQ(0, getLoaderInfo(info));
    // Zero also rules out the 1 that the later records carry in this field, since their masks name
    // other parts.
    EXPECT_EQ(0u, info.mechanicalStatus) << "the two-bit record copied nothing";
    EXPECT_EQ(0u, info.doorStatus);
    EXPECT_EQ(1u, info.discStatus);
}

// After state 4 the drive info waits for the next drive info, the loader
// info only for the next loader notification of any part.
TEST_F(DriveHandlerReadinessTest, InterruptedConnectionClearsUntilTheNextNotification)
{
    // Makes both records readable first, so that the later EAGAIN can only come from the
    // interruption.
    for (uint32_t mask : {ZYDRV_CHANGED_MECHANICAL, ZYDRV_CHANGED_DISC_STATUS, ZYDRV_CHANGED_SLOT_INFO,
                          ZYDRV_CHANGED_TEMPERATURE_INFO, ZYDRV_CHANGED_ERROR_CODE})
        loaderInfo(mask);
    driveInfo();
    ZyDrvLoaderInfo info;
    ASSERT_EQ(0, getLoaderInfo(info));
    ASSERT_EQ(0, getDriveInfo());

    connection(4);
    EXPECT_EQ(EIO, getLoaderInfo(info)) << "not connected";
    connection(1);
    // Being connected again does not bring the old records back.
    EXPECT_EQ(EAGAIN, getLoaderInfo(info));
    EXPECT_EQ(EAGAIN, getDriveInfo());
    // Door status is not among the five required parts, yet this one notification makes the record
    // readable: after an interruption the five are not collected anew. The mechanical status, 5
    // before, now reads 0.
    loaderInfo(ZYDRV_CHANGED_DOOR_STATUS, 2);
    ASSERT_EQ(0, getLoaderInfo(info));
    EXPECT_EQ(2u, info.doorStatus);
    EXPECT_EQ(0u, info.mechanicalStatus) << "the parts not received again read as zero";
    // The loader notification has no effect on the drive info, which has its own readiness.
    EXPECT_EQ(EAGAIN, getDriveInfo());
    driveInfo();
    EXPECT_EQ(0, getDriveInfo());
}
} // namespace readiness
