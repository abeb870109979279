// The client side of a message: sends, and the raw continuation frames of
// a reply or write.
#include "kern_internal.hpp"

namespace plat_k
{
namespace
{
// Reads raw continuation frames of a reply or write into riov at offset.
int read_raw(int fd, const plat_iov_t* riov, int rparts, size_t offset, size_t len)
{
    static thread_local std::unique_ptr<char[]> sink;
    size_t done = 0;
    size_t room = iov_total(riov, rparts);
    while (done < len)
    {
        size_t n = std::min<size_t>(len - done, PLAT__FRAME_CHUNK);
        struct iovec v[65];
        int k = 0;
        if (offset + done < room)
            k = iov_slice(riov, rparts, offset + done, n, v, 64);
        size_t inv = iov_total(v, k);
        if (inv < n)
        {
            if (!sink)
                sink.reset(new char[PLAT__FRAME_CHUNK]);
            v[k].iov_base = sink.get();
            v[k].iov_len = n - inv;
            ++k;
        }
        msghdr mh{};
        mh.msg_iov = v;
        mh.msg_iovlen = size_t(k);
        ssize_t r = recvmsg(fd, &mh, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || size_t(r) != n)
            return -1;
        done += n;
    }
    return 0;
}

long remote_send(const Conn& c, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts, unsigned armed,
                 int64_t deadline)
{
    if (c.rch)
    {
        std::lock_guard<std::mutex> l(c.rch->mu);
        if (c.rch->dead)
        {
            errno = ESRCH;
            return -1;
        }
    }
    TUse use;
    if (thread_link(c, use) < 0)
        return -1;
    TLink* tl = use.l.get();
    int fd = tl->fd;
    size_t total = iov_total(siov, sparts);
    size_t dst = iov_total(riov, rparts);
    if (total > PLAT__MSG_MAX)
    {
        errno = EMSGSIZE;
        return -1;
    }
    if (dst > PLAT__MSG_MAX)
        dst = PLAT__MSG_MAX;
    Hdr h{};
    h.kind = F_MSG;
    h.dst = uint32_t(dst);
    h.coid = c.coid;
    h.prio = thread_priority_self();
    h.tid = plat_thread_self();
    h.seq = ++tl->seq;
    uint32_t seq = h.seq;
    const bool via_slot = tl->slot && total <= kSlotData;
    if (!via_slot && send_chunked(fd, h, siov, sparts, 0, total, -1, tl->bell, tl->mark) < 0)
    {
        tl->dead = true;
        errno = ESRCH;
        return -1;
    }
    bool timed = armed & (PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY);
    bool unblock_sent = false;
    // The unblock request goes by the scoid link, which the server's pump
    // always serves, so it is answered even while no server thread receives.
    // The answer comes back on the thread link like a reply.
    auto ask_unblock = [&](int reason, unsigned states)
    {
        Hdr u{};
        u.kind = F_UNBLOCK;
        u.seq = seq;
        u.code = reason;
        u.aux = states;
        u.tid = plat_thread_self();
        unblock_sent = true;
        return c.rch && send_frame(c.rch->fd, &u, nullptr, 0, 0) >= 0;
    };
    if (via_slot)
    {
        SlotHdr* s = tl->slot;
        iov_copy_from(slot_data(s) + kSlotHead, siov, sparts, 0, total);
        s->gen = tl->gen;
        s->seq = seq;
        s->len = uint32_t(total);
        s->off = kSlotHead;
        s->dst = uint32_t(dst);
        s->coid = c.coid;
        s->prio = h.prio;
        s->code = 0;
        s->value = 0;
        if (t_slot_fault)
        {
            if (t_slot_fault == 1)
                s->len = kSlotData + 1;
            else if (t_slot_fault == 2)
                s->off = uint32_t(kSlotBytes + 8);
            else
                s->gen = tl->gen + 1;
            t_slot_fault = 0;
        }
        // Held from before the post until the outcome: a signal that comes
        // once the server can hold the message counts, however soon it comes.
        SpinSignals held;
        held.hold_for_spin();
        s->waiter.store(0, std::memory_order_relaxed);
        // Sequentially consistent against the link's end: a peer that ended
        // after the link was taken found the slot idle and left it, so the
        // sender sees that end here and marks the slot itself.
        s->state.store(S_POSTED);
        if (tl->dead.load())
            slot_settle(s, S_POSTED, S_DEAD, -1);
        ring_bell(tl->bell, tl->mark, false);
        int64_t spin_end = plat_spin_begin_near(&tl->spin, &s->cpu);
        if (timed) // a timed send spins within its time-out
            spin_end = std::min(spin_end, deadline);
        uint32_t v;
        int64_t yield_at = 0;
        for (;;)
        {
            v = s->state.load(std::memory_order_acquire);
            if (v != S_POSTED && v != S_TAKEN)
                break;
            if (spin_end && spin_step(spin_end, yield_at))
                continue;
            const bool until = timed && !unblock_sent;
            if (held.held())
            {
                // Signals still held: the sleep is on the wake socket, which
                // lets them in as it sleeps (a futex wait cannot).
                s->waiter.store(kSlotPoll);
                v = s->state.load();
                if (v != S_POSTED && v != S_TAKEN)
                    break;
                const int slept = held.sleep(tl->wake, until ? deadline : 0);
                if (slept == 1 && !wake_drain(tl->wake))
                {
                    // the server's end is gone, and with it the link
                    v = s->state.load();
                    if (v != S_POSTED && v != S_TAKEN)
                        break;
                    tl->dead = true;
                    v = S_DEAD;
                    break;
                }
                if (slept == 0 && until && !ask_unblock(ETIMEDOUT, armed))
                    v = S_DEAD;
                else if (slept < 0 && !unblock_sent &&
                         !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                    v = S_DEAD;
                if (v == S_DEAD)
                    break;
                continue;
            }
            s->waiter.store(kSlotFutex);
            v = s->state.load();
            if (v != S_POSTED && v != S_TAKEN)
                break;
            timespec ts;
            if (until)
                ts = ns_ts(deadline);
            long r = futex_wait_shared(&s->state, v, until ? &ts : nullptr);
            int e = errno;
            // like the socket path: a time-out or signal asks the server to unblock
            if (r < 0 && e == ETIMEDOUT && until && !ask_unblock(ETIMEDOUT, armed))
                v = S_DEAD;
            else if (r < 0 && e == EINTR && !unblock_sent &&
                     !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                v = S_DEAD;
            if (v == S_DEAD)
                break;
        }
        held.release(); // the outcome came first
        s->waiter.store(0, std::memory_order_relaxed);
        plat_spin_end(&tl->spin);
        if (v == S_REPLY)
        {
            const uint32_t rseq = __atomic_load_n(&s->seq, __ATOMIC_RELAXED);
            const uint32_t len = __atomic_load_n(&s->len, __ATOMIC_RELAXED);
            const uint32_t off = __atomic_load_n(&s->off, __ATOMIC_RELAXED);
            const int32_t code = __atomic_load_n(&s->code, __ATOMIC_RELAXED);
            const int64_t value = __atomic_load_n(&s->value, __ATOMIC_RELAXED);
            if (rseq != seq || off < kSlotHead || off > kSlotBytes || len > kSlotBytes - off || len > dst)
            {
                tl->dead = true; // a bad slot ends the link
                errno = ESRCH;
                return -1;
            }
            iov_copy_to(riov, rparts, 0, slot_data(s) + off, len);
            s->state.store(S_IDLE, std::memory_order_release);
            if (code)
            {
                errno = code;
                return -1;
            }
            return long(value);
        }
        pollfd p{fd, POLLIN, 0};
        if (v == S_SOCKET)
            s->state.store(S_IDLE, std::memory_order_release);
        else if (v != S_DEAD || poll(&p, 1, 0) <= 0)
        {
            // the link ended; what the server sent before that still counts
            tl->dead = true;
            errno = ESRCH;
            return -1;
        }
    }
    for (;;)
    {
        if (timed && !unblock_sent)
        {
            pollfd p{fd, POLLIN, 0};
            timespec ts = ns_ts(ms_left(deadline));
            int r = ppoll(&p, 1, &ts, nullptr);
            if (r == 0)
            {
                if (!ask_unblock(ETIMEDOUT, armed))
                    break;
                continue;
            }
            if (r < 0)
            {
                if (errno == EINTR && !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                    break;
                continue;
            }
        }
        Hdr a;
        struct iovec v[65];
        v[0].iov_base = &a;
        v[0].iov_len = sizeof a;
        int k = 1 + iov_slice(riov, rparts, 0, std::min<size_t>(dst, PLAT__FRAME_CHUNK), v + 1, 64);
        char cbuf[CMSG_SPACE(sizeof(int))];
        msghdr mh{};
        mh.msg_iov = v;
        mh.msg_iovlen = size_t(k);
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof cbuf;
        ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                if (!unblock_sent && !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                    break;
                continue;
            }
            break;
        }
        if (n == 0 || size_t(n) < sizeof a || a.len != size_t(n) - sizeof a)
            break;
        int passed = -1;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS)
            {
                memcpy(&passed, CMSG_DATA(cm), sizeof(int));
                fd_track(passed);
            }
        if (a.seq != seq)
        {
            close_fd(passed);
            continue; // an answer to an older message
        }
        if (a.kind == F_WRITE)
        {
            if (a.len != 0 || a.total > PLAT__MSG_MAX || read_raw(fd, riov, rparts, a.dst, a.total) < 0)
                break;
            continue;
        }
        if (a.kind == F_UNBLOCKED)
        {
            errno = a.code ? a.code : ETIMEDOUT;
            return -1;
        }
        if (a.kind != F_REPLY || a.total > dst || a.len > a.total)
            break;
        if (a.total > a.len && read_raw(fd, riov, rparts, a.len, a.total - a.len) < 0)
            break;
        if (passed >= 0 && a.code)
            close_fd(passed);
        else if (passed >= 0)
        {
            fd_untrack(passed); // the caller's now
            tstate().pending_fd = passed;
        }
        if (a.code)
        {
            errno = a.code;
            return -1;
        }
        return long(a.value);
    }
    tl->dead = true;
    errno = ESRCH;
    return -1;
}

long local_send(const Conn& c, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts, unsigned armed,
                int64_t deadline)
{
    const auto& ch = c.lch; // the caller holds c
    auto m = std::make_shared<Msg>();
    m->local = true;
    m->siov = siov;
    m->sparts = sparts;
    m->riov = riov;
    m->rparts = rparts;
    m->total = iov_total(siov, sparts);
    m->dst = iov_total(riov, rparts);
    m->coid = c.coid;
    m->tid = plat_thread_self();
    m->pid = self_pid();
    m->prio = thread_priority_self();
    m->wch = ch;
    // Held from before the message is queued until the outcome: a signal in
    // the spin or while the lock is contended still counts.
    SpinSignals held;
    held.hold_for_spin();
    std::unique_lock<std::mutex> lk(ch->mu);
    if (ch->destroyed)
    {
        lk.unlock();
        held.release(); // before errno: a handler may change it
        errno = ESRCH;
        return -1;
    }
    m->scoid = scoid_of(*ch, m->pid);
    enqueue(*ch, m, true);
    // wake the reading receiver without holding the lock it needs next
    const int how = begin_wake(*ch);
    lk.unlock();
    if (how)
        finish_wake(*ch, how);
    bool timed = armed & (PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY);
    bool interrupted = false;
    // An awake server in this process often replies within a spin: the
    // sender waits by the same rule as every other waiter.
    static thread_local plat_spinner_t spin{};
    static thread_local int32_t replier = 0; // where the last reply came from
    if (const int64_t spin_end = plat_spin_begin_near(&spin, &replier))
        plat_spin_until(
            timed ? std::min(spin_end, deadline) : spin_end,
            [](void* w) -> int
            { return static_cast<std::atomic<uint32_t>*>(w)->load(std::memory_order_acquire) == kSenderWoken; },
            &m->wake);
    // The completer wrote the outcome before the word said so: a woken
    // sender reads it without taking the lock the receiver needs.
    if (m->wake.load(std::memory_order_acquire) != kSenderWoken)
    {
        // Signals still held: the sleep is on the message's eventfd, which
        // lets them in as it sleeps (a futex wait cannot).
        const bool polls = held.held() && m->poller.open();
        lk.lock();
        while (!m->done)
        {
            // a raw futex wait: unlike a condition variable it ends with EINTR
            // when a caught signal arrives
            lk.unlock();
            long r = 0;
            int e = 0;
            uint32_t w = kSenderWaiting;
            if (polls)
            {
                if (m->wake.compare_exchange_strong(w, kSenderPolls) || w == kSenderPolls)
                {
                    const int slept = held.sleep(m->poller.fd, timed ? deadline : 0);
                    e = slept ? errno : ETIMEDOUT;
                    r = slept == 1 ? 0 : -1;
                    if (slept == 1)
                        wake_drain(m->poller.fd); // what it said is looked at below
                }
            }
            else if (held.release())
            {
                // a signal held so far asks as one of the sleep does
                lk.lock();
                if (!m->done && !interrupted)
                {
                    interrupted = true;
                    handle_unblock(*ch, m, EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, false);
                }
                continue;
            }
            else if (m->wake.compare_exchange_strong(w, kSenderAsleep) || w == kSenderAsleep)
            {
                timespec ts = ns_ts(deadline);
                r = syscall(SYS_futex, &m->wake, FUTEX_WAIT_BITSET_PRIVATE, kSenderAsleep, timed ? &ts : nullptr,
                            nullptr, FUTEX_BITSET_MATCH_ANY);
                e = errno;
            }
            lk.lock();
            if (m->done)
                break;
            if (r < 0 && e == ETIMEDOUT && timed)
            {
                timed = false;
                handle_unblock(*ch, m, ETIMEDOUT, armed, false);
            }
            else if (r < 0 && e == EINTR && !interrupted)
            {
                interrupted = true;
                handle_unblock(*ch, m, EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, false);
            }
        }
        lk.unlock();
    }
    held.release(); // the outcome came first
    plat_spin_end(&spin);
    replier = m->cpu;
    if (m->fd >= 0)
        tstate().pending_fd = m->fd;
    if (m->err)
    {
        errno = m->err;
        return -1;
    }
    return m->status;
}

long do_send(int coid, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts)
{
    int64_t dl = 0;
    unsigned armed = take_timeout(&dl);
    drop_pending_fd();
    if (sparts < 0 || rparts < 0 || (sparts && !siov) || (rparts && !riov))
    {
        errno = EFAULT;
        return -1;
    }
    auto c = find_conn(coid);
    if (!c)
    {
        errno = EBADF;
        return -1;
    }
    if (c->lch)
        return local_send(*c, siov, sparts, riov, rparts, armed, dl);
    if (sparts <= kSocketParts && rparts <= kSocketParts)
        return remote_send(*c, siov, sparts, riov, rparts, armed, dl);
    // more parts than one socket call takes: go through flat copies
    Flat fs(siov, sparts, true), fr(riov, rparts, false);
    long r = remote_send(*c, fs.iov(), fs.parts(), fr.iov(), fr.parts(), armed, dl);
    if (r >= 0)
        fr.scatter();
    return r;
}

} // namespace
} // namespace plat_k

using namespace plat_k;

extern "C"
{

    long plat_msg_send(int coid, const void* smsg, size_t sbytes, void* rmsg, size_t rbytes)
    {
        plat_iov_t s, r;
        PLAT_SETIOV(&s, smsg, sbytes);
        PLAT_SETIOV(&r, rmsg, rbytes);
        return do_send(coid, &s, 1, &r, 1);
    }

    long plat_msg_sendv(int coid, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts)
    {
        return do_send(coid, siov, sparts, riov, rparts);
    }

    long plat_msg_sendvs(int coid, const plat_iov_t* siov, int sparts, void* rmsg, size_t rbytes)
    {
        plat_iov_t r;
        PLAT_SETIOV(&r, rmsg, rbytes);
        return do_send(coid, siov, sparts, &r, 1);
    }

    long plat_msg_sendsv(int coid, const void* smsg, size_t sbytes, const plat_iov_t* riov, int rparts)
    {
        plat_iov_t s;
        PLAT_SETIOV(&s, smsg, sbytes);
        return do_send(coid, &s, 1, riov, rparts);
    }
} // extern "C"
