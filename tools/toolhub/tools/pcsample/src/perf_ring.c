/*
 * Reads a mapped perf ring from data_tail up to data_head and passes the body of each sample,
 * copied out of the ring, to a callback. The acquire load of the head makes the records visible
 * before they are read; the release store of the tail gives them back only after that.
 */
#include "perf_ring.h"

#include <linux/perf_event.h>
#include <stdint.h>

void perf_ring_walk(void* base, perf_ring_fn fn, void* context)
{
    struct perf_event_mmap_page* meta = (struct perf_event_mmap_page*)base;
    const uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    const uint64_t size = meta->data_size;
    const unsigned char* data = (const unsigned char*)base + meta->data_offset;
    uint64_t tail = meta->data_tail;
    while (tail + sizeof(struct perf_event_header) <= head)
    {
        struct perf_event_header h;
        unsigned char rec[64];
        for (size_t i = 0; i < sizeof h; ++i)
            ((unsigned char*)&h)[i] = data[(tail + i) % size];
        if (h.size < sizeof h || tail + h.size > head)
            break;
        /* Other record types and samples over 64 bytes are passed over but still consumed. */
        if (h.type == PERF_RECORD_SAMPLE && h.size <= sizeof rec)
        {
            /* a record may wrap around the ring's end */
            for (size_t i = 0; i < h.size; ++i)
                rec[i] = data[(tail + i) % size];
            if (fn(rec + sizeof h, h.size - sizeof h, context) != 0)
            {
                /* The record that stopped the walk counts as consumed too. */
                tail += h.size;
                break;
            }
        }
        tail += h.size;
    }
    __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
}
