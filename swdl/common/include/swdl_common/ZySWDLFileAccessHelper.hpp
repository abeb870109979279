#ifndef SWDL_COMMON_ZYSWDLFILEACCESSHELPER_HPP
#define SWDL_COMMON_ZYSWDLFILEACCESSHELPER_HPP

// The software download's file layer. Flash, QNET paths to other cores and
// removable media answer with transient errors during an update: every call
// retries (10 attempts, a pause between them), continues partial reads and
// writes, traces each failure and writes the system log when it gives up.
// Stateless and thread-safe; a pause blocks the calling thread.
//
// A failed open, read or write leaves its errno behind for the caller.
//
// Path rule: an absolute path under "/dev/" or "/net/" goes to libplat as it
// is; any other absolute path is taken under PLAT_FS_ROOT (mapPath). Callers
// and traces see the unmapped path.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <sys/stat.h>
#include <sys/types.h>

class CZySWDLFileAccessHelper
{
public:
    enum
    {
        MAX_ATTEMPTS = 10,
        DEFAULT_RETRY_PAUSE_MS = 1000
    };

    // The file the path rule makes of path.
    static CZyString mapPath(char const* path);

    // flags: the POSIX open flags; permissions 0 = none given (refused with
    // O_CREAT). Retries every error. A handle >= 0, or -1.
    static int open(char const* path, int flags, tZyUInt32 permissions);
    // Any handle >= 0 is closed, in one attempt (the descriptor is gone
    // even after EINTR); handle becomes -1. -1 only traces.
    static void close(int& handle);
    // The whole length, less at end of file, or -1 (bytes moved before a
    // failure are not reported). EBUSY, ENFILE and EINTR are retried.
    static tZyInt32 read(int handle, void* buffer, tZyUInt32 length);
    static tZyInt32 write(int handle, void const* buffer, tZyUInt32 length);
    // The low 32 bits of the new position, or -1.
    static tZyInt32 seek(int handle, tZyInt32 offset, int whence);
    // 0, or the failed stat result; no retry.
    static int stat(char const* path, struct stat* record);
    // 0 with the low 32 bits of the size stored, or negative (size untouched).
    static int getFileSize(char const* path, tZyUInt32& size);
    // 0 (a missing file counts as removed), or -1.
    static int unlink(char const* path);
    // permissions as hexadecimal digits standing for octal ones (0x755 is
    // mode 0755); 0 is refused without a system call.
    static int fchmod(int handle, tZyUInt32 permissions);
    static int fchown(int handle, uid_t uid, gid_t gid);

    // The pause after a failed attempt; tests lower it for their process.
    static void setRetryPauseMs(tZyUInt32 ms);
    static tZyUInt32 getRetryPauseMs();
};

#endif
