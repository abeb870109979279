/* liballoccount's own entry points beside the replaced allocator. */
#ifndef ALLOCCOUNT_H
#define ALLOCCOUNT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* The bytes the current mode counts for a slot (-1 in the modes without
     * counters and for a slot above 255), and for the calling thread. */
    int32_t alloccount_get_nbyte_for_tid(int tid);
    int32_t alloccount_get_nbytes(void);
    /* Writes the counters of the selected mode to toolhub (standard output
     * when toolhub's input device cannot be opened). */
    void dump_accounts(void);

#ifdef __cplusplus
}
#endif
#endif
