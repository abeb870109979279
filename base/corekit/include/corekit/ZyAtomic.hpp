#ifndef COREKIT_ZYATOMIC_HPP
#define COREKIT_ZYATOMIC_HPP

// Atomic operations on plain 32-bit counters that live inside shared blocks
// (string blocks, buffer blocks, pointer holders), whose byte layout is fixed.
#include <corekit/ZyTypes.hpp>

namespace ZyAtomic
{
inline tZyUInt32 get(tZyUInt32 const& value)
{
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

inline void set(tZyUInt32& value, tZyUInt32 newValue)
{
    __atomic_store_n(&value, newValue, __ATOMIC_RELEASE);
}

// Returns the new value.
inline tZyUInt32 increment(tZyUInt32& value)
{
    return __atomic_add_fetch(&value, 1u, __ATOMIC_RELAXED);
}

// Returns the new value.
inline tZyUInt32 decrement(tZyUInt32& value)
{
    return __atomic_sub_fetch(&value, 1u, __ATOMIC_ACQ_REL);
}

// Returns the new value.
inline tZyUInt32 add(tZyUInt32& value, tZyUInt32 delta)
{
    return __atomic_add_fetch(&value, delta, __ATOMIC_ACQ_REL);
}

// Returns the new value.
inline tZyUInt32 subtract(tZyUInt32& value, tZyUInt32 delta)
{
    return __atomic_sub_fetch(&value, delta, __ATOMIC_ACQ_REL);
}

// Subtracts 1; true while references remain (the new value is not 0).
inline bool testDecrement(tZyUInt32& value)
{
    return __atomic_sub_fetch(&value, 1u, __ATOMIC_ACQ_REL) != 0u;
}
} // namespace ZyAtomic

#endif
