#include "Notification.hpp"

#include "ConnectionContext.hpp"
#include "Log.hpp"
#include "NotificationConnectionTable.hpp"
#include "RemoteNotificationProcessor.hpp"

#include <plat/neutrino.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>

namespace
{
std::atomic<std::uint32_t> gNextId{1};
std::atomic<std::uint32_t> gLive{0};
std::atomic<std::uint32_t> gCumulative{0};

int tableKind(std::int32_t kind)
{
    if (kind == ConnectionInfo::TCP)
        return NotificationConnectionTable::TCP;
    if (kind == ConnectionInfo::IPC)
        return NotificationConnectionTable::IPC;
    return NotificationConnectionTable::PULSE;
}

int currentPriority()
{
    int prio = 10;
    plat_thread_get_priority(plat_thread_self(), &prio);
    return prio;
}

void addressText(std::uint32_t hostOrder, char* out, std::size_t size)
{
    std::snprintf(out, size, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFF, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                  hostOrder & 0xFF);
}
} // namespace

Notification* Notification::make(ConnectionInfo& info, const Wire::Target& target, NotificationConnectionTable& table)
{
    Notification* n = new Notification;
    n->id = gNextId.fetch_add(1);
    n->owner = info.sharedContext();
    n->kind = info.kind();
    n->code = target.code;
    n->value = target.value;
    n->chid = target.chid;
    n->pid = target.pid;
    n->nd = info.peer();
    ++gLive;
    ++gCumulative;
    Log::msg(3, "NOTIFICATION_ID %u", n->id);
    if (n->nd == 0 && Log::settings().strategy.load() != 1 && !n->connect(table))
    {
        delete n;
        return nullptr;
    }
    return n;
}

Notification* Notification::copy() const
{
    Notification* c = new Notification(*this);
    c->next = nullptr;
    c->connection = -1;
    c->counted = false;
    return c;
}

Notification::~Notification()
{
    if (counted)
        --gLive;
}

std::uint32_t Notification::liveCount()
{
    return gLive.load();
}
std::uint32_t Notification::cumulativeCount()
{
    return gCumulative.load();
}

void Notification::targetText(char* out, std::size_t size) const
{
    if (kind == ConnectionInfo::IPC)
        std::snprintf(out, size, "IPC PORT:%d, CODE: %d VALUE: %d", static_cast<int>(chid), static_cast<int>(code),
                      static_cast<int>(value));
    else if (kind == ConnectionInfo::TCP)
    {
        char peer[20], sent[20];
        addressText(nd, peer, sizeof peer);
        addressText(ntohl(pid), sent, sizeof sent);
        std::snprintf(out, size, "IP:%s, IP-TRANSMITTED:%s, PORT:%d, VALUE: %d", peer, sent,
                      static_cast<int>(ntohs(static_cast<std::uint16_t>(chid))), static_cast<int>(value));
    }
    else
        std::snprintf(out, size, "NID:%d, PID:%d, CHID:%d, CODE: %d VALUE: %d", static_cast<int>(nd),
                      static_cast<int>(pid), static_cast<int>(chid), static_cast<int>(code), static_cast<int>(value));
}

bool Notification::connect(NotificationConnectionTable& table)
{
    char text[128];
    targetText(text, sizeof text);
    const int kindOfTable = tableKind(kind);
    const std::uint32_t address = kindOfTable == NotificationConnectionTable::IPC ? chid : pid;
    const int c = table.open(kindOfTable, nd, address, chid);
    if (c < 0)
    {
        Log::err("Error connecting to %s", text);
        return false;
    }
    connection = c;
    priority = currentPriority();
    Log::msg(3, "Notification connected. %s", text);
    return true;
}

void Notification::fire(NotificationConnectionTable& table)
{
    if (nd != 0)
    {
        RemoteNotificationProcessor::instance().add(copy());
        return;
    }
    Log::msg(3, "+SENDING NOTIFICATION -%d- CODE:%d VALUE:%d", static_cast<int>(id), static_cast<int>(code),
             static_cast<int>(value));
    if (connection < 0 && !connect(table))
    {
        // Later firings of this entry send nothing useful.
        code = value = chid = pid = 0;
        return;
    }
    table.send(connection, priority, id, code, value);
}

std::shared_ptr<regex_t> compilePattern(const char* pattern)
{
    regex_t* re = new regex_t;
    const int rc = regcomp(re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0)
    {
        char text[256];
        regerror(rc, re, text, sizeof text);
        Log::err("RegExp Error: %s /%s/", text, pattern);
        delete re;
        return std::shared_ptr<regex_t>();
    }
    return std::shared_ptr<regex_t>(re,
                                    [](regex_t* r)
                                    {
                                        regfree(r);
                                        delete r;
                                    });
}

// ---- remote notification processor ----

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
