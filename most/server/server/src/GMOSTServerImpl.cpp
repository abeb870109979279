// Client registration, the request handlers and the routing of the server.
#include <most_server/GMOSTServerImpl.hpp>
#include "GMOSTServerTrace.hpp"

#include <most_bintrace/MOSTBinaryTrace.hpp>
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/IGMostNetworkSide.hpp>
#include <most_registry/GDispatchDataBase.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_server/GMOSTRegistrySync.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GNalTypes.hpp>

#include <model/ZyComponentMux.hpp>

#include <algorithm>

using DSYSMOSTTypes::MessageType;

namespace
{
constexpr tZyUInt32 kNoClient = 0xFFFFFFFFu;

// Keeps the top four bits, the subnet: 0x2005 gives 0x2000.
tZyUInt16 subnetOf(tZyUInt16 address)
{
    return static_cast<tZyUInt16>(address & 0xF000u);
}

// Keeps the low twelve bits, which hold the client id for clients of the own subnet: 0x1005 gives
// 0x005. Zero means the address names a subnet as a whole.
tZyUInt16 clientPartOf(tZyUInt16 address)
{
    return static_cast<tZyUInt16>(address & 0x0FFFu);
}

// Builds the registry key, FBlock id high and instance id low: 0x22 and 0x01 give 0x2201.
tZyUInt16 keyOf(MessageType const& message)
{
    return static_cast<tZyUInt16>(message.fblockID << 8 | message.instanceID);
}

// Reads four bytes, most significant first: 00 00 10 2A gives 0x102A. The caller must have checked
// the length. The casts come before the shifts so that a first byte of 0x80 or more is not shifted
// into the sign bit of an int.
tZyUInt32 readBig32(tZyUInt8 const* data)
{
    return static_cast<tZyUInt32>(data[0]) << 24 | static_cast<tZyUInt32>(data[1]) << 16 |
           static_cast<tZyUInt32>(data[2]) << 8 | data[3];
}
} // namespace

// The server is itself the dispatcher's sink towards the master, and its own deliver serves that
// direction. This small object gives the dispatcher a second sink with the same interface that
// leads to the local clients.
tZyInt32 CGMOSTServerMsgSink::deliver(MessageType const& message, tZyUInt16)
{
    return mServer.deliverToClient(message);
}

// Connects the server to dispatcher, registry and timer, publishes the initial state and creates a
// record for each configured static subnet. The references passed in are kept, so these objects
// must outlive the server.
CGMOSTServerImpl::CGMOSTServerImpl(CGMostSubsystemConfig const& config, SGMOSTServerSettings const& settings,
                                   IGMostNetworkSide& network, CGMOSTNameRegistryImpl& nameRegistry,
                                   CGMOSTMsgDispatcher& dispatcher)
    : mConfig(config), mSettings(settings), mSubnetClientID(0), mServerRoleName(config.getServerRoleName()),
      mClientMode(false), mRegisteredAtMaster(false), mMasterProxy(nullptr), mNameRegistry(nameRegistry),
      mDispatcher(dispatcher), mNetwork(network), mPersistencyReady(false), mOwnSubnet(settings.ownSubnet),
      mMsgSink(*this), mClientListTimer(*this, "MOSTClientList")
{
    mDispatcher.setServerSink(this);
    mDispatcher.setMSSSink(&mMsgSink);
    // The network counts as down until a later state update says otherwise, while communication
    // control starts enabled.
    setMOSTCommunicationState(DSYSMOSTTypes::MOST_COMMUNICATION_NOTOK);
    setCommunicationCtrl(DSYSMOSTServer::COMM_CTRL_ENABLE);
    setDeviceID(mOwnSubnet);
    if (mConfig.isServerStubHidden())
    {
        serverScope().sendMessage("MSS::MOSTServer - CDSYSMOSTServerStub hided");
    }
    else
    {
        CZyComponentMux::setInterfaceRegistration(static_cast<unsigned>(getComponentAddress().getIndex()), true);
    }
    mNameRegistry.getProvider().setSubnetID(mOwnSubnet);
    mClientListTimer.start(mConfig.getClientListTracePeriod(), CZyTimer::CONTINUOUSLY);

    for (SStaticSubnetEntry const& entry : mConfig.getStaticSubnets())
    {
        // A static subnet gets its record before its server has connected, hence NO_SESSION.
        // createMOSTClient later finds this record by its address and gives it the session as
        // client id.
        std::unique_ptr<CGMOSTClient> record(new CGMOSTClient(CGMOSTClient::NO_SESSION, *this, mNameRegistry,
                                                              entry.subnetAddress, entry.subnetAddress, mOwnSubnet,
                                                              &mNameList, CZyString(), entry.directRegistration != 0));
        // The map holds a plain pointer; mRecords owns the object. deliverToClient searches with
        // the low twelve bits cleared, so it finds an entry only if its address has them zero, as
        // 0x2000 does.
        mSubnets[entry.subnetAddress] = record.get();
        serverScope().sendFormattedMessage(
            "MSS::MOSTServer - Add static subnet (SubnetAddress=0x%04X, directRegistration=%d)",
            static_cast<unsigned>(entry.subnetAddress), static_cast<int>(entry.directRegistration));
        if (entry.startProperty != 0)
        {
            record->addPropertyProxy();
        }
        // Ownership moves here, after the last use of the local pointer, which is null from now
        // on. The object itself does not move, so the pointer stored in mSubnets remains valid.
        mRecords.push_back(std::move(record));
        // Index 0 is the primary route and index 1 the secondary one; the loop handles both alike
        // until the sink is known.
        tZyUInt32 const routes[2] = {entry.primaryRoute, entry.secondaryRoute};
        for (int i = 0; i < 2; ++i)
        {
            IGMOSTMsgSink* sink = nullptr;
            if (routes[i] == SStaticSubnetEntry::ROUTE_OWN_SINK)
            {
                sink = &mMsgSink;
            }
            else if (routes[i] == SStaticSubnetEntry::ROUTE_WRAPPER_1 ||
                     routes[i] == SStaticSubnetEntry::ROUTE_WRAPPER_2)
            {
                // Both wrapper types lead to the one sink of the network side.
                sink = mNetwork.getMessageSink();
            }
            else
            {
                serverScope().sendFormattedError(
                    "[MSSServer] Unknown subnet interface type %d for subnetAddress 0x%04X",
                    static_cast<int>(routes[i]), static_cast<unsigned>(entry.subnetAddress));
                // An unknown type leaves just this route unset. The record and the subnet's other
                // route are kept.
                continue;
            }
            if (i == 0)
            {
                mDispatcher.setPrimaryRoute(entry.subnetAddress, sink);
            }
            else
            {
                mDispatcher.setSecondaryRoute(entry.subnetAddress, sink);
            }
        }
    }
}

// Takes the server out of its surroundings before its data goes: first the timer and the two
// sinks, so that neither calls into a half destroyed object, then the records, then the proxy.
CGMOSTServerImpl::~CGMOSTServerImpl()
{
    mClientListTimer.stop();
    mDispatcher.setServerSink(nullptr);
    mDispatcher.setMSSSink(nullptr);
    // Both maps hold plain pointers into mRecords. They are emptied first, so no lookup can return
    // a record that is being destroyed.
    mClients.clear();
    mSubnets.clear();
    mRecords.clear();
    if (mMasterProxy != nullptr)
    {
        // The subscriptions are withdrawn while the proxy still exists, before it is given back.
        mMasterProxy->clearAllNotifications(*this);
        mMasterProxy->freeProxy(*this);
        mMasterProxy = nullptr;
    }
}

// Looks up by client id, which is the session number of the registration. Returns null for an
// unknown id, and each caller has to test for that.
CGMOSTClient* CGMOSTServerImpl::findClient(tZyUInt32 clientID) const
{
    auto const at = mClients.find(clientID);
    return at != mClients.end() ? at->second : nullptr;
}

// Looks up by the exact address used at registration, without masking; null if there is none.
CGMOSTClient* CGMOSTServerImpl::findSubnet(tZyUInt16 subnet) const
{
    auto const at = mSubnets.find(subnet);
    return at != mSubnets.end() ? at->second : nullptr;
}

// Deletes a record and the subnet entries that point to it. The map is searched by pointer,
// because the record does not have to be stored under its own device address. mClients is not
// touched here, so the caller must erase that entry first.
void CGMOSTServerImpl::destroyRecord(CGMOSTClient* record)
{
    for (auto at = mSubnets.begin(); at != mSubnets.end();)
    {
        at = at->second == record ? mSubnets.erase(at) : std::next(at);
    }
    // Destroys the object, so the caller's pointer is invalid from here on.
    mRecords.erase(std::remove_if(mRecords.begin(), mRecords.end(),
                                  [&](std::unique_ptr<CGMOSTClient> const& r) { return r.get() == record; }),
                   mRecords.end());
}

void CGMOSTServerImpl::registerMOSTClient()
{
    createMOSTClient(false, mOwnSubnet, CZyString());
}

void CGMOSTServerImpl::registerMOSTClientExt(CZyString const& clientName)
{
    createMOSTClient(false, mOwnSubnet, clientName);
}

// The answer to this request is delayed until the network side has confirmed the subnet, unlike
// that of the two client registrations above.
void CGMOSTServerImpl::registerMOSTSubnet(tZyUInt16 subnetAddress)
{
    createMOSTClient(true, subnetAddress, CZyString());
}

// Sends the registration result to the one session that asked. A negative id means refused: a
// plain client then gets the bare subnet address, otherwise its own, so id 5 in subnet 0x1000
// gives 0x1005.
void CGMOSTServerImpl::answerRegistration(bool subnet, tZyUInt32 session, tZyInt32 clientID)
{
    // A register request is answered within its register session.
    addActiveSession(static_cast<int>(session));
    if (subnet)
    {
        responseMOSTSubnet(static_cast<tZyUInt32>(clientID));
    }
    else
    {
        tZyUInt16 const address = clientID < 0 ? mOwnSubnet : static_cast<tZyUInt16>(mOwnSubnet + clientID);
        responseMOSTClient(static_cast<tZyUInt32>(clientID), address);
    }
    // Without this, the session would stay selected and later messages of the stub would be
    // addressed to it as well.
    clearActiveSessions();
}

// Common path of all registrations. The session number becomes the client id, which ties each id
// to one connection. A plain client is answered at once; a subnet is merely marked pending and
// answered by the EVENT_SubnetRegistered handler.
void CGMOSTServerImpl::createMOSTClient(bool subnet, tZyUInt16 address, CZyString const& name)
{
    int const session = getCurrentSession();
    if (session == -1)
    {
        serverScope().sendError(
            "MSS::MOSTServer - Couldnt register current client session. This should never happen !!!");
        return;
    }
    tZyUInt32 const clientID = static_cast<tZyUInt32>(session);
    auto const taken = mClients.find(clientID);
    if (taken != mClients.end())
    {
        // Checked before a record is made: a record made and destroyed here
        // would withdraw its (empty) registrations under the id of the first.
        serverScope().sendFormattedError("MSS::MOSTServer - Couldnt enter client (ClientID=0x%04X, mostClient=0x%p) in "
                                         "most client map. This should never happen !!!",
                                         static_cast<unsigned>(clientID), static_cast<void*>(taken->second));
        // The second registration of a session is refused with -1, and the first one stays as it
        // was.
        answerRegistration(subnet, clientID, -1);
        return;
    }
    CGMOSTClient* record = nullptr;
    CGMOSTClient* const staticSubnet = subnet ? findSubnet(address) : nullptr;
    // A subnet from the static table keeps its record, with the routes and settings made at start,
    // and just gets its client id. In every other case a new record is made.
    if (staticSubnet != nullptr && staticSubnet->isStatic())
    {
        record = staticSubnet;
        record->setClientID(static_cast<tZyInt32>(clientID));
    }
    else
    {
        // The device address is base plus id, such as 0x1000 + 5 = 0x1005, and deliverToClient
        // gets the id back from the low twelve bits. That works for ids below 0x1000; a larger one
        // would reach into the subnet bits.
        mRecords.emplace_back(new CGMOSTClient(static_cast<tZyInt32>(clientID), *this, mNameRegistry,
                                               static_cast<tZyUInt16>(address + clientID), mOwnSubnet, mOwnSubnet,
                                               &mNameList, name, false));
        record = mRecords.back().get();
    }
    mClients[clientID] = record;
    char const* const text = name.getBuffer() != nullptr ? name.getBuffer() : "";
    serverScope().sendFormattedMessage(
        "MSS::MOSTServer - Client registration successful (ClientID=0x%04X, mostClient=0x%p, idString=%s)",
        static_cast<unsigned>(clientID), static_cast<void*>(record), text);
    if (!subnet)
    {
        answerRegistration(false, clientID, static_cast<tZyInt32>(clientID));
        trcRegisterClientIdName(clientID, text);
        return;
    }
    // The NAL confirms with event 75, which carries the handle back; a
    // register request has no pending answer here, its session is the handle.
    int const deferred = unblockRequest();
    // A negative result means no request was deferred, and the client id serves as handle. The
    // event handler relies on this: it calls prepareResponse just when handle and client id
    // differ.
    tZyUInt32 const handle = deferred >= 0 ? static_cast<tZyUInt32>(deferred) : clientID;
    serverScope().sendFormattedMessage("MSS::MOSTServer registerMOSTSubnet - (address=0x%04X, clientID=%d)",
                                       static_cast<unsigned>(address), static_cast<int>(clientID));
    // emplace leaves an existing entry alone, so a static subnet keeps its record and a second
    // registration of an address does not replace the first.
    mSubnets.emplace(address, record);
    // A subnet outside the static table has no route at the dispatcher
    // yet: without one, messages to its clients would be dropped.
    if (record != staticSubnet && subnetOf(address) != mOwnSubnet)
    {
        mDispatcher.setPrimaryRoute(static_cast<tZyUInt16>(address), &mMsgSink);
    }
    // Set before the request goes out, since the event handler ignores a confirmation for a record
    // that is not pending.
    record->setPendingSubnetRegistration(true);
    mNetwork.registerSubnet(address, clientID, handle);
}

// Removes a client and everything that refers to it. An unknown id is ignored without a trace.
void CGMOSTServerImpl::unregisterMOSTClient(int id)
{
    tZyUInt32 const clientID = static_cast<tZyUInt32>(id);
    serverScope().sendFormattedMessage("MSS::MOSTServer - Client unregistration (ClientID=0x%04X)",
                                       static_cast<unsigned>(clientID));
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        return;
    }
    DSYSMOSTTypes::FBlockKeyVector keys;
    // The keys and the device address come from the record, so the controllers are reported while
    // it still exists. Only then are the map entry and the object removed, in this order, so that
    // findClient cannot return a deleted record.
    record->getDeviceControllerKeys(keys);
    forwardDevCtrlRemoval(*record, keys);
    mClients.erase(clientID);
    destroyRecord(record);
    trcDeregisterClientIdName(clientID);
}

// Tells the master, if registered there, and then the local clients that device controllers are
// gone. The local cleanup does not depend on the master.
void CGMOSTServerImpl::forwardDevCtrlRemoval(CGMOSTClient const& client, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    if (mClientMode && mMasterProxy != nullptr && mRegisteredAtMaster)
    {
        serverScope().sendFormattedMessage(
            "MSS::MOSTServer - Unregister device controller at mss server for devID 0x%04X",
            static_cast<unsigned>(client.getDeviceAddress()));
        // The master does not know this client's id, so the device address is sent in its place.
        // requestUnregisterDevCtrls on the other side recognises it by its value of 0x1000 or
        // more.
        mMasterProxy->requestUnregisterDevCtrls(client.getDeviceAddress(), keys);
    }
    for (tZyUInt16 key : keys)
    {
        cleanUpInternalRelation(key, client.getDeviceAddress());
    }
}

// Registers devices given by key alone. They are wrapped into the extended type, with nothing but
// the key set, so that both request forms share addDevice.
void CGMOSTServerImpl::requestRegisterDevices(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendWarning("MSS::MOSTServer - Register device request from unknown client !");
        return;
    }
    DSYSMOSTTypes::FBlockKeyStringVector devices;
    for (tZyUInt16 key : keys)
    {
        DSYSMOSTTypes::FBlockKeyStringType device;
        device.fblockKey = key;
        devices.push_back(device);
    }
    // Both persistency arguments are false here, whatever the configuration says;
    // requestRegisterExtDevices passes the real values.
    record->addDevice(devices, false, false);
}

void CGMOSTServerImpl::requestRegisterExtDevices(tZyUInt32 clientID,
                                                 DSYSMOSTTypes::FBlockKeyStringVector const& devices)
{
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendWarning("MSS::MOSTServer - Register device request from unknown client !");
        return;
    }
    record->addDevice(devices, mConfig.isUsePersistency(), mPersistencyReady);
}

void CGMOSTServerImpl::requestUnregisterDevices(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendWarning("MSS::MOSTServer - Unregister device request from unknown client !");
        return;
    }
    record->removeDevice(keys);
}

void CGMOSTServerImpl::requestRegisterDevCtrls(tZyUInt32 clientID, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendFormattedWarning(
            "MSS::MOSTServer - Register device controller request from unknown client ! 0x%04X",
            static_cast<unsigned>(clientID));
        return;
    }
    // A list without keys would register nothing, so it is reported and dropped before it reaches
    // the record.
    if (keys.empty())
    {
        serverScope().sendFormattedWarning(
            "MSS::MOSTServer - Received devctrls registration request from client %d without devctrls !",
            static_cast<int>(clientID));
        return;
    }
    record->addDeviceController(keys);
}

// The id has two meanings. In client mode, or below 0x1000, it is a client id; otherwise it is the
// device address of a client behind a subnet server, as sent by forwardDevCtrlRemoval. So 0x0005
// is a local client and 0x2005 a remote device.
void CGMOSTServerImpl::requestUnregisterDevCtrls(tZyUInt32 id, DSYSMOSTTypes::FBlockKeyVector const& keys)
{
    if (mClientMode || id < 0x1000u)
    {
        CGMOSTClient* const record = findClient(id);
        if (record == nullptr)
        {
            serverScope().sendWarning("MSS::MOSTServer - Unregister device controller request from unknown client !");
            return;
        }
        // The record is updated first and the others are told afterwards, so the clients hear of
        // the removal when it has already happened here.
        record->removeDeviceController(keys);
        forwardDevCtrlRemoval(*record, keys);
        return;
    }
    // The device address of a client of a subnet server.
    for (tZyUInt16 key : keys)
    {
        // There is no local record for such a device, so informing the local clients is all that
        // remains to be done.
        cleanUpInternalRelation(key, static_cast<tZyUInt16>(id));
    }
}

void CGMOSTServerImpl::requestChangeInstID(tZyUInt32 clientID, tZyUInt16 key, tZyUInt8 newInstance)
{
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendWarning("MSS::MOSTServer - Register device request from unknown client !");
        return;
    }
    record->changeDevice(key, newInstance);
}

void CGMOSTServerImpl::requestEnableNotificationProxy(tZyUInt32 clientID)
{
    CGMOSTClient* const record = findClient(clientID);
    if (record == nullptr)
    {
        serverScope().sendWarning("MSS::MOSTServer - EnableNotificationProxy was called for unknown clientID !");
        return;
    }
    record->addPropertyProxy();
}

// Remembers who sent the request while the stub runs its handler, so that callerOwns can compare.
// The previous values are restored rather than cleared: if one event is processed inside another,
// the outer handler gets its own caller back.
void CGMOSTServerImpl::processEvent(CZyComponentEvent const& event)
{
    CZyProxyAddress const outerSource = mRequestSource;
    bool const outer = mServingRequest;
    mRequestSource = event.getSource();
    mServingRequest = true;
    CDSYSMOSTServerStub::processEvent(event);
    mRequestSource = outerSource;
    mServingRequest = outer;
}

// Tells whether a client id belongs to the caller of the running request. Outside a request there
// is no remote caller, and calls from within the process are accepted.
bool CGMOSTServerImpl::callerOwns(tZyUInt32 clientID) const
{
    if (!mServingRequest)
        return true;
    tRegistrations const& registrations = getRegistrations();
    for (std::size_t i = 0; i < registrations.size(); ++i)
    {
        // Proxy address and session must match in the same registration. Comparing the session
        // alone would accept an id that belongs to another proxy.
        if (registrations[i].first.mProxy == mRequestSource &&
            registrations[i].second.mSessionId == static_cast<int>(clientID))
            return true;
    }
    return false;
}

void CGMOSTServerImpl::requestProcessMessage(tZyUInt32 clientID, MessageType const& received)
{
    // A client id of an earlier run, or another client's, sends nothing.
    if (!callerOwns(clientID))
    {
        serverScope().sendFormattedWarning("MSS::MOSTServer - requestProcessMessage for clientID=0x%04X refused: not "
                                           "the caller's",
                                           static_cast<unsigned>(clientID));
        return;
    }
    processMessage(clientID, received);
}

// Completes the target address where possible, then either fans the message out or hands it to the
// dispatcher. It does not check the owner of the id; requestProcessMessage does that beforehand.
void CGMOSTServerImpl::processMessage(tZyUInt32 clientID, MessageType const& received)
{
    MessageType message(received);
    // Applies to messages from another subnet whose target names no client. With own subnet
    // 0x1000, source 0x2003 and target 0x3000, a key 0x2201 registered at 0x3005 changes the
    // target to 0x3005. Target 0x1000 and internal messages are left as they are.
    if (clientPartOf(message.targetAddress) == 0 && message.targetAddress != 0x1000 &&
        subnetOf(message.sourceAddress) != mOwnSubnet && message.handle != CGMOSTMsgDispatcher::INTERNAL_HANDLE)
    {
        int const at = mCurrentRegistry.findKey(keyOf(message));
        if (at >= 0)
        {
            tZyUInt16 const device = mCurrentRegistry.get(at).deviceAddress;
            // The registered device is not used if it is the sender itself, which would get its
            // own message back, or if its address has no client part and so adds nothing.
            if (device != message.sourceAddress && clientPartOf(device) != 0)
            {
                message.targetAddress = device;
                serverScope().sendFormattedMessage(
                    "MSS::MOSTServer - Message target client address 0x%04X found in REG",
                    static_cast<unsigned>(device));
            }
        }
    }
    CGMOSTClient* const sender = findClient(clientID);
    // Reports from a client with a dispatch database go to the requesters the database names, not
    // to the address in the message. Senders without one, and messages that are not reports, take
    // the normal route.
    if (sender != nullptr && sender->getDispatchDataBase() != nullptr &&
        subnetOf(message.targetAddress) == mOwnSubnet && DSYSMOSTTypes::isReport(message.opType))
    {
        fanOut(*sender, message, false);
        return;
    }
    mDispatcher.send(clientID, message);
}

// Sends one copy of a report to each requester the client's database returns; if it returns none,
// nothing is sent. The caller must have checked that the database exists. The flag chooses the
// dispatcher's receive path for messages from the network and its send path for those of local
// clients.
void CGMOSTServerImpl::fanOut(CGMOSTClient& client, MessageType const& message, bool toDispatcherReceive)
{
    TZyVector<SDispatchRequester> requesters;
    client.getDispatchDataBase()->processSessionResponse(message, requesters);
    for (SDispatchRequester const& requester : requesters)
    {
        MessageType copy(message);
        copy.targetAddress = requester.address;
        if (toDispatcherReceive)
        {
            mDispatcher.receive(CGMOSTRXMessage(copy));
        }
        else
        {
            mDispatcher.send(0, copy);
        }
    }
}

void CGMOSTServerImpl::requestProcessMessageVector(tZyUInt32 clientID, DSYSMOSTTypes::MessageVector const& messages)
{
    serverScope().sendFormattedMessage(
        "MSS::MOSTServer - requestProcessMessageVector %d most messages, clientID=0x%04X",
        static_cast<int>(messages.size()), static_cast<unsigned>(clientID));
    // One check covers the whole vector, as all its messages are sent under the same client id.
    if (!callerOwns(clientID))
    {
        serverScope().sendFormattedWarning("MSS::MOSTServer - requestProcessMessageVector for clientID=0x%04X "
                                           "refused: not the caller's",
                                           static_cast<unsigned>(clientID));
        return;
    }
    for (MessageType const& message : messages)
    {
        // These messages go straight to the dispatcher. The target lookup and the fan-out of
        // processMessage do not apply to them.
        mDispatcher.send(clientID, message);
    }
}

void CGMOSTServerImpl::requestSetCommunicationCtrl(DSYSMOSTServer::CommCtrlMode mode)
{
    serverScope().sendFormattedMessage("MSS::MOSTServer requestSetCommunicationCtrl %s - MOST-%s",
                                       mode == DSYSMOSTServer::COMM_CTRL_ENABLE ? "COMM_CTRL_ENABLE"
                                                                                : "COMM_CTRL_DISABLE",
                                       mClientMode ? "CLIENT" : "SERVER");
    // In client mode the local value is not touched here. It changes when processEvent receives
    // the master's notification, and before the registration the request has no effect.
    if (mClientMode)
    {
        // The master's mode comes back as its notification.
        if (mMasterProxy != nullptr && mRegisteredAtMaster)
        {
            mMasterProxy->requestSetCommunicationCtrl(mode);
        }
        return;
    }
    setCommunicationCtrl(mode);
}

// Tells the local clients that a device controller is gone. The client at the given address is
// left out, since it is the one whose controller was removed.
void CGMOSTServerImpl::cleanUpInternalRelation(tZyUInt16 controllerKey, tZyUInt16 deviceAddress)
{
    for (auto const& client : mClients)
    {
        if (client.second->getDeviceAddress() != deviceAddress)
        {
            addActiveSession(static_cast<int>(client.first));
        }
    }
    serverScope().sendFormattedMessage("MSS::MOSTServer - Cleanup (INT_Relation) for devCtrl=0x%04X, devID=0x%04X",
                                       static_cast<unsigned>(controllerKey), static_cast<unsigned>(deviceAddress));
    informationCleanUp(DSYSMOSTServer::CLEANUP_INTERNAL_RELATION, controllerKey, deviceAddress);
    // The selection of sessions is shared by all sending methods of the stub, so it is cleared as
    // soon as the information is out.
    clearActiveSessions();
}

// Tells every client that the relations to external devices are gone. Unlike the internal cleanup
// it leaves nobody out, and it resets the dispatch databases before the clients are informed.
void CGMOSTServerImpl::cleanUpExternalRelation()
{
    for (auto const& client : mClients)
    {
        if (client.second->getDispatchDataBase() != nullptr)
        {
            client.second->getDispatchDataBase()->onNetOff();
        }
        addActiveSession(static_cast<int>(client.first));
    }
    serverScope().sendMessage("MSS::MOSTServer - Cleanup (EXT_Relation)");
    informationCleanUp(DSYSMOSTServer::CLEANUP_EXTERNAL_RELATION, 0, 0);
    clearActiveSessions();
}

// Passes a change of instance id to whoever owns the device: the client record for an internal
// address, the network side for an external one.
void CGMOSTServerImpl::triggerClientDeviceChange(tZyUInt16 deviceAddress, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                                 tZyInt32 clientID)
{
    if (DSYSMOSTTypes::isIntMostAddress(deviceAddress))
    {
        CGMOSTClient* const record = findClient(static_cast<tZyUInt32>(clientID));
        if (record == nullptr)
        {
            serverScope().sendError(
                "MSS::MOSTServer - triggerClientDeviceChange - Most Client for device change not found !!!");
            return;
        }
        record->checkForDeviceChange(oldKey, newInstance);
        return;
    }
    // In client mode a change of an external device is not sent to the network from here.
    if (!mClientMode)
    {
        mNetwork.changeFBlockRequest(deviceAddress, oldKey, newInstance);
    }
}

// Reports a changed instance id to the master. Without client mode, proxy and registration there
// is no valid id to send it under, and the call does nothing.
void CGMOSTServerImpl::triggerResponseClientDeviceChange(tZyInt32, tZyUInt16 oldKey, tZyUInt8 newInstance)
{
    if (!mClientMode || mMasterProxy == nullptr || !mRegisteredAtMaster)
    {
        return;
    }
    serverScope().sendWarning("MSS::MOSTServer - triggerResponseClientDeviceChange !");
    mMasterProxy->requestChangeInstID(mSubnetClientID, oldKey, newInstance);
}

// Finds the record behind a target address and hands it the message. In the own subnet that is the
// client itself, so 0x1005 leads to id 5; for 0x2005 it is the server of subnet 0x2000. A result
// of 1 also covers messages dropped here; NOT_DELIVERED means the record did not take the message.
tZyInt32 CGMOSTServerImpl::deliverToClient(MessageType const& message)
{
    tZyUInt16 const target = message.targetAddress;
    CGMOSTClient* record = nullptr;
    if (subnetOf(target) == mOwnSubnet)
    {
        auto const at = mClients.find(clientPartOf(target));
        if (at == mClients.end())
        {
            // Internal messages of the registry synchronisation are meant for the server itself,
            // so finding no client for them is normal. Both the handle and the FBlock id must
            // match.
            if (message.handle == CGMOSTMsgDispatcher::INTERNAL_HANDLE &&
                message.fblockID == GMOSTRegistrySync::INTERNAL_FBLOCK_ID)
            {
                processInternalMSSMessage(message);
            }
            else
            {
                serverScope().sendFormattedMessage("MSS::MOSTServer - Message target client address 0x%04X not found",
                                                   static_cast<unsigned>(target));
            }
            return 1;
        }
        record = at->second;
        if (record == nullptr)
        {
            serverScope().sendWarning(
                "MSS::MOSTServer - Msg could not be sent to internal client since client is not valid.");
            return 1;
        }
    }
    else
    {
        record = findSubnet(subnetOf(target));
        if (record == nullptr)
        {
            serverScope().sendFormattedMessage("MSS::MOSTServer - Message target client address 0x%04X not found",
                                               static_cast<unsigned>(target));
            return 1;
        }
        serverScope().sendFormattedMessage("MSS::MOSTServer - Send msg to client address 0x%04X",
                                           static_cast<unsigned>(target));
        // A message to another subnet server has to carry tag 1 or 2. Any other is dropped here
        // with its addresses in the trace. Clients of the own subnet are not subject to this
        // check.
        if (message.transmissionInfo.tag != 1 && message.transmissionInfo.tag != 2)
        {
            serverScope().sendFormattedWarning(
                "MSS::Message Discarded by MSS. MOSTServer transmissionInfoVariant is not "
                "updated for msg:[SRC:%04X TGT:%04X FBID:%02X IID:%02X FKTID:%03X]",
                static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(target),
                static_cast<unsigned>(message.fblockID), static_cast<unsigned>(message.instanceID),
                static_cast<unsigned>(message.functionID));
            return 1;
        }
    }
    return record->deliverMessage(message) ? 1 : IGMOSTMsgSink::NOT_DELIVERED;
}

// Takes messages from the network. Reports may have several requesters behind one address and go
// through fanOut; everything else goes to the dispatcher unchanged.
void CGMOSTServerImpl::processEvent(CGNalMessageEvent const& event)
{
    for (CGMOSTRXMessage* received : event.getMessages())
    {
        if (received == nullptr)
        {
            continue;
        }
        MessageType const& message = received->getMessage();
        CGMOSTClient* fanner = nullptr;
        if (DSYSMOSTTypes::isReport(message.opType) && message.targetAddress == mOwnSubnet)
        {
            // A report to the bare subnet address names no client, so the database is chosen by
            // the sender. The lookup uses the full source address and succeeds when a subnet is
            // registered under exactly that value.
            fanner = findSubnet(message.sourceAddress);
        }
        else if (DSYSMOSTTypes::isReport(message.opType) && subnetOf(message.targetAddress) == mOwnSubnet)
        {
            // Here the low twelve bits of the target name the client, whose database knows the
            // actual requesters.
            fanner = findClient(clientPartOf(message.targetAddress));
        }
        if (fanner != nullptr && fanner->getDispatchDataBase() != nullptr)
        {
            fanOut(*fanner, message, true);
        }
        else
        {
            mDispatcher.receive(*received);
        }
    }
}

// Handles state events of the network side. The payload is raw bytes with the high byte first, so
// each case that reads it checks the length beforehand.
void CGMOSTServerImpl::processEvent(CGNalEvent const& event)
{
    CGNalEventData const& data = event.getEventData();
    tZyUInt8 const* const bytes = data.getData().getData();
    unsigned int const length = data.getData().getLength();
    switch (data.getType())
    {
    case GNalTypes::EVENT_NetOff:
        // Resets just the databases. The clients are not informed here, unlike in
        // cleanUpExternalRelation.
        for (auto const& client : mClients)
        {
            if (client.second->getDispatchDataBase() != nullptr)
            {
                client.second->getDispatchDataBase()->onNetOff();
            }
        }
        break;
    case GNalTypes::EVENT_DeviceIDChanged:
        // In client mode the external device id comes from the master's notification, so the local
        // event must not overwrite it.
        if (!mClientMode && length >= 2)
        {
            tZyUInt16 const id = static_cast<tZyUInt16>(bytes[0] << 8 | bytes[1]);
            serverScope().sendFormattedMessage("MSS::MOSTServer - Set external deviceID to 0x%04X",
                                               static_cast<unsigned>(id));
            setExtDeviceID(id);
        }
        break;
    case GNalTypes::EVENT_SubnetRegistered:
    {
        // The payload holds two bytes of address, four of client id and four of handle, ten in
        // all.
        if (length < 10)
        {
            serverScope().sendFormattedError("MSS::MOSTServer - subnet registration event of %u bytes dropped", length);
            break;
        }
        tZyUInt32 const clientID = readBig32(bytes + 2);
        int const handle = static_cast<int>(readBig32(bytes + 6));
        CGMOSTClient* const record = findClient(clientID);
        // The client may have left since the request, or the confirmation may be a repeated one.
        // Both are ignored, so each registration is answered once.
        if (record == nullptr || !record->isPendingSubnetRegistration())
        {
            break;
        }
        // A handle other than the client id came from unblockRequest. That deferred request has to
        // be taken up again before the answer can be sent.
        if (handle != static_cast<int>(clientID))
        {
            prepareResponse(handle);
        }
        serverScope().sendFormattedMessage(
            "MSS::MOSTServer - Subnet Registration successful (address=0x%02X%02X, clientID=%d",
            static_cast<unsigned>(bytes[0]), static_cast<unsigned>(bytes[1]), static_cast<int>(clientID));
        answerRegistration(true, clientID, static_cast<tZyInt32>(clientID));
        record->setPendingSubnetRegistration(false);
        // The registry follows the answer, so the subnet server has its client id before the first
        // entries reach it.
        sendInitialRegistry(static_cast<tZyUInt16>(bytes[0] << 8 | bytes[1]));
        break;
    }
    default:
        break;
    }
}

// The timer started in the constructor runs continuously, so the list of client ids appears in the
// trace once per configured period.
void CGMOSTServerImpl::processEvent(CZyTimerEvent const&)
{
    trcSendClientIDList();
}

// Walks the owning list rather than mClients, so static subnets that have not registered yet are
// included.
void CGMOSTServerImpl::dumpMOSTClients() const
{
    for (auto const& record : mRecords)
    {
        record->dumpDebugInfo();
    }
}
