#ifndef COREKIT_ZYKERNELTRACE_HPP
#define COREKIT_ZYKERNELTRACE_HPP

// User events in the kernel trace. All return true on success and when the
// kernel does not trace (ENOTSUP); false on any other failure.
namespace ZyKernelTrace
{
// Switches the framework's kernel-trace events on.
extern bool USE_KERNEL_EVENTS;

bool addSimpleUserEvent(int event, int first, int second);
bool addComplexUserEvent(int event, void* data, unsigned length);
bool addStringUserEvent(int event, const char* text);
} // namespace ZyKernelTrace

#endif
