#ifndef SWDL_MODULES_SRC_MODULESTRACE_HPP
#define SWDL_MODULES_SRC_MODULESTRACE_HPP

// Trace points of the master's classes: "SwdlControlRoot_" and the class
// name, one point per operation.
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#define SWDL_MODULES_SCOPE_PREFIX "SwdlControlRoot_"

#endif
