/*
 * Feeds a network master controller from two event sources. NAL events switch the adapter on or
 * off, registry events pass their update ID on, and after either one the server's communication
 * state is compared with the last one recorded and forwarded only if it differs. The controller
 * has this object as its owner, so its questions about state, address and default registry are
 * answered from the host's parts.
 */
#include "HostMaster.hpp"

#include "HostNalSide.hpp"
#include "HostNetworkManagement.hpp"

#include <most_server/GMOSTServerImpl.hpp>

namespace mostserverhost
{
CHostMaster::CHostMaster(CGMostSubsystemConfig const& config, CGMOSTServerImpl& server, CGMOSTNameRegistryImpl& names,
                         CHostNalSide* nal, CHostNetworkManagement* netmgmt)
    : mServer(server), mNal(nal), mNetMgmt(netmgmt), mState(getMOSTCommunicationState()), mAdapter("NetworkMaster"),
      mController(new CGDeviceNetworkMasterController(config, *this, names, mAdapter))
{
    // The state read during construction is only recorded; the controller is not told of it here.
    CGMOSTNameRegistryEvent::addListener(*this);
    CGNalEvent::addListener(*this);
}

CHostMaster::~CHostMaster()
{
    // The listeners go first, so that no event finds the controller already reset.
    CGNalEvent::removeListener(*this);
    CGMOSTNameRegistryEvent::removeListener(*this);
    mController.reset();
}

void CHostMaster::onNalEvent(tZyUInt32 type)
{
    if (type == GNalTypes::EVENT_NetOn || type == GNalTypes::EVENT_NetOff)
    {
        mAdapter.setNetworkOn(type == GNalTypes::EVENT_NetOn);
    }
    followCommunicationState();
}

void CHostMaster::onCommunicationState(tZyUInt32 state)
{
    // Stored before the call, so that an event nested in it compares equal and does not report the
    // same state twice.
    mState = state;
    mController->onCommunicationState(state);
}

void CHostMaster::followCommunicationState()
{
    tZyUInt32 const state = getMOSTCommunicationState();
    if (state != mState)
    {
        onCommunicationState(state);
    }
}

void CHostMaster::processEvent(CGMOSTNameRegistryEvent const& event)
{
    mController->onRegistryChanged(event.getUpdateID());
    followCommunicationState();
}

void CHostMaster::processEvent(CGNalEvent const& event)
{
    onNalEvent(event.getEventData().getType());
}

tZyUInt32 CHostMaster::getMOSTCommunicationState() const
{
    return mServer.getMOSTCommunicationStateValue() == DSYSMOSTTypes::MOST_COMMUNICATION_OK ? 1 : 0;
}

tZyUInt16 CHostMaster::getOwnDeviceAddress() const
{
    return mNal != nullptr ? mNal->wrapper().getOwnDeviceAddress() : mServer.getOwnSubnet();
}

bool CHostMaster::storeDefaultRegistry()
{
    return mNetMgmt != nullptr && mNetMgmt->networkManagement().getNetworkMasterDiagnostics().storeDefaultRegistry();
}
} // namespace mostserverhost
