/*
 * Translates request, attribute and on/off state numbers into names for output, and on/off state
 * names back into numbers. The lookups are plain array accesses behind a range check, so the
 * tables must keep the order of the enumerations that index them. Everything is constant, so the
 * functions need no locking.
 */
#include <hddmgr_common/HMNameTables.hpp>

#include <cstring>

namespace NHDDMgrDSI
{

namespace
{

// The explicit size makes a surplus name a compile error, but a missing one would silently leave a
// null pointer at the end, so extend the enumeration and the table together.
const char* const kRequestNames[REQUEST_COUNT] = {
    "REQUEST_REMOUNT_PARTITION",
    "REQUEST_CHECK_PARTITION",
    "REQUEST_FORMAT_PARTITION",
    "REQUEST_SET_DRIVE_STATE",
    "REQUEST_GET_PARTITION_FS_INFO",
    "REQUEST_SET_HEIGHT",
    "REQUEST_WRITE_ACCESS",
    "REQUEST_SET_DEBUG_MODE",
    "REQUEST_DEBUG_SET_HEIGHT",
    "REQUEST_DEBUG_SET_TEMPERATURE",
    "REQUEST_DEBUG_SET_DISK_STATE",
    "REQUEST_PRINT_CONFIGURATION",
    "REQUEST_PRINT_INTERNAL_STATE",
    "REQUEST_SET_VERBOSITY",
    "REQUEST_SIMU_SMART_ATTRIBUTES",
    "REQUEST_SIMU_PARTITIONS_MOUNT_STATE",
    "REQUEST_GET_VENDOR_INFORMATION",
    "REQUEST_GET_SMART_PARAMETER",
    "REQUEST_GET_SMART_RETURN_STATUS",
    "REQUEST_READ_SMART_ATTRIBUTE_VALUES",
    "REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS",
    "REQUEST_READ_SMART_LOG_SECTOR",
    "REQUEST_EXECUTE_SMART_SELF_TEST",
    "REQUEST_GET_SMART_SELF_TEST_POLLING_TIME",
    "REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS",
    "REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION",
    "REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME",
    "REQUEST_GET_OFFLINE_DATA_COLLECTION_STATUS",
    "REQUEST_READ_DRV_DIAGNOSTIC_STATUS",
    "REQUEST_ONOFF_TRIGGERNEWSTATE",
    "REQUEST_GET_VERSION_INFO",
};

// One attribute can stand for two interface attributes, as the joined Partitions and PartitionInfo
// entry shows.
const char* const kAttributeNames[ATTR_COUNT] = {
    "DSYSHDDMgr::Temperature",
    "DSYSHDDMgr::Height",
    "DSYSHDDMgr::DriveState",
    "DSYSHDDMgr::StateOverview",
    "DSYSHDDMgr::Partitions & DSYSHDDMgr::PartitionInfo",
    "DSYSHDDMgr::DummyMode",
    "DSYSHDDMgrDebug::DebugMode",
    "DSYSOnOff::OperatingState",
    "DSYSErrorMemoryAppClientService::DTC_INFO_VIRTUAL",
    "DSYSVersionInfoClient::VERSION_LIST_VIRTUAL",
    "DSYSHDDMgr::PartitionTableState",
};

} // namespace

const char* getRequestName(int request)
{
    if (request < 0 || request >= REQUEST_COUNT)
        return "!UNKNOWN_REQUEST!";
    return kRequestNames[request];
}

const char* getAttributeName(int attribute)
{
    if (attribute < 0 || attribute >= ATTR_COUNT)
        return "!UNKNOWN_ATTRIBUTE!";
    return kAttributeNames[attribute];
}

} // namespace NHDDMgrDSI

namespace NHddMgrGeneral
{

namespace
{
const char* const kOnOffStates[ONOFF_STATE_COUNT] = {"Unloaded", "Operable",        "FullyOperable",
                                                     "Shutdown", "PrepareShutdown", "Error"};
}

// Returns null for a bad index, not a placeholder text as the request and attribute lookups do, so
// callers must check before printing.
const char* getOnOffStateName(int index)
{
    if (index < 0 || index >= ONOFF_STATE_COUNT)
        return nullptr;
    return kOnOffStates[index];
}

// The match is exact and case-sensitive: "Shutdown" gives 3, "shutdown" gives false. On false,
// index keeps its old value.
bool getOnOffStateIndex(const char* name, int& index)
{
    if (name == nullptr)
        return false;
    for (int i = 0; i < ONOFF_STATE_COUNT; ++i)
    {
        if (std::strcmp(name, kOnOffStates[i]) == 0)
        {
            index = i;
            return true;
        }
    }
    return false;
}

} // namespace NHddMgrGeneral
