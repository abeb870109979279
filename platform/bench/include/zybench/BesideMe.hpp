#pragma once

// Path of a program built beside the running benchmark (the daemons that
// benchmarks start), or the bare name when the own path cannot be read.

#include <climits>
#include <string>
#include <unistd.h>

namespace zybench
{
inline std::string besideMe(const char* name)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}
} // namespace zybench
