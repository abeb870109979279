/* The sampler's samples, taken from the perf rings once sampling is over. */
#ifndef PCSAMPLE_SAMPLES_H
#define PCSAMPLE_SAMPLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Takes the samples (IP, pid and tid, time) of process pid from the
     * rings mapped at bases (each its control page first), in the order they
     * were taken: the first capacity addresses go to buffer. The number of
     * the process's samples, or -1 when memory ran out. */
    long long pcsample_collect(int pid, void* const* bases, int nrings, uintptr_t* buffer, int capacity);

#ifdef __cplusplus
}
#endif
#endif
