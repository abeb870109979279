/* heapstat: the allocator statistics that other processes' libraries
 * export, found through the dynamic symbol tables of the objects each
 * process has mapped and read from its memory. */
#ifndef HEAPSTAT_H
#define HEAPSTAT_H

#ifdef __cplusplus
extern "C"
{
#endif

/* What a -d word selects. */
#define HEAPSTAT_VERBOSE 0x01
#define HEAPSTAT_STATS 0x02
#define HEAPSTAT_ARENA 0x04
#define HEAPSTAT_BINS 0x08
#define HEAPSTAT_BANDS 0x10

/* Caps of the counts read from a target. */
#define HEAPSTAT_MAX_BINS 4096u

    struct heapstat_proc_sym; /* the symbol tables of one process */

    /* Appends the comma-separated pids or names of list to the process
     * list; wait: names not yet running stay (-P). The entries now listed. */
    int parse_process_input_list(const char* list, int wait);
    /* One snapshot of every listed process: 0, or 1 when it ended early. */
    int snapshot(void);
    void free_data(void);
    void free_procSym(struct heapstat_proc_sym* tables);

#ifdef __cplusplus
}
#endif
#endif
