// Shared helpers of the client tests: parsing raw record streams.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tctest
{
// Splits a raw byte stream into records and lets a test pick fields out of a record body by
// offset. parse() walks the 8-byte headers and copies each body out; the accessors then use
// memcpy, so an offset needs no alignment and wider values take the host's byte order. A read that
// would pass the end of the body gives 0 or an empty string.
struct Record
{
    uint8_t kind = 0;
    uint8_t value = 0;
    uint16_t shortLength = 0;
    std::string body;

    uint32_t u32(size_t at) const
    {
        uint32_t v = 0;
        if (at + 4 <= body.size())
            memcpy(&v, body.data() + at, 4);
        return v;
    }
    uint16_t u16(size_t at) const
    {
        uint16_t v = 0;
        if (at + 2 <= body.size())
            memcpy(&v, body.data() + at, 2);
        return v;
    }
    uint8_t u8(size_t at) const { return at < body.size() ? static_cast<uint8_t>(body[at]) : 0; }
    // NUL-terminated text at an offset.
    std::string text(size_t at) const { return at < body.size() ? std::string(body.c_str() + at) : std::string(); }
};

inline std::vector<Record> parse(const std::string& bytes)
{
    std::vector<Record> out;
    size_t pos = 0;
    while (pos + 8 <= bytes.size())
    {
        Record r;
        r.kind = static_cast<uint8_t>(bytes[pos]);
        r.value = static_cast<uint8_t>(bytes[pos + 1]);
        memcpy(&r.shortLength, bytes.data() + pos + 2, 2);
        uint32_t length = 0;
        memcpy(&length, bytes.data() + pos + 4, 4);
        // A record cut off at the end is dropped and parsing stops there. With 20 bytes and a
        // first length of 4, the second header starts at 12 and is kept only if its length is 0.
        if (pos + 8 + length > bytes.size())
            break;
        r.body = bytes.substr(pos + 8, length);
        out.push_back(r);
        pos += 8 + length;
    }
    return out;
}

inline std::string readFile(const std::string& path)
{
    // A file that can't be opened yields an empty string, which parse() turns into no records.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<uint8_t> kinds(const std::vector<Record>& records)
{
    std::vector<uint8_t> k;
    for (const Record& r : records)
        k.push_back(r.kind);
    return k;
}
} // namespace tctest
