// The runtime's start, the lock order and fork handlers, the pump thread and
// its items (a new link, a channel that is gone), native fd watches.
#include "kern_internal.hpp"

#include <chrono>

namespace plat_k
{
namespace
{
/* ---- pump ---- */

void pump_loop();

// Runs until pump_loop returns, which happens only when epoll_wait fails with something other than
// EINTR. The thread is detached, so nobody joins it and its result is not read.
void* pump_main(void*)
{
    pthread_setname_np(pthread_self(), "plat-pump");
    pump_loop();
    return nullptr;
}

// The lock order of the platform: G->mu, G->pmu, G->rmu, the world's, the
// thread table's, the system log's.
void atfork_prepare()
{
    // Holding these locks through the fork means that no other thread is halfway through a change
    // under them when the child's copy is made. Code that takes two of them in another order can
    // deadlock against this handler.
    G->mu.lock();
    G->pmu.lock();
    G->rmu.lock();
    world_mutex().lock();
    threads_mutex().lock();
    slog_before_fork();
}
void atfork_parent()
{
    slog_after_fork();
    threads_mutex().unlock();
    world_mutex().unlock();
    G->rmu.unlock();
    G->pmu.unlock();
    G->mu.unlock();
}
void atfork_child()
{
    // The pump and every other thread are gone: start afresh, lazily.
    pid_after_fork();
    slog_after_fork(); // the innermost lock first, as in the parent
    // From here to the end the child replaces state rather than unlocking it: G and the chunk pool
    // are new objects, and the other modules reset their own through their after_fork calls.
    g_generation.fetch_add(1);
    fd_close_all_tracked();
    G = new Globals(); // the old tables are left behind on purpose: their locks may be held
    g_chunks = new ChunkPool();
    world_after_fork();
    threads_after_fork();
    poll_after_fork();
}

// Registered at load: a fork may come before the runtime starts.
const int g_atfork = pthread_atfork(atfork_prepare, atfork_parent, atfork_child);
} // namespace
// Starts the runtime (listening socket, pump); G->mu held.
int ensure_started_locked()
{
    if (G->started)
        return 0;
    // Kept so that kernel_world_changed can compare it with the current id and tell whether the
    // listener is still bound under the right name.
    G->wid = world_id();
    int pfd = epoll_create1(EPOLL_CLOEXEC);
    if (pfd < 0)
        return -1;
    fd_track(pfd);
    // SOCK_SEQPACKET keeps frame boundaries, so the handlers can compare one receive's length with
    // the size of a frame. The listener must be non-blocking because the pump accepts until
    // accept4 fails; a blocking one would hang the pump once the backlog is empty.
    int lfd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0)
    {
        close_fd(pfd);
        return -1;
    }
    fd_track(lfd);
    sockaddr_un a;
    socklen_t al = make_addr(&a, sock_name(G->wid, self_pid()));
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), al) < 0 || listen(lfd, 128) < 0)
    {
        // The two closes may overwrite errno, and the caller should see why bind or listen failed.
        int e = errno;
        close_fd(lfd);
        close_fd(pfd);
        errno = e;
        return -1;
    }
    G->pfd = pfd;
    G->lfd = lfd;
    {
        std::lock_guard<std::mutex> pl(G->pmu);
        auto it = std::make_shared<Item>();
        it->kind = I_LISTEN;
        it->fd = lfd;
        uint64_t id = G->next_item++;
        G->items[id] = it;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Events carry the item's id, not its fd or address. The pump looks the id up under pmu,
        // so an event for an item removed in the meantime finds nothing, even if its fd number has
        // been reused.
        ev.data.u64 = id;
        epoll_ctl(pfd, EPOLL_CTL_ADD, lfd, &ev);
    }
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask. Blocking everything around pthread_create
    // keeps the application's signal handlers off the pump thread; the caller's own mask is put
    // back right after.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t th;
    pthread_attr_t at;
    pthread_attr_init(&at);
    pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&th, &at, pump_main, nullptr);
    pthread_attr_destroy(&at);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0)
    {
        // pthread_create returns its error code instead of setting errno, so it is copied over for
        // callers that expect errno.
        errno = rc;
        return -1;
    }
    G->started = true;
    return 0;
}

namespace
{
int ensure_started()
{
    std::lock_guard<std::mutex> l(G->mu);
    return ensure_started_locked();
}

} // namespace
uint64_t pump_add(std::shared_ptr<Item> it, uint32_t events)
{
    // The item is in the table before epoll knows the fd, and both happen under pmu, so the pump
    // finds the item even if the first event is immediate. A return of 0 means failure, so 0 must
    // not be used as an item's id.
    std::lock_guard<std::mutex> pl(G->pmu);
    uint64_t id = G->next_item++;
    G->items[id] = it;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (epoll_ctl(G->pfd, EPOLL_CTL_ADD, it->fd, &ev) < 0)
    {
        G->items.erase(id);
        return 0;
    }
    return id;
}

void pump_remove(uint64_t id)
{
    // Declared outside the locked block so that, if this is the last reference, the item is
    // destroyed after pmu is released. An unknown id is ignored, so two paths may both remove the
    // same item. Callers may hold a channel mutex but not pmu.
    std::shared_ptr<Item> it;
    {
        std::lock_guard<std::mutex> pl(G->pmu);
        auto f = G->items.find(id);
        if (f == G->items.end())
            return;
        it = f->second;
        G->items.erase(f);
        if (it->fd >= 0)
            epoll_ctl(G->pfd, EPOLL_CTL_DEL, it->fd, nullptr);
    }
}

namespace
{
// The server's side of a new thread link on fd.
std::shared_ptr<Link> thread_link_of(int fd, const Hello& hello, uint32_t cnd, const ucred& cr)
{
    // uid and gid come from the kernel's credentials. pid comes from the hello, but handle_newconn
    // has already matched it with those credentials; tid is only what the client said.
    auto l = std::make_shared<Link>();
    l->fd = fd;
    l->pid = hello.pid;
    l->tid = hello.tid;
    l->nd = cnd;
    l->uid = cr.uid;
    l->gid = cr.gid;
    return l;
}

// Reads the first frame of an accepted socket and decides what the socket becomes: a plain thread
// link watched by the pump, a slot link that leaves the pump, or a scoid link that stays as the
// same item. Otherwise it is refused or dropped.
void handle_newconn(uint64_t id, Item& it)
{
    Hdr h;
    Hello hello;
    struct iovec v[2] = {{&h, sizeof h}, {&hello, sizeof hello}};
    char cbuf[CMSG_SPACE(2 * sizeof(int))];
    msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = 2;
    mh.msg_control = cbuf;
    mh.msg_controllen = sizeof cbuf;
    ssize_t n = recvmsg(it.fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    // Nothing has arrived yet. The item stays registered without EPOLLONESHOT, so the pump calls
    // again when there is data.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    int slot_fd = -1, wake_fd = -1; // a thread link's slot and wake socket
    if (n > 0)
        for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len >= CMSG_LEN(0))
                for (size_t i = 0; i < (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i)
                {
                    int f;
                    memcpy(&f, CMSG_DATA(cm) + i * sizeof(int), sizeof f);
                    // Position alone gives a descriptor its role: the first is the slot, the
                    // second the wake socket. Surplus ones must be closed here, because receiving
                    // them already made them this process's own.
                    if (slot_fd < 0)
                        slot_fd = f;
                    else if (wake_fd < 0)
                        wake_fd = f;
                    else
                        close(f);
                }
    void* slot = nullptr;
    if (slot_fd >= 0)
    {
        // A mapping outlives its descriptor, so the fd is closed at once. The number in slot_fd is
        // kept: from here on, a value of 0 or more only tells that a slot was passed, even if
        // mapping it failed.
        slot = shm_map_peer(slot_fd, kSlotBytes);
        close(slot_fd);
    }
    // Only a socket of this kind: the server's wakes are sends that never block.
    int wt = 0;
    socklen_t wl = sizeof wt;
    if (wake_fd >= 0 && (getsockopt(wake_fd, SOL_SOCKET, SO_TYPE, &wt, &wl) < 0 || wt != SOCK_SEQPACKET))
    {
        close(wake_fd);
        // Differs from -1 on purpose: -1 means no wake socket was passed, which is accepted, while
        // -2 means one was passed but is of the wrong kind, which fails a thread link.
        wake_fd = -2;
    }
    else if (wake_fd >= 0)
        fd_track(wake_fd);
    // Both guards hold references, so they look at the variables when the function returns. Every
    // early return releases the wake fd and the mapping, and handing them to a link means
    // resetting the variables to -1 and null.
    struct WakeGuard
    {
        int& fd;
        ~WakeGuard()
        {
            if (fd >= 0)
                close_fd(fd);
        }
    } wake_guard{wake_fd};
    struct SlotGuard
    {
        void*& p;
        ~SlotGuard()
        {
            if (p)
                munmap(p, kSlotBytes);
        }
    } slot_guard{slot};
    ucred cr{};
    socklen_t cl = sizeof cr;
    // The length test comes first because h and hello are not filled in when the receive failed or
    // hit end of file. SO_PEERCRED gives the credentials the kernel recorded for the peer, so a
    // process cannot claim another's pid, and one of another user is dropped.
    bool ok = n == ssize_t(sizeof h + sizeof hello) && !(mh.msg_flags & MSG_TRUNC) && h.kind == F_HELLO &&
              h.len == sizeof hello && hello.magic == kHelloMagic &&
              getsockopt(it.fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) == 0 && cr.uid == getuid() && cr.pid == hello.pid;
    if (!ok)
    {
        pump_remove(id); // closes: a peer that is not one of ours, or a bad first frame
        return;
    }
    Hdr a{};
    if (mh.msg_flags & MSG_CTRUNC)
    {
        // Passed descriptors this process had no room for are lost; the
        // client waits for the answer to them and, told so, links without.
        a.kind = F_HELLO_ERR;
        a.code = EMFILE;
        send_frame(it.fd, &a, nullptr, 0, MSG_DONTWAIT);
        pump_remove(id);
        return;
    }
    uint32_t self = self_nd();
    auto ch = find_channel(hello.chid);
    if (!ch || hello.target_nd != self || (hello.kind != LINK_SCOID && hello.kind != LINK_THREAD))
    {
        // Only a scoid client gets an error frame here; a thread link is simply closed, and its
        // client sees the end of the socket.
        if (hello.kind == LINK_SCOID)
        {
            a.kind = F_HELLO_ERR;
            a.code = ESRCH;
            send_frame(it.fd, &a, nullptr, 0, MSG_DONTWAIT);
        }
        pump_remove(id);
        return;
    }
    int fd = it.fd;
    // Node 0 stands for this node: if self is 3, a client on node 3 is stored as 0 and one on node
    // 2 as 2.
    uint32_t cnd = hello.client_nd == self ? 0 : hello.client_nd;
    // A slot without a wake socket is served: its sender sleeps on the
    // slot's word alone. A wake fd that is not one fails the link.
    if (hello.kind == LINK_THREAD && (!slot || wake_fd == -2))
    {
        if (slot_fd >= 0)
        {
            a.kind = F_HELLO_ERR; // a slot or wake socket this process cannot safely use
            a.code = EINVAL;
            send_frame(fd, &a, nullptr, 0, MSG_DONTWAIT);
            pump_remove(id);
            return;
        }
        // a link without a slot (its client could not make one): served
        // through its socket alone, which the pump watches for the reader
        auto l = thread_link_of(fd, hello, cnd, cr);
        l->pump_id = id;
        {
            std::lock_guard<std::mutex> pl(G->pmu);
            auto f = G->items.find(id);
            if (f == G->items.end())
                return;
            // From now on the Link closes the fd. If the item still owned it, the descriptor would
            // be closed twice, perhaps after its number had been reused.
            f->second->owns_fd = false;
            f->second->kind = I_SRV_PLAIN;
            f->second->ch = ch;
            f->second->link = l;
        }
        // Taken only after pmu is released: other paths call pump_remove, which locks pmu, while
        // holding a channel mutex, so nesting them the other way round could deadlock. The
        // destroyed flag is tested under this lock because the channel may have gone since
        // find_channel.
        std::lock_guard<std::mutex> lk(ch->mu);
        if (ch->destroyed)
        {
            pump_remove(id);
            return;
        }
        l->id = ch->next_link++;
        ch->links[l->id] = l;
        epoll_event ev{};
        // The pump does not read this socket, it only tells the reader. Without EPOLLONESHOT it
        // would be woken for the same unread data again and again; harvest re-arms the watch once
        // it has drained the socket.
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = id;
        epoll_ctl(G->pfd, EPOLL_CTL_MOD, fd, &ev);
        return;
    }
    if (hello.kind == LINK_THREAD)
    {
        {
            // A slot link leaves epoll for good: its client announces socket frames through the
            // doorbell's marks, and harvest reads them. The caller's reference keeps the item
            // alive after the erase.
            std::lock_guard<std::mutex> pl(G->pmu);
            auto f = G->items.find(id);
            if (f != G->items.end())
            {
                f->second->owns_fd = false;
                G->items.erase(f);
            }
            epoll_ctl(G->pfd, EPOLL_CTL_DEL, fd, nullptr);
        }
        auto l = thread_link_of(fd, hello, cnd, cr);
        l->slot = static_cast<SlotHdr*>(slot);
        slot = nullptr; // the link's now
        l->wake = wake_fd;
        wake_fd = -1;
        std::lock_guard<std::mutex> lk(ch->mu);
        // The answer starts out as a refusal and is corrected on the way: ESRCH for a destroyed
        // channel, shm_make's errno when there is no doorbell, EAGAIN when all marks are taken.
        a.kind = F_HELLO_ERR;
        a.code = ESRCH;
        bool made = false;
        if (!ch->destroyed && !ch->bell)
        {
            void* b = nullptr;
            int bfd = shm_make("plat-bell", kBellBytes, &b);
            if (bfd >= 0)
            {
                ch->bell = static_cast<Bell*>(b);
                ch->bell_fd = bfd;
                made = true;
            }
            else
                a.code = errno;
        }
        // Finds the lowest free mark, since drop_link empties entries without shrinking the
        // vector. With entries {a, empty, c} idx is 1 and that place is reused; with {a, b} it is
        // 2, the size, and the link is appended.
        size_t idx = 0;
        while (idx < ch->by_mark.size() && ch->by_mark[idx])
            ++idx;
        if (ch->destroyed || !ch->bell || idx >= size_t(kBellLinks))
        {
            if (ch->bell && idx >= size_t(kBellLinks))
                a.code = EAGAIN;
            send_frame(fd, &a, nullptr, 0, MSG_DONTWAIT);
            return; // ~Link closes it
        }
        l->id = ch->next_link++;
        l->gen = uint32_t(l->id);
        l->mark = int(idx);
        a.kind = F_HELLO_OK;
        a.value = l->gen;
        // The client's bit in the doorbell: harvest splits the marks into words of 64, so index 70
        // is bit 6 of word 1.
        a.aux = uint32_t(idx);
        // The client may ring as soon as it has this answer, before the link is in the tables.
        // That is harmless because harvest needs the channel mutex held here, so it sees the link
        // registered.
        if (send_frame(fd, &a, nullptr, 0, MSG_DONTWAIT, ch->bell_fd) < 0)
            return;
        if (idx == ch->by_mark.size())
            ch->by_mark.push_back(l);
        else
            ch->by_mark[idx] = l;
        ch->links[l->id] = l;
        if (made)
            wake_reader(*ch); // it sleeps on the doorbell from now on
        return;
    }
    // scoid link: stays with the pump
    auto sc = std::make_shared<Scoid>();
    sc->pid = hello.pid;
    sc->uid = cr.uid;
    sc->gid = cr.gid;
    sc->nd = cnd;
    sc->ch = ch;
    auto l = std::make_shared<Link>();
    l->fd = -1; // the pump item owns the fd
    sc->link = l;
    {
        std::lock_guard<std::mutex> rl(G->rmu);
        sc->id = scoid_alloc_locked(sc);
    }
    {
        std::lock_guard<std::mutex> lk(ch->mu);
        if (ch->destroyed || !sc->id)
        {
            a.kind = F_HELLO_ERR;
            a.code = ch->destroyed ? ESRCH : EAGAIN;
            send_frame(fd, &a, nullptr, 0, MSG_DONTWAIT);
            std::lock_guard<std::mutex> rl(G->rmu);
            if (sc->id)
                G->scoids.erase(sc->id);
            pump_remove(id);
            return;
        }
        // One entry per client process: a newer scoid link from the same pid replaces the older
        // one here, which is why scoid_gone compares pointers before it erases.
        ch->scoids[sc->pid] = sc;
    }
    {
        std::lock_guard<std::mutex> pl(G->pmu);
        auto f = G->items.find(id);
        if (f != G->items.end())
        {
            // The item keeps its id and its epoll registration and only changes kind, so the next
            // event on this socket goes to handle_srv_scoid.
            f->second->kind = I_SRV_SCOID;
            f->second->ch = ch;
            f->second->sc = sc;
        }
    }
    a.kind = F_HELLO_OK;
    a.value = sc->id;
    send_frame(fd, &a, nullptr, 0, MSG_DONTWAIT);
}

void scoid_gone(Channel& ch, Scoid& sc)
{
    // ch.mu held
    if (sc.alive && sc.ncoids > 0)
    {
        // the client process died with connections: what its threads sent and
        // no one read yet is taken in now; its pulses stay queued, its
        // messages go (their senders are gone)
        std::vector<std::shared_ptr<Link>> dead;
        // Collected first because drop_link erases from ch.links, which would invalidate the
        // iterator of this loop.
        for (auto& e : ch.links)
            if (e.second->pid == sc.pid)
                dead.push_back(e.second);
        for (auto& l : dead)
        {
            read_link(ch, l, 1 << 30, false);
            drop_link(ch, l);
        }
        if ((ch.flags & PLAT_NTO_CHF_DISCONNECT) && !ch.destroyed)
            enqueue(ch, make_pulse(255, PLAT_PULSE_CODE_DISCONNECT, sc.id, sc.id), false);
    }
    sc.alive = false;
    auto f = ch.scoids.find(sc.pid);
    if (f != ch.scoids.end() && f->second.get() == &sc)
        ch.scoids.erase(f);
    std::lock_guard<std::mutex> rl(G->rmu);
    auto g = G->scoids.find(sc.id);
    if (g != G->scoids.end() && g->second.get() == &sc)
        G->scoids.erase(g);
}

void handle_srv_scoid(uint64_t id, Item& it)
{
    // At most 16 frames per event, so that one busy client cannot keep the pump from the others.
    // The watch is level-triggered, so whatever is left is reported again.
    for (int i = 0; i < 16; ++i)
    {
        Hdr h;
        // With MSG_TRUNC the real length of the frame is returned even if it exceeds the buffer,
        // so an overlong frame fails the size test below just as end of file (0) does.
        ssize_t n = recv(it.fd, &h, sizeof h, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        auto ch = it.ch;
        auto sc = it.sc;
        if (n != ssize_t(sizeof h) || h.len != 0 || (h.kind != F_CONNECT && h.kind != F_DETACH && h.kind != F_UNBLOCK))
        {
            {
                std::lock_guard<std::mutex> lk(ch->mu);
                scoid_gone(*ch, *sc);
            }
            pump_remove(id);
            return;
        }
        std::lock_guard<std::mutex> lk(ch->mu);
        if (h.kind == F_UNBLOCK)
        {
            // the message may still sit in the client thread's link: read it in
            // first. An older link of that thread is one it closed (or one of a
            // thread that had its id before) whose end was not read yet.
            std::shared_ptr<Link> l;
            for (auto& e : ch->links)
                if (e.second->pid == sc->pid && e.second->tid == h.tid && (!l || e.second->id > l->id))
                    l = e.second;
            if (!l)
                continue;
            if (!take_slot(*ch, l, false) || !read_link(*ch, l, 1 << 30, false))
            {
                drop_link(*ch, l);
                continue;
            }
            // The sequence number must match: if the client gave up on message 7 but the link
            // already holds message 8, the late request must not cancel 8.
            if (auto m = l->cur.lock())
                if (m->seq == h.seq)
                {
                    handle_unblock(*ch, m, h.code == EINTR ? EINTR : ETIMEDOUT, h.aux, false);
                    if (m->state == M_DONE)
                        l->cur.reset();
                }
            continue;
        }
        if (h.kind == F_CONNECT)
        {
            Hdr a{};
            if (ch->destroyed)
            {
                a.kind = F_CONNECT_ERR;
                a.code = ESRCH;
            }
            else
            {
                // Counts the process's connections over this one link. Two connects and two
                // detaches give 1, 2, 1, 0, and only the step to 0 queues the disconnect pulse; a
                // detach at 0 is ignored.
                ++sc->ncoids;
                a.kind = F_CONNECT_OK;
                a.value = sc->id;
            }
            send_frame(it.fd, &a, nullptr, 0, MSG_DONTWAIT);
        }
        else if (sc->ncoids > 0 && --sc->ncoids == 0 && (ch->flags & PLAT_NTO_CHF_DISCONNECT) && !ch->destroyed)
            enqueue(*ch, make_pulse(255, PLAT_PULSE_CODE_DISCONNECT, sc->id, sc->id), false);
    }
}

// The channel behind rc is gone (its process ended or destroyed it): every
// channel of ours made with PLAT_NTO_CHF_COID_DISCONNECT gets a pulse per
// connection of ours to it, the coid as the value.
void coid_death(const RChan& rc)
{
    // Coids and channels are copied under G->mu and the pulses queued after it is released, so no
    // channel mutex is taken inside it. Two coids and three such channels make six pulses.
    std::vector<int> coids;
    std::vector<std::shared_ptr<Channel>> chans;
    {
        std::lock_guard<std::mutex> l(G->mu);
        for (auto& c : G->conns)
            if (c.second->rch.get() == &rc)
                coids.push_back(c.first);
        if (coids.empty())
            return;
        for (auto& c : G->channels)
            if (c.second->flags & PLAT_NTO_CHF_COID_DISCONNECT)
                chans.push_back(c.second);
    }
    for (auto& ch : chans)
    {
        std::lock_guard<std::mutex> lk(ch->mu);
        if (ch->destroyed)
            continue;
        for (int coid : coids)
            enqueue(*ch, make_pulse(255, PLAT_PULSE_CODE_COIDDEATH, coid, 0), false);
    }
}

void handle_cli_rchan(uint64_t id, Item& it)
{
    auto rc = it.rc;
    for (int i = 0; i < 16; ++i)
    {
        Hdr h;
        ssize_t n = recv(it.fd, &h, sizeof h, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n != ssize_t(sizeof h) || h.len != 0)
        {
            // Any end of file, receive error or malformed frame ends the connection for good. The
            // local rc keeps the object alive through all three calls.
            rchan_finish(*rc);
            coid_death(*rc);
            pump_remove(id);
            return;
        }
        if (h.kind == F_EVENT)
        {
            plat_sigevent ev{};
            ev.sigev_notify = PLAT_SIGEV_PULSE;
            ev.sigev_coid = h.coid;
            ev.sigev_priority = h.prio;
            ev.sigev_code = h.code;
            ev.sigev_value.sival_ptr = reinterpret_cast<void*>(intptr_t(h.value));
            deliver_event_local(ev);
            continue;
        }
        std::lock_guard<std::mutex> l(rc->mu);
        // The pump does not know which thread an answer is meant for, so it queues the header and
        // wakes all waiters.
        rc->answers.push_back(h);
        rc->cv.notify_all();
    }
}

// Out of descriptors, the listener stays readable and accepting fails until
// one is freed: it is left unwatched for a while rather than spun on.
constexpr int kAcceptPauseMs = 10;

void pump_loop()
{
    epoll_event evs[64];
    uint64_t paused = 0; // the listener's item, 0 while it is watched
    std::chrono::steady_clock::time_point resume;
    for (;;)
    {
        int pfd = G->pfd;
        int wait_ms = -1;
        if (paused)
        {
            // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and the loop
            // would spin until the pause ends. A moment already past gives a negative count, which
            // is raised to 0, because a negative wait means forever.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(resume - std::chrono::steady_clock::now());
            wait_ms = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        int n = epoll_wait(pfd, evs, 64, wait_ms);
        // Tested after every wait, not only on a time-out, so steady traffic cannot postpone the
        // listener's return. If the listener was replaced during the pause, its id is no longer
        // found and the pause just ends.
        if (paused && std::chrono::steady_clock::now() >= resume)
        {
            std::lock_guard<std::mutex> pl(G->pmu);
            auto f = G->items.find(paused);
            if (f != G->items.end())
            {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = paused;
                epoll_ctl(G->pfd, EPOLL_CTL_MOD, f->second->fd, &ev);
            }
            paused = 0;
        }
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            uint64_t id = evs[i].data.u64;
            std::shared_ptr<Item> it;
            {
                std::lock_guard<std::mutex> pl(G->pmu);
                auto f = G->items.find(id);
                if (f == G->items.end())
                    continue;
                // This reference keeps the item alive while its handler runs, even if the handler
                // or another thread removes it from the table.
                it = f->second;
            }
            switch (it->kind)
            {
            case I_LISTEN:
                for (;;)
                {
                    // Accepts until the backlog is empty. The accepted socket does not inherit
                    // O_NONBLOCK, so the handlers pass MSG_DONTWAIT on each call.
                    int fd = accept4(it->fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0)
                    {
                        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        {
                            std::lock_guard<std::mutex> pl(G->pmu);
                            if (G->items.count(id))
                            {
                                epoll_event ev{};
                                // The event mask stays 0: the listener remains registered but no
                                // longer reports incoming connections.
                                ev.data.u64 = id;
                                epoll_ctl(G->pfd, EPOLL_CTL_MOD, it->fd, &ev);
                                paused = id;
                                resume = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
                            }
                        }
                        break;
                    }
                    fd_track(fd);
                    auto ni = std::make_shared<Item>();
                    ni->kind = I_NEWCONN;
                    ni->fd = fd;
                    ni->owns_fd = true;
                    if (!pump_add(ni, EPOLLIN))
                        ni.reset();
                }
                break;
            case I_NEWCONN:
                handle_newconn(id, *it);
                break;
            case I_SRV_SCOID:
                handle_srv_scoid(id, *it);
                break;
            case I_SRV_PLAIN:
            {
                // The pump only notes the link in sock_ready, once, and wakes the reader, which
                // takes the frames in through harvest. A link dropped in the meantime is not
                // added.
                std::lock_guard<std::mutex> lk(it->ch->mu);
                auto& l = it->link;
                if (it->ch->links.count(l->id) &&
                    std::find(it->ch->sock_ready.begin(), it->ch->sock_ready.end(), l->id) == it->ch->sock_ready.end())
                    it->ch->sock_ready.push_back(l->id);
                wake_reader(*it->ch);
                break;
            }
            case I_CLI_RCHAN:
                handle_cli_rchan(id, *it);
                break;
            case I_TIMER:
            {
                uint64_t exp = 0;
                if (read(it->fd, &exp, sizeof exp) == ssize_t(sizeof exp) && exp > 0)
                    deliver_timer(*it->tm, exp);
                break;
            }
            case I_FDWATCH:
            {
                plat_sigevent ev = it->ev;
                {
                    // The watch and its registration go under one lock: a
                    // close after a disarm then never meets the pump's
                    // removal of a descriptor it no longer owns.
                    std::lock_guard<std::mutex> pl(G->pmu);
                    auto w = G->watches.find(it->fd);
                    // The fd may have been disarmed and armed again since this event was fetched.
                    // Its entry then carries a newer id and must stay, and the missing item below
                    // keeps the new epoll registration from being deleted.
                    if (w != G->watches.end() && w->second == id)
                        G->watches.erase(w);
                    auto f = G->items.find(id);
                    if (f != G->items.end())
                    {
                        G->items.erase(f);
                        epoll_ctl(G->pfd, EPOLL_CTL_DEL, it->fd, nullptr);
                    }
                }
                // Delivered after pmu is released. The watch is already gone, so whoever receives
                // the event can arm the same fd again at once.
                deliver_event_local(ev);
                break;
            }
            }
        }
    }
}

} // namespace
void kernel_world_changed()
{
    std::lock_guard<std::mutex> l(G->mu);
    if (!G->started)
        return;
    std::string wid = world_id();
    if (wid == G->wid)
        return;
    // The new listener is bound before the old one is touched, so a failure on the way leaves the
    // process reachable under its old name. Connections already accepted are not affected.
    int lfd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0)
        return;
    fd_track(lfd);
    sockaddr_un a;
    socklen_t al = make_addr(&a, sock_name(wid, self_pid()));
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), al) < 0 || listen(lfd, 128) < 0)
    {
        close_fd(lfd);
        return;
    }
    uint64_t old = 0;
    {
        std::lock_guard<std::mutex> pl(G->pmu);
        for (auto& it : G->items)
            if (it.second->kind == I_LISTEN)
                old = it.first;
    }
    // Called outside the block above because pump_remove locks pmu itself. It must come before the
    // close, since epoll_ctl needs the descriptor still open.
    if (old)
        pump_remove(old);
    close_fd(G->lfd);
    G->lfd = lfd;
    G->wid = wid;
    auto it = std::make_shared<Item>();
    it->kind = I_LISTEN;
    it->fd = lfd;
    pump_add(it, EPOLLIN);
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{

    /* ---- native fd watches ---- */

    int plat__pump_arm_fd(int fd, short poll_events, const struct plat_sigevent* ev)
    {
        if (fd < 0 || !ev)
        {
            errno = EINVAL;
            return -1;
        }
        if (ensure_started() < 0)
            return -1;
        // epoll refuses to add an fd it already watches, so an earlier watch is removed first:
        // arming twice replaces the event and the conditions rather than adding to them.
        plat__pump_disarm_fd(fd);
        auto it = std::make_shared<Item>();
        it->kind = I_FDWATCH;
        it->fd = fd;
        it->ev = *ev;
        uint32_t e = EPOLLONESHOT;
        if (poll_events & POLLIN)
            e |= EPOLLIN;
        if (poll_events & POLLOUT)
            e |= EPOLLOUT;
        if (poll_events & POLLPRI)
            e |= EPOLLPRI;
        if (poll_events & POLLRDNORM)
            e |= EPOLLRDNORM;
        if (poll_events & POLLWRNORM)
            e |= EPOLLWRNORM;
        // Item, epoll registration and watches entry are made under one hold of pmu. If the lock
        // were released before watches is set, the pump could handle the event first and leave an
        // entry for a watch that is already spent.
        std::lock_guard<std::mutex> pl(G->pmu);
        uint64_t id = G->next_item++;
        G->items[id] = it;
        epoll_event evt{};
        evt.events = e;
        evt.data.u64 = id;
        if (epoll_ctl(G->pfd, EPOLL_CTL_ADD, fd, &evt) < 0)
        {
            int err = errno;
            G->items.erase(id);
            errno = err;
            return -1;
        }
        G->watches[fd] = id;
        return 0;
    }

    // Succeeds also when there is no watch, for instance because it has already fired, so a caller
    // may disarm without checking.
    int plat__pump_disarm_fd(int fd)
    {
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> pl(G->pmu);
            auto f = G->watches.find(fd);
            if (f == G->watches.end())
                return 0;
            id = f->second;
            G->watches.erase(f);
        }
        pump_remove(id);
        return 0;
    }
} // extern "C"
