#ifndef STARTUP_ZYGENERATEDCONFIG_HPP
#define STARTUP_ZYGENERATEDCONFIG_HPP

// What a program's generated configuration defines (one definition per
// program), and the parameter table its getThreadParam answers from.
#include <model/ZyComponentRegistry.hpp>

#include <runtime/ZyThreadParam.hpp>

#include <cstdint>

class IZyWatchdogConfig;
class IZyTracePersistence;

namespace ZySystemConfig
{
IZyWatchdogConfig& getWatchdogConfig();
int getProcessIndex();
char const* const* getProcessNames(std::uint32_t& count);
// By context id.
char const* const* getThreadNames(std::uint32_t& count);
std::uint32_t const* getThreadProcesses(std::uint32_t& count);
CZyComponentRegistry::CZyEntry const* getRegistryEntries();
int getRegistryEntryCount();
// By the position the current component's info registers for the name.
CZyThreadParam const* getThreadParam(char const* name);
// The framework's binary persistence unless the description names a factory.
IZyTracePersistence& getTracePersistence();
} // namespace ZySystemConfig

namespace ZyStartup
{
// Builds the component infos once and publishes their map as
// CZyComponentInfo::spMap.
void installComponentInfos();

// One thread of the generated table, in parameter-table order.
struct SZyThreadRow
{
    std::uint16_t contextId;
    std::int32_t watchdogLimit;
    std::int32_t priority;
    std::int32_t stackSize;
    std::uint16_t componentRefThread;
    std::uint16_t componentRefIndex; // 0xFFFF: any
    char const* partition;           // looked up once per name
};

class CZyThreadParamTable
{
public:
    // source names the program in assertions.
    CZyThreadParamTable(SZyThreadRow const* rows, unsigned int count, char const* source);
    ~CZyThreadParamTable();

    // The parameters at the position the current component info registers
    // for the name; null, an assertion and a trace error when there is none.
    CZyThreadParam const* lookup(char const* name) const;
    unsigned int size() const { return mCount; }

private:
    CZyThreadParamTable(CZyThreadParamTable const&) = delete;
    CZyThreadParamTable& operator=(CZyThreadParamTable const&) = delete;

    CZyThreadParam* mpParams;
    unsigned int mCount;
    char const* mpSource;
};
} // namespace ZyStartup

#endif
