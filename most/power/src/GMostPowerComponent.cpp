/*
 * Builds client and server as members and hands each the component, through which the client finds
 * the server.
 */
#include <most_power/GMostPowerComponent.hpp>

CGMostPowerComponent::CGMostPowerComponent(CGMostPowerDefaultConfig const& config)
    : mpClient(&mClient), mpServerCallback(&mServer), mConfig(config), mClient(*this), mServer(config, *this)
{
}

CGMostPowerComponent::~CGMostPowerComponent() {}

void CGMostPowerComponent::bootApplication(CZyBootParameter const&) {}
