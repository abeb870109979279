/* Sends of a run loop's own thread. A send waits until the peer's loop has
 * received the message; a peer loop that sends to this one at the same time
 * waits the same way, so two loops sending to each other would wait for
 * good. While its thread sends, a loop therefore hands the send to a helper
 * thread and keeps receiving: data messages are answered at once, as the
 * loop answers them anyway before it handles them, and everything it
 * receives is queued in order and given to the loop's next receives. The
 * wire is unchanged, and the sender still learns the send's own result. */
#define _GNU_SOURCE
#include "DSIInternal.h"

#include <plat/neutrino.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Pulse from the helper to its loop: the send numbered by the value ended.
 * Only ever sent to the process's own loop channels. */
#define DSI_PULSE_SEND_DONE 0x7E

typedef struct DSIQueued
{
    struct DSIQueued* next;
    DSIStream stream;
    struct plat_msg_info info;
    int rcvid;
} DSIQueued;

typedef struct DSILoop
{
    DSIChannel own;
    uint32_t answeredCommand;
    DSIQueued* head;
    DSIQueued* tail;
    int selfCoid;  /* to own.master, for the helper's pulse; 0 until the first send */
    int helperTid; /* 0 until the first send */
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    const DSISendJob* job; /* handed to the helper */
    uint32_t jobSeq;
    int jobDone;
    int result;
    int error;
    int stop;
} DSILoop;

static __thread DSILoop* tLoop;

static void helperMain(void* arg)
{
    DSILoop* l = (DSILoop*)arg;
    plat_thread_set_name(plat_thread_self(), "DSI_C_loopSender");
    pthread_mutex_lock(&l->mutex);
    for (;;)
    {
        while (!l->job && !l->stop)
            pthread_cond_wait(&l->cond, &l->mutex);
        if (!l->job)
            break;
        const DSISendJob* const job = l->job;
        const uint32_t seq = l->jobSeq;
        pthread_mutex_unlock(&l->mutex);
        const int result = DSISendNow(job);
        const int error = errno;
        pthread_mutex_lock(&l->mutex);
        l->job = NULL;
        l->result = result;
        l->error = error;
        l->jobDone = 1;
        pthread_cond_broadcast(&l->cond);
        pthread_mutex_unlock(&l->mutex);
        plat_msg_send_pulse(l->selfCoid, DSICurrentPriority(), DSI_PULSE_SEND_DONE, (intptr_t)seq);
        pthread_mutex_lock(&l->mutex);
    }
    pthread_mutex_unlock(&l->mutex);
}

static int ensureHelper(DSILoop* l)
{
    if (l->helperTid)
        return 1;
    if (!l->selfCoid)
    {
        const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, l->own.master, PLAT_NTO_SIDE_CHANNEL, 0);
        if (coid < 0)
            return 0;
        l->selfCoid = coid;
    }
    l->helperTid = DSIStartThread(helperMain, l);
    return l->helperTid != 0;
}

void DSILoopEnter(const DSIChannel* own, uint32_t answeredCommand)
{
    DSILoopLeave();
    DSILoop* l = (DSILoop*)calloc(1, sizeof *l);
    if (!l || !own)
    {
        free(l);
        return; /* its sends then wait as before */
    }
    l->own = *own;
    l->answeredCommand = answeredCommand;
    pthread_mutex_init(&l->mutex, NULL);
    pthread_cond_init(&l->cond, NULL);
    tLoop = l;
}

void DSILoopLeave(void)
{
    DSILoop* l = tLoop;
    if (!l)
        return;
    tLoop = NULL;
    if (l->helperTid)
    {
        pthread_mutex_lock(&l->mutex);
        l->stop = 1;
        pthread_cond_broadcast(&l->cond);
        pthread_mutex_unlock(&l->mutex);
        DSIJoinThread(l->helperTid, 0);
    }
    if (l->selfCoid)
        plat_connect_detach(l->selfCoid);
    while (l->head)
    {
        DSIQueued* q = l->head;
        l->head = q->next;
        if (q->rcvid > 0)
            plat_msg_error(q->rcvid, EIO);
        else if (q->rcvid == 0 && DSIStreamPulse(&q->stream)->code == DSI_PULSE_INTERNAL_EVENT)
            free(DSIStreamPulse(&q->stream)->value.sival_ptr);
        DSIClose(&q->stream);
        free(q);
    }
    pthread_cond_destroy(&l->cond);
    pthread_mutex_destroy(&l->mutex);
    free(l);
}

int DSILoopActive(void)
{
    return tLoop != NULL;
}

static int jobDone(DSILoop* l, int wait)
{
    pthread_mutex_lock(&l->mutex);
    while (wait && !l->jobDone)
        pthread_cond_wait(&l->cond, &l->mutex);
    const int done = l->jobDone;
    pthread_mutex_unlock(&l->mutex);
    return done;
}

int DSILoopSend(const DSISendJob* job)
{
    DSILoop* const l = tLoop;
    if (!l || !ensureHelper(l))
        return DSISendNow(job);
    pthread_mutex_lock(&l->mutex);
    const uint32_t seq = ++l->jobSeq;
    l->job = job;
    l->jobDone = 0;
    pthread_cond_broadcast(&l->cond);
    pthread_mutex_unlock(&l->mutex);
    for (;;)
    {
        DSIQueued* q = (DSIQueued*)calloc(1, sizeof *q);
        if (!q)
        {
            jobDone(l, 1);
            break;
        }
        const int rcvid = DSIReceiveNow(&q->stream, &l->own, &q->info, -1);
        const struct plat_pulse* pulse = DSIStreamPulse(&q->stream);
        if (rcvid == 0 && pulse->code == DSI_PULSE_SEND_DONE)
        {
            /* one of an earlier send that ended while nobody received is passed over */
            const int mine = (uint32_t)(uintptr_t)pulse->value.sival_ptr == seq;
            free(q);
            if (mine)
                break;
            continue;
        }
        if (rcvid == -1)
        {
            const int err = errno;
            DSIClose(&q->stream);
            free(q);
            if (jobDone(l, 0))
                break;
            /* a message that could not be completed was dropped; any other
             * failure leaves the channel unusable: wait for the send alone */
            if (err == EINVAL || err == EINTR)
                continue;
            jobDone(l, 1);
            break;
        }
        q->rcvid = rcvid;
        if (rcvid > 0 && q->stream.header.command == l->answeredCommand)
        {
            plat_msg_reply(rcvid, 0, NULL, 0);
            q->rcvid = DSI_RCVID_ANSWERED;
        }
        if (l->tail)
            l->tail->next = q;
        else
            l->head = q;
        l->tail = q;
    }
    pthread_mutex_lock(&l->mutex);
    const int result = l->result;
    const int error = l->error;
    pthread_mutex_unlock(&l->mutex);
    errno = error;
    return result;
}

int DSILoopTake(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info)
{
    DSILoop* const l = tLoop;
    if (!l || !l->head || own->master != l->own.master)
        return DSI_RCVID_NONE;
    DSIQueued* q = l->head;
    l->head = q->next;
    if (!l->head)
        l->tail = NULL;
    DSIClose(stream);
    *stream = q->stream;
    *info = q->info;
    const int rcvid = q->rcvid;
    free(q);
    return rcvid;
}

void DSIAnswer(int rcvid)
{
    if (rcvid != DSI_RCVID_ANSWERED)
        plat_msg_reply(rcvid, 0, NULL, 0);
}
