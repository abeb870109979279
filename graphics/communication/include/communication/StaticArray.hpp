// N elements and a size, no allocation. StaticArray<char, N> holds a text
// terminated inside its buffer.
#pragma once

#include <cstdint>
#include <cstring>

namespace communication
{

template <typename T, uint32_t N, bool Flag = false> class StaticArray
{
public:
    static constexpr uint32_t kCapacity = N;

    StaticArray() : m_size(0) {}

    bool push(const T& value)
    {
        if (m_size >= N)
        {
            return false;
        }
        m_data[m_size++] = value;
        return true;
    }
    void clear() { m_size = 0; }

    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return N; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](uint32_t index) { return m_data[index]; }
    const T& operator[](uint32_t index) const { return m_data[index]; }

private:
    T m_data[N];
    uint32_t m_size;
};

// The text form: the buffer always holds a terminated text.
template <uint32_t N, bool Flag> class StaticArray<char, N, Flag>
{
    static_assert(N > 0, "a text needs room for its terminator");

public:
    static constexpr uint32_t kCapacity = N;

    StaticArray() : m_size(0) { m_data[0] = '\0'; }
    explicit StaticArray(const char* text) : StaticArray() { assign(text); }

    // Copies text, cut to N - 1 characters; false when it was cut.
    bool assign(const char* text)
    {
        const size_t len = text ? strnlen(text, N) : 0;
        const bool fits = len < N;
        m_size = static_cast<uint32_t>(fits ? len : N - 1);
        memcpy(m_data, text ? text : "", m_size);
        m_data[m_size] = '\0';
        return fits;
    }
    void clear() { assign(""); }

    const char* c_str() const { return m_data; }
    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return N; }

private:
    char m_data[N];
    uint32_t m_size;
};

} // namespace communication
