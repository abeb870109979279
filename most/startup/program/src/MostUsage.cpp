// most's help: the usage texts of its two configurations, kept with them.
#include <most_config/GMostPowerConfig.hpp>
#include <most_config/GMostSubsystemConfig.hpp>

namespace mostprogram
{
void printUsage()
{
    CGMostSubsystemDefaultConfig::printUsage();
    CGMostPowerDefaultConfig::printUsage();
}
} // namespace mostprogram
