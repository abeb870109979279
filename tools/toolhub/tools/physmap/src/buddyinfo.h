/* The largest free physically contiguous block below 4 GB, from the
 * kernel's free lists per zone and order. */
#ifndef PHYSMAP_BUDDYINFO_H
#define PHYSMAP_BUDDYINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Over the DMA and DMA32 zones of a "/proc/buddyinfo" text: the largest
     * order with a free block, times page_size, in *bytes (0 when all are
     * empty). 0, or -1 when the text has neither zone. */
    int physmap_largest_block(const char* text, uint64_t page_size, uint64_t* bytes);

#ifdef __cplusplus
}
#endif
#endif
