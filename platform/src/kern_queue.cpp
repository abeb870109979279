// The channel queue (channel mutex held): wakes, failed and cancelled
// messages, taking the next item or pulse, reading a link's frames in.
#include "kern_internal.hpp"

namespace plat_k
{
// Marks a wake of the waiting reader as due (channel mutex held); the caller
// completes it with finish_wake, after unlocking when it can.
int begin_wake(Channel& ch)
{
    plat_spin_mark(ch.bell ? &ch.bell->cpu : &ch.wake_cpu);
    if (!ch.reader_in_wait || ch.wake_pending)
        return 0;
    ch.wake_pending = true;
    if (ch.reader_bell)
    {
        ch.bell->ring.fetch_add(1);
        return 1;
    }
    ch.fwake.fetch_add(1);
    return 2;
}

void enqueue(Channel& ch, const std::shared_ptr<Msg>& m, bool from_reader)
{
    // An expiry nobody has delivered yet comes before what follows it.
    if (ch.next_due && !m->timer)
        expire_own_timers(ch);
    m->order = ++ch.order;
    m->state = M_QUEUED;
    m->qit = ch.q.emplace(std::make_pair(-m->prio, m->order), m);
    if (m->pulse)
        ++ch.npulses;
    if (ch.waiting > 0)
        ch.rcv_cv.notify_one();
    if (!from_reader)
        wake_reader(ch);
}

namespace
{
void unqueue(Channel& ch, Msg& m)
{
    if (m.state != M_QUEUED)
        return;
    if (m.pulse)
        --ch.npulses;
    ch.q.erase(m.qit);
    m.state = M_DONE;
}

int alloc_rcvid_locked(int scoid)
{
    std::shared_ptr<Scoid> sc;
    auto f = G->scoids.find(scoid);
    uint16_t* seq = nullptr;
    static uint16_t seq0 = 0;
    if (f != G->scoids.end())
        seq = &f->second->seq;
    else
        seq = &seq0;
    for (int tries = 0; tries < 65536; ++tries)
    {
        uint16_t s = ++*seq;
        if (s == 0)
            continue;
        int r = (scoid << 16) | s;
        if (!G->rcv.count(r))
            return r;
    }
    return -1;
}

} // namespace
// Fails a message that can no longer be served (channel mutex held).
void fail_msg(Channel& ch, const std::shared_ptr<Msg>& m, int err)
{
    (void)ch;
    if (m->local)
    {
        local_complete(*m, -1, err);
        return;
    }
    m->state = M_DONE;
    if (m->link)
    {
        Hdr h{};
        h.kind = F_REPLY;
        h.code = err;
        h.seq = m->seq;
        {
            std::lock_guard<std::mutex> wl(m->link->wmu);
            send_frame(m->link->fd, &h, nullptr, 0, MSG_DONTWAIT);
        }
        slot_tell_socket(*m);
    }
}

// Takes the first item (or first pulse) off the queue; channel mutex held.
std::shared_ptr<Msg> pick(Channel& ch, bool pulse_only)
{
    for (auto it = ch.q.begin(); it != ch.q.end(); ++it)
    {
        auto m = it->second;
        if (pulse_only && !m->pulse)
            continue;
        ch.q.erase(it);
        if (m->pulse)
        {
            --ch.npulses;
            m->state = M_DONE;
            if (m->timer)
                m->timer->queued = false;
            return m;
        }
        std::lock_guard<std::mutex> rl(G->rmu);
        int r = alloc_rcvid_locked(m->scoid);
        if (r < 0)
        {
            fail_msg(ch, m, EAGAIN);
            return nullptr;
        }
        m->rcvid = r;
        m->state = M_HELD;
        if (auto node = G->rcv_nodes.take())
        {
            node.key() = r;
            node.mapped() = m;
            G->rcv.insert(std::move(node));
        }
        else
            G->rcv.emplace(r, m);
        return m;
    }
    return nullptr;
}

namespace
{
void send_unblocked(Msg& m, int err)
{
    if (m.local)
    {
        local_complete(m, -1, err);
        return;
    }
    Hdr h{};
    h.kind = F_UNBLOCKED;
    h.code = err;
    h.seq = m.seq;
    {
        std::lock_guard<std::mutex> wl(m.link->wmu);
        send_frame(m.link->fd, &h, nullptr, 0, MSG_DONTWAIT);
    }
    slot_tell_socket(m);
}

} // namespace
// The client of m gave up waiting (time-out or signal); channel mutex held.
void handle_unblock(Channel& ch, const std::shared_ptr<Msg>& m, int reason, unsigned states, bool from_reader)
{
    if (m->state == M_QUEUED)
    {
        unqueue(ch, *m);
        send_unblocked(*m, reason);
        return;
    }
    if (m->state != M_HELD || !(states & PLAT_NTO_TIMEOUT_REPLY))
        return; // received: a send-only time-out no longer applies
    if (ch.flags & PLAT_NTO_CHF_UNBLOCK)
    {
        if (!m->unblock_pulsed)
        {
            m->unblock_pulsed = true;
            enqueue(ch, make_pulse(m->prio, PLAT_PULSE_CODE_UNBLOCK, m->rcvid, m->scoid), from_reader);
        }
        return;
    }
    bool mine;
    {
        std::lock_guard<std::mutex> rl(G->rmu);
        mine = G->rcv.erase(m->rcvid) > 0;
    }
    if (mine)
    {
        m->state = M_DONE;
        send_unblocked(*m, reason);
    }
}

void drop_link(Channel& ch, const std::shared_ptr<Link>& l)
{
    if (ch.links.erase(l->id) == 0)
        return;
    if (l->mark >= 0 && size_t(l->mark) < ch.by_mark.size() && ch.by_mark[size_t(l->mark)] == l)
        ch.by_mark[size_t(l->mark)].reset();
    if (l->pump_id)
        pump_remove(l->pump_id);
    ch.sock_ready.erase(std::remove(ch.sock_ready.begin(), ch.sock_ready.end(), l->id), ch.sock_ready.end());
    if (l->slot)
    {
        // a sender waiting in the slot reads the end of the link in its socket
        slot_settle(l->slot, S_POSTED, S_DEAD, l->wake);
        slot_settle(l->slot, S_TAKEN, S_DEAD, l->wake);
    }
    l->partial.reset();
    if (auto m = l->cur.lock())
    {
        if (m->state == M_QUEUED)
            unqueue(ch, *m);
        else if (m->state == M_HELD)
        {
            std::lock_guard<std::mutex> rl(G->rmu);
            G->rcv.erase(m->rcvid); // the client thread is gone: a reply gives ESRCH
            m->state = M_DONE;
        }
        l->cur.reset();
    }
    shutdown(l->fd, SHUT_RDWR);
}

// Reads up to max frames of link l into the channel; false = drop the link.
// *drained: the socket had no more frames.
bool read_link(Channel& ch, const std::shared_ptr<Link>& lp, int max, bool from_reader, bool* drained)
{
    Link& l = *lp;
    for (int i = 0; i < max; ++i)
    {
        if (auto m = l.partial)
        {
            size_t want = std::min<size_t>(m->total - m->got, PLAT__FRAME_CHUNK);
            ssize_t n = recv(l.fd, m->buf.get() + m->got, want, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EAGAIN && drained)
                *drained = true;
            if (n < 0)
                return errno == EAGAIN || errno == EINTR;
            if (n == 0 || size_t(n) != want)
                return false; // EOF or a continuation frame of the wrong size
            m->got += size_t(n);
            if (m->got == m->total)
            {
                l.partial.reset();
                enqueue(ch, m, from_reader);
            }
            continue;
        }
        Hdr h;
        struct iovec v[2] = {{&h, sizeof h}, {ch.scratch.get(), PLAT__FRAME_CHUNK}};
        msghdr mh{};
        mh.msg_iov = v;
        mh.msg_iovlen = 2;
        ssize_t n = recvmsg(l.fd, &mh, MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN && drained)
            *drained = true;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        if ((mh.msg_flags & MSG_TRUNC) || size_t(n) < sizeof h || h.len != size_t(n) - sizeof h)
            return false;
        switch (h.kind)
        {
        case F_MSG:
        {
            auto prev = l.cur.lock();
            if (h.total > PLAT__MSG_MAX || h.len > h.total || (h.len < h.total && h.len != PLAT__FRAME_CHUNK) ||
                (prev && prev->state == M_QUEUED))
                return false; // one outstanding message per client thread
            auto m = std::make_shared<Msg>();
            if (h.total == h.len && h.len >= 4096)
            {
                // a large single-frame message keeps the read buffer: no copy
                m->buf = std::move(ch.scratch);
                ch.scratch = chunk_buf();
            }
            else
            {
                m->buf = plain_buf(h.total);
                memcpy(m->buf.get(), ch.scratch.get(), h.len);
            }
            m->got = h.len;
            m->total = h.total;
            m->dst = h.dst;
            m->coid = h.coid;
            m->prio = std::max(0, std::min(255, int(h.prio)));
            m->tid = l.tid;
            m->pid = l.pid;
            m->nd = l.nd;
            m->seq = h.seq;
            m->scoid = scoid_of(ch, l.pid);
            m->link = lp;
            l.cur = m;
            if (m->got < m->total)
                l.partial = m;
            else
                enqueue(ch, m, from_reader);
            break;
        }
        case F_PULSE:
            if (h.len != 0)
                return false;
            enqueue(ch, make_pulse(h.prio, int8_t(h.code), intptr_t(h.value), scoid_of(ch, l.pid)), from_reader);
            break;
        case F_UNBLOCK:
            if (h.len != 0)
                return false;
            if (auto m = l.cur.lock())
            {
                if (m->seq != h.seq)
                    break;
                handle_unblock(ch, m, h.code == EINTR ? EINTR : ETIMEDOUT, h.aux, from_reader);
                if (m->state == M_DONE)
                    l.cur.reset();
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

// Takes in what the doorbell's marks announce: slot messages, and up to one
// socket frame per link whose socket may hold more. Channel mutex held.
void harvest(Channel& ch, bool from_reader)
{
    Bell* b = ch.bell;
    const size_t words = b ? std::min<size_t>((ch.by_mark.size() + 63) / 64, kBellWords) : 0;
    for (size_t w = 0; w < words; ++w)
    {
        uint64_t sl = b->slot_marks[w].load(std::memory_order_relaxed) ? b->slot_marks[w].exchange(0) : 0;
        uint64_t so = b->sock_marks[w].load(std::memory_order_relaxed) ? b->sock_marks[w].exchange(0) : 0;
        for (uint64_t bits = sl | so; bits; bits &= bits - 1)
        {
            int bit = __builtin_ctzll(bits);
            size_t idx = w * 64 + size_t(bit);
            if (idx >= ch.by_mark.size() || !ch.by_mark[idx])
                continue;
            auto l = ch.by_mark[idx];
            if ((so >> bit) & 1)
            {
                if (std::find(ch.sock_ready.begin(), ch.sock_ready.end(), l->id) == ch.sock_ready.end())
                    ch.sock_ready.push_back(l->id);
            }
            if (((sl >> bit) & 1) && !take_slot(ch, l, from_reader))
                drop_link(ch, l);
        }
    }
    for (size_t i = 0; i < ch.sock_ready.size();)
    {
        auto f = ch.links.find(ch.sock_ready[i]);
        if (f == ch.links.end())
        {
            ch.sock_ready.erase(ch.sock_ready.begin() + long(i));
            continue;
        }
        auto l = f->second;
        bool drained = false;
        if (!read_link(ch, l, 1, from_reader, &drained))
        {
            drop_link(ch, l); // takes it off sock_ready
            continue;
        }
        if (drained)
        {
            ch.sock_ready.erase(ch.sock_ready.begin() + long(i));
            if (l->pump_id)
            {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLONESHOT;
                ev.data.u64 = l->pump_id;
                epoll_ctl(G->pfd, EPOLL_CTL_MOD, l->fd, &ev);
            }
        }
        else
            ++i;
    }
}

} // namespace plat_k
