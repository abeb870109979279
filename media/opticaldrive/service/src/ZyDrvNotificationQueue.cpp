/*
 * A ring of fixed capacity in which mTail indexes the newest record, not the next free place, and
 * mCount tells empty from full. When push() refuses a record, the caller can replace the newest
 * one with overwriteLast().
 */
#include <drivehandler/ZyDrvNotificationQueue.hpp>

#include <new>

std::unique_ptr<ZyDrvNotificationQueue> ZyDrvNotificationQueue::create(uint32_t capacity)
{
    if (capacity == 0)
        return nullptr;
    std::unique_ptr<ZyDrvLoaderInfo[]> block(new (std::nothrow) ZyDrvLoaderInfo[capacity]);
    if (!block)
        return nullptr;
    ZyDrvNotificationQueue* const queue = new (std::nothrow) ZyDrvNotificationQueue(capacity, block.get());
    // The block is released only once a queue holds it; otherwise the unique_ptr frees it on
    // return.
    if (queue)
        (void)block.release();
    return std::unique_ptr<ZyDrvNotificationQueue>(queue);
}

ZyDrvNotificationQueue::ZyDrvNotificationQueue(uint32_t capacity, ZyDrvLoaderInfo* block)
    : mCapacity(capacity), mBlock(block)
{
}

bool ZyDrvNotificationQueue::push(const ZyDrvLoaderInfo& record)
{
    if (mCount == mCapacity)
        return false;
    // Into an empty ring the record goes to the tail, which equals the head.
    if (mCount != 0)
        mTail = (mTail + 1) % mCapacity;
    mBlock[mTail] = record;
    ++mCount;
    return true;
}

bool ZyDrvNotificationQueue::pop(ZyDrvLoaderInfo& out)
{
    if (mCount == 0)
        return false;
    out = mBlock[mHead];
    --mCount;
    // Taking the last record leaves mHead in place, equal to mTail, which push() relies on for an
    // empty ring.
    if (mCount != 0)
        mHead = (mHead + 1) % mCapacity;
    return true;
}

void ZyDrvNotificationQueue::overwriteLast(const ZyDrvLoaderInfo& record)
{
    mBlock[mTail] = record;
}
