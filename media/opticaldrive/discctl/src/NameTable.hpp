// A value's name from a table indexed by the value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace discctl
{
template <std::size_t N> char const* nameOf(char const* const (&names)[N], std::uint32_t value, char const* other)
{
    return value < N ? names[value] : other;
}
} // namespace discctl
