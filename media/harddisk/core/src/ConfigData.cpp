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

CConfigData makeConfig()
{
    CConfigData c{};
    c.versionMajor = 1;
    c.versionMinor = 0;
    c.versionPatch = 1;
    c.tempMonitoring = 1;
    c.heightMonitoring = 1;
    c.smartMonitoring = 1;
    c.eideMountPoint = "/dev/hd0";
    c.eideMountPointWaitS = 32;
    c.partitionsExtraWaitMs = 1000;
    c.maxCritTemp = 85;
    c.maxWarnTemp = 80;
    c.minWarnTemp = -27;
    c.minCritTemp = -30;
    c.tempPollIntervalS = 10;
    c.tempConfirmCount = 4;
    c.slope1Temp = 100;
    c.slope1Height = 7000;
    c.maxCritHeight = 5650;
    c.maxWarnHeight = 5450;
    c.minWarnHeight = -100;
    c.minCritHeight = -300;
    c.heightTickS = 5;
    c.heightUpdateTimeoutS = 60;
    c.heightCritValReportInterval = 10;
    c.smartPollIntervalS = 600;
    c.partitionParams = kPartitions;
    c.checkUtils = kCheckUtils;
    c.formatUtils = kFormatUtils;
    c.checkRelPriority = 0;
    c.formatRelPriority = 0;
    c.hddMgrRole = "HDDMgr";
    c.hddMgrDebugRole = "HDDMgr";
    c.hddMgrDiagRole = "HDDMgr";
    c.onOffRole = "HDDMgr";
    c.versionInfoClientRole = "HDDMgr";
    c.usedErrorMemoryRole = "ErrorMemory";
    c.errorMemoryAppClientRole = "HDDMgr";
    c.persistencyWaitMs = 2000;
    c.powerModePollMs = 5000;
    c.smStartupInfoTimeoutMs = 8000;
    c.smKeyChangeTimeoutMs = 6000;
    c.smTempRaiseTimeoutMs = 900000;
    c.smPowerSwitchTimeoutMs = 10000;
    c.smPowerCycleDelayMs = 5000;
    c.smBootPowerCycleExtraMs = 28000;
    c.smMaxBootPowerCycles = 10;
    return c;
}
} // namespace

const CConfigData& configData()
{
    // Built on first use, so that no static initialiser can see it unset.
    static const CConfigData config = makeConfig();
    return config;
}

} // namespace NHddMgrConfigurationData
