// Robust file access: bounded retries with a pause, partial transfers
// continued, every failure reported in words.
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "SwdlTrace.hpp"

#include <corekit/ZyOperatingSystem.hpp>
#include <plat/fd.h>
#include <plat/syspath.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
#define FA_SCOPE SWDL_SCOPE_PREFIX "CZySWDLFileAccessHelper"
CZyTraceScopeDef sOpenDef(FA_SCOPE, "open");
CZyTraceScopeDef sCloseDef(FA_SCOPE, "close");
CZyTraceScopeDef sReadDef(FA_SCOPE, "read");
CZyTraceScopeDef sWriteDef(FA_SCOPE, "write");
CZyTraceScopeDef sSeekDef(FA_SCOPE, "seek");
CZyTraceScopeDef sStatDef(FA_SCOPE, "stat");
CZyTraceScopeDef sUnlinkDef(FA_SCOPE, "unlink");
CZyTraceScopeDef sChmodDef(FA_SCOPE, "chmod");

char const* const sPrefix = "[SWDL] FileAccess:";

std::atomic<tZyUInt32> sRetryPauseMs(CZySWDLFileAccessHelper::DEFAULT_RETRY_PAUSE_MS);

// A retry is made while the attempt count is at most this.
int const kLastRetryAttempt = CZySWDLFileAccessHelper::MAX_ATTEMPTS - 1;

void retryPause()
{
    ZyOperatingSystem::sleepMs(sRetryPauseMs.load(std::memory_order_relaxed));
}

bool transientTransferError(int e)
{
    return e == EBUSY || e == ENFILE || e == EINTR;
}

// The POSIX mode of permissions written as hexadecimal digits that stand
// for octal ones; the fourth bit of each digit is ignored.
mode_t octalMode(tZyUInt32 permissions)
{
    mode_t mode = 0;
    for (int digit = 0; digit < 4; ++digit)
    {
        mode |= static_cast<mode_t>(((permissions >> (4 * digit)) & 0x7u) << (3 * digit));
    }
    return mode;
}

// Whether a plain file's position is at its end: a short read there is the
// end of the data, where a device that delivers in parts is asked again.
bool atEndOfFile(int handle)
{
    struct stat st;
    if (plat_fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))
    {
        return false;
    }
    off_t const here = plat_lseek(handle, 0, SEEK_CUR);
    return here >= 0 && here >= st.st_size;
}

// read and write: the same loop, told apart by the operation's texts.
struct STransfer
{
    CZyTraceScope scope;
    char const* noBuffer;
    char const* failed;
    char const* fragmented;
    bool isRead;
};

tZyInt32 transfer(STransfer const& t, int handle, tZyUInt8* buffer, tZyUInt32 length)
{
    if (buffer == nullptr)
    {
        SwdlTrace::errorLog(t.scope, t.noBuffer, sPrefix, handle);
        return -1;
    }
    tZyUInt32 total = 0;
    tZyUInt32 remaining = length;
    tZyUInt8* position = buffer;
    int attempts = 0;
    for (;;)
    {
        errno = 0;
        ssize_t const n = t.isRead ? plat_read(handle, position, remaining) : plat_write(handle, position, remaining);
        int const e = errno;
        if (n < 0)
        {
            ++attempts;
            if (transientTransferError(e) && attempts <= kLastRetryAttempt)
            {
                t.scope.sendFormattedWarning(t.failed, sPrefix, static_cast<int>(n), handle,
                                             static_cast<void*>(position), length, e, strerror(e), attempts);
                retryPause();
                continue;
            }
            SwdlTrace::errorLog(t.scope, t.failed, sPrefix, static_cast<int>(n), handle, static_cast<void*>(position),
                                length, e, strerror(e), attempts);
            errno = e; // the caller tells a full disk from other failures
            return -1;
        }
        tZyUInt32 const got = static_cast<tZyUInt32>(n);
        if (!t.isRead && got != remaining)
        {
            t.scope.sendFormattedWarning("%s: We did write %d/%Xh byte successfully, requested: %Xh", sPrefix,
                                         static_cast<int>(got), got, remaining);
        }
        total += got;
        if (total == length)
        {
            return static_cast<tZyInt32>(total);
        }
        if (t.isRead && (got == 0 || atEndOfFile(handle)))
        {
            t.scope.sendFormattedMessage("%s read %Xh bytes (EOF=%d), total=%Xh, attempts=%d", sPrefix, got, 1, total,
                                         attempts);
            return static_cast<tZyInt32>(total);
        }
        ++attempts;
        if (attempts > kLastRetryAttempt)
        {
            SwdlTrace::errorLog(t.scope, t.fragmented, sPrefix, total, length, attempts);
            return static_cast<tZyInt32>(total);
        }
        position += got;
        remaining -= got;
        retryPause();
    }
}
} // namespace

CZyString CZySWDLFileAccessHelper::mapPath(char const* path)
{
    if (path == nullptr)
    {
        return CZyString();
    }
    if (path[0] != '/' || std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/net/", 5) == 0)
    {
        return CZyString(path);
    }
    return CZyString(plat_system_path(path).c_str());
}

int CZySWDLFileAccessHelper::open(char const* path, int flags, tZyUInt32 permissions)
{
    CZyTraceScope scope(sOpenDef);
    char const* const shown = path != nullptr ? path : "(null)";
    scope.sendFormattedMessage("%s OpenCreate: open %s, params=%04Xh, permissions=%04Xh", sPrefix, shown,
                               static_cast<unsigned>(flags), permissions);
    if ((flags & O_CREAT) != 0 && permissions == 0)
    {
        SwdlTrace::errorLog(scope, "%s open(%s,%Xh,%Xh) - flag O_CREAT is set but permissions are undefined", sPrefix,
                            shown, static_cast<unsigned>(flags), permissions);
        scope.sendFormattedMessage("%s OpenCreate: file=%s, handle=%Xh", sPrefix, shown, -1);
        return -1;
    }
    CZyString const mapped = mapPath(path);
    int attempts = 0;
    for (;;)
    {
        errno = 0;
        int const handle = path == nullptr    ? (errno = EFAULT, -1)
                           : permissions != 0 ? plat_open(mapped.getBuffer(), flags, static_cast<mode_t>(permissions))
                                              : plat_open(mapped.getBuffer(), flags);
        int const e = errno;
        if (handle >= 0)
        {
            scope.sendFormattedMessage("%s OpenCreate: file=%s, handle=%Xh", sPrefix, shown, handle);
            return handle;
        }
        ++attempts;
        char const* const text = "%s error: %d=open(%s,%Xh,%Xh), error=%d (%s), attempt=%d";
        if (e != 0 && attempts <= kLastRetryAttempt)
        {
            scope.sendFormattedWarning(text, sPrefix, handle, shown, static_cast<unsigned>(flags), permissions, e,
                                       strerror(e), attempts);
            retryPause();
            continue;
        }
        SwdlTrace::errorLog(scope, text, sPrefix, handle, shown, static_cast<unsigned>(flags), permissions, e,
                            strerror(e), attempts);
        scope.sendFormattedMessage("%s OpenCreate: file=%s, handle=%Xh", sPrefix, shown, handle);
        errno = e;
        return -1;
    }
}

void CZySWDLFileAccessHelper::close(int& handle)
{
    CZyTraceScope scope(sCloseDef);
    scope.sendFormattedMessage("%s Close: file handle=%Xh", sPrefix, handle);
    if (handle < 0)
    {
        return;
    }
    // One attempt only: the descriptor is released even when close reports
    // EINTR, and a second close could end a descriptor that another thread
    // has opened meanwhile.
    errno = 0;
    if (plat_close(handle) != 0 && errno != 0)
    {
        int const e = errno;
        char const* const text = "%s error: close(%d), error=%d (%s), attempt=%d";
        if (e == EINTR)
        {
            scope.sendFormattedWarning(text, sPrefix, handle, e, strerror(e), 1);
        }
        else
        {
            SwdlTrace::errorLog(scope, text, sPrefix, handle, e, strerror(e), 1);
        }
    }
    handle = -1;
}

tZyInt32 CZySWDLFileAccessHelper::read(int handle, void* buffer, tZyUInt32 length)
{
    static STransfer const t = {CZyTraceScope(sReadDef), "%s No buffer to read to, file handle=%Xh!",
                                "%s error: %d=read(%d,%p,%Xh), error=%d (%s), attempt=%d",
                                "%s fragmented read, read %Xh/%Xh totallay, attempts=%d", true};
    return transfer(t, handle, static_cast<tZyUInt8*>(buffer), length);
}

tZyInt32 CZySWDLFileAccessHelper::write(int handle, void const* buffer, tZyUInt32 length)
{
    static STransfer const t = {CZyTraceScope(sWriteDef), "%s No buffer to write, file handle=%Xh!",
                                "%s error: %d=write(%d,%p,%Xh), error=%d (%s), attempt=%d",
                                "%s fragmented write, wrote %Xh/%Xh totallay, attempts=%d", false};
    return transfer(t, handle, const_cast<tZyUInt8*>(static_cast<tZyUInt8 const*>(buffer)), length);
}

tZyInt32 CZySWDLFileAccessHelper::seek(int handle, tZyInt32 offset, int whence)
{
    CZyTraceScope scope(sSeekDef);
    int attempts = 0;
    for (;;)
    {
        errno = 0;
        off_t const position = plat_lseek(handle, static_cast<off_t>(offset), whence);
        int const e = errno;
        if (position >= 0)
        {
            return static_cast<tZyInt32>(static_cast<tZyUInt32>(position));
        }
        if (e == 0)
        {
            return static_cast<tZyInt32>(position);
        }
        ++attempts;
        char const* const text = "%s error: %lld=lseek(%d,%Xh,%Xh), error=%d (%s), attempt=%d";
        if (e == EINTR && attempts <= kLastRetryAttempt)
        {
            scope.sendFormattedWarning(text, sPrefix, static_cast<long long>(position), handle,
                                       static_cast<unsigned>(offset), static_cast<unsigned>(whence), e, strerror(e),
                                       attempts);
            retryPause();
            continue;
        }
        SwdlTrace::errorLog(scope, text, sPrefix, static_cast<long long>(position), handle,
                            static_cast<unsigned>(offset), static_cast<unsigned>(whence), e, strerror(e), attempts);
        return -1;
    }
}

int CZySWDLFileAccessHelper::stat(char const* path, struct stat* record)
{
    CZyTraceScope scope(sStatDef);
    if (path == nullptr || record == nullptr)
    {
        scope.sendFormattedError("%s NULL-pointer(s) for sigSaveStat(file=%p,pBuf=%p)", sPrefix,
                                 static_cast<void const*>(path), static_cast<void*>(record));
        return -1;
    }
    std::memset(record, 0, sizeof *record);
    errno = 0;
    int const rc = plat_stat(mapPath(path).getBuffer(), record);
    int const e = errno;
    if (rc == 0)
    {
        scope.sendFormattedMessage("%s stat(%s) returns %d: file/directory found, size=%Xh", sPrefix, path, rc,
                                   static_cast<tZyUInt32>(record->st_size));
        return 0;
    }
    char const* const text = "%s stat(%s) returns %d, errno=%d(%s)";
    if (e == ENOENT)
    {
        scope.sendFormattedMessage(text, sPrefix, path, rc, e, strerror(e));
    }
    else
    {
        SwdlTrace::errorLog(scope, text, sPrefix, path, rc, e, strerror(e));
    }
    return rc;
}

int CZySWDLFileAccessHelper::getFileSize(char const* path, tZyUInt32& size)
{
    struct stat record;
    int const rc = stat(path, &record);
    if (rc == 0)
    {
        size = static_cast<tZyUInt32>(record.st_size);
    }
    return rc;
}

int CZySWDLFileAccessHelper::unlink(char const* path)
{
    CZyTraceScope scope(sUnlinkDef);
    if (path == nullptr)
    {
        scope.sendFormattedError("%s Unable to unlink file %s: errno=%d(%s), attempt=%d", sPrefix, "(null)", EFAULT,
                                 strerror(EFAULT), 0);
        return -1;
    }
    CZyString const mapped = mapPath(path);
    int rc = -1;
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt)
    {
        errno = 0;
        rc = plat_unlink(mapped.getBuffer());
        int const e = errno;
        if (rc == 0)
        {
            return 0;
        }
        if (e == ENOENT)
        {
            scope.sendFormattedWarning("%s Cannot unlink file %s: errno=%d(%s)", sPrefix, path, e, strerror(e));
            return 0;
        }
        char const* const text = "%s Unable to unlink file %s: errno=%d(%s), attempt=%d";
        if (attempt < MAX_ATTEMPTS)
        {
            scope.sendFormattedWarning(text, sPrefix, path, e, strerror(e), attempt);
        }
        else
        {
            SwdlTrace::errorLog(scope, text, sPrefix, path, e, strerror(e), attempt);
        }
        retryPause();
    }
    return rc;
}

int CZySWDLFileAccessHelper::fchmod(int handle, tZyUInt32 permissions)
{
    CZyTraceScope scope(sChmodDef);
    if (permissions == 0)
    {
        scope.sendFormattedError("%s: Changing access permissions to 0 makes no sense!", sPrefix);
        return -1;
    }
    mode_t const mode = octalMode(permissions);
    scope.sendFormattedMessage("%s: fchmod(fd=%d,perm=%4.4o)", sPrefix, handle, static_cast<unsigned>(mode));
    // A native descriptor of the node's files: POSIX does the job.
    int const rc = ::fchmod(handle, mode);
    if (rc != 0)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Error %d(%s) with 'fchmod(fd=%d,perm=%4.4o)'", sPrefix, e, strerror(e), handle,
                                 static_cast<unsigned>(mode));
    }
    return rc;
}

int CZySWDLFileAccessHelper::fchown(int handle, uid_t uid, gid_t gid)
{
    CZyTraceScope scope(sChmodDef);
    scope.sendFormattedMessage("%s: fchown(fd=%d,uid=%d,gid=%d)", sPrefix, handle, static_cast<int>(uid),
                               static_cast<int>(gid));
    int const rc = ::fchown(handle, uid, gid);
    if (rc != 0)
    {
        int const e = errno;
        scope.sendFormattedError("%s: Error %d(%s) with 'fchown(fd=%d,uid=%d,gid=%d)'", sPrefix, e, strerror(e), handle,
                                 static_cast<int>(uid), static_cast<int>(gid));
    }
    return rc;
}

void CZySWDLFileAccessHelper::setRetryPauseMs(tZyUInt32 ms)
{
    sRetryPauseMs.store(ms, std::memory_order_relaxed);
}

tZyUInt32 CZySWDLFileAccessHelper::getRetryPauseMs()
{
    return sRetryPauseMs.load(std::memory_order_relaxed);
}
