#ifndef MOST_BRIDGE_DSYSMOSTSERVERDSIIPCBRIDGECONFIGOBJECT_HPP
#define MOST_BRIDGE_DSYSMOSTSERVERDSIIPCBRIDGECONFIGOBJECT_HPP

// What the IPC bridge takes from its installation, and this process's
// values, whose object also follows the power-state controller's wake-up
// reason.
#include <interfaces/DSYSPXRLifecycleInfoClientBase.hpp>

#include <corekit/ZyTypes.hpp>

class CDSYSMOSTServerDSIIPCBridgeConfigObject
{
public:
    virtual ~CDSYSMOSTServerDSIIPCBridgeConfigObject() {}

    virtual char const* getServerRole() = 0;
    // Null: no channel, the bridge stays dormant.
    virtual char const* getIPCChannel() = 0;
    virtual tZyUInt16 getHandle() = 0;
    // The largest message, its 20-byte header included.
    virtual tZyUInt32 getMaxMessageSize() = 0;
    virtual tZyUInt32 getOpenRetryTime() { return 50; }
    virtual tZyUInt32 getMaxRetries() { return 0xFFFFFFFFu; }
    virtual tZyUInt32 getDumpLength() { return 32; }
};

class CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW : public CDSYSMOSTServerDSIIPCBridgeConfigObject,
                                                   public CDSYSPXRLifecycleInfoClientBase
{
public:
    static char const* const sDirectRegistrationVariable;
    static char const* const sChannel;

    CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW();
    ~CDSYSMOSTServerDSIIPCBridgeConfigObjectSGW() override;

    char const* getServerRole() override { return "MOSTSubSystem"; }
    // Read on every call.
    char const* getIPCChannel() override;
    tZyUInt16 getHandle() override { return 1265; }
    tZyUInt32 getMaxMessageSize() override { return 254; }
    tZyUInt32 getOpenRetryTime() override { return 3000; }

    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void onWakeupReasonUpdate(DSYSPXRLifecycleInfo::eWakeupReason const& value,
                              ZyServices::DataStateType const& state) override;

    // Recorded only; nothing here reads it yet.
    bool isWokenByBootLoader() const { return mWokenByBootLoader; }

private:
    bool mWokenByBootLoader;
};

#endif
