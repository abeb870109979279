#include <hddmgr_core/ConfigData.hpp>

#include <cerrno>

namespace NHddMgrConfigurationData
{

namespace
{
// EUCLEAN, "structure needs cleaning", is Linux's mount error of a damaged file system.
const SPartitionParams kPartitions[] = {
    {"/dev/hd0t177", "/mnt/data", "ext4", nullptr, 0x21, EUCLEAN, 0x1},
    {"/dev/hd0t178", "/mnt/share", "ext4", nullptr, 0x20, EUCLEAN, 0x1},
    {"/dev/hd0t179", "/mnt/quota/mm", "ext4", nullptr, 0x20, EUCLEAN, 0x1},
    {"/dev/hd0t180", "/mnt/quota/sys", "ext4", nullptr, 0x20, EUCLEAN, 0x1},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
};

const char* const kCheckExt4[] = {"ext4", "e2fsck", "e2fsck", "-p", "", nullptr};
const char* const kCheckVfat[] = {"vfat", "fsck.vfat", "fsck.vfat", "-a", "", nullptr};
const char* const kFormatExt4[] = {"ext4", "mke2fs", "mke2fs", "-q", "-F", "-t", "ext4", "", nullptr};
const char* const kFormatVfat[] = {"vfat", "mkfs.vfat", "mkfs.vfat", "", nullptr};

// e2fsck's exit 1 ("errors corrected") stands for the specific error.
const SUtilParams kCheckUtils[] = {
    {0, 1, kCheckVfat},
    {0, 1, kCheckExt4},
    {0, 0, nullptr},
};
const SUtilParams kFormatUtils[] = {
    {0, 0, kFormatVfat},
    {0, 0, kFormatExt4},
    {0, 0, nullptr},
};

const CConfigData kConfig = {kPartitions, kCheckUtils, kFormatUtils, 0, 0};
} // namespace

const CConfigData& configData()
{
    return kConfig;
}

} // namespace NHddMgrConfigurationData
