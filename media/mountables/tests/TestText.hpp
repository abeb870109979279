// The tests' view of a framework string.
#pragma once

#include <corekit/ZyString.hpp>

#include <string>

namespace mountablestest
{
inline std::string str(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getLength());
}
} // namespace mountablestest
