// A pointer between two guard words; damage stops the process.
#pragma once

#include <communication/Logging.h>

#include <csignal>
#include <cstdint>

namespace communication
{

template <typename T> class GuardedPtr
{
public:
    static constexpr uint32_t kGuard = 0xCFFEBABEu;

    GuardedPtr(T* pointer = nullptr) : m_guard1(kGuard), m_pointer(pointer), m_guard2(kGuard) {}
    GuardedPtr(const GuardedPtr& other) : m_guard1(kGuard), m_pointer(other.m_pointer), m_guard2(kGuard) {}
    GuardedPtr& operator=(const GuardedPtr& other)
    {
        check(148);
        m_pointer = other.m_pointer;
        return *this;
    }

    bool check(int line) const
    {
        if (m_guard1 != kGuard)
        {
            COMM_ERROR("[communication::GuardedPtr:%d] ERROR: pointer is corrupted, upper bound is bad", line);
            raise(SIGSEGV);
            return false;
        }
        if (m_guard2 != m_guard1)
        {
            COMM_ERROR("[communication::GuardedPtr:%d] ERROR: pointer is corrupted, lower bound is bad", line);
            raise(SIGSEGV);
            return false;
        }
        return true;
    }

    explicit operator bool() const { return check(76) && m_pointer != nullptr; }
    T* operator->() const
    {
        check(173);
        return m_pointer;
    }
    T& operator*() const
    {
        check(189);
        return *m_pointer;
    }
    T* get() const
    {
        check(173);
        return m_pointer;
    }

    bool operator==(const GuardedPtr& other) const { return m_pointer == other.m_pointer; }
    bool operator!=(const GuardedPtr& other) const { return m_pointer != other.m_pointer; }

private:
    uint32_t m_guard1;
    T* m_pointer;
    uint32_t m_guard2;
};

} // namespace communication
