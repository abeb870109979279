/* Message passing, pulses, kernel time-outs, timers, threads and nodes of the
 * platform layer. Each call mirrors the microkernel call of the same name
 * (plat_msg_send for MsgSend, ...) and gives the same semantics across the
 * processes and nodes of one world. All calls are thread-safe and return -1
 * with errno (Linux values) on failure unless stated otherwise. */
#ifndef PLAT_NEUTRINO_H
#define PLAT_NEUTRINO_H

#include <stddef.h>
#include <stdint.h>
#include <signal.h>
#include <time.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* ---- message parts ---- */
    typedef struct iovec plat_iov_t;
#define PLAT_SETIOV(iov, base, len) ((iov)->iov_base = (void*)(base), (iov)->iov_len = (size_t)(len))

/* ---- events ---- */
#define PLAT_SIGEV_NONE 0
#define PLAT_SIGEV_SIGNAL 1
#define PLAT_SIGEV_PULSE 4
#define PLAT_SIGEV_UNBLOCK 5

    struct plat_sigevent
    {
        int sigev_notify;
        int sigev_signo;
        int sigev_coid;
        int sigev_priority;
        int sigev_code;
        union sigval sigev_value; /* pointer-wide */
    };

#define PLAT_SIGEV_PULSE_INIT(ev, coid, prio, code, value)                                                             \
    ((ev)->sigev_notify = PLAT_SIGEV_PULSE, (ev)->sigev_signo = 0, (ev)->sigev_coid = (coid),                          \
     (ev)->sigev_priority = (prio), (ev)->sigev_code = (code), (ev)->sigev_value.sival_ptr = (void*)(intptr_t)(value))
#define PLAT_SIGEV_SIGNAL_INIT(ev, signo)                                                                              \
    ((ev)->sigev_notify = PLAT_SIGEV_SIGNAL, (ev)->sigev_signo = (signo), (ev)->sigev_coid = 0,                        \
     (ev)->sigev_priority = 0, (ev)->sigev_code = 0, (ev)->sigev_value.sival_ptr = 0)
#define PLAT_SIGEV_UNBLOCK_INIT(ev)                                                                                    \
    ((ev)->sigev_notify = PLAT_SIGEV_UNBLOCK, (ev)->sigev_signo = 0, (ev)->sigev_coid = 0, (ev)->sigev_priority = 0,   \
     (ev)->sigev_code = 0, (ev)->sigev_value.sival_ptr = 0)

/* ---- pulses ---- */
#define PLAT_PULSE_CODE_UNBLOCK (-32)
#define PLAT_PULSE_CODE_DISCONNECT (-33)
#define PLAT_PULSE_CODE_THREADDEATH (-34)
#define PLAT_PULSE_CODE_COIDDEATH (-35)
#define PLAT_PULSE_CODE_MINAVAIL 0
#define PLAT_PULSE_CODE_MAXAVAIL 127

    /* The received form of a pulse: code at offset 4, then the pointer-wide value. */
    struct plat_pulse
    {
        uint16_t type;
        uint16_t subtype;
        int8_t code;
        uint8_t zero[3];
        union sigval value;
        int32_t scoid;
    };

/* ---- channels ---- */
#define PLAT_NTO_CHF_FIXED_PRIORITY 0x0001u
#define PLAT_NTO_CHF_UNBLOCK 0x0002u
#define PLAT_NTO_CHF_THREAD_DEATH 0x0004u
#define PLAT_NTO_CHF_DISCONNECT 0x0008u
#define PLAT_NTO_CHF_COID_DISCONNECT 0x0040u
#define PLAT_NTO_CHF_PRIVATE 0x0200u

    int plat_channel_create(unsigned flags);
    int plat_channel_destroy(int chid);

/* ---- connections ---- */
#define PLAT_NTO_SIDE_CHANNEL 0x40000000
#define PLAT_NTO_COF_CLOEXEC 0x0001
#define PLAT_ND_LOCAL_NODE 0u

    int plat_connect_attach(uint32_t nd, pid_t pid, int chid, unsigned index, int flags);
    int plat_connect_detach(int coid);

    struct plat_client_info
    {
        uint32_t nd; /* the client's node as seen by the server */
        pid_t pid;
        int32_t sid;
        uint32_t flags;
        uid_t uid;
        gid_t gid;
    };
    int plat_connect_client_info(int scoid, struct plat_client_info* info, int ngroups);

    struct plat_server_info
    {
        uint32_t nd;
        pid_t pid;
        int chid;
        int scoid;
        int coid;
    };
    int plat_connect_server_info(pid_t pid, int coid, struct plat_server_info* info);

    /* ---- messages ---- */
    struct plat_msg_info
    {
        uint32_t nd;    /* client's node, as the server sees it */
        uint32_t srcnd; /* server's node, as the client sees it */
        pid_t pid;
        int32_t tid; /* the platform's small thread id */
        int32_t chid;
        int32_t scoid;
        int32_t coid;
        int32_t msglen;
        int32_t srcmsglen;
        int32_t dstmsglen;
        int16_t priority;
        int16_t flags;
        uint32_t order; /* receive order on the channel (wraps): which of two came first */
    };

    long plat_msg_send(int coid, const void* smsg, size_t sbytes, void* rmsg, size_t rbytes);
    long plat_msg_sendv(int coid, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts);
    long plat_msg_sendvs(int coid, const plat_iov_t* siov, int sparts, void* rmsg, size_t rbytes);
    long plat_msg_sendsv(int coid, const void* smsg, size_t sbytes, const plat_iov_t* riov, int rparts);
    int plat_msg_receive(int chid, void* msg, size_t bytes, struct plat_msg_info* info);
    int plat_msg_receivev(int chid, const plat_iov_t* iov, int parts, struct plat_msg_info* info);
    int plat_msg_receive_pulse(int chid, void* pulse, size_t bytes, struct plat_msg_info* info);
    int plat_msg_reply(int rcvid, long status, const void* msg, size_t size);
    int plat_msg_replyv(int rcvid, long status, const plat_iov_t* iov, int parts);
    int plat_msg_error(int rcvid, int err);
    long plat_msg_read(int rcvid, void* msg, size_t bytes, size_t offset);
    long plat_msg_readv(int rcvid, const plat_iov_t* iov, int parts, size_t offset);
    long plat_msg_write(int rcvid, const void* msg, size_t size, size_t offset);
    long plat_msg_writev(int rcvid, const plat_iov_t* iov, int parts, size_t offset);
    int plat_msg_info(int rcvid, struct plat_msg_info* info);
    /* Never blocks: EAGAIN when the receiving channel's pulse queue is full. */
    int plat_msg_send_pulse(int coid, int priority, int code, intptr_t value);
    int plat_msg_deliver_event(int rcvid, const struct plat_sigevent* event);

/* ---- kernel time-outs: armed for the calling thread's next blocking call ---- */
#define PLAT_NTO_TIMEOUT_SEND 0x00000010u
#define PLAT_NTO_TIMEOUT_RECEIVE 0x00000020u
#define PLAT_NTO_TIMEOUT_REPLY 0x00000040u
#define PLAT_NTO_TIMEOUT_NANOSLEEP 0x00001000u
#define PLAT_NTO_TIMEOUT_MUTEX 0x00002000u
#define PLAT_NTO_TIMEOUT_CONDVAR 0x00004000u
#define PLAT_NTO_TIMEOUT_JOIN 0x00008000u
#define PLAT_NTO_TIMEOUT_SEM 0x00020000u
#define PLAT_TIMER_ABSTIME 0x80000000u

    /* clock: a Linux clock id (CLOCK_MONOTONIC or CLOCK_REALTIME). ntime: relative
     * nanoseconds, absolute with PLAT_TIMER_ABSTIME; NULL ntime or flags 0 clears. */
    int plat_timer_timeout(clockid_t clock, unsigned flags, const struct plat_sigevent* notify, const uint64_t* ntime,
                           uint64_t* otime);

    /* Waits that honour an armed kernel time-out (they return ETIMEDOUT when it
     * expires and EINTR when a caught signal interrupts them). Results as pthread:
     * 0 or an error number; plat_sem_wait returns -1 with errno. */
    int plat_mutex_lock(pthread_mutex_t* mutex);
    int plat_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
    int plat_sem_wait(sem_t* sem);
    int plat_thread_join(int tid, void** value);

    /* ---- timers ---- */
    int plat_timer_create(clockid_t clock, const struct plat_sigevent* event);
    int plat_timer_settime(int id, int flags, const struct itimerspec* value, struct itimerspec* ovalue);
    int plat_timer_gettime(int id, struct itimerspec* value);
    int plat_timer_getoverrun(int id);
    int plat_timer_delete(int id);

/* ---- threads: small ids (main = 1), names of up to 63 characters ---- */
#define PLAT_THREAD_NAME_MAX 63
    int plat_thread_create(int* tid, const pthread_attr_t* attr, void* (*fn)(void*), void* arg); /* 0 or errno */
/* The least stack of every thread of a process, in every build: the small sizes
   of the original target do not fit x86-64 code on glibc (a lazy symbol binding
   alone takes some KiB). Virtual: pages are committed only when touched.
   plat_thread_create raises a smaller size to it, and libplat raises the
   process's default for threads started without a size (std::thread). */
#define PLAT_THREAD_STACK_FLOOR (256u * 1024u)
    size_t plat_thread_stack_size(size_t requested);     /* requested, at least PLAT_THREAD_STACK_FLOOR */
    int plat_thread_self(void);                          /* small id of the caller (assigned on first use) */
    pthread_t plat_thread_handle(int tid);               /* 0 when unknown */
    int plat_thread_set_name(int tid, const char* name); /* 0 or errno */
    int plat_thread_get_name(int tid, char* buf, size_t size);
    /* Virtual priorities 0-255 unless PLAT_SCHED=rt. Results as pthread. */
    int plat_thread_set_priority(int tid, int priority);
    int plat_thread_get_priority(int tid, int* priority);
    int plat_thread_destroy(int tid);

    /* ---- nodes ---- */
    int plat_netmgr_strtond(const char* nodename, char** endstr);
    int plat_netmgr_ndtostr(unsigned flags, int nd, char* buf, size_t maxbuf);
    int plat_netmgr_remote_nd(int remote_nd, int local_nd);
    const char* plat_node_name(void); /* this process's node */
    uint32_t plat_node_self_nd(void); /* this node's global id */
    /* The node's own loopback address 127.0.u.n in network byte order. */
    uint32_t plat_node_address(uint32_t nd);

    /* Starts a process on a node (NULL or "" = own node) without waiting; it
     * gets the caller's descriptors 0-2 and no others. */
    pid_t plat_spawn(const char* node, const char* path, char* const argv[], char* const envp[]);

    /* The world this process belongs to. */
    const char* plat_runtime_dir(void);

    /* Microseconds a waiter spins before it sleeps: PLAT_SPIN_US (0 = off,
     * at most 1000), else 50 when the process may run on two CPUs or more,
     * else 0. Threads above the platform that hand work on use the same. */
    int plat_spin_us(void);

    /* The spinning of one waiting place, used by one thread at a time (zero
     * it before the first wait). It spins only while its recent waits were
     * short, within eight spins of plat_spin_us(): once fewer than about one
     * in eight was, it sleeps at once, but for the first eight waits of each
     * period of 1024 spins on CLOCK_MONOTONIC, which spin one spin. Else a
     * wait spins for plat_spin_us(), or for 1.25 times the longest recent
     * wait of at most 400 us when that is longer (that reach fades by 1/16
     * a wait), at most 400 us. */
    typedef struct plat_spinner
    {
        int64_t start_ns;
        uint32_t misses; /* share of recent long waits, of 1024 */
        uint32_t period;
        uint32_t probes;
        uint32_t reach_ns; /* the longest recent wait of 400 us or less, fading */
    } plat_spinner_t;
    /* A wait begins: the CLOCK_MONOTONIC time in ns up to which it may spin,
     * or 0 when it sleeps at once. */
    int64_t plat_spin_begin(plat_spinner_t* s);
    /* The wait is over (its event came, or it timed out): its length
     * decides whether the next one spins. */
    void plat_spin_end(plat_spinner_t* s);
    /* A thread that ends a wait notes its CPU on the waiting place first (a
     * word the waiter reads, in shared memory too; zero it with the place). */
    void plat_spin_mark(int32_t* place);
    /* plat_spin_begin for a wait whose waker marks place: no spin while the
     * place names the caller's own CPU, since the thread that would end the
     * wait would then have to wait for this CPU. */
    int64_t plat_spin_begin_near(plat_spinner_t* s, const int32_t* place);
    /* Spins, with the CPU's pause between tries, until done(arg) is nonzero
     * or CLOCK_MONOTONIC passes end (from plat_spin_begin; 0 = no spin):
     * whether done came. Past its first 5 us it lets a thread that waits for
     * the CPU run, every 5 us. */
    int plat_spin_until(int64_t end, int (*done)(void*), void* arg);

#ifdef __cplusplus
}
#endif
#endif
