// The node's free memory: a world file overrides the machine's figure.
#include <plat/freemem.h>

#include "plat_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// A whole line of decimal digits (trailing blanks allowed); false otherwise.
bool parseDecimal(const char* text, uint64_t& value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    // strtoull would accept a sign and turn "-1" into a huge value, so the first character must be
    // a digit.
    if (*text < '0' || *text > '9')
        return false;
    // strtoull reports overflow only through errno, so an old value must not remain.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end != '\0')
        return false;
    value = v;
    return true;
}

// Gives 0 when the file or the line is missing. The figure is in units of 1024 bytes: 2048 kB
// becomes 2097152.
uint64_t fromMeminfo()
{
    FILE* f = fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    char line[256];
    uint64_t result = 0;
    while (fgets(line, sizeof line, f))
    {
        unsigned long long kb = 0;
        if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
        {
            result = uint64_t(kb) * 1024u;
            break;
        }
    }
    fclose(f);
    return result;
}
} // namespace

extern "C" uint64_t plat_free_memory(void)
{
    const char* node = plat__node_dir(0);
    if (node)
    {
        const std::string path = std::string(node) + "/free-memory";
        if (FILE* f = fopen(path.c_str(), "re"))
        {
            char text[64] = {};
            const size_t n = fread(text, 1, sizeof text - 1, f);
            fclose(f);
            text[n] = '\0';
            uint64_t value = 0;
            // An override file that opens is final: unreadable content gives 0 and does not fall
            // back to the machine's figure.
            return parseDecimal(text, value) ? value : 0;
        }
    }
    return fromMeminfo();
}
