// The 32-bit words of the slot pools: free-slot links and guard words. Slots
// need not be aligned for wider loads, so words are copied.
#pragma once

#include <cstdint>
#include <cstring>

namespace communication
{
namespace detail
{

inline uint32_t loadWord(const uint8_t* at)
{
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

inline void storeWord(uint8_t* at, uint32_t v)
{
    memcpy(at, &v, sizeof v);
}

} // namespace detail
} // namespace communication
