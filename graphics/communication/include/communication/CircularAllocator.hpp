// A process-local pool of equal slots with guard words around the pool and
// around every slot handed out. Damage stops the process; an empty pool is
// an ordinary failure.
#pragma once

#include <communication/Mutex.hpp>

#include <cstdint>

namespace communication
{

class CircularAllocator
{
public:
    static constexpr uint32_t kGuard = 0xCFFEBABEu;
    static constexpr uint32_t kSlotLow = 0xCFFEBAB1u;
    static constexpr uint32_t kSlotHigh = 0xCFFEBAB2u;

    // Without storage until set up.
    explicit CircularAllocator(const char* name = nullptr);
    // count slots of size usable bytes, on guarded pages of its own.
    CircularAllocator(const char* name, uint32_t count, uint32_t size);
    // count slots of size bytes on the caller's storage, without slot guards.
    CircularAllocator(const char* name, void* storage, uint32_t count, uint32_t size);
    ~CircularAllocator();
    CircularAllocator(const CircularAllocator&) = delete;
    CircularAllocator& operator=(const CircularAllocator&) = delete;

    // Once only: later calls are ignored.
    void setup(uint32_t count, uint32_t slotSize);
    void setup(void* storage, uint32_t count, uint32_t slotSize);
    // Returns every slot at once.
    void reset();

    void* allocate();
    void release(void* pointer);

    bool check(const void* slot) const;
    // True when the usable area after its first word holds only zeros.
    bool isEmpty(const void* pointer) const;

    uint32_t count() const { return m_count; }
    uint32_t maxCount() const { return m_max; }
    uint32_t capacity() const { return m_capacity; }
    // Usable bytes of a slot.
    uint32_t usableSize() const { return m_external ? m_slotSize : m_slotSize - 8; }
    const char* name() const { return m_name; }

private:
    uint32_t step() const;
    bool guardsIntact() const { return m_guard1 == kGuard && m_guard2 == kGuard; }
    void resetLocked();
    uint8_t* nextOf(const uint8_t* slot) const;
    void setNext(uint8_t* slot, const uint8_t* next);

    uint32_t m_guard1;
    const char* m_name;
    uint32_t m_slotSize;
    uint32_t m_capacity;
    uint32_t m_count;
    uint32_t m_max;
    uint8_t* m_start;
    uint8_t* m_end;
    uint8_t* m_head;
    Mutex m_mutex;
    uint8_t m_external;
    uint32_t m_guard2;
};

} // namespace communication
