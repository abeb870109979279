// The services.conf files and the address split, as tables of cases.
#include "CapiTestSupport.hpp"

#include <capi/DSIServiceConfig.hpp>

#include <capi_runtime/Factory.hpp>

using CommonAPI::DSI::ServiceConfig;

namespace
{
// One row: the files to write, the service and instance to ask for, and the entry and number of
// warnings expected.
struct SConfigCase
{
    char const* what;
    char const* global;      // /etc/dsi/services.conf under PLAT_FS_ROOT; null: none
    char const* environment; // the file COMMONAPI_DSI_CONFIG names; null: unset
    char const* service;
    char const* instance;
    bool tcp;
    bool ipc;
    char const* role;
    char const* serviceName;
    // Counts the invalid-line messages written while the configuration is read, not during the
    // query.
    int warnings;
};

std::string const kLongAlias = "alias=" + std::string(248, 'x'); // 254 characters
// 6 characters of "alias=" and 247 of name make 253, the longest option accepted; the prefix
// counts towards the limit.
std::string const kLongestAlias = "alias=" + std::string(247, 'x');
// The table keeps pointers into these strings, so they must be defined before it and live as long.
std::string const kLongLine = "S:I = tcp, " + kLongAlias + "\n";
std::string const kLongestLine = "S:I = tcp, " + kLongestAlias + "\n";

SConfigCase const kConfigCases[] = {
    {"tcp and ipc without alias", "# comment\n\nlocal:S:I = tcp, ipc\n", nullptr, "S", "I", true, true, "", "", 0},
    {"an alias without ':' takes the instance part", "S:I = alias=Other\n", nullptr, "S", "I", false, false, "I",
     "Other", 0},
    {"an alias with ':' gives both names", "S:I=ipc,alias = 'Svc:Role'\n", nullptr, "S", "I", false, true, "Role",
     "Svc", 0},
    {"options after the alias belong to the alias", "S:I = tcp, alias=Svc:Role, ipc\n", nullptr, "S", "I", true, false,
     "Role, ipc", "Svc", 0},
    {"a leading blank: empty entry name and a warning", " S:I tcp\n", nullptr, "S", "I", false, false, "I", "S", 1},
    {"a carriage return at the end of the line", "S:I = tcp, ipc\r\n", nullptr, "S", "I", true, true, "", "", 0},
    {"an unknown option warns, the rest counts", "S:I = tcp, xyz\n", nullptr, "S", "I", true, false, "", "", 1},
    {"a line without options warns", "S:I\n", nullptr, "S", "I", false, false, "", "", 1},
    {"no file at all: the defaults", nullptr, nullptr, "capi.S", "my.inst", false, false, "my.inst", "capi.S", 0},
    {"a later line overrides", "S:I = tcp\nS:I = ipc\n", nullptr, "S", "I", false, true, "", "", 0},
    {"the environment's file comes last", "S:I = tcp\n", "S:I = ipc, alias=E:R\n", "S", "I", false, true, "R", "E", 0},
    {"an entry only the earlier file has stays", "S:J = tcp\n", "S:I = ipc\n", "S", "J", true, false, "", "", 0},
    {"an alias of 254 characters is ignored", kLongLine.c_str(), nullptr, "S", "I", true, false, "", "", 1},
    {"an alias of 253 characters is taken", kLongestLine.c_str(), nullptr, "S", "I", true, false, "I",
     kLongestAlias.c_str() + 6, 0},
};

TEST(CapiServiceConfig, TableOfLines)
{
    capitest::traceToConsole();
    for (SConfigCase const& c : kConfigCases)
    {
        SCOPED_TRACE(c.what);
        capitest::CTempDir dir;
        // Without a global text no file is written, which is how the row with no file at all
        // reaches the defaults.
        if (c.global != nullptr)
            dir.write("etc/dsi/services.conf", c.global);
        std::string const envFile = c.environment != nullptr ? dir.write("user.conf", c.environment) : "";
        // Points the lookup at the temporary directory, so the machine's own services.conf has no
        // say in the result.
        capitest::CScopedEnv root("PLAT_FS_ROOT", dir.path().c_str());
        // A null pointer stands for an unset variable, which differs from one set to the empty
        // string.
        capitest::CScopedEnv env("COMMONAPI_DSI_CONFIG", c.environment != nullptr ? envFile.c_str() : nullptr);
        testing::internal::CaptureStderr();
        // Built after both variables are set and between the two capture calls, because the files
        // are read and the warnings written during construction.
        ServiceConfig const config;
        std::string const warned = testing::internal::GetCapturedStderr();
        ServiceConfig::ServiceEntry const e = config.getTransportOptions(c.service, c.instance);
        EXPECT_EQ(c.tcp, e.tcpAllowed);
        EXPECT_EQ(c.ipc, e.ipcAllowed);
        EXPECT_EQ(c.role, e.dsiAlias.rolename);
        EXPECT_EQ(c.serviceName, e.dsiAlias.servicename);
        EXPECT_EQ(c.warnings, capitest::countOf(warned, "Having invalid configuration line")) << warned;
    }
}

// The way back, from an interface and role name to the configured service and instance, needs the
// role as well: a and b share the interface Other.
TEST(CapiServiceConfig, NamesBackFromTheServiceInterface)
{
    capitest::CTempDir dir;
    // Entries a and b check that Other is listed once, d that an entry without an alias adds no
    // name, and my.svcx that a service is matched by its whole name and not by a prefix.
    dir.write("etc/dsi/services.conf", "my.svc:a = alias=Other:role_a\nmy.svc:b = alias=Other:role_b\n"
                                       "my.svc:c = alias=Third:c\nmy.svc:d = tcp\nmy.svcx:e = alias=Fourth\n");
    capitest::CScopedEnv root("PLAT_FS_ROOT", dir.path().c_str());
    capitest::CScopedEnv env("COMMONAPI_DSI_CONFIG", nullptr);
    ServiceConfig const config;
    // Configured: the entry's own name; otherwise every '_' becomes '.'.
    EXPECT_EQ(std::make_pair(std::string("my.svc"), std::string("b")), config.fromDSI("Other", "role_b"));
    EXPECT_EQ(std::make_pair(std::string("capi.Svc"), std::string("my.role")), config.fromDSI("capi_Svc", "my_role"));
    // The distinct interface names of the service, in entry order.
    EXPECT_EQ((std::vector<std::string>{"Other", "Third"}), config.resolveAlias("my.svc"));
    // The opposite of the fallback above, though not a full inverse: a name with an underscore of
    // its own would come back with a dot.
    EXPECT_EQ("capi_Svc_x", ServiceConfig::toDSIName("capi.Svc.x"));
}

struct SAddressCase
{
    char const* address;
    bool valid;
    char const* domain;
    char const* service;
    char const* instance;
};

// The service part may be empty but the instance part may not, and a third ':' spoils the address
// even with nothing after it. The names in the invalid rows are placeholders that are not
// compared.
SAddressCase const kAddressCases[] = {
    {"local:capi.Svc:my.inst", true, "local", "capi.Svc", "my.inst"},
    {"local::inst", true, "local", "", "inst"},
    {"local:Svc:inst:more", false, "", "", ""},
    {"local:Svc:inst:", false, "", "", ""},
    {"local:Svc:", false, "", "", ""},
    {"local:Svc", false, "", "", ""},
};

TEST(CapiAddress, SplitTable)
{
    for (SAddressCase const& c : kAddressCases)
    {
        SCOPED_TRACE(c.address);
        // Fresh strings for each row, so no part can be left over from the row before.
        std::string domain;
        std::string service;
        std::string instance;
        // Ends the whole test at the first wrong verdict; the trace above names the address.
        ASSERT_EQ(c.valid, CommonAPI::Factory::splitValidAddress(c.address, domain, service, instance));
        if (c.valid)
        {
            EXPECT_EQ(c.domain, domain);
            EXPECT_EQ(c.service, service);
            EXPECT_EQ(c.instance, instance);
        }
    }
}
} // namespace
