#include <most_config/GMostPowerConfig.hpp>

#include <model/ZyApplication.hpp>

CGMostPowerDefaultConfig::CGMostPowerDefaultConfig(tZyUInt32 forcedPowerOn)
    : mDeviceMode(POWER_MASTER), mForcedPowerOn(forcedPowerOn)
{
}

CGMostPowerDefaultConfig::~CGMostPowerDefaultConfig() {}

bool CGMostPowerDefaultConfig::isSlaveWakeable() const
{
    return false;
}

tZyUInt32 CGMostPowerDefaultConfig::getForcedPowerOn() const
{
    return mForcedPowerOn;
}

CGMostPowerConfig::CGMostPowerConfig() : CGMostPowerDefaultConfig(FORCED_TRUE)
{
    int const result = parseCommandLine();
    if (result != 0)
    {
        // The component is still built; the process then ends in order.
        ZyApplication::shutdown(result);
    }
}

tZyUInt32 CGMostPowerConfig::getForcedPowerOn() const
{
    return FORCED_TRUE;
}
