// The library's trace points, built at load and destroyed at unload.
#include "SysetTraceScopes.hpp"

namespace NSyset
{
CZyTraceScopeDef gSysetTraceMajor("sys_data_systemsettings_log", "major");
CZyTraceScopeDef gSysetTraceDebug("sys_data_systemsettings_log", "debug");
} // namespace NSyset
