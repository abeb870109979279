/*
 * Holds the server, the registry and both monitors as direct members of one component, so their
 * lifetimes follow the declaration order. The monitors send through the server, and the registry
 * maps each service id to its monitor.
 */
#ifndef ENVIRONMENT_THERMOWATCHCOMPONENT_HPP
#define ENVIRONMENT_THERMOWATCHCOMPONENT_HPP

// The environment monitor's one component: root service, server and the
// two device monitors, found by service id through the registry.
#include <environment/ThermoWatchCpuTemp.hpp>
#include <environment/ThermoWatchServer.hpp>
#include <environment/ThermoWatchUsbOverCurrent.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CThermoWatchComponent;

class CThermoWatchRootService : public ZyApplication::CZyRootServiceStub
{
public:
    explicit CThermoWatchRootService(CThermoWatchComponent* component) : mpComponent(component) {}
    // Nothing is left to do at boot, since the monitors start their timers in their constructors.
    void bootApplication(CZyBootParameter const&) override {}

private:
    CThermoWatchComponent* mpComponent;
};

class CThermoWatchComponent : public CZyComponent
{
public:
    enum : tZyInt32
    {
        SERVICE_CPU_TEMPERATURE = 2,
        SERVICE_USB_OVER_CURRENT = 3,
        POLL_PERIOD_MS = 1000,
        TICK_MS = 1000
    };

    CThermoWatchComponent();
    ~CThermoWatchComponent() override;

    CThermoWatchServer& getServer() { return mServer; }

private:
    CThermoWatchRootService mRootService;
    // Must stay declared before the monitors: they take its address as their sender, so it has to
    // be built first and destroyed last.
    CThermoWatchServer mServer;
    CThermoWatchServer::tMonitorMap mRegistry;
    CThermoWatchUsbOverCurrent mUsbOverCurrent;
    CThermoWatchCpuTemp mCpuTemp;
};

namespace thermowatch
{
CZyComponent* createComponent();
}

#endif
