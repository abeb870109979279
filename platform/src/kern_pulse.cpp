// Pulses and events: queued pulses, sending one, delivering an event here or
// to another process.
#include "kern_internal.hpp"

namespace plat_k
{
/* ---- timers and events ---- */

// Queues a pulse on a channel of this process (its mutex held). A timer has
// one pulse queued at most; its further expiries count as overruns.
int queue_pulse(Channel& ch, int priority, int code, intptr_t value, const std::shared_ptr<Timer>& timer)
{
    if (ch.destroyed)
    {
        errno = ESRCH;
        return -1;
    }
    if (timer && timer->queued.load())
    {
        timer->overrun.fetch_add(1);
        return 0;
    }
    if (ch.npulses >= PLAT__PULSE_QUEUE_MAX)
    {
        errno = EAGAIN;
        return -1;
    }
    auto p = make_pulse(priority, code, value, scoid_of(ch, self_pid()));
    if (timer)
    {
        p->timer = timer;
        timer->queued = true;
    }
    enqueue(ch, p, false);
    return 0;
}

int send_pulse_impl(int coid, int priority, int code, intptr_t value, const std::shared_ptr<Timer>& timer)
{
    auto c = find_conn(coid);
    if (!c)
    {
        errno = EBADF;
        return -1;
    }
    if (code < -128 || code > 127)
    {
        errno = EINVAL;
        return -1;
    }
    if (c->lch)
    {
        std::lock_guard<std::mutex> lk(c->lch->mu);
        return queue_pulse(*c->lch, priority, code, value, timer);
    }
    {
        std::lock_guard<std::mutex> l(c->rch->mu);
        if (c->rch->dead)
        {
            errno = ESRCH;
            return -1;
        }
    }
    TUse use;
    if (thread_link(*c, use) < 0)
        return -1;
    TLink* tl = use.l.get();
    Hdr h{};
    h.kind = F_PULSE;
    h.coid = coid;
    h.prio = priority;
    h.code = code;
    h.value = int64_t(value);
    if (send_frame(tl->fd, &h, nullptr, 0, MSG_DONTWAIT) < 0)
    {
        if (errno == EAGAIN)
            return -1;
        tl->dead = true;
        errno = ESRCH;
        return -1;
    }
    ring_bell(tl->bell, tl->mark, true);
    return 0;
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{

    int plat_msg_send_pulse(int coid, int priority, int code, intptr_t value)
    {
        return send_pulse_impl(coid, priority, code, value, nullptr);
    }

    int plat_msg_deliver_event(int rcvid, const struct plat_sigevent* event)
    {
        if (!event || rcvid <= 0)
        {
            errno = EINVAL;
            return -1;
        }
        std::shared_ptr<Scoid> sc;
        {
            std::lock_guard<std::mutex> rl(G->rmu);
            auto f = G->scoids.find(rcvid >> 16);
            if (f != G->scoids.end() && f->second->alive)
                sc = f->second;
        }
        if (!sc)
        {
            errno = ESRCH;
            return -1;
        }
        switch (event->sigev_notify)
        {
        case PLAT_SIGEV_SIGNAL:
        {
            union sigval v = event->sigev_value;
            if (sigqueue(sc->pid, event->sigev_signo, v) < 0)
                return -1;
            return 0;
        }
        case PLAT_SIGEV_PULSE:
        {
            if (sc->pid == self_pid() || !sc->link)
            {
                deliver_event_local(*event);
                return 0;
            }
            // the client's own connection sigev_coid, served by its pump
            int fd = -1;
            {
                std::lock_guard<std::mutex> pl(G->pmu);
                for (auto& it : G->items)
                    if (it.second->kind == I_SRV_SCOID && it.second->sc == sc)
                        fd = it.second->fd;
            }
            if (fd < 0)
            {
                errno = ESRCH;
                return -1;
            }
            Hdr h{};
            h.kind = F_EVENT;
            h.coid = event->sigev_coid;
            h.prio = event->sigev_priority;
            h.code = event->sigev_code;
            h.value = int64_t(intptr_t(event->sigev_value.sival_ptr));
            if (send_frame(fd, &h, nullptr, 0, MSG_DONTWAIT) < 0)
            {
                if (errno != EAGAIN)
                    errno = ESRCH;
                return -1;
            }
            return 0;
        }
        case PLAT_SIGEV_NONE:
        case PLAT_SIGEV_UNBLOCK:
            return 0;
        default:
            errno = EINVAL;
            return -1;
        }
    }

    int plat__deliver_local_event(const struct plat_sigevent* ev)
    {
        if (!ev)
        {
            errno = EINVAL;
            return -1;
        }
        deliver_event_local(*ev);
        return 0;
    }
} // extern "C"
