// most-server-host --nal --netmgmt --master: the network master's device
// scanner in the host's component, as the sub-system base holds it in
// master mode. The host is its owner: it sends through the wrapper, the
// dispatcher offers it the NetBlock FBlockIDs traffic, the network
// management's NotOK trigger reaches it, and the ring's devices (subnet 0)
// are registered for the NAL's side. Every configuration status it reports
// is a line ("nwmconfig KIND"); the application monitor's error storage is
// the network management's, the system availability goes to the --master
// controller.
#pragma once

#include <most_netmgmt/GDeviceScanner.hpp>

#include <memory>

class CGDeviceNetworkMasterController;
class CGMostSubsystemConfig;

namespace mostserver
{
class CServerAssembly;
}

namespace mostserverhost
{
class CHostNalSide;
class CHostNetworkManagement;

class CHostScanner : public IGDeviceScannerOwner
{
public:
    // Made in the MOST thread when the host connects its network; the
    // controller gets the system availability.
    CHostScanner(CGMostSubsystemConfig const& config, CHostNalSide& nal, CHostNetworkManagement& netmgmt,
                 mostserver::CServerAssembly& assembly, CGDeviceNetworkMasterController& controller);
    ~CHostScanner() override;
    CHostScanner(CHostScanner const&) = delete;
    CHostScanner& operator=(CHostScanner const&) = delete;

    // IGDeviceScannerOwner
    void sendToNetwork(DSYSMOSTTypes::MessageType const& message) override;
    tZyUInt8 getMOSTCommunicationState() const override;
    // The internal answer 0x8000000E of DSYSNetworkManagementInternal.
    void reportConfigState(tZyUInt32 kind, CGFBlockEntryTable const& registry) override;
    void setSyncChannelsAvailable(bool available) override;
    tZyUInt32 getCapability(tZyUInt32 number, tZyUInt32 value) override;
    tZyUInt16 getOwnDeviceAddress() const override;
    void reportConfigurationStatus(tZyUInt8 kind) override;
    // The application monitor's error storage: the network management's.
    IGErrorStorageTrigger* getErrorStorageTrigger() override;

private:
    CHostNalSide& mNal;
    CHostNetworkManagement& mNetMgmt;
    mostserver::CServerAssembly& mAssembly;
    std::unique_ptr<CGDeviceScanner> mScanner;
};
} // namespace mostserverhost
