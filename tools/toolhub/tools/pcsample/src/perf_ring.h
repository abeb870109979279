/* The records of a perf event's ring buffer. */
#ifndef TOOLHUB_PERF_RING_H
#define TOOLHUB_PERF_RING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* The body of one sample (the bytes after its header). 0 to go on,
     * else the walk stops there. */
    typedef int (*perf_ring_fn)(const unsigned char* body, size_t size, void* context);

    /* Walks the records written since the last walk of the ring mapped at
     * base (its control page first), hands each sample to fn and gives the
     * space back. A record that claims more than was written ends it. */
    void perf_ring_walk(void* base, perf_ring_fn fn, void* context);

#ifdef __cplusplus
}
#endif
#endif
