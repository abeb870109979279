/*
 * Holds the behaviour common to DSI proxies: building the address, waiting for availability and
 * passing availability changes to listeners.
 */
#include <capi/DSIPendingRequestManager.hpp>
#include <capi/DSIProxy.hpp>

#include <chrono>
#include <thread>

namespace CommonAPI
{
namespace DSI
{
void ProxyStatusEvent::onListenerAdded(Subscription subscription, Listener const& listener)
{
    // A new listener is called at once only if the service is already available, and may cancel
    // its subscription by its answer.
    if (mProxy.isAvailable() && listener(AvailabilityStatus::AVAILABLE) == SubscriptionStatus::CANCEL)
        unsubscribe(subscription);
}

Proxy::Proxy() : mStatusEvent(*this), mPendingRequestManager(nullptr) {}

Proxy::~Proxy() {}

std::string Proxy::getAddress() const
{
    return getDomain() + ":" + getServiceId() + ":" + getInstanceId();
}

bool Proxy::isAvailableBlocking() const
{
    std::int64_t const limit =
        mPendingRequestManager != nullptr ? mPendingRequestManager->getTimeoutInterval() : std::int64_t{-1};
    auto const start = std::chrono::steady_clock::now();
    for (;;)
    {
        if (isAvailable())
            return true;
        // A limit of zero or less waits without end. With 250 and polls every 100 ms, the wait
        // gives up at about 300 ms, after one last check.
        if (limit > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limit))
            return isAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Proxy::ProxyStatusEvent& Proxy::getProxyStatusEvent()
{
    return mStatusEvent;
}

void Proxy::triggerAvailabilityStatus(AvailabilityStatus status)
{
    mStatusEvent.notify(status);
}
} // namespace DSI
} // namespace CommonAPI
