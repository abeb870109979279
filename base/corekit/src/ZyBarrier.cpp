/*
 * Blocks threads until a fixed number of them has arrived, then releases them together. Two
 * sub-barriers take turns: mIndex names the one that counts arrivals, and the last arrival flips
 * it before waking the others, so a thread that calls wait again at once is counted in the next
 * cycle.
 */
#include <corekit/ZyBarrier.hpp>

CZyBarrier::CZyBarrier(unsigned size, bool processShared) : mIndex(0)
{
    for (ZyPrivate::CZySubBarrier& sub : mSub)
    {
        sub.sem = ZyOSTypes::sInvalidSemHandle;
        sub.size = size;
        sub.remaining = size;
        // Sizes 0 and 1 never block and need no semaphore.
        if (size > 1)
        {
            ZySemaphoreAccess::create(sub.sem, 0, static_cast<int>(size), processShared);
        }
    }
}

CZyBarrier::~CZyBarrier()
{
    ZySemaphoreAccess::destroy(mSub[1].sem);
    ZySemaphoreAccess::destroy(mSub[0].sem);
}

void CZyBarrier::wait()
{
    ZyPrivate::CZySubBarrier& sub = mSub[__atomic_load_n(&mIndex, __ATOMIC_ACQUIRE)];
    if (sub.size <= 1)
    {
        return;
    }
    if (__atomic_sub_fetch(&sub.remaining, 1u, __ATOMIC_ACQ_REL) > 0)
    {
        ZySemaphoreAccess::lock(sub.sem, -1);
        return;
    }
    // Last arrival: the next cycle counts in the other sub-barrier.
    __atomic_store_n(&mIndex, static_cast<std::uint8_t>(mIndex ^ 1u), __ATOMIC_RELEASE);
    __atomic_store_n(&sub.remaining, sub.size, __ATOMIC_RELEASE);
    // Starts at 1 because the last arrival does not sleep: size 4 needs three unlocks.
    for (std::uint32_t i = 1; i < sub.size; ++i)
    {
        ZySemaphoreAccess::unlock(sub.sem);
    }
}

void CZyBarrier::breakThrough()
{
    const std::uint8_t current = __atomic_load_n(&mIndex, __ATOMIC_ACQUIRE);
    __atomic_store_n(&mIndex, static_cast<std::uint8_t>(current ^ 1u), __ATOMIC_RELEASE);
    ZyPrivate::CZySubBarrier& sub = mSub[current];
    if (sub.size <= 1)
    {
        return;
    }
    // Each turn takes back one arrival and wakes one waiter: with size 4 and two waiting,
    // remaining goes 2, 3, 4.
    while (__atomic_load_n(&sub.remaining, __ATOMIC_ACQUIRE) < sub.size)
    {
        __atomic_add_fetch(&sub.remaining, 1u, __ATOMIC_ACQ_REL);
        ZySemaphoreAccess::unlock(sub.sem);
    }
}
