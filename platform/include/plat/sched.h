/* Adaptive partitions, read from the node's aps.conf ("System" is partition 0). */
#ifndef PLAT_SCHED_H
#define PLAT_SCHED_H
#ifdef __cplusplus
extern "C"
{
#endif

#define PLAT_SCHED_APS_LOOKUP 1
#define PLAT_SCHED_APS_JOIN_PARTITION 2

    struct plat_aps_lookup_parms
    {
        const char* name;
        int id; /* out */
    };
    struct plat_aps_join_parms
    {
        int id;
        int pid; /* 0 = caller's process */
        int tid; /* 0 = calling thread, -1 = whole process */
    };

    int plat_sched_ctl(int cmd, void* data, unsigned length);

#ifdef __cplusplus
}
#endif
#endif
