#include <most_server/test/ServerAssembly.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

namespace mostserver
{
CServerAssembly::CServerAssembly(CGMostSubsystemConfig const& config, SAssemblySettings const& settings,
                                 IGMostNetworkSide& network)
{
    mNames.reset(new CGMOSTNameRegistryImpl(*this, config));
    SMOSTDispatcherSettings dispatch;
    dispatch.ownAddress = settings.server.ownSubnet;
    dispatch.clientDeviceMode = settings.clientMode;
    dispatch.networkMasterInstance = config.getNetworkMasterInstanceID();
    mDispatcher.reset(new CGMOSTMsgDispatcher(dispatch, network, &mNames->getPublicRegistry()));
    mServer.reset(new CGMOSTServerImpl(config, settings.server, network, *mNames, *mDispatcher));
    CGMOSTNameRegistryEvent::addListener(*this);
    if (settings.clientMode)
    {
        mServer->setClientMode(true);
    }
}

CServerAssembly::~CServerAssembly()
{
    CGMOSTNameRegistryEvent::removeListener(*this);
    mServer.reset();
    mDispatcher.reset();
    mNames.reset();
}

void CServerAssembly::triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                                tZyInt32 clientID)
{
    mServer->triggerClientDeviceChange(device, oldKey, newInstance, clientID);
}

void CServerAssembly::triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance)
{
    mServer->triggerResponseClientDeviceChange(clientID, oldKey, instance);
}

tZyUInt32 CServerAssembly::getCommunicationState() const
{
    return mServer ? static_cast<tZyUInt32>(mServer->getMOSTCommunicationStateValue()) : 0u;
}

void CServerAssembly::processEvent(CGMOSTNameRegistryEvent const& event)
{
    if (mServer)
    {
        mServer->onNameRegistryEvent(event.getUpdateID());
    }
}
} // namespace mostserver
