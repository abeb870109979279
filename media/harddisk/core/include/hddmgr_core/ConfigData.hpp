// The service's constant configuration: the partition table and the check
// and format utilities (the Linux build's file systems and tools).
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
    const SPartitionParams* partitionParams; // ended by a null device
    const SUtilParams* checkUtils;           // ended by a null utilParams
    const SUtilParams* formatUtils;
    int32_t checkRelPriority;
    int32_t formatRelPriority;
};

// The compiled-in configuration.
const CConfigData& configData();

} // namespace NHddMgrConfigurationData
