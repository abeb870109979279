// A growable byte buffer, or a window on storage that someone else owns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace communication
{

class Buffer
{
public:
    typedef void* (*AllocateFunction)(size_t size);
    typedef void (*FreeFunction)(void* storage);

    Buffer();
    // Owns size bytes; without storage when they cannot be allocated.
    explicit Buffer(uint32_t size);
    // Wraps storage the caller owns: it is never freed or replaced.
    Buffer(uint32_t size, void* storage);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    bool setCapacity(uint32_t size);
    // Makes room for extra more bytes.
    bool reserve(uint32_t extra);
    // Appends length bytes, growing an owned buffer as needed.
    bool append(const void* data, uint32_t length);
    // Forgets the filled bytes; the storage stays.
    void rewind() { m_write = m_start; }
    void release();

    uint8_t* data() const { return m_start; }
    uint32_t length() const { return m_storage ? static_cast<uint32_t>(m_write - m_start) : 0; }
    uint32_t capacity() const { return m_capacity; }
    bool isExternal() const { return m_external != 0; }

    // The process's allocation functions of every Buffer (malloc and free
    // by default); null restores those.
    static void setAllocator(AllocateFunction allocate, FreeFunction free);

private:
    bool replace(uint32_t size);

    uint8_t* m_write;
    uint8_t* m_start;
    uint8_t* m_storage;
    uint32_t m_capacity;
    uint8_t m_external;
};

} // namespace communication
