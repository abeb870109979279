/* A command started held before its first instruction, for the tools that
 * reach into running code. */
#ifndef TOOLHUB_HELD_START_H
#define TOOLHUB_HELD_START_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        HELD_STOP = 0, /* the child stops itself (SIGSTOP) before its exec */
        HELD_TRACE = 1 /* the child asks to be traced and is held at its exec stop */
    };

    /* Forks words[0] (PATH search) with the descriptors 0-2 only, no signal
     * blocked and no fork handler run in the child. Its pid, or -1 with
     * errno. *report: a pipe that gives the exec's errno, or ends once the
     * exec worked; the caller closes it. */
    pid_t held_start(char* const* words, int how, int* report);

#ifdef __cplusplus
}
#endif
#endif
