// most-server-host --master: the NetworkMaster controller with its device in
// the host's component, on a device-model client of the host's own server.
// It hears the network's on and off (NAL events 4 and 5: from the NAL with
// --nal, else from the host's "event" lines), the communication state and
// the name registry's updates. With --nal the wrapper gives the own device
// address, with --netmgmt the network-master diagnostics store the default
// registry.
#pragma once

#include <most_netmgmt/GDeviceNetworkMasterController.hpp>
#include <most_registry/GMOSTNameRegistryEvent.hpp>

#include <most/GNalTypes.hpp>

#include <most/ZyMOSTAdapter.hpp>

#include <memory>

class CGMOSTServerImpl;

namespace mostserverhost
{
class CHostNalSide;
class CHostNetworkManagement;

class CHostMaster : public IGNetworkMasterControllerOwner,
                    public IGMOSTNameRegistryEventConsumer,
                    public IGNalEventConsumer
{
public:
    // nal and netmgmt: the host's parts of --nal and --netmgmt, or null.
    CHostMaster(CGMostSubsystemConfig const& config, CGMOSTServerImpl& server, CGMOSTNameRegistryImpl& names,
                CHostNalSide* nal, CHostNetworkManagement* netmgmt);
    ~CHostMaster() override;

    void onNalEvent(tZyUInt32 type);
    void onCommunicationState(tZyUInt32 state);
    void processEvent(CGMOSTNameRegistryEvent const& event) override;
    void processEvent(CGNalEvent const& event) override;

    tZyUInt32 getMOSTCommunicationState() const override;
    // The wrapper's with --nal, else the host's subnet address.
    tZyUInt16 getOwnDeviceAddress() const override;
    // Without --netmgmt the host keeps no default registry: the save fails.
    bool storeDefaultRegistry() override;
    // For the device scanner's system availability.
    CGDeviceNetworkMasterController& controller() { return *mController; }

private:
    // A state the server took from elsewhere (the NAL) reaches the controller.
    void followCommunicationState();

    CGMOSTServerImpl& mServer;
    CHostNalSide* const mNal;
    CHostNetworkManagement* const mNetMgmt;
    tZyUInt32 mState;
    CZyMOSTAdapter mAdapter;
    std::unique_ptr<CGDeviceNetworkMasterController> mController;
};
} // namespace mostserverhost
