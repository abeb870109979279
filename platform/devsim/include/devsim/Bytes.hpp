// Byte runs as the kit writes them: upper-case hex pairs, CRC-32 of long runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim
{

using Bytes = std::vector<uint8_t>;

// The largest transfer any device takes in one request.
constexpr size_t kMaxTransfer = 65536;

// "0A1B..." (upper case, no separators).
std::string toHex(const uint8_t* data, size_t n);
inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}
// Hex pairs (either case, no separators) to bytes; false for anything else.
bool fromHex(const std::string& text, Bytes& out);
// The value of one hex digit (either case), -1 for anything else.
int hexDigit(char c);
// Little-endian 32-bit words of records (devctl and pass-through fields).
inline uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// CRC-32 (IEEE 802.3, reflected, as zlib's crc32).
uint32_t crc32(const uint8_t* data, size_t n);

} // namespace devsim
