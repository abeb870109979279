#include "DevImages.hpp"

#include <plat/syspath.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace mediasim
{

namespace
{
int moveImage(const std::string& from, const std::string& to)
{
    makeDirs(to);
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}
} // namespace

void makeDirs(const std::string& file)
{
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
        mkdir(file.substr(0, at).c_str(), 0755);
}

int moveImageAside(const std::string& devicePath, const std::string& keptDir)
{
    return moveImage(plat_system_path(devicePath), plat_system_path(keptDir + devicePath));
}

int moveImageBack(const std::string& devicePath, const std::string& keptDir)
{
    return moveImage(plat_system_path(keptDir + devicePath), plat_system_path(devicePath));
}

} // namespace mediasim
