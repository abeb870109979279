// A fixed array that keeps its capacity and size twice around its elements,
// so that a stray write is found at the next use. Damage stops the process.
#pragma once

#include <communication/Logging.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace communication
{

template <typename T, uint32_t N, bool Flag = false> class GuardedStaticArray
{
public:
    static constexpr uint32_t kCapacity = N;

    // A named array logs its creation.
    explicit GuardedStaticArray(const char* name = nullptr) : m_capa0(N), m_size0(0), m_size(0), m_capa(N)
    {
        if (name)
        {
            COMM_LOG("[communication::GuardedStaticArray] created %s@0x%p", name, static_cast<void*>(this));
        }
    }
    ~GuardedStaticArray()
    {
        check(160);
        COMM_LOG("[communication::GuardedStaticArray] destroyed %p", static_cast<void*>(this));
    }
    GuardedStaticArray(const GuardedStaticArray&) = delete;
    GuardedStaticArray& operator=(const GuardedStaticArray&) = delete;

    bool check(int line) const
    {
        if (m_capa0 == m_capa && m_size0 == m_size && m_size <= m_capa0 && m_capa0 == N)
        {
            return true;
        }
        COMM_ERROR("[communication::GuardedStaticArray:%d] ERROR: @ 0x%p capa0 = %lu, capa = %lu, size0 = %lu, "
                   "size = %lu",
                   line, static_cast<const void*>(this), static_cast<unsigned long>(m_capa0),
                   static_cast<unsigned long>(m_capa), static_cast<unsigned long>(m_size0),
                   static_cast<unsigned long>(m_size));
        raise(SIGSEGV);
        return false;
    }

    // [begin, end) over the valid elements; both null after a failed check.
    std::pair<T*, T*> iterator()
    {
        if (!check(198))
        {
            return {nullptr, nullptr};
        }
        return {m_data, m_data + m_size};
    }
    std::pair<const T*, const T*> iterator() const
    {
        if (!check(206))
        {
            return {nullptr, nullptr};
        }
        return {m_data, m_data + m_size};
    }

    // False without a message when the array is full.
    bool pushIfPossible(const T& value)
    {
        if (!check(275) || m_size >= N)
        {
            return false;
        }
        m_data[m_size] = value;
        ++m_size;
        ++m_size0;
        return check(280);
    }

    // Removes the element at position; the following ones move down.
    bool removeAt(const T* position)
    {
        if (!check(360))
        {
            return false;
        }
        const std::ptrdiff_t bytes = reinterpret_cast<const char*>(position) - reinterpret_cast<const char*>(m_data);
        const std::ptrdiff_t index = bytes / static_cast<std::ptrdiff_t>(sizeof(T));
        // A pointer before the first element or between two is as foreign as one past the end.
        if (bytes < 0 || bytes % static_cast<std::ptrdiff_t>(sizeof(T)) != 0 || index >= m_size)
        {
            COMM_ERROR("[communication::GuardedStaticArray::removeAt] ERROR: %p out of range : %d !< %lu",
                       static_cast<const void*>(this), static_cast<int>(index), static_cast<unsigned long>(m_size));
            return false;
        }
        for (uint32_t i = static_cast<uint32_t>(index); i + 1 < m_size; ++i)
        {
            m_data[i] = m_data[i + 1];
        }
        --m_size;
        --m_size0;
        return check(381);
    }

    void clear()
    {
        m_size = 0;
        m_size0 = 0;
    }

    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return N; }
    // The element at index, null when it is not valid or the array is damaged.
    T* at(uint32_t index) { return check(198) && index < m_size ? &m_data[index] : nullptr; }
    const T* at(uint32_t index) const { return check(206) && index < m_size ? &m_data[index] : nullptr; }

private:
    uint32_t m_capa0;
    uint32_t m_size0;
    T m_data[N];
    uint32_t m_size;
    uint32_t m_capa;
};

} // namespace communication
