#ifndef COREKIT_ZYBACKTRACE_HPP
#define COREKIT_ZYBACKTRACE_HPP

// Writes the calling thread's call stack and the process's map of loaded
// objects into a text file "<dir>/<base name>.<extension>".
#include <corekit/ZyTypes.hpp>

class CZyString;

namespace ZyBacktrace
{
// Fills the base name of the file and returns a line of process information.
typedef CZyString (*tInfoCallback)(CZyString& baseName);

// A null callback restores the default ("TID: %d PID: %d", base "PID%d").
void setInfos(tInfoCallback callback);
void doBacktrace(const CZyString& info, const CZyString& directory, const CZyString& extension, bool append);
// For use when the heap is exhausted: no strings, no callback; the file
// is named "PID<pid>".
void doBacktraceNoAlloc(const char* info, const char* directory, const char* extension, bool append);
} // namespace ZyBacktrace

namespace ZyPrivate
{
// ZY_ASSERTION_BACKTRACE_DIR, else the node's shared-memory directory of
// the platform world. Writes into buffer without allocating.
const char* getBacktraceDirectory(char* buffer, std::size_t size);
} // namespace ZyPrivate

#endif
