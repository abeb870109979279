#include <most/ZyMOSTConfig.hpp>

#include <atomic>

// The values no document gives: variant 1, instance 0 not a real instance,
// no rescan after an external time-out, both method values 0.
CZyMOSTConfig::SDefaults const CZyMOSTConfig::sDefaults = {1u, false, false, 0u, 0u};

IZyMOSTErrorHandler::~IZyMOSTErrorHandler() {}

CZyMOSTConfig::~CZyMOSTConfig() {}

tZyUInt32 CZyMOSTConfig::getMOSTVariant() const
{
    return sDefaults.variant;
}

bool CZyMOSTConfig::isInstanceZeroReal() const
{
    return sDefaults.instanceZeroReal;
}

bool CZyMOSTConfig::isRescanOnExternalTimeout() const
{
    return sDefaults.rescanOnExternalTimeout;
}

tZyUInt32 CZyMOSTConfig::getMethodValue1() const
{
    return sDefaults.methodValue1;
}

tZyUInt32 CZyMOSTConfig::getMethodValue2() const
{
    return sDefaults.methodValue2;
}

void CZyMOSTConfig::addErrorHandler(IZyMOSTErrorHandler* handler)
{
    for (IZyMOSTErrorHandler* h : mErrorHandlers)
    {
        if (h == handler)
        {
            return;
        }
    }
    mErrorHandlers.push_back(handler);
}

void CZyMOSTConfig::removeErrorHandler(IZyMOSTErrorHandler* handler)
{
    for (std::size_t i = 0; i < mErrorHandlers.size(); ++i)
    {
        if (mErrorHandlers[i] == handler)
        {
            mErrorHandlers.erase(mErrorHandlers.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

namespace
{
std::atomic<CZyMOSTConfig*> sInstalled(nullptr);
} // namespace

namespace ZySystemConfig
{
CZyMOSTConfig& getMOSTConfig()
{
    static CZyMOSTConfig sOwn;
    CZyMOSTConfig* const installed = sInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : sOwn;
}

void setMOSTConfig(CZyMOSTConfig* config)
{
    sInstalled.store(config, std::memory_order_release);
}
} // namespace ZySystemConfig
