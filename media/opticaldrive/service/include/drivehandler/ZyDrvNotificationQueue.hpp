// One client's ring of loader information records, allocated whole at
// creation: an update never allocates, a full ring overwrites its newest.
#pragma once

#include <zydrv/ZyDrv.h>

#include <cstdint>
#include <memory>

class ZyDrvNotificationQueue
{
public:
    static constexpr uint32_t MAX_ENTRIES = 512;

    // Null when the block cannot be had.
    static std::unique_ptr<ZyDrvNotificationQueue> create(uint32_t capacity);

    bool push(const ZyDrvLoaderInfo& record);
    bool pop(ZyDrvLoaderInfo& out);
    void overwriteLast(const ZyDrvLoaderInfo& record);

    uint32_t capacity() const { return mCapacity; }
    uint32_t count() const { return mCount; }

private:
    ZyDrvNotificationQueue(uint32_t capacity, ZyDrvLoaderInfo* block);

    uint32_t mCapacity;
    uint32_t mHead = 0;
    uint32_t mTail = 0;
    uint32_t mCount = 0;
    std::unique_ptr<ZyDrvLoaderInfo[]> mBlock;
};
