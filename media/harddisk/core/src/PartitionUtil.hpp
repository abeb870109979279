// Helpers shared by the partition handler's sources.
#pragma once

#include <signal.h>

#include <cstring>

namespace NHddMgrGeneral
{
namespace partition_util
{

// A mount point holds a path that equals it or goes on below it.
inline bool holdsPath(const char* path, const char* mountPoint)
{
    size_t const n = std::strlen(mountPoint);
    return std::strncmp(path, mountPoint, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The wait status of an ended child, as waitpid gives it.
inline int waitStatus(const siginfo_t& si)
{
    switch (si.si_code)
    {
    case CLD_EXITED:
        return (si.si_status & 0xFF) << 8;
    case CLD_KILLED:
        return si.si_status & 0x7F;
    case CLD_DUMPED:
        return (si.si_status & 0x7F) | 0x80;
    case CLD_STOPPED:
    case CLD_TRAPPED:
        return ((si.si_status & 0xFF) << 8) | 0x7F;
    default:
        return 0xFFFF;
    }
}

inline const char* statusText(int status, int okStatus)
{
    int const low = status & 0xFF;
    if (low == 0)
        return ((status >> 8) & 0xFF) == okStatus ? "SUCCESS" : "FAIL";
    if (low == 0x7F)
        return "NOT DONE (utility stopped by signal)";
    if ((low & 0x7F) != 0)
        return "NOT DONE (utility terminated by signal)";
    return "NOT DONE (unknown reason)";
}

} // namespace partition_util
} // namespace NHddMgrGeneral
