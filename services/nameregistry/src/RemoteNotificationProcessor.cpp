#include "RemoteNotificationProcessor.hpp"

#include "ConnectionContext.hpp"
#include "Log.hpp"
#include "Notification.hpp"

#include <plat/neutrino.h>

namespace
{
int tableKind(std::int32_t kind)
{
    if (kind == ConnectionInfo::TCP)
        return NotificationConnectionTable::TCP;
    if (kind == ConnectionInfo::IPC)
        return NotificationConnectionTable::IPC;
    return NotificationConnectionTable::PULSE;
}
} // namespace

namespace
{
std::mutex gProcessorMutex;
RemoteNotificationProcessor* gProcessor = nullptr;
} // namespace

RemoteNotificationProcessor& RemoteNotificationProcessor::instance()
{
    std::lock_guard<std::mutex> lock(gProcessorMutex);
    if (!gProcessor)
        gProcessor = new RemoteNotificationProcessor;
    return *gProcessor;
}

void RemoteNotificationProcessor::shutdown()
{
    std::lock_guard<std::mutex> lock(gProcessorMutex);
    if (gProcessor)
    {
        gProcessor->stop();
        delete gProcessor;
        gProcessor = nullptr;
    }
}

void RemoteNotificationProcessor::dropQueued(std::uint32_t id)
{
    std::lock_guard<std::mutex> lock(gProcessorMutex);
    if (gProcessor)
        gProcessor->remove(id);
}

void RemoteNotificationProcessor::dropQueuedAll(const TZyVector<std::uint32_t>& ids)
{
    std::lock_guard<std::mutex> lock(gProcessorMutex);
    if (gProcessor)
        gProcessor->removeAll(ids);
}

RemoteNotificationProcessor::RemoteNotificationProcessor() : mTable(5000)
{
    mThread = std::thread([this] { run(); });
}

RemoteNotificationProcessor::~RemoteNotificationProcessor()
{
    stop();
    for (Notification* n : mQueue)
        delete n;
}

void RemoteNotificationProcessor::add(Notification* copy)
{
    Log::msg(4, "Adding notification %d to remote queue", static_cast<int>(copy->id));
    std::lock_guard<std::mutex> lock(mMutex);
    mQueue.push_back(copy);
    mCond.notify_one();
}

void RemoteNotificationProcessor::remove(std::uint32_t id)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mQueue.begin(); it != mQueue.end();)
    {
        if ((*it)->id == id)
        {
            delete *it;
            it = mQueue.erase(it);
        }
        else
            ++it;
    }
}

void RemoteNotificationProcessor::removeAll(const TZyVector<std::uint32_t>& ids)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mQueue.begin(); it != mQueue.end();)
    {
        if (ids.find((*it)->id) >= 0)
        {
            delete *it;
            it = mQueue.erase(it);
        }
        else
            ++it;
    }
}

int RemoteNotificationProcessor::queued()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mQueue.size());
}

void RemoteNotificationProcessor::stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopRequest = true;
        mCond.notify_all();
    }
    if (mThread.joinable())
        mThread.join();
}

void RemoteNotificationProcessor::run()
{
    plat_thread_set_priority(plat_thread_self(), 10);
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;)
    {
        mCond.wait(lock, [this] { return mStopRequest || !mQueue.empty(); });
        if (mStopRequest)
            break;
        Notification* n = mQueue.front();
        mQueue.pop_front();
        lock.unlock();
        const int kind = tableKind(n->kind);
        const std::uint32_t address = kind == NotificationConnectionTable::IPC ? n->chid : n->pid;
        Log::msg(4, "+SENDING REMOTE NOTIFICATION -%d- CODE:%d VALUE:%d", static_cast<int>(n->id),
                 static_cast<int>(n->code), static_cast<int>(n->value));
        const int c = mTable.open(kind, n->nd, address, n->chid);
        if (c >= 0)
        {
            mTable.send(c, n->priority > 0 ? n->priority : 10, n->id, n->code, n->value);
            mTable.release(c);
        }
        else
        {
            char text[128];
            n->targetText(text, sizeof text);
            Log::err("Error connecting to %s", text);
        }
        delete n;
        lock.lock();
    }
    mState = 2;
}
