// The container form of swdl-pack.
#include <swdl_pack/SwdlPackWriter.hpp>

#include <zlib.h>

namespace swdlpack
{
void putLE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::string container(int type, unsigned module, unsigned blocks, char const* data, std::size_t n, bool crc)
{
    std::string c;
    c.push_back(static_cast<char>(type));
    putLE(c, module, 2);
    putLE(c, n, 4);
    putLE(c, blocks, 2);
    c.append(data, n);
    if (crc)
    {
        uLong const v = ::crc32(0L, reinterpret_cast<Bytef const*>(c.data()), static_cast<uInt>(c.size()));
        putLE(c, v, 4);
    }
    return c;
}
} // namespace swdlpack
