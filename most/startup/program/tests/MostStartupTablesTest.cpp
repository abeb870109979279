// The generated start-up tables of most, read in the test process as the
// framework reads them: thread parameters asked from a component's info,
// the component-info map, the service address table and the process tables.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyWatchdogConfig.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using fwtest::FrameworkTest;

namespace
{
std::uint32_t const kPower = 0x00010000u, kBridge = 0x00020000u, kSubSystem = 0x00030000u;

class MostStartupTables : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        ZyStartup::installComponentInfos();
    }

    // The parameters of a thread asked by the component of the reference,
    // in a thread of its context: this one (0, as MOSTThread) or the
    // fixture's fifth event thread (5, as DSISend).
    CZyThreadParam const* paramFor(std::uint32_t reference, char const* name)
    {
        unsigned short const context = static_cast<unsigned short>(reference);
        if (context == 5 && mSender == CZyThread::INVALID_CONTEXT_ID)
            mSender = startEventThread("EvE");
        EXPECT_TRUE(context == 0 || context == mSender) << context;
        CZyThreadParam const* param = nullptr;
        runIn(context,
              [&]
              {
                  CZyComponentReferenceSingleton::setComponentReference(reference);
                  param = ZySystemConfig::getThreadParam(name);
              });
        return param;
    }

    unsigned short mSender = CZyThread::INVALID_CONTEXT_ID;
};

TEST_F(MostStartupTables, ThreadParametersFollowTheAskingComponent)
{
    struct SCase
    {
        std::uint32_t reference;
        char const* name;
        unsigned short contextId;
        std::uint32_t watchdog;
        int priority;
        std::uint32_t componentReference;
    } const cases[] = {
        {kSubSystem, "NalThread", 2, 60000, 12, kSubSystem},
        // The INIC's IPC threads have the highest priority of the process.
        {kSubSystem, "IpcProtocolRxThread", 3, 60000, 21, kSubSystem},
        {kSubSystem, "IpcProtocolTxThread", 4, 60000, 21, kSubSystem},
        {kBridge, "CDSYSMOSTServerDSIIPCBridgeStubIPCThread", 1, 0, 12, kBridge},
        // The sender thread's info registers its receivers.
        {0xFFFF0005u, "DSIReceive", 6, 60000, 10, 0xFFFF0005u},
        {0xFFFF0005u, "DSIIPCReceive", 8, 60000, 10, 0xFFFF0005u},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CZyThreadParam const* const p = paramFor(c.reference, c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.contextId, p->getContextID());
        EXPECT_EQ(c.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(c.priority, p->getPriority());
        EXPECT_EQ(c.componentReference, p->getComponentReference());
        EXPECT_EQ(-1, p->getPartitionId());
    }
    CZyComponentInfo const* const sub = CZyComponentInfo::getComponentInfo(kSubSystem);
    EXPECT_STREQ("NalThread_MOSTSubSystem", sub->getMappedWorkerThreadName("NalThread"));
    EXPECT_STREQ("IpcProtocolRxThread_MOSTSubSystem", sub->getMappedWorkerThreadName("IpcProtocolRxThread"));
    EXPECT_STREQ("IpcProtocolTxThread_MOSTSubSystem", sub->getMappedWorkerThreadName("IpcProtocolTxThread"));
}

TEST_F(MostStartupTables, AThreadTheAskingComponentDoesNotRegisterIsRefused)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    // The power component's info registers no thread.
    EXPECT_EQ(nullptr, paramFor(kPower, "NalThread"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component MOSTPower could not create thread NalThread"));
    // Nor does the sub-system's take a thread of the framework's.
    EXPECT_EQ(nullptr, paramFor(kSubSystem, "MOSTThread"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component MOSTSubSystem could not create thread MOSTThread"));
}

TEST_F(MostStartupTables, ComponentInfosByKeyWithTheirRoleMappings)
{
    ASSERT_NE(nullptr, CZyComponentInfo::spMap);
    EXPECT_STREQ("MOSTSubSystem", CZyComponentInfo::getComponentInfo(kSubSystem)->getName());
    EXPECT_STREQ("DSISend", CZyComponentInfo::getComponentInfo(0xFFFF0005u)->getName());
    std::vector<std::string> names;
    std::vector<std::uint32_t> keys;
    CZyComponentInfo::tInfoMap const& map = *CZyComponentInfo::spMap;
    for (std::size_t i = 0; i < map.size(); ++i)
    {
        keys.push_back(map[i].first);
        names.push_back(map[i].second->getName());
    }
    EXPECT_EQ((std::vector<std::string>{"MOSTPower", "DSYSMOSTServerDSIIPCBridgeStubSGW", "MOSTSubSystem", "DSISend",
                                        "Orvexv2", "Bootstrap"}),
              names);
    EXPECT_EQ((std::vector<std::uint32_t>{65536u, 0x00020000u, 0x00030000u, 0xFFFF0005u, 0xFFFF0009u, 0xFFFF7FFFu}),
              keys);

    // Each role of the sub-system occurs once: only the bare names are entered.
    CZyComponentInfo const* const sub = CZyComponentInfo::getComponentInfo(kSubSystem);
    EXPECT_STREQ("DSYSMOSTServerDSIIPCBridgeStubSGW", sub->getMappedComponentName("DSIBridgeSGW"));
    EXPECT_STREQ("MOSTSubSystemServer", sub->getMappedComponentName("MOSTSubSystem"));
    EXPECT_STREQ("MOSTSubSystemServer", sub->getMappedComponentName("NetworkManagementProvider"));
    EXPECT_STREQ("MOSTSubSystem.MOSTSubSystemServer", sub->getMappedComponentName("MOSTSubSystem.MOSTSubSystemServer"));
    // The other components keep the names they ask for.
    EXPECT_STREQ("MOSTSubSystem", CZyComponentInfo::getComponentInfo(kPower)->getMappedComponentName("MOSTSubSystem"));

    struct SAllowed
    {
        std::uint32_t key;
        std::vector<int> rows;
    } const allowed[] = {{kPower, {7}}, {kBridge, {4, 12}}, {kSubSystem, {2, 4, 6, 7, 9, 10, 11}}, {0xFFFF0009u, {}}};
    for (SAllowed const& a : allowed)
    {
        CZyComponentInfo const* const info = CZyComponentInfo::getComponentInfo(a.key);
        SCOPED_TRACE(info->getName());
        std::vector<int> rows;
        for (int row = 0; row < ZySystemConfig::getRegistryEntryCount(); ++row)
            if (!info->isRegistryAccessRejected(row))
                rows.push_back(row);
        EXPECT_EQ(a.rows, rows);
    }
}

TEST_F(MostStartupTables, ServiceAddressTableAndProcessTables)
{
    CZyComponentRegistry const registry(ZySystemConfig::getRegistryEntries(), ZySystemConfig::getRegistryEntryCount());
    ASSERT_EQ(13, registry.getCount());
    struct SRow
    {
        unsigned short thread;
        int index;
        char const* name;
        int creator;
        bool exported;
        bool imported;
        unsigned int version;
        bool registered;
    } const rows[] = {
        {0, 1, "MOSTPower.ZyRootService", 1, false, false, 0x10000u, true},
        {0, 4, "MOSTPower.DSYSOnOff", 1, true, false, 0x10001u, true},
        {0, 2, "DSYSMOSTServerDSIIPCBridgeStubSGW.ZyDaemonInterface", 2, false, false, 0x10000u, true},
        {0, 3, "MOSTSubSystem.DSYSMOSTRouting", 3, false, false, 0x30000u, true},
        // Exported, but registered at the name registry only once the server runs.
        {0, 5, "MOSTSubSystem.DSYSMOSTServer", 3, true, false, 0x40005u, false},
        {0, 6, "MOSTSubSystem.ZyMOSTDevice", 3, false, false, 0x10000u, true},
        {0, 7, "MOSTSubSystem.DSYSNetworkManagement", 3, true, false, 0x20003u, false},
        {0, 8, "MOSTSubSystem.DSYSNetworkManagementInternal", 3, false, false, 0x30001u, true},
        {0, 9, "MOSTSubSystem.DSYSVersionInfoClient", 3, true, false, 0x10002u, true},
        {5, 0, "MOSTSubSystemServer.DSYSMOSTServer", 0, false, true, 0x40005u, true},
        {5, 1, "MOSTSubSystemServer.DSYSNetworkManagement", 1, false, true, 0x20003u, true},
        {5, 2, "AudioManagement.DSYSDspMute", 2, false, true, 0x10000u, true},
        {5, 3, "PowerStateController.DSYSPXRLifecycleInfo", 3, false, true, 0x30003u, true},
    };
    for (SRow const& r : rows)
    {
        SCOPED_TRACE(r.name);
        CZyComponentAddress const a(r.thread, r.index);
        bool found = false;
        EXPECT_STREQ(r.name, CZyComponentRegistry::getComponentInterfaceName(registry, a));
        EXPECT_EQ(r.creator, CZyComponentRegistry::getCreatorNdx(registry, a));
        EXPECT_EQ(r.exported, CZyComponentRegistry::isExported(registry, a));
        EXPECT_EQ(r.imported, CZyComponentRegistry::isImported(registry, a));
        EXPECT_EQ(r.version, CZyComponentRegistry::getIfVersion(registry, a, found));
        EXPECT_TRUE(found);
        EXPECT_EQ(r.registered, CZyComponentRegistry::isToBeRegistered(registry, a));
        EXPECT_TRUE(CZyComponentRegistry::isToBeLoadedOnNotification(registry, a));
        EXPECT_TRUE(CZyComponentRegistry::doUseDSISenderThread(registry, a));
        EXPECT_FALSE(CZyComponentRegistry::doExportTCPIP(registry, a));
    }

    std::uint32_t count = 0;
    char const* const* const threads = ZySystemConfig::getThreadNames(count);
    ASSERT_EQ(12u, count);
    EXPECT_STREQ("MOSTThread", threads[0]);
    EXPECT_STREQ("NalThread_MOSTSubSystem", threads[2]);
    EXPECT_STREQ("Watchdog", threads[11]);
    std::uint32_t const* const processes = ZySystemConfig::getThreadProcesses(count);
    ASSERT_EQ(12u, count);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(0u, processes[i]) << i;
    char const* const* const names = ZySystemConfig::getProcessNames(count);
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("most", names[0]);
    EXPECT_EQ(0, ZySystemConfig::getProcessIndex());
    EXPECT_EQ(50, ZySystemConfig::getWatchdogConfig().getWarningPercentage());
    EXPECT_EQ(0, ZySystemConfig::getWatchdogConfig().getStartupPeriod());
}
} // namespace
