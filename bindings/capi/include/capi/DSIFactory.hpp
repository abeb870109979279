#ifndef CAPI_DSIFACTORY_HPP
#define CAPI_DSIFACTORY_HPP

// Builds proxies and stub adapters through the factory functions of the
// generated libraries and answers availability through the name registry;
// its connection runs in the application's main loop or on its own thread
// "CA_DSI_mainloop".
#include <capi/DSIPendingRequestManager.hpp>
#include <capi/DSIProxy.hpp>
#include <capi/DSIStubAdapter.hpp>

#include <capi_runtime/Factory.hpp>
#include <capi_runtime/MainLoop.hpp>

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CDSIConnection;

namespace CommonAPI
{
namespace DSI
{
class DispatchSource;
class Watch;
class Timeout;

class Factory : public CommonAPI::Factory
{
public:
    // (instance id, service-interface service name and role name, connection).
    typedef std::shared_ptr<Proxy> (*ProxyFactoryFunction)(std::string const& participantId,
                                                           std::string const& serviceName, std::string const& roleName,
                                                           CDSIConnection& connection);
    // (instance id, names, TCP allowed, IPC allowed, connection, the application's stub).
    typedef std::shared_ptr<StubAdapter> (*AdapterFactoryFunction)(std::string const& participantId,
                                                                   std::string const& serviceName,
                                                                   std::string const& roleName, bool tcpAllowed,
                                                                   bool ipcAllowed, CDSIConnection& connection,
                                                                   std::shared_ptr<StubBase> stub);

    Factory(std::shared_ptr<CommonAPI::Runtime> runtime, MiddlewareInfo const* middlewareInfo,
            std::shared_ptr<MainLoopContext> context);
    ~Factory() override;

    bool unregisterService(std::string const& participantId, std::string const& serviceName,
                           std::string const& domain) override;
    std::vector<std::string> getAvailableServiceInstances(std::string const& serviceName,
                                                          std::string const& domain) override;
    bool isServiceInstanceAlive(std::string const& serviceAddress) override;
    bool isServiceInstanceAlive(std::string const& participantId, std::string const& serviceName,
                                std::string const& domain) override;
    void getAvailableServiceInstancesAsync(GetAvailableServiceInstancesCallback callback,
                                           std::string const& serviceName, std::string const& domain) override;
    void isServiceInstanceAliveAsync(IsServiceInstanceAliveCallback callback,
                                     std::string const& serviceAddress) override;
    void isServiceInstanceAliveAsync(IsServiceInstanceAliveCallback callback, std::string const& participantId,
                                     std::string const& serviceName, std::string const& domain) override;

protected:
    std::shared_ptr<CommonAPI::Proxy> createProxy(char const* interfaceId, std::string const& participantId,
                                                  std::string const& serviceName, std::string const& domain) override;
    bool registerAdapter(std::shared_ptr<StubBase> stub, char const* interfaceId, std::string const& participantId,
                         std::string const& serviceName, std::string const& domain) override;

public:
    // An empty pointer for an interface without a registered function.
    virtual std::shared_ptr<StubAdapter> createStubAdapter(std::shared_ptr<StubBase> stub, char const* interfaceId,
                                                           std::string const& participantId,
                                                           std::string const& serviceName, std::string const& domain);

    // Called by the generated libraries as they load; a second function
    // for one interface leaves the first in place.
    static void registerProxyFactoryMethod(std::string const& interfaceName, ProxyFactoryFunction function);
    static void registerAdapterFactoryMethod(std::string const& interfaceName, AdapterFactoryFunction function);

    static void isServiceInstanceAliveInternal(IsServiceInstanceAliveCallback callback,
                                               std::string const& participantId, std::string const& serviceName,
                                               std::string const& domain);
    static void getAvailableServiceInstancesInternal(GetAvailableServiceInstancesCallback callback,
                                                     std::string const& serviceName, std::string const& domain);

    CDSIConnection& getConnection() { return *mConnection; }
    PendingRequestManager& getPendingRequestManager() { return *mPendingRequestManager; }

    // Kept for the life of the process.
    static std::unordered_map<std::string, ProxyFactoryFunction>* registeredProxyFactoryFunctions_;
    static std::unordered_map<std::string, AdapterFactoryFunction>* registeredAdapterFactoryFunctions_;

private:
    void runMainLoop();

    std::shared_ptr<MainLoopContext> mContext;
    std::unique_ptr<PendingRequestManager> mPendingRequestManager;
    std::unique_ptr<CDSIConnection> mConnection;
    std::unique_ptr<DispatchSource> mDispatchSource;
    std::unique_ptr<Watch> mWatch;
    std::unique_ptr<Timeout> mTimeout;
    std::thread mMainLoopThread;
};
} // namespace DSI
} // namespace CommonAPI

#endif
