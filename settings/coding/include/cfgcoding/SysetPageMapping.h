/* The coding mapping between layout versions: an item id of the layout an
 * application was built for, turned into the id of the same coding function
 * in the layout the page holds. The mapped getters themselves are declared
 * with the page reader (<cfgpage/SysetPageGet.h>); they work on the reader's
 * current image and take its unlocked getters from the loading process. */
#ifndef CFGCODING_SYSETPAGEMAPPING_H
#define CFGCODING_SYSETPAGEMAPPING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* The id in the stored layout, or 0xFFFFFFFF when that layout lacks the
     * function; majors other than 3, 4 and 6 map nothing. */
    uint32_t SysetPageGet_mapCbItemId(uint32_t requestedMajor, uint32_t storedMajor, uint32_t id);

#ifdef __cplusplus
}
#endif
#endif
