// The NAND partitions: the "sda0<suffix>" entries of "/dev" and their mount
// points, kept until a partition's device disappears. Executor thread only.
// Every blocking call asks the time-out handler; a refused one is not made.
#pragma once

#include <storeinfo/CTimeoutHandler.hpp>

#include <interfaces/DSYSMediaInfo.hpp>

#include <corekit/ZyString.hpp>

#include <cstddef>
#include <string>
#include <vector>

class CPartitionInfoManager
{
public:
    enum EAnswer
    {
        DONE = 0,
        FAILED = 1,
        NOT_ALLOWED = 2
    };
    struct SPartition
    {
        std::string device;     // "/dev/sda0t177"
        std::string mountPoint; // empty: not mounted
    };

    CPartitionInfoManager();

    // Scans "/dev" (first time, or after a reset) and reads every
    // partition's mount point.
    int update(storeinfo::CTimeoutHandler& timeouts);
    // Reads the mount point of partition index again; ENOENT on its device
    // resets the manager.
    int getMountPoint(storeinfo::CTimeoutHandler& timeouts, std::size_t index);
    // The first partition whose mount point is path or leads path up to a
    // '/'; a partition without a mount point is never found so. -1: none.
    int findByMountPoint(std::string const& path) const;
    // The partition of device path path; -1: none.
    int findByDevice(std::string const& path) const;
    // The file-system figures of the partition's mount point into record.
    int doGetStatvfsInfo(storeinfo::CTimeoutHandler& timeouts, std::size_t index, tZyInt32& errorCode,
                         DSYSMediaInfo::NandPartitionInfo& record) const;

    bool isValid() const { return mValid; }
    bool isDetected() const { return mDetected; }
    std::size_t count() const { return mPartitions.size(); }
    SPartition const& at(std::size_t index) const { return mPartitions[index]; }
    void reset();

private:
    int scan(storeinfo::CTimeoutHandler& timeouts, std::vector<std::string>& found, bool& present);

    bool mDetected;
    std::vector<SPartition> mPartitions;
    bool mValid;
};
