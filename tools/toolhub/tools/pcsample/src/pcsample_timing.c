/*
 * Derives the expected number of samples from wait time and period, and reports at each option
 * whether it is too small, so the order of the options matters.
 */
#include "pcsample_timing.h"

#include <limits.h>

static int capacity(int wait_s, int period_us)
{
    if (period_us <= 0 || wait_s <= 0)
        return 0;
    /* In long long, since 2148 s in microseconds already exceeds an int. */
    const long long n = (long long)wait_s * 1000000LL / period_us;
    return n > INT_MAX ? INT_MAX : (int)n;
}

void pcsample_timing_init(pcsample_timing* t, int period_us)
{
    t->wait_s = 5;
    t->period_us = period_us;
    t->capacity = capacity(t->wait_s, t->period_us);
}

int pcsample_timing_apply(pcsample_timing* t, int option, int value)
{
    if (option == 'w')
        t->wait_s = value;
    else
        t->period_us = value;
    t->capacity = capacity(t->wait_s, t->period_us);
    return t->capacity < PCSAMPLE_MIN_CAPACITY ? -1 : 0;
}
