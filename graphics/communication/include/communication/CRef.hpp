// A reference-counted owner of one object (an array when IsArray is set).
// The count is not locked: a CRef shared between threads is used under its
// owner's lock.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

namespace communication
{

template <typename T, bool IsArray = false> class CRef
{
public:
    CRef() = default;
    // Takes the object; the count starts at 1. A count that cannot be
    // allocated leaves the CRef empty and deletes the object.
    explicit CRef(T* pointer)
    {
        if (!pointer)
        {
            return;
        }
        m_count = new (std::nothrow) uint32_t(1);
        if (!m_count)
        {
            destroy(pointer);
            return;
        }
        m_pointer = pointer;
    }
    CRef(const CRef& other) : m_pointer(other.m_pointer), m_count(other.m_count)
    {
        if (m_count)
        {
            ++*m_count;
        }
    }
    CRef& operator=(const CRef& other)
    {
        if (this != &other)
        {
            CRef copy(other);
            release();
            std::swap(m_pointer, copy.m_pointer);
            std::swap(m_count, copy.m_count);
        }
        return *this;
    }
    ~CRef() { release(); }

    // Drops this reference; the last one deletes the object.
    void release()
    {
        if (!m_pointer)
        {
            return;
        }
        if (--*m_count == 0)
        {
            destroy(m_pointer);
            delete m_count;
        }
        m_pointer = nullptr;
        m_count = nullptr;
    }

    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    T& operator*() const { return *m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    uint32_t useCount() const { return m_count ? *m_count : 0; }

private:
    static void destroy(T* pointer)
    {
        if (IsArray)
        {
            delete[] pointer;
        }
        else
        {
            delete pointer;
        }
    }

    T* m_pointer = nullptr;
    uint32_t* m_count = nullptr;
};

} // namespace communication
