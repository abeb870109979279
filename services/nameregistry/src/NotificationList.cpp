#include "NotificationList.hpp"

#include "Log.hpp"

#include <cstring>

NotificationList::NotificationList(NotificationConnectionTable& table, Releaser releaser)
    : mTable(table), mReleaser(std::move(releaser))
{
}

NotificationList::~NotificationList()
{
    while (mHead)
    {
        Notification* n = mHead;
        mHead = n->next;
        delete n;
    }
}

void NotificationList::push(Notification* n)
{
    n->next = mHead;
    mHead = n;
    ++mSize;
    ++mCumulative;
}

Notification* NotificationList::findById(std::uint32_t id) const
{
    for (Notification* n = mHead; n; n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}

void NotificationList::detach(Notification* prev, Notification* n)
{
    if (prev)
        prev->next = n->next;
    else
        mHead = n->next;
    --mSize;
    n->next = nullptr;
}

void NotificationList::unlinkAndRelease(Notification* prev, Notification* n)
{
    detach(prev, n);
    if (mReleaser)
        mReleaser(*n);
    delete n;
}

template <class Pred> void NotificationList::fireAndRemoveIf(Pred pred)
{
    Notification* prev = nullptr;
    Notification* n = mHead;
    while (n)
    {
        Notification* next = n->next;
        if (n->active && pred(*n))
        {
            n->fire(mTable);
            unlinkAndRelease(prev, n);
        }
        else
            prev = n;
        n = next;
    }
}

void NotificationList::fireAndRemoveByKey(std::uint32_t index, std::uint32_t registryId)
{
    fireAndRemoveIf([&](const Notification& n) { return n.keyIndex == index && n.keyRegistry == registryId; });
}

void NotificationList::fireAndRemoveByPool(std::uint32_t poolId)
{
    fireAndRemoveIf([&](const Notification& n) { return n.poolId == poolId; });
    Log::msg(2, "triggerPool poolID:%d done", static_cast<int>(poolId));
}

void NotificationList::fireAndRemoveByKeyRegistry(std::uint32_t registryId, bool sameRegistry)
{
    fireAndRemoveIf([&](const Notification& n) { return (n.keyRegistry == registryId) == sameRegistry; });
}

void NotificationList::fireAndRemoveWhere(const std::function<bool(const Notification&)>& pred)
{
    fireAndRemoveIf([&](const Notification& n) { return pred(n); });
}

void NotificationList::removeByKey(std::uint32_t index, std::uint32_t registryId)
{
    Notification* prev = nullptr;
    Notification* n = mHead;
    while (n)
    {
        Notification* next = n->next;
        if (n->keyIndex == index && n->keyRegistry == registryId)
            unlinkAndRelease(prev, n);
        else
            prev = n;
        n = next;
    }
}

Notification* NotificationList::unlink(std::uint32_t id)
{
    Notification* prev = nullptr;
    for (Notification* n = mHead; n; prev = n, n = n->next)
    {
        if (n->id != id)
            continue;
        detach(prev, n);
        return n;
    }
    return nullptr;
}

void NotificationList::fireById(std::uint32_t id, bool remove)
{
    Notification* prev = nullptr;
    for (Notification* n = mHead; n; prev = n, n = n->next)
    {
        if (n->id != id)
            continue;
        n->fire(mTable);
        if (remove)
            unlinkAndRelease(prev, n);
        return;
    }
}

void NotificationList::fireServerConnect(const char* name, std::uint32_t major, std::uint32_t minor, std::int32_t gid,
                                         const GroupRule& rule)
{
    Notification* prev = nullptr;
    Notification* n = mHead;
    while (n)
    {
        Notification* next = n->next;
        bool fire = false;
        if (std::strcmp(n->name.getBuffer(), name) == 0)
        {
            if (!n->active || n->major != major || n->minor > minor)
            {
                Log::msg(0, "Interface %s %d.%d available, notification set on version %d.%d", name,
                         static_cast<int>(n->major), static_cast<int>(n->minor), static_cast<int>(major),
                         static_cast<int>(minor));
            }
            else if (gid != -1)
            {
                Log::msg(3, " trigger notification grpid:%d, uid:%d", static_cast<int>(gid), static_cast<int>(n->uid));
                if (n->uid == 0 || (n->uid != -1 && rule && rule(n->uid, gid)))
                    fire = true;
                else
                {
                    Log::warn(0, " Notification on interface %s retained because of access restrictions", name);
                    n->active = false;
                }
            }
            else
                fire = true;
        }
        if (fire)
        {
            n->fire(mTable);
            unlinkAndRelease(prev, n);
        }
        else
            prev = n;
        n = next;
    }
}

void NotificationList::triggerAll(const char* name)
{
    for (Notification* n = mHead; n; n = n->next)
    {
        if (!n->active)
            continue;
        if (!n->pattern)
            n->fire(mTable);
        else if (name && regexec(n->pattern.get(), name, 0, nullptr, 0) == 0)
            n->fire(mTable);
    }
}

void NotificationList::triggerRemoved(const TZyVector<CZyString>& names)
{
    for (Notification* n = mHead; n; n = n->next)
    {
        if (!n->active)
            continue;
        bool fire = !n->pattern;
        for (std::size_t i = 0; !fire && i < names.size(); ++i)
            fire = regexec(n->pattern.get(), names[i].getBuffer(), 0, nullptr, 0) == 0;
        if (fire)
            n->fire(mTable);
    }
}

bool NotificationList::removeById(std::uint32_t id)
{
    Notification* prev = nullptr;
    for (Notification* n = mHead; n; prev = n, n = n->next)
    {
        if (n->id == id)
        {
            unlinkAndRelease(prev, n);
            return true;
        }
    }
    return false;
}

void NotificationList::removeByIds(const TZyVector<std::uint32_t>& ids)
{
    Notification* prev = nullptr;
    Notification* n = mHead;
    while (n)
    {
        Notification* next = n->next;
        if (ids.find(n->id) >= 0)
            unlinkAndRelease(prev, n);
        else
            prev = n;
        n = next;
    }
}

void NotificationList::removeEntry(Notification* target)
{
    Notification* prev = nullptr;
    for (Notification* n = mHead; n; prev = n, n = n->next)
    {
        if (n == target)
        {
            unlinkAndRelease(prev, n);
            return;
        }
    }
}
