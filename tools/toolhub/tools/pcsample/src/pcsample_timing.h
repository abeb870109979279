/* The sampler's wait time, clock period and buffer size: the size is
 * recomputed at each option that changes one of the two, from the values
 * known at that point. */
#ifndef PCSAMPLE_TIMING_H
#define PCSAMPLE_TIMING_H

#ifdef __cplusplus
extern "C"
{
#endif

#define PCSAMPLE_MIN_CAPACITY 100

    typedef struct pcsample_timing
    {
        int wait_s;    /* default 5 */
        int period_us; /* the clock period */
        int capacity;  /* samples expected: wait_s * 1000000 / period_us */
    } pcsample_timing;

    /* Defaults with the current clock period; the capacity is computed. */
    void pcsample_timing_init(pcsample_timing* t, int period_us);
    /* -w ('w') or -i ('i') with its value (above 0): 0, or -1 when the
     * capacity it gives is below PCSAMPLE_MIN_CAPACITY (kept in t). */
    int pcsample_timing_apply(pcsample_timing* t, int option, int value);

#ifdef __cplusplus
}
#endif
#endif
