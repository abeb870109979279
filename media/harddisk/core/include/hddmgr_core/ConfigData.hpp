// The service's constant configuration (version 1.0.1): monitoring, margins,
// the partition table with the check and format utilities (the Linux build's
// file systems and tools), role names and the safe-mode engine's times.
#pragma once

#include <cstdint>

namespace NHddMgrConfigurationData
{

struct SPartitionParams
{
    const char* device;
    const char* mountPoint;
    const char* partitionType; // also the key of the utility lists
    const char* extParams;     // null: none
    uint32_t mountFlags;       // plat_mount flags
    int32_t mountSpecificError;
    uint32_t automatismFlags;
};

struct SUtilParams
{
    int32_t okStatus;
    int32_t specificError;
    // [0] type, [1] command (PATH), [2] argv[0], further arguments, one ""
    // for the device, then null. A null list ends the table.
    const char* const* utilParams;
};

struct CConfigData
{
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t versionPatch;
    uint8_t tempMonitoring;
    uint8_t heightMonitoring;
    uint8_t smartMonitoring;
    const char* eideMountPoint;
    int32_t eideMountPointWaitS;
    int32_t partitionsExtraWaitMs; // the partitions wait runs this much longer than the HDD wait
    int32_t maxCritTemp;
    int32_t maxWarnTemp;
    int32_t minWarnTemp;
    int32_t minCritTemp;
    int32_t tempPollIntervalS;
    int32_t tempConfirmCount;
    int32_t slope1Temp;
    int32_t slope1Height;
    int32_t maxCritHeight;
    int32_t maxWarnHeight;
    int32_t minWarnHeight;
    int32_t minCritHeight;
    int32_t heightTickS;
    int32_t heightUpdateTimeoutS;
    int32_t heightCritValReportInterval; // the height zone confirmation count
    int32_t smartPollIntervalS;
    const SPartitionParams* partitionParams; // ended by a null device
    const SUtilParams* checkUtils;           // ended by a null utilParams
    const SUtilParams* formatUtils;
    int32_t checkRelPriority;
    int32_t formatRelPriority;
    const char* hddMgrRole;
    const char* hddMgrDebugRole;
    const char* hddMgrDiagRole;
    const char* onOffRole;
    const char* versionInfoClientRole;
    const char* usedErrorMemoryRole;
    const char* errorMemoryAppClientRole;
    int32_t persistencyWaitMs;
    int32_t powerModePollMs;
    // Safe-mode engine; its HDD wait is eideMountPointWaitS * 1000.
    int32_t smStartupInfoTimeoutMs;
    int32_t smKeyChangeTimeoutMs;
    int32_t smTempRaiseTimeoutMs;
    int32_t smPowerSwitchTimeoutMs;
    int32_t smPowerCycleDelayMs;
    int32_t smBootPowerCycleExtraMs;
    int32_t smMaxBootPowerCycles;

    int32_t hddWaitMs() const { return eideMountPointWaitS * 1000; }
    int32_t partitionsWaitMs() const { return hddWaitMs() + partitionsExtraWaitMs; }
};

// The compiled-in configuration.
const CConfigData& configData();

} // namespace NHddMgrConfigurationData
