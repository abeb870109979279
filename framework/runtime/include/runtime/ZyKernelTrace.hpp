#ifndef RUNTIME_ZYKERNELTRACE_HPP
#define RUNTIME_ZYKERNELTRACE_HPP

// The framework's events in the kernel trace. Each emitter does nothing while
// kernel tracing is off; the flag test is inline so the event paths pay one
// load when it is.
#include <corekit/ZyKernelTrace.hpp>

class CZyEvent;
class CZyTimer;

namespace ZyKernelTrace
{
enum OrvexCodes
{
    ORVEX_PROCESS = 0,
    ORVEX_THREAD_START = 1,
    ORVEX_COMPONENT_CREATED = 2,
    ORVEX_COMPONENT_ACTIVE = 3,
    ORVEX_EVENT_PUSH = 4,
    ORVEX_EVENT_POP = 5,
    ORVEX_SERVICE_REQUEST = 12,
    ORVEX_SERVICE_RESPONSE = 13,
    ORVEX_TIMER_CREATE = 14,
    ORVEX_TIMER_EVENT = 15,
    ORVEX_TIMER_DESTROY = 16
};

// Simple events (no payload).
enum OrvexSimpleCodes
{
    ORVEX_WDOG_RESUME = 8,
    ORVEX_WDOG_TIMEOUT = 9,
    ORVEX_WDOG_ERROR = 10
};

enum EThreadType
{
    SERVICE_THREAD = 0,
    INHERITED_DISPATCHER_THREAD = 1,
    PROCESS_SENDER_THREAD = 2,
    PROCESS_RECEIVER_THREAD = 3,
    TRACE_THREAD = 4,
    DSI_SENDER_THREAD = 6,
    DSI_RECEIVER_THREAD = 7
};

// A framework event with a payload of whole 32-bit words (length in
// bytes); nothing while tracing is off or for an empty payload.
void addFrameworkUserEvent(OrvexCodes code, void const* data, unsigned int length);

void traceORVEXProcess_intern(int applicationCode, int pid, int processIndex);
void traceThreadStart(EThreadType type);
void traceThreadStart(int pid, int tid, unsigned short contextId, EThreadType type);
void traceThreadStart_intern(int pid, int tid, unsigned short contextId, EThreadType type);

// Out of line parts of the inline emitters below.
void traceAddress_intern(OrvexCodes code, void const* address);
void traceTimerCreate_intern(CZyTimer const* timer, char const* name);
void traceSimple_intern(OrvexSimpleCodes code);

inline void traceEventPush(CZyEvent* event)
{
    if (USE_KERNEL_EVENTS)
    {
        traceAddress_intern(ORVEX_EVENT_PUSH, event);
    }
}
inline void traceEventPop(CZyEvent* event)
{
    if (USE_KERNEL_EVENTS)
    {
        traceAddress_intern(ORVEX_EVENT_POP, event);
    }
}
inline void traceTimerCreate(CZyTimer const* timer, char const* name)
{
    if (USE_KERNEL_EVENTS)
    {
        traceTimerCreate_intern(timer, name);
    }
}
inline void traceTimerEvent(CZyTimer const* timer)
{
    if (USE_KERNEL_EVENTS)
    {
        traceAddress_intern(ORVEX_TIMER_EVENT, timer);
    }
}
inline void traceTimerDestroy(CZyTimer const* timer)
{
    if (USE_KERNEL_EVENTS)
    {
        traceAddress_intern(ORVEX_TIMER_DESTROY, timer);
    }
}
inline void traceWDogResume()
{
    if (USE_KERNEL_EVENTS)
    {
        traceSimple_intern(ORVEX_WDOG_RESUME);
    }
}
inline void traceWDogTimeout()
{
    if (USE_KERNEL_EVENTS)
    {
        traceSimple_intern(ORVEX_WDOG_TIMEOUT);
    }
}
inline void traceWDogError()
{
    if (USE_KERNEL_EVENTS)
    {
        traceSimple_intern(ORVEX_WDOG_ERROR);
    }
}
} // namespace ZyKernelTrace

#endif
