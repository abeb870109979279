// The kernel-trace tool's size arguments: parsing and the free-memory reserve.
#include "toolhub_builtin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

long long ktrace_parse_size(const char* text)
{
    if (!text || *text < '0' || *text > '9')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    if (errno)
        return -1;
    long long mul = 1;
    switch (*end)
    {
    case 'K':
    case 'k':
        mul = 1024;
        ++end;
        break;
    case 'M':
    case 'm':
        mul = 1024 * 1024;
        ++end;
        break;
    case 'G':
    case 'g':
        mul = 1024LL * 1024 * 1024;
        ++end;
        break;
    default:
        break;
    }
    if (*end || v > (1LL << 50) / mul)
        return -1;
    return v * mul;
}

int ktrace_reserve_size(long long trace, long long reserve, long long free_bytes, std::string& arg)
{
    if (free_bytes - trace >= reserve)
        return 0;
    const long long size = free_bytes - reserve;
    if (size < 512 * 1024)
        return -1;
    char b[48];
    if (size < 1024 * 1024)
        snprintf(b, sizeof b, "-S%lldK", size / 1024);
    else if (size < 1024LL * 1024 * 1024)
        snprintf(b, sizeof b, "-S%lldM", size / (1024 * 1024));
    else
        snprintf(b, sizeof b, "-S%lldG", size / (1024LL * 1024 * 1024));
    arg = b; // the whole text: a cut one would ask for another size
    return 1;
}
