// Trace points of the settings client library (errors and warnings of the
// data accessor on "major", messages on "debug").
#pragma once

#include <tapclient/ZyTraceScopeDef.hpp>

namespace NSyset
{
extern CZyTraceScopeDef gSysetTraceMajor;
extern CZyTraceScopeDef gSysetTraceDebug;
} // namespace NSyset
