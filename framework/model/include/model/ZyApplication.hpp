#ifndef MODEL_ZYAPPLICATION_HPP
#define MODEL_ZYAPPLICATION_HPP

// The steps of the start-up that concern the application itself (load,
// boot and registration of the root component), shutdown and restart from
// any thread, start-up errors, and look-ups of process and thread names
// and adaptive partitions through the installed application controller.
#include <model/ZyComponentAddress.hpp>

#include <runtime/ZyThreadInfo.hpp>

#include <cstdint>

class CZyComponentRegistry;

namespace ZyApplication
{
// Null, with nothing sent, for the invalid address object itself; null
// also when a request could not be queued to its thread (logged).
CZyComponentAddress const* startup(CZyComponentAddress const& root, std::uint32_t restartCount, int argc, char** argv,
                                   std::uint16_t senderContextId, bool withRootService);
bool shutdown();
bool shutdown(int exitCode);
void restart();
// The export registration request to the sender thread; false (logged)
// when that thread takes no events.
bool sendRegistrationRequest(std::uint16_t senderContextId);

// A registry entry ending in ".ZyRootService" at exactly that address.
bool checkRoot(CZyComponentRegistry const& registry, std::uint16_t contextId, int index);

// Report the first error only (previous == 0); both return -1.
int startupError(char const* message, int previous);
int startupOSError(char const* message, int previous);

char const* getProcessName();
char const* getProcessName(std::uint16_t contextId);
char const* getThreadName(std::uint16_t contextId, char const* defaultName);
char const* getThreadName(char const* defaultName);
char const* getThreadName();
char const* getThreadName(std::uint16_t contextId);
CZyThreadInfo getThreadInfo(std::uint16_t contextId);
CZyThreadInfoVector getThreadInfo();

// The partition name after "--map<name>=<other>" remapping.
char const* getApsName(char const* name);
int getAPSPartitionId(char const* name);
} // namespace ZyApplication

#endif
