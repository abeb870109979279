/*
 * Takes state requests by name from the life-cycle service and network results as codes from the
 * callback interface, so one object faces both sides. The requested state, the tracked state and a
 * flag are kept between calls, and inline getters show them without changing them. Configuration
 * and component are held by reference, so both must outlive the server.
 */
#ifndef MOST_POWER_GMOSTPOWERSERVER_HPP
#define MOST_POWER_GMOSTPOWERSERVER_HPP

// The MOST process's life-cycle interface: mirrors the accepted life-cycle
// requests and, under forced power-on, the state of the network.
#include <most_power/IMostPowerServerCallback.hpp>

#include <interfaces/DSYSOnOffStub.hpp>

class CGMostPowerComponent;
class CGMostPowerDefaultConfig;

class CGMostPowerServer : public CDSYSOnOffStub, public IMostPowerServerCallback
{
public:
    // The numbers 1 to 7 are the range stateName accepts, and 0 is what stateNumber returns for an
    // unknown name; a new state therefore touches the enum and both translations.
    enum eState : tZyUInt32
    {
        STATE_UNKNOWN = 0,
        STATE_INIT = 1,
        STATE_DISCONNECTED = 2,
        STATE_OFF = 3,
        STATE_ON = 4,
        STATE_FORCE_SWITCH_OFF = 5,
        STATE_ERROR = 6,
        STATE_ERROR_INFO = 7
    };

    CGMostPowerServer(CGMostPowerDefaultConfig const& config, CGMostPowerComponent& component);
    ~CGMostPowerServer() override;

    CGMostPowerServer(CGMostPowerServer const&) = delete;
    CGMostPowerServer& operator=(CGMostPowerServer const&) = delete;

    // Exact and case-sensitive; 0 for a name outside the table.
    static tZyUInt32 stateNumber(char const* name);
    // "Invalid" outside 1..7.
    static char const* stateName(tZyUInt32 state);

    void requestTriggerNewState(CZyString const& state) override;

    // From here to onNetworkManagementConnected the methods serve the network-management client,
    // which reaches them only through IMostPowerServerCallback.
    void setOperatingState(tZyUInt32 state) override;
    tZyUInt32 getOperatingState() override;
    void sendTriggerResponse(bool ok) override;
    bool isOnRequested() const override;
    bool isTrackedStateBeyondDisconnected() const override;
    void onConnectNetworkResult(tZyUInt32 code) override;
    void onDisconnectNetworkResult(tZyUInt32 code) override;
    void onStartNetworkResult(tZyUInt32 code) override;
    void onStopNetworkResult(tZyUInt32 code) override;
    void onNetworkManagementConnected() override;

    tZyUInt32 getRequestedState() const { return mRequestedState; }
    tZyUInt32 getTrackedState() const { return mTrackedState; }
    bool isSynchronised() const { return mSynchronised; }

private:
    bool isForcedPowerOn() const;

    CGMostPowerDefaultConfig const& mConfig;
    CGMostPowerComponent& mComponent;
    tZyUInt32 mRequestedState;
    tZyUInt32 mTrackedState;
    bool mSynchronised;
};

#endif
