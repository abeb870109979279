// Channels and connections: their objects, creation and removal under the
// runtime's lock, and what a connection tells of its two ends.
#include "kern_internal.hpp"
#include "rm_internal.hpp"

namespace plat_k
{
// Moves connections and channels in and out of the tables in G and settles whoever still waits
// when one goes. A connection takes one of two routes: to a channel of this process it holds the
// Channel itself and is counted in a Scoid there; to another process it shares one RChan per pid
// and chid, opened with a hello and then sent a connect or detach frame for each connection. Where
// locks nest, the order is hello_mu, req_mu, G->mu, the mutex of a channel or RChan, then G->rmu.
// Lookups elsewhere remember their last result, so removals also move G->tables_gen.
Globals* G = new Globals();

namespace
{
// Under G->mu, after a channel or connection was removed or replaced.
void tables_changed()
{
    // Pairs with the acquire load in look_up(). A remembered weak_ptr can still be locked while
    // anyone holds the object, so without this step a thread could go on finding a channel or
    // connection that has left the table.
    G->tables_gen.fetch_add(1, std::memory_order_release);
}

/* ---- client side ---- */

int coid_alloc_locked(bool side, int* fdout)
{
    // A side connection has no descriptor: its coid is the side bit with a counter, and *fdout
    // stays as the caller set it.
    if (side)
    {
        for (;;)
        {
            int c = PLAT_NTO_SIDE_CHANNEL | (G->next_side++ & 0x3fffffff);
            // The counter starts again at 1 past this bound: 0x3ffffff0 is still given out, then
            // 0x3ffffff1 is over it and becomes 1. Numbers therefore come round again, and the
            // table has to be asked whether one is still in use.
            if (G->next_side > 0x3ffffff0)
                G->next_side = 1;
            if (!G->conns.count(c))
                return c;
        }
    }
    // An ordinary coid is a real descriptor. Holding /dev/null open reserves the number, so no
    // other open file of the process can get it until detach closes it.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    fd_track(fd);
    *fdout = fd;
    return fd;
}

} // namespace
} // namespace plat_k

using namespace plat_k;

extern "C"
{

    int plat_channel_create(unsigned flags)
    {
        std::lock_guard<std::mutex> l(G->mu);
        // Comes before anything is stored, so a runtime that does not start leaves no channel
        // behind.
        if (ensure_started_locked() < 0)
            return -1;
        auto ch = std::make_shared<Channel>();
        ch->flags = flags;
        // Passes over chids of living channels: with 1 and 2 in use and next_chid at 1, the loop
        // stops at 3, which is given out, and next_chid becomes 4.
        while (G->channels.count(G->next_chid))
            G->next_chid = G->next_chid >= 0x3fffffff ? 1 : G->next_chid + 1;
        ch->chid = G->next_chid++;
        // Needs no tables_changed(): look_up() does not remember a miss, so a thread that failed
        // to find this chid before asks the table again.
        G->channels[ch->chid] = ch;
        return ch->chid;
    }

    // Works from the outside in: the channel leaves the table first so that no new lookup finds
    // it, then its messages, links and receivers are ended under its own mutex, and its pump items
    // and connection ids go last. An unknown chid gives EINVAL.
    int plat_channel_destroy(int chid)
    {
        std::shared_ptr<Channel> ch;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->channels.find(chid);
            if (f == G->channels.end())
            {
                errno = EINVAL;
                return -1;
            }
            // This reference keeps the channel alive once the table's own is erased.
            ch = f->second;
            G->channels.erase(f);
            tables_changed();
        }
        // Filled under ch->mu, where ch->scoids is emptied, and used at the end to take the ids
        // out of G->scoids under rmu.
        std::vector<std::shared_ptr<Scoid>> scs;
        {
            std::lock_guard<std::mutex> lk(ch->mu);
            ch->destroyed = true;
            for (auto& e : ch->q)
            {
                auto m = e.second;
                // A pulse has no sender waiting for an outcome, so only messages are failed.
                if (!m->pulse)
                    fail_msg(*ch, m, ESRCH);
                m->state = M_DONE;
            }
            ch->q.clear();
            ch->npulses = 0;
            // held messages: later replies give ESRCH, their senders fail now
            std::vector<std::shared_ptr<Msg>> held;
            {
                std::lock_guard<std::mutex> rl(G->rmu);
                for (auto it = G->rcv.begin(); it != G->rcv.end();)
                {
                    auto& m = it->second;
                    // A local message names its channel, a remote one only its link. The test for
                    // remote ones needs ch->links, so this walk must come before the links are
                    // cleared.
                    bool mine = m->local ? (channel_of_local(*m) == ch) : (m->link && ch->links.count(m->link->id));
                    if (mine)
                    {
                        // Copied before the erase, since m refers into the entry being erased. A
                        // message is completed by whoever takes it out of G->rcv, so taking it
                        // here keeps a reply from completing it a second time.
                        held.push_back(m);
                        it = G->rcv.erase(it);
                    }
                    else
                        ++it;
                }
            }
            for (auto& m : held)
                fail_msg(*ch, m, ESRCH);
            for (auto& l : ch->links)
            {
                if (l.second->slot)
                {
                    // senders still waiting in their slots end as well
                    slot_settle(l.second->slot, S_POSTED, S_DEAD, l.second->wake);
                    // Each try changes the word only from the state it names, so a slot that
                    // already holds a reply (S_REPLY) keeps it. With posted tried first, a message
                    // that goes from posted to taken between the two tries is still caught.
                    slot_settle(l.second->slot, S_TAKEN, S_DEAD, l.second->wake);
                }
                // Only shut down, not closed: the descriptor belongs to the Link, whose destructor
                // closes it when the last holder lets go, while the peer sees the end of the link
                // now.
                shutdown(l.second->fd, SHUT_RDWR);
            }
            ch->links.clear();
            ch->by_mark.clear();
            ch->sock_ready.clear();
            for (auto& s : ch->scoids)
                scs.push_back(s.second);
            ch->scoids.clear();
            // The word moves before the wake, so a receiver just about to sleep on the old value
            // does not fall asleep. The doorbell below follows the same order, and rcv_cv covers
            // the receivers that wait on neither word.
            ch->fwake.fetch_add(1);
            futex_wake_all(&ch->fwake);
            if (ch->bell)
            {
                ch->bell->ring.fetch_add(1);
                futex_wake_shared(&ch->bell->ring, INT32_MAX);
            }
            ch->rcv_cv.notify_all();
        }
        // scoid links close: the clients' connections to this channel are dead
        std::vector<uint64_t> drop;
        {
            // The ids are gathered first and removed after pmu is released, so that the table does
            // not change under the walk. Each matching item holds a reference to the channel,
            // which its removal gives up.
            std::lock_guard<std::mutex> pl(G->pmu);
            for (auto& it : G->items)
                if ((it.second->kind == I_SRV_SCOID || it.second->kind == I_SRV_PLAIN) && it.second->ch == ch)
                    drop.push_back(it.first);
        }
        for (auto id : drop)
            pump_remove(id);
        {
            std::lock_guard<std::mutex> rl(G->rmu);
            // Frees the ids for scoid_alloc_locked(), which gives out the lowest free one.
            for (auto& s : scs)
                G->scoids.erase(s->id);
        }
        return 0;
    }

    // Returns the new coid, or -1 with errno. Of index only the side bit is read, and pid 0 means
    // this process.
    int plat_connect_attach(uint32_t nd, pid_t pid, int chid, unsigned index, int flags)
    {
        (void)flags; // every platform fd is close-on-exec
        uint32_t self = self_nd();
        // The local-node value becomes this node's own id, so that the later comparisons with self
        // and with rc->nd compare the same kind of id.
        uint32_t target = nd == PLAT_ND_LOCAL_NODE ? self : nd;
        if (target != self && node_name_of(target).empty())
        {
            errno = ESRCH;
            return -1;
        }
        bool side = (index & PLAT_NTO_SIDE_CHANNEL) != 0;
        if (pid == 0)
            pid = self_pid();
        auto c = std::make_shared<Conn>();
        c->nd = target;
        c->pid = pid;
        c->chid = chid;
        if (pid == self_pid())
        {
            if (target != self)
            {
                errno = ESRCH;
                return -1;
            }
            // Held to the end of this route. plat_channel_destroy() takes the channel out under
            // the same lock, so it runs either before the lookup or after the new connection is
            // counted.
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->channels.find(chid);
            if (f == G->channels.end())
            {
                errno = ESRCH;
                return -1;
            }
            int fd = -1;
            int coid = coid_alloc_locked(side, &fd);
            if (coid < 0)
                return -1;
            c->coid = coid;
            // Tells detach whether the coid is a descriptor that it has to close.
            c->fdconn = !side;
            c->lch = f->second;
            {
                std::lock_guard<std::mutex> lk(c->lch->mu);
                // One Scoid serves all connections from this process to the channel: two attaches
                // give one id with ncoids 2, the first detach leaves 1, and the second ends it.
                auto found = c->lch->scoids.find(pid);
                if (found == c->lch->scoids.end())
                {
                    auto sc = std::make_shared<Scoid>();
                    sc->pid = pid;
                    sc->uid = getuid();
                    sc->gid = getgid();
                    sc->ch = c->lch;
                    std::lock_guard<std::mutex> rl(G->rmu);
                    // On success the id is already entered in G->scoids, which is why rmu is held
                    // here, inside the channel's mutex.
                    sc->id = scoid_alloc_locked(sc);
                    if (!sc->id)
                    {
                        // Every server connection id is taken: nothing of this attach stays.
                        if (!side)
                            close_fd(coid);
                        // Set after close_fd(), which may itself change errno.
                        errno = EAGAIN;
                        return -1;
                    }
                    found = c->lch->scoids.emplace(pid, sc).first;
                }
                ++found->second->ncoids;
            }
            G->conns[coid] = c;
            // The assignment above may replace an entry under the same number, and remembered
            // lookups of that one must end.
            tables_changed();
            return coid;
        }
        std::shared_ptr<RChan> rc;
        bool fresh = false;
        // Declared outside the block, so that the lock taken on a new link lasts past G->mu until
        // the hello is answered, and after rc, so that it is released before rc lets the mutex go.
        std::unique_lock<std::mutex> hello;
        {
            std::lock_guard<std::mutex> l(G->mu);
            if (ensure_started_locked() < 0)
                return -1;
            auto key = std::make_pair(pid, chid);
            auto f = G->rchans.find(key);
            if (f != G->rchans.end())
            {
                std::lock_guard<std::mutex> rl(f->second->mu);
                if (f->second->dead)
                    G->rchans.erase(f);
                else if (f->second->nd != target)
                {
                    errno = ESRCH; // that process lives on another node
                    return -1;
                }
                else
                    rc = f->second;
            }
            if (!rc)
            {
                int fd = connect_sock(pid, G->wid);
                if (fd < 0)
                    return -1;
                rc = std::make_shared<RChan>();
                rc->pid = pid;
                // A pid can be given to another process once its owner has ended; the pidfd stays
                // with this one. The start time stands in where no pidfd can be had.
                rc->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
                if (rc->pidfd >= 0)
                    fd_track(rc->pidfd);
                else
                    rc->start = plat_ns::processStart(pid);
                rc->chid = chid;
                rc->nd = target;
                // From here the RChan owns the socket: an early return closes it with the last
                // reference.
                rc->fd = fd;
                if (send_hello(fd, LINK_SCOID, chid, target) < 0)
                {
                    errno = ESRCH;
                    return -1;
                }
                auto it = std::make_shared<Item>();
                it->kind = I_CLI_RCHAN;
                it->fd = fd;
                it->rc = rc;
                // Nobody else sees rc yet: the try cannot fail, and it adds no lock order.
                hello = std::unique_lock<std::mutex>(rc->hello_mu, std::try_to_lock);
                rc->pump_id = pump_add(it, EPOLLIN);
                G->rchans[key] = rc;
                fresh = true;
            }
            // Counted from here, so that a detach of the link's last connection
            // meanwhile does not tear the link down under this attach.
            ++rc->ncoids;
        }
        // Drops this attach's count; the last one takes the link down.
        auto unref = [&]
        {
            // Decided under G->mu but acted on after its release, so the link is taken down
            // without the lock that every attach needs.
            bool last = false;
            {
                std::lock_guard<std::mutex> l(G->mu);
                if (--rc->ncoids <= 0)
                {
                    auto f = G->rchans.find(std::make_pair(pid, chid));
                    // A dead link may have been replaced under the same pid and chid; the
                    // comparison keeps the newer link in the table.
                    if (f != G->rchans.end() && f->second == rc)
                        G->rchans.erase(f);
                    last = true;
                }
            }
            if (last)
            {
                pump_remove(rc->pump_id);
                rchan_finish(*rc);
            }
        };
        if (!fresh)
        {
            // Waits until the creating thread has its hello answered, since hello_failed means
            // nothing before that.
            std::unique_lock<std::mutex> hl(rc->hello_mu);
            if (rc->hello_failed)
            {
                hl.unlock();
                unref();
                errno = ESRCH;
                return -1;
            }
        }
        // One request at a time: wait_answer() takes the first answer in the list, whoever asked,
        // so two requests at once could take each other's.
        std::lock_guard<std::mutex> rq(rc->req_mu);
        Hdr a;
        if (fresh)
        {
            // Returns -1 only once the link is dead and no answer is left; there is no time limit.
            if (wait_answer(*rc, &a) < 0 || a.kind != F_HELLO_OK)
            {
                // Set before hello_mu is released, so that threads waiting for the hello see the
                // failure and drop their own counts.
                rc->hello_failed = true;
                hello.unlock();
                {
                    std::lock_guard<std::mutex> l(G->mu);
                    auto f = G->rchans.find(std::make_pair(pid, chid));
                    if (f != G->rchans.end() && f->second == rc)
                        G->rchans.erase(f);
                    --rc->ncoids;
                }
                pump_remove(rc->pump_id);
                errno = ESRCH;
                return -1;
            }
            rc->scoid = int(a.value);
            hello.unlock();
        }
        Hdr h{};
        // Sent for every connection, also the one that opened the link: two attaches to one remote
        // channel make one hello and two connect frames.
        h.kind = F_CONNECT;
        if (send_frame(rc->fd, &h, nullptr, 0, 0) < 0 || wait_answer(*rc, &a) < 0 || a.kind != F_CONNECT_OK)
        {
            unref();
            errno = ESRCH;
            return -1;
        }
        int fd = -1;
        std::unique_lock<std::mutex> l(G->mu);
        int coid = coid_alloc_locked(side, &fd);
        if (coid < 0)
        {
            // The server counted this connection: tell it, and drop the
            // link's count as a detach does.
            const int err = errno;
            // unref() locks G->mu itself, and a std::mutex cannot be locked twice by one thread.
            l.unlock();
            Hdr d{};
            d.kind = F_DETACH;
            send_frame(rc->fd, &d, nullptr, 0, MSG_DONTWAIT);
            unref();
            errno = err;
            return -1;
        }
        c->coid = coid;
        c->fdconn = !side;
        // A connection has either rch or lch set, never both; detach and the queries below choose
        // their route by that.
        c->rch = rc;
        G->conns[coid] = c;
        tables_changed();
        return coid;
    }

    // Undoes one attach. The coid is unusable as soon as the table entry goes; the server's side
    // is told or counted down after that. An unknown coid gives EINVAL.
    int plat_connect_detach(int coid)
    {
        std::shared_ptr<Conn> c;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->conns.find(coid);
            if (f == G->conns.end())
            {
                errno = EINVAL;
                return -1;
            }
            c = f->second;
            G->conns.erase(f);
            tables_changed();
            // Closed after the erase and still under G->mu: the system may reuse the number at
            // once, and an attach that gets it stores its entry under this same lock.
            if (c->fdconn)
                close_fd(coid);
        }
        if (c->lch)
        {
            Channel& ch = *c->lch;
            std::lock_guard<std::mutex> lk(ch.mu);
            auto f = ch.scoids.find(self_pid());
            // Destroying the channel empties this table, so a connection that outlived its channel
            // has nothing left to count.
            if (f != ch.scoids.end())
            {
                // A copy, since the id is still needed after the table entry is erased.
                auto sc = f->second;
                if (--sc->ncoids <= 0)
                {
                    // The last connection's end is told to the receiver only where the channel
                    // asked for it and still exists. The pulse carries the id both as value and as
                    // scoid, at 255, the top of the range make_pulse() allows.
                    if ((ch.flags & PLAT_NTO_CHF_DISCONNECT) && !ch.destroyed)
                        enqueue(ch, make_pulse(255, PLAT_PULSE_CODE_DISCONNECT, sc->id, sc->id), false);
                    ch.scoids.erase(f);
                    std::lock_guard<std::mutex> rl(G->rmu);
                    G->scoids.erase(sc->id);
                }
            }
            return 0;
        }
        // Declared before the lock on req_mu, so the RChan outlives the unlock even when this was
        // its last connection.
        auto rc = c->rch;
        std::lock_guard<std::mutex> rq(rc->req_mu);
        Hdr h{};
        h.kind = F_DETACH;
        // No answer is awaited, and a full socket does not block the caller.
        send_frame(rc->fd, &h, nullptr, 0, MSG_DONTWAIT);
        bool last = false;
        {
            std::lock_guard<std::mutex> l(G->mu); // attaches count themselves under this lock
            if (--rc->ncoids <= 0)
            {
                auto f = G->rchans.find(std::make_pair(rc->pid, rc->chid));
                if (f != G->rchans.end() && f->second == rc)
                    G->rchans.erase(f);
                last = true;
            }
        }
        if (last)
        {
            pump_remove(rc->pump_id);
            rchan_finish(*rc);
        }
        return 0;
    }

    int plat__channel_probe(int chid, int* queued, int* receiving)
    {
        // Counts only what is in the queue, without pulses; a message still waiting in a slot or
        // socket is not seen. A sleeping reader counts as one receiver beside those in waiting, so
        // a reader with two waiting gives 3. Either pointer may be null.
        return under_channel(chid,
                             [&](Channel& ch)
                             {
                                 int messages = 0;
                                 for (auto& e : ch.q)
                                     if (!e.second->pulse)
                                         ++messages;
                                 if (queued)
                                     *queued = messages;
                                 if (receiving)
                                     *receiving = (ch.reader_in_wait ? 1 : 0) + ch.waiting;
                                 return 0;
                             });
    }

    int plat__set_scoid_limit(int limit)
    {
        std::lock_guard<std::mutex> rl(G->rmu);
        const int before = G->scoid_max;
        // A limit outside 1 to 32767 changes nothing, so a call with 0 just reads the current one.
        // Ids already given out stay valid: with a limit of 2 and both ids taken, the next new
        // client gets EAGAIN.
        if (limit > 0 && limit <= 32767)
            G->scoid_max = limit;
        return before;
    }

    int plat__is_connection(int coid)
    {
        std::lock_guard<std::mutex> l(G->mu);
        return G->conns.count(coid) ? 1 : 0;
    }

    int plat__connection_server_ended(int coid)
    {
        auto c = find_conn(coid);
        // An unknown coid counts as ended.
        if (!c)
            return 1;
        if (!c->rch)
            return 0; // this process
        if (c->rch->pidfd < 0)
            return plat_ns::processAlive(c->pid, c->rch->start) ? 0 : 1;
        pollfd p = {c->rch->pidfd, POLLIN, 0}; // readable once it ended
        // With a time-out of 0 this only looks and does not wait.
        return poll(&p, 1, 0) > 0 ? 1 : 0;
    }

    int plat_connect_client_info(int scoid, struct plat_client_info* info, int ngroups)
    {
        (void)ngroups;
        std::lock_guard<std::mutex> rl(G->rmu);
        auto f = G->scoids.find(scoid);
        // A client marked as gone is refused even while its id is still in the table.
        if (f == G->scoids.end() || !f->second->alive)
        {
            errno = ESRCH;
            return -1;
        }
        if (info)
        {
            memset(info, 0, sizeof *info);
            // Stays 0 for a client in this process, since attach leaves the Scoid's nd unset.
            info->nd = f->second->nd;
            info->pid = f->second->pid;
            info->uid = f->second->uid;
            info->gid = f->second->gid;
        }
        return 0;
    }

    // Returns the coid itself on success, not 0. Only connections of this process can be asked
    // about, so pid must be 0 or its own.
    int plat_connect_server_info(pid_t pid, int coid, struct plat_server_info* info)
    {
        if (pid != 0 && pid != self_pid())
        {
            errno = ESRCH;
            return -1;
        }
        auto c = find_conn(coid);
        if (!c)
        {
            errno = EBADF;
            return -1;
        }
        if (info)
        {
            memset(info, 0, sizeof *info);
            // This process's own node is reported as 0, another one by its global id.
            info->nd = c->nd == self_nd() ? 0 : c->nd;
            info->pid = c->pid;
            info->chid = c->chid;
            // The id the server gave with its hello answer; a channel of this process is reported
            // with 0.
            info->scoid = c->rch ? c->rch->scoid : 0;
            info->coid = coid;
        }
        return coid;
    }
} // extern "C"
