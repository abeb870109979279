/* The active-thread tracker's view of "/proc" where no perf event on the
 * first processor is permitted: a thread's "stat" fields, and the threads
 * in state R that last ran on processor 0. */
#ifndef PROCWATCH_SCAN_H
#define PROCWATCH_SCAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct procwatch_running
    {
        int pid, tid; /* 0 and 0: the idle thread */
        uint64_t pc;
    } procwatch_running;

    /* Field n (from 1) of a "stat" line, as a number (the name in
     * parentheses may hold blanks); -1 when missing or not a number. */
    long long procwatch_stat_field(const char* line, int n);
    /* Field 3, the state letter; 0 when missing. */
    char procwatch_stat_state(const char* line);
    /* "/proc/<pid>/task/<tid>/stat" into buf: 0, or -1. */
    int procwatch_read_stat(int pid, int tid, char* buf, size_t size);
    /* A thread of process pid other than self in state R whose last
     * processor ("stat" field 39) is 0: 0 with *r filled, or -1. */
    int procwatch_scan_process(int pid, int self, procwatch_running* r);

#ifdef __cplusplus
}
#endif
#endif
