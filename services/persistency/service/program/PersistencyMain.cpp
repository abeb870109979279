// The components of the Persistency program: the root service on the
// service thread "Persistency".
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersService.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <runtime/ZyThreadParam.hpp>
#include <startup/ZyGeneratedConfig.hpp>

namespace persistency
{
CZyComponent* createRoot()
{
    CZyThreadParam const* const worker = ZySystemConfig::getThreadParam("PersistencyFileIOWorkerThread");
    return new CPersService(new CPersistencyConfiguration, ZyCommandLineOptions::getARGC(),
                            ZyCommandLineOptions::getARGV(), worker != nullptr ? worker->getWatchdogLimit() : 0u);
}
} // namespace persistency
