/* Process manager services. */
#ifndef PLAT_PROCMGR_H
#define PLAT_PROCMGR_H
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

#ifdef __cplusplus
}
#endif
#endif
