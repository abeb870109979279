/*
 * Keeps a queue of outstanding requests and reports those whose reply does not arrive within the
 * interval set in the environment. Proxies add a request and remove it again, while expiry is
 * driven by the main loop context through dispatch() or by the connection through operator().
 */
#include <capi/DSIPendingRequestManager.hpp>
#include <capi/DSIProxy.hpp>

#include <capi_runtime/Types.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace CommonAPI
{
namespace DSI
{
namespace
{
// The interval of COMMONAPI_DSI_TIMEOUT_MILLIS; -1 (off) unset or not a
// whole number from 0 on.
std::int32_t intervalFromEnvironment()
{
    char const* const text = std::getenv("COMMONAPI_DSI_TIMEOUT_MILLIS");
    if (text == nullptr || *text == '\0')
        return -1;
    // strtol() sets errno on overflow but never clears it, so an old value has to go first. "1500"
    // gives 1500, while "15s" stops at the "s" and gives -1.
    errno = 0;
    char* end = nullptr;
    long const value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX)
        return -1;
    return static_cast<std::int32_t>(value);
}
} // namespace

PendingRequestManager::PendingRequestManager(std::shared_ptr<MainLoopContext> context)
    : mIntervalMs(intervalFromEnvironment()), mReadyTime(0), mContext(context)
{
    if (context && mIntervalMs >= 0)
    {
        mReadyTime = now() + mIntervalMs;
        context->registerTimeoutSource(this, DispatchPriority::DEFAULT);
    }
}

PendingRequestManager::~PendingRequestManager()
{
    if (std::shared_ptr<MainLoopContext> const context = mContext.lock())
        context->deregisterTimeoutSource(this);
}

std::int64_t PendingRequestManager::now()
{
    return getCurrentTimeInMs();
}

void PendingRequestManager::add(std::weak_ptr<Proxy> proxy, std::int32_t requestKey, std::int32_t secondValue)
{
    if (requestKey == -1 || mIntervalMs < 0)
        return;
    std::lock_guard<std::mutex> guard(mMutex);
    // The due time is taken under the lock, so entries are queued in the order of their times;
    // handleTimeout() stops at the first one not yet due.
    mQueue.push_back(SEntry{std::move(proxy), requestKey, secondValue, dueTimeMs()});
}

bool PendingRequestManager::remove(std::int32_t requestKey)
{
    // With timeouts off, add() stored nothing, so every request counts as still pending.
    if (mIntervalMs < 0)
        return true;
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto i = mQueue.begin(); i != mQueue.end(); ++i)
    {
        if (i->requestKey == requestKey)
        {
            mQueue.erase(i);
            return true;
        }
    }
    // False means the key is not queued, for instance because handleTimeout() has already taken
    // it. The lock lets only one side take an entry.
    return false;
}

bool PendingRequestManager::handleTimeout()
{
    std::int64_t const current = now();
    std::vector<SEntry> due;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        while (!mQueue.empty() && mQueue.front().dueTime <= current)
        {
            due.push_back(std::move(mQueue.front()));
            mQueue.pop_front();
        }
        // With an interval of 1500 at time 10000, entries due at 9900 and 10000 are taken and one
        // due at 10400 sets the next ready time; an empty queue sets 11500.
        mReadyTime = mQueue.empty() ? current + mIntervalMs : mQueue.front().dueTime;
    }
    // Without the lock: a proxy may add or remove from its handling.
    for (SEntry const& e : due)
    {
        // Requests of a proxy that no longer exists are dropped silently.
        if (std::shared_ptr<Proxy> const proxy = e.proxy.lock())
            proxy->handleRequestTimeout(e.requestKey, e.secondValue, true);
    }
    return true;
}

bool PendingRequestManager::dispatch()
{
    return handleTimeout();
}

void PendingRequestManager::operator()()
{
    handleTimeout();
}

void PendingRequestManager::registerConnection(CDSIConnection& connection)
{
    // An interval of 1500 gives a period of 150. Below 10 the division would give 0, so no
    // callback is enabled.
    if (mIntervalMs >= 10)
        connection.enablePeriodicCallback(static_cast<unsigned>(mIntervalMs / 10), *this);
}
} // namespace DSI
} // namespace CommonAPI
