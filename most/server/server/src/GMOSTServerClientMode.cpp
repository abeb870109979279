// Client device mode: the server registers as a subnet at a master server
// and takes the master's registry, state and messages from its notifications.
#include "GMOSTServerTrace.hpp"

#include <most_server/GMOSTServerImpl.hpp>

#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/IGMostNetworkSide.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyByteStream.hpp>

#include <algorithm>

using DSYSMOSTTypes::MessageType;

// Switches the mode flag and, on the first activation, creates the proxy to the master. Repeating
// the current mode changes nothing. Switching off clears just the flag, so mRegisteredAtMaster and
// mSubnetClientID keep their values, and the other methods test the flag, the proxy and the
// registration separately.
void CGMOSTServerImpl::setClientMode(bool on)
{
    if (mClientMode)
    {
        if (!on)
        {
            mClientMode = false; // the proxy and its notifications stay
        }
        return;
    }
    if (!on)
    {
        return;
    }
    serverScope().sendMessage("MSS::MOSTServer - setClientMode - Activate client mode");
    // The role name is needed to create the proxy, so it is checked before the flag is set: with
    // an empty name the server stays out of client mode.
    if (mServerRoleName.isEmpty())
    {
        serverScope().sendError("MSS::MOSTServer - no server role name set !!!");
        return;
    }
    mClientMode = true;
    // After an off and on cycle the proxy from the first activation is still there and is reused.
    // A second one would replace the pointer that the destructor uses to free it.
    if (mMasterProxy == nullptr)
    {
        mMasterProxy = CDSYSMOSTServerProxy::createProxy(mServerRoleName.getBuffer(), *this);
    }
    if (mMasterProxy != nullptr)
    {
        serverScope().sendFormattedMessage(
            "MSS::MOSTServer - MOSTServer impl proxy (rolename=%s) was created successfully",
            mServerRoleName.getBuffer());
    }
    else
    {
        // The apostrophe is the Latin-1 acute accent the tools expect.
        serverScope().sendError("MSS::MOSTServer - Couldn\xB4t instanciate networkmaster most server proxy");
    }
}

// Starts the registration at the master. It ends in processEvent, where responseMOSTSubnet
// delivers the client id; until then mRegisteredAtMaster keeps requests to the master back.
void CGMOSTServerImpl::componentConnected(CZyProxyBase& proxy)
{
    char const* const service = proxy.getServiceName() != nullptr ? proxy.getServiceName() : "";
    serverScope().sendFormattedMessage("MSS::MOSTServer - CGMOSTServerImpl::componentConnected proxy service =  %s",
                                       service);
    // componentDisconnected looks this name up and ignores a service it does not find, so the name
    // is recorded even when the proxy is still null. A null service name is stored as an empty
    // string.
    mConnectedServices.push_back(CZyString(service));
    if (mMasterProxy == nullptr)
    {
        serverScope().sendWarning("MSS:MOSTServer - no most server proxy available !");
        return;
    }
    serverScope().sendMessage("MSS::MOSTServer - registerMOSTSubnet()");
    int const registerId = 1;
    // These subscriptions come before registerMOSTSubnet, so the answer to the request already has
    // a subscriber when it arrives. They share registerId with the request.
    mMasterProxy->setNotification(DSYSMOSTServer::UPD_ID_informationProcessMessage, *this, registerId);
    mMasterProxy->setNotification(DSYSMOSTServer::UPD_ID_informationChangeInstID, *this, registerId);
    mMasterProxy->setNotification(DSYSMOSTServer::UPD_ID_informationCleanUp, *this, registerId);
    mMasterProxy->setNotification(DSYSMOSTServer::UPD_ID_responseMOSTSubnet, *this, registerId);
    mMasterProxy->registerMOSTSubnet(registerId, mOwnSubnet);
    // The external device id does not depend on the registration, so it is subscribed without the
    // register id. The remaining attributes follow in processEvent once the master has answered.
    mMasterProxy->setNotification(DSYSMOSTServer::UPD_ID_ExtDeviceID, *this);
}

// Withdraws what was learned about other subnets when the master goes away. Devices of the own
// subnet stay registered, because they do not depend on the master.
void CGMOSTServerImpl::componentDisconnected(CZyProxyBase& proxy)
{
    char const* const service = proxy.getServiceName() != nullptr ? proxy.getServiceName() : "";
    serverScope().sendFormattedMessage("MSS::MOSTServer - CGMOSTServerImpl::componentDisconnected proxy service =  %s",
                                       service);
    auto const known = std::find(mConnectedServices.begin(), mConnectedServices.end(), CZyString(service));
    if (known == mConnectedServices.end())
    {
        serverScope().sendMessage(
            "MSS::MOSTServer - CGMOSTServerImpl::componentDisconnected, NOT Removing any devices as its invalid");
        return;
    }
    serverScope().sendFormattedMessage("MSS::MOSTServer - componentDisconnected  mCurrentRegistry.size() =0x%04X",
                                       static_cast<unsigned>(mCurrentRegistry.size()));
    // The entries are collected first and withdrawn in one request, so the name registry is not
    // called while the loop indexes mCurrentRegistry. Duplicates are allowed so that the table
    // keeps each foreign entry it is given.
    CGFBlockEntryTable invalid;
    invalid.setDuplicatesAllowed(true);
    for (int i = 0; i < mCurrentRegistry.size(); ++i)
    {
        SFBlockEntry const& entry = mCurrentRegistry.get(i);
        // The top four bits of a device address are its subnet. With own subnet 0x2000, an entry
        // at 0x2003 stays, while one at 0x1005 masks to 0x1000 and is collected.
        if ((entry.deviceAddress & 0xF000u) != mOwnSubnet)
        {
            serverScope().sendFormattedMessage(
                "MSS::MOSTServer - Remove subnet ext. FBKey=0x%04X, devID=0x%04X, clientID=0x%04X",
                static_cast<unsigned>(entry.fblockKey), static_cast<unsigned>(entry.deviceAddress),
                static_cast<unsigned>(entry.clientID));
            invalid.insert(entry);
        }
    }
    serverScope().sendFormattedMessage("MSS::MOSTServer - componentDisconnected  vInvalidDevs.size() =0x%04X",
                                       static_cast<unsigned>(invalid.size()));
    if (!invalid.empty())
    {
        mNameRegistry.requestUnregisterMostDevice(invalid, false);
    }
    // Stops further requests to the master until a new responseMOSTSubnet arrives. mSubnetClientID
    // still holds the old id, so this flag, not the id, tells whether the id may be used.
    mRegisteredAtMaster = false;
    // The iterator was found at the top, so nothing in between may add to or erase from
    // mConnectedServices. One entry goes per disconnect; a name recorded twice keeps its second
    // entry.
    mConnectedServices.erase(known);
}

// Handles each notification of the master. The value is not in the event: the event names what was
// updated, and the content is read from the proxy.
void CGMOSTServerImpl::processEvent(CDSYSMOSTServerNotificationEvent const& event)
{
    if (mMasterProxy == nullptr)
    {
        doAssert(388, "CGMOSTServerImpl.cpp", "mMasterProxy != nullptr");
        return;
    }
    CDSYSMOSTServerNotification const& notification = event.mNotification;
    // Leaving client mode does not cancel the subscriptions, so events can still arrive here
    // afterwards. They are logged and dropped, so the master no longer changes local state.
    if (!mClientMode)
    {
        serverScope().sendFormattedWarning("MSSClient::MOSTServer - Received unknown Server event %d !",
                                           static_cast<int>(notification.mUpdateId));
        return;
    }
    // Any other result means there is no usable value behind the update id, so the proxy is not
    // read.
    if (notification.mResult != ZyServices::RESULT_OK && notification.mResult != ZyServices::RESULT_DATA_OK)
    {
        return;
    }
    CDSYSMOSTServerProxy& proxy = *mMasterProxy;
    switch (notification.mUpdateId)
    {
    case DSYSMOSTServer::UPD_ID_responseMOSTClient:
        serverScope().sendWarning("MSSClient::MOSTServer - We received a client ID, we expect a subnet ID !!!");
        break;
    case DSYSMOSTServer::UPD_ID_informationProcessMessage:
    {
        MessageType message(proxy.getMessage());
        // The registry is searched by FBlock id in the high byte and instance id in the low byte:
        // 0x22 and 0x01 give 0x2201.
        int const at = mCurrentRegistry.findKey(static_cast<tZyUInt16>(message.fblockID << 8 | message.instanceID));
        if (at >= 0)
        {
            // The target address is replaced by the one registered here, as this server's registry
            // decides where the FBlock lives. A message for an unregistered FBlock is dropped
            // without a trace.
            message.targetAddress = mCurrentRegistry.get(at).deviceAddress;
            mDispatcher.send(0, message);
        }
        break;
    }
    case DSYSMOSTServer::UPD_ID_informationChangeInstID:
        serverScope().sendFormattedMessage("MSSClient::MOSTServer - ChangeInstID fkey 0x%04X newii 0x%02X",
                                           static_cast<unsigned>(proxy.getFblockKey()),
                                           static_cast<unsigned>(proxy.getNewInstID()));
        mNameRegistry.requestMostDeviceChange(SFBlockEntry(mDeviceID, proxy.getFblockKey(), 0, 1),
                                              proxy.getNewInstID());
        break;
    case DSYSMOSTServer::UPD_ID_informationCleanUp:
        if (proxy.getCleanUpRequest() == DSYSMOSTServer::CLEANUP_INTERNAL_RELATION)
        {
            // For its own devices forwardDevCtrlRemoval has already run the local cleanup when it
            // told the master. Handling the echo would inform the clients a second time.
            if ((proxy.getDeviceAddress() & 0xF000u) == mOwnSubnet)
            {
                break;
            }
            serverScope().sendFormattedMessage(
                "MSSClient::MOSTServer CLEANUP_INTERNAL_RELATION (devCtrl=0x%04X, devID=0x%04X)",
                static_cast<unsigned>(proxy.getDevCtrlKey()), static_cast<unsigned>(proxy.getDeviceAddress()));
            cleanUpInternalRelation(proxy.getDevCtrlKey(), proxy.getDeviceAddress());
        }
        else
        {
            // Reached for every request value other than CLEANUP_INTERNAL_RELATION.
            serverScope().sendMessage("MSSClient::MOSTServer CLEANUP_EXTERNAL_RELATION");
            cleanUpExternalRelation();
        }
        break;
    case DSYSMOSTServer::UPD_ID_responseMOSTSubnet:
    {
        // Requests to the master carry this id, so it is stored before mRegisteredAtMaster lets
        // the other methods send.
        mSubnetClientID = proxy.getClientID();
        serverScope().sendFormattedMessage("MSSClient::MOSTServer - Response MOST SubnetID 0x%04X",
                                           static_cast<unsigned>(mSubnetClientID));
        // The master's registry and network state are subscribed here just for the value 0xFFFF.
        // With another value this branch leaves both out, while the communication control is
        // subscribed either way.
        if (mSettings.sipcSubnetTarget == 0xFFFF)
        {
            proxy.setNotification(DSYSMOSTServer::UPD_ID_Registry, *this);
            proxy.setNotification(DSYSMOSTServer::UPD_ID_MOSTCommunicationState, *this);
        }
        proxy.setNotification(DSYSMOSTServer::UPD_ID_CommunicationCtrl, *this);
        mRegisteredAtMaster = true;
        DSYSMOSTTypes::FBlockKeyVector keys;
        // processInternalDevice reports differences, and before the registration it merely
        // remembers the table. The complete list is therefore sent here; otherwise devices
        // registered earlier would stay unknown to the master.
        for (int i = 0; i < mInternalDevices.size(); ++i)
        {
            keys.push_back(mInternalDevices.get(i).fblockKey);
        }
        if (!keys.empty())
        {
            proxy.requestRegisterDevices(mSubnetClientID, keys);
        }
        break;
    }
    case DSYSMOSTServer::UPD_ID_MOSTCommunicationState:
    {
        bool const ok = proxy.getMOSTCommunicationState() == DSYSMOSTTypes::MOST_COMMUNICATION_OK;
        serverScope().sendFormattedMessage("MSSClient::MOSTServer - %s received",
                                           ok ? "MOST_COMMUNICATION_OK" : "MOST_COMMUNICATION_NOTOK");
        // Passes the master's state to the local network side. Any state other than
        // MOST_COMMUNICATION_OK counts as down and becomes 0.
        mNetwork.setNetState(ok ? 1 : 0);
        break;
    }
    case DSYSMOSTServer::UPD_ID_Registry:
        // An update can arrive while the attribute holds no valid data. Such a registry is
        // skipped, so the last one processed stays in force.
        if (proxy.getState(DSYSMOSTServer::UPD_ID_Registry) == ZyServices::DATA_STATE_VALID)
        {
            processServerRegistry(proxy.getRegistry());
        }
        break;
    case DSYSMOSTServer::UPD_ID_CommunicationCtrl:
        serverScope().sendFormattedMessage("MSSClient::MOSTServer - processEvent %s",
                                           proxy.getCommunicationCtrl() == DSYSMOSTServer::COMM_CTRL_ENABLE
                                               ? "COMM_CTRL_ENABLE"
                                               : "COMM_CTRL_DISABLE");
        // Completes requestSetCommunicationCtrl, which in client mode just forwards the wish. The
        // value is passed on unchanged, even though the trace shows anything but COMM_CTRL_ENABLE
        // as disabled.
        setCommunicationCtrl(proxy.getCommunicationCtrl());
        break;
    case DSYSMOSTServer::UPD_ID_ExtDeviceID:
        if (proxy.getState(DSYSMOSTServer::UPD_ID_ExtDeviceID) == ZyServices::DATA_STATE_VALID)
        {
            setExtDeviceID(proxy.getExtDeviceID());
            serverScope().sendFormattedMessage("MSS::MOSTServer - Set external deviceID to 0x%04X",
                                               static_cast<unsigned>(proxy.getExtDeviceID()));
        }
        break;
    default:
        break;
    }
}

// Sink for messages the dispatcher routes to the master; the constructor installs this object with
// setServerSink. The result is 1 whether the message was sent or dropped, and the second argument
// is not used.
tZyInt32 CGMOSTServerImpl::deliver(MessageType const& message, tZyUInt16)
{
    // Before the master gave a subnet client id there is nobody to send as.
    if (mMasterProxy != nullptr && mRegisteredAtMaster)
    {
        serverScope().sendMessage("MSS::MOSTServer - Send message to most server !");
        mMasterProxy->requestProcessMessage(mSubnetClientID, message);
    }
    return 1;
}

// Compares the name registry's internal devices with the snapshot in mInternalDevices and reports
// the difference to the master. With 0x2201 and 0x3101 before and 0x2201 and 0x3201 now, 0x3101 is
// unregistered and 0x3201 registered.
void CGMOSTServerImpl::processInternalDevice()
{
    CGFBlockEntryTable const& current = mNameRegistry.getInternalDevices();
    if (mClientMode && mMasterProxy != nullptr)
    {
        // The flag is tested once up front, so the loop over the table is skipped when its traces
        // would be discarded.
        if (serverScope().getScopeDef()->isFlagSet(ZyTraceLevel::MESSAGE))
        {
            for (int i = 0; i < current.size(); ++i)
            {
                serverScope().sendFormattedMessage("MSS::MOSTServer - process IntDev: 0x%X - fb: 0x%04X",
                                                   static_cast<unsigned>(current.get(i).clientID),
                                                   static_cast<unsigned>(current.get(i).fblockKey));
            }
        }
        DSYSMOSTTypes::FBlockKeyVector removals;
        CZyByteStream removalDump;
        for (int i = 0; i < mInternalDevices.size(); ++i)
        {
            tZyUInt16 const key = mInternalDevices.get(i).fblockKey;
            if (current.findKey(key) < 0)
            {
                removals.push_back(key);
                // The dump mirrors the key list for the trace, high byte first: 0x3101 becomes the
                // bytes 31 01.
                removalDump << static_cast<tZyUInt8>(key >> 8) << static_cast<tZyUInt8>(key & 0xFFu);
            }
        }
        DSYSMOSTTypes::FBlockKeyVector additions;
        CZyByteStream additionDump;
        for (int i = 0; i < current.size(); ++i)
        {
            tZyUInt16 const key = current.get(i).fblockKey;
            if (mInternalDevices.findKey(key) < 0)
            {
                additions.push_back(key);
                additionDump << static_cast<tZyUInt8>(key >> 8) << static_cast<tZyUInt8>(key & 0xFFu);
            }
        }
        // Removals go out before additions. A changed instance id appears in both lists, such as
        // 0x2201 out and 0x2202 in, so the master drops the old key before it gets the new one.
        if (mRegisteredAtMaster && !removals.empty())
        {
            CZyString text;
            removalDump.dump(text);
            serverScope().sendFormattedMessage("MSS::MOSTServer - Unregister most devices at mss server: %s",
                                               text.getBuffer());
            mMasterProxy->requestUnregisterDevices(mSubnetClientID, removals);
        }
        if (mRegisteredAtMaster && !additions.empty())
        {
            CZyString text;
            additionDump.dump(text);
            serverScope().sendFormattedMessage("MSS::MOSTServer - Register most devices at mss server: %s",
                                               text.getBuffer());
            mMasterProxy->requestRegisterDevices(mSubnetClientID, additions);
        }
    }
    // The snapshot is taken last, since both loops need the old content. It is also taken outside
    // client mode and before the registration, because the responseMOSTSubnet handler sends its
    // complete list from it.
    mInternalDevices = current;
}
