#ifndef MOST_NETMGMT_GNETWORKMASTERSHADOW_HPP
#define MOST_NETMGMT_GNETWORKMASTERSHADOW_HPP

// Slave mode: follows the ring's network master (the node of FBlock 0x02),
// copies its central registry into the local name registry so that local
// clients reach the FBlocks of other nodes, withdraws what the master
// invalidates, reports the own FBlocks and handles an invalidation of them
// (OwnConfigInvalid). MOST thread only.
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>

#include <most/GNalTypes.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyTypes.hpp>

#include <vector>

class CGMOSTDiagnostics;
class CGMOSTNameRegistryImpl;
class CGNetServiceWrapper;
class IGNetworkManagementOwner;

class CGNetworkMasterShadow : public IZyTimerConsumer, public IGMostNetworkMasterShadowHook
{
public:
    enum eState : tZyUInt32
    {
        STATE_OFF = 0,
        STATE_ON = 1,
        STATE_CONFIG_OK = 2
    };
    // The client id of the entries copied from the central registry.
    static constexpr tZyInt32 CENTRAL_CLIENT = 0x7FFFFFFF;
    static constexpr tZyUInt16 ALL_KEYS = 0xFFFF;
    static constexpr tZyUInt32 CENTRAL_REGISTRY_TIMEOUT_MS = 800;
    static constexpr tZyUInt8 MAX_CENTRAL_REGISTRY_RETRIES = 4;

    // diagnostics may be null (a master that does not answer is then only traced).
    CGNetworkMasterShadow(IGNetworkManagementOwner& owner, CGNetServiceWrapper& wrapper,
                          CGMOSTNameRegistryImpl& nameRegistry, CGMOSTDiagnostics* diagnostics);
    ~CGNetworkMasterShadow() override;
    CGNetworkMasterShadow(CGNetworkMasterShadow const&) = delete;
    CGNetworkMasterShadow& operator=(CGNetworkMasterShadow const&) = delete;

    // IGMostNetworkMasterShadowHook: the NetworkMaster (0x02) messages.
    void processMessage(DSYSMOSTTypes::MessageType const& message) override;
    // The NAL's events, after the sub-system base.
    void processEvent(CGNalEventData const& event);
    // The name registry's local FBlocks changed (update 0xC0000006).
    void onLocalFBlocksChanged();
    void sendFBlockIDsStatus();
    // IZyTimerConsumer
    void processEvent(CZyTimerEvent const& event) override;

    eState getState() const { return mState; }
    // 0xFFFF while no master is known.
    tZyUInt16 getNetworkMasterAddress() const { return mNetworkMasterAddress; }
    std::vector<tZyUInt16> const& getRequestedKeys() const { return mRequestedKeys; }
    tZyUInt16 getSenderHandle() const { return mSenderHandle; }
    bool isNotifyPending() const { return mNotify; }
    // For tests: the timers' expiries are delivered to processEvent.
    CZyTimer& getCentralRegistryTimer() { return mCentralRegistryTimer; }
    CZyTimer& getOwnConfigInvalidTimer() { return mOwnConfigInvalidTimer; }

private:
    void send(tZyUInt16 function, tZyUInt8 opType, std::vector<tZyUInt8> const& payload);
    void sendCentralRegistryGet();
    void restartCentralRegistry();
    void onNWMCentralRegistryMsg(DSYSMOSTTypes::MessageType const& message);
    void processRegistry(tZyUInt8 const* data, unsigned int length, unsigned int offset);
    void onNWMCentralRegistryError(DSYSMOSTTypes::MessageType const& message);
    void onNWMConfigurationMsg(DSYSMOSTTypes::MessageType const& message);
    bool isExpected(tZyUInt16 source) const;
    void onConfigOKMsg(tZyUInt16 source);
    void onConfigNewMsg(tZyUInt8 const* data, unsigned int length);
    void onConfigInvalidMsg(tZyUInt8 const* data, unsigned int length);
    void onOwnConfigInvalidResult(DSYSMOSTTypes::MessageType const& message);
    void onFBlockKeysRequested(tZyUInt8 const* data, unsigned int length);
    void endOwnConfigInvalid();
    void changeToStateOn();
    void changeToStateOff();
    bool removeKey(tZyUInt16 key);

    IGNetworkManagementOwner& mOwner;
    tZyUInt16 mNetworkMasterAddress;
    eState mState;
    CGNetServiceWrapper& mWrapper;
    CGMOSTNameRegistryImpl& mNameRegistry;
    bool mNotify;
    CZyTimer mCentralRegistryTimer;
    tZyUInt8 mCentralRegistrySendCount;
    CGMOSTDiagnostics* mDiagnostics;
    tZyUInt16 mOwnDeviceAddress;
    std::vector<tZyUInt16> mRequestedKeys;
    CZyTimer mOwnConfigInvalidTimer;
    tZyUInt16 mSenderHandle;
};

#endif
