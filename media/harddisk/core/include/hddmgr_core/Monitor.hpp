// The monitor of the drive's environment: polls the drive's temperature,
// SMART status and power mode, takes the vehicle's height from requests,
// classifies both into zones and hands every change to the environment
// controller. Its timers live in the Monitor context; their events come
// through the environment multiplexer.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>
#include <hddmgr_core/TempHeightProcessor.hpp>

#include <hddmgr_common/HddCommonIO.hpp>

#include <cstdint>
#include <memory>

namespace HDDMgrData
{
struct EnvironmentData;
}

namespace NHddMgrGeneral
{

class CITCGate;
class CEideAccess;
class CEnvironmentController;
class CDtcReporter;
class CHDDMgrDiagRequestProcessor;

class CMonitor
{
public:
    enum ESMARTReturnState
    {
        SMART_RS_UNKNOWN = -1,
        SMART_RS_BAD = 0,
        SMART_RS_NORMAL = 1,
        SMART_RS_POLL_ERROR = 2,
    };
    enum EMonitorState
    {
        MS_UNKNOWN = -1,
        MS_NORMAL = 0,
        MS_WARNING = 1,
        MS_CRITICAL = 2,
        MS_SENSOR_ERROR = 3,
    };
    // The published drive state.
    enum EDriveState
    {
        DS_UNKNOWN = 0,
        DS_ERROR = 1,
        DS_IDLE = 2,
        DS_STANDBY = 3,
        DS_SLEEP = 4,
        DS_ACTIVE = 5,
    };
    // The monitor's part of the service configuration.
    struct SConfig
    {
        bool tempMonitoring = true;
        bool heightMonitoring = true;
        bool smartMonitoring = true;
        int32_t tempPollMs = 10000;
        int32_t heightTickMs = 5000;
        int heightTicksToNotAvailable = 60;
        int32_t smartPollMs = 600000;
        int32_t powerModePollMs = 5000;
        CTempHeightProcessor::SConfig zones = CTempHeightProcessor::defaultConfig();
        int heightConfirmCount = 10;
        int tempConfirmCount = 4;
    };
    struct CImpl;

    // Takes no events (the multiplexer's tests).
    CMonitor() = default;
    // diag may be null: no SMART attribute refresh after a SMART poll.
    CMonitor(const SConfig& config, CITCGate& gate, CEideAccess& drive, CEnvironmentController& env, CDtcReporter& dtc,
             CHDDMgrDiagRequestProcessor* diag);

    // 0 or the error of a timer that could not be added.
    int init(bool dummy);
    void reportHddAvailable();
    void stopMonitoring();
    int setEideConnectionState(bool up);
    int setEidePowerMode(EEidePowerMode mode);
    void processEvent(const SEventData& data);
    int postHeight(int32_t metres);
    int simulateHeight(int32_t metres);
    int simulateTemperature(int32_t decidegrees);
    int simulateDiskStatus(int state);
    void resetSimulation();
    void processPersistencyData(const HDDMgrData::EnvironmentData& data);
    int getDriveState();

    // The timers (-1 when none) and the power-mode flags, for the tests.
    int heightTimer();
    int temperatureTimer();
    int smartTimer();
    int powerModeTimer();
    unsigned powerModeFlags();
    bool debugMode();

    static int monitorState(bool tempMonitoring, bool heightMonitoring, int tempZone, int heightZone,
                            int smartMonitorState);
    static int driveStateOf(int powerMode);
    static const char* monitorStateName(int state);

private:
    std::shared_ptr<CImpl> mImpl;
};

} // namespace NHddMgrGeneral
