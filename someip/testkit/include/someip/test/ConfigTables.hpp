// Empties the configuration manager's tables, so that a test or a fuzz
// input starts as a process does. The defaults are freed too: nothing holds
// them across this call.
#pragma once

#include <someip/ServiceConfigurationManager.hpp>

namespace someip_test
{

inline void clearConfigTables()
{
    using M = SomeIP::CServiceConfigurationManager;
    M::mServiceConfigs.clear();
    M::mClientConfigs.clear();
    M::mFixedServiceConfigs.clear();
    M::mFixedSubscribes.clear();
    M::mOfferServiceTimingConfigs.clear();
    M::mFindServiceTimingConfigs.clear();
    M::mSubscribeTimingConfigs.clear();
    M::mpDefaultOfferServiceTimingConfig.reset();
    M::mpDefaultFindServiceTimingConfig.reset();
    M::mpDefaultSubscribeTimingConfig.reset();
}

} // namespace someip_test
