/* The process debugging functions of the breakpoint tool, on ptrace
 * (x86-64). The names and results are those of the procfs debug interface:
 * 0 or an error number unless stated. All calls come from one thread, the
 * tracer: ptrace binds the tracees to the thread that attached them.
 *
 * Every thread of the target is seized (new ones follow through
 * PTRACE_O_TRACECLONE). A breakpoint is an int3 written with
 * PTRACE_POKETEXT, the original byte kept; a hit stops all threads of the
 * process until the resume, which puts the byte back, single-steps the
 * thread over it and writes the int3 again. Only SIGTRAP stops are
 * reported (the trace set); other signals reach the process unchanged. */
#ifndef SIGCATCH_PROCFS_DBG_H
#define SIGCATCH_PROCFS_DBG_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define PDBG_MAX_THREADS 512
#define PDBG_MAX_BREAKS 64

/* run record flags */
#define _DEBUG_RUN_CLRSIG 0x001
#define _DEBUG_RUN_CLRFLT 0x002
#define _DEBUG_RUN_FAULT 0x010
#define _DEBUG_RUN_ARM 0x200

/* status flags */
#define _DEBUG_FLAG_STOPPED 0x001
#define _DEBUG_FLAG_ISTOP 0x002
#define _DEBUG_FLAG_TRACE_EXEC 0x100
#define _DEBUG_FLAG_TRACE_RD 0x200
#define _DEBUG_FLAG_TRACE_WR 0x400
#define _DEBUG_FLAG_TRACE_MODIFY 0x800

/* why a stop happened */
#define _DEBUG_WHY_REQUESTED 0x01
#define _DEBUG_WHY_SIGNALLED 0x02
#define _DEBUG_WHY_FAULTED 0x04
#define _DEBUG_WHY_TERMINATED 0x10

#define FLTBPT 1

    typedef struct procfs_run
    {
        uint32_t flags;
        sigset_t trace;
        uint64_t fault; /* bit n: fault n */
    } procfs_run;

    typedef struct procfs_status
    {
        int32_t pid;
        int32_t tid; /* the stopped thread */
        uint32_t flags;
        int32_t why;
        int32_t what; /* the signal, or the fault */
        uint64_t ip;  /* the breakpoint's address at a hit */
    } procfs_status;

    typedef struct pdbg_thread
    {
        pid_t tid;
        int stopped;
        int held; /* a stop taken while others were stopped, not yet handled */
        int held_status;
        int signal; /* to be delivered at the resume */
    } pdbg_thread;

    typedef struct pdbg_break
    {
        uint64_t address;
        unsigned char original;
        int inserted; /* 0: removed; kept to recognise a trap taken before */
    } pdbg_break;

    typedef struct procfs_dbg
    {
        int32_t pid;
        int _control_fd; /* "/proc/<pid>/mem", read and write */
        procfs_run run;
        int nthreads;
        pdbg_thread threads[PDBG_MAX_THREADS];
        int nbreaks;
        pdbg_break breaks[PDBG_MAX_BREAKS];
        int has_stop; /* a reported stop not yet resumed: all threads stopped */
        procfs_status stop;
        int terminated;
    } procfs_dbg;

    void procfs_dbg_init(procfs_dbg* ctx);
    /* Seizes every thread and stops them; SIGCONT then releases a held
     * start. -1 (errno set) when they cannot be stopped. */
    int procfs_attach(procfs_dbg* ctx, pid_t pid);
    /* As procfs_attach; the notification is the tracer's wait, event is
     * kept for the form. Errors as error numbers. */
    int procfs_attach_event(procfs_dbg* ctx, pid_t pid, const struct sigevent* event);
    /* Puts every original byte back and lets the process go. The result of
     * closing the descriptor. */
    int procfs_detach(procfs_dbg* ctx);
    /* The process's state without waiting: a stop of interest, or running
     * (flags 0). */
    int procfs_read_status(procfs_dbg* ctx, procfs_status* status);
    /* Blocks until the process has something to report (not taken): 0,
     * EINTR when a signal came, or an error number. */
    int procfs_wait_event(procfs_dbg* ctx);
    int procfs_resume(procfs_dbg* ctx, int signal);
    int procfs_insert_breakpoint(procfs_dbg* ctx, uint64_t address);
    int procfs_remove_breakpoint(procfs_dbg* ctx, uint64_t address);

#ifdef __cplusplus
}
#endif
#endif
