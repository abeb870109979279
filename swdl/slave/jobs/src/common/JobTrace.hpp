#ifndef SWDLJOBS_SRC_COMMON_JOBTRACE_HPP
#define SWDLJOBS_SRC_COMMON_JOBTRACE_HPP

// Every job class traces under "platform_devctrl_collect_swdl_" + its
// class name, one point per method; errors that end a job also go to the
// system log.
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#define SWDLJOBS_SCOPE(cls) "platform_devctrl_collect_swdl_" cls

namespace SwdlJobsTrace
{
template <class... A> void errorLog(CZyTraceScope const& scope, char const* format, A... args)
{
    scope.sendFormattedError(format, args...);
    ZySyslog::logMsg(0, ZySyslog::ERROR, format, args...);
}
} // namespace SwdlJobsTrace

#endif
