// Test-only: reads the records of a console model and takes ConsoleXfer's
// packets apart, field by field at their fixed offsets.
#pragma once

#include <plat/fd.h>

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace consolesim
{
struct Packet
{
    std::string tag;
    unsigned version = 0;
    std::uint32_t flags = 0;
    std::uint32_t transferId = 0;
    std::uint32_t pid = 0;
    std::uint32_t checksum = 0;
    std::uint32_t dataLength = 0;
    // First packet only.
    std::uint64_t mtimeMs = 0;
    std::uint32_t reserved = 0;
    std::uint32_t nameLength = 0;
    std::string name;
    std::string data;
};

inline std::uint32_t le32(std::string const& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
    {
        v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// False when the record is not a whole packet.
inline bool parsePacket(std::string const& r, Packet* p)
{
    if (r.size() < 24)
    {
        return false;
    }
    p->tag = r.substr(0, 3);
    p->version = static_cast<std::uint8_t>(r[3]);
    p->flags = le32(r, 4);
    p->transferId = le32(r, 8);
    p->pid = le32(r, 12);
    p->checksum = le32(r, 16);
    p->dataLength = le32(r, 20);
    std::size_t at = 24;
    if ((p->flags & 2u) != 0)
    {
        if (r.size() < 40)
        {
            return false;
        }
        p->mtimeMs = le32(r, 24) | static_cast<std::uint64_t>(le32(r, 28)) << 32;
        p->reserved = le32(r, 32);
        p->nameLength = le32(r, 36);
        if (p->nameLength == 0 || r.size() < 40 + p->nameLength)
        {
            return false;
        }
        p->name = r.substr(40, p->nameLength - 1);
        at = 40 + p->nameLength;
    }
    if (r.size() != at + p->dataLength)
    {
        return false;
    }
    p->data = r.substr(at);
    return true;
}

// Every record the console holds now, oldest first.
inline std::vector<std::string> readRecords(std::string const& path)
{
    std::vector<std::string> out;
    int const fd = plat_open(path.c_str(), O_RDONLY);
    if (fd < 0)
    {
        return out;
    }
    std::vector<char> buf((1u << 20) + 64);
    for (;;)
    {
        ssize_t const n = plat_read(fd, buf.data(), buf.size());
        if (n <= 0)
        {
            break;
        }
        out.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
    plat_close(fd);
    return out;
}
} // namespace consolesim
