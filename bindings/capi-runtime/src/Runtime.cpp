#include <capi_runtime/Runtime.hpp>

#include <chrono>
#include <map>
#include <mutex>

namespace CommonAPI
{
namespace
{
struct SLoaders
{
    std::mutex mutex;
    std::map<std::string, MiddlewareRuntimeLoadFunction> byName;
};

// Bindings register from their load-time code, perhaps before this file's
// statics exist.
SLoaders& loaders()
{
    static SLoaders* const instance = new SLoaders();
    return *instance;
}
} // namespace

std::int64_t getCurrentTimeInMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Runtime::registerRuntimeLoader(std::string const& middlewareName, MiddlewareRuntimeLoadFunction loader)
{
    if (loader == nullptr)
        return;
    SLoaders& l = loaders();
    std::lock_guard<std::mutex> guard(l.mutex);
    l.byName.emplace(middlewareName, loader);
}

std::shared_ptr<Runtime> Runtime::load(std::string const& middlewareName)
{
    MiddlewareRuntimeLoadFunction loader = nullptr;
    {
        SLoaders& l = loaders();
        std::lock_guard<std::mutex> guard(l.mutex);
        auto const i = l.byName.find(middlewareName);
        if (i != l.byName.end())
            loader = i->second;
    }
    return loader != nullptr ? loader() : std::shared_ptr<Runtime>();
}

Factory::Factory(std::shared_ptr<Runtime> runtime, MiddlewareInfo const* middlewareInfo)
    : mRuntime(std::move(runtime)), mMiddlewareInfo(middlewareInfo)
{
}

Factory::~Factory() {}

bool Factory::registerAdapter(std::shared_ptr<StubBase>, char const*, std::string const&, std::string const&,
                              std::string const&)
{
    return false;
}

bool Factory::splitValidAddress(std::string const& address, std::string& domain, std::string& serviceName,
                                std::string& participantId)
{
    std::string::size_type const first = address.find(':');
    if (first == std::string::npos)
        return false;
    std::string::size_type const second = address.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    // A further ':' is a fourth part, even an empty one.
    if (second + 1 >= address.size() || address.find(':', second + 1) != std::string::npos)
        return false;
    domain = address.substr(0, first);
    serviceName = address.substr(first + 1, second - first - 1);
    participantId = address.substr(second + 1);
    return true;
}
} // namespace CommonAPI
