/*
 * Keeps a MOST adapter's network flag in step with the NAL's on and off events while the object
 * lives; other event types leave the flag alone.
 */
#include "HostMHP.hpp"

namespace mostserverhost
{
CHostMHPAdapter::CHostMHPAdapter() : mAdapter("EnhancedTestability")
{
    CGNalEvent::addListener(*this);
}

CHostMHPAdapter::~CHostMHPAdapter()
{
    CGNalEvent::removeListener(*this);
}

void CHostMHPAdapter::processEvent(CGNalEvent const& event)
{
    tZyUInt32 const type = event.getEventData().getType();
    if (type == GNalTypes::EVENT_NetOn || type == GNalTypes::EVENT_NetOff)
        mAdapter.setNetworkOn(type == GNalTypes::EVENT_NetOn);
}
} // namespace mostserverhost
