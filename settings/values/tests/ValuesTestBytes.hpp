// Byte vectors to and from CZyBuffer, for the value tests.
#pragma once

#include <corekit/ZyBuffer.hpp>

#include <cstdint>
#include <vector>

inline CZyBuffer toCZyBuffer(const std::vector<uint8_t>& b)
{
    CZyBuffer out(static_cast<unsigned>(b.size()));
    if (!b.empty())
        out.copyTo(b.data(), static_cast<unsigned>(b.size()), 0);
    return out;
}

inline std::vector<uint8_t> fromCZyBuffer(const CZyBuffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}
