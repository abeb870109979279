// The text of the NAL test programs: hex bytes and whole output lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

inline std::string hex(const uint8_t* d, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i)
    {
        snprintf(b, sizeof b, "%02X", d[i]);
        s += b;
    }
    return s;
}

// One line of stdout, whole even when threads print.
inline void line(const std::string& text)
{
    static std::mutex out;
    std::lock_guard<std::mutex> g(out);
    printf("%s\n", text.c_str());
    fflush(stdout);
}

inline std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Reads what fd has and hands on each whole line (pending keeps the rest);
// false at its end.
inline bool readLines(int fd, std::string& pending, const std::function<void(const std::string&)>& each)
{
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    pending.append(buf, size_t(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos)
    {
        each(pending.substr(0, nl));
        pending.erase(0, nl + 1);
    }
    return true;
}
