/* The node's free memory: the stand-in for the size that QNX reports for
 * "/proc". */
#ifndef PLAT_FREEMEM_H
#define PLAT_FREEMEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Free memory in bytes: the decimal figure of the world file
     * "<node dir>/free-memory" when that file exists (read again on every
     * call, so tests can set it), otherwise MemAvailable of /proc/meminfo.
     * 0 when it cannot be stated (an unreadable or malformed figure). */
    uint64_t plat_free_memory(void);

#ifdef __cplusplus
}
#endif

#endif
