// Both configurations read the process's command line as they are built:
// what each option sets, what is traced and logged, the usage texts and the
// shut-down request of a command line the process cannot run with.
#include <most_config/GMostPowerConfig.hpp>
#include <most_config/GMostSubsystemConfig.hpp>

#include <most_bintrace/MOSTBinaryTrace.hpp>

#include <model/ZyApplicationController.hpp>
#include <model/ZyComponent.hpp>
#include <runtime/ZySystemConfig.hpp>
#include <testkit/FrameworkTest.hpp>
#include <testkit/ServiceThreads.hpp>
#include <transport/ZyDSITables.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
char const kSubsystemScope[] = "sys_most_mss_CGMostSubsystemDefaultConfig";
char const kPowerScope[] = "sys_most_pf_power_CGMostPowerDefaultConfig";

enum eUsage
{
    NO_USAGE,
    SUBSYSTEM_USAGE,
    BOTH_USAGES
};

class MostCommandLine : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        fwtest::FrameworkTest::SetUp();
        ASSERT_TRUE(fwtest::setTraceLevel(kSubsystemScope, "CGMostSubsystemDefaultConfig", 0xFF));
        ASSERT_TRUE(fwtest::setTraceLevel(kPowerScope, "CGMostPowerDefaultConfig", 0xFF));
        unsetenv("IPC_IP_ADDRESS");
    }
    void TearDown() override
    {
        fwtest::setTraceLevel(kSubsystemScope, "CGMostSubsystemDefaultConfig", 0);
        fwtest::setTraceLevel(kPowerScope, "CGMostPowerDefaultConfig", 0);
        char const* plain[] = {"most", nullptr};
        ZyPrivate::refillCommandLine(1, const_cast<char**>(plain));
        fwtest::FrameworkTest::TearDown();
    }

    // Both configurations, built over "most" and the arguments as the
    // program's components build them, under an application controller
    // that takes the shut-down request.
    struct SBuilt
    {
        std::unique_ptr<CGMostSubsystemConfig> subsystem;
        std::unique_ptr<CGMostPowerConfig> power;
        int exitCode = 0;
        std::string printed;
        std::vector<std::string> logged;
        std::string all() const
        {
            std::string text;
            for (std::string const& line : logged)
                text += "[" + line + "]\n";
            return text;
        }
        bool wasLogged(std::string const& text) const
        {
            for (std::string const& line : logged)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        }
    };

    SBuilt build(std::vector<std::string> args)
    {
        args.insert(args.begin(), "most");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ZyPrivate::refillCommandLine(static_cast<int>(args.size()), argv.data());

        std::size_t const before = fwtest::slogTexts(world(), getpid()).size();
        SBuilt built;
        CZyApplicationControllerSP::Results results;
        // The process name of the configurations' log lines.
        static char const* const sNames[] = {"most"};
        ZySystemConfig::SZySystemConfig system = {};
        system.processIndex = 0;
        system.processConfig = {1, sNames};
        CZyApplicationControllerSP controller(results, 16, timerServer(), 0, "most", &system);
        EXPECT_TRUE(IZyApplicationController::setCurrent(&controller));
        testing::internal::CaptureStdout();
        built.subsystem.reset(new CGMostSubsystemConfig);
        built.power.reset(new CGMostPowerConfig);
        built.printed = testing::internal::GetCapturedStdout();
        IZyApplicationController::setCurrent(nullptr);
        built.exitCode = results.exitCode;
        std::vector<std::string> const texts = fwtest::slogTexts(world(), getpid());
        built.logged.assign(texts.begin() + static_cast<long>(before), texts.end());
        return built;
    }
};

TEST_F(MostCommandLine, OptionsOfBothConfigurations)
{
    struct SCase
    {
        char const* what;
        std::vector<std::string> args;
        int exitCode;
        eUsage usage;
        bool networkMaster;
        tZyUInt8 boundary;
        tZyUInt16 consoleBLength; // preset 100
        tZyUInt32 protocol;
        tZyUInt32 powerMode;
        std::vector<char const*> logged;
    };
    tZyUInt32 const TCP = SGMostNalSettings::SIPC_PROTOCOL_TCP;
    tZyUInt32 const RAW = SGMostNalSettings::SIPC_PROTOCOL_RAW;
    tZyUInt32 const MASTER = CGMostPowerDefaultConfig::POWER_MASTER;
    tZyUInt32 const SLAVE = CGMostPowerDefaultConfig::POWER_SLAVE;
    tZyUInt32 const CLIENT = CGMostPowerDefaultConfig::CLIENT;
    SCase const cases[] = {
        {"no options", {}, 0, NO_USAGE, true, 255, 100, TCP, MASTER, {"NetworkMaster = true", "Power Master"}},
        {"client without a role",
         {"--devmode=client"},
         1,
         SUBSYSTEM_USAGE,
         false,
         255,
         100,
         TCP,
         CLIENT,
         {"MostDeviceMode= Client",
          "most: \tServerRoleName = !!! ServerRoleName not set, this is mandatory for client device mode !!!",
          "NetworkMaster = false", "most: \tMostDeviceMode = Client"}},
        {"client with a role",
         {"--devmode=client", "--serverRoleName=MOSTSubSystemServer"},
         0,
         NO_USAGE,
         false,
         255,
         100,
         TCP,
         CLIENT,
         {"most: \tServerRoleName = MOSTSubSystemServer"}},
        {"boundary before slave",
         {"--boundary=40", "--devmode=slave"},
         0,
         NO_USAGE,
         false,
         40,
         100,
         TCP,
         SLAVE,
         {"command line argument #1: --boundary=40", "Boundary=40", "MostDeviceMode= Slave", "Boundary = 40",
          "most: \tMostDeviceMode = Power Slave"}},
        {"boundary after slave",
         {"--devmode=slave", "--boundary=40"},
         0,
         NO_USAGE,
         false,
         255,
         100,
         TCP,
         SLAVE,
         {"Boundary = 255"}},
        {"console B above 16 bits",
         {"--maxTrcLenConsoleB=70000"},
         0,
         NO_USAGE,
         true,
         255,
         0xFFFF,
         TCP,
         MASTER,
         {"maxTrcLenConsoleB=70000", "maxTrcLenConsoleB = 65535"}},
        {"console B negative",
         {"--maxTrcLenConsoleB=-1"},
         0,
         NO_USAGE,
         true,
         255,
         0xFFFF,
         TCP,
         MASTER,
         {"maxTrcLenConsoleB=-1"}},
        {"console B zero",
         {"--maxTrcLenConsoleB=0"},
         0,
         NO_USAGE,
         true,
         255,
         0,
         TCP,
         MASTER,
         {"maxTrcLenConsoleB = 0"}},
        {"console B no number", {"--maxTrcLenConsoleB=many"}, 0, NO_USAGE, true, 255, 0, TCP, MASTER, {}},
        {"a prefix of master",
         {"--devmode=slave", "--devmode=masterful"},
         0,
         NO_USAGE,
         true,
         255,
         100,
         TCP,
         MASTER,
         {"MostDeviceMode= Master", "most: \tMostDeviceMode = Power Master"}},
        {"empty device mode",
         {"--devmode="},
         1,
         BOTH_USAGES,
         true,
         255,
         100,
         TCP,
         MASTER,
         {"most: Unknown Device Mode !!!"}},
        {"power on false",
         {"--poweron=false"},
         0,
         NO_USAGE,
         true,
         255,
         100,
         TCP,
         MASTER,
         {"Force power off condition", "most: \tforced poweron = true"}},
        {"raw socket IPC",
         {"--SIPCProtocol=raw"},
         0,
         NO_USAGE,
         true,
         255,
         100,
         RAW,
         MASTER,
         {"SIPCProtocol=raw", "SIPCProtocol = 2"}},
        {"unknown protocol",
         {"--SIPCProtocol=raw", "--SIPCProtocol=udp"},
         0,
         NO_USAGE,
         true,
         255,
         100,
         RAW,
         MASTER,
         {}},
        {"help", {"--help"}, 1, BOTH_USAGES, true, 255, 100, TCP, MASTER, {}},
        {"others' options",
         {"--map", "MOSTSubSystem=X", "-h2", "--tp=3", "--unknown"},
         0,
         NO_USAGE,
         true,
         255,
         100,
         TCP,
         MASTER,
         {}},
    };
    std::string const subsystemUsage = CGMostSubsystemDefaultConfig::getUsageText();
    std::string const powerUsage = CGMostPowerDefaultConfig::getUsageText();
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        trcSetMaxTraceMsgLen(100);
        SBuilt const built = build(c.args);
        EXPECT_EQ(c.exitCode, built.exitCode);
        std::string const usage = c.usage == NO_USAGE          ? ""
                                  : c.usage == SUBSYSTEM_USAGE ? subsystemUsage
                                                               : subsystemUsage + powerUsage;
        EXPECT_EQ(usage, built.printed);
        EXPECT_EQ(c.networkMaster, built.subsystem->isNetworkMaster());
        EXPECT_EQ(c.boundary, built.subsystem->getBoundary());
        EXPECT_EQ(c.consoleBLength, trcGetMaxTraceMsgLen());
        EXPECT_EQ(c.protocol, built.subsystem->getNalSettings().sipcProtocol);
        EXPECT_EQ(c.powerMode, built.power->getDeviceMode());
        // The program's power configuration is always forced on.
        EXPECT_EQ(CGMostPowerDefaultConfig::FORCED_TRUE, built.power->getForcedPowerOn());
        for (char const* text : c.logged)
            EXPECT_TRUE(built.wasLogged(text)) << text << "\n" << built.all();
    }
}

TEST_F(MostCommandLine, TheSummaryInTheSystemLog)
{
    trcSetMaxTraceMsgLen(300);
    SBuilt const built = build({"--devmode=slave", "--int=7", "--inicClockMode=slave", "--usepersistency",
                                "--SIPCProtocol=raw", "--mlbCfgFile=most.cfg", "--poweron=false"});
    EXPECT_EQ(0, built.exitCode);
    std::string summary =
        "\nmost:                \n\tNetworkMaster = false                \n\tInterrupt = 7                "
        "\n\tInicClockMode = Slave                \n\tBoundary = 255                "
        "\n\tmaxTrcLenConsoleB = 300                \n\tSubnetAdress = 0x2000                "
        "\n\tSIPCMode = 1                \n\tSIPCProtocol = 2                "
        "\n\tSIPCSubnetTarget = 0x1000                \n\tUsePeristency = true\n";
    // The system log keeps a record on one line.
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    EXPECT_TRUE(built.wasLogged(summary)) << built.all();
    EXPECT_TRUE(built.wasLogged("Interrupt=7"));
    EXPECT_TRUE(built.wasLogged("InicClockMode=slave"));
    EXPECT_TRUE(built.wasLogged("mlbCfgFile to long or not configured, not used"));
    EXPECT_TRUE(built.wasLogged("most: MOST boot settings:"));
    EXPECT_EQ(7u, built.subsystem->getInterruptVector());
    EXPECT_EQ(1u, built.subsystem->getInicClockMode());
    EXPECT_TRUE(built.subsystem->isUsePersistency());
    // The field keeps what the command line said; the program's answer does not.
    EXPECT_EQ(CGMostPowerDefaultConfig::FORCED_FALSE, built.power->CGMostPowerDefaultConfig::getForcedPowerOn());
}

TEST_F(MostCommandLine, TheNalSettingsFollowTheEnvironment)
{
    SBuilt const without = build({});
    EXPECT_EQ(nullptr, without.subsystem->getNalSettings().getIpcIpAddress());
    setenv("IPC_IP_ADDRESS", "10.0.0.2:5556", 1);
    SBuilt const with = build({});
    unsetenv("IPC_IP_ADDRESS");
    SGMostNalSettings const& nal = with.subsystem->getNalSettings();
    ASSERT_NE(nullptr, nal.getIpcIpAddress());
    EXPECT_STREQ("10.0.0.2:5556", nal.getIpcIpAddress());
    EXPECT_EQ(SGMostNalSettings::SIPC_MODE_CLIENT, nal.sipcMode);
    EXPECT_EQ(0x2000, nal.subnetAddress);
    EXPECT_EQ(0x1000, nal.sipcSubnetTarget);

    // The plain defaults, before the program's configuration sets its own.
    CGMostSubsystemDefaultConfig defaults;
    EXPECT_EQ(nullptr, defaults.getNalSettings().getIpcIpAddress());
    EXPECT_EQ(SGMostNalSettings::SIPC_MODE_SERVER, defaults.getNalSettings().sipcMode);
    EXPECT_EQ(0x1000, defaults.getNalSettings().subnetAddress);
    EXPECT_EQ(0xFFFF, defaults.getNalSettings().sipcSubnetTarget);
}

// The process's configuration has the framework load the bridge component
// by its role, in the thread that builds it.
std::atomic<int> sBridgesMade(0);

class CBridgeStandIn : public CZyComponent
{
public:
    CBridgeStandIn() { ++sBridgesMade; }
};

CZyComponent* createBridgeStandIn()
{
    return new CBridgeStandIn;
}

CZyComponentRegistry::CZyEntry const kBridgeEntries[] = {
    {"DSYSMOSTServerDSIIPCBridgeStubSGW.ZyDaemonInterface", CZyComponentAddress(1, 1), 1, false, false, 1, 0, false,
     false, false, false},
};
CZyComponentMux::tCreator const kBridgeCreators[] = {nullptr, &createBridgeStandIn};
ZyApplication::SZyDSIConfig const kNoDsi = {nullptr, 0, nullptr, 0, 32767};

class MostProcessConfig : public fwtest::ServiceThreadTest
{
};

TEST_F(MostProcessConfig, LoadsTheBridgeByItsRole)
{
    sBridgesMade.store(0); // an earlier run of the test made one
    fwtest::SServiceSetup const setup = {kBridgeCreators, 2, CZyComponentAddress::invalid,
                                         CZyComponentRegistry(kBridgeEntries, 1), &kNoDsi};
    unsigned short const thread = startServiceThread("EvA", setup);
    ASSERT_EQ(1, thread);
    // The plain configuration loads nothing: a load request it had sent
    // would be handled before the next closure.
    std::unique_ptr<CGMostSubsystemConfig> plain;
    runIn(thread, [&] { plain.reset(new CGMostSubsystemConfig); });
    runIn(thread, [] {});
    EXPECT_EQ(0, sBridgesMade.load());
    std::unique_ptr<CGMostSubsystemConfig> config;
    runIn(thread, [&] { config.reset(new CGMostSubsystemConfig(CGMostSubsystemConfig::SProcessStart())); });
    ASSERT_TRUE(fwtest::waitUntil([] { return sBridgesMade.load() == 1; }));
    EXPECT_TRUE(config->isNetworkMaster());
    EXPECT_EQ(103u, config->getInterruptVector());
    runIn(thread,
          [&]
          {
              plain.reset();
              config.reset();
          });
}

// The power text is the sub-system's with its own title and without the
// options the power component does not read.
TEST(MostUsageTexts, PowerTextIsTheSubsystemTextWithoutItsLastOptions)
{
    std::string const subsystem = CGMostSubsystemDefaultConfig::getUsageText();
    std::string const power = CGMostPowerDefaultConfig::getUsageText();
    std::string const title = "\nMSS binary usage\n";
    ASSERT_EQ(0u, subsystem.find(title + "=================\n\t most [--devmode=master|slave|client]"));
    std::size_t const cut = subsystem.find("\t --maxTrcLenConsoleB=  set the maximum payload length");
    ASSERT_NE(std::string::npos, cut);
    EXPECT_EQ("\t --maxTrcLenConsoleB=  set the maximum payload length to trace over console B (0 - 0xFFFF)\n"
              "\t --SIPCProtocol=   Defines which Socket IPC protocol shall be used. Be sure to define the same IPC "
              "protocol on each CPU.\n"
              "\t               tcp TCP IPC protocol shall be used.\n"
              "\t               raw NRAW IPC protocol shall be used.\n",
              subsystem.substr(cut));
    EXPECT_EQ("\nMOST Power binary usage\n" + subsystem.substr(title.size(), cut - title.size()), power);
}
} // namespace
