// Texts of the drive handler's records: a fixed field holds its text up to
// the first zero byte or its whole width, never more.
#pragma once

#include <corekit/ZyString.hpp>

#include <cstddef>
#include <cstring>

namespace discctl
{
inline CZyString recordText(const char* field, std::size_t width)
{
    return CZyString(field, static_cast<unsigned>(width));
}

template <std::size_t N> CZyString recordText(const char (&field)[N])
{
    return recordText(field, N);
}

template <std::size_t N> CZyString recordText(const unsigned char (&field)[N])
{
    return recordText(reinterpret_cast<const char*>(field), N);
}
} // namespace discctl
