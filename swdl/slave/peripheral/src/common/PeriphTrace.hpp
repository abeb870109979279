#ifndef SWDLPERIPH_SRC_COMMON_PERIPHTRACE_HPP
#define SWDLPERIPH_SRC_COMMON_PERIPHTRACE_HPP

// Every class traces under "platform_devctrl_collect_swdl_" + its class
// name, one point per method.
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#define SWDLPERIPH_SCOPE(cls) "platform_devctrl_collect_swdl_" cls

#endif
