#ifndef SWDL_COMMON_SRC_SWDLTRACE_HPP
#define SWDL_COMMON_SRC_SWDLTRACE_HPP

// Trace points of the library: every class traces under
// "platform_devctrl_collect_swdl_" + its class name, one point per operation.
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>

#define SWDL_SCOPE_PREFIX "platform_devctrl_collect_swdl_"

namespace SwdlTrace
{
// An error that ends an operation: the trace as an error and the system log
// with severity error under major code 0.
template <class... A> void errorLog(CZyTraceScope const& scope, char const* format, A... args)
{
    scope.sendFormattedError(format, args...);
    ZySyslog::logMsg(0, ZySyslog::ERROR, format, args...);
}
} // namespace SwdlTrace

#endif
