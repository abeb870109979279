// Helpers shared by the runtime's sources; not installed.
#ifndef RUNTIME_SRC_ZYRUNTIMEPRIVATE_HPP
#define RUNTIME_SRC_ZYRUNTIMEPRIVATE_HPP

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstddef>
#include <cstdint>

class CZyEvent;

extern CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton;

namespace ZyRuntimePrivate
{
// System-log major code of the framework's messages.
constexpr int sSyslogCode = 0;

// Smaller stacks are raised to the platform's minimum (more under the
// sanitizers, whose instrumentation needs the room).
std::size_t stackSizeWithFloor(std::size_t configured);

// CPU time of a platform thread in ns; 0 when its clock cannot be read.
std::uint64_t threadCpuTime(int tid);

// Disposes of an event taken out of a queue without dispatch: the
// thread's reusable timer event goes back to its table, others are deleted.
void releaseEvent(CZyEvent* event);

// The thread's current component reference (0x7FFF7FFF at start).
extern __thread std::uint32_t tComponentReference __attribute__((tls_model("initial-exec")));

// The common case of setting the component reference, without a call: a
// reference of the thread already bound, with the name trace off. False
// when the full check has to decide.
inline bool trySetComponentReference(std::uint32_t reference)
{
    std::uint32_t const bound = tComponentReference & 0xFFFFu;
    if (bound != (reference & 0xFFFFu) || bound == CZyThread::INVALID_CONTEXT_ID ||
        CZyThread::currentContextID() == CZyThread::INVALID_CONTEXT_ID ||
        gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponent_CZyComponentReferenceSingleton.isFlagSet(0x08))
    {
        return false;
    }
    tComponentReference = reference;
    return true;
}
} // namespace ZyRuntimePrivate

#endif
