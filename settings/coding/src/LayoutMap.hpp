// The generated rows of the coding layout map, sorted by requested major,
// stored major and item id.
#pragma once

#include <cstdint>

namespace cfgcoding
{
struct SLayoutRow
{
    uint8_t requested;
    uint8_t stored;
    uint32_t id;
    uint32_t mapped; // 0xFFFFFFFF: no counterpart
};

extern const SLayoutRow kLayoutRows[];
extern const unsigned kLayoutRowCount;
} // namespace cfgcoding
