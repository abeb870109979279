/* Interrupts of a node: programs attach events to interrupt numbers as on the
 * target, models raise them with plat_interrupt_trigger.
 *
 * The attachments of a node live in one table in the node's directory of the
 * world, so a model process reaches every attacher of its node. An attachment
 * delivers a pulse (to the channel its connection led to when it was made), a
 * signal to the attaching process, or a wake of plat_interrupt_wait for the
 * attaching thread (PLAT_SIGEV_INTR). Results as the other platform calls:
 * -1 with errno on failure. */
#ifndef PLAT_INTERRUPT_H
#define PLAT_INTERRUPT_H

#include <plat/neutrino.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* The event wakes plat_interrupt_wait of the attaching thread. */
#define PLAT_SIGEV_INTR 6
#define PLAT_SIGEV_INTR_INIT(ev)                                                                                       \
    ((ev)->sigev_notify = PLAT_SIGEV_INTR, (ev)->sigev_signo = 0, (ev)->sigev_coid = 0, (ev)->sigev_priority = 0,      \
     (ev)->sigev_code = 0, (ev)->sigev_value.sival_ptr = 0)

/* Each delivery masks the attachment until plat_interrupt_unmask; a trigger
 * that comes while it is masked is delivered at the unmask. */
#define PLAT_NTO_INTR_FLAGS_TRK_MSK 0x08u

/* plat_interrupt_wait honours a kernel time-out armed for this state. */
#define PLAT_NTO_TIMEOUT_INTR 0x00000400u

    /* I/O privileges for the calling thread: there is nothing to gain here, so
     * it always succeeds. */
    int plat_thread_ctl_io(void);

    /* Attaches event (PLAT_SIGEV_PULSE, PLAT_SIGEV_SIGNAL or PLAT_SIGEV_INTR)
     * to interrupt intr (0 or more) of this node: the attachment id (above 0).
     * A pulse event's sigev_coid must be a connection of this process. EAGAIN
     * when the node's table is full. */
    int plat_interrupt_attach_event(int intr, const struct plat_sigevent* event, unsigned flags);
    /* Only the attaching process detaches its attachment (else EINVAL). */
    int plat_interrupt_detach(int id);
    /* Mask and unmask nest per attachment; id -1 names every attachment of
     * intr. The attachment's mask count afterwards (the highest for -1). At
     * an unmask to 0 the triggers held meanwhile are delivered. */
    int plat_interrupt_mask(int intr, int id);
    int plat_interrupt_unmask(int intr, int id);
    /* Waits until a PLAT_SIGEV_INTR attachment of the calling thread was
     * triggered; one return per trigger. flags must be 0; timeout (relative
     * ns, NULL = none) or an armed PLAT_NTO_TIMEOUT_INTR bound the wait
     * (ETIMEDOUT); a caught signal ends it with EINTR. */
    int plat_interrupt_wait(int flags, const uint64_t* timeout);

    /* For models: raises interrupt intr of this node. Every attachment that is
     * not masked gets its event; a masked one keeps the trigger for its
     * unmask. Attachments of processes that ended are dropped. The number of
     * attachments the trigger reached (delivered or held). */
    int plat_interrupt_trigger(int intr);

#ifdef __cplusplus
}
#endif
#endif
