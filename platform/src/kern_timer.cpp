// Timers: the channels' own, expired by their receivers, and the pump's.
#include "kern_internal.hpp"

namespace plat_k
{
namespace
{
void count_overruns(Timer& t, uint64_t expirations)
{
    if (expirations > 1)
        t.overrun.fetch_add(int(std::min<uint64_t>(expirations - 1, 1 << 20)));
}

// A time of the timer calls in ns; beyond a century it stays a century,
// which keeps the sums below from overflowing.
int64_t timer_ns(const timespec& ts)
{
    constexpr time_t kCentury = time_t(100) * 365 * 24 * 3600;
    return ts.tv_sec > kCentury ? ts_ns(timespec{kCentury, 0}) : ts_ns(ts);
}

timespec ns_span(int64_t ns)
{
    return timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

// An own timer's time left and period (its channel's mutex held).
itimerspec own_timer_value(const Timer& t)
{
    itimerspec v{};
    if (t.due)
    {
        v.it_value = ns_span(std::max<int64_t>(t.due - now_ns(), 1));
        v.it_interval = ns_span(t.interval);
    }
    return v;
}

int64_t earliest_own_expiry(const Channel& ch)
{
    int64_t next = 0;
    for (const auto& t : ch.timers)
        if (t->due && (!next || t->due < next))
            next = t->due;
    return next;
}

} // namespace
// Delivers the due expiries of the channel's own timers (its mutex held),
// as the pump delivers the other timers'; true when one was due.
bool expire_own_timers(Channel& ch)
{
    if (!ch.next_due)
        return false;
    const int64_t now = now_ns();
    if (now < ch.next_due)
        return false;
    bool fired = false;
    for (auto& t : ch.timers)
    {
        if (!t->due || t->due > now)
            continue;
        uint64_t exp = 1;
        if (t->interval)
        {
            exp += uint64_t(now - t->due) / uint64_t(t->interval);
            t->due += int64_t(exp) * t->interval;
        }
        else
            t->due = 0;
        fired = true;
        count_overruns(*t, exp);
        queue_pulse(ch, t->ev.sigev_priority, t->ev.sigev_code, intptr_t(t->ev.sigev_value.sival_ptr), t);
    }
    ch.next_due = earliest_own_expiry(ch);
    return fired;
}

namespace
{
// Records an own timer's new expiry (its channel's mutex held) and wakes a
// receiver that sleeps past it.
void own_timer_set(Channel& ch, const std::shared_ptr<Timer>& t, int64_t due, int64_t interval)
{
    if (!t->listed)
    {
        ch.timers.push_back(t);
        t->listed = true;
    }
    const int64_t old = t->due;
    t->due = due;
    t->interval = due ? interval : 0;
    if (due && (!ch.next_due || due < ch.next_due))
    {
        ch.next_due = due;
        if (ch.reader_in_wait && (!ch.wait_due || due < ch.wait_due))
            wake_reader(ch);
    }
    else if (old && old == ch.next_due)
        ch.next_due = earliest_own_expiry(ch);
}

void own_timer_drop(Channel& ch, const std::shared_ptr<Timer>& t)
{
    ch.timers.erase(std::remove(ch.timers.begin(), ch.timers.end(), t), ch.timers.end());
    t->listed = false;
    t->due = 0;
    ch.next_due = earliest_own_expiry(ch);
}

// Hands a timer to the pump; G->mu held.
bool pump_timer(const std::shared_ptr<Timer>& t)
{
    auto it = std::make_shared<Item>();
    it->kind = I_TIMER;
    it->fd = t->tfd;
    it->tm = t;
    t->pump_id = pump_add(it, EPOLLIN);
    return t->pump_id != 0;
}

} // namespace
void deliver_timer(Timer& t, uint64_t exp)
{
    count_overruns(t, exp);
    if (t.ev.sigev_notify == PLAT_SIGEV_PULSE)
    {
        std::shared_ptr<Timer> tp;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->timers.find(t.id);
            if (f != G->timers.end())
                tp = f->second;
        }
        if (tp)
            send_pulse_impl(t.ev.sigev_coid, t.ev.sigev_priority, t.ev.sigev_code, intptr_t(t.ev.sigev_value.sival_ptr),
                            tp);
    }
    else
        deliver_event_local(t.ev);
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{

    /* ---- timers ---- */

    int plat_timer_create(clockid_t clock, const struct plat_sigevent* event)
    {
        if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> l(G->mu);
        if (ensure_started_locked() < 0)
            return -1;
        auto t = std::make_shared<Timer>();
        t->tfd = timerfd_create(clock, TFD_CLOEXEC | TFD_NONBLOCK);
        if (t->tfd < 0)
            return -1;
        fd_track(t->tfd);
        if (event)
            t->ev = *event;
        else
            PLAT_SIGEV_SIGNAL_INIT(&t->ev, SIGALRM);
        while (G->timers.count(G->next_timer))
            ++G->next_timer;
        t->id = G->next_timer++;
        // Pulses to a channel of this process: its receivers expire the
        // timer (the realtime clock can be set, so the pump keeps those).
        auto c = t->ev.sigev_notify == PLAT_SIGEV_PULSE && clock == CLOCK_MONOTONIC ? G->conns.find(t->ev.sigev_coid)
                                                                                    : G->conns.end();
        if (c != G->conns.end() && c->second->lch)
            t->own = c->second->lch;
        else if (!pump_timer(t))
            return -1;
        G->timers[t->id] = t;
        return t->id;
    }

    // The timer, and its channel while its pulses go to one of this
    // process; one whose connection went to another channel or away goes to
    // the pump.
    static std::shared_ptr<Timer> find_timer(int id, std::shared_ptr<Channel>* own = nullptr)
    {
        std::shared_ptr<Timer> t;
        std::shared_ptr<Channel> gone;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->timers.find(id);
            if (f == G->timers.end())
                return nullptr;
            t = f->second;
            if (!own || t->pump_id)
                return t;
            auto ch = t->own.lock();
            auto c = G->conns.find(t->ev.sigev_coid);
            if (ch && c != G->conns.end() && c->second->lch == ch)
            {
                *own = ch;
                return t;
            }
            t->own.reset();
            if (!pump_timer(t))
                return t;
            gone = ch;
        }
        // Nobody else expires it now: its channel is gone or lets go of it.
        std::unique_lock<std::mutex> lk;
        if (gone)
            lk = std::unique_lock<std::mutex>(gone->mu);
        const itimerspec left = own_timer_value(*t);
        if (gone)
            own_timer_drop(*gone, t);
        timerfd_settime(t->tfd, 0, &left, nullptr);
        return t;
    }

    int plat_timer_settime(int id, int flags, const struct itimerspec* value, struct itimerspec* ovalue)
    {
        std::shared_ptr<Channel> ch;
        auto t = find_timer(id, &ch);
        if (!t)
        {
            errno = EINVAL;
            return -1;
        }
        if (!value)
        {
            errno = EINVAL;
            return -1;
        }
        int tf = (unsigned(flags) & PLAT_TIMER_ABSTIME) || (flags & TIMER_ABSTIME) ? TFD_TIMER_ABSTIME : 0;
        if (!ch)
            return timerfd_settime(t->tfd, tf, value, ovalue);
        // The checks of timerfd_settime.
        for (const timespec& ts : {value->it_value, value->it_interval})
            if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
            {
                errno = EINVAL;
                return -1;
            }
        std::lock_guard<std::mutex> lk(ch->mu);
        // An expiry before this one is delivered first, as the pump would have.
        expire_own_timers(*ch);
        if (ovalue)
            *ovalue = own_timer_value(*t);
        const int64_t v = timer_ns(value->it_value);
        const int64_t due = !v ? 0 : tf ? v : now_ns() + v;
        own_timer_set(*ch, t, due, timer_ns(value->it_interval));
        return 0;
    }

    int plat_timer_gettime(int id, struct itimerspec* value)
    {
        std::shared_ptr<Channel> ch;
        auto t = find_timer(id, &ch);
        if (!t)
        {
            errno = EINVAL;
            return -1;
        }
        if (!ch)
            return timerfd_gettime(t->tfd, value);
        if (!value)
        {
            errno = EFAULT;
            return -1;
        }
        std::lock_guard<std::mutex> lk(ch->mu);
        *value = own_timer_value(*t);
        return 0;
    }

    int plat_timer_getoverrun(int id)
    {
        std::shared_ptr<Channel> ch;
        auto t = find_timer(id, &ch);
        if (!t)
        {
            errno = EINVAL;
            return -1;
        }
        if (ch)
        {
            std::lock_guard<std::mutex> lk(ch->mu);
            expire_own_timers(*ch);
        }
        return t->overrun.exchange(0);
    }

    int plat_timer_delete(int id)
    {
        std::shared_ptr<Timer> t;
        std::shared_ptr<Channel> ch;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->timers.find(id);
            if (f == G->timers.end())
            {
                errno = EINVAL;
                return -1;
            }
            t = f->second;
            G->timers.erase(f);
            ch = t->own.lock();
        }
        if (ch)
        {
            // An expiry before the delete is queued, as the pump would have.
            std::lock_guard<std::mutex> lk(ch->mu);
            expire_own_timers(*ch);
            own_timer_drop(*ch, t);
        }
        itimerspec off{};
        timerfd_settime(t->tfd, 0, &off, nullptr);
        if (t->pump_id)
            pump_remove(t->pump_id); // queued pulses stay; callers ignore stale ones
        return 0;
    }
} // extern "C"
