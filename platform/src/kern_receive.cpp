// Receive, reply, read and write of a received message, its information, and
// the held local messages.
#include "kern_internal.hpp"

namespace plat_k
{
namespace
{
/* ---- receive ---- */

void fill_info(const Channel& ch, const Msg& m, size_t copied, struct plat_msg_info* info)
{
    if (!info)
        return;
    // Zeroed first, so a field that is not set below reads as 0 rather than as whatever the
    // caller's memory held.
    memset(info, 0, sizeof *info);
    info->nd = m.nd;
    info->srcnd = m.nd ? self_nd() : 0;
    info->pid = m.pid;
    info->tid = m.tid;
    info->chid = ch.chid;
    info->scoid = m.scoid;
    info->coid = m.coid;
    // msglen is what reached the receiver and srcmsglen what the sender offered. A 100-byte
    // message received into 64 bytes gives 64 and 100, and the other 36 can be fetched with
    // plat_msg_readv at offset 64.
    info->msglen = int32_t(copied);
    info->srcmsglen = int32_t(m.total);
    info->dstmsglen = int32_t(m.dst);
    info->priority = int16_t(m.prio);
}

// Hands one picked entry to the receiver and gives the value the receive call returns: 0 for a
// pulse, the rcvid for a message. do_receive calls it with ch.mu held, which is what keeps the
// delivered count consistent.
int deliver(Channel& ch, Msg& m, const plat_iov_t* iov, int parts, struct plat_msg_info* info)
{
    // Pulses and messages share this counter, so info->order tells the receiving threads in which
    // sequence the channel handed things out.
    const uint32_t order = ++ch.delivered;
    if (m.pulse)
    {
        plat_pulse p{};
        p.code = int8_t(m.code);
        p.value.sival_ptr = reinterpret_cast<void*>(m.value);
        p.scoid = m.scoid;
        iov_copy_to(iov, parts, 0, reinterpret_cast<const char*>(&p), sizeof p);
        if (info)
        {
            memset(info, 0, sizeof *info);
            info->chid = ch.chid;
            info->scoid = m.scoid;
            info->priority = int16_t(m.prio);
            info->msglen = int32_t(sizeof p);
            info->order = order;
        }
        return 0;
    }
    size_t room = iov_total(iov, parts);
    // The copy is cut to the smaller side. What does not fit stays with the message and can still
    // be read by its rcvid.
    size_t n = std::min(room, m.total);
    if (m.local)
    {
        // copy part by part from the sender's parts
        size_t done = 0;
        std::unique_ptr<char[]> tmp;
        // With sender parts of 10 and 20 bytes and room for 24, n is 24: the first pass puts 10
        // bytes at offset 0, the second takes min(20, 14) = 14 at offset 10, and the loop ends.
        for (int i = 0; i < m.sparts && done < n; ++i)
        {
            size_t take = std::min(m.siov[i].iov_len, n - done);
            iov_copy_to(iov, parts, done, static_cast<const char*>(m.siov[i].iov_base), take);
            done += take;
        }
    }
    else
        iov_copy_to(iov, parts, 0, m.buf.get(), n);
    // Kept in the message so that a later plat_msg_info reports the same msglen as this receive
    // did.
    m.copied = n;
    fill_info(ch, m, n, info);
    if (info)
        info->order = order;
    return m.rcvid;
}

// One thread at a time holds the reader role and waits on the channel's word; other receivers wait
// on rcv_cv. Both kinds look at the queue again after waking, so a wake is a hint and not a
// promise of a message.
int do_receive(int chid, const plat_iov_t* iov, int parts, struct plat_msg_info* info, bool pulse_only)
{
    int64_t dl = 0;
    // dl is an absolute time on the clock of now_ns and has meaning only when timed is set.
    bool timed = take_timeout(&dl) & PLAT_NTO_TIMEOUT_RECEIVE;
    auto chp = find_channel(chid);
    if (!chp)
    {
        errno = ESRCH;
        return -1;
    }
    Channel& ch = *chp;
    std::unique_lock<std::mutex> lk(ch.mu);
    int result = -1;
    int err = 0;
    for (;;)
    {
        // Looked at again in each pass, because the waits below let go of ch.mu and the channel
        // may be destroyed meanwhile.
        if (ch.destroyed)
        {
            err = ESRCH;
            break;
        }
        expire_own_timers(ch);
        if (auto m = pick(ch, pulse_only))
        {
            result = deliver(ch, *m, iov, parts, info);
            break;
        }
        // Tested after pick, so a deadline that has already passed still delivers what is queued
        // and fails only when there is nothing to take.
        if (timed && now_ns() >= dl)
        {
            err = ETIMEDOUT;
            break;
        }
        if (!ch.reader)
        {
            ch.reader = true;
            bool got = false;
            for (;;)
            {
                ch.reader_in_wait = true;
                // Everything queued so far has been looked at under this lock,
                // so a wake still marked due is stale.
                ch.wake_pending = false;
                // Local senders and the pump wake the reader through the
                // channel's word; other processes ring the doorbell, which
                // then is that word.
                Bell* b = ch.bell;
                ch.reader_bell = b != nullptr;
                std::atomic<uint32_t>* word = b ? &b->ring : &ch.fwake;
                // The word is read before the queue is searched. A sender that queues something
                // after the search changes the word, so the comparisons with seen fail and the
                // reader does not sleep through that wake.
                uint32_t seen = word->load();
                harvest(ch, true);
                expire_own_timers(ch);
                std::shared_ptr<Msg> m = ch.q.empty() ? nullptr : pick(ch, pulse_only);
                int n = 0;
                // With a message in hand, a destroyed channel or sockets ready there is nothing to
                // wait for. In the last case the loop comes round and harvests again.
                if (!m && !ch.destroyed && ch.sock_ready.empty())
                {
                    // The wait ends at the channel's next timer expiry too.
                    const int64_t until = ch.next_due && (!timed || ch.next_due < dl) ? ch.next_due : timed ? dl : 0;
                    // until is the earlier of the next timer expiry and the deadline, with 0 for
                    // no limit: expiry 500 and deadline 800 give 500, deadline 300 gives 300.
                    ch.wait_due = until;
                    // The spin state is worked on as a private copy while the lock is free, and
                    // written back once the lock is held again.
                    plat_spinner_t spin = ch.spin;
                    lk.unlock();
                    const int64_t spin_end = plat_spin_begin_near(&spin, b ? &b->cpu : &ch.wake_cpu);
                    int64_t yield_at = 0;
                    while (spin_end && word->load(std::memory_order_relaxed) == seen &&
                           spin_step(until ? std::min(spin_end, until) : spin_end, yield_at))
                    {
                    }
                    timespec ts = ns_ts(until);
                    std::atomic<uint32_t>& sleeping = b ? b->sleeping : ch.fsleeping;
                    // The flag goes up before the word is read again. A waker that changes the
                    // word and then reads the flag either sees the sleeper or has its change seen
                    // here; in the other order a wake could be lost.
                    sleeping.store(1);
                    if (word->load() == seen)
                    {
                        long r = b ? futex_wait_shared(word, seen, until ? &ts : nullptr)
                                   : syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &ts : nullptr,
                                             nullptr, FUTEX_BITSET_MATCH_ANY);
                        // Only a signal counts as a failure of the wait. A changed word or an
                        // elapsed time gives 0, since the time may have been a timer's expiry; the
                        // caller's own deadline is checked further down.
                        n = (r < 0 && errno == EINTR) ? -1 : 0;
                    }
                    sleeping.store(0);
                    lk.lock();
                    plat_spin_end(&spin);
                    ch.spin = spin;
                    // Only what a timer brought is picked here. Anything a sender queued is found
                    // by the next pass, which harvests first.
                    if (expire_own_timers(ch))
                        m = pick(ch, pulse_only);
                }
                ch.reader_in_wait = false;
                ch.wake_pending = false;
                // A message in hand comes before the error checks, so a signal, destruction or
                // time-out arriving together with it does not lose it after pick has taken it.
                if (m)
                {
                    result = deliver(ch, *m, iov, parts, info);
                    got = true;
                    break;
                }
                if (n < 0)
                {
                    err = EINTR;
                    break;
                }
                if (ch.destroyed)
                {
                    err = ESRCH;
                    break;
                }
                if (timed && now_ns() >= dl)
                {
                    err = ETIMEDOUT;
                    break;
                }
            }
            // Given up on each way out of the inner loop. If it stayed set, later receivers would
            // all wait on rcv_cv with no thread watching the word.
            ch.reader = false;
            if (got || err)
                break;
        }
        else
        {
            ++ch.waiting;
            // The result of the wait is not used: the next pass of the outer loop tries pick once
            // more and then tests the deadline itself.
            if (timed)
                ch.rcv_cv.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dl)));
            else
                ch.rcv_cv.wait(lk);
            --ch.waiting;
        }
    }
    ensure_watch(ch);
    // Set last, since the calls before it may change errno.
    if (result < 0)
        errno = err;
    return result;
}

// With take set the entry leaves the table, so of two threads replying to one rcvid the second
// finds nothing and gets ESRCH. Without it the entry stays for further reads, writes and the
// reply. The shared pointer keeps the message alive after rmu is released.
std::shared_ptr<Msg> find_rcvid(int rcvid, bool take)
{
    std::lock_guard<std::mutex> rl(G->rmu);
    auto f = G->rcv.find(rcvid);
    if (f == G->rcv.end())
        return nullptr;
    return take ? G->rcv_nodes.take_out(G->rcv, f) : f->second;
}

// Answers a local message taken out of the table of held ones: no other
// reply or unblock can reach it any more, and the calls still using its
// parts end first. The receiver's channel is not touched: when another
// thread than the receiver replies, its lock would be one more hand-off.
int local_reply(Msg& m, long status, int err, const plat_iov_t* iov, int parts, size_t size, int pass_fd)
{
    MsgState held = M_HELD;
    if (!m.state.compare_exchange_strong(held, M_DONE))
    {
        errno = ESRCH;
        return -1;
    }
    // Reads and writes in progress still use the sender's buffers, which are the sender's to reuse
    // once its call returns. The message must not be completed before they are finished.
    while (m.users.load() != 0)
        sched_yield();
    if (!err)
    {
        size_t done = 0;
        for (int i = 0; i < parts && done < size; ++i)
        {
            size_t take = std::min(iov[i].iov_len, size - done);
            iov_copy_to(m.riov, m.rparts, done, static_cast<const char*>(iov[i].iov_base), take);
            done += take;
        }
        if (pass_fd >= 0)
        {
            // The sender gets a duplicate, so the replying caller keeps its own descriptor and may
            // close it.
            m.fd = fcntl(pass_fd, F_DUPFD_CLOEXEC, 0);
        }
    }
    // Must stay last: completion lets the sender return, and riov is not to be touched after that.
    local_complete(m, err ? -1 : status, err);
    return 0;
}

int do_reply(int rcvid, long status, int err, const plat_iov_t* iov, int parts, int pass_fd)
{
    auto m = find_rcvid(rcvid, true);
    if (!m)
    {
        errno = ESRCH;
        return -1;
    }
    // A reply longer than the sender's room is cut, not refused: 100 bytes for a sender with room
    // for 40 sends 40, with the status unchanged.
    size_t size = std::min(iov_total(iov, parts), m->dst);
    if (m->local)
        return local_reply(*m, status, err, iov, parts, size, pass_fd);
    m->state = M_DONE;
    // The slot serves errors and replies that fit in it. A descriptor can only travel by the
    // socket, and a sender already sent to the socket no longer watches its slot.
    if (m->slot && !m->sock_told.load() && (err || (pass_fd < 0 && size <= kSlotData)))
    {
        // the reply goes back in the sender's slot
        SlotHdr* s = m->link->slot;
        if (!err)
            iov_copy_from(slot_data(s) + kSlotHead, iov, parts, 0, size);
        s->seq = m->seq;
        s->len = err ? 0 : uint32_t(size);
        s->off = kSlotHead;
        s->code = err;
        s->value = status;
        // Publishes the reply, so data and header fields must be written before it. The sender
        // checks seq, off and len against its own message and drops the link if they do not match.
        if (!slot_settle(s, S_TAKEN, S_REPLY, m->link->wake))
        {
            errno = ESRCH; // the sender or its link is gone
            return -1;
        }
        return 0;
    }
    Hdr h{};
    h.kind = F_REPLY;
    h.seq = m->seq;
    h.code = err;
    h.value = status;
    Flat flat(iov, parts, true);
    int rc;
    {
        // Held for the whole reply, so that frames of another thread using this link cannot fall
        // between its chunks.
        std::lock_guard<std::mutex> wl(m->link->wmu);
        rc = send_chunked(m->link->fd, h, flat.iov(), flat.parts(), 0, err ? 0 : size, err ? -1 : pass_fd);
    }
    if (rc < 0)
    {
        errno = ESRCH;
        return -1;
    }
    // A sender still waiting on its slot is told to turn to the socket, where the reply now is.
    slot_tell_socket(*m);
    return 0;
}

} // namespace
} // namespace plat_k

using namespace plat_k;

extern "C"
{

    int plat_msg_receive(int chid, void* msg, size_t bytes, struct plat_msg_info* info)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, bytes);
        return do_receive(chid, &v, 1, info, false);
    }

    int plat_msg_receivev(int chid, const plat_iov_t* iov, int parts, struct plat_msg_info* info)
    {
        // No parts with a null iov is allowed: the message is then received with nothing copied
        // and can be read afterwards.
        if (parts < 0 || (parts && !iov))
        {
            errno = EFAULT;
            return -1;
        }
        return do_receive(chid, iov, parts, info, false);
    }

    int plat_msg_receive_pulse(int chid, void* pulse, size_t bytes, struct plat_msg_info* info)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, pulse, bytes);
        return do_receive(chid, &v, 1, info, true);
    }

    int plat_msg_reply(int rcvid, long status, const void* msg, size_t size)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, size);
        return do_reply(rcvid, status, 0, &v, 1, -1);
    }

    int plat_msg_replyv(int rcvid, long status, const plat_iov_t* iov, int parts)
    {
        if (parts < 0 || (parts && !iov))
        {
            errno = EFAULT;
            return -1;
        }
        return do_reply(rcvid, status, 0, iov, parts, -1);
    }

    // As plat_msg_reply, with a descriptor for the sender, who fetches it with plat__msg_take_fd.
    // The caller's own fd stays open.
    int plat__msg_reply_fd(int rcvid, long status, const void* msg, size_t size, int fd)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, size);
        return do_reply(rcvid, status, 0, &v, 1, fd);
    }

    // Hands over the descriptor that came with this thread's last reply and forgets it, so a
    // second call gives -1. Take it before the thread's next send, which drops one still pending.
    // The caller owns what it gets.
    int plat__msg_take_fd(void)
    {
        TState& t = tstate();
        int fd = t.pending_fd;
        t.pending_fd = -1;
        return fd;
    }

    int plat_msg_error(int rcvid, int err)
    {
        if (err == 0)
            return do_reply(rcvid, 0, 0, nullptr, 0, -1); // EOK: the send returns 0
        return do_reply(rcvid, -1, err, nullptr, 0, -1);
    }

    long plat_msg_readv(int rcvid, const plat_iov_t* iov, int parts, size_t offset)
    {
        auto m = find_rcvid(rcvid, false);
        if (!m)
        {
            errno = ESRCH;
            return -1;
        }
        // This also keeps the subtraction below from wrapping. With a total of 100, offset 90 and
        // room for 32, n is 10.
        if (offset >= m->total)
            return 0;
        size_t n = std::min(iov_total(iov, parts), m->total - offset);
        if (!m->local)
        {
            iov_copy_to(iov, parts, 0, m->buf.get() + offset, n);
            return long(n);
        }
        // Marks the sender's parts as in use, which local_reply waits for. If the message is no
        // longer held, the parts may already be gone and must not be touched.
        HeldUse use(*m);
        if (!use.held())
        {
            errno = ESRCH;
            return -1;
        }
        std::unique_ptr<char[]> tmp(new char[n ? n : 1]);
        iov_copy_from(tmp.get(), m->siov, m->sparts, offset, n);
        iov_copy_to(iov, parts, 0, tmp.get(), n);
        return long(n);
    }

    long plat_msg_read(int rcvid, void* msg, size_t bytes, size_t offset)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, bytes);
        return plat_msg_readv(rcvid, &v, 1, offset);
    }

    long plat_msg_writev(int rcvid, const plat_iov_t* iov, int parts, size_t offset)
    {
        auto m = find_rcvid(rcvid, false);
        if (!m)
        {
            errno = ESRCH;
            return -1;
        }
        if (offset >= m->dst)
            return 0;
        size_t n = std::min(iov_total(iov, parts), m->dst - offset);
        if (m->local)
        {
            HeldUse use(*m);
            if (!use.held())
            {
                errno = ESRCH;
                return -1;
            }
            std::unique_ptr<char[]> tmp(new char[n ? n : 1]);
            iov_copy_from(tmp.get(), iov, parts, 0, n);
            iov_copy_to(m->riov, m->rparts, offset, tmp.get(), n);
            return long(n);
        }
        Hdr h{};
        h.kind = F_WRITE;
        h.seq = m->seq;
        // In a write frame dst carries the offset into the sender's reply buffer, not a capacity
        // as in a send.
        h.dst = uint32_t(offset);
        h.total = uint32_t(n);
        Flat flat(iov, parts, true);
        iov = flat.iov();
        parts = flat.parts();
        {
            // The header and the raw data after it go out under one lock. The raw frames have no
            // header of their own, so another frame in between would be stored by the sender as
            // data.
            std::lock_guard<std::mutex> wl(m->link->wmu);
            if (send_frame(m->link->fd, &h, nullptr, 0, 0) < 0 || send_raw(m->link->fd, iov, parts, 0, n) < 0)
            {
                errno = ESRCH;
                return -1;
            }
        }
        slot_tell_socket(*m);
        return long(n);
    }

    long plat_msg_write(int rcvid, const void* msg, size_t size, size_t offset)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, size);
        return plat_msg_writev(rcvid, &v, 1, offset);
    }

    int plat_msg_info(int rcvid, struct plat_msg_info* info)
    {
        auto m = find_rcvid(rcvid, false);
        if (!m)
        {
            errno = ESRCH;
            return -1;
        }
        // A null info is accepted, which leaves a plain test of whether the rcvid is still held.
        if (info)
        {
            memset(info, 0, sizeof *info);
            info->nd = m->nd;
            info->srcnd = m->nd ? self_nd() : 0;
            info->pid = m->pid;
            info->tid = m->tid;
            info->scoid = m->scoid;
            info->coid = m->coid;
            info->msglen = int32_t(m->copied);
            info->srcmsglen = int32_t(m->total);
            info->dstmsglen = int32_t(m->dst);
            info->priority = int16_t(m->prio);
            if (m->local)
            {
                // The channel may no longer be there; chid then stays 0.
                if (auto ch = channel_of_local(*m))
                    info->chid = ch->chid;
            }
        }
        return 0;
    }
} // extern "C"
