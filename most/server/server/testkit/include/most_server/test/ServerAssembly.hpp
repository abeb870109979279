// The MOST server with its name registry and message dispatcher in one
// object, as the server tests run it: the registry owner
// and the listener of the name-registry events, which the subsystem base is
// in the program. Built and used in the thread of one component.
#pragma once

#include <most_server/GMOSTServerImpl.hpp>

#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_registry/GMOSTNameRegistryEvent.hpp>
#include <most_registry/GMOSTNameRegistryImpl.hpp>
#include <most_registry/IGRegistryOwner.hpp>

#include <memory>

namespace mostserver
{
struct SAssemblySettings
{
    SGMOSTServerSettings server;
    bool clientMode = false;
};

class CServerAssembly : public IGRegistryOwner, public IGMOSTNameRegistryEventConsumer
{
public:
    CServerAssembly(CGMostSubsystemConfig const& config, SAssemblySettings const& settings, IGMostNetworkSide& network);
    ~CServerAssembly() override;

    CGMOSTServerImpl& server() { return *mServer; }
    CGMOSTMsgDispatcher& dispatcher() { return *mDispatcher; }
    CGMOSTNameRegistryImpl& names() { return *mNames; }

    void triggerClientDeviceChange(tZyUInt16 device, tZyUInt16 oldKey, tZyUInt8 newInstance,
                                   tZyInt32 clientID) override;
    void triggerResponseClientDeviceChange(tZyInt32 clientID, tZyUInt16 oldKey, tZyUInt8 instance) override;
    tZyUInt32 getCommunicationState() const override;
    void processEvent(CGMOSTNameRegistryEvent const& event) override;

private:
    std::unique_ptr<CGMOSTNameRegistryImpl> mNames;
    std::unique_ptr<CGMOSTMsgDispatcher> mDispatcher;
    std::unique_ptr<CGMOSTServerImpl> mServer;
};
} // namespace mostserver
