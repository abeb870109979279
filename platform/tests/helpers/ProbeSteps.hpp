// The step arguments and output lines of the scripted probes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace probesteps
{

inline std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> v;
    size_t p = 0;
    for (;;)
    {
        size_t q = s.find(sep, p);
        v.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            break;
        p = q + 1;
    }
    return v;
}

// One line on stdout, flushed at once (the test reads it while we run).
inline void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void out(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
}

// Argument i as a number (decimal, 0x hex), def when absent or empty.
inline long num(const std::vector<std::string>& a, size_t i, long def = 0)
{
    return i < a.size() && !a[i].empty() ? strtol(a[i].c_str(), nullptr, 0) : def;
}

} // namespace probesteps
