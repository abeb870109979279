#ifndef MOST_SERVER_GMOSTSERVERTRACE_HPP
#define MOST_SERVER_GMOSTSERVERTRACE_HPP

// The trace scope of the MOST server's sources.
#include <tapclient/ZyTraceScope.hpp>

CZyTraceScope serverScope();

#endif
