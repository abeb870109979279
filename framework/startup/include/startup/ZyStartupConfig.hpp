#ifndef STARTUP_ZYSTARTUPCONFIG_HPP
#define STARTUP_ZYSTARTUPCONFIG_HPP

// The start-up record a framework program's generated main fills, and the
// start-up and shutdown sequence that runs the program from it.
#include <cstdint>

class CZyComponent;

namespace ZyApplication
{
struct SZyDSIConfig;
}

struct SZyServiceThreadEntry
{
    char const* name;
    // Indexed by component index; a null slot: no component there.
    CZyComponent* (*const* creators)();
    std::uint32_t creatorCount;
};

struct SZyStartupConfig
{
    char const* rootThreadName;
    std::uint32_t reserved[3]; // kept as given, never read
    char const* watchdogThreadName;
    char const* rootRoleName; // kept as given, never read
    char const* traceThreadName;
    char const* senderThreadName;
    char const* receiverThreadName;
    char const* tcpReceiverThreadName;
    std::uint32_t serviceThreadCount;
    // One per event thread: trace, sender and each service thread.
    std::uint32_t intraThreadBlockCount;
    SZyServiceThreadEntry const* serviceThreads;
    std::uint16_t rootContextId;
    std::uint16_t rootComponentIndex;
    std::uint32_t applicationCode; // of the kernel-trace process event
    std::int32_t abortTimeoutMs;   // -1: none
    std::uint16_t flags;           // kept as given, never read
};

namespace ZyApplication
{
// Runs the program until its root asks to end: the exit code (-1 after any
// start-up failure). argv is not read: the command-line reader's vector is.
int execDSISingleProcess(SZyStartupConfig const& config, SZyDSIConfig& dsi, int argc, char** argv);
} // namespace ZyApplication

#endif
