#ifndef CAPI_DSISERVICEPUBLISHER_HPP
#define CAPI_DSISERVICEPUBLISHER_HPP

// The process's published services: one stub adapter per address, each
// attached to the connection of the factory that made it.
#include <capi/DSIStubAdapter.hpp>

#include <capi_runtime/Factory.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace CommonAPI
{
namespace DSI
{
class Factory;

class ServicePublisher : public CommonAPI::ServicePublisher
{
public:
    static std::shared_ptr<ServicePublisher> getInstance();

    ~ServicePublisher() override;
    bool unregisterService(std::string const& serviceAddress) override;
    // False for an address already registered, a foreign factory, or an
    // adapter that cannot be made or attached.
    bool registerService(std::shared_ptr<StubBase> stub, char const* interfaceId, std::string const& participantId,
                         std::string const& serviceName, std::string const& domain,
                         std::shared_ptr<CommonAPI::Factory> factory) override;
    using CommonAPI::ServicePublisher::registerService;

    std::shared_ptr<StubAdapter> getRegisteredService(std::string const& serviceAddress);
    // The entries of a factory that goes; their adapters are not deinitialised.
    void notifyFactoryDeath(Factory* factory);

private:
    // With the mutex held.
    bool registerService(std::shared_ptr<StubAdapter> adapter, Factory* factory);

    std::mutex mMutex;
    std::unordered_map<std::string, std::pair<std::shared_ptr<StubAdapter>, Factory*>> mServices;
};
} // namespace DSI
} // namespace CommonAPI

#endif
