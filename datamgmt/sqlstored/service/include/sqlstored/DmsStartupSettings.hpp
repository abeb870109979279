#ifndef SQLSTORED_DMSSTARTUPSETTINGS_HPP
#define SQLSTORED_DMSSTARTUPSETTINGS_HPP

// Process-wide settings from the command line, written once by the root
// service before any other thread reads them.
#include <corekit/ZyString.hpp>

struct SDmsStartupSettings
{
    SDmsStartupSettings() : sConfigName("sqlstoreconfig") {}

    CZyString sRoleName;
    CZyString sConfigName;
    CZyString sConfigDir;
    CZyString sEngineeringRole;
};

namespace DmsStartup
{
SDmsStartupSettings& settings();
}

#endif
