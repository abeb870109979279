// Names that the log texts and the DSYSOnOff request share: the on/off
// states, the service-interface requests and the published attributes.
#pragma once

namespace NHDDMgrDSI
{

// The requests that jobs carry, by value.
enum ERequestID
{
    REQUEST_REMOUNT_PARTITION = 0,
    REQUEST_CHECK_PARTITION,
    REQUEST_FORMAT_PARTITION,
    REQUEST_SET_DRIVE_STATE,
    REQUEST_GET_PARTITION_FS_INFO,
    REQUEST_SET_HEIGHT,
    REQUEST_WRITE_ACCESS,
    REQUEST_SET_DEBUG_MODE,
    REQUEST_DEBUG_SET_HEIGHT,
    REQUEST_DEBUG_SET_TEMPERATURE,
    REQUEST_DEBUG_SET_DISK_STATE,
    REQUEST_PRINT_CONFIGURATION,
    REQUEST_PRINT_INTERNAL_STATE,
    REQUEST_SET_VERBOSITY,
    REQUEST_SIMU_SMART_ATTRIBUTES,
    REQUEST_SIMU_PARTITIONS_MOUNT_STATE,
    REQUEST_GET_VENDOR_INFORMATION,
    REQUEST_GET_SMART_PARAMETER,
    REQUEST_GET_SMART_RETURN_STATUS,
    REQUEST_READ_SMART_ATTRIBUTE_VALUES,
    REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS,
    REQUEST_READ_SMART_LOG_SECTOR,
    REQUEST_EXECUTE_SMART_SELF_TEST,
    REQUEST_GET_SMART_SELF_TEST_POLLING_TIME,
    REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS,
    REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION,
    REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME,
    REQUEST_GET_OFFLINE_DATA_COLLECTION_STATUS,
    REQUEST_READ_DRV_DIAGNOSTIC_STATUS,
    REQUEST_ONOFF_TRIGGERNEWSTATE,
    REQUEST_GET_VERSION_INFO,
    REQUEST_COUNT,
};

// The attributes that the core publishes.
enum EAttributeID
{
    ATTR_TEMPERATURE = 0,
    ATTR_HEIGHT,
    ATTR_DRIVE_STATE,
    ATTR_STATE_OVERVIEW,
    ATTR_PARTITIONS,
    ATTR_DUMMY_MODE,
    ATTR_DEBUG_MODE,
    ATTR_OPERATING_STATE,
    ATTR_DTC_INFO_VIRTUAL, // a trigger: report the changed DTCs
    ATTR_VERSION_LIST_VIRTUAL,
    ATTR_PARTITION_TABLE_STATE,
    ATTR_COUNT,
};

const char* getRequestName(int request);     // "!UNKNOWN_REQUEST!" for other values
const char* getAttributeName(int attribute); // "!UNKNOWN_ATTRIBUTE!" for other values

} // namespace NHDDMgrDSI

namespace NHddMgrGeneral
{

enum
{
    ONOFF_STATE_COUNT = 6
};

const char* getOnOffStateName(int index); // null outside 0..5
// The index of an on/off state name (case-sensitive); false for an unknown
// or null name.
bool getOnOffStateIndex(const char* name, int& index);

} // namespace NHddMgrGeneral
