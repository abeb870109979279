// Helpers shared by the partition handler's sources.
#pragma once

#include <hddmgr_core/PartitionHandler.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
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

constexpr char kWho[] = "CPartitionHandler";

inline const char* modeName(int mode)
{
    return mode == CPartitionHandler::MOUNT_RW   ? "READWRITE"
           : mode == CPartitionHandler::MOUNT_RO ? "READONLY"
                                                 : "NOT_MOUNTED";
}

inline int modeOfFlags(uint32_t flags)
{
    return (flags & CPartitionHandler::PARTITION_FG_MOUNTED_RW)   ? CPartitionHandler::MOUNT_RW
           : (flags & CPartitionHandler::PARTITION_FG_MOUNTED_RO) ? CPartitionHandler::MOUNT_RO
                                                                  : CPartitionHandler::MOUNT_UNMOUNT;
}

inline uint32_t bitsOfMode(int mode)
{
    return mode == CPartitionHandler::MOUNT_RW   ? uint32_t(CPartitionHandler::PARTITION_FG_MOUNTED_RW)
           : mode == CPartitionHandler::MOUNT_RO ? uint32_t(CPartitionHandler::PARTITION_FG_MOUNTED_RO)
                                                 : 0u;
}

// Waits for the child's end without reaping it; 0 or an errno.
inline int waitEnded(pid_t pid, siginfo_t& si, bool block)
{
    for (;;)
    {
        std::memset(&si, 0, sizeof si);
        if (::waitid(P_PID, id_t(pid), &si, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

inline int reap(pid_t pid, bool block)
{
    int st;
    while (::waitpid(pid, &st, block ? 0 : WNOHANG) < 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace partition_util
} // namespace NHddMgrGeneral
