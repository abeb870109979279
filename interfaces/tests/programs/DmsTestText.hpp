// Texts and byte blocks of the interfaces' test programs and tests.
#pragma once

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyString.hpp>

#include <string>

namespace dmstest
{
inline std::string text(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getSize());
}

inline std::string text(CZyBuffer const& b)
{
    return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

inline CZyBuffer bytes(std::string const& t)
{
    CZyBuffer b(static_cast<unsigned>(t.size()));
    if (!t.empty())
    {
        b.copyTo(t.data(), static_cast<unsigned>(t.size()), 0);
    }
    return b;
}
} // namespace dmstest
