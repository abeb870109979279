// Fuzz target of the configuration file: arbitrary text is loaded as a
// unit's file, then asked what the adapters and the daemon ask.
#include "../../../base/corekit/fuzz/FuzzSupport.hpp"

#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/test/ConfigTables.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

using SomeIP::CServiceConfigurationManager;

// Loads the input as a configuration file, then checks the static tables of
// CServiceConfigurationManager against their own lookups and aborts on a mismatch. The loaded
// records supply the keys, so the lookups run with IDs that the file itself brought in. The tables
// outlive a call, so a run that loaded a file ends by clearing them for the next input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SomeIP::CLogger::init(std::cerr, 3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzSupport::MemFile file(data, size);
    if (!file.ok())
        return 0;
    const int count = CServiceConfigurationManager::loadConf(file.path());
    // At most one record per line, and the defaults always set.
    const long lines = std::count(data, data + size, '\n') + 1;
    // Text with no newline still counts as one line, and two lines parted by one newline may give
    // two records. A negative count aborts too, so no input may make loadConf report one.
    if (count < 0 || count > lines || !CServiceConfigurationManager::mpDefaultOfferServiceTimingConfig ||
        !CServiceConfigurationManager::mpDefaultFindServiceTimingConfig ||
        !CServiceConfigurationManager::mpDefaultSubscribeTimingConfig)
        std::abort();

    // Every service record is found exactly and by the wildcards.
    for (const auto& e : CServiceConfigurationManager::mServiceConfigs)
    {
        const SomeIP::CServiceConfiguration& c = *e.second;
        // Identity is compared, not content: a different record returned for the same IDs aborts
        // even if its fields are equal.
        if (CServiceConfigurationManager::getConfig(c.mServiceID, c.mInstanceID) != e.second)
            std::abort();
        std::vector<std::shared_ptr<SomeIP::CServiceConfiguration>> found;
        CServiceConfigurationManager::getConfigs(c.mServiceID, SomeIP::_INSTANCEID_ANY_, SomeIP::_VERSIONMAJOR_ANY_,
                                                 SomeIP::_VERSIONMINOR_ANY_, found);
        if (std::find(found.begin(), found.end(), e.second) == found.end())
            std::abort();
    }
    for (const auto& e : CServiceConfigurationManager::mClientConfigs)
        if (CServiceConfigurationManager::getConfig(e.second->mServiceID, e.second->mInstanceID, e.second->mClientID) !=
            e.second.get())
            std::abort();
    for (const auto& c : CServiceConfigurationManager::getFixedConfigs())
    {
        // The results are dropped; these calls only have to get through whatever IDs the file
        // supplied.
        CServiceConfigurationManager::getOfferServiceTimingConfig(c->mServiceID, c->mInstanceID);
        CServiceConfigurationManager::getFindServiceTimingConfig(c->mServiceID, c->mInstanceID);
    }
    for (const auto& e : CServiceConfigurationManager::getFixedSubscribes())
        for (const auto& f : e.second)
            CServiceConfigurationManager::getSubscribeTimingConfig(f->mServiceID, f->mInstanceID, f->mEventGroupID);

    someip_test::clearConfigTables();
    return 0;
}
