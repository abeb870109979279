// The partition handler's mounts and its utilities' processes: mount and
// unmount, the start of a check or format utility, its exit status, and the
// mounted-on test.
#include <hddmgr_core/PartitionHandler.hpp>

#include "PartitionUtil.hpp"

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// startUtility hands this on, so a utility sees the same environment variables as this process.
extern char** environ;

using namespace HMCommon;
using NHddMgrConfigurationData::SPartitionParams;
using namespace NHddMgrGeneral::partition_util;

namespace NHddMgrGeneral
{

// ---- mounting and utilities ----

int CPartitionHandler::mount(SPartition& p, int mode)
{
    // The state lock is held only while flags are read or written, not across plat_mount or the
    // reports further down, so a slow mount doesn't block other users of the partition states.
    const SPartitionParams& c = *p.cfg;
    int cur;
    bool wasMounted;
    int flags;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        cur = modeOfFlags(p.stateFlags);
        wasMounted = cur != MOUNT_UNMOUNT;
    }
    logMsg(5, LOG_DETAIL,
           "Spec = '%s', mountpt = '%s', fstype = '%s'\nCurrent mount mode '%s', requested mount mode '%s'", c.device,
           c.mountPoint, c.partitionType, modeName(cur), modeName(mode));
    // Nothing to change in the system, but the mount state is still announced, so a request for
    // the current mode is answered like one that did work.
    if (cur == mode)
    {
        mWALogic.notifyMountState(p.index, mode);
        return 0;
    }
    // The requested mode alone decides about read-only: a read-only bit in the configured flags is
    // masked out and set again just for MOUNT_RO. Going from read-only to read-write therefore
    // gives the configured flags plus REMOUNT and FORCE, without READONLY, while a first mount
    // gets neither REMOUNT nor FORCE.
    if (mode == MOUNT_UNMOUNT)
        flags = PLAT_MOUNT_UNMOUNT | PLAT_MOUNT_FORCE;
    else
        flags = int(c.mountFlags & ~uint32_t(PLAT_MOUNT_READONLY)) |
                (wasMounted ? PLAT_MOUNT_REMOUNT | PLAT_MOUNT_FORCE : 0) | (mode == MOUNT_RO ? PLAT_MOUNT_READONLY : 0);
    // errno is taken in the same expression, because the calls that follow could overwrite it
    // before it is stored and returned.
    int const rc =
        plat_mount(c.device, c.mountPoint, flags, c.partitionType, c.extParams, c.extParams ? -1 : 0) == 0 ? 0 : errno;
    bool report = false, all = false;
    {
        std::lock_guard<std::mutex> g(mStateLock);
        ++p.mountAttempts;
        if (rc != 0)
            p.lastMountError = rc;
        else
        {
            p.lastMountError = 0;
            // Bits 1 to 3 are cleared before the new mode's bits go in, so no bit of the old mode
            // survives there. A failed attempt leaves the flags untouched and records just the
            // error and the attempt.
            p.stateFlags = (p.stateFlags & ~uint32_t(0xE)) | PARTITION_FG_WAS_MOUNTED | bitsOfMode(mode);
            if (mNotAllMounted)
            {
                // The overall state is computed under the lock but reported after it is released.
                // Once mNotAllMounted is false, further mounts skip this report.
                all = recomputeMountedLocked();
                report = true;
            }
        }
    }
    if (report)
        mDtc.reportConfiguredPartitionsMountState(all);
    updateAttributes(p.index);
    updateSummary();
    if (rc == 0 && mode != MOUNT_UNMOUNT)
        dtcMounted(p);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR,
               "mount() failed! Errno=%i <%s>\nSpec = '%s', mountpt = '%s', fstype = '%s'\nCurrent mount mode '%s', "
               "requested mount mode '%s'",
               rc, strerror(rc), c.device, c.mountPoint, c.partitionType, modeName(cur), modeName(mode));
        // Logging and the updates above may have changed errno, so it is set again for callers
        // that read it instead of the return value. This path leaves before notifyMountState, so a
        // failed change isn't announced.
        errno = rc;
        return rc;
    }
    // Only a change from unmounted to mounted gets here, not a remount. The statvfs call is made
    // for its effect on the file system; its numbers are dropped, and a failure is logged while
    // the mount still counts as successful.
    if (!wasMounted && (c.automatismFlags & AUTOMATISM_FG_LOAD_PARTITION_BITMAP_MASK))
    {
        struct statvfs st;
        if (plat_statvfs(c.mountPoint, &st) == 0)
            HM_LOG(LOG_DETAIL, "<%s> partition bitmap loaded", c.mountPoint);
        else
        {
            int const e = errno;
            HM_LOG(LOG_ERROR, "Statvfs of <%s> failed : statvfs64() failed with <%s>", c.mountPoint, strerror(e));
            HM_LOG(LOG_ERROR, "<%s> partition bitmap loading failed with <%s>", c.mountPoint, strerror(e));
        }
    }
    mWALogic.notifyMountState(p.index, mode);
    return 0;
}

// A dtcId of -1 marks a partition without a trouble code of its own, for which no mount is
// reported.
void CPartitionHandler::dtcMounted(const SPartition& p)
{
    if (p.dtcId != -1)
        mDtc.reportPartitionMounted(p.dtcId);
}

// The platform's priorities are virtual: a relative priority becomes the
// child's nice value, as far as this process may set it.
int CPartitionHandler::startUtility(SPartition& p, const SUtility& u, pid_t& pid)
{
    // A private copy, because the placeholder argument is replaced by the device path and argv
    // points into these strings. The copy must outlive the spawn call.
    std::vector<std::string> args = u.args;
    args[size_t(u.placeholder)] = plat_system_path(p.cfg->device);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    // A spawned process inherits the caller's signal mask and ignored signals. Threads of
    // CThreadPool run with all signals blocked, so without the empty mask and the default actions
    // a utility started from one could not be ended by an ordinary signal.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Closes descriptors from 3 upwards in the child, leaving it just standard input, output and
    // error, so it can't keep this process's files or devices open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The spawn functions return the error number directly and don't report through errno.
    int const rc = posix_spawnp(&pid, u.command.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc;
    HM_LOG(LOG_NOTICE, "<%s> partition : %s utility launched", p.cfg->mountPoint, u.command.c_str());
    if (u.relPriority != 0)
    {
        errno = 0;
        int const own = getpriority(PRIO_PROCESS, 0);
        // A higher relative priority means a lower nice value, clamped to -20..19. With an own
        // value of 0, relative priority 5 gives -5, and -25 would give 25 and is cut to 19. The
        // child is already running at this point, so it begins with the inherited value.
        int nice = std::max(-20, std::min(19, own - u.relPriority));
        if (setpriority(PRIO_PROCESS, id_t(pid), nice) != 0)
        {
            nice = std::max(nice, own); // without the privilege only a lower priority
            setpriority(PRIO_PROCESS, id_t(pid), nice);
        }
        HM_LOG(LOG_DETAIL, "<%s> partition : %s utility runs at nice %i (relative priority %i)", p.cfg->mountPoint,
               u.command.c_str(), nice, int(u.relPriority));
    }
    return 0;
}

// Splits a wait status into its low byte, nonzero when the utility did not exit normally, and its
// exit code in the next byte. It changes the partition's state flags, so the caller holds the
// state lock. The dtc result is meant for reportUtilityDtc: 0 for no report, 1 for success, 2 for
// failure.
int CPartitionHandler::evaluateStatusLocked(SPartition& p, bool check, int status, int& dtc)
{
    dtc = 0;
    int const low = status & 0xFF;
    int const high = (status >> 8) & 0xFF;
    if (low != 0)
    {
        // Without a normal exit there is no verdict: the flag is added, but earlier OK or FAILED
        // bits and the last exit code stay as they were.
        p.stateFlags |= check ? PARTITION_FG_CHECK_NOT_DONE : PARTITION_FG_FORMAT_NOT_DONE;
        if (high != 0 && low != 0x7F)
            HM_LOG(LOG_ERROR, "Partition %s utility : invalid exit code <%i>", check ? "check" : "format", status);
        return RES_SIGNALLED;
    }
    const SUtility& u = check ? *p.checkUtilInfo : *p.formatUtilInfo;
    uint32_t const bits =
        check ? uint32_t(PARTITION_FG_CHECK_OK | PARTITION_FG_CHECK_FAILED | PARTITION_FG_CHECK_NOT_DONE)
              : uint32_t(PARTITION_FG_FORMAT_OK | PARTITION_FG_FORMAT_FAILED | PARTITION_FG_FORMAT_NOT_DONE);
    (check ? p.lastCheckStatus : p.lastFormatStatus) = high;
    // All three result bits go before one is set, so after a normal exit exactly one result
    // stands. With an okStatus of 0, status 0x0100 has exit code 1 and ends as FAILED with dtc 2.
    p.stateFlags &= ~bits;
    if (high == u.okStatus)
    {
        p.stateFlags |= check ? PARTITION_FG_CHECK_OK : PARTITION_FG_FORMAT_OK;
        dtc = 1;
        return RES_DONE;
    }
    p.stateFlags |= check ? PARTITION_FG_CHECK_FAILED : PARTITION_FG_FORMAT_FAILED;
    dtc = 2;
    return RES_UTILITY_ERROR;
}

void CPartitionHandler::reportUtilityDtc(const SPartition& p, bool check, int dtc)
{
    if (dtc == 1)
        check ? mDtc.reportPartitionCheckSuccess(p.dtcId) : mDtc.reportPartitionFormatSuccess(p.dtcId);
    else if (dtc == 2)
        check ? mDtc.reportPartitionCheckFailure(p.dtcId) : mDtc.reportPartitionFormatFailure(p.dtcId);
}

// The 256-byte answer is taken as at most 255 characters: a longer one is
// no device of ours.
bool CPartitionHandler::mountedOn(const SPartition& p)
{
    const char* const mp = p.cfg->mountPoint;
    struct stat st;
    // A missing mount point simply means not mounted and isn't logged; other errors are logged but
    // give the same answer.
    if (::stat(plat_system_path(mp).c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            HM_LOG(LOG_ERROR, "open() failed : path=%s,errno=%i <%s>", mp, errno, strerror(errno));
        return false;
    }
    char buf[PLAT_DCMD_FSYS_TEXT_SIZE];
    std::memset(buf, 0, sizeof buf);
    if (plat_fsys_mounted_on(mp, buf, sizeof buf) < 0)
    {
        if (errno != EINVAL) // EINVAL: nothing is mounted there
            HM_LOG(LOG_ERROR, "DCMD_FSYS_MOUNTED_ON failed : path=%s,ret=%i <%s>", mp, errno, strerror(errno));
        return false;
    }
    // An answer that fills the buffer without a terminating zero is rejected here, before the
    // string functions below could read past its end.
    if (!std::memchr(buf, 0, sizeof buf))
        return false;
    const char* local = buf;
    if (std::strncmp(buf, "/net/", 5) == 0)
    {
        char* end = nullptr;
        if (plat_netmgr_strtond(buf + 5, &end) < 0)
        {
            HM_LOG(LOG_ERROR, "netmgr_strtond() failed : path=%s,errno=%i <%s>", buf, errno, strerror(errno));
            return false;
        }
        // The parser leaves end behind the node name, so "/net/node/dev/x" is compared as "/dev/x"
        // with the configured device.
        local = end;
    }
    return std::strcmp(local, p.cfg->device) == 0;
}

} // namespace NHddMgrGeneral
