// The framework's kernel-trace events.
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <plat/neutrino.h>
#include <plat/trace.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace
{
std::uint32_t low32(void const* address)
{
    // Where pointers are 64 bits wide the upper half is lost, so two objects can share the same
    // traced address.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

void putWord(unsigned char* at, std::uint32_t value)
{
    // The lowest byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02
    // 01.
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

// Longest timer name carried; longer names are cut.
constexpr unsigned int sMaxTimerName = 59;
} // namespace

// Common exit of the events with a payload. Empty data is dropped silently, while a length that is
// not a multiple of four is asserted and not sent: 12 passes, 13 does not.
void ZyKernelTrace::addFrameworkUserEvent(OrvexCodes code, void const* data, unsigned int length)
{
    if (!USE_KERNEL_EVENTS || data == nullptr || length == 0)
    {
        return;
    }
    if ((length % 4u) != 0)
    {
        doAssert(__LINE__, "ZyKernelTraceQNX", "framework events need to be aligned");
        return;
    }
    // ENOTSUP is accepted quietly, so a kernel that does not support the call raises no assertion.
    if (plat_trace_event(PLAT_NTO_TRACE_INSERTCUSEREVENT, static_cast<int>(code), data, length) == -1 &&
        errno != ENOTSUP)
    {
        doAssert(__LINE__, "ZyKernelTraceQNX", "framework trace event failed");
    }
}

void ZyKernelTrace::traceORVEXProcess_intern(int applicationCode, int pid, int processIndex)
{
    static char const sFormat[] = "Orvex Data Format  ";
    if (std::strlen(sFormat) != 19)
    {
        doAssert(__LINE__, "ZyKernelTraceQNX", "format text has the wrong length");
        return;
    }
    // The 19 characters and their zero fill 20 bytes, and six words follow: 20 + 6 * 4 = 44. The
    // length check above guards these fixed offsets.
    unsigned char payload[44];
    std::memcpy(payload, sFormat, 20);
    putWord(payload + 20, 2);
    putWord(payload + 24, 0);
    putWord(payload + 28, 0);
    putWord(payload + 32, static_cast<std::uint32_t>(applicationCode));
    putWord(payload + 36, static_cast<std::uint32_t>(pid));
    putWord(payload + 40, static_cast<std::uint32_t>(processIndex));
    addFrameworkUserEvent(ORVEX_PROCESS, payload, sizeof payload);
}

void ZyKernelTrace::traceThreadStart(EThreadType type)
{
    // The switch is tested before the ids are fetched, so disabled tracing costs no system calls.
    if (USE_KERNEL_EVENTS)
    {
        traceThreadStart_intern(static_cast<int>(getpid()), plat_thread_self(), CZyThread::currentContextID(), type);
    }
}

void ZyKernelTrace::traceThreadStart(int pid, int tid, unsigned short contextId, EThreadType type)
{
    if (USE_KERNEL_EVENTS)
    {
        traceThreadStart_intern(pid, tid, contextId, type);
    }
}

void ZyKernelTrace::traceThreadStart_intern(int pid, int tid, unsigned short contextId, EThreadType type)
{
    unsigned char payload[12];
    putWord(payload, static_cast<std::uint32_t>(pid));
    putWord(payload + 4, static_cast<std::uint32_t>(tid));
    // Two values share the last word: context 3 with type 2 gives 0x00030002. The mask keeps a
    // larger type from spilling into the context id.
    putWord(payload + 8, (static_cast<std::uint32_t>(contextId) << 16) | (static_cast<std::uint32_t>(type) & 0xFFFFu));
    addFrameworkUserEvent(ORVEX_THREAD_START, payload, sizeof payload);
}

void ZyKernelTrace::traceAddress_intern(OrvexCodes code, void const* address)
{
    unsigned char payload[4];
    putWord(payload, low32(address));
    addFrameworkUserEvent(code, payload, sizeof payload);
}

void ZyKernelTrace::traceTimerCreate_intern(CZyTimer const* timer, char const* name)
{
    // Sized for the address, the longest name, its zero and up to three bytes of padding. The zero
    // fill supplies both terminator and padding. A five-character name needs 6 bytes, rounded to
    // 8, and with the address 12 are sent; a null name is sent as an empty one.
    unsigned char payload[4 + sMaxTimerName + 1 + 3] = {};
    putWord(payload, low32(timer));
    std::size_t length = name != nullptr ? std::strlen(name) : 0u;
    if (length > sMaxTimerName)
    {
        length = sMaxTimerName;
    }
    if (length > 0)
    {
        std::memcpy(payload + 4, name, length);
    }
    // The name with its zero, padded to whole words.
    unsigned int const total = static_cast<unsigned int>(4u + ((length + 1u + 3u) & ~static_cast<std::size_t>(3u)));
    addFrameworkUserEvent(ORVEX_TIMER_CREATE, payload, total);
}

void ZyKernelTrace::traceSimple_intern(OrvexSimpleCodes code)
{
    addSimpleUserEvent(static_cast<int>(code), 0, 0);
}
