/* The descriptors of a process and what is behind each. */
#ifndef OPENFILES_H
#define OPENFILES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define OPENFILES_SIDE_CHANNEL 0x40000000
#define OPENFILES_TEXT_SIZE 512

    typedef struct openfiles_entry
    {
        int32_t coid;       /* the descriptor; OPENFILES_SIDE_CHANNEL set for a side channel */
        int32_t server_pid; /* the process at the other end, 0 for the kernel */
        int32_t info[2];
        char text[OPENFILES_TEXT_SIZE]; /* empty when unknown */
    } openfiles_entry;

    /* The entries of pid's descriptors (malloc'd, the caller frees them);
     * NULL with *count 0 when it has none or cannot be read. */
    openfiles_entry* fill_coid_info(int pid, int* count);

#ifdef __cplusplus
}
#endif
#endif
