// The component "MOSTSubSystem": a MOST component (the process's MOST client
// and the ZyMOSTDevice stub) that owns the sub-system base and the factory of
// its NAL. Made in MOSTThread by the component mux's creator.
#pragma once

#include <most_netmgmt/GNalFactory.hpp>

#include <most/ZyMOSTComponent.hpp>

#include <functional>
#include <memory>

class CGMostSubsystemConfig;
class CGMOSTSubSystemBase;

class CGMOSTSubSystemComponent : public CZyMOSTComponent
{
public:
    // The configuration outlives the component (the creator's array holds it).
    explicit CGMOSTSubSystemComponent(CGMostSubsystemConfig& config);
    // adjustNal changes single values of the NAL's record before the NAL is
    // made (a test without the socket IPC).
    CGMOSTSubSystemComponent(CGMostSubsystemConfig& config, std::function<void(CGQNXNalConfig&)> const& adjustNal);
    // The base goes first: its parts use the component's MOST client.
    ~CGMOSTSubSystemComponent() override;
    CGMOSTSubSystemComponent(CGMOSTSubSystemComponent const&) = delete;
    CGMOSTSubSystemComponent& operator=(CGMOSTSubSystemComponent const&) = delete;

    CGMOSTSubSystemBase& getBase() { return *mBase; }
    CGNalFactory& getNalFactory() { return mFactory; }

    // Called after the base made a NetworkMaster controller; nothing to do
    // in this program.
    virtual void onNetworkMasterControllerCreated() {}

private:
    CGNalFactory mFactory;
    std::unique_ptr<CGMOSTSubSystemBase> mBase;
};
