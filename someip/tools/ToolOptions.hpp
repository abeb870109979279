// Option values of the SOME/IP tools.
#pragma once

#include <cstdlib>

namespace someip_tools
{

// A whole decimal, 0x hex or 0 octal number no greater than max.
inline bool number(const char* text, unsigned long max, unsigned long& out)
{
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return text[0] != '\0' && *end == '\0' && out <= max;
}

} // namespace someip_tools
