// FlashLead's generated configuration in-process: the thread parameters the
// control root gets, the registry and the imports, and the boot options.
#include <startup/ZyGeneratedConfig.hpp>
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>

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
class LeadConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 7, fwtest::defaultParam(), ""}, {"RootThread", 0, fwtest::defaultParam(), ""}});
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

TEST_F(LeadConfigTest, ThreadParametersOfTheControlRoot)
{
    ASSERT_EQ(0, mRoot);
    struct
    {
        char const* name;
        int context;
        int priority;
        unsigned watchdog;
    } const rows[] = {{"SecurityWorker", 2, 20, 700000u}, {"SwdlControlFileWriter", 1, 10, 100000u}};
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.name);
        CZyThreadParam const* const p = paramAs(1, r.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(r.context, p->getContextID());
        EXPECT_EQ(r.priority, p->getPriority());
        EXPECT_EQ(r.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(0x00010000u, p->getComponentReference());
    }
    // A name the asking component's manifest lacks.
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(nullptr, paramAs(1, "Nobody"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component SwdlControlRoot could not create thread Nobody"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}

TEST_F(LeadConfigTest, RegistryRowsAndImportOrder)
{
    struct
    {
        char const* role;
        int context;
        int component;
        bool exported;
        bool imported;
        int major;
        int minor;
    } const rows[] = {
        {"SwdlControlRoot.ZyRootService", 0, 1, false, false, 1, 0},
        {"SwdlControlRoot.DSYSSwdlDiagnosis", 0, 2, true, false, 1, 0},
        {"SwdlControlRoot.DSYSSwdlControl", 0, 3, false, false, 1, 3},
        {"ContentWatch.ContentWatch", 3, 0, false, true, 1, 0},
        {"ZySWDLDeviceController.SGSwdl", 3, 1, false, true, 3, 0},
        {"PowerStateController.DSYSReset", 3, 2, false, true, 1, 1},
        {"SelectiveUpdateHandler.DSYSSwdlSelectiveUpdate", 3, 3, false, true, 1, 0},
        {"SWDLDevCtrl.SGSwdl", 3, 4, false, true, 3, 0},
        {"SwdlOdxfUpdate.DSYSSwdlOdxfUpd", 3, 5, false, true, 0, 3},
    };
    ASSERT_EQ(9, ZySystemConfig::getRegistryEntryCount());
    CZyComponentRegistry::CZyEntry const* const entries = ZySystemConfig::getRegistryEntries();
    int importIndex = 0;
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(rows[i].role);
        CZyComponentRegistry::CZyEntry const& e = entries[i];
        EXPECT_STREQ(rows[i].role, e.name);
        EXPECT_EQ(CZyComponentAddress(rows[i].context, rows[i].component), e.address);
        EXPECT_EQ(rows[i].exported, e.exported);
        EXPECT_EQ(rows[i].imported, e.imported);
        EXPECT_EQ(rows[i].major, e.major);
        EXPECT_EQ(rows[i].minor, e.minor);
        // Served entries name the root component; imports their row of the
        // import table, in the table's order.
        EXPECT_EQ(rows[i].imported ? importIndex++ : 1, e.creatorIndex);
    }
}

TEST_F(LeadConfigTest, BootOptions)
{
    struct
    {
        std::vector<char const*> args;
        char const* repository;
        char const* secureScript;
    } const rows[] = {
        {{"FlashLead", "-RepositoryPath=/repo/a=b"}, "/repo/a=b", "unset"},
        {{"--RepositoryPath=/r"}, "/r", "unset"},
        // Nothing behind the option keeps the configured value.
        {{"-RepositoryPath="}, "unset", "unset"},
        {{"-SecureScriptPath=/a", "-x", "-SecureScriptPath=/b", "-RepositoryPath=/q"}, "/q", "/b"},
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
        CZyString repository, secureScript;
        runIn(mRoot, [&] { CSwdlControlRoot::applyBootParameter(boot, repository, secureScript); });
        EXPECT_EQ(r.repository, text(CGSwdlDevCtrlConfig::getRepositoryPath()));
        EXPECT_EQ(r.secureScript, text(CGSwdlDevCtrlConfig::getSecureScriptPath()));
    }
}
