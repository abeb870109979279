#ifndef CAPI_RUNTIME_RUNTIME_HPP
#define CAPI_RUNTIME_RUNTIME_HPP

// The entry of an application: a middleware's runtime by name, its
// factories and its service publisher.
#include <capi_runtime/Factory.hpp>
#include <capi_runtime/MainLoop.hpp>
#include <capi_runtime/Types.hpp>

#include <memory>
#include <string>

namespace CommonAPI
{
class Runtime;
typedef std::shared_ptr<Runtime> (*MiddlewareRuntimeLoadFunction)();

struct MiddlewareInfo
{
    char const* middlewareName_;
    MiddlewareRuntimeLoadFunction getInstance_;
    Version version_;
};

class Runtime
{
public:
    // A binding names itself when its library is loaded; a later
    // registration of the same name is ignored.
    static void registerRuntimeLoader(std::string const& middlewareName, MiddlewareRuntimeLoadFunction loader);
    // The runtime of a registered middleware; empty when there is none or
    // its loader fails.
    static std::shared_ptr<Runtime> load(std::string const& middlewareName);

    virtual ~Runtime() {}

    // Without a context the binding runs its connection itself.
    std::shared_ptr<Factory>
    createFactory(std::shared_ptr<MainLoopContext> context = std::shared_ptr<MainLoopContext>(),
                  std::string const& factoryName = std::string(), bool nullOnInvalidName = false)
    {
        return doCreateFactory(context, factoryName, nullOnInvalidName);
    }
    virtual std::shared_ptr<ServicePublisher> getServicePublisher() = 0;

protected:
    virtual std::shared_ptr<Factory> doCreateFactory(std::shared_ptr<MainLoopContext> context,
                                                     std::string const& factoryName, bool nullOnInvalidName) = 0;
};
} // namespace CommonAPI

#endif
