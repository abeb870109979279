// Reads a PNG file back for tests: its chunks, with their CRCs checked, and
// the inflated image data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pngread
{

struct Chunk
{
    std::string type;
    std::vector<uint8_t> data;
    bool crcOk = false;
};

inline uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The chunks after the signature; empty when the signature is wrong.
inline std::vector<Chunk> chunks(const std::vector<uint8_t>& file)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Chunk> out;
    if (file.size() < 8 || !std::equal(sig, sig + 8, file.begin()))
        return out;
    for (size_t at = 8; at + 12 <= file.size();)
    {
        const uint32_t n = be32(&file[at]);
        if (at + 12 + n > file.size())
            break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.data.assign(file.begin() + long(at) + 8, file.begin() + long(at + 8 + n));
        const uLong crc = crc32(0L, &file[at + 4], 4 + n);
        c.crcOk = crc == be32(&file[at + 8 + n]);
        out.push_back(c);
        at += 12 + n;
    }
    return out;
}

// The IDAT chunks joined and inflated; empty when they do not inflate.
inline std::vector<uint8_t> inflated(const std::vector<Chunk>& cs)
{
    std::vector<uint8_t> z;
    for (const Chunk& c : cs)
        if (c.type == "IDAT")
            z.insert(z.end(), c.data.begin(), c.data.end());
    std::vector<uint8_t> out(1 << 16);
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return {};
    s.next_in = z.data();
    s.avail_in = uInt(z.size());
    size_t have = 0;
    int rc = Z_OK;
    while (rc == Z_OK)
    {
        if (have == out.size())
            out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = uInt(out.size() - have);
        rc = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END)
        return {};
    out.resize(have);
    return out;
}

} // namespace pngread
