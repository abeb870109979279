/*
 * Fills the role name, with MOSTSubSystemServer as the fallback when no role is given, and the
 * persistency flag as 1 or 0.
 */
#include "HostConfig.hpp"

#include <corekit/ZyCommandLineOptions.hpp>

namespace mostserverhost
{
CHostConfig::CHostConfig()
{
    char const* const role = ZyCommandLineOptions::getOptionArg("role");
    mServerRoleName = CZyString(role != nullptr ? role : "MOSTSubSystemServer");
    mUsePersistency = ZyCommandLineOptions::isOptionSet("usePersistency") ? 1 : 0;
}
} // namespace mostserverhost
