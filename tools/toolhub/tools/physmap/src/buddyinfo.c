#include "buddyinfo.h"

#include <stdlib.h>
#include <string.h>

/* the kernel's largest order is well below this */
#define PHYSMAP_MAX_ORDER 64

int physmap_largest_block(const char* text, uint64_t page_size, uint64_t* bytes)
{
    int found = 0;
    uint64_t best = 0;
    for (const char* line = text; line && *line;)
    {
        const char* end = strchr(line, '\n');
        const char* next = end ? end + 1 : NULL;
        if (!end)
            end = line + strlen(line);
        const char* z = strstr(line, "zone");
        if (z && z < end)
        {
            const char* p = z + 4;
            while (p < end && (*p == ' ' || *p == '\t'))
                ++p;
            const char* name = p;
            while (p < end && *p != ' ' && *p != '\t')
                ++p;
            const size_t n = (size_t)(p - name);
            if ((n == 3 && strncmp(name, "DMA", 3) == 0) || (n == 5 && strncmp(name, "DMA32", 5) == 0))
            {
                found = 1;
                for (int order = 0; order < PHYSMAP_MAX_ORDER && p < end; ++order)
                {
                    char* after;
                    const unsigned long long count = strtoull(p, &after, 10);
                    if (after == p || after > end)
                        break;
                    if (count > 0 && (page_size << order) > best)
                        best = page_size << order;
                    p = after;
                }
            }
        }
        line = next;
    }
    if (!found)
        return -1;
    *bytes = best;
    return 0;
}
