/*
 * Controls a process through ptrace: seizes its threads, writes int3 breakpoints into its code and
 * turns wait statuses into one stop record for the whole process. After procfs_dbg_init and an
 * attach the threads stand stopped; the caller inserts breakpoints, then repeats procfs_resume,
 * procfs_wait_event and procfs_read_status until procfs_detach. The context holds the thread
 * table, the breakpoints and the current stop. Traps that arrive while the other threads are being
 * stopped are held in their thread's entry and go through handleEvent at a later read. Tracees
 * belong to the thread that seized them, so the calls must come from that same thread.
 */
#define _GNU_SOURCE
#include "procfs_dbg.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#define INT3 0xcc

/* The descriptor has to be -1, since 0 is a valid one that procfs_detach would close. Nothing is
   released here: an attached context must go through procfs_detach first, or its threads and
   descriptor are forgotten. */
void procfs_dbg_init(procfs_dbg* ctx)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->_control_fd = -1;
}

static pdbg_thread* findThread(procfs_dbg* ctx, pid_t tid)
{
    for (int i = 0; i < ctx->nthreads; ++i)
        if (ctx->threads[i].tid == tid)
            return &ctx->threads[i];
    return NULL;
}

/* A known tid gives its existing entry. A new thread can show up by its own first stop or by its
   creator's clone event, whichever is read first, and must not get two entries. NULL means the
   table is full. */
static pdbg_thread* addThread(procfs_dbg* ctx, pid_t tid)
{
    pdbg_thread* t = findThread(ctx, tid);
    if (t || ctx->nthreads == PDBG_MAX_THREADS)
        return t;
    t = &ctx->threads[ctx->nthreads++];
    memset(t, 0, sizeof *t);
    t->tid = tid;
    return t;
}

/* The last entry fills the hole, so pointers into the table may name another thread afterwards,
   and a loop that drops entry i has to look at i again. With tids 10, 11, 12, dropping 10 leaves
   12, 11. */
static void dropThread(procfs_dbg* ctx, pid_t tid)
{
    pdbg_thread* t = findThread(ctx, tid);
    if (!t)
        return;
    *t = ctx->threads[--ctx->nthreads];
}

static pdbg_break* findBreak(procfs_dbg* ctx, uint64_t address)
{
    for (int i = 0; i < ctx->nbreaks; ++i)
        if (ctx->breaks[i].address == address)
            return &ctx->breaks[i];
    return NULL;
}

static int waitTid(pid_t tid, int* status)
{
    for (;;)
    {
        const pid_t r = waitpid(tid, status, __WALL);
        if (r >= 0 || errno != EINTR)
            return r < 0 ? -1 : 0;
    }
}

/* The kept signal is cleared as it is handed over, so that it is delivered once and not again at
   the next resume. */
static void cont(procfs_dbg* ctx, pdbg_thread* t)
{
    (void)ctx;
    const int sig = t->signal;
    t->signal = 0;
    t->stopped = 0;
    ptrace(PTRACE_CONT, t->tid, 0, (void*)(long)sig);
}

static int getIp(pid_t tid, uint64_t* ip)
{
    struct user_regs_struct r;
    if (ptrace(PTRACE_GETREGS, tid, 0, &r) != 0)
        return errno;
    *ip = r.rip;
    return 0;
}

static int setIp(pid_t tid, uint64_t ip)
{
    struct user_regs_struct r;
    if (ptrace(PTRACE_GETREGS, tid, 0, &r) != 0)
        return errno;
    r.rip = ip;
    return ptrace(PTRACE_SETREGS, tid, 0, &r) != 0 ? errno : 0;
}

/* Ptrace events also carry SIGTRAP as their stop signal, with the event number from bit 16 up. A
   clone event is 0x3057f and gives 3 there; a breakpoint's trap is 0x057f and gives 0. */
static int isTrapStop(int st)
{
    return WIFSTOPPED(st) && (st >> 16) == 0 && WSTOPSIG(st) == SIGTRAP;
}

/* Stops every thread but except (-1: all). Stops that come instead of the
 * requested one are kept for later: a trap is held, a signal is delivered
 * at the resume. */
static void stopAll(procfs_dbg* ctx, pid_t except)
{
    /* A thread that stops for another reason first still has this interrupt pending. That stop
       comes after a later resume, where handleEvent lets the thread run on. */
    for (int i = 0; i < ctx->nthreads; ++i)
        if (ctx->threads[i].tid != except && !ctx->threads[i].stopped)
            ptrace(PTRACE_INTERRUPT, ctx->threads[i].tid, 0, 0);
    for (int i = 0; i < ctx->nthreads; ++i)
    {
        pdbg_thread* t = &ctx->threads[i];
        if (t->tid == except || t->stopped)
            continue;
        int st = 0;
        if (waitTid(t->tid, &st) != 0)
        {
            dropThread(ctx, t->tid);
            --i;
            continue;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st))
        {
            /* The end of the leader is reported as the end of the process, so its entry stays,
               marked stopped to satisfy allStopped, until procfs_read_status passes the status to
               handleEvent. Other threads leave without a report. */
            if (t->tid == ctx->pid)
            {
                t->held = 1;
                t->held_status = st;
                t->stopped = 1;
            }
            else
            {
                dropThread(ctx, t->tid);
                --i;
            }
            continue;
        }
        t->stopped = 1;
        const int event = st >> 16;
        if (event == PTRACE_EVENT_CLONE)
        {
            unsigned long child = 0;
            /* the new thread stops by itself: waited for below */
            if (ptrace(PTRACE_GETEVENTMSG, t->tid, 0, &child) == 0)
                addThread(ctx, (pid_t)child);
        }
        else if (event == 0 && WSTOPSIG(st) == SIGTRAP)
        {
            t->held = 1;
            t->held_status = st;
        }
        else if (event == 0)
            t->signal = WSTOPSIG(st);
    }
}

static int allStopped(const procfs_dbg* ctx)
{
    for (int i = 0; i < ctx->nthreads; ++i)
        if (!ctx->threads[i].stopped)
            return 0;
    return ctx->nthreads > 0;
}

/* A thread that any memory access can go through. */
static pid_t stoppedThread(procfs_dbg* ctx)
{
    /* A breakpoint may be changed while the process runs, but this leaves all its threads stopped
       until the next procfs_resume. */
    if (!allStopped(ctx))
        stopAll(ctx, -1);
    /* The leader will do unless its held status says that it ended, as ptrace can no longer reach
       memory through it. */
    pdbg_thread* leader = findThread(ctx, ctx->pid);
    if (leader && leader->stopped && !(leader->held && !WIFSTOPPED(leader->held_status)))
        return leader->tid;
    for (int i = 0; i < ctx->nthreads; ++i)
        if (ctx->threads[i].stopped && !ctx->threads[i].held)
            return ctx->threads[i].tid;
    return ctx->nthreads ? ctx->threads[0].tid : -1;
}

static void report(procfs_dbg* ctx, pid_t tid, uint32_t flags, int why, int what, uint64_t ip)
{
    ctx->stop.pid = ctx->pid;
    ctx->stop.tid = tid;
    ctx->stop.flags = flags | _DEBUG_FLAG_STOPPED | _DEBUG_FLAG_ISTOP;
    ctx->stop.why = why;
    ctx->stop.what = what;
    ctx->stop.ip = ip;
}

/* One wait status of thread tid: 1 when it is a stop to report (in
 * ctx->stop; the thread stays stopped), 0 when it was dealt with here. */
static int handleEvent(procfs_dbg* ctx, pid_t tid, int st)
{
    if (WIFEXITED(st) || WIFSIGNALED(st))
    {
        dropThread(ctx, tid);
        if (tid != ctx->pid)
            return 0;
        ctx->terminated = 1;
        report(ctx, tid, 0, _DEBUG_WHY_TERMINATED, WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st), 0);
        return 1;
    }
    if (!WIFSTOPPED(st))
        return 0;
    /* This may be the first sight of the thread, when its own stop is read before its creator's
       clone event. */
    pdbg_thread* t = addThread(ctx, tid);
    if (!t)
        return 0;
    t->stopped = 1;
    const int event = st >> 16;
    const int sig = WSTOPSIG(st);
    if (event == PTRACE_EVENT_CLONE)
    {
        unsigned long child = 0;
        if (ptrace(PTRACE_GETEVENTMSG, tid, 0, &child) == 0)
            addThread(ctx, (pid_t)child);
        cont(ctx, t);
        return 0;
    }
    if (event != 0)
    {
        /* an interrupt asked for earlier, a new thread's first stop, a
         * group stop: the thread runs on */
        cont(ctx, t);
        return 0;
    }
    if (sig != SIGTRAP)
    {
        /* not in the trace set: delivered unchanged */
        t->signal = sig;
        cont(ctx, t);
        return 0;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    ptrace(PTRACE_GETSIGINFO, tid, 0, &info);
    if (info.si_code == SI_KERNEL)
    {
        /* The kernel reports an int3 with SI_KERNEL and the ip already behind the one-byte
           instruction: a breakpoint at 0x1000 stops with ip 0x1001. Hence the lookup and the
           reported address use ip - 1. */
        uint64_t ip = 0;
        getIp(tid, &ip);
        pdbg_break* b = findBreak(ctx, ip - 1);
        if (b)
        {
            /* back to the breakpoint's instruction, whose byte the resume
             * puts back, or which a removal put back already */
            setIp(tid, ip - 1);
            if (!b->inserted)
            {
                cont(ctx, t);
                return 0;
            }
        }
        /* an int3 of somebody else's is a hit that matches no trap */
        report(ctx, tid, _DEBUG_FLAG_TRACE_EXEC, _DEBUG_WHY_FAULTED, FLTBPT, ip - 1);
        return 1;
    }
    /* Codes of 0 and below mark a SIGTRAP sent by a process, with kill for example. It is reported
       as a signal, which procfs_resume can still deliver; a trap of the kernel's is reported as a
       fault and is not delivered. */
    if (info.si_code <= 0)
        report(ctx, tid, 0, _DEBUG_WHY_SIGNALLED, SIGTRAP, 0);
    else
        report(ctx, tid, 0, _DEBUG_WHY_FAULTED, SIGTRAP, 0);
    return 1;
}

static void becomeStopped(procfs_dbg* ctx)
{
    /* The other threads are stopped before the caller sees the stop; stepOver relies on that when
       it takes the int3 out for a moment. */
    if (!ctx->terminated)
        stopAll(ctx, ctx->stop.tid);
    ctx->has_stop = 1;
}

int procfs_read_status(procfs_dbg* ctx, procfs_status* status)
{
    if (!ctx->has_stop)
    {
        /* Zero flags are the answer when nothing has stopped. Once there is a stop, it is returned
           unchanged by every read until procfs_resume clears has_stop. */
        memset(&ctx->stop, 0, sizeof ctx->stop);
        ctx->stop.pid = ctx->pid;
        /* Held statuses come first: they were already collected from the kernel, so waitpid will
           not give them again. The mark is cleared before handleEvent, which may drop the entry or
           let the thread run. */
        for (int i = 0; i < ctx->nthreads && !ctx->has_stop; ++i)
        {
            pdbg_thread* t = &ctx->threads[i];
            if (!t->held)
                continue;
            t->held = 0;
            if (handleEvent(ctx, t->tid, t->held_status))
                becomeStopped(ctx);
            i = -1; /* the list may have changed */
        }
        while (!ctx->has_stop)
        {
            int st = 0;
            /* Does not block. Statuses that handleEvent deals with itself are used up here until
               one is a stop to report or none is left. */
            const pid_t r = waitpid(-1, &st, WNOHANG | __WALL | __WNOTHREAD);
            if (r == 0)
                break;
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno == ECHILD)
            {
                /* nothing of the process is left to wait for */
                ctx->nthreads = 0;
                ctx->terminated = 1;
                report(ctx, ctx->pid, 0, _DEBUG_WHY_TERMINATED, 0, 0);
                ctx->has_stop = 1;
                break;
            }
            if (r < 0)
                return errno;
            if (handleEvent(ctx, r, st))
                becomeStopped(ctx);
        }
    }
    *status = ctx->stop;
    return 0;
}

int procfs_wait_event(procfs_dbg* ctx)
{
    if (ctx->has_stop)
        return 0;
    /* A held status is already collected, so waitid could block although there is something to
       read. */
    for (int i = 0; i < ctx->nthreads; ++i)
        if (ctx->threads[i].held)
            return 0;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    /* WNOWAIT leaves the status for procfs_read_status to collect. It may turn out to be no stop
       to report, such as a clone event, so the caller has to read and, without a stop, wait again. */
    if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOWAIT | __WALL | __WNOTHREAD) != 0)
        return errno;
    return 0;
}

/* Steps thread t over the breakpoint it stopped at, with the original byte
 * in place, and writes the int3 again. */
static int stepOver(procfs_dbg* ctx, pdbg_thread* t, pdbg_break* b)
{
    /* The peek returns the word itself, and -1 can be real data; only errno, cleared before, tells
       a failure. */
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, t->tid, (void*)b->address, 0);
    if (errno)
        return errno;
    /* The lowest byte of the word is the one at the address, x86 being little-endian. With the
       original byte 0x55, a word ending in e58948cc is written back ending in e5894855. */
    if (ptrace(PTRACE_POKETEXT, t->tid, (void*)b->address, (void*)((word & ~0xffL) | b->original)) != 0)
        return errno;
    int rc = 0;
    for (;;)
    {
        if (ptrace(PTRACE_SINGLESTEP, t->tid, 0, 0) != 0)
        {
            rc = errno;
            break;
        }
        int st = 0;
        if (waitTid(t->tid, &st) != 0 || WIFEXITED(st) || WIFSIGNALED(st))
        {
            if (t->tid == ctx->pid && (WIFEXITED(st) || WIFSIGNALED(st)))
            {
                t->held = 1;
                t->held_status = st;
            }
            else
                dropThread(ctx, t->tid);
            return 0;
        }
        if (isTrapStop(st))
            break; /* the step's trap */
        /* A signal can stop the thread before the instruction has run. It is kept and the step
           repeated until the step's own trap comes. */
        if ((st >> 16) == 0 && WSTOPSIG(st) != SIGTRAP)
            t->signal = WSTOPSIG(st); /* delivered at the resume */
        else if ((st >> 16) == PTRACE_EVENT_CLONE)
        {
            unsigned long child = 0;
            if (ptrace(PTRACE_GETEVENTMSG, t->tid, 0, &child) == 0)
                addThread(ctx, (pid_t)child);
        }
    }
    if (b->inserted && ptrace(PTRACE_POKETEXT, t->tid, (void*)b->address, (void*)((word & ~0xffL) | INT3)) != 0 &&
        rc == 0)
        rc = errno;
    return rc;
}

int procfs_resume(procfs_dbg* ctx, int signal)
{
    (void)signal;
    if (ctx->terminated)
        return ESRCH;
    int rc = 0;
    if (ctx->has_stop)
    {
        /* The step is done before any other thread is let go: one running while the original byte
           is in place would pass the breakpoint without a stop. */
        pdbg_thread* t = findThread(ctx, ctx->stop.tid);
        pdbg_break* b = (ctx->stop.flags & _DEBUG_FLAG_TRACE_EXEC) ? findBreak(ctx, ctx->stop.ip) : NULL;
        if (t && b && b->inserted)
            rc = stepOver(ctx, t, b);
        t = findThread(ctx, ctx->stop.tid); /* it may have ended in the step */
        /* The SIGTRAP was held back when the stop was reported. It is passed on now unless the run
           flags ask to clear it. */
        if (t && !(ctx->run.flags & _DEBUG_RUN_CLRSIG) && ctx->stop.why == _DEBUG_WHY_SIGNALLED)
            t->signal = ctx->stop.what;
        /* The next procfs_read_status looks for a new stop. Threads with a held status stay
           stopped below, and their status is what it looks at first. */
        ctx->has_stop = 0;
    }
    /* the newly seen threads of a stop wait for their own first stop */
    for (int i = 0; i < ctx->nthreads; ++i)
        if (ctx->threads[i].stopped && !ctx->threads[i].held)
            cont(ctx, &ctx->threads[i]);
    return rc;
}

int procfs_insert_breakpoint(procfs_dbg* ctx, uint64_t address)
{
    pdbg_break* b = findBreak(ctx, address);
    if (b && b->inserted)
        return errno = EEXIST; /* its byte would be kept as the original */
    if (!b && ctx->nbreaks == PDBG_MAX_BREAKS)
        return errno = ENOSPC;
    const pid_t tid = stoppedThread(ctx);
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, tid, (void*)address, 0);
    if (errno)
        return errno;
    /* A removed breakpoint keeps its entry, so inserting at its address again reuses that, and the
       table limit counts the different addresses used since the attach. */
    if (!b)
        b = &ctx->breaks[ctx->nbreaks++];
    b->address = address;
    b->original = (unsigned char)(word & 0xff);
    if (ptrace(PTRACE_POKETEXT, tid, (void*)address, (void*)((word & ~0xffL) | INT3)) != 0)
        return errno;
    /* Set only after the int3 is written, so a failed write leaves an entry that no resume steps
       over and no removal writes back. */
    b->inserted = 1;
    return errno = 0;
}

int procfs_remove_breakpoint(procfs_dbg* ctx, uint64_t address)
{
    pdbg_break* b = findBreak(ctx, address);
    if (!b || !b->inserted)
        return errno = EINVAL;
    if (ctx->terminated)
        return errno = ESRCH;
    const pid_t tid = stoppedThread(ctx);
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, tid, (void*)address, 0);
    if (errno)
        return errno;
    if (ptrace(PTRACE_POKETEXT, tid, (void*)address, (void*)((word & ~0xffL) | b->original)) != 0)
        return errno;
    /* The entry itself stays: a thread may have run the int3 before it was taken out, and
       handleEvent and settle need the address to set its ip back. */
    b->inserted = 0;
    return errno = 0;
}

static int trapPending(pid_t pid, pid_t tid)
{
    char path[64], line[128];
    snprintf(path, sizeof path, "/proc/%d/task/%d/status", pid, tid);
    FILE* f = fopen(path, "re");
    if (!f)
        return 0;
    unsigned long long pending = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "SigPnd: %llx", &pending) == 1)
            break;
    fclose(f);
    /* SigPnd is a hexadecimal mask with signal n at bit n - 1. SIGTRAP is 5, so a mask of 10
       shifted right by 4 gives 1. Without the file or the line the mask stays 0, meaning nothing
       pending. */
    return (pending >> (SIGTRAP - 1)) & 1;
}

/* Before a thread is let go: a trap it took at a breakpoint is taken back,
 * its instruction runs again with the original byte. */
static void settle(procfs_dbg* ctx, pdbg_thread* t)
{
    /* One round takes back a held trap, then looks for one still queued; if there is one, the
       thread runs just far enough to take it and the next round handles it. The breakpoints must
       be removed before, or the instruction would hit the int3 again. */
    for (int round = 0; round < 4; ++round)
    {
        if (t->held)
        {
            const int st = t->held_status;
            t->held = 0;
            if (!WIFSTOPPED(st))
                return;
            if (isTrapStop(st))
            {
                siginfo_t info;
                memset(&info, 0, sizeof info);
                uint64_t ip = 0;
                if (ptrace(PTRACE_GETSIGINFO, t->tid, 0, &info) == 0 && info.si_code == SI_KERNEL &&
                    getIp(t->tid, &ip) == 0 && findBreak(ctx, ip - 1))
                    setIp(t->tid, ip - 1);
            }
        }
        uint64_t ip = 0;
        if (!trapPending(ctx->pid, t->tid) || getIp(t->tid, &ip) != 0 || !findBreak(ctx, ip - 1))
            return;
        /* the trap is still queued: let the thread take it */
        const int sig = t->signal;
        /* The kept signal is set aside so that this short run does not deliver it; it is put back
           after the wait. */
        t->signal = 0;
        if (ptrace(PTRACE_CONT, t->tid, 0, 0) != 0)
            return;
        int st = 0;
        if (waitTid(t->tid, &st) != 0 || !WIFSTOPPED(st))
            return;
        t->signal = sig;
        if (isTrapStop(st))
        {
            t->held = 1;
            t->held_status = st;
        }
        else if ((st >> 16) == 0)
            t->signal = WSTOPSIG(st);
    }
}

int procfs_detach(procfs_dbg* ctx)
{
    if (ctx->pid > 0 && !ctx->terminated)
    {
        /* The order matters: ptrace needs stopped threads to restore the bytes, settle needs the
           bytes restored, and a detached thread can no longer be changed. An int3 left behind
           would raise a SIGTRAP with no tracer to take it. */
        stopAll(ctx, -1);
        for (int i = 0; i < ctx->nbreaks; ++i)
            if (ctx->breaks[i].inserted)
                procfs_remove_breakpoint(ctx, ctx->breaks[i].address);
        for (int i = 0; i < ctx->nthreads; ++i)
        {
            pdbg_thread* t = &ctx->threads[i];
            settle(ctx, t);
            ptrace(PTRACE_DETACH, t->tid, 0, (void*)(long)t->signal);
        }
        kill(ctx->pid, SIGCONT);
    }
    const int rc = ctx->_control_fd >= 0 ? close(ctx->_control_fd) : 0;
    /* The run settings are the caller's and outlive the attachment; everything else starts anew. */
    const procfs_run run = ctx->run;
    procfs_dbg_init(ctx);
    ctx->run = run;
    return rc;
}

static int attach(procfs_dbg* ctx, pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/mem", pid);
    ctx->_control_fd = open(path, O_RDWR | O_CLOEXEC);
    if (ctx->_control_fd < 0)
        return -2;
    /* Set only once the descriptor is open, so procfs_detach after a failed open finds no process
       to let go. */
    ctx->pid = pid;
    /* threads started meanwhile are seized with their creator */
    for (int added = 1; added;)
    {
        added = 0;
        snprintf(path, sizeof path, "/proc/%d/task", pid);
        DIR* d = opendir(path);
        if (!d)
            return -1;
        for (struct dirent* e; (e = readdir(d));)
        {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            const pid_t tid = (pid_t)atoi(e->d_name);
            if (findThread(ctx, tid))
                continue;
            if (ptrace(PTRACE_SEIZE, tid, 0, (void*)(long)PTRACE_O_TRACECLONE) != 0)
            {
                /* The thread ended between the listing and the seizing, which is no failure of the
                   attach. */
                if (errno == ESRCH)
                    continue;
                const int e2 = errno;
                closedir(d);
                errno = e2;
                return -1;
            }
            addThread(ctx, tid);
            added = 1;
        }
        closedir(d);
    }
    stopAll(ctx, -1);
    if (!allStopped(ctx) || !findThread(ctx, pid))
    {
        errno = ESRCH;
        return -1;
    }
    kill(pid, SIGCONT); /* releases a start held stopped */
    return 0;
}

/* The attach from a fresh context: 0, -2 when the descriptor cannot be
 * opened, -1 when the threads cannot be stopped; errno set. */
static int attachFresh(procfs_dbg* ctx, pid_t pid)
{
    const procfs_run run = ctx->run;
    procfs_dbg_init(ctx);
    ctx->run = run;
    const int rc = attach(ctx, pid);
    if (rc != 0)
    {
        /* The cleanup makes calls that can overwrite errno, and the callers report the reason of
           the failed attach from it. */
        const int e = errno;
        procfs_detach(ctx);
        errno = e;
    }
    return rc;
}

int procfs_attach(procfs_dbg* ctx, pid_t pid)
{
    return attachFresh(ctx, pid) == 0 ? 0 : -1;
}

int procfs_attach_event(procfs_dbg* ctx, pid_t pid, const struct sigevent* event)
{
    (void)event;
    /* Unlike procfs_attach, which returns -1 and leaves the reason in errno, this returns the
       error number itself. */
    const int rc = attachFresh(ctx, pid);
    if (rc == 0)
        return 0;
    return errno ? errno : -1;
}
