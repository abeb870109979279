/*
 * Holds a growing run of bytes, either in storage it allocates and frees itself or in storage lent
 * by the caller, which it neither replaces nor frees. Appending reserves room first and moves the
 * content to a larger block when needed. The allocator pair is shared by all buffers.
 */
#include <communication/Buffer.hpp>
#include <communication/Logging.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace communication
{

namespace
{
std::atomic<Buffer::AllocateFunction> g_allocate{&malloc};
std::atomic<Buffer::FreeFunction> g_free{&free};
} // namespace

// Null restores malloc or free. Storage is freed by the function set at that moment, so the pair
// has to be in place before a buffer allocates.
void Buffer::setAllocator(AllocateFunction allocate, FreeFunction release)
{
    g_allocate.store(allocate ? allocate : &malloc);
    g_free.store(release ? release : &free);
}

Buffer::Buffer() : m_write(nullptr), m_start(nullptr), m_storage(nullptr), m_capacity(0), m_external(0) {}

Buffer::Buffer(uint32_t size) : Buffer()
{
    // After a failed allocation the buffer stays empty with capacity 0.
    m_storage = static_cast<uint8_t*>(g_allocate.load()(size));
    if (m_storage)
    {
        m_start = m_storage;
        m_write = m_storage;
        m_capacity = size;
    }
}

Buffer::Buffer(uint32_t size, void* storage)
    : m_write(static_cast<uint8_t*>(storage)), m_start(static_cast<uint8_t*>(storage)),
      m_storage(static_cast<uint8_t*>(storage)), m_capacity(size), m_external(1)
{
}

Buffer::~Buffer()
{
    release();
}

// The size must not be below the filled length; both callers see to it. When the allocation fails,
// the old content stays untouched.
bool Buffer::replace(uint32_t size)
{
    uint8_t* storage = static_cast<uint8_t*>(g_allocate.load()(size));
    if (!storage)
    {
        COMM_ERROR("[communication::Buffer::reserve] ERROR: can not allocate %d bytes of memory",
                   static_cast<int>(size));
        return false;
    }
    const uint32_t filled = length();
    if (filled)
    {
        memcpy(storage, m_start, filled);
    }
    if (m_storage)
    {
        g_free.load()(m_storage);
    }
    m_storage = storage;
    m_start = storage;
    m_write = storage + filled;
    m_capacity = size;
    return true;
}

bool Buffer::setCapacity(uint32_t size)
{
    const uint32_t filled = length();
    if (size == filled)
    {
        return true;
    }
    if (m_external || size < filled)
    {
        return false;
    }
    return replace(size);
}

bool Buffer::reserve(uint32_t extra)
{
    const uint32_t filled = length();
    if (m_capacity - filled >= extra)
    {
        return true;
    }
    // The second test keeps filled + extra from overflowing. With 10 of 16 bytes filled, 6 more
    // fit, while 7 more lead to a new block of exactly 17.
    if (m_external || extra > UINT32_MAX - filled)
    {
        return false;
    }
    return replace(filled + extra);
}

bool Buffer::append(const void* data, uint32_t size)
{
    if (!reserve(size))
    {
        return false;
    }
    if (size)
    {
        memcpy(m_write, data, size);
        m_write += size;
    }
    return true;
}

void Buffer::release()
{
    if (m_external)
    {
        return;
    }
    if (m_storage)
    {
        g_free.load()(m_storage);
    }
    m_write = nullptr;
    m_start = nullptr;
    m_storage = nullptr;
    m_capacity = 0;
}

} // namespace communication
