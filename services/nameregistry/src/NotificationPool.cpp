#include "NotificationPool.hpp"

#include "Log.hpp"
#include "Notification.hpp"

#include <atomic>
#include <cstring>

namespace
{
std::atomic<std::uint32_t> gNextPoolId{100000};
}

const char* NotificationPool::stateName(std::uint32_t state)
{
    switch (state)
    {
    case STATE_UNDEFINED:
        return "STATE_UNDEFINED";
    case STATE_CONNECTING:
        return "STATE_CONNECTING";
    case STATE_CONNECTED:
        return "STATE_CONNECTED";
    case STATE_PRECACHING:
        return "STATE_PRECACHING";
    case STATE_MONITOR_DISCONNECT:
        return "STATE_MONITOR_DISCONNECT";
    default:
        return "STATE_???";
    }
}

bool NotificationPool::changeState(std::uint32_t to)
{
    bool ok = false;
    switch (to)
    {
    case STATE_CONNECTING:
        ok = state == STATE_NEW;
        break;
    case STATE_CONNECTED:
        ok = state == STATE_CONNECTING;
        break;
    case STATE_PRECACHING:
        ok = state == STATE_CONNECTED;
        break;
    case STATE_MONITOR_DISCONNECT:
        ok = state == STATE_SERVER_GONE;
        break;
    case STATE_SERVER_GONE:
        ok = state == STATE_MONITOR_DISCONNECT;
        break;
    default:
        break;
    }
    if (!ok)
    {
        if (to == STATE_MONITOR_DISCONNECT)
            Log::err("Can not change pool type from %s to DISCONNECT_POOL", stateName(state));
        else
            Log::err("Can not change pool type from %s to %s", stateName(state), stateName(to));
        return false;
    }
    state = to;
    return true;
}

bool NotificationPool::watch(const ServerId& id)
{
    if (state != STATE_NEW && state != STATE_PRECACHING && state != STATE_AVAILABILITY && state != STATE_SERVER_GONE)
    {
        Log::err("Can not change pool type from %s to DISCONNECT_POOL", stateName(state));
        return false;
    }
    kind = SERVER;
    serverId = id;
    state = STATE_MONITOR_DISCONNECT;
    information = false;
    return true;
}

NotificationPoolTable::NotificationPoolTable(MasterClear clear) : mClear(std::move(clear)) {}

int NotificationPoolTable::append(NotificationPool& pool)
{
    pool.masterNotificationId = -1;
    pool.references = 0;
    pool.poolId = gNextPoolId.fetch_add(1);
    mPools.push_back(pool);
    ++mCumulative;
    return static_cast<int>(mPools.size()) - 1;
}

int NotificationPoolTable::createForInterface(const char* name, std::uint32_t major, std::uint32_t minor, bool fresh,
                                              bool availability)
{
    NotificationPool pool;
    pool.kind = NotificationPool::INTERFACE;
    pool.name = CZyString(name);
    pool.major = major;
    pool.minor = minor;
    pool.state = availability ? NotificationPool::STATE_AVAILABILITY
                 : fresh      ? NotificationPool::STATE_NEW
                              : NotificationPool::STATE_CONNECTING;
    return append(pool);
}

int NotificationPoolTable::createForServer(const ServerId& id)
{
    NotificationPool pool;
    pool.kind = NotificationPool::SERVER;
    pool.serverId = id;
    pool.state = NotificationPool::STATE_MONITOR_DISCONNECT;
    return append(pool);
}

int NotificationPoolTable::findByPoolId(std::uint32_t poolId) const
{
    for (int i = size() - 1; i >= 0; --i)
        if (mPools[static_cast<std::size_t>(i)].poolId == poolId)
            return i;
    return -1;
}

int NotificationPoolTable::findByServer(const ServerId& id) const
{
    for (int i = size() - 1; i >= 0; --i)
    {
        const NotificationPool& p = mPools[static_cast<std::size_t>(i)];
        if (p.state == NotificationPool::STATE_MONITOR_DISCONNECT && p.serverId == id)
            return i;
    }
    return -1;
}

int NotificationPoolTable::findByInterface(const char* name, std::uint32_t major, std::uint32_t minor,
                                           bool connectingOnly) const
{
    for (int i = size() - 1; i >= 0; --i)
    {
        const NotificationPool& p = mPools[static_cast<std::size_t>(i)];
        const bool eligible = connectingOnly ? p.state == NotificationPool::STATE_CONNECTING
                                             : p.state != NotificationPool::STATE_AVAILABILITY &&
                                                   p.state != NotificationPool::STATE_MONITOR_DISCONNECT;
        if (eligible && p.kind == NotificationPool::INTERFACE && std::strcmp(p.name.getBuffer(), name) == 0 &&
            p.major == major && p.minor == minor)
            return i;
    }
    return -1;
}

int NotificationPoolTable::findAvailability(const char* name, std::uint32_t major, std::uint32_t minor) const
{
    for (int i = size() - 1; i >= 0; --i)
    {
        const NotificationPool& p = mPools[static_cast<std::size_t>(i)];
        if (p.state == NotificationPool::STATE_AVAILABILITY && !p.information &&
            p.kind == NotificationPool::INTERFACE && std::strcmp(p.name.getBuffer(), name) == 0 && p.major == major &&
            p.minor == minor)
            return i;
    }
    return -1;
}

bool NotificationPoolTable::removeByPoolId(std::uint32_t poolId)
{
    const int at = findByPoolId(poolId);
    if (at < 0)
        return false;
    mPools.erase(at);
    return true;
}

void NotificationPoolTable::release(Notification& n)
{
    const std::uint32_t poolId = n.poolId;
    n.poolId = 0;
    const int at = findByPoolId(poolId);
    if (at < 0)
        return;
    NotificationPool& p = mPools[static_cast<std::size_t>(at)];
    const std::uint32_t before = p.references;
    if (p.references > 0)
        --p.references;
    if (before <= 1)
    {
        Log::msg(3, "Removing pool %u", p.poolId);
        const std::int32_t master = p.masterNotificationId;
        mPools.erase(at);
        if (master != -1 && mClear)
            mClear(master);
    }
}
