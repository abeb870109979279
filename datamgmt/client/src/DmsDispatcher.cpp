#include <sqlstore_client/DmsDispatcher.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <mutex>

namespace NDmsFacadeDSI
{
namespace
{
std::mutex gInstanceLock;
CDmsDispatcher* gInstance = nullptr;
} // namespace

CDmsDispatcher* CDmsDispatcher::getInstance()
{
    std::lock_guard<std::mutex> const guard(gInstanceLock);
    if (gInstance == nullptr)
    {
        gInstance = new CDmsDispatcher();
    }
    return gInstance;
}

void CDmsDispatcher::releaseInstance()
{
    CDmsDispatcher* old = nullptr;
    {
        std::lock_guard<std::mutex> const guard(gInstanceLock);
        old = gInstance;
        gInstance = nullptr;
    }
    delete old;
}

CDmsDispatcher::~CDmsDispatcher()
{
    for (IDmsDispatch* event : mEvents)
    {
        delete event;
    }
}

void CDmsDispatcher::addEvent(IDmsDispatch* event)
{
    if (event == nullptr)
    {
        return;
    }
    TZyAutoLock<CZyCriticalSection> const guard(mLock);
    mEvents.push_back(event);
}

void CDmsDispatcher::dispatch()
{
    for (;;)
    {
        IDmsDispatch* event = nullptr;
        {
            TZyAutoLock<CZyCriticalSection> const guard(mLock);
            if (mEvents.empty())
            {
                return;
            }
            event = mEvents.front();
            mEvents.pop_front();
        }
        event->dispatch();
    }
}

int CDmsDispatcher::cancelEvents(void const* target)
{
    if (target == nullptr)
    {
        return 0;
    }
    TZyAutoLock<CZyCriticalSection> const guard(mLock);
    int cancelled = 0;
    for (IDmsDispatch* event : mEvents)
    {
        cancelled += event->cancel(target) ? 1 : 0;
    }
    return cancelled;
}
} // namespace NDmsFacadeDSI
