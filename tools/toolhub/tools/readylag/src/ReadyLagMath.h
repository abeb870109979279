/* The readylag figures: a measurement's latency and its warning line. */
#ifndef READYLAG_MATH_H
#define READYLAG_MATH_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* One check thread's entry, also the message it sends (five int32). */
typedef struct readylag_entry
{
    int32_t delay;
    int32_t warning;
    int32_t priority;
    int32_t latency;
    int32_t partition;
} readylag_entry;

/* ms the sleep of delay ms between t1 and t2 took beyond its delay. */
int readylag_latency(const struct timespec* t1, const struct timespec* t2, int delay);

/* The warning line of e at the monotonic time now, into buf; 0 when e's
 * latency is below its threshold (no line). */
int readylag_warning(char* buf, size_t size, const struct timespec* now, const readylag_entry* e);

/* The least delay at this clock period. */
int readylag_min_delay(uint32_t period_ns);

#endif
