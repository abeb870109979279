// A pool of equal slots that may lie in shared memory: every link is an
// offset from the allocator, so processes that map it at different
// addresses share it. Damage is logged and never stops the process.
#pragma once

#include <communication/Mutex.hpp>

#include <cstdint>

namespace communication
{

class IPCCircularAllocator
{
public:
    // Not set up.
    IPCCircularAllocator();
    // count slots of size bytes on the heap.
    IPCCircularAllocator(uint32_t count, uint32_t size);
    // count slots of size bytes on the caller's storage (in shared memory,
    // the storage lies in the same mapping).
    IPCCircularAllocator(void* storage, uint32_t count, uint32_t size);
    ~IPCCircularAllocator();
    IPCCircularAllocator(const IPCCircularAllocator&) = delete;
    IPCCircularAllocator& operator=(const IPCCircularAllocator&) = delete;

    // Once only: later calls are ignored.
    void setup(void* storage, uint32_t count, uint32_t size);

    void* allocate();
    void release(void* pointer);

    uint32_t count() const { return m_count; }
    uint32_t maxCount() const { return m_max; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t slotSize() const { return m_slotSize; }
    // Bytes a slot of size bytes takes in the storage.
    static uint32_t step(uint32_t size);

private:
    uint8_t* at(int64_t offset) { return reinterpret_cast<uint8_t*>(this) + offset; }
    bool isSlot(int64_t offset) const;

    uint32_t m_slotSize;
    uint32_t m_capacity;
    uint32_t m_count;
    uint32_t m_max;
    // Offsets from this object; signed and pointer-wide, as heap storage may
    // lie anywhere around it.
    int64_t m_storage;
    int64_t m_storageEnd;
    int64_t m_head;
    Mutex m_mutex;
    uint8_t m_external;
};

} // namespace communication
