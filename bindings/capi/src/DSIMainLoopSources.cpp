/*
 * Connects a DSI connection to an external main loop: the watch reads input when the connection's
 * descriptor becomes readable, the dispatch source then hands out what was read, and the timeout
 * gives the connection its periodic turn.
 */
#include <capi/DSIMainLoopSources.hpp>

#include <capi_runtime/Types.hpp>

#include <svclink/DSIConnection.hpp>

namespace CommonAPI
{
namespace DSI
{
bool DispatchSource::prepare(std::int64_t&)
{
    // The timeout argument is left untouched; only data already waiting makes the source ready.
    return mConnection.haveDataToDispatch();
}

bool DispatchSource::check()
{
    return mConnection.haveDataToDispatch();
}

bool DispatchSource::dispatch()
{
    return mConnection.singleDispatch();
}

Watch::Watch(DispatchSource& source, std::shared_ptr<MainLoopContext> const& context)
    : mConnection(source.getConnection()), mContext(context)
{
    mPollFd.fd = mConnection.getInputQueueFd();
    mPollFd.events = POLLIN;
    mPollFd.revents = 0;
    // A plain pointer, so the source has to outlive the watch.
    mDependent.push_back(&source);
    if (context)
        context->registerWatch(this, DispatchPriority::DEFAULT);
}

Watch::~Watch()
{
    // The context is held weakly: if it is already gone, there is nothing to deregister from.
    if (std::shared_ptr<MainLoopContext> const context = mContext.lock())
        context->deregisterWatch(this);
}

void Watch::dispatch(unsigned int)
{
    mConnection.readInputQueue();
}

Timeout::Timeout(CDSIConnection& connection, std::shared_ptr<MainLoopContext> const& context)
    : mReadyTime(getCurrentTimeInMs() + INTERVAL_MS), mConnection(connection), mContext(context)
{
    if (context)
        context->registerTimeoutSource(this, DispatchPriority::DEFAULT);
}

Timeout::~Timeout()
{
    if (std::shared_ptr<MainLoopContext> const context = mContext.lock())
        context->deregisterTimeoutSource(this);
}

bool Timeout::dispatch()
{
    mConnection.handleTimeout();
    // Advances from the previous due time, not from now, so late dispatches do not accumulate
    // drift.
    mReadyTime += INTERVAL_MS;
    return true;
}
} // namespace DSI
} // namespace CommonAPI
