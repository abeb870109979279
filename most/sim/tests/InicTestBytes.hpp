// Hex text of INIC frames for the tests, upper case.
#pragma once

#include <most/sim/InicFrames.hpp>

#include <string>

inline inic::Bytes inicFrame(const std::string& hex)
{
    inic::Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string inicHex(const inic::Bytes& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b)
        s += std::string{d[c >> 4], d[c & 15]};
    return s;
}
