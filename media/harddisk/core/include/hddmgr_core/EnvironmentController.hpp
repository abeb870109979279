// The service's picture of the drive's environment: publishes it, hands the
// on/off logic the environment condition, keeps the data that survive a
// restart and decides when start-up mode ends.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>

#include <cstdint>
#include <memory>

namespace HDDMgrData
{

// Stored unchanged by the persistence mapper (16 bytes).
struct EnvironmentData
{
    enum
    {
        FG_DEBUG_MODE = 0x01,
        FG_HEIGHT_VALID = 0x02,
        FG_TEMP_VALID = 0x04,
        FG_SMART_BAD = 0x08,
        FG_SMART_GOOD = 0x10,
    };
    uint32_t flags;
    int16_t temperature; // 0.1 degC
    int16_t height;      // m
    uint32_t reallocatedSectors;
    uint32_t pendingSectors;
};
static_assert(sizeof(EnvironmentData) == 16, "stored as it is");

} // namespace HDDMgrData

namespace NHddMgrGeneral
{

class CITCGate;

// One environment update; update() applies and clears it.
struct SEnvUpdate
{
    enum
    {
        FG_HEIGHT_UPDATE = 0x001,
        FG_HEIGHT_VALID = 0x002,
        FG_TEMP_UPDATE = 0x004,
        FG_TEMP_VALID = 0x008,
        FG_DEBUG_UPDATE = 0x010,
        FG_DEBUG_VALID = 0x020,
        FG_OVERVIEW_UPDATE = 0x040,
        FG_OVERVIEW_VALID = 0x080,
        FG_PERSISTENCY_PROCESSED = 0x100,
        FG_SMART_SIMU_STARTED = 0x200,
        FG_SMART_SIMU_RESET = 0x400,
    };
    // Overview value indexes.
    enum
    {
        OV_TEMP_ZONE = 0,
        OV_HEIGHT_ZONE = 1,
        OV_MOUNT_STATE = 2,
        OV_SMART = 3,
    };
    uint32_t flags = 0;
    int32_t height = 0;
    int32_t temperature = 0;
    uint8_t debugMode = 0;
    uint32_t overview[4] = {0, 0, 0, 0};
    uint32_t overviewMask = 0;

    void setOverview(int index, uint32_t value)
    {
        flags |= FG_OVERVIEW_UPDATE | FG_OVERVIEW_VALID;
        overview[index] = value;
        overviewMask |= 1u << index;
    }
    void clear() { *this = SEnvUpdate(); }
};

class CEnvironmentController
{
public:
    enum
    {
        FG_PERSISTENCY_REPORTED = 0x00002,
        FG_NO_PERSISTENCY = 0x00004,
        FG_PERSISTENCY_PROCESSED = 0x00008,
        FG_DATA_HANDED_OUT = 0x00010,
        FG_SAVED_ON_TERMINATION = 0x00020,
        FG_EXIT_WAIT_EXPIRED = 0x00040,
        FG_EXIT_DRIVE_STATE = 0x00080,
        FG_EXIT_ALL_KNOWN = 0x00100,
        FG_EXIT_PERSISTENCY = 0x00200,
        FG_EXIT_TERMINATION = 0x00400,
        MASK_STARTUP_MODE_EXITED = 0x007c0,
        FG_HEIGHT_KNOWN = 0x00800,
        FG_TEMP_KNOWN = 0x01000,
        FG_SMART_KNOWN = 0x02000,
        FG_DEBUG_PUBLISHED = 0x04000,
        FG_HEIGHT_CRITICAL = 0x10000,
        FG_TEMP_CRITICAL = 0x20000,
        FG_SMART_SIMU = 0x40000,
        FG_DEBUG_ON_REQUEST = 0x80000,
    };
    enum EDriveState
    {
        DRIVE_NORMAL = 0,
        DRIVE_PARTIAL_SHUTDOWN = 1,
        DRIVE_SHUTDOWN = 2,
    };
    class CImpl;

    // Without a gate there is no persistency wait (start is fatal).
    CEnvironmentController();
    explicit CEnvironmentController(CITCGate& gate);

    void start(int32_t persistencyWaitTimeout);
    // The consumer of the EnvController context's timer events.
    IEventConsumer<TIMER_EVENT>& timerConsumer();

    void reportPersistencyData(const HDDMgrData::EnvironmentData& data);
    void reportNoPersistencyData();
    bool getPersistencyData(HDDMgrData::EnvironmentData& out);
    bool getDataToSave(HDDMgrData::EnvironmentData& out);
    void saveOnTermination();
    void update(SEnvUpdate& record);
    void switchDriveState(int kind);
    // Keeps the raw sector counts in the current environment data.
    void persistSectorCounts(uint32_t reallocated, uint32_t pending);

    unsigned flags();
    bool inStartupMode();

private:
    std::shared_ptr<CImpl> mImpl;
};

} // namespace NHddMgrGeneral
