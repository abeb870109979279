#ifndef SWDL_PACK_SWDLPACKWRITER_HPP
#define SWDL_PACK_SWDLPACKWRITER_HPP

// The container form that swdl-pack writes: a 9-byte header (TypeID u8,
// ModuleID u16, Length u32, Blockcnt u16, little-endian), the payload and,
// with crc, the CRC-32 of header and payload.
#include <cstddef>
#include <cstdint>
#include <string>

namespace swdlpack
{
void putLE(std::string& out, std::uint64_t value, int bytes);
std::string container(int type, unsigned module, unsigned blocks, char const* data, std::size_t n, bool crc);
} // namespace swdlpack

#endif
