/*
 * Keeps one process-wide table of registered stub adapters, keyed by address, each with the
 * factory that made it. Registering has the factory build an adapter, attaches it to that
 * factory's connection and then enters it; lookup, removal and the sweep for one factory work on
 * the same table. mMutex guards the table in all of them.
 */
#include <capi/DSIFactory.hpp>
#include <capi/DSIServicePublisher.hpp>

#include <vector>

namespace CommonAPI
{
namespace DSI
{
std::shared_ptr<ServicePublisher> ServicePublisher::getInstance()
{
    static std::shared_ptr<ServicePublisher> const instance(new ServicePublisher());
    return instance;
}

ServicePublisher::~ServicePublisher() {}

bool ServicePublisher::registerService(std::shared_ptr<StubBase> stub, char const* interfaceId,
                                       std::string const& participantId, std::string const& serviceName,
                                       std::string const& domain, std::shared_ptr<CommonAPI::Factory> factory)
{
    std::string const address = domain + ":" + serviceName + ":" + participantId;
    std::lock_guard<std::mutex> guard(mMutex);
    if (mServices.find(address) != mServices.end())
        return false;
    Factory* const dsi = dynamic_cast<Factory*>(factory.get());
    // A null factory ends here too, since the cast of a null pointer gives null.
    if (dsi == nullptr)
        return false;
    std::shared_ptr<StubAdapter> const adapter =
        dsi->createStubAdapter(stub, interfaceId, participantId, serviceName, domain);
    if (!adapter)
        return false;
    return registerService(adapter, dsi);
}

// Runs with mMutex already held by the other overload; locking it again here would deadlock.
bool ServicePublisher::registerService(std::shared_ptr<StubAdapter> adapter, Factory* factory)
{
    // Attached before it is entered, so a failed attach leaves the table unchanged.
    if (!adapter->attachToConnection(factory->getConnection()))
        return false;
    mServices[adapter->getAddress()] = std::make_pair(adapter, factory);
    return true;
}

bool ServicePublisher::unregisterService(std::string const& serviceAddress)
{
    // Keeps the adapter alive past the erase, so that deinit() runs without the lock. Of two
    // concurrent calls for one address, the second finds nothing and returns false.
    std::shared_ptr<StubAdapter> adapter;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto const i = mServices.find(serviceAddress);
        if (i == mServices.end())
            return false;
        adapter = i->second.first;
        mServices.erase(i);
    }
    adapter->deinit();
    return true;
}

std::shared_ptr<StubAdapter> ServicePublisher::getRegisteredService(std::string const& serviceAddress)
{
    std::lock_guard<std::mutex> guard(mMutex);
    auto const i = mServices.find(serviceAddress);
    return i != mServices.end() ? i->second.first : std::shared_ptr<StubAdapter>();
}

void ServicePublisher::notifyFactoryDeath(Factory* factory)
{
    // Released after the lock: an adapter's end leaves the connection,
    // which may wait for a handler of its dispatch thread.
    std::vector<std::shared_ptr<StubAdapter>> released;
    // Declared after released, so destroyed before it: the mutex is free when the adapters go.
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto i = mServices.begin(); i != mServices.end();)
    {
        if (i->second.second == factory)
        {
            released.push_back(i->second.first);
            i = mServices.erase(i);
        }
        else
            ++i;
    }
}
} // namespace DSI
} // namespace CommonAPI
