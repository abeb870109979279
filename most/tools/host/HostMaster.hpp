// most-server-host --master: the NetworkMaster controller with its device in
// the host's component, on a device-model client of the host's own server.
// The host hands it the network's on and off (NAL events 4 and 5), the
// communication state and, as a listener, the name registry's updates.
#pragma once

#include <most_netmgmt/GDeviceNetworkMasterController.hpp>
#include <most_registry/GMOSTNameRegistryEvent.hpp>

#include <most/ZyMOSTAdapter.hpp>

#include <memory>

class CGMOSTServerImpl;

namespace mostserverhost
{
class CHostMaster : public IGNetworkMasterControllerOwner, public IGMOSTNameRegistryEventConsumer
{
public:
    CHostMaster(CGMostSubsystemConfig const& config, CGMOSTServerImpl& server, CGMOSTNameRegistryImpl& names);
    ~CHostMaster() override;

    void onNalEvent(tZyUInt32 type);
    void onCommunicationState(tZyUInt32 state) { mController->onCommunicationState(state); }
    void processEvent(CGMOSTNameRegistryEvent const& event) override;

    tZyUInt32 getMOSTCommunicationState() const override;
    // The host has no wrapper: its own subnet address stands for the node.
    tZyUInt16 getOwnDeviceAddress() const override;
    // The host keeps no default registry: the save answers its error.
    bool storeDefaultRegistry() override { return false; }

private:
    CGMOSTServerImpl& mServer;
    CZyMOSTAdapter mAdapter;
    std::unique_ptr<CGDeviceNetworkMasterController> mController;
};
} // namespace mostserverhost
