// FlashAgent's generated configuration in-process: the thread parameters the
// asking component gets, and the root service's repository options.
#include <startup/ZyGeneratedConfig.hpp>
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_slave/SwdlCoreRootService.hpp>

#include <testkit/FrameworkTest.hpp>

#include <model/ZyBootRequestEvent.hpp>
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class AgentConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 31, fwtest::defaultParam(), ""}, {"RootThread", 0, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        mRoot = startEventThread("RootThread");
    }

    // Asked in "RootThread" on behalf of component index of context 0.
    CZyThreadParam const* paramAs(std::uint32_t index, char const* name)
    {
        CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
        runIn(mRoot,
              [&]
              {
                  CZyComponentReferenceSingleton::setComponentReference(index << 16);
                  param = ZySystemConfig::getThreadParam(name);
              });
        return param;
    }

    unsigned short mRoot = 0xFFFF;
};

std::string text(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}
} // namespace

TEST_F(AgentConfigTest, ThreadParametersOfTheDeviceControllerAndNoneForTheRootService)
{
    ASSERT_EQ(0, mRoot);
    struct
    {
        char const* name;
        int context;
        unsigned watchdog;
    } const rows[] = {
        {"SWDLJobWorkerThread14", 25, 3600000u}, {"SwdlRpmWorkerThread", 7, 2400000u},
        {"SWDLJobWorkerThread0", 11, 3600000u},  {"SWDLFileCopyJobWorkerThread", 26, 300000u},
        {"SWDLDevCtrlDataHandler", 3, 120000u},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.name);
        CZyThreadParam const* const p = paramAs(2, r.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(r.context, p->getContextID());
        EXPECT_EQ(r.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(10, p->getPriority());
        EXPECT_EQ(0x00020000u, p->getComponentReference());
    }
    // The controller's mount point of the I/O-controller channel.
    runIn(mRoot,
          [&]
          {
              CZyComponentReferenceSingleton::setComponentReference(2u << 16);
              EXPECT_STREQ("/dev/ipc/ipc7", CZyComponent::getMountPoint("PGSWDLChannel"));
          });

    // The root service's manifest lists no thread.
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(nullptr, paramAs(1, "SWDLJobWorkerThread14"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component SwdlCoAppEntry could not create thread SWDLJobWorkerThread14"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}

TEST_F(AgentConfigTest, RepositoryOptionsOfTheBootRequest)
{
    struct
    {
        std::vector<char const*> args;
        char const* repository;
        char const* secureScript;
    } const rows[] = {
        {{"FlashAgent", "-RepositoryPath=/repo/dir"}, "/repo/dir", "unset"},
        {{"FlashAgent", "-RepositoryPath="}, "", "unset"},
        {{"-SecureScriptPath=/a", "x", "-SecureScriptPath=/b"}, "unset", "/b"},
        // Found anywhere in the argument; the value follows its first "=".
        {{"prefix-RepositoryPath=/r"}, "/r", "unset"},
        {{"--opt=1-RepositoryPath=/r"}, "1-RepositoryPath=/r", "unset"},
        {{"--tp=/t", "-SecureScriptPath=/s", "-RepositoryPath=/q"}, "/q", "/s"},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.repository);
        CGSwdlDevCtrlConfig::setRepositoryPath("unset");
        CGSwdlDevCtrlConfig::setSecureScriptPath("unset");
        CZyBootParameter boot;
        for (char const* a : r.args)
        {
            boot.addCmdLineArg(a);
        }
        runIn(mRoot,
              [&]
              {
                  CSwdlCoreRootService root;
                  root.requestBoot(boot);
              });
        EXPECT_EQ(r.repository, text(CGSwdlDevCtrlConfig::getRepositoryPath()));
        EXPECT_EQ(r.secureScript, text(CGSwdlDevCtrlConfig::getSecureScriptPath()));
    }
}
