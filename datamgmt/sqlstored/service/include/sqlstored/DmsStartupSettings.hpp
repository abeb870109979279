#ifndef SQLSTORED_DMSSTARTUPSETTINGS_HPP
#define SQLSTORED_DMSSTARTUPSETTINGS_HPP

// Process-wide settings from the command line, written once by the root
// service before any other thread reads them.
#include <corekit/ZyString.hpp>

#include <cstdint>

struct SDmsStartupSettings
{
    SDmsStartupSettings()
        : sRoleName("Dms"), sConfigName("sqlstoreconfig"), sTraceActive(false), sTraceSetting(1),
          sTracePrefix("SQLTrace"), sProfileActive(false), sProfileSetting(1), sProfileThreshold(0),
          sProfilePrefix("SQLProfile")
    {
    }

    CZyString sRoleName;
    CZyString sConfigName;
    CZyString sConfigDir;
    CZyString sEngineeringRole;
    // The server database "--connect" names (server build only).
    CZyString sConnectDatabase;
    // 0 standard output, 1 trace message, 2 system log.
    bool sTraceActive;
    std::uint32_t sTraceSetting;
    CZyString sTracePrefix;
    bool sProfileActive;
    std::uint32_t sProfileSetting;
    std::int32_t sProfileThreshold;
    CZyString sProfilePrefix;
};

namespace DmsStartup
{
SDmsStartupSettings& settings();

// Fills settings from the arguments (argv[0] is the program); false when the
// role mappings of the three interfaces differ. withConnect: "--connect" is
// read too (the server build's option).
bool parseCommandLine(int argc, char const* const* argv, SDmsStartupSettings& settings, bool withConnect = false);
} // namespace DmsStartup

#endif
