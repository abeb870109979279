// The drive handler's notification queues by handle, each owned by the
// opening that made it: it goes when that opening closes, and one opening
// holds at most MAX_QUEUES_PER_OPEN. Not locked: the handler holds its lock.
#pragma once

#include <drivehandler/ZyDrvNotificationQueue.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class ZyDrvQueueTable
{
public:
    static constexpr std::size_t MAX_QUEUES_PER_OPEN = 8;

    enum class ECreate
    {
        CREATED,
        NO_ENTRIES, // a request for 0
        TOO_MANY,   // the opening holds its maximum
        NO_MEMORY,
    };

    // The entries a request for n gets: up to MAX_ENTRIES, more are cut.
    static std::uint32_t entriesFor(std::uint32_t n)
    {
        return n > ZyDrvNotificationQueue::MAX_ENTRIES ? ZyDrvNotificationQueue::MAX_ENTRIES : n;
    }

    // Handles count from 1 and are never reused.
    ECreate create(std::uint32_t openId, std::uint32_t n, std::uint32_t& handle);
    bool destroy(std::uint32_t handle);
    // The handles of the opening's queues, freed.
    std::vector<std::uint32_t> closeOpen(std::uint32_t openId);
    ZyDrvNotificationQueue* find(std::uint32_t handle);

    // Queues the record in every queue; a full queue's newest entry becomes
    // the record flagged as an overflow. report(handle, queue, overflowed).
    template <class F> void update(const ZyDrvLoaderInfo& record, F report)
    {
        for (auto& q : mQueues)
        {
            ZyDrvNotificationQueue& queue = *q.second.queue;
            if (queue.push(record))
            {
                report(q.first, queue, false);
                continue;
            }
            ZyDrvLoaderInfo overflow = record;
            overflow.flag = ZYDRV_FLAG_BUFFER_OVERFLOW;
            queue.overwriteLast(overflow);
            report(q.first, queue, true);
        }
    }

    std::size_t size() const { return mQueues.size(); }
    std::size_t heldBy(std::uint32_t openId) const;
    std::vector<std::uint32_t> handles() const;
    void clear() { mQueues.clear(); }

private:
    struct SQueue
    {
        std::uint32_t openId;
        std::unique_ptr<ZyDrvNotificationQueue> queue;
    };

    std::uint32_t mHandleCounter = 0;
    std::map<std::uint32_t, SQueue> mQueues;
};
