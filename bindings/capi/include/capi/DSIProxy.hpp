#ifndef CAPI_DSIPROXY_HPP
#define CAPI_DSIPROXY_HPP

// The base of every generated proxy of the binding, and its status event.
#include <capi_runtime/Proxy.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace CommonAPI
{
namespace DSI
{
class PendingRequestManager;
class Proxy;

// Tells a listener added to an available proxy so at once.
class ProxyStatusEvent : public CommonAPI::Proxy::ProxyStatusEvent
{
public:
    explicit ProxyStatusEvent(Proxy& proxy) : mProxy(proxy) {}
    void notify(AvailabilityStatus status) { notifyListeners(status); }

protected:
    void onListenerAdded(Subscription subscription, Listener const& listener) override;

private:
    Proxy& mProxy;
};

class Proxy : public virtual CommonAPI::Proxy, public std::enable_shared_from_this<Proxy>
{
public:
    Proxy();
    ~Proxy() override;

    // "<domain>:<service id>:<instance id>".
    std::string getAddress() const override;
    // Polls availability every 100 ms, at most for the time-out interval of
    // the requests when that is on.
    bool isAvailableBlocking() const override;
    ProxyStatusEvent& getProxyStatusEvent() override;
    // A request that the manager gave up on.
    virtual void handleRequestTimeout(std::int32_t requestKey, std::int32_t secondValue, bool timedOut) = 0;
    // For the generated code alone: leaving the connection before it goes.
    virtual void dispose() = 0;

    void triggerAvailabilityStatus(AvailabilityStatus status);
    void setPendingRequestManager(PendingRequestManager* manager) { mPendingRequestManager = manager; }
    PendingRequestManager* getPendingRequestManager() const { return mPendingRequestManager; }

protected:
    // For the generated proxies' own state.
    std::mutex mMutex;

private:
    CommonAPI::DSI::ProxyStatusEvent mStatusEvent;
    PendingRequestManager* mPendingRequestManager;
};
} // namespace DSI
} // namespace CommonAPI

#endif
