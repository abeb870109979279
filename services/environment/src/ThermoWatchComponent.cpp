/*
 * Wires the server to the monitors through a registry that holds only pointers to members.
 */
#include <environment/ThermoWatchComponent.hpp>

CThermoWatchComponent::CThermoWatchComponent()
    : mRootService(this), mServer(), mRegistry(10),
      mUsbOverCurrent(SERVICE_USB_OVER_CURRENT, POLL_PERIOD_MS, TICK_MS, &mServer),
      mCpuTemp(SERVICE_CPU_TEMPERATURE, POLL_PERIOD_MS, TICK_MS, &mServer)
{
    mRegistry.insert(SERVICE_USB_OVER_CURRENT, &mUsbOverCurrent);
    mRegistry.insert(SERVICE_CPU_TEMPERATURE, &mCpuTemp);
    mServer.setRegistry(&mRegistry);
}

CThermoWatchComponent::~CThermoWatchComponent()
{
    // The registry is destroyed before the server, so the server must drop its pointer first.
    mServer.setRegistry(nullptr);
}

namespace thermowatch
{
CZyComponent* createComponent()
{
    return new CThermoWatchComponent;
}
} // namespace thermowatch
