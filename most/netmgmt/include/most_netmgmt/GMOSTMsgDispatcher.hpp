#ifndef MOST_NETMGMT_GMOSTMSGDISPATCHER_HPP
#define MOST_NETMGMT_GMOSTMSGDISPATCHER_HPP

// The switch between the process's MOST server, the network and network
// management. Sent messages are routed by target address: to the network,
// to the own server's sink or to another subnet's route. Received messages
// are first offered to network management, the rest goes to the server.
#include <most_netmgmt/GMOSTRouteTable.hpp>
#include <most_netmgmt/IGMOSTMsgSink.hpp>
#include <most_netmgmt/IGMostNetworkSide.hpp>

#include <most/GMOSTRXMessage.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

class CGFBlockEntryTable;

// The network-management parts the dispatcher offers messages to. The
// subsystem base sets them once it has created them; a null part takes
// nothing (the NetBlock handler excepted, see receive).
class IGMostApplicationMonitorHook
{
public:
    virtual ~IGMostApplicationMonitorHook() = default;
    virtual void onInicMsg(DSYSMOSTTypes::MessageType const& message) = 0;
};

class IGMostDeviceScannerHook
{
public:
    virtual ~IGMostDeviceScannerHook() = default;
    virtual void onNetBlockMsg(DSYSMOSTTypes::MessageType const& message) = 0;
    virtual void triggerConfigurationNotOK() = 0;
    virtual bool isDeviceIgnored(tZyUInt16 deviceAddress) const = 0;
    virtual IGMostApplicationMonitorHook* getApplicationMonitor() const = 0;
};

class IGMostNetworkMasterShadowHook
{
public:
    virtual ~IGMostNetworkMasterShadowHook() = default;
    virtual void processMessage(DSYSMOSTTypes::MessageType const& message) = 0;
};

class IGMostNetBlockHandlerHook
{
public:
    virtual ~IGMostNetBlockHandlerHook() = default;
    virtual void processNetBlockMessage(DSYSMOSTTypes::MessageType const& message) = 0;
};

struct SMOSTDispatcherSettings
{
    tZyUInt16 ownAddress = 0x2000;
    bool clientDeviceMode = false;
    tZyUInt8 networkMasterInstance = 0;
};

class CGMOSTMsgDispatcher
{
public:
    static constexpr tZyUInt32 INTERNAL_HANDLE = 0xF0000000u;

    CGMOSTMsgDispatcher(SMOSTDispatcherSettings const& settings, IGMostNetworkSide& network,
                        CGFBlockEntryTable const* nameRegistryTable);
    virtual ~CGMOSTMsgDispatcher();
    CGMOSTMsgDispatcher(CGMOSTMsgDispatcher const&) = delete;
    CGMOSTMsgDispatcher& operator=(CGMOSTMsgDispatcher const&) = delete;

    // A local client (non-zero id) or the server (0) sends; answers 1.
    virtual tZyInt32 send(tZyUInt32 clientID, DSYSMOSTTypes::MessageType message);
    // Every message received from the network; 1 when network management took it.
    virtual tZyInt32 receive(CGMOSTRXMessage const& message);
    virtual void setServerSink(IGMOSTMsgSink* sink) { mServerSink = sink; }
    virtual void setMSSSink(IGMOSTMsgSink* sink) { mMSSSink = sink; }
    virtual void setPrimaryRoute(tZyUInt16 subnet, IGMOSTMsgSink* sink);
    virtual void setSecondaryRoute(tZyUInt16 subnet, IGMOSTMsgSink* sink);

    // Answers a received message with an error (Error, or ErrorAck for
    // operations 6 to 8).
    void sendErrorMessage(tZyUInt8 errorCode, DSYSMOSTTypes::MessageType const& message);

    void setDeviceScanner(IGMostDeviceScannerHook* scanner) { mDeviceScanner = scanner; }
    void setNetworkMasterShadow(IGMostNetworkMasterShadowHook* shadow) { mNetworkMasterShadow = shadow; }
    void setNetBlockHandler(IGMostNetBlockHandlerHook* handler) { mNetBlockHandler = handler; }

    tZyUInt16 getOwnSubnet() const { return static_cast<tZyUInt16>(mSettings.ownAddress & 0xF000u); }

private:
    bool offerToNetworkManagement(DSYSMOSTTypes::MessageType& message);
    bool offerNetworkMasterMessage(DSYSMOSTTypes::MessageType& message);

    IGMostDeviceScannerHook* mDeviceScanner;
    IGMostNetworkMasterShadowHook* mNetworkMasterShadow;
    IGMostNetworkSide& mNetwork;
    CGFBlockEntryTable const* mNameRegistryTable;
    IGMostNetBlockHandlerHook* mNetBlockHandler;
    IGMOSTMsgSink* mServerSink;
    IGMOSTMsgSink* mMSSSink;
    tZyUInt16 mNetworkMasterClient;
    CGMOSTRouteTable mPrimaryRoutes;
    CGMOSTRouteTable mSecondaryRoutes;
    SMOSTDispatcherSettings const mSettings;
};

#endif
