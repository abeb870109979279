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

// The command line was read and traced by the core; the exports are
// registered by the framework's default rule.
void CPersService::bootApplication(CZyBootParameter const&)
{
    PersTrace::message("PersSrvDBG: CPersService::requestBoot (see CL args dump by CPersServiceImpl)");
}

void CPersService::requestTerminate(CZyTerminateParameter const& parameter)
{
    PersTrace::message("PersSrvDBG: CPersService::requestTerminate (%d)", static_cast<int>(parameter.getReason()));
    ZyApplication::shutdown();
}
