// Records the tests and their peer process place in one shared-memory object.
#pragma once

#include <communication/IPCCircularAllocator.hpp>
#include <communication/Mutex.hpp>

#include <cstdint>

namespace commtest
{

struct SharedCounter
{
    communication::Mutex mutex{communication::Mutex::RecursiveShared, "counter"};
    volatile uint64_t counter = 0;
};

// Adds 1 n times, each as a read and a later write under the (nested) lock:
// without the lock two processes lose updates.
inline void countUnderLock(SharedCounter& shared, int n)
{
    for (int i = 0; i < n; ++i)
    {
        shared.mutex.lock();
        shared.mutex.lock();
        const uint64_t v = shared.counter;
        shared.counter = v + 1;
        shared.mutex.unlock();
        shared.mutex.unlock();
    }
}

struct SharedPool
{
    static constexpr uint32_t kSlots = 8;
    static constexpr uint32_t kSlotSize = 32;

    SharedPool() : allocator(storage, kSlots, kSlotSize) {}

    communication::IPCCircularAllocator allocator;
    char storage[kSlots * kSlotSize];
};

} // namespace commtest
