// The master's configuration: the node evaluation in a process of its own
// per case, modules, flash drivers, budget and core types in this one.
#include <swdl_master/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <testkit/FrameworkTest.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
class MasterConfig : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        rows.push_back({"SWDLJobWorkerThread0", 20, fwtest::defaultParam(), ""});
        rows.push_back({"SWDLFileCopyJobWorkerThread", 21, fwtest::defaultParam(), ""});
        rows.push_back({"SWDLDevCtrlDataHandler", 22, fwtest::defaultParam(), ""});
        bringUp(rows, 64, 48);
        fwtest::setTraceLevels("platform_devctrl_collect_swdl_", 0x62);
    }
    int slog(std::string const& needle) { return fwtest::countSlog(world(), getpid(), needle); }
};

CZySWDLDeviceController* someController()
{
    static int sSomething = 0;
    return reinterpret_cast<CZySWDLDeviceController*>(&sSomething);
}

char const* envOr(char const* name, char const* fallback)
{
    char const* const v = std::getenv(name);
    return v != nullptr ? v : fallback;
}
} // namespace

// Run with HOSTNAME and PROBE_PREFIX (the prefix expected) in a fresh process.
TEST_F(MasterConfig, DISABLED_NodeProbe)
{
    std::string const host = envOr("HOSTNAME", "");
    std::string const prefix = envOr("PROBE_PREFIX", "?");
    // The master's own key table, in the slave's format.
    std::string const keys = world().fsRoot("local") + "/etc/swdl";
    std::filesystem::create_directories(keys);
    std::string const record2(64, 'c');
    std::ofstream(keys + "/master-keys") << "2 " << record2 << "\n";
    std::ofstream(keys + "/keys") << "2 " << std::string(64, 'd') << "\n";
    std::filesystem::permissions(keys + "/master-keys", std::filesystem::perms::owner_read);
    std::filesystem::permissions(keys + "/keys", std::filesystem::perms::owner_read);
    CPSwdlDevCtrlConfig config;
    EXPECT_EQ(record2, CGSwdlDevCtrlConfig::getKey(2).getBuffer());
    EXPECT_EQ(prefix, CGSwdlDevCtrlConfig::getJacintoPrefix().getBuffer());
    EXPECT_EQ(0u, CGSwdlDevCtrlConfig::getDataObjectIdOffset());
    EXPECT_EQ(1, slog("[SWDL] CFG: strong keys are enabled"));
    EXPECT_EQ(1, slog("[SWDL] Config: mount=/Zypersistence/, history=/upd_history/, status=/upd_status/, "
                      "tmp=/var/opt/sys/swdl/, env: HOSTNAME=" +
                      host + ", jacinto=" + prefix));
    EXPECT_EQ(prefix == "tbd" ? 2 : 0, slog("[SWDL] CFG: " + host + " not a known HOSTNAME")); // trace and log
}

TEST_F(MasterConfig, TheNodeOfTheMaster)
{
    struct
    {
        char const* host;
        char const* prefix;
    } const cases[] = {{"hu-omap", "/net/hu-omap/"}, {"rse-atom", "/net/rse-atom/"}, {"hu-omap-x", "tbd"}};
    for (auto const& c : cases)
    {
        std::vector<std::string> const argv{std::filesystem::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=MasterConfig.DISABLED_NodeProbe",
                                            "--gtest_also_run_disabled_tests"};
        std::unique_ptr<plat::test::Process> p =
            world().spawn("local", argv, {std::string("HOSTNAME=") + c.host, std::string("PROBE_PREFIX=") + c.prefix});
        std::string line;
        std::string output;
        while (p->readLine(line, 60000))
        {
            output += line + "\n";
        }
        EXPECT_EQ(0, p->wait(60000)) << c.host << "\n" << output;
    }
}

TEST_F(MasterConfig, ModulesDriversBudgetAndSettings)
{
    CPSwdlDevCtrlConfig config;
    EXPECT_EQ(41943040u, config.getJacintoDataLimit());
    EXPECT_STREQ("/var/opt/sys/swdl/", config.getTempDir().getBuffer());
    EXPECT_EQ(3u, CGSwdlDevCtrlConfig::getSecurityLevel());
    EXPECT_EQ(3u, CGSwdlDevCtrlConfig::getKeyCount());
    EXPECT_TRUE(CGSwdlDevCtrlConfig::isPathCheckEnabled());
    EXPECT_FALSE(CGSwdlDevCtrlConfig::isStartAppCheckDisabled());

    TZyVector<tZyUInt32> modules;
    config.GetCfgForSwdlDevCtrlFunc(modules, CGSwdlDevCtrlConfig::erequestInitialize);
    EXPECT_EQ((std::vector<tZyUInt32>{1, 2}), std::vector<tZyUInt32>(modules.begin(), modules.end()));

    unsigned short const service = startEventThread("EvA");
    ASSERT_NE(32767, service);
    runIn(service,
          [&]
          {
              EXPECT_EQ(nullptr, config.CreateDevCtrlModule(1, someController()));
              std::unique_ptr<CZySWDLComponentBase> handler(config.CreateDevCtrlModule(2, someController()));
              EXPECT_NE(nullptr, dynamic_cast<CZySWDLUpdateHandler*>(handler.get()));
              EXPECT_EQ(nullptr, config.CreateDevCtrlModule(2, nullptr));
          });
    EXPECT_EQ(1, slog("[SWDL] SWDL_JOB_CREATOR_BASE"));
    EXPECT_LT(0, slog("ASSERTION \"CZySWDLJobCreatorBase has been removed from code!\""));
    EXPECT_EQ(1, slog("[SWDL] SWDL_UPDATEHANDLER"));
    EXPECT_EQ(1, slog("[SWDL] NULL-pointer for DeviceController!"));

    TZyVector<SFlashDriverConfig> drivers;
    config.getFlashDriverConfigs(drivers);
    ASSERT_EQ(3u, drivers.size());
    char const* const pci = "devf-genvpci -r -t4 -b9 -p400,32 -PCI vid=0x10EE,did=0x1,ado=0x800000 -s0x0,8m";
    struct
    {
        char const* start;
        char const* device;
    } const expected[] = {
        {pci, "/dev/fs0"},
        {pci, "/dev/fs1"},
        {"on -f /net/hu-jacinto /bin/devf-generic -r -b5 -s0x20000000,64m,,,128k,2,1", "/net/hu-jacinto/dev/fs0"},
    };
    for (tZyUInt32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(i + 1, drivers[i].index);
        EXPECT_STREQ(expected[i].start, drivers[i].startCommand.getBuffer());
        EXPECT_STREQ(expected[i].device, drivers[i].device.getBuffer());
        EXPECT_EQ(0x10000u, drivers[i].sectorSize);
        EXPECT_EQ(0x800000u, drivers[i].flashSize);
    }
}

TEST(MasterCoreTypes, ByRole)
{
    CPSwdlCoreTypeLookup const lookup;
    EXPECT_EQ(3u, lookup.getCoreTypeForRole("SWDLDevCtrl"));
    EXPECT_EQ(2u, lookup.getCoreTypeForRole("ZySWDLDeviceController"));
    EXPECT_EQ(5u, lookup.getCoreTypeForRole("SWDLDevCtrl2"));
    EXPECT_EQ(5u, lookup.getCoreTypeForRole(""));
}
