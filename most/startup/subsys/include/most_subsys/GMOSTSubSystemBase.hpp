// The heart of the MOST sub-system, in MOSTThread: it owns the wrapper over
// the NAL, the name registry, the network management, the dispatcher and the
// MOST server, serves DSYSNetworkManagementInternal and hands the NAL's and
// the name registry's events to its parts in a fixed order.
#pragma once

#include <most/GQNXNal.hpp>
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>
#include <most_netmgmt/GNetworkManagement.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>
#include <most_registry/GMOSTNameRegistryEvent.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/IGRegistryOwner.hpp>
#include <most_server/GMOSTServerImpl.hpp>

#include <interfaces/DSYSNetworkManagementInternalStub.hpp>

#include <memory>

class CGMostSubsystemConfig;
class CGMOSTSubSystemComponent;

class CGMOSTSubSystemBase : public CDSYSNetworkManagementInternalStub,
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

    using CDSYSNetworkManagementInternalStub::processEvent;

    CGQNXNal& nal() { return *mNal; }
    CGNetServiceWrapper& wrapper() { return *mWrapper; }
    CGMOSTServerImpl& server() { return *mServer; }
    CGMOSTNameRegistryImpl& names() { return *mNames; }
    CGNetworkManagement& networkManagement() { return *mNetworkManagement; }
    bool isClientMode() const { return mClientMode; }
    tZyUInt32 getCommunicationStateValue() const { return mCommunicationState; }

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

    // The events, as the thread's dispatcher delivers them.
    void processEvent(CGMOSTNameRegistryEvent const& event) override;
    void processEvent(CGNalMessageEvent const& event) override;
    void processEvent(CGNalEvent const& event) override;

    // IGNetServiceWrapperOwner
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

    // IGNetworkManagementOwner
    void sendTXMessage(CGMOSTTXMessage const& message) override;
    void setETVoltageLevel(tZyUInt8 const* bytes) override;
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override;
    CDSYSNetworkManagementInternalStub* getNetworkManagementInternalStub() override { return this; }
    CGNetServiceWrapper* getNetServiceWrapper() override { return mWrapper.get(); }

    // IGRegistryOwner
    void triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                   tZyInt32 clientID) override;
    void triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance) override;
    tZyUInt32 getCommunicationState() const override;

private:
    void answerConnect(tZyUInt32 status, tZyUInt16 features);

    CGMostSubsystemConfig& mConfig;
    CGMOSTSubSystemComponent& mComponent;
    tZyUInt32 mCommunicationState = 0;
    std::unique_ptr<CGQNXNal> mNal;
    std::unique_ptr<CGNetServiceWrapper> mWrapper;
    std::unique_ptr<CGMOSTNameRegistryImpl> mNames;
    std::unique_ptr<CGNetworkManagement> mNetworkManagement;
    std::unique_ptr<CGMOSTMsgDispatcher> mDispatcher;
    std::unique_ptr<CGMOSTServerImpl> mServer;
    tZyUInt32 mNalStatusEnable = 1;
    bool mClientMode = false;
    bool mConnectedOnce = false;
};
