// Small builders of the menu's values for the tests.
#pragma once

#include <interfaces/DSYSEngineeringTypes.hpp>

#include <initializer_list>
#include <string>

namespace engtest
{
// Builds string vectors and widgets in one expression for use in test tables, and cuts the last
// component from a path.
inline DSYSEngineeringTypes::StringVector strings(std::initializer_list<char const*> texts)
{
    DSYSEngineeringTypes::StringVector v;
    for (char const* t : texts)
    {
        v.push_back(CZyString(t));
    }
    return v;
}

// W needs the five members set here. What is particular to a widget, such as on or entries, is
// left to the caller.
template <class W>
W widgetOf(int id, char const* label, DSYSEngineeringTypes::Mode mode, unsigned a1 = 0, unsigned a2 = 0)
{
    W w;
    w.id = id;
    w.label = label;
    w.attr1 = a1;
    w.attr2 = a2;
    w.mode = mode;
    return w;
}

inline std::string leafOf(std::string const& path)
{
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so "A" gives "A". "/A/X" gives
    // "X", and "/" gives an empty string.
    return path.substr(path.rfind('/') + 1u);
}
} // namespace engtest
