/*
 * Keeps the notification queues by handle and remembers which open created each one, so that
 * closeOpen() can remove them together. The table owns the queues, and removing an entry frees its
 * queue.
 */
#include <drivehandler/ZyDrvQueueTable.hpp>

ZyDrvQueueTable::ECreate ZyDrvQueueTable::create(std::uint32_t openId, std::uint32_t n, std::uint32_t& handle)
{
    n = entriesFor(n);
    if (n == 0)
        return ECreate::NO_ENTRIES;
    // Counted before anything is allocated. The comparison is >=, so an open already holding the
    // maximum is refused.
    if (heldBy(openId) >= MAX_QUEUES_PER_OPEN)
        return ECreate::TOO_MANY;
    std::unique_ptr<ZyDrvNotificationQueue> queue = ZyDrvNotificationQueue::create(n);
    if (!queue)
        return ECreate::NO_MEMORY;
    // Advanced only after success and not lowered by destroy(), so a removed queue's number is not
    // handed out again.
    handle = ++mHandleCounter;
    mQueues.emplace(handle, SQueue{openId, std::move(queue)});
    return ECreate::CREATED;
}

bool ZyDrvQueueTable::destroy(std::uint32_t handle)
{
    return mQueues.erase(handle) != 0;
}

std::vector<std::uint32_t> ZyDrvQueueTable::closeOpen(std::uint32_t openId)
{
    std::vector<std::uint32_t> freed;
    for (auto it = mQueues.begin(); it != mQueues.end();)
    {
        if (it->second.openId != openId)
        {
            ++it;
            continue;
        }
        freed.push_back(it->first);
        // erase() returns the next element, as the erased iterator can no longer be advanced.
        it = mQueues.erase(it);
    }
    return freed;
}

ZyDrvNotificationQueue* ZyDrvQueueTable::find(std::uint32_t handle)
{
    auto it = mQueues.find(handle);
    // The pointer is borrowed and dangles once destroy() or closeOpen() removes the entry.
    return it == mQueues.end() ? nullptr : it->second.queue.get();
}

std::size_t ZyDrvQueueTable::heldBy(std::uint32_t openId) const
{
    std::size_t n = 0;
    for (const auto& q : mQueues)
        n += q.second.openId == openId;
    return n;
}

std::vector<std::uint32_t> ZyDrvQueueTable::handles() const
{
    std::vector<std::uint32_t> all;
    all.reserve(mQueues.size());
    for (const auto& q : mQueues)
        all.push_back(q.first);
    return all;
}
