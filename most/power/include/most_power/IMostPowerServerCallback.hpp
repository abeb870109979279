#ifndef MOST_POWER_IMOSTPOWERSERVERCALLBACK_HPP
#define MOST_POWER_IMOSTPOWERSERVERCALLBACK_HPP

// What the power server offers its network-management client: the published
// operating state and the answers of the network management as result codes.
#include <corekit/ZyTypes.hpp>

class IMostPowerServerCallback
{
public:
    enum eResult : tZyUInt32
    {
        PWR_RESULT_OK = 1,
        PWR_RESULT_CHIP_ERROR = 2,
        PWR_RESULT_REQUEST_FAILED = 3,
        PWR_RESULT_BUSY = 4,
        PWR_RESULT_WRONG_PARAMETER = 5,
        PWR_RESULT_UNKNOWN_ERROR = 6
    };

    virtual ~IMostPowerServerCallback() {}
    // Kept for the slot order of the callers; does nothing.
    virtual void reserved() {}
    virtual void setOperatingState(tZyUInt32 state) = 0;
    virtual tZyUInt32 getOperatingState() = 0;
    virtual void sendTriggerResponse(bool ok) = 0;
    virtual bool isOnRequested() const = 0;
    virtual bool isTrackedStateBeyondDisconnected() const = 0;
    virtual void onConnectNetworkResult(tZyUInt32 code) = 0;
    virtual void onDisconnectNetworkResult(tZyUInt32 code) = 0;
    virtual void onStartNetworkResult(tZyUInt32 code) = 0;
    virtual void onStopNetworkResult(tZyUInt32 code) = 0;
    virtual void onNetworkManagementConnected() = 0;
};

#endif
