#pragma once

// Path of a program built beside the running benchmark (the daemons that
// benchmarks start), or the bare name when the own path cannot be read.

#include <climits>
#include <cstdlib>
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

// ZY_BIN_DIR, where the test kit finds the programs it starts, is the
// benchmark's own folder unless it is set.
inline void defaultBinDir()
{
    if (std::getenv("ZY_BIN_DIR") == nullptr)
    {
        std::string const me = besideMe("");
        if (!me.empty())
            setenv("ZY_BIN_DIR", me.substr(0, me.size() - 1).c_str(), 1);
    }
}
} // namespace zybench
