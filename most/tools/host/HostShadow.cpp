/*
 * Lends a network master shadow to the dispatcher for this object's lifetime and acts as its
 * owner. Incoming messages reach the shadow through the dispatcher, and its own go out through the
 * wrapper.
 */
#include "HostShadow.hpp"

#include <most_server/test/ServerAssembly.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/GNetServiceWrapper.hpp>

namespace mostserverhost
{
CHostShadow::CHostShadow(CGMostSubsystemConfig const& config, CGNetServiceWrapper& wrapper,
                         mostserver::CServerAssembly& assembly)
    : mConfig(config), mWrapper(wrapper), mAssembly(assembly),
      mShadow(new CGNetworkMasterShadow(*this, wrapper, assembly.names(), nullptr))
{
    mAssembly.dispatcher().setNetworkMasterShadow(mShadow.get());
}

CHostShadow::~CHostShadow()
{
    // The body runs before the members are destroyed, so the dispatcher lets go of the shadow
    // while it still exists.
    mAssembly.dispatcher().setNetworkMasterShadow(nullptr);
}

void CHostShadow::sendTXMessage(CGMOSTTXMessage const& message)
{
    mWrapper.sendToNetwork(message.getMessage());
}

CGMostSubsystemDefaultConfig const& CHostShadow::getSubsystemConfig() const
{
    return mConfig;
}

tZyUInt8 CHostShadow::getMOSTCommunicationState() const
{
    return mAssembly.server().getMOSTCommunicationStateValue() == DSYSMOSTTypes::MOST_COMMUNICATION_OK ? 1 : 0;
}
} // namespace mostserverhost
