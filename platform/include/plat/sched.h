/* Adaptive partitions, read from the node's aps.conf: one line per partition,
 * "<name> [budget[%]]"; "System" is partition 0, the others follow in file
 * order. Membership of threads is kept in the node's shared state, so every
 * process of the node sees the same; budgets are reported, not enforced. */
#ifndef PLAT_SCHED_H
#define PLAT_SCHED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* The tools' scheduler command numbers map so: 200 QUERY_PARMS, 203 LOOKUP,
 * 204 QUERY_PARTITION, 205 JOIN_PARTITION, 207 PARTITION_STATS,
 * 209 MARK_CRITICAL, 210 CLEAR_CRITICAL, 212 QUERY_THREAD. */
#define PLAT_SCHED_APS_LOOKUP 1          /* plat_aps_lookup_parms */
#define PLAT_SCHED_APS_JOIN_PARTITION 2  /* plat_aps_join_parms */
#define PLAT_SCHED_APS_QUERY_PARMS 3     /* plat_aps_parms */
#define PLAT_SCHED_APS_QUERY_PARTITION 4 /* plat_aps_partition_info */
#define PLAT_SCHED_APS_QUERY_THREAD 5    /* plat_aps_thread_parms */
#define PLAT_SCHED_APS_MARK_CRITICAL 6   /* plat_aps_thread_parms */
#define PLAT_SCHED_APS_CLEAR_CRITICAL 7  /* plat_aps_thread_parms */
#define PLAT_SCHED_APS_PARTITION_STATS 8 /* plat_aps_partition_stats */

#define PLAT_APS_NAME_MAX 64

    struct plat_aps_lookup_parms
    {
        const char* name;
        int id; /* out */
    };
    /* pid 0 = caller's process; tid 0 = calling thread, -1 = whole process,
     * else a kernel thread id of that process (in the caller's own process
     * also an id of plat_thread_create that is no kernel id of it). */
    struct plat_aps_join_parms
    {
        int id;
        int pid;
        int tid;
    };
    struct plat_aps_parms
    {
        int num_partitions; /* out, System included */
    };
    struct plat_aps_partition_info
    {
        int id;
        char name[PLAT_APS_NAME_MAX]; /* out */
        int budget_percent;           /* out */
    };
    /* pid and tid as for a join (tid -1 is not a thread here). */
    struct plat_aps_thread_parms
    {
        int pid;
        int tid;
        int id;       /* out (QUERY_THREAD): the thread's partition */
        int critical; /* out (QUERY_THREAD): 1 when marked critical */
    };
    struct plat_aps_partition_stats
    {
        int id;
        int threads;          /* out: live member threads */
        uint64_t run_time_ns; /* out: their CPU time */
    };

    /* 0, or -1 with errno: EINVAL (bad command, record, id or name), ESRCH
     * (no such process or thread), ENOSPC (membership table full). */
    int plat_sched_ctl(int cmd, void* data, unsigned length);

    /* The node's tick period, as the tools' sampling period: 1 ms unless set,
     * from 10 us to 10 ms. Linux's own timer does not change. */
    struct plat_clockperiod
    {
        uint32_t nsec;
        int32_t fract;
    };
#define PLAT_CLOCK_PERIOD_DEFAULT_NS 1000000u
#define PLAT_CLOCK_PERIOD_MIN_NS 10000u
#define PLAT_CLOCK_PERIOD_MAX_NS 10000000u
    /* clock must be CLOCK_REALTIME or CLOCK_MONOTONIC; new may be null (query),
     * old may be null. 0, or -1 with errno EINVAL. */
    int plat_clock_period(int clock, const struct plat_clockperiod* new_period, struct plat_clockperiod* old_period);

#ifdef __cplusplus
}
#endif
#endif
