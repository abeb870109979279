/* Internal interfaces shared by the parts of libplat (kernel and resource
 * managers). Not installed, not for use above the platform layer. */
#ifndef PLAT_INTERNAL_H
#define PLAT_INTERNAL_H

#include <plat/neutrino.h>

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* ---- frame caps (every length read from a platform socket is checked) ---- */
/* Largest payload of one socket frame; bigger messages travel as several. */
#define PLAT__FRAME_CHUNK (64u * 1024u)
/* Largest message or reply the kernel accepts in total (send or reply side). */
#define PLAT__MSG_MAX (64u * 1024u * 1024u)
/* Pulses a channel queues from its own process before plat_msg_send_pulse
 * gives EAGAIN. Pulses from another process wait in the sender thread's link
 * until a receiver reads them; a full link gives EAGAIN. */
#define PLAT__PULSE_QUEUE_MAX 4096u

    /* ---- replies that hand over a real fd (SCM_RIGHTS) ---- */
    /* Replies like plat_msg_reply and passes a dup of fd to the sender (fd stays
     * the caller's). */
    int plat__msg_reply_fd(int rcvid, long status, const void* msg, size_t size, int fd);
    /* Called by the sending thread right after its send returned: the fd that came
     * with the reply, or -1. An untaken fd is closed at the thread's next send. */
    int plat__msg_take_fd(void);

    /* ---- connections ---- */
    /* Whether coid is a live connection of this process (fd connections are real
     * reserved fd numbers; side-channel coids carry PLAT_NTO_SIDE_CHANNEL). */
    int plat__is_connection(int coid);
    /* Whether the process that served coid has ended (also when its pid now
     * names a later process); 1 for no connection. */
    int plat__connection_server_ended(int coid);
    /* Tests: server connection ids run from 1 to limit (1..32767) from now on;
     * returns the limit before. */
    int plat__set_scoid_limit(int limit);
    /* Tests: the calling thread's next message that travels in its link's
     * shared slot carries a bad field (1: length beyond the slot, 2: offset
     * past its end, 3: a stale generation). */
    void plat__slot_fault(int what);
    /* Tests and measurements: microseconds a waiting sender or receiver spins
     * before it sleeps, from now on (0: never; -1: the default again);
     * returns the setting before. */
    int plat__spin_us(int us);
    /* Tests: the calling thread's waits so far that spun, and that did not
     * spin because the thread that would end them ran on the waiter's CPU. */
    void plat__spin_counts(uint64_t* spun, uint64_t* held);
    /* Tests: the calling thread's sends so far that held its signals. */
    uint64_t plat__signal_holds(void);
    /* Tests: the links of a channel whose slot holds a message no receiver
     * took yet, or -1/errno. */
    int plat__channel_slots(int chid);
    /* Tests: the messages queued on a channel and its threads blocked in a
     * receive. 0 or -1/errno. */
    int plat__channel_probe(int chid, int* queued, int* receiving);

    /* ---- process-manager events ---- */
    /* Delivers the path-space event to every registration of this node (after
     * a path was attached or detached). */
    void plat__procmgr_pathspace_changed(void);

    /* ---- native fd watches served by the pump thread ---- */
    /* Delivers ev once when fd is ready for poll_events (one-shot); re-arm to
     * watch again. 0 or -1/errno. */
    int plat__pump_arm_fd(int fd, short poll_events, const struct plat_sigevent* ev);
    int plat__pump_disarm_fd(int fd);

    /* Delivers a pulse or signal event in this process, as a timer or the pump
     * would (pulse to ev->sigev_coid, signal raised in the process). */
    int plat__deliver_local_event(const struct plat_sigevent* ev);

    /* ---- kernel trace ---- */
    /* A control mode of plat_trace_event applied to the node in node_dir (the
     * test kit's way to record on a node it has not entered). */
    int plat__ktrace_node_control(const char* node_dir, int cmd);

    /* ---- world topology ---- */
    int plat__world_node_count(void);
    /* index from 0; name of at most n-1 characters. 0 or -1/errno. */
    int plat__world_node(int index, char* name, size_t n, uint32_t* id);
    int plat__world_link_count(void);
    int plat__world_link(int index, uint32_t* nd_a, uint32_t* nd_b, int* first, int* last);
    /* Absolute path of nodes/<name> of node nd (0 = own node); NULL when unknown.
     * The string stays valid for the life of the process. */
    const char* plat__node_dir(uint32_t nd);
    /* Global id of the node named name, 0 when unknown. */
    uint32_t plat__node_id(const char* name);
    /* The kernel's id of a thread of the platform's table (0 = the caller),
     * waiting for one just created to start; 0 when unknown. */
    pid_t plat__thread_kernel_id(int tid);
    // Detaches the calling thread of plat_thread_create: nobody joins it, and
    // its entry goes when it ends.
    int plat__thread_detach_self(void);
    /* The live processes that serve a path of the namespace tree ns_dir
     * (nodes/<name>/ns of a world): their number; the first max of them go
     * to pids. -1/errno. */
    int plat__ns_servers(const char* ns_dir, pid_t* pids, int max);
    /* Re-reads PLAT_RUNTIME_DIR, PLAT_NODE and topology.conf (used by the test kit
     * after it made a fresh world for the running process). */
    void plat__world_reload(void);

    /* ---- threads ---- */
    /* Armed kernel time-out of the calling thread for a wait in state (one of
     * PLAT_NTO_TIMEOUT_*): consumes the armed time-out and gives 1 with the
     * absolute CLOCK_MONOTONIC deadline when it covers the state, else 0. */
    int plat__take_timeout(unsigned state, struct timespec* deadline);

    /* The node's system log as an event device (plat_slogdev.cpp). */
    int plat__slogdev_open(uint32_t nd, int oflag);
    int plat__slogdev_is(int fd);
    ssize_t plat__slogdev_read(int fd, void* buf, size_t nbytes);
    int plat__slogdev_close(int fd); /* 1 when fd was one */
    int plat__slogdev_erase(uint32_t nd);

#ifdef __cplusplus
}
#endif

/* ---- resource-manager layer: its own shared declarations follow ---- */

#endif
