// Helpers shared by the runtime's sources; not installed.
#ifndef RUNTIME_SRC_ZYRUNTIMEPRIVATE_HPP
#define RUNTIME_SRC_ZYRUNTIMEPRIVATE_HPP

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstddef>
#include <cstdint>

class CZyEvent;

namespace ZyRuntimePrivate
{
// System-log major code of the framework's messages.
constexpr int sSyslogCode = 0;

// CPU time of a platform thread in ns; 0 when its clock cannot be read.
std::uint64_t threadCpuTime(int tid);

// Disposes of an event taken out of a queue without dispatch: the
// thread's reusable timer event goes back to its table, others are deleted.
void releaseEvent(CZyEvent* event);

} // namespace ZyRuntimePrivate

#endif
