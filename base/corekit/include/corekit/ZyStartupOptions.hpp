#ifndef COREKIT_ZYSTARTUPOPTIONS_HPP
#define COREKIT_ZYSTARTUPOPTIONS_HPP

// The two options the base library needs before anything else runs:
// "--memtrace=<0|1>" and "--nobreak". Read once from the process arguments,
// without allocating, so the memory router can ask for them at its first use.
#include <corekit/ZyTypes.hpp>

class CZyString;

struct SZyModuleData
{
    std::uint8_t breakEnabled; // 0 when "--nobreak" was given
    int memoryTraceLevel;      // 0 or 1
};

namespace ZyStartupOptions
{
int getMemoryTraceLevel();
bool isBreakEnabled();
// The arguments from index 1 on, joined by single blanks.
CZyString getCommandLine();
} // namespace ZyStartupOptions

namespace ZyPrivate
{
// The C run-time's argument count and table, captured when the library is
// loaded (count 0 and a table holding only null before that).
int getProcessArgc();
char** getProcessArgv();
void setProcessArgc(int argc);
} // namespace ZyPrivate

#endif
