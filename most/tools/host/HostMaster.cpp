#include "HostMaster.hpp"

#include <most_server/GMOSTServerImpl.hpp>

#include <most/GNalTypes.hpp>

namespace mostserverhost
{
CHostMaster::CHostMaster(CGMostSubsystemConfig const& config, CGMOSTServerImpl& server, CGMOSTNameRegistryImpl& names)
    : mServer(server), mAdapter("NetworkMaster"),
      mController(new CGDeviceNetworkMasterController(config, *this, names, mAdapter))
{
    CGMOSTNameRegistryEvent::addListener(*this);
}

CHostMaster::~CHostMaster()
{
    CGMOSTNameRegistryEvent::removeListener(*this);
    mController.reset();
}

void CHostMaster::onNalEvent(tZyUInt32 type)
{
    if (type == GNalTypes::EVENT_NetOn || type == GNalTypes::EVENT_NetOff)
    {
        mAdapter.setNetworkOn(type == GNalTypes::EVENT_NetOn);
    }
}

void CHostMaster::processEvent(CGMOSTNameRegistryEvent const& event)
{
    mController->onRegistryChanged(event.getUpdateID());
}

tZyUInt32 CHostMaster::getMOSTCommunicationState() const
{
    return mServer.getMOSTCommunicationStateValue() == DSYSMOSTTypes::MOST_COMMUNICATION_OK ? 1 : 0;
}

tZyUInt16 CHostMaster::getOwnDeviceAddress() const
{
    return mServer.getOwnSubnet();
}
} // namespace mostserverhost
