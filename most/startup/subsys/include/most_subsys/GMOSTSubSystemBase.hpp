// The heart of the MOST sub-system, in MOSTThread: it owns the wrapper over
// the NAL, the name registry, the network management, the dispatcher and the
// MOST server, and in master mode the NetworkMaster controller and the device
// scanner, in slave mode the network master shadow. It serves DSYSMOSTRouting
// and DSYSNetworkManagementInternal, chooses the network role on the first
// connect and hands the NAL's and the name registry's events to its parts in
// a fixed order.
#pragma once

#include <most/GQNXNal.hpp>
#include <most_netmgmt/GDeviceNetworkMasterController.hpp>
#include <most_netmgmt/GDeviceScanner.hpp>
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/GNetBlockInformationHandler.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/GNetworkManagement.hpp>
#include <most_netmgmt/GNetworkMasterShadow.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>
#include <most_registry/GMOSTNameRegistryEvent.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/IGRegistryOwner.hpp>
#include <most_server/GMOSTServerImpl.hpp>

#include <interfaces/DSYSMOSTRoutingStub.hpp>
#include <interfaces/DSYSNetworkManagementInternalStub.hpp>

#include <memory>

class CGMostSubsystemConfig;
class CGMOSTSubSystemComponent;

class CGMOSTSubSystemBase : public CDSYSMOSTRoutingStub,
                            public CDSYSNetworkManagementInternalStub,
                            public IGMOSTNameRegistryEventConsumer,
                            public IGNalMessageEventConsumer,
                            public IGNalEventConsumer,
                            public IGNetServiceWrapperOwner,
                            public IGNetworkManagementOwner,
                            public IGRegistryOwner
{
public:
    // Device modes of the connect request.
    enum : tZyUInt32
    {
        MODE_MASTER = 0,
        MODE_SHADOW = 1,
        MODE_CLIENT = 2
    };

    // Built in MOSTThread while its component is made, over the NAL that the
    // component's factory makes (which throws when it makes none). The
    // configuration and the component outlive the base.
    CGMOSTSubSystemBase(CGMostSubsystemConfig& config, CGMOSTSubSystemComponent& component);
    ~CGMOSTSubSystemBase() override;
    CGMOSTSubSystemBase(CGMOSTSubSystemBase const&) = delete;
    CGMOSTSubSystemBase& operator=(CGMOSTSubSystemBase const&) = delete;

    using CDSYSMOSTRoutingStub::processEvent;
    using CDSYSNetworkManagementInternalStub::processEvent;

    CGQNXNal& nal() { return *mNal; }
    CGNetServiceWrapper& wrapper() { return *mWrapper; }
    CGMOSTServerImpl& server() { return *mServer; }
    CGMOSTNameRegistryImpl& names() { return *mNames; }
    CGNetworkManagement& networkManagement() { return *mNetworkManagement; }
    CGMOSTMsgDispatcher& dispatcher() { return *mDispatcher; }
    // The parts of the role; null while the role does not have them.
    CGDeviceNetworkMasterController* controller() { return mController.get(); }
    CGDeviceScanner* scanner() { return mScanner.get(); }
    CGNetworkMasterShadow* shadow() { return mShadow.get(); }
    bool isClientMode() const { return mClientMode; }
    tZyUInt32 getCommunicationStateValue() const { return mCommunicationState; }
    // Position 44 of the configuration: the allocation-table object (none here).
    void* getSubsystemObject44() const { return mObject44; }

    // The registry tables, one trace line each under the point "Registry".
    void traceRegistry() const;
    void tracePublicRegistry() const;
    void traceDeviceCtrlRegistry() const;

    // DSYSMOSTRouting
    void requestDeallocateChannels(tZyUInt16 label) override;
    void requestSourceInit(tZyUInt32 srcID, DSYSMOSTRouting::ChannelDescriptor const& channels,
                           CZyBuffer const& sourceParams) override;
    void requestSinkInit(tZyUInt32 sinkID, DSYSMOSTRouting::ChannelDescriptor const& channels) override;
    void requestSourceDeInit(tZyUInt32 srcID) override;
    void requestSinkDeInit(tZyUInt32 sinkID) override;
    void requestResourceConfig() override;
    void requestSetBoundary(tZyUInt32 boundary) override;

    // DSYSNetworkManagementInternal
    void requestSendShutdownResult(DSYSNetworkManagementInternal::SShutdownRecord const& record) override;
    void requestConnectNetwork(tZyUInt32 mode) override;
    void requestDisconnectNetwork() override;
    void requestStartNetwork(tZyUInt32 ringBreakDiagnosis) override;
    void requestStopNetwork(tZyUInt32 ringBreakDiagnosis) override;
    void requestReserved5(tZyUInt32) override {}
    void requestSetExclusiveMode(tZyUInt32 mode) override;
    void requestSendShutdownStart(DSYSNetworkManagementInternal::SShutdownRecord const& record) override;
    void requestDumpClients() override;
    void requestNalFeature() override;
    // Kept for old callers: it only says so.
    void requestGetNodeDelay();

    // The events, as the thread's dispatcher delivers them.
    void processEvent(CGMOSTNameRegistryEvent const& event) override;
    void processEvent(CGNalMessageEvent const& event) override;
    void processEvent(CGNalEvent const& event) override;

    // IGNetServiceWrapperOwner: the routing answers go to the routing stub.
    void responseSourceInit(tZyUInt32 requestID, tZyUInt32 handle, SGChannelDescriptor const& descriptor,
                            tZyUInt8 status, std::vector<tZyUInt8> const& statusInfo) override;
    void responseSinkInit(tZyUInt32 requestID, tZyUInt32 sinkHandle, tZyUInt32 sourceHandle,
                          SGChannelDescriptor const& descriptor, tZyUInt8 status,
                          std::vector<tZyUInt8> const& statusInfo) override;
    void responseSourceDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                              std::vector<tZyUInt8> const& statusInfo) override;
    void responseSinkDeInit(tZyUInt32 requestID, tZyUInt32 handle, tZyUInt8 status,
                            std::vector<tZyUInt8> const& statusInfo) override;
    void responseDeallocateChannels(tZyUInt32 requestID, tZyUInt16 label, tZyUInt8 status) override;
    void responseSetBoundary(tZyUInt8 status) override;
    void responseSourceDrop(tZyUInt32 handle, tZyUInt8 status) override;
    void informNodeDelay(tZyUInt8 delay) override;
    void informSyncChannelsAvailable(tZyUInt8 channels) override;
    tZyUInt8 getMOSTCommunicationState() const override;
    void setMOSTCommunicationState(tZyUInt8 state) override;
    void registerFBlocks(std::vector<tZyUInt16> const& keys) override;
    void unregisterFBlocks(std::vector<tZyUInt16> const& keys) override;
    std::vector<tZyUInt16> getLocalFBlockKeys() const override;
    CGFBlockEntryTable const& getPublicRegistry() const override;
    TZyVector<SDeviceControllerEntry> const& getDeviceCtrlRegistry() const override;
    void requestMostDeviceChange(tZyUInt16 fblockKey, tZyUInt8 newInstance) override;
    // The wrapper's configuration status, for the MOST diagnostics.
    void reportConfigurationStatus(tZyUInt8 status) override;
    bool getNetworkMasterAddress(tZyUInt16& address) const override;

    // IGNetworkManagementOwner
    void sendTXMessage(CGMOSTTXMessage const& message) override;
    void setETVoltageLevel(tZyUInt8 const* bytes) override;
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override;
    CDSYSNetworkManagementInternalStub* getNetworkManagementInternalStub() override { return this; }
    CGNetServiceWrapper* getNetServiceWrapper() override { return mWrapper.get(); }
    // The NetBlock handler, owned by the network management; the dispatcher
    // hands it the NetBlock messages the scanner does not take.
    IGNetBlockInformation* createNetBlockInformationHandler(CGNetworkManagement& made) override;
    tZyUInt16 getScannedDeviceAddress(tZyUInt8 position) const override;
    CZyMOSTAdapter* getMOSTAdapter() override;

    // IGRegistryOwner
    void triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                   tZyInt32 clientID) override;
    void triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance) override;
    tZyUInt32 getCommunicationState() const override;
    void onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey) override;

private:
    // The device scanner's and the controller's owner: their queries share
    // names with the wrapper owner's but mean the network master's side.
    class CScannerOwner : public IGDeviceScannerOwner
    {
    public:
        explicit CScannerOwner(CGMOSTSubSystemBase& base) : mBase(base) {}
        void sendToNetwork(DSYSMOSTTypes::MessageType const& message) override;
        tZyUInt8 getMOSTCommunicationState() const override { return mBase.getMOSTCommunicationState(); }
        void reportConfigState(tZyUInt32 kind, CGFBlockEntryTable const& registry) override;
        void setSyncChannelsAvailable(bool available) override;
        tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) override;
        tZyUInt16 getOwnDeviceAddress() const override;
        void reportConfigurationStatus(tZyUInt8 status) override;
        void requestAllocTable(tZyUInt8) override;
        // The application monitor stores its errors through the network management.
        IGErrorStorageTrigger* getErrorStorageTrigger() override { return mBase.mNetworkManagement.get(); }

    private:
        CGMOSTSubSystemBase& mBase;
    };
    class CControllerOwner : public IGNetworkMasterControllerOwner
    {
    public:
        explicit CControllerOwner(CGMOSTSubSystemBase& base) : mBase(base) {}
        tZyUInt32 getMOSTCommunicationState() const override { return mBase.getMOSTCommunicationState(); }
        tZyUInt16 getOwnDeviceAddress() const override;
        bool storeDefaultRegistry() override;

    private:
        CGMOSTSubSystemBase& mBase;
    };

    void answerConnect(tZyUInt32 status, tZyUInt16 features);
    void startNetworkMaster();
    void startNetworkMasterShadow();
    void deleteController();
    void deleteScanner();
    void deleteShadow();
    void releaseOwnClients();

    CGMostSubsystemConfig& mConfig;
    CGMOSTSubSystemComponent& mComponent;
    tZyUInt32 mCommunicationState = 0;
    void* mObject44;
    std::unique_ptr<CGQNXNal> mNal;
    std::unique_ptr<CGNetServiceWrapper> mWrapper;
    std::unique_ptr<CGMOSTNameRegistryImpl> mNames;
    std::unique_ptr<CGNetworkManagement> mNetworkManagement;
    CGNetBlockInformationHandler* mNetBlock = nullptr; // owned by the network management
    CScannerOwner mScannerOwner;
    CControllerOwner mControllerOwner;
    std::unique_ptr<CGDeviceScanner> mScanner;
    std::unique_ptr<CGNetworkMasterShadow> mShadow;
    std::unique_ptr<CGDeviceNetworkMasterController> mController;
    std::unique_ptr<CGMOSTMsgDispatcher> mDispatcher;
    std::unique_ptr<CGMOSTServerImpl> mServer;
    tZyUInt32 mNalStatusEnable = 1;
    bool mClientMode = false;
    bool mConnectedOnce = false;
    tZyUInt16 mOwnSubnet = 0;
};
