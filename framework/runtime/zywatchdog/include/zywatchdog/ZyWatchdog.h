/* Stand-in for the two outside components a framework process talks to
 * about its health: the watchdog adapter and the heartbeat library. Both
 * reach the system watchdog service served at "/srv/<service>" (the
 * adapter uses "ZYWATCHDOG2") with devctl commands. */
#ifndef ZYWATCHDOG_ZYWATCHDOG_H
#define ZYWATCHDOG_ZYWATCHDOG_H
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define ZYWATCHDOG_SERVICE "ZYWATCHDOG2"
/* Longest probe name, without its zero. */
#define ZYWATCHDOG_PROBE_NAME_MAX 255

    /* Non-zero when the service can be reached. */
    int ZyWatchdog_isAvailable(void);
    /* Tells the service that a thread of a process overran its watchdog;
     * 0 or -1 with errno. */
    int ZyWatchdog_setClientError(int pid, int tid, int error, int reserved);

    typedef struct bio_probe bio_probe_t;
    /* A probe beating every period_ns, tolerated late by tolerance_ns; NULL
     * with errno when the service or the name is refused. */
    bio_probe_t* bio_probe_create(const char* service, const char* name, uint64_t period_ns, uint64_t tolerance_ns);
    /* 0, or -1 with errno (EAGAIN: the service is busy, beat again soon). */
    int bio_probe_beat(bio_probe_t* probe);
    /* Releases *probe and sets it to NULL; NULL does nothing. */
    void bio_probe_destroy(bio_probe_t** probe);

    /* The wire of the service (devctl class and commands). */
#define ZYWATCHDOG_DCMD_CLASS 0x5A
    struct zywatchdog_create
    {
        uint64_t period_ns;
        uint64_t tolerance_ns;
        char name[ZYWATCHDOG_PROBE_NAME_MAX + 1];
    };
    struct zywatchdog_client_error
    {
        int32_t pid;
        int32_t tid;
        int32_t error;
        int32_t reserved;
    };

#ifdef __cplusplus
}
#endif
#endif
