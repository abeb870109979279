#ifndef CAPI_DSIPENDINGREQUESTMANAGER_HPP
#define CAPI_DSIPENDINGREQUESTMANAGER_HPP

// The time-outs of requests that proxies have sent: COMMONAPI_DSI_TIMEOUT_MILLIS
// gives the interval, unset means none. Run as a timeout source of the
// application's main loop, or periodically by the connection itself.
#include <capi_runtime/MainLoop.hpp>

#include <svclink/DSIConnection.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace CommonAPI
{
namespace DSI
{
class Proxy;

class PendingRequestManager : public CommonAPI::Timeout, public CDSIGenericFunction
{
public:
    explicit PendingRequestManager(std::shared_ptr<MainLoopContext> context);
    ~PendingRequestManager() override;
    PendingRequestManager(PendingRequestManager const&) = delete;
    PendingRequestManager& operator=(PendingRequestManager const&) = delete;

    // Nothing for key -1 or with time-outs off.
    void add(std::weak_ptr<Proxy> proxy, std::int32_t requestKey, std::int32_t secondValue);
    // Whether the request was pending; always true with time-outs off.
    bool remove(std::int32_t requestKey);
    // Tells the proxies of the requests that are due.
    bool handleTimeout();

    bool dispatch() override;
    void operator()() override;
    std::int64_t getTimeoutInterval() const override { return mIntervalMs; }
    std::int64_t getReadyTime() const override { return mReadyTime.load(); }
    std::int64_t dueTimeMs() const { return now() + mIntervalMs; }
    static std::int64_t now();

    // Self-hosted: the connection calls the manager every interval / 10 ms
    // (not at all below 10 ms).
    void registerConnection(CDSIConnection& connection);

private:
    struct SEntry
    {
        std::weak_ptr<Proxy> proxy;
        std::int32_t requestKey;
        std::int32_t secondValue;
        std::int64_t dueTime;
    };

    std::deque<SEntry> mQueue;
    std::mutex mMutex;
    std::int32_t const mIntervalMs;
    std::atomic<std::int64_t> mReadyTime;
    std::weak_ptr<MainLoopContext> mContext;
};
} // namespace DSI
} // namespace CommonAPI

#endif
