// most-server-host --netmgmt: the network management over the host's
// wrapper, in the host's component. It serves DSYSNetworkManagement,
// DSYSVersionInfoClient and DSYSNetworkManagementInternal of the role
// "MOSTSubSystem"; the host is its owner in place of the sub-system base.
#pragma once

#include "HostMHP.hpp"

#include <most_netmgmt/GNetworkManagement.hpp>

#include <interfaces/DSYSNetworkManagementInternalDummyImpl.hpp>

#include <memory>

class CGMostSubsystemConfig;

namespace mostserverhost
{
class CHostNalSide;

class CHostNetworkManagement : public IGNetworkManagementOwner
{
public:
    // Made while the host's component is created: the stubs register then.
    CHostNetworkManagement(CGMostSubsystemConfig const& config, CHostNalSide& nal);
    ~CHostNetworkManagement() override;
    CHostNetworkManagement(CHostNetworkManagement const&) = delete;
    CHostNetworkManagement& operator=(CHostNetworkManagement const&) = delete;

    // The NAL's events reach the network management from then on.
    void start();

    // IGNetworkManagementOwner
    void sendTXMessage(CGMOSTTXMessage const& message) override;
    void setETVoltageLevel(tZyUInt8 const* bytes) override;
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override;
    CDSYSNetworkManagementInternalStub* getNetworkManagementInternalStub() override { return &mInternal; }
    CGNetServiceWrapper* getNetServiceWrapper() override;
    // The server's state, as the wrapper keeps it.
    tZyUInt8 getMOSTCommunicationState() const override;
    // The EnhancedTestability part's adapter, made when it asks (position 72).
    CZyMOSTAdapter* getMOSTAdapter() override;
    // For --master: the network-master diagnostics' save.
    CGNetworkManagement& networkManagement() { return mNetworkManagement; }

private:
    CGMostSubsystemConfig const& mConfig;
    CHostNalSide& mNal;
    // Its requests belong to the sub-system base, which the host is not.
    CDSYSNetworkManagementInternalDummyImpl mInternal;
    // Before the network management: its MHP part goes first.
    std::unique_ptr<CHostMHPAdapter> mMHPAdapter;
    CGNetworkManagement mNetworkManagement;
    bool mListening = false;
};
} // namespace mostserverhost
