// Memory figures from /proc/meminfo and the C library's mapping from
// /proc/self/maps.
#include <model/ZyMemoryInfo.hpp>

#include <cstdio>
#include <cstring>

namespace
{
// The value of one /proc/meminfo field in bytes; -1 when it is missing.
std::int64_t meminfoBytes(char const* field)
{
    std::FILE* const f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr)
    {
        return -1;
    }
    std::size_t const length = std::strlen(field);
    std::int64_t result = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
    {
        unsigned long long kB = 0;
        if (std::strncmp(line, field, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%llu", &kB) == 1)
        {
            result = static_cast<std::int64_t>(kB) * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}
} // namespace

std::int64_t CZyMemoryInfo::getFreeBytes() const
{
    return meminfoBytes("MemAvailable");
}

std::int64_t CZyMemoryInfo::getTotalRAM() const
{
    return meminfoBytes("MemTotal");
}

bool haveDynamicLibc()
{
    std::FILE* const f = std::fopen("/proc/self/maps", "re");
    if (f == nullptr)
    {
        return false;
    }
    bool found = false;
    // A longer line is read in pieces; the C library's path is far shorter.
    char line[1100];
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
    {
        found = std::strstr(line, "/libc.so") != nullptr;
    }
    std::fclose(f);
    return found;
}
