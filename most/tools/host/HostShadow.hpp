// most-server-host --nal --slave: the network master shadow of slave mode
// over the host's wrapper and name registry. The host plays the sub-system
// base for it: what the shadow sends goes out through the wrapper.
#pragma once

#include <most_netmgmt/GNetworkMasterShadow.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include <memory>

class CGMostSubsystemConfig;
class CGNetServiceWrapper;

namespace mostserver
{
class CServerAssembly;
}

namespace mostserverhost
{
class CHostShadow : public IGNetworkManagementOwner
{
public:
    // Built in the MOST thread; the dispatcher offers it the NetworkMaster
    // messages until it goes.
    CHostShadow(CGMostSubsystemConfig const& config, CGNetServiceWrapper& wrapper,
                mostserver::CServerAssembly& assembly);
    ~CHostShadow() override;
    CHostShadow(CHostShadow const&) = delete;
    CHostShadow& operator=(CHostShadow const&) = delete;

    CGNetworkMasterShadow& shadow() { return *mShadow; }

    // IGNetworkManagementOwner
    void sendTXMessage(CGMOSTTXMessage const& message) override;
    void setETVoltageLevel(tZyUInt8 const*) override {}
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override;
    tZyUInt8 getMOSTCommunicationState() const override;

private:
    CGMostSubsystemConfig const& mConfig;
    CGNetServiceWrapper& mWrapper;
    mostserver::CServerAssembly& mAssembly;
    std::unique_ptr<CGNetworkMasterShadow> mShadow;
};
} // namespace mostserverhost
