/*
 * Turns an application's typed calls into untyped virtual ones that a binding implements. The
 * templates take the interface id from the proxy or stub type, split a one-string address where
 * one is given, and pass the parts on; a proxy comes back cast to the wanted type. Services are
 * published through a separate class, which receives the factory together with the stub. An
 * address starts with the domain, whereas the methods with three separate parts take participant,
 * service and then domain.
 */
#ifndef CAPI_RUNTIME_FACTORY_HPP
#define CAPI_RUNTIME_FACTORY_HPP

// What a binding's factory and service publisher offer an application.
#include <capi_runtime/Proxy.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CommonAPI
{
// Only declared, because Runtime.hpp includes this header and including it back would be circular.
// Pointers and references to these types are enough here.
class Runtime;
struct MiddlewareInfo;

class Factory
{
public:
    typedef std::function<void(std::vector<std::string>&)> GetAvailableServiceInstancesCallback;
    typedef std::function<void(bool)> IsServiceInstanceAliveCallback;

    Factory(std::shared_ptr<Runtime> runtime, MiddlewareInfo const* middlewareInfo);
    virtual ~Factory();
    Factory(Factory const&) = delete;
    Factory& operator=(Factory const&) = delete;

    // ProxyT names its interface by a static getInterfaceId(); empty when the
    // binding has no proxy of that interface.
    template <class ProxyT>
    std::shared_ptr<ProxyT> buildProxy(std::string const& participantId, std::string const& serviceName,
                                       std::string const& domain)
    {
        // The cast checks the type at run time: an empty result of createProxy(), or a proxy that
        // is not a ProxyT, gives an empty pointer.
        return std::dynamic_pointer_cast<ProxyT>(
            createProxy(ProxyT::getInterfaceId(), participantId, serviceName, domain));
    }
    // An address "domain:service:instance"; empty when it is not valid.
    template <class ProxyT> std::shared_ptr<ProxyT> buildProxy(std::string const& serviceAddress)
    {
        std::string domain;
        std::string serviceName;
        std::string participantId;
        if (!splitValidAddress(serviceAddress, domain, serviceName, participantId))
            return std::shared_ptr<ProxyT>();
        // The order is turned round here: "local:app.Clock:one" splits into domain "local",
        // service "app.Clock" and participant "one", and is passed on as "one", "app.Clock",
        // "local".
        return buildProxy<ProxyT>(participantId, serviceName, domain);
    }

    // The three parts have the same type, so the compiler does not notice when a caller swaps
    // them.
    virtual bool unregisterService(std::string const& participantId, std::string const& serviceName,
                                   std::string const& domain) = 0;
    virtual std::vector<std::string> getAvailableServiceInstances(std::string const& serviceName,
                                                                  std::string const& domain) = 0;
    virtual bool isServiceInstanceAlive(std::string const& serviceAddress) = 0;
    virtual bool isServiceInstanceAlive(std::string const& participantId, std::string const& serviceName,
                                        std::string const& domain) = 0;
    virtual void getAvailableServiceInstancesAsync(GetAvailableServiceInstancesCallback callback,
                                                   std::string const& serviceName, std::string const& domain) = 0;
    virtual void isServiceInstanceAliveAsync(IsServiceInstanceAliveCallback callback,
                                             std::string const& serviceAddress) = 0;
    virtual void isServiceInstanceAliveAsync(IsServiceInstanceAliveCallback callback, std::string const& participantId,
                                             std::string const& serviceName, std::string const& domain) = 0;

    // Three fields, each up to the next ':'; valid when all three are there,
    // the last is not empty and nothing follows it.
    static bool splitValidAddress(std::string const& address, std::string& domain, std::string& serviceName,
                                  std::string& participantId);

    std::shared_ptr<Runtime> const& getRuntime() const { return mRuntime; }
    MiddlewareInfo const* getMiddlewareInfo() const { return mMiddlewareInfo; }

protected:
    virtual std::shared_ptr<Proxy> createProxy(char const* interfaceId, std::string const& participantId,
                                               std::string const& serviceName, std::string const& domain) = 0;
    // Not pure, unlike createProxy(), so a binding can be complete without overriding it.
    virtual bool registerAdapter(std::shared_ptr<StubBase> stub, char const* interfaceId,
                                 std::string const& participantId, std::string const& serviceName,
                                 std::string const& domain);

private:
    // Shared ownership: the runtime lives at least as long as a factory that holds it.
    std::shared_ptr<Runtime> mRuntime;
    MiddlewareInfo const* mMiddlewareInfo;
};

class ServicePublisher
{
public:
    virtual ~ServicePublisher() {}

    // StubT names its interface by a static getInterfaceId().
    template <class StubT>
    bool registerService(std::shared_ptr<StubT> stub, std::string const& serviceAddress,
                         std::shared_ptr<Factory> factory)
    {
        std::string domain;
        std::string serviceName;
        std::string participantId;
        if (!Factory::splitValidAddress(serviceAddress, domain, serviceName, participantId))
            return false;
        // Six arguments select the virtual overload below. The static cast compiles only when
        // StubT derives from StubBase, so it needs no check at run time.
        return registerService(std::static_pointer_cast<StubBase>(stub), StubT::getInterfaceId(), participantId,
                               serviceName, domain, factory);
    }

    virtual bool unregisterService(std::string const& serviceAddress) = 0;
    // An override in a derived class hides the template of the same name there; call the template
    // through ServicePublisher, or bring it in with a using-declaration.
    virtual bool registerService(std::shared_ptr<StubBase> stub, char const* interfaceId,
                                 std::string const& participantId, std::string const& serviceName,
                                 std::string const& domain, std::shared_ptr<Factory> factory) = 0;
};
} // namespace CommonAPI

#endif
