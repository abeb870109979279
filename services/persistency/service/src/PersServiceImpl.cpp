#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>

CPersConfiguration* CPersServiceImpl::spConfiguration = nullptr;
std::uint32_t CPersServiceImpl::sSlotCount = 0u;

CPersServiceImpl::CPersServiceImpl(CPersConfiguration& configuration, int argc, char const* const* argv,
                                   std::uint32_t workerWatchdogLimit)
{
    spConfiguration = &configuration;
    configuration.parseOptions(argc, argv);
    // Without the worker's limit the file operations keep no time-out.
    if (workerWatchdogLimit != 0u)
        configuration.setFileOperationTimeout(workerWatchdogLimit);
    else
        PersTrace::error("PersSrvDBG: CPersServiceImpl: no watchdog limit of the file worker thread");
    sSlotCount = computeSlotCount(configuration);
}

CPersServiceImpl::~CPersServiceImpl()
{
    spConfiguration = nullptr;
    sSlotCount = 0u;
}

std::uint32_t CPersServiceImpl::computeSlotCount(CPersConfiguration& configuration)
{
    if (configuration.getProfileCount() > kMaxProfileCount)
    {
        PersTrace::errorLog("PersSrvDBG: CPersServiceImpl: profile count %u needs more than 64 slots, using %u",
                            unsigned(configuration.getProfileCount()), unsigned(kMaxProfileCount));
        configuration.setProfileCount(kMaxProfileCount);
    }
    return 4u * configuration.getProfileCount() + 9u;
}

std::uint8_t CPersServiceImpl::getNumOfProfile()
{
    return spConfiguration != nullptr ? spConfiguration->getProfileCount() : 0u;
}
