#include <most/ZyMOSTConfigManager.hpp>

#include <atomic>

namespace
{
std::atomic<CZyMOSTConfigManager const*> sCurrent(nullptr);
}

SZyFunctionConfig CZyMOSTConfigManager::getDefaultDevicePropertyConfig() const
{
    SZyFunctionConfig config;
    config.implicitNotifications = true;
    return config;
}

CZyMOSTConfigManager const& CZyMOSTConfigManager::getCurrent()
{
    static CZyMOSTConfigManager const sDefaults;
    CZyMOSTConfigManager const* const installed = sCurrent.load();
    return installed != nullptr ? *installed : sDefaults;
}

void CZyMOSTConfigManager::setCurrent(CZyMOSTConfigManager const* manager)
{
    sCurrent.store(manager);
}
