#ifndef MOST_SERVER_GMOSTSERVERIMPL_HPP
#define MOST_SERVER_GMOSTSERVERIMPL_HPP

// The MOST server of the process: the DSYSMOSTServer stub. It keeps one
// record per client (local applications, other subnets' servers, static
// subnets), routes their messages through the message dispatcher, publishes
// the registry and, in client device mode, registers as a subnet at a master
// server and works through it. Runs in the thread of its component only.
#include <most_server/GMOSTClient.hpp>

#include <most_netmgmt/IGMOSTMsgSink.hpp>
#include <most_registry/GFBlockEntryTable.hpp>

#include <interfaces/DSYSMOSTServerProxy.hpp>
#include <interfaces/DSYSMOSTServerStub.hpp>

#include <model/ZyProxyBase.hpp>
#include <runtime/ZyTimer.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <map>
#include <memory>

class CGMostSubsystemConfig;
class CGMOSTMsgDispatcher;
class CGMOSTNameRegistryImpl;
class CGNalEvent;
class CGNalMessageEvent;
class IGMostNetworkSide;

// What the server takes from the network abstraction layer's configuration.
struct SGMOSTServerSettings
{
    tZyUInt16 ownSubnet = 0x2000;
    tZyUInt16 sipcSubnetTarget = 0xFFFF; // none
};

class CGMOSTServerImpl;

// Delivers what the dispatcher has for a local client or a subnet reached
// through this server: 1 consumed or delivered, 4 not delivered.
class CGMOSTServerMsgSink : public IGMOSTMsgSink
{
public:
    explicit CGMOSTServerMsgSink(CGMOSTServerImpl& server) : mServer(server) {}
    tZyInt32 deliver(DSYSMOSTTypes::MessageType const& message, tZyUInt16 subnetAddress) override;

private:
    CGMOSTServerImpl& mServer;
};

class CGMOSTServerImpl : public CDSYSMOSTServerStub,
                         public IDSYSMOSTServerNotificationConsumer,
                         public IZyProxyConnectListener,
                         public IGMOSTMsgSink,
                         public IZyTimerConsumer
{
public:
    CGMOSTServerImpl(CGMostSubsystemConfig const& config, SGMOSTServerSettings const& settings,
                     IGMostNetworkSide& network, CGMOSTNameRegistryImpl& nameRegistry, CGMOSTMsgDispatcher& dispatcher);
    ~CGMOSTServerImpl() override;
    CGMOSTServerImpl(CGMOSTServerImpl const&) = delete;
    CGMOSTServerImpl& operator=(CGMOSTServerImpl const&) = delete;

    using CDSYSMOSTServerStub::processEvent;
    // Keeps the proxy of the request being served, for callerOwns.
    void processEvent(CZyComponentEvent const& event) override;

    // The request handlers of the stub.
    void requestReserved0() override {}
    void requestReserved1() override {}
    void registerMOSTClient() override;
    void registerMOSTClientExt(CZyString const& clientName) override;
    void unregisterMOSTClient(int clientID) override;
    void unregisterMOSTClientExt(int clientID) override { unregisterMOSTClient(clientID); }
    void registerMOSTSubnet(tZyUInt16 subnetAddress) override;
    void unregisterMOSTSubnet(int) override {}
    void requestCleanUp(tZyUInt32) override {}
    void requestRegisterDevices(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void requestRegisterExtDevices(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyStringVector const& devices) override;
    void requestUnregisterDevices(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void requestRegisterDevCtrls(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void requestUnregisterDevCtrls(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys) override;
    void requestChangeInstID(tZyUInt32 clientID, tZyUInt16 key, tZyUInt8 newInstance) override;
    void requestEnableNotificationProxy(tZyUInt32 clientID) override;
    void requestProcessMessage(tZyUInt32 clientID, DSYSMOSTTypes::MessageType const& message) override;
    void requestProcessMessageVector(tZyUInt32 clientID, DSYSMOSTTypes::MessageVector const& messages) override;
    void requestSetCommunicationCtrl(DSYSMOSTServer::CommCtrlMode mode) override;
    void requestSetRegistryFilter(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys) override;

    // Called by the registry provider's owner.
    void triggerClientDeviceChange(tZyUInt16 deviceAddress, tZyUInt16 oldKey, tZyUInt8 newInstance, tZyInt32 clientID);
    void triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 newInstance);

    // NAL events (5, 46, 75) and the batches of received messages.
    void processEvent(CGNalEvent const& event);
    void processEvent(CGNalMessageEvent const& event);
    // The update id of a name-registry event.
    void onNameRegistryEvent(tZyUInt32 updateID);
    void onMOSTCommunicationState(DSYSMOSTTypes::eMOSTCommunicationState state);
    void updateRegistry();
    void processInternalMSSMessage(DSYSMOSTTypes::MessageType const& message);
    void processServerRegistry(DSYSMOSTTypes::Registry const& entries);
    void processInternalDevice();
    void dumpMOSTClients() const;

    // Client device mode.
    void setClientMode(bool on);
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void processEvent(CDSYSMOSTServerNotificationEvent const& event) override;
    // The master-forwarding sink.
    tZyInt32 deliver(DSYSMOSTTypes::MessageType const& message, tZyUInt16 subnetAddress) override;

    void processEvent(CZyTimerEvent const& event) override;

    tZyUInt16 getOwnSubnet() const { return mOwnSubnet; }
    DSYSMOSTTypes::eMOSTCommunicationState getMOSTCommunicationStateValue() const { return mMOSTCommunicationState; }
    bool isClientMode() const { return mClientMode; }
    bool isRegisteredAtMaster() const { return mRegisteredAtMaster; }
    tZyUInt32 getSubnetClientID() const { return mSubnetClientID; }
    CGMOSTClient* findClient(tZyUInt32 clientID) const;
    CGMOSTClient* findSubnet(tZyUInt16 subnet) const;
    CGFBlockEntryTable const& getCurrentRegistry() const { return mCurrentRegistry; }
    CGMOSTServerMsgSink& getMsgSink() { return mMsgSink; }

private:
    friend class CGMOSTServerMsgSink;

    void createMOSTClient(bool subnet, tZyUInt16 address, CZyString const& name);
    void answerRegistration(bool subnet, tZyUInt32 session, tZyInt32 clientID);
    void cleanUpInternalRelation(tZyUInt16 controllerKey, tZyUInt16 deviceAddress);
    void cleanUpExternalRelation();
    void sendInitialRegistry(tZyUInt16 subnet);
    // An internal message of the servers, through our own routing.
    void sendInternalMessage(tZyUInt16 function, tZyUInt16 target, CZyByteStream const& payload);
    bool isMainServer() const;
    // Whether the proxy of the request being served registered the id (an
    // internal call has no request and owns any).
    bool callerOwns(tZyUInt32 clientID) const;
    CZyProxyAddress mRequestSource;
    bool mServingRequest = false;
    void processMessage(tZyUInt32 clientID, DSYSMOSTTypes::MessageType const& received);
    bool isDirectSubnet(tZyUInt16 subnet) const;
    void fanOut(CGMOSTClient& client, DSYSMOSTTypes::MessageType const& message, bool toDispatcherReceive);
    tZyInt32 deliverToClient(DSYSMOSTTypes::MessageType const& message);
    void destroyRecord(CGMOSTClient* record);
    void forwardDevCtrlRemoval(CGMOSTClient const& client, DSYSMOSTTypes::FBlockKeyVector const& keys);

    CGMostSubsystemConfig const& mConfig;
    SGMOSTServerSettings const mSettings;
    tZyUInt32 mSubnetClientID;
    CZyString mServerRoleName;
    bool mClientMode;
    bool mRegisteredAtMaster;
    CDSYSMOSTServerProxy* mMasterProxy;
    CGMOSTNameRegistryImpl& mNameRegistry;
    CGMOSTMsgDispatcher& mDispatcher;
    std::map<tZyUInt32, CGMOSTClient*> mClients;
    IGMostNetworkSide& mNetwork;
    std::map<tZyUInt16, CGMOSTClient*> mSubnets;
    // Every record of the two maps.
    std::vector<std::unique_ptr<CGMOSTClient>> mRecords;
    tGMOSTNameList mNameList;
    bool mPersistencyReady;
    CGFBlockEntryTable mCurrentRegistry;
    DSYSMOSTServer::DeviceInfoVector mConnectList;
    DSYSMOSTServer::DeviceInfoVector mDisconnectList;
    CGFBlockEntryTable mInternalDevices;
    TZyVector<CZyString> mConnectedServices;
    tZyUInt16 const mOwnSubnet;
    CGMOSTServerMsgSink mMsgSink;
    CZyTimer mClientListTimer;
};

#endif
