#include <persistency/PersConfiguration.hpp>
#include <persistency/PersService.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>

#include <model/ZyApplication.hpp>

CPersService::CPersService(CPersConfiguration* configuration, int argc, char const* const* argv,
                           std::uint32_t workerWatchdogLimit)
    : mConfiguration(configuration),
      mImpl(std::make_unique<CPersServiceImpl>(*configuration, argc, argv, workerWatchdogLimit))
{
}

CPersService::~CPersService() = default;

void CPersService::bootApplication(CZyBootParameter const&)
{
    PersTrace::messageLog("PersSrvDBG: CPersService boot, %u profiles, %u slots",
                          unsigned(CPersServiceImpl::getNumOfProfile()), unsigned(CPersServiceImpl::getSlotCount()));
}

void CPersService::requestTerminate(CZyTerminateParameter const&)
{
    ZyApplication::shutdown(0);
}
