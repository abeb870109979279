#ifndef MOST_POWER_GMOSTPOWERCOMPONENT_HPP
#define MOST_POWER_GMOSTPOWERCOMPONENT_HPP

// The root component of the MOST process: the root service of its role, the
// life-cycle server and the network-management client that powers the ring.
#include <most_power/GMostPowerMostOnOffClientInternal.hpp>
#include <most_power/GMostPowerServer.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CGMostPowerComponent : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    // The configuration belongs to the creator and outlives the component.
    explicit CGMostPowerComponent(CGMostPowerDefaultConfig const& config);
    ~CGMostPowerComponent() override;

    CGMostPowerComponent(CGMostPowerComponent const&) = delete;
    CGMostPowerComponent& operator=(CGMostPowerComponent const&) = delete;

    // Nothing to boot: the server and client are made with the component.
    void bootApplication(CZyBootParameter const& parameter) override;

    CGMostPowerMostOnOffClientInternal& getClient() { return *mpClient; }
    IMostPowerServerCallback& getServerCallback() { return *mpServerCallback; }
    CGMostPowerServer& getServer() { return mServer; }
    CGMostPowerDefaultConfig const& getConfig() const { return mConfig; }

private:
    CGMostPowerMostOnOffClientInternal* mpClient;
    IMostPowerServerCallback* mpServerCallback;
    CGMostPowerDefaultConfig const& mConfig;
    CGMostPowerMostOnOffClientInternal mClient;
    CGMostPowerServer mServer;
};

#endif
