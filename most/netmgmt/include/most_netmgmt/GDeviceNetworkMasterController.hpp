#ifndef MOST_NETMGMT_GDEVICENETWORKMASTERCONTROLLER_HPP
#define MOST_NETMGMT_GDEVICENETWORKMASTERCONTROLLER_HPP

// The unit as network master: serves the NetworkMaster FBlock (0x02) through
// its device of the device model. Configuration and CentralRegistry are
// answered from the process's MOST name registry, the save function stores
// the default registry, OwnConfigInvalid requests of slaves wait until their
// entries left the registry, and the system availability goes to 0x0FF0.
// Where it cannot answer from the registry it may ask the network-management
// provider for a configuration NotOK. MOST thread only.
#include <most_netmgmt/GNetworkMasterDevice.hpp>

#include <memory>
#include <vector>

class CGMostSubsystemConfig;
class CGMOSTNameRegistryImpl;
class CZyMOSTAdapter;

// What the controller needs of the MOST sub-system it runs in.
class IGNetworkMasterControllerOwner
{
public:
    virtual ~IGNetworkMasterControllerOwner() = default;
    // 0 NotOK, 1 OK.
    virtual tZyUInt32 getMOSTCommunicationState() const = 0;
    // The NetServices wrapper's own device address.
    virtual tZyUInt16 getOwnDeviceAddress() const = 0;
    // The network-master diagnostics' save of the default registry.
    virtual bool storeDefaultRegistry() = 0;
    // Byte 1 of the bandwidth attribute, -1 while it is not valid.
    virtual int getBandwidth() const { return -1; }
};

class CGDeviceNetworkMasterController : public IZyDeviceInfoConsumer
{
public:
    // The client id under which an OwnConfigInvalid withdraws a device's keys.
    static constexpr tZyInt32 WITHDRAW_CLIENT = 0x7FFFFFFF;
    static constexpr tZyUInt16 SYSTEM_AVAILABILITY_TARGET = 0x0FF0;
    static constexpr tZyUInt8 DEFAULT_BANDWIDTH = 9;
    // The role of the DSYSNetworkManagement service asked for the NotOK.
    static constexpr char const* PROVIDER_ROLE = "NetworkManagementProvider";

    CGDeviceNetworkMasterController(CGMostSubsystemConfig const& config, IGNetworkMasterControllerOwner& owner,
                                    CGMOSTNameRegistryImpl& nameRegistry, CZyMOSTAdapter& adapter);
    ~CGDeviceNetworkMasterController() override;
    CGDeviceNetworkMasterController(CGDeviceNetworkMasterController const&) = delete;
    CGDeviceNetworkMasterController& operator=(CGDeviceNetworkMasterController const&) = delete;

    void onDeviceInfoEvent(CZyDeviceInfoEvent const& event) override;
    // The MOST communication state changed (0 NotOK, 1 OK).
    void onCommunicationState(tZyUInt32 state);
    // An update of the name registry (0xC0000004: the registry changed).
    void onRegistryChanged(tZyUInt32 updateID);
    void reportSystemAvailability(tZyUInt8 availability, tZyUInt8 state);
    // The system-availability function notifies its value (the availability
    // scanner starts a scan).
    void publishSystemAvailability();
    // A valid update of the bandwidth attribute.
    void onBandwidthUpdate(tZyUInt8 bandwidth);

    CGNetworkMasterDevice& getDevice() { return *mDevice; }
    std::size_t getPendingSessionCount() const { return mPending.size(); }
    // Whether the provider's proxy is connected.
    bool isProviderConnected() const;

private:
    class CProvider;

    struct SPending
    {
        tZyUInt64 session;
        tZyUInt16 device;
    };

    void setup();
    void offer(CZyFunctionBase& function, bool on);
    void dispatch(CZyDeviceInfoEvent const& event);
    void answer(CZyFunctionBase& function, tZyUInt16 target, tZyUInt8 opType);
    void answerError(CZyFunctionBase& function, tZyUInt16 target, tZyUInt8 code, std::vector<tZyUInt8> const& info);
    void centralRegistryQuery(CGFunctionNMCentralRegistry& function, CZyDeviceInfoEvent const& event);
    void ownConfigInvalid(CZyDeviceInfoEvent const& event);
    void checkPendingSessions();
    bool isRegistered(tZyUInt16 device) const;
    void setConfigurationState(tZyUInt32 state);

    CGMostSubsystemConfig const& mConfig;
    CGMOSTNameRegistryImpl& mNameRegistry;
    IGNetworkMasterControllerOwner& mOwner;
    CZyMOSTAdapter& mAdapter;
    tZyUInt16 mDeviceKey;
    CGNetworkMasterDevice* mDevice;
    std::vector<SPending> mPending; // sorted by device address
    std::unique_ptr<CProvider> mProvider;
};

#endif
