/* Process manager services. */
#ifndef PLAT_PROCMGR_H
#define PLAT_PROCMGR_H
#include <plat/neutrino.h>
#ifdef __cplusplus
extern "C"
{
#endif

#define PLAT_PROCMGR_DAEMON_NOCHDIR 0x0001
#define PLAT_PROCMGR_DAEMON_NOCLOSE 0x0002
#define PLAT_PROCMGR_DAEMON_NODEVNULL 0x0004
#define PLAT_PROCMGR_DAEMON_KEEPUMASK 0x0008

    /* Detaches the caller into the background as a daemon of its node. */
    int plat_procmgr_daemon(int status, unsigned flags);

/* Events of plat_procmgr_event_notify. */
#define PLAT_PROCMGR_EVENT_PATHSPACE 0x0002u

    /* Registers event (a PLAT_SIGEV_PULSE to a connection of this process) for
     * the events in flags: with PLAT_PROCMGR_EVENT_PATHSPACE it is delivered
     * whenever a path is attached or detached on the caller's node. One
     * registration per process: a new call replaces the last, flags 0 (or a
     * NULL event) removes it. 0, or -1 with errno. */
    int plat_procmgr_event_notify(unsigned flags, const struct plat_sigevent* event);
    /* Like plat_procmgr_event_notify, beside the process's other
     * registrations (a library's own, kept apart from the program's): a
     * handle > 0 for plat_procmgr_event_notify_delete, or -1 with errno. */
    int plat_procmgr_event_notify_add(unsigned flags, const struct plat_sigevent* event);
    int plat_procmgr_event_notify_delete(int handle);

#ifdef __cplusplus
}
#endif
#endif
