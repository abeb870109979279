// The manager's start-up and stop on a real connection: the configuration
// check, the DSI thread's start handshake, the attachments, and the shutdown
// notice only to the entries marked for it.
#include <hddmgr_dsi/DSIServiceImpl.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/DSIThread.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{

using namespace NHDDMgrDSI;
typedef std::vector<std::string> Lines;

class CRecordingService : public IDSIServiceImpl
{
public:
    CRecordingService(const char* name, uint32_t notify) : IDSIServiceImpl(notify), mName(name) {}
    void sendInternalEvent(int type, void*) override { add("send " + std::to_string(type)); }
    void postInternalEvent(int type, void*) override { add("post " + std::to_string(type)); }
    bool attach(CDSIConnection&) override
    {
        add("attach");
        return true;
    }
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(mName + " " + s);
    }
    Lines take()
    {
        std::lock_guard<std::mutex> g(mutex);
        Lines out;
        out.swap(calls);
        return out;
    }

    std::string mName;
    std::mutex mutex;
    Lines calls;
};

SDSIManagerConfig fullConfig()
{
    static const SHDDMgrInitialValues values;
    static const SHDDMgrDebugInitialValues debugValues;
    SDSIManagerConfig c;
    c.hddMgrRole = c.hddMgrDebugRole = c.hddMgrDiagRole = c.onOffRole = c.versionInfoClientRole =
        c.errorMemoryAppClientRole = "HDDMgr";
    c.usedErrorMemoryRole = "ErrorMemory";
    c.hddMgrValues = &values;
    c.hddMgrDebugValues = &debugValues;
    return c;
}

class DSIManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        CHDDMgrDSIManager::resetForTests();
        for (int i = 0; i < INTERFACE_CNT; ++i)
            CDSIServices::registerService(i, nullptr);
    }
    void TearDown() override
    {
        stopDSIThread();
        for (int i = 0; i < INTERFACE_CNT; ++i)
            CDSIServices::registerService(i, nullptr);
        CHDDMgrDSIManager::resetForTests();
        HMCommon::setVerbosity(1);
    }
    plat::test::World world;
};

TEST_F(DSIManager, AMissingFieldIsRefusedAndCreatesNothing)
{
    const char* SDSIManagerConfig::*roles[] = {&SDSIManagerConfig::hddMgrRole,
                                               &SDSIManagerConfig::hddMgrDebugRole,
                                               &SDSIManagerConfig::hddMgrDiagRole,
                                               &SDSIManagerConfig::onOffRole,
                                               &SDSIManagerConfig::versionInfoClientRole,
                                               &SDSIManagerConfig::usedErrorMemoryRole,
                                               &SDSIManagerConfig::errorMemoryAppClientRole};
    for (auto role : roles)
    {
        SDSIManagerConfig c = fullConfig();
        c.*role = nullptr;
        EXPECT_EQ(CHDDMgrDSIManager::init(c), 22);
        EXPECT_EQ(CHDDMgrDSIManager::connection(), nullptr);
        for (int i = 0; i < INTERFACE_CNT; ++i)
            EXPECT_EQ(CDSIServices::service(i), nullptr);
    }
    SDSIManagerConfig c = fullConfig();
    c.hddMgrValues = nullptr;
    EXPECT_EQ(CHDDMgrDSIManager::init(c), 22);
    EXPECT_EQ(CHDDMgrDSIManager::connection(), nullptr);
    EXPECT_EQ(hddmgr_test::logCount(world, "Rolenames of SI implemented by HddMgr"), 0);
    EXPECT_EQ(CHDDMgrDSIManager::init(fullConfig()), 0);
    EXPECT_NE(CHDDMgrDSIManager::connection(), nullptr);
    // The three servers; the other entries join with their programs.
    for (int i = 0; i < INTERFACE_CNT; ++i)
        EXPECT_EQ(CDSIServices::service(i) != nullptr, i <= INTERFACE_HDDMGR_DIAG) << i;
    EXPECT_EQ(hddmgr_test::logCount(world, "DSYSErrorMemoryAppClient SI : <ErrorMemory>"), 1);
}

TEST_F(DSIManager, StartAttachesTheServicesAndStopNotifiesTheMarkedOnes)
{
    CRecordingService holder("holder", 1);
    CRecordingService other("other", 0);
    CDSIServices::registerService(INTERFACE_ONOFF, &other); // init fills 0 to 2 itself
    CDSIServices::registerService(INTERFACE_PERSISTENCE, &holder);
    ASSERT_EQ(CHDDMgrDSIManager::init(fullConfig()), 0);
    ASSERT_EQ(CHDDMgrDSIManager::startDSI(), 0);
    EXPECT_GE(hddmgr_test::logCount(world, "DSIStartup: Initialization callback"), 1);
    EXPECT_GE(hddmgr_test::logCount(world, "DSIStartup: Completed"), 1);
    EXPECT_EQ(other.take(), (Lines{"other attach"}));
    EXPECT_EQ(holder.take(), (Lines{"holder attach"}));
    EXPECT_EQ(stopDSIThread(), 0); // the loop ended: the thread was joined
    EXPECT_EQ(holder.take(), (Lines{"holder send 5"}));
    EXPECT_EQ(other.take(), Lines{});
    EXPECT_EQ(hddmgr_test::logCount(world, "DSI connection closed with code 0"), 1);
    // Stopped: nothing goes out any more.
    NHddMgrGeneral::publishAttribute(ATTR_TEMPERATURE, 5);
    NHddMgrGeneral::triggerService(0);
    EXPECT_EQ(other.take(), Lines{});
    EXPECT_EQ(holder.take(), Lines{});
    EXPECT_EQ(stopDSIThread(), 22); // no started thread
}

} // namespace
