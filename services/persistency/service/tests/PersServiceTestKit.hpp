// What the service's tests share: bytes from hex text, directories, and a
// persistency file written out by hand.
#pragma once

#include "../../tests/helpers/PersHelper.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

// Every missing directory of the path.
inline void svcMkdirs(std::string const& path)
{
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
}

// A file of version 3.0.0, which carries the fixed checksum a5 c5 00 03,
// with one data element: id, version 1.2.3, flag 0, the text.
inline std::string svcFile(unsigned char id, std::string const& text)
{
    std::string const records = persHex("01 00 00") + std::string(1, static_cast<char>(id)) +
                                persHex("00 00 00 01 00 02 00 03 00 00 00 03 00") + persHex("05 00 00") +
                                std::string(1, static_cast<char>(text.size())) + persHex("00 00 00") + text;
    std::string content = persHex("03 00 00 00 00 00");
    for (int i = 0; i < 30; ++i)
        content += persHex("12 34 56 78");
    content += records;
    std::uint32_t const length = static_cast<std::uint32_t>(content.size());
    return persHex("a5 c5 00 03") + std::string(reinterpret_cast<char const*>(&length), 4) + content;
}
