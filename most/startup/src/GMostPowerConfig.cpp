#include <most_config/GMostPowerConfig.hpp>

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

CGMostPowerConfig::CGMostPowerConfig() : CGMostPowerDefaultConfig(FORCED_TRUE) {}

tZyUInt32 CGMostPowerConfig::getForcedPowerOn() const
{
    return FORCED_TRUE;
}
