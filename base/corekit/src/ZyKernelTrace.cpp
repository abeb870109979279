#include <corekit/ZyKernelTrace.hpp>

#include <plat/trace.h>

#include <cerrno>

namespace
{
bool traceResult(int rc)
{
    // A kernel that does not trace is no failure of the caller's.
    return rc != -1 || errno == ENOTSUP;
}
} // namespace

namespace ZyKernelTrace
{
bool USE_KERNEL_EVENTS = false;

bool addSimpleUserEvent(int event, int first, int second)
{
    return traceResult(plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, event, first, second));
}

bool addComplexUserEvent(int event, void* data, unsigned length)
{
    if (data == nullptr || length == 0)
    {
        return false;
    }
    return traceResult(
        plat_trace_event(PLAT_NTO_TRACE_INSERTCUSEREVENT, event, static_cast<const void*>(data), length));
}

bool addStringUserEvent(int event, const char* text)
{
    if (text == nullptr)
    {
        return false;
    }
    return traceResult(plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, event, text));
}
} // namespace ZyKernelTrace
