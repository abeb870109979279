// Per-thread client links to a remote channel: their ends and sweeps, and a
// new link's slot hand-over.
#include "kern_internal.hpp"

namespace plat_k
{
namespace
{
// Link objects ended by other threads: a thread sweeps its table when this moves.
std::atomic<uint64_t> g_links_ended{0};
} // namespace
// Marks rc gone (its peer died or its last connection was detached) and ends its thread links.
void rchan_finish(RChan& rc)
{
    std::vector<std::weak_ptr<TLink>> links;
    {
        std::lock_guard<std::mutex> l(rc.mu);
        rc.dead = true;
        rc.cv.notify_all();
        links.swap(rc.tlinks);
    }
    for (auto& w : links)
        if (auto t = w.lock())
        {
            t->dead = true;
            if (t->slot)
            {
                // a sender waiting in the slot learns it at once
                slot_settle(t->slot, S_POSTED, S_DEAD, -1);
                slot_settle(t->slot, S_TAKEN, S_DEAD, -1);
                tlink_end_wake(*t, false); // also one asleep on its wake socket
            }
            if (t->mu.try_lock())
            {
                std::lock_guard<std::mutex> g(t->mu, std::adopt_lock);
                if (t->fd >= 0)
                {
                    close_fd(t->fd);
                    t->fd = -1;
                    tlink_end_wake(*t, true);
                    ring_bell(t->bell, t->mark, true);
                }
            }
        }
    if (!links.empty())
        g_links_ended.fetch_add(1);
}

thread_local TState t_state;

int connect_sock(pid_t pid, const std::string& wid)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    fd_track(fd);
    sockaddr_un a;
    socklen_t al = make_addr(&a, sock_name(wid, pid));
    while (connect(fd, reinterpret_cast<sockaddr*>(&a), al) < 0)
    {
        if (errno == EINTR)
            continue;
        close_fd(fd);
        errno = ESRCH;
        return -1;
    }
    return fd;
}

int send_hello(int fd, uint32_t kind, int chid, uint32_t target, int pass_fd, int pass_fd2)
{
    Hdr h{};
    h.kind = F_HELLO;
    h.len = sizeof(Hello);
    Hello he{};
    he.magic = kHelloMagic;
    he.kind = kind;
    he.pid = self_pid();
    he.tid = plat_thread_self();
    he.chid = chid;
    he.client_nd = self_nd();
    he.target_nd = target;
    struct iovec v = {&he, sizeof he};
    return send_frame(fd, &h, &v, 1, 0, pass_fd, pass_fd2) < 0 ? -1 : 0;
}

namespace
{
// A thread link's connection to the server; -1/errno.
int link_connect(const Conn& c, const std::string& wid)
{
    int fd = connect_sock(c.pid, wid);
    if (fd < 0)
        return -1;
    // Blocking reads of replies stay interruptible by caught signals.
    timeval tv{365 * 24 * 3600, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// A thread link that goes by its socket alone: no answer comes. 0 or -1/ESRCH.
int link_plain(int fd, const Conn& c)
{
    if (send_hello(fd, LINK_THREAD, c.chid, c.nd) < 0)
    {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

// Gives a new thread link its slot and its wake socket: sends them with the
// hello and maps the channel's doorbell that comes with the answer. 0 or
// -1/errno.
int link_slot(int fd, const Conn& c, TLink& l)
{
    void* slot = nullptr;
    int sfd = shm_make("plat-slot", kSlotBytes, &slot);
    int w[2] = {-1, -1};
    if (sfd >= 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, w) < 0)
    {
        munmap(slot, kSlotBytes);
        close_fd(sfd);
        sfd = -1;
    }
    if (sfd < 0)
        return link_plain(fd, c); // no shared memory to be had
    l.slot = static_cast<SlotHdr*>(slot);
    fd_track(w[0]);
    fd_track(w[1]);
    l.wake = w[0];
    l.wake_gen = g_generation.load();
    int r = send_hello(fd, LINK_THREAD, c.chid, c.nd, sfd, w[1]);
    close_fd(sfd);
    close_fd(w[1]);
    if (r < 0)
    {
        errno = ESRCH;
        return -1;
    }
    Hdr a;
    struct iovec v = {&a, sizeof a};
    char cbuf[CMSG_SPACE(sizeof(int))];
    msghdr mh{};
    mh.msg_iov = &v;
    mh.msg_iovlen = 1;
    mh.msg_control = cbuf;
    mh.msg_controllen = sizeof cbuf;
    ssize_t n;
    do
        n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    int bfd = -1;
    if (n > 0)
        for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len >= CMSG_LEN(sizeof(int)))
                memcpy(&bfd, CMSG_DATA(cm), sizeof bfd);
    void* bell = nullptr;
    if (bfd >= 0)
    {
        bell = shm_map_peer(bfd, kBellBytes);
        close(bfd);
    }
    const bool ok = n == ssize_t(sizeof a) && !(mh.msg_flags & MSG_TRUNC) && a.kind == F_HELLO_OK && a.len == 0 &&
                    a.aux < uint32_t(kBellLinks) && bell;
    if (!ok)
    {
        if (bell)
            munmap(bell, kBellBytes);
        const bool refused = n == ssize_t(sizeof a) && a.kind == F_HELLO_ERR;
        if ((refused && (a.code == EMFILE || a.code == ENFILE)) || (mh.msg_flags & MSG_CTRUNC))
            errno = EMFILE; // a side had no descriptor for what the link shares
        else
            errno = refused && a.code == EAGAIN ? EAGAIN : ESRCH;
        return -1;
    }
    l.bell = static_cast<Bell*>(bell);
    l.mark = int(a.aux);
    l.gen = uint32_t(a.value);
    return 0;
}

} // namespace
// The calling thread's link to a remote channel, in use by it until u ends.
int thread_link(const Conn& c, TUse& u)
{
    TState& t = tstate();
    const uint64_t ended = g_links_ended.load();
    if (ended != t.ended_seen)
    {
        // links that other threads ended go with their mappings
        t.ended_seen = ended;
        for (auto it = t.links.begin(); it != t.links.end();)
            if (it->second->dead)
            {
                tlink_close(*it->second);
                it = t.links.erase(it);
            }
            else
                ++it;
    }
    auto key = std::make_pair(c.pid, c.chid);
    auto f = t.links.find(key);
    if (f != t.links.end())
    {
        auto l = f->second;
        if (!l->dead && l->rc.lock() == c.rch)
        {
            std::unique_lock<std::mutex> lk(l->mu);
            if (l->fd >= 0)
            {
                u.l = std::move(l);
                u.lk = std::move(lk);
                return 0;
            }
        }
        t.links.erase(f);
        tlink_close(*l);
    }
    std::string wid;
    {
        std::lock_guard<std::mutex> l(G->mu);
        if (ensure_started_locked() < 0)
            return -1;
        wid = G->wid;
    }
    int fd = link_connect(c, wid);
    if (fd < 0)
        return -1;
    auto l = std::make_shared<TLink>();
    int r = link_slot(fd, c, *l);
    if (r < 0 && errno == EMFILE)
    {
        // Without the shared slot the link still works, through its socket
        // alone; the server has closed the one it refused.
        close_fd(fd);
        l = std::make_shared<TLink>(); // the refused slot and wake socket go
        fd = link_connect(c, wid);
        if (fd < 0)
            return -1;
        r = link_plain(fd, c);
    }
    if (r < 0)
    {
        int e = errno;
        close_fd(fd);
        errno = e;
        return -1;
    }
    l->fd = fd;
    l->rc = c.rch;
    {
        std::lock_guard<std::mutex> g(c.rch->mu);
        if (c.rch->dead)
        {
            close_fd(fd);
            errno = ESRCH;
            return -1;
        }
        auto& v = c.rch->tlinks;
        v.erase(std::remove_if(v.begin(), v.end(), [](const std::weak_ptr<TLink>& w) { return w.expired(); }), v.end());
        v.push_back(l);
    }
    t.links[key] = l;
    u.lk = std::unique_lock<std::mutex>(l->mu);
    u.l = std::move(l);
    return 0;
}

} // namespace plat_k
