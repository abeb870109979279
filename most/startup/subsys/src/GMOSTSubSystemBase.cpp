#include <most_subsys/GMOSTSubSystemBase.hpp>
#include <most_subsys/GMOSTSubSystemComponent.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/GFBlockKeys.hpp>
#include <most_netmgmt/GNalFactory.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <climits>
#include <stdexcept>

namespace
{
char const kScope[] = "sys_most_mss_CGMOSTSubSystemBase";
tZyUInt32 const kLevels = ZyTraceLevel::ERROR | ZyTraceLevel::WARNING;
tZyUInt32 const kMedia = ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG;
CZyTraceScopeDef sBase(kScope, "CGMOSTSubSystemBase", kLevels, kMedia);
CZyTraceScopeDef sDeprecated(kScope, "deprecatedApi", kLevels, kMedia);
CZyTraceScopeDef sEvent(kScope, "processEvent", kLevels, kMedia);
CZyTraceScopeDef sRegistry(kScope, "Registry", kLevels, kMedia);
CZyTraceScopeDef sSourceInit(kScope, "requestSourceInit", kLevels, kMedia);
CZyTraceScopeDef sSinkInit(kScope, "requestSinkInit", kLevels, kMedia);
CZyTraceScopeDef sSinkDeInit(kScope, "requestSinkDeInit", kLevels, kMedia);
CZyTraceScopeDef sSourceDeInit(kScope, "requestSourceDeInit", kLevels, kMedia);
CZyTraceScopeDef sConnect(kScope, "requestConnectNetwork", kLevels, kMedia);
CZyTraceScopeDef sDisconnect(kScope, "requestDisconnectNetwork", kLevels, kMedia);
CZyTraceScopeDef sStart(kScope, "requestStartNetwork", kLevels, kMedia);
CZyTraceScopeDef sShutdown(kScope, "requestShutdownNetwork", kLevels, kMedia);
CZyTraceScopeDef sStop(kScope, "requestStopNetwork", kLevels, kMedia);
CZyTraceScopeDef sResourceConfig(kScope, "requestResourceConfig", kLevels, kMedia);
CZyTraceScopeDef sBoundary(kScope, "requestSetBoundary", kLevels, kMedia);

// The own subnet: id 0, registered for the NAL's side of the process.
tZyUInt8 const kOwnSubnetID = 0;
} // namespace

CGMOSTSubSystemBase::CGMOSTSubSystemBase(CGMostSubsystemConfig& config, CGMOSTSubSystemComponent& component)
    : mConfig(config), mComponent(component)
{
    // The server and the dispatcher send through the wrapper: without a NAL
    // the sub-system cannot work at all.
    mNal = component.getNalFactory().createNal();
    if (!mNal)
        throw std::runtime_error("CGMOSTSubSystemBase: the NAL factory made no NAL");
    mWrapper.reset(
        new CGNetServiceWrapper(*this, *mNal, static_cast<tZyUInt16>(config.getValue46()), config.getValue47()));
    mNames.reset(new CGMOSTNameRegistryImpl(*this, config));
    mNetworkManagement.reset(new CGNetworkManagement(*this, config));
    SGMOSTServerSettings server;
    server.ownSubnet = static_cast<tZyUInt16>(kOwnSubnetID << 12);
    SMOSTDispatcherSettings dispatch;
    dispatch.ownAddress = server.ownSubnet;
    dispatch.clientDeviceMode = false;
    dispatch.networkMasterInstance = config.getNetworkMasterInstanceID();
    mDispatcher.reset(new CGMOSTMsgDispatcher(dispatch, *mWrapper, &mNames->getPublicRegistry()));
    mServer.reset(new CGMOSTServerImpl(config, server, *mWrapper, *mNames, *mDispatcher));
    CGNalEvent::addListener(*this);
    CGNalMessageEvent::addListener(*this);
    CGMOSTNameRegistryEvent::addListener(*this);
}

CGMOSTSubSystemBase::~CGMOSTSubSystemBase()
{
    CGNalEvent::removeListener(*this);
    CGNalMessageEvent::removeListener(*this);
    CGMOSTNameRegistryEvent::removeListener(*this);
    mServer.reset();
    mDispatcher.reset();
    mNetworkManagement.reset();
    mNames.reset();
    // The wrapper stops the NetServices, then the NAL's thread ends.
    mWrapper.reset();
    mNal->deinit();
    mNal.reset();
}

// ---- DSYSNetworkManagementInternal

void CGMOSTSubSystemBase::requestSendShutdownResult(DSYSNetworkManagementInternal::SShutdownRecord const& record)
{
    mWrapper->sendShutdownResult(record.address, record.value);
}

void CGMOSTSubSystemBase::requestSendShutdownStart(DSYSNetworkManagementInternal::SShutdownRecord const& record)
{
    mWrapper->sendShutdownResult(record.address, record.value);
}

void CGMOSTSubSystemBase::requestConnectNetwork(tZyUInt32 mode)
{
    CZyTraceScope const trace(sConnect);
    // The role is chosen by the first request only; later ones only connect.
    if (!mConnectedOnce)
    {
        mConnectedOnce = true;
        mNames->requestRegisterSubnet(kOwnSubnetID, INT_MAX);
        if (mode == MODE_MASTER || mode == MODE_SHADOW)
        {
            mClientMode = false;
            mServer->setClientMode(false);
        }
        else if (mode == MODE_CLIENT)
        {
            mClientMode = true;
            mServer->setClientMode(true);
        }
        else
            trace.sendError("CGMOSTSubSystemBase::requestConnectNetwork() - Unknown device mode !");
    }
    mNalStatusEnable = mWrapper->setNalStatusEnable(mode != MODE_MASTER ? 1 : 0);
    // The NAL answers an accepted connect later, with NetReady or NetNotReady.
    mWrapper->connect(kOwnSubnetID);
}

void CGMOSTSubSystemBase::requestDisconnectNetwork()
{
    CZyTraceScope(sDisconnect).sendMessage("CGMOSTSubSystemBase::requestDisconnectNetwork() - Disconnect Network");
    mWrapper->disconnect();
}

void CGMOSTSubSystemBase::requestStartNetwork(tZyUInt32 ringBreakDiagnosis)
{
    CZyTraceScope(sStart).sendFormattedMessage("CGMOSTSubSystemBase::requestStartNetwork() - ringBreakDiag=%02X",
                                               unsigned(ringBreakDiagnosis & 0xFF));
    mWrapper->start(mNalStatusEnable, (ringBreakDiagnosis & 0xFF) != 0);
}

void CGMOSTSubSystemBase::requestStopNetwork(tZyUInt32 ringBreakDiagnosis)
{
    CZyTraceScope(sShutdown).sendFormattedMessage("CGMOSTSubSystemBase::requestShutdownNetwork() - ringBreakDiag=%02X",
                                                  unsigned(ringBreakDiagnosis & 0xFF));
    mWrapper->shutdown();
}

void CGMOSTSubSystemBase::requestSetExclusiveMode(tZyUInt32 mode)
{
    if (mode <= 1)
        mWrapper->setExclusiveMode(static_cast<tZyUInt8>(mode));
}

void CGMOSTSubSystemBase::requestDumpClients()
{
    mServer->dumpMOSTClients();
}

void CGMOSTSubSystemBase::requestNalFeature()
{
    mWrapper->getCapability(0, 0);
    responseNalFeature(1);
}

void CGMOSTSubSystemBase::answerConnect(tZyUInt32 status, tZyUInt16 features)
{
    DSYSNetworkManagementInternal::SConnectResult result;
    result.Status = status;
    result.SupportedNetFeatures = features;
    responseConnectNetwork(result);
}

// ---- events

void CGMOSTSubSystemBase::processEvent(CGNalEvent const& event)
{
    CGNalEventData const& data = event.getEventData();
    tZyUInt32 const type = data.getType();
    if (type == GNalTypes::EVENT_NetReady)
    {
        // The wrapper's features, in the order of the mask's bits.
        static tZyUInt32 const kFeatures[] = {2, 3, 4, 5, 6, 10, 11, 12};
        tZyUInt16 mask = 0;
        for (unsigned i = 0; i < sizeof(kFeatures) / sizeof(kFeatures[0]); ++i)
            if (mWrapper->getCapability(kFeatures[i], 0) != 0)
                mask = static_cast<tZyUInt16>(mask | (1u << i));
        answerConnect(1, mask);
    }
    else if (type == GNalTypes::EVENT_StopNetservices)
        responseDisconnectNetwork(1);
    else if (type == GNalTypes::EVENT_NetNotReady)
        answerConnect(0, 0);
    mNetworkManagement->processNalEvent(data);
    mServer->processEvent(event);
    mWrapper->processEvent(data);
}

void CGMOSTSubSystemBase::processEvent(CGNalMessageEvent const& event)
{
    mServer->processEvent(event);
}

void CGMOSTSubSystemBase::processEvent(CGMOSTNameRegistryEvent const& event)
{
    mServer->onNameRegistryEvent(event.getUpdateID());
    mWrapper->onRegistryUpdate(event.getUpdateID());
}

// ---- the wrapper's owner

// The routing interface is not served yet: its answers are only traced.
void CGMOSTSubSystemBase::responseSourceInit(tZyUInt32 requestID, tZyUInt32, SGChannelDescriptor const&,
                                             tZyUInt8 status, std::vector<tZyUInt8> const&)
{
    CZyTraceScope(sSourceInit).sendFormattedWarning("MSSBase::responseSourceInit %u: %u", requestID, unsigned(status));
}

void CGMOSTSubSystemBase::responseSinkInit(tZyUInt32 requestID, tZyUInt32, tZyUInt32, SGChannelDescriptor const&,
                                           tZyUInt8 status, std::vector<tZyUInt8> const&)
{
    CZyTraceScope(sSinkInit).sendFormattedWarning("MSSBase::responseSinkInit %u: %u", requestID, unsigned(status));
}

void CGMOSTSubSystemBase::responseSourceDeInit(tZyUInt32 requestID, tZyUInt32, tZyUInt8 status,
                                               std::vector<tZyUInt8> const&)
{
    CZyTraceScope(sSourceDeInit)
        .sendFormattedWarning("MSSBase::responseSourceDeInit %u: %u", requestID, unsigned(status));
}

void CGMOSTSubSystemBase::responseSinkDeInit(tZyUInt32 requestID, tZyUInt32, tZyUInt8 status,
                                             std::vector<tZyUInt8> const&)
{
    CZyTraceScope(sSinkDeInit).sendFormattedWarning("MSSBase::responseSinkDeInit %u: %u", requestID, unsigned(status));
}

void CGMOSTSubSystemBase::responseDeallocateChannels(tZyUInt32 requestID, tZyUInt16, tZyUInt8 status)
{
    CZyTraceScope(sBase).sendFormattedWarning("MSSBase::responseDeallocateChannels %u: %u", requestID,
                                              unsigned(status));
}

void CGMOSTSubSystemBase::responseSetBoundary(tZyUInt8 status)
{
    CZyTraceScope(sBoundary).sendFormattedWarning("MSSBase::responseSetBoundary: %u", unsigned(status));
}

void CGMOSTSubSystemBase::responseSourceDrop(tZyUInt32 handle, tZyUInt8 status)
{
    CZyTraceScope(sBase).sendFormattedWarning("MSSBase::responseSourceDrop %u: %u", handle, unsigned(status));
}

void CGMOSTSubSystemBase::informNodeDelay(tZyUInt8) {}

void CGMOSTSubSystemBase::informSyncChannelsAvailable(tZyUInt8) {}

tZyUInt8 CGMOSTSubSystemBase::getMOSTCommunicationState() const
{
    return mServer->getMOSTCommunicationStateValue() == DSYSMOSTTypes::MOST_COMMUNICATION_OK ? 1 : 0;
}

void CGMOSTSubSystemBase::setMOSTCommunicationState(tZyUInt8 state)
{
    mCommunicationState = state;
    mServer->onMOSTCommunicationState(state != 0 ? DSYSMOSTTypes::MOST_COMMUNICATION_OK
                                                 : DSYSMOSTTypes::MOST_COMMUNICATION_NOTOK);
    mNetworkManagement->onCommunicationState(state);
}

void CGMOSTSubSystemBase::registerFBlocks(std::vector<tZyUInt16> const& keys)
{
    mServer->requestRegisterDevices(CGNetServiceWrapper::NAL_CLIENT_ID, toFBlockKeyVector(keys));
}

void CGMOSTSubSystemBase::unregisterFBlocks(std::vector<tZyUInt16> const& keys)
{
    mServer->requestUnregisterDevices(CGNetServiceWrapper::NAL_CLIENT_ID, toFBlockKeyVector(keys));
}

// The FBlocks that clients of the own subnet serve.
std::vector<tZyUInt16> CGMOSTSubSystemBase::getLocalFBlockKeys() const
{
    return fblockKeysOfSubnet(getPublicRegistry(), tZyUInt16(kOwnSubnetID << 12));
}

CGFBlockEntryTable const& CGMOSTSubSystemBase::getPublicRegistry() const
{
    return mNames->getPublicRegistry();
}

TZyVector<SDeviceControllerEntry> const& CGMOSTSubSystemBase::getDeviceCtrlRegistry() const
{
    return mNames->getProvider().getDeviceControllers();
}

void CGMOSTSubSystemBase::requestMostDeviceChange(tZyUInt16 fblockKey, tZyUInt8 newInstance)
{
    CGFBlockEntryTable const& registry = getPublicRegistry();
    int const at = registry.findKey(fblockKey);
    if (at >= 0)
        mNames->requestMostDeviceChange(registry.get(at), newInstance);
}

// ---- the network management's owner

void CGMOSTSubSystemBase::sendTXMessage(CGMOSTTXMessage const& message)
{
    mWrapper->sendToNetwork(message.getMessage());
}

// The NAL has no voltage-level operation: the level is only traced.
void CGMOSTSubSystemBase::setETVoltageLevel(tZyUInt8 const* bytes)
{
    CZyTraceScope(sBase).sendFormattedMessage("MSSBase::setETVoltageLevel %02X%02X%02X%02X", unsigned(bytes[0]),
                                              unsigned(bytes[1]), unsigned(bytes[2]), unsigned(bytes[3]));
}

CGMostSubsystemDefaultConfig const& CGMOSTSubSystemBase::getSubsystemConfig() const
{
    return mConfig;
}

// ---- the name registry's owner

void CGMOSTSubSystemBase::triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                                    tZyInt32 clientID)
{
    mServer->triggerClientDeviceChange(device, oldKey, newInstance, clientID);
}

void CGMOSTSubSystemBase::triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance)
{
    mServer->triggerResponseClientDeviceChange(clientID, oldKey, instance);
}

tZyUInt32 CGMOSTSubSystemBase::getCommunicationState() const
{
    return mServer ? static_cast<tZyUInt32>(mServer->getMOSTCommunicationStateValue()) : 0u;
}
