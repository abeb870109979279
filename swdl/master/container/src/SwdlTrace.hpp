#ifndef SWDL_CONTAINER_SRC_SWDLTRACE_HPP
#define SWDL_CONTAINER_SRC_SWDLTRACE_HPP

// Trace points of the master: every class traces under "SwdlControlRoot_"
// followed by its class name, one point per operation.
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#define SWDL_MASTER_SCOPE_PREFIX "SwdlControlRoot_"

#endif
