// What the bridge's process tests share: the lines of a process they wait for.
#pragma once

#include "LinedProcess.hpp"

#include <string>

namespace bridgetest
{
// The next line with the prefix that holds the text; "" when none came.
inline std::string nextWith(mosttools::CLined& p, std::string const& prefix, std::string const& text)
{
    for (;;)
    {
        std::string const l = p.next(prefix);
        if (l.empty() || l.find(text) != std::string::npos)
            return l;
    }
}
} // namespace bridgetest
