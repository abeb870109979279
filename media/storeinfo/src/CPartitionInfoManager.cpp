/*
 * Keeps a list of the partition devices in "/dev" whose names start with "sda0", with their mount
 * points, and reads file system figures for one entry. update() scans the directory unless an
 * earlier scan still stands, then asks the listed devices where they are mounted. The finders turn
 * a path into an index into that list, and doGetStatvfsInfo() takes such an index. Opens,
 * directory reads, the devctl and statvfs first ask the time-out handler, and a refusal ends the
 * work with NOT_ALLOWED. Indices hold until reset() empties the list, so look them up after a
 * successful update().
 */
#include <storeinfo/CPartitionInfoManager.hpp>

#include <plat/dcmd_fsys.h>
#include <plat/dirent.h>
#include <plat/fd.h>
#include <plat/fsys.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>

namespace
{
CZyTraceScopeDef sTrace("sys_media_storeinfo_CPartitionInfoManager", "common");
CZyTraceScopeDef sStatvfs("sys_media_storeinfo_CPartitionInfoJob", "doGetStatvfsInfo");

char const kScanDir[] = "/dev";
char const kPrefix[] = "sda0";
std::size_t const kPrefixLength = 4;
char const kDevicePrefix[] = "/dev/";
std::size_t const kTextBuffer = 256;

// A device's text answer: up to its first NUL, at most 255 bytes.
std::string deviceText(char const* buf)
{
    std::size_t n = 0;
    // The bound is tested before the byte is read, so buf need not be terminated: the last index
    // read is 254.
    while (n < kTextBuffer - 1 && buf[n] != '\0')
    {
        ++n;
    }
    return std::string(buf, n);
}

// The type the node's mount table records for the mount at dir.
std::string mountType(std::string const& dir)
{
    int const n = plat_mount_list(nullptr, 0);
    if (n <= 0)
    {
        return "";
    }
    // Four spare entries leave room for mounts that appear between the counting call and this one.
    std::vector<plat_mount_entry> entries(static_cast<std::size_t>(n) + 4);
    int const got = plat_mount_list(entries.data(), static_cast<int>(entries.size()));
    // Bounded by the table as well as by got, so a count above the table's size reads nothing past
    // it, and a negative one reads nothing at all.
    for (int i = 0; i < got && i < static_cast<int>(entries.size()); ++i)
    {
        if (dir == entries[static_cast<std::size_t>(i)].dir)
        {
            return entries[static_cast<std::size_t>(i)].type;
        }
    }
    return "";
}
} // namespace

CPartitionInfoManager::CPartitionInfoManager() : mDetected(false), mValid(false) {}

// Clearing mDetected makes the next update() scan again. Indices and references into mPartitions
// are invalid afterwards.
void CPartitionInfoManager::reset()
{
    mDetected = false;
    mValid = false;
    mPartitions.clear();
}

int CPartitionInfoManager::getMountPoint(storeinfo::CTimeoutHandler& timeouts, std::size_t index)
{
    CZyTraceScope const trace(sTrace);
    // A copy, not a reference: reset() below destroys the list entry while the name is still
    // needed for the second warning.
    std::string const device = mPartitions[index].device;
    if (!timeouts.isAllowed(storeinfo::OP_OPEN))
    {
        return NOT_ALLOWED;
    }
    int const fd = plat_open(device.c_str(), O_RDONLY);
    timeouts.clearTimeout();
    if (fd < 0)
    {
        int const err = errno;
        if (err == ENOENT)
        {
            trace.sendFormattedWarning("%s NAND device is not available", device.c_str());
            // The device has gone, so the whole list is out of date. The FAILED that follows makes
            // update() leave its loop before it uses an index into the emptied list.
            reset();
        }
        trace.sendFormattedWarning("Failed to open <%s> device with <%s>", device.c_str(), std::strerror(err));
        return FAILED;
    }
    if (!timeouts.isAllowed(storeinfo::OP_DEVCTL_MOUNTED_BY))
    {
        // The open used up part of the budget, so the devctl may be refused although the open was
        // not; the descriptor is closed on this path too.
        plat_close(fd);
        return NOT_ALLOWED;
    }
    char buf[kTextBuffer] = {};
    int const rc = plat_devctl(fd, PLAT_DCMD_FSYS_MOUNTED_BY, buf, sizeof buf, nullptr);
    timeouts.clearTimeout();
    plat_close(fd);
    if (rc == 0)
    {
        std::string point = deviceText(buf);
        trace.sendFormattedMessage("<%s> : mounted on <%s>", device.c_str(), point.c_str());
        // One final '/' is dropped so that findByMountPoint() can compare whole path components:
        // "/fs/sys/" becomes "/fs/sys". A bare "/" becomes empty, which the finder treats as not
        // mounted.
        if (!point.empty() && point.back() == '/')
        {
            point.pop_back();
        }
        mPartitions[index].mountPoint = point;
        return DONE;
    }
    // The devctl returns its error number directly. ENODEV is an answer, not a failure: the
    // partition stays listed with an empty mount point and update() goes on to the next one.
    if (rc == ENODEV)
    {
        trace.sendFormattedMessage("<%s> : not mounted", device.c_str());
        mPartitions[index].mountPoint.clear();
        return DONE;
    }
    trace.sendFormattedError("devctl DCMD_FSYS_MOUNTED_BY failed with <%s>", std::strerror(rc));
    return FAILED;
}

int CPartitionInfoManager::scan(storeinfo::CTimeoutHandler& timeouts, std::vector<std::string>& found, bool& present)
{
    CZyTraceScope const trace(sTrace);
    if (!timeouts.isAllowed(storeinfo::OP_OPENDIR))
    {
        return NOT_ALLOWED;
    }
    plat_dir_t* const dir = plat_opendir(kScanDir);
    // Saved at once, since clearTimeout() and the trace may change errno.
    int const openErr = errno;
    timeouts.clearTimeout();
    if (dir == nullptr)
    {
        trace.sendFormattedError("%s : opendir() failed with <%s>", kScanDir, std::strerror(openErr));
        return FAILED;
    }
    int answer = DONE;
    for (;;)
    {
        // Asked again for each entry, because a slow directory can use up the budget halfway. The
        // loop is left with break, not return, so that closedir still runs.
        if (!timeouts.isAllowed(storeinfo::OP_READDIR))
        {
            answer = NOT_ALLOWED;
            break;
        }
        struct dirent entry;
        struct dirent* got = nullptr;
        int const rc = plat_readdir_r(dir, &entry, &got);
        timeouts.clearTimeout();
        if (rc != 0)
        {
            trace.sendFormattedError("readdir() failed with <%s>", std::strerror(rc));
            answer = FAILED;
            break;
        }
        // A null result with rc 0 marks the end of the directory; answer stays DONE.
        if (got == nullptr)
        {
            break;
        }
        std::size_t const length = std::strlen(got->d_name);
        if (length < kPrefixLength || std::strncmp(got->d_name, kPrefix, kPrefixLength) != 0)
        {
            continue;
        }
        // The bare name "sda0" is the device itself, not a partition. It only sets present, while
        // "sda0t177" is added to found as "/dev/sda0t177".
        if (length == kPrefixLength)
        {
            present = true;
            continue;
        }
        trace.sendFormattedMessage("<%s> NAND partition detected", got->d_name);
        found.push_back(std::string(kDevicePrefix) + got->d_name);
    }
    // The directory is closed whatever the answer is, but a close error does not replace an
    // earlier FAILED or NOT_ALLOWED.
    if (plat_closedir(dir) != 0 && answer == DONE)
    {
        trace.sendFormattedError("closedir() failed with <%s>!\n", std::strerror(errno));
        answer = FAILED;
    }
    return answer;
}

int CPartitionInfoManager::update(storeinfo::CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sTrace);
    if (!mDetected)
    {
        reset();
        std::vector<std::string> found;
        bool present = false;
        int const scanned = scan(timeouts, found, present);
        // mDetected is still false here, so the next update() starts a new scan; the names found
        // so far are dropped with the local list.
        if (scanned != DONE)
        {
            return scanned;
        }
        // Partition names count only if the "sda0" entry was listed too. Without it the list stays
        // empty, and the scan still counts as done.
        if (!present)
        {
            trace.sendFormattedWarning("<%s> prefix : NAND devices were not found", kPrefix);
            found.clear();
        }
        for (std::string const& device : found)
        {
            mPartitions.push_back(SPartition{device, std::string()});
        }
        mDetected = true;
    }
    // Mount points are asked for on each update, even when the scan is skipped, so a partition
    // mounted elsewhere since the last request is found under its new path.
    for (std::size_t i = 0; i < mPartitions.size(); ++i)
    {
        int const answer = getMountPoint(timeouts, i);
        if (answer != DONE)
        {
            return answer;
        }
    }
    mValid = true;
    return DONE;
}

int CPartitionInfoManager::findByMountPoint(std::string const& path) const
{
    for (std::size_t i = 0; i < mPartitions.size(); ++i)
    {
        std::string const& point = mPartitions[i].mountPoint;
        // The prefix must end at a component boundary. With point "/fs/data" (8 characters),
        // "/fs/data/a/b" matches because path[8] is '/', while "/fs/database" has 'b' there and
        // does not. Once the prefix is equal and the sizes differ, path is longer, so path[8]
        // exists.
        if (!point.empty() && path.compare(0, point.size(), point) == 0 &&
            (path.size() == point.size() || path[point.size()] == '/'))
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CPartitionInfoManager::findByDevice(std::string const& path) const
{
    for (std::size_t i = 0; i < mPartitions.size(); ++i)
    {
        if (mPartitions[i].device == path)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CPartitionInfoManager::doGetStatvfsInfo(storeinfo::CTimeoutHandler& timeouts, std::size_t index,
                                            tZyInt32& errorCode, DSYSMediaInfo::NandPartitionInfo& record) const
{
    CZyTraceScope const trace(sStatvfs);
    SPartition const& p = mPartitions[index];
    // The names are set before the budget check, so they are in the record even when the call is
    // refused; errorCode and the other fields are then left as the caller passed them.
    record.device = CZyString(p.device.c_str());
    record.mountPoint = CZyString(p.mountPoint.c_str());
    if (!timeouts.isAllowed(storeinfo::OP_STATVFS))
    {
        return NOT_ALLOWED;
    }
    struct statvfs st;
    int const rc = plat_statvfs(p.mountPoint.c_str(), &st);
    int const err = errno;
    timeouts.clearTimeout();
    if (rc != 0)
    {
        errorCode = err;
        record.fsInfoValid = false;
        record.fsType = CZyString("");
        record.fsSize = 0;
        record.fsFree = 0;
        trace.sendFormattedWarning("statvfs() on <%s> failed with <%s>", p.mountPoint.c_str(), std::strerror(err));
        return FAILED;
    }
    errorCode = 0;
    record.fsInfoValid = true;
    // The type comes from the mount table, not from statvfs; it is empty if no entry has exactly
    // this mount point.
    record.fsType = CZyString(mountType(p.mountPoint).c_str());
    // Both factors are widened before multiplying: 1048576 blocks of 4096 bytes make 4294967296,
    // which no longer fits 32 bits.
    record.fsSize = static_cast<tZyUInt64>(st.f_frsize) * static_cast<tZyUInt64>(st.f_blocks);
    record.fsFree = static_cast<tZyUInt64>(st.f_frsize) * static_cast<tZyUInt64>(st.f_bfree);
    return DONE;
}
