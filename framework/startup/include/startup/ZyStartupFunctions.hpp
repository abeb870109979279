#ifndef STARTUP_ZYSTARTUPFUNCTIONS_HPP
#define STARTUP_ZYSTARTUPFUNCTIONS_HPP

// The small steps of the start-up sequence, over the generated configuration.
#include <runtime/ZySystemConfig.hpp>

#include <cstddef>
#include <cstdint>

class CZyComponentRegistry;
class CZyIntraThreadComm;

namespace ZyTimer
{
struct SZyTimerServer;
}

namespace ZySystemConfig
{
// Zeroes the record and fills it; the tables come from the memory router.
void buildSystemConfig(SZySystemConfig& config, std::uint32_t warningPercentage);
void freeSystemConfig(SZySystemConfig& config);
// The name at the configuration's process index, or "<unknown>".
char const* processNameOf(SZySystemConfig const& config);
} // namespace ZySystemConfig

namespace ZyStartup
{
void makeComponentRegistry(CZyComponentRegistry& registry);
// A channel that unblocks its senders; false when it cannot be created.
bool createChannel(int& channelId);
void constructIntraThreadBlocks(CZyIntraThreadComm* blocks, std::uint32_t count, ZyTimer::SZyTimerServer& server);
void destroyIntraThreadBlocks(CZyIntraThreadComm* blocks, std::uint32_t count);
void traceProcessEvent(std::uint32_t applicationCode, int pid, int processIndex);
// In a framework thread: shutdown with exit code 1, then the thread ends.
[[noreturn]] void onFatalError(void* context);

// The argument count the command-line reader starts from: the C run-time's,
// or argc when that is 0 or above 100; never more than the run-time's
// table holds before its first null entry.
int chooseProcessArgc(int runtimeArgc, int argc, char const* const* table);
// Bytes left on the calling thread's stack below the caller's frame.
std::size_t stackAvailable();
} // namespace ZyStartup

#endif
