// A fixed ring of N elements between border words. Damage is reported and
// refuses the operation; the process goes on.
#pragma once

#include <communication/Logging.h>

#include <cstdint>
#include <utility>

namespace communication
{

template <typename T, uint32_t N, bool Flag = false> class StaticQueue
{
    static_assert(N > 0, "a queue holds at least one element");

public:
    static constexpr uint32_t kCapacity = N;

    StaticQueue() : m_border0(N), m_border1(N), m_begin(0), m_end(0), m_full(0), m_pad{}, m_border2(N) {}

    bool check(int line) const
    {
        // begin is an index as much as end: a damaged one must not be used.
        if (m_border0 == N && m_border1 == N && m_border2 == N && m_begin < N && m_end < N)
        {
            return true;
        }
        COMM_ERROR("[communication::StaticQueue:%d] ERROR: @ 0x%p border0 = %lu, border1 = %lu, border2 = %lu,"
                   "capa = %d, begin = %lu, end = %lu",
                   line, static_cast<const void*>(this), static_cast<unsigned long>(m_border0),
                   static_cast<unsigned long>(m_border1), static_cast<unsigned long>(m_border2), static_cast<int>(N),
                   static_cast<unsigned long>(m_begin), static_cast<unsigned long>(m_end));
        return false;
    }

    bool push(const T& value)
    {
        if (m_full)
        {
            check(178);
            return false;
        }
        // end is checked before it is used as an index.
        if (!check(185))
        {
            return false;
        }
        m_data[m_end] = value;
        m_end = (m_end + 1) % N;
        if (m_end == m_begin)
        {
            m_full = 1;
        }
        return check(185);
    }

    // The oldest element, null when empty or damaged; valid until the next push.
    T* pop()
    {
        if (!check(235) || empty())
        {
            return nullptr;
        }
        T* value = &m_data[m_begin];
        m_full = 0;
        m_begin = (m_begin + 1) % N;
        if (m_begin == m_end)
        {
            m_begin = 0;
            m_end = 0;
        }
        return check(243) ? value : nullptr;
    }

    // Removes every element equal to value; the others keep their order.
    bool remove(const T& value)
    {
        if (!check(192))
        {
            return false;
        }
        const uint32_t held = size();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < held; ++i)
        {
            const uint32_t from = (m_begin + i) % N;
            if (m_data[from] == value)
            {
                continue;
            }
            const uint32_t to = (m_begin + kept) % N;
            if (to != from)
            {
                m_data[to] = m_data[from];
            }
            ++kept;
        }
        if (kept < held)
        {
            m_end = (m_begin + kept) % N;
            m_full = 0;
        }
        return check(228);
    }

    // The first contiguous run of held elements: [begin, end) when they do not
    // wrap, [begin, N) when they do or the queue is full; empty at element 0.
    std::pair<T*, T*> iterator1()
    {
        if (!check(198) || empty())
        {
            return {m_data, m_data};
        }
        if (m_begin < m_end)
        {
            return {m_data + m_begin, m_data + m_end};
        }
        return {m_data + m_begin, m_data + N};
    }

    bool empty() const { return m_begin == m_end && !m_full; }
    bool full() const { return m_full != 0; }
    uint32_t size() const { return m_full ? N : (m_end + N - m_begin) % N; }
    uint32_t capacity() const { return N; }
    uint32_t begin() const { return m_begin; }
    uint32_t end() const { return m_end; }

private:
    uint32_t m_border0;
    T m_data[N];
    uint32_t m_border1;
    uint32_t m_begin;
    uint32_t m_end;
    uint8_t m_full;
    uint8_t m_pad[3];
    uint32_t m_border2;
};

} // namespace communication
