// Dispatch handles and contexts, pulse/message/select attaches, and the
// resource-manager side of attached paths: connect, I/O messages, OCB
// bindings per connection, unblock and client disconnect.
#include "rm_internal.hpp"

#include "plat_internal.h"
#include <plat/resmgr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Dispatch-internal pulses: value 0 wakes an unblocked context, fd + 1 reports
// a watched native fd.
const int kInternalCode = PLAT_PULSE_CODE_MAXAVAIL;
const int kInternalPrio = 10; // the default priority of a thread
// Starting value of msgMax. Attaches with larger limits raise it for the whole handle, and it
// never goes down again.
const size_t kDefaultMsgMax = 2048;
// Room for an open message with the longest path.
const size_t kMinMsgMax = PLAT_IO_CONNECT_HDR + PLAT_PATH_MAX + 1;

// One result of plat_resmgr_attach. Its id is also the handle in the published namespace record,
// so a connect message finds its way back here by that number together with the record's key.
struct Attach
{
    int id = 0;
    std::string path; // normalised; empty without a namespace entry
    plat_ns::Record rec;
    unsigned flags = 0;
    // The function tables are kept by pointer, not copied. They must stay valid while the attach
    // exists, and the I/O table also while an OCB bound with it is open.
    const plat_resmgr_connect_funcs_t* connect = nullptr;
    const plat_resmgr_io_funcs_t* io = nullptr;
    void* handle = nullptr;
    // Fallback for messages that no attached range takes. Its result is turned into a reply,
    // unlike that of a message function.
    int (*other)(plat_resmgr_context_t*, void*) = nullptr;
};

// One OCB; shared by the connections that dup'ed it and held by handlers
// while they run, so a close never frees it under a running handler.
struct Ocb
{
    // The resource manager's own pointer. It is never freed here; close_ocb is where its owner
    // gets it back.
    void* ocb = nullptr;
    const plat_resmgr_io_funcs_t* io = nullptr;
    // One for each binding and one for each piece of work in progress, changed only under the
    // handle's mutex. An open gives 1, a dup makes it 2, and a read running at that time makes it
    // 3.
    int holders = 0;
};

// Copied out of the table under the lock, so the function can run unlocked and may detach itself.
struct PulseEntry
{
    plat_pulse_func_t func;
    void* handle;
};

// An inclusive range of message types. plat_message_attach refuses overlaps, so a type matches at
// most one entry.
struct MsgEntry
{
    int low, high;
    plat_message_func_t func;
    void* handle;
};

// flags holds both the awaited conditions and the REARM choice that decides whether the entry
// outlives its first event.
struct SelectEntry
{
    unsigned flags;
    plat_select_func_t func;
    void* handle;
};

} // namespace

// Per-context state outside the public struct. The two flags are atomic because other threads set
// or read them while the context's own thread sits in its receive.
struct plat_dispatch_private
{
    // Backing store of ctp->msg. Whenever it is reassigned, msg must be pointed at the new data.
    std::vector<char> buf;
    std::atomic<bool> unblocked{false};
    std::atomic<bool> receiving{false}; // blocked in the receive of plat_dispatch_block
    int marked = 0;                     // the message received last, its handling begun at the receive
};

// The handle shared by its contexts and threads. mu guards the tables, limits and counts.
// Callbacks run with it released: std::mutex is not recursive, and an open handler calls
// plat_resmgr_open_bind, which locks it.
struct plat_dispatch
{
    int chid = -1;
    // Set only when the channel was created here; a channel passed in by the caller is left open
    // on destroy.
    bool ownChid = false;
    // Connection to the handle's own channel, made at first need. It carries the wake-up and fd
    // pulses.
    int selfCoid = -1;
    std::mutex mu;
    size_t msgMax = kDefaultMsgMax;
    unsigned npartsMax = 1;
    bool hasTimeout = false;
    uint64_t timeoutNs = 0;
    int nextId = 1;
    // Starts one below kInternalCode, which is the highest code, so an allocated code never
    // collides with the internal pulses.
    int nextAllocCode = PLAT_PULSE_CODE_MAXAVAIL - 1;
    std::map<int, Attach> attaches;
    std::map<int, PulseEntry> pulses;
    std::vector<MsgEntry> messages;
    std::map<int, SelectEntry> selects;
    // After a dup, several keys point to the same Ocb.
    std::map<std::pair<int, int>, Ocb*> bindings; // (scoid, coid) -> OCB
    // The receive order of the message that made each binding: a disconnect
    // pulse handled late must not drop a binding of a connection opened after
    // it (the client's scoid stays the same across its connections).
    std::map<std::pair<int, int>, uint32_t> boundAt;
    std::set<plat_dispatch_context_t*> contexts;
    // Messages from their receive to the end of their handler, and the
    // unblock pulses that came for them meanwhile (acted on at that end).
    std::map<int, int> handling;
    std::map<int, plat_io_pulse_t> lateUnblocks;
};

namespace
{

// Drops one hold. The count falls under the lock, so exactly one caller sees zero, and that one
// runs close_ocb unlocked. If a close comes during a read, the holders go from 2 to 1 there, and
// the end of the read does the close.
void ocbRelease(plat_dispatch_t* dpp, plat_resmgr_context_t* ctp, Ocb* o)
{
    bool last;
    {
        std::lock_guard<std::mutex> g(dpp->mu);
        last = --o->holders == 0;
    }
    if (!last)
        return;
    if (o->io && o->io->close_ocb)
        o->io->close_ocb(ctp, nullptr, o->ocb);
    delete o;
}

// The OCB of the connection that sent ctp's message, held for the caller.
Ocb* ocbHold(plat_dispatch_t* dpp, int scoid, int coid)
{
    // Lookup and count happen under one lock; otherwise a close on another thread could free the
    // OCB between them. Each non-null result needs one ocbRelease.
    std::lock_guard<std::mutex> g(dpp->mu);
    auto it = dpp->bindings.find({scoid, coid});
    if (it == dpp->bindings.end())
        return nullptr;
    ++it->second->holders;
    return it->second;
}

// A failed attach leaves the member negative, so the next call tries again.
int selfCoid(plat_dispatch_t* dpp)
{
    std::lock_guard<std::mutex> g(dpp->mu);
    if (dpp->selfCoid < 0)
        dpp->selfCoid =
            plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), dpp->chid, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
    return dpp->selfCoid;
}

// Makes the reply that a handler's result asks for.
void replyResult(plat_resmgr_context_t* ctp, int ret, int defaultErr)
{
    // A pulse or a close in progress has no rcvid to answer. With NOREPLY the client stays blocked
    // until the resource manager answers it by itself.
    if (ctp->rcvid <= 0 || ret == PLAT_RESMGR_NOREPLY)
        return;
    if (ret == PLAT_RESMGR_DEFAULT)
    {
        plat_msg_error(ctp->rcvid, defaultErr);
        return;
    }
    // The iov array has only iov_max entries, so the count is cut to that: 3 parts asked for with
    // iov_max 1 send one part.
    if (PLAT_RESMGR_IS_NPARTS(ret))
    {
        int n = PLAT_RESMGR_NPARTS_COUNT(ret);
        if (n > (int)ctp->iov_max)
            n = (int)ctp->iov_max;
        plat_msg_replyv(ctp->rcvid, ctp->status, ctp->iov, n);
        return;
    }
    // Zero succeeds with ctp->status and no data, a positive result is the errno for the client,
    // and other negative results become EINVAL.
    if (ret == 0)
        plat_msg_reply(ctp->rcvid, ctp->status, nullptr, 0);
    else if (ret > 0)
        plat_msg_error(ctp->rcvid, ret);
    else
        plat_msg_error(ctp->rcvid, EINVAL);
}

// Checks the open message, finds its attach and runs the open handler, which is expected to bind
// an OCB through plat_resmgr_open_bind. The handler's result becomes the reply.
void handleConnect(plat_resmgr_context_t* ctp)
{
    plat_dispatch_t* dpp = ctp->dpp;
    struct plat_io_connect* c = &ctp->msg->connect;
    // The size is tested first: with a shorter message, the subtype would be read from bytes left
    // over in the buffer.
    if (ctp->size < PLAT_IO_CONNECT_HDR || c->subtype != PLAT_IO_CONNECT_OPEN)
    {
        plat_msg_error(ctp->rcvid, ctp->size < PLAT_IO_CONNECT_HDR ? EBADMSG : ENOSYS);
        return;
    }
    // The path must lie inside what was received and be terminated.
    size_t room = ctp->size - PLAT_IO_CONNECT_HDR;
    // path_len counts the terminator, so "ab" needs 3. Zero is refused before it is used as an
    // index, and the last byte is checked before strlen, which then stops inside the message. An
    // early zero fails too: "a", 0, "b", 0 has length 4, but strlen + 1 is 2.
    if (c->path_len == 0 || c->path_len > room || c->path[c->path_len - 1] != 0 || strlen(c->path) + 1 != c->path_len)
    {
        plat_msg_error(ctp->rcvid, EBADMSG);
        return;
    }
    const plat_resmgr_connect_funcs_t* funcs = nullptr;
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> g(dpp->mu);
        auto it = dpp->attaches.find((int)c->handle);
        // The key must match as well as the number, because an attach of another handle can have
        // the same small id. An attach without a path cannot be opened at all.
        if (it == dpp->attaches.end() || it->second.rec.key != c->key || it->second.path.empty())
        {
            plat_msg_error(ctp->rcvid, ENOENT);
            return;
        }
        // Only an attach with the DIR flag accepts a non-empty path here. An empty one, path_len
        // 1, passes for both kinds.
        if (c->path[0] != 0 && !(it->second.flags & PLAT_RESMGR_FLAG_DIR))
        {
            plat_msg_error(ctp->rcvid, ENOENT);
            return;
        }
        // Taken under the lock, used after it. A detach that comes now removes the table entry but
        // does not disturb this open.
        funcs = it->second.connect;
        handle = it->second.handle;
    }
    // plat_resmgr_open_bind uses this id to find the attach's I/O functions when the handler
    // passes none.
    ctp->id = (int)c->handle;
    int ret = (funcs && funcs->open) ? funcs->open(ctp, &ctp->msg->open, handle, nullptr) : ENOSYS;
    replyResult(ctp, ret, ENOSYS);
}

// Size of the fixed part of each I/O message. Zero doubles as the sign for a type that is not
// handled.
size_t ioHeaderSize(int type)
{
    switch (type)
    {
    case PLAT_IO_READ:
        return sizeof(plat_io_read_t);
    case PLAT_IO_WRITE:
        return sizeof(plat_io_write_t);
    case PLAT_IO_CLOSE:
        return sizeof(plat_io_close_t);
    case PLAT_IO_STAT:
        return sizeof(plat_io_stat_t);
    case PLAT_IO_NOTIFY:
        return sizeof(plat_io_notify_t);
    case PLAT_IO_DEVCTL:
        return sizeof(plat_io_devctl_t);
    case PLAT_IO_LSEEK:
        return sizeof(plat_io_lseek_t);
    case PLAT_IO_DUP:
        return sizeof(plat_io_dup_t);
    default:
        return 0;
    }
}

// Dup and close only change the bindings and are answered here. The other types go to the function
// in the OCB's table, with a hold on the OCB while it runs.
void handleIo(plat_resmgr_context_t* ctp)
{
    plat_dispatch_t* dpp = ctp->dpp;
    int type = ctp->msg->type;
    size_t need = ioHeaderSize(type);
    if (need == 0)
    {
        plat_msg_error(ctp->rcvid, ENOSYS);
        return;
    }
    // Handlers can rely on the fixed part being complete. Data behind it may exceed the buffer and
    // is then fetched with plat_resmgr_msgread.
    if (ctp->size < need)
    {
        plat_msg_error(ctp->rcvid, EBADMSG);
        return;
    }
    int scoid = ctp->info.scoid, coid = ctp->info.coid;
    if (type == PLAT_IO_DUP)
    {
        // Only a connection of the same client process can share the OCB:
        // the scoid stands for that process.
        Ocb* o = ocbHold(dpp, scoid, ctp->msg->dup.coid);
        if (!o || ctp->msg->dup.pid != ctp->info.pid)
        {
            if (o)
                ocbRelease(dpp, ctp, o);
            plat_msg_error(ctp->rcvid, EBADF);
            return;
        }
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            auto& slot = dpp->bindings[{scoid, coid}];
            // A new slot is null and gets its own hold. A connection that already has a binding
            // keeps it, and the dup is still answered with success.
            if (!slot)
            {
                slot = o;
                ++o->holders;
                dpp->boundAt[{scoid, coid}] = ctp->info.order;
            }
        }
        // Ends only the hold of this call. With one binding before, the count went 1, 2, 3 and is
        // now 2, one for each connection.
        ocbRelease(dpp, ctp, o);
        plat_msg_reply(ctp->rcvid, 0, nullptr, 0);
        return;
    }
    if (type == PLAT_IO_CLOSE)
    {
        // The binding's own hold is taken over rather than a new one added. Erasing it under the
        // lock means that a second close finds nothing and gets EBADF.
        Ocb* o = nullptr;
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            auto it = dpp->bindings.find({scoid, coid});
            if (it != dpp->bindings.end())
            {
                o = it->second;
                dpp->bindings.erase(it);
                dpp->boundAt.erase({scoid, coid});
            }
        }
        if (!o)
        {
            plat_msg_error(ctp->rcvid, EBADF);
            return;
        }
        // The close work of the last holder is done before the answer, so a
        // client that closes and opens again finds its old open gone.
        int rcvid = ctp->rcvid;
        // While the close handler runs, the context has no message to answer, so a reply result or
        // a bind from there has no effect on the client. If another handler still holds the OCB,
        // its release does the close work later.
        ctp->rcvid = 0;
        ocbRelease(dpp, ctp, o);
        ctp->rcvid = rcvid;
        plat_msg_reply(ctp->rcvid, 0, nullptr, 0);
        return;
    }
    Ocb* o = ocbHold(dpp, scoid, coid);
    if (!o)
    {
        plat_msg_error(ctp->rcvid, EBADF);
        return;
    }
    const plat_resmgr_io_funcs_t* io = o->io;
    // Stays so when the table lacks the function; the reply is then ESPIPE for a seek and ENOSYS
    // for the rest.
    int ret = PLAT_RESMGR_DEFAULT;
    // A handler sets the status that a successful reply returns, so one from earlier work must not
    // remain.
    ctp->status = 0;
    switch (type)
    {
    case PLAT_IO_READ:
        if (io && io->read)
            ret = io->read(ctp, &ctp->msg->read, o->ocb);
        break;
    case PLAT_IO_WRITE:
        if (io && io->write)
            ret = io->write(ctp, &ctp->msg->write, o->ocb);
        break;
    case PLAT_IO_STAT:
        if (io && io->stat)
            ret = io->stat(ctp, &ctp->msg->stat, o->ocb);
        break;
    case PLAT_IO_NOTIFY:
        if (io && io->notify)
            ret = io->notify(ctp, &ctp->msg->notify, o->ocb);
        break;
    case PLAT_IO_DEVCTL:
        if (io && io->devctl)
            ret = io->devctl(ctp, &ctp->msg->devctl, o->ocb);
        break;
    case PLAT_IO_LSEEK:
        if (io && io->lseek)
            ret = io->lseek(ctp, &ctp->msg->lseek, o->ocb);
        break;
    }
    // The reply goes out before the hold is dropped: its iov parts may point into memory that
    // close_ocb releases.
    replyResult(ctp, ret, type == PLAT_IO_LSEEK ? ESPIPE : ENOSYS);
    ocbRelease(dpp, ctp, o);
}

// Asks the OCB's unblock function what to do with a waiting client. Without an OCB or a function
// the client gets EINTR; with NOREPLY the message stays held.
void unblockRequest(plat_resmgr_context_t* ctp, int rcvid, plat_io_pulse_t* pulse)
{
    struct plat_msg_info info;
    if (rcvid <= 0 || plat_msg_info(rcvid, &info) != 0)
        return; // already answered
    // The context in hand belongs to a pulse or to another message, so the request gets its own
    // copy. The copy is shallow: msg, iov and priv are still shared, which is why the pulse is
    // passed separately.
    plat_resmgr_context_t local = *ctp;
    local.rcvid = rcvid;
    local.info = info;
    local.status = 0;
    Ocb* o = ocbHold(ctp->dpp, info.scoid, info.coid);
    int ret = PLAT_RESMGR_DEFAULT;
    if (o && o->io && o->io->unblock)
        ret = o->io->unblock(&local, pulse, o->ocb);
    replyResult(&local, ret, EINTR);
    if (o)
        ocbRelease(ctp->dpp, &local, o);
}

// A message's handler answers it. An unblock that comes while the handler
// runs (on another dispatch thread) would otherwise answer it EINTR before
// the handler's reply: the client would take work done for work refused. It
// waits for the handler and then acts only on a message left unanswered.
void handleUnblock(plat_resmgr_context_t* ctp, int rcvid)
{
    {
        std::lock_guard<std::mutex> g(ctp->dpp->mu);
        // Tested under the same lock that endHandling erases under. The pulse is therefore either
        // parked before the end and run there, or it comes after the end and runs here.
        if (ctp->dpp->handling.count(rcvid))
        {
            // Stored by value, since the next receive overwrites the context's buffer.
            ctp->dpp->lateUnblocks[rcvid] = ctp->msg->pulse;
            return;
        }
    }
    unblockRequest(ctp, rcvid, &ctp->msg->pulse);
}

// Ends the handling of a message (its reply made or the message held), then
// runs an unblock that came meanwhile.
void endHandling(plat_resmgr_context_t* ctp, int rcvid)
{
    plat_dispatch_t* const dpp = ctp->dpp;
    plat_io_pulse_t pulse;
    {
        std::lock_guard<std::mutex> g(dpp->mu);
        auto const it = dpp->handling.find(rcvid);
        // The same rcvid can be marked more than once. Going from 2 to 1 ends nothing yet; only
        // the last end runs a parked unblock.
        if (--it->second > 0)
            return;
        dpp->handling.erase(it);
        auto const late = dpp->lateUnblocks.find(rcvid);
        if (late == dpp->lateUnblocks.end())
            return;
        pulse = late->second;
        dpp->lateUnblocks.erase(late);
    }
    // Must run after the lock is gone: ocbHold takes it again, and the unblock function may call
    // back into the handle.
    unblockRequest(ctp, rcvid, &pulse);
}

// A message counts as handled from its receive on: an unblock handled by
// another thread before the handler starts waits for it as well. Ended here
// when no handler took the message over.
void endMark(plat_resmgr_context_t* ctp)
{
    // Zero means no mark, as only a positive rcvid is ever marked.
    const int rcvid = ctp->priv->marked;
    if (!rcvid)
        return;
    // Cleared before the end is run, so the same mark cannot be ended twice.
    ctp->priv->marked = 0;
    endHandling(ctp, rcvid);
}

// Marks a received message as being handled until the end of its scope,
// taking over the mark its receive made.
class Handling
{
public:
    // Normally plat_dispatch_block has counted the message already, and only the duty to end it
    // moves here, the count staying 1. Otherwise a leftover mark is ended and this message is
    // counted anew.
    explicit Handling(plat_resmgr_context_t* ctp) : m_ctp(ctp), m_rcvid(ctp->rcvid)
    {
        if (m_rcvid > 0 && m_ctp->priv->marked == m_rcvid)
        {
            m_ctp->priv->marked = 0;
            return;
        }
        endMark(m_ctp);
        std::lock_guard<std::mutex> g(m_ctp->dpp->mu);
        ++m_ctp->dpp->handling[m_rcvid];
    }
    // Runs at whichever return leaves the scope, after the handler's reply.
    ~Handling() { endHandling(m_ctp, m_rcvid); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    plat_resmgr_context_t* m_ctp;
    // Kept apart from ctp->rcvid, which changes while a close is handled; the count must end under
    // the number it began with.
    int m_rcvid;
};

// Collects the bindings of the vanished client under the lock and closes them after it, since
// close handlers may use the handle.
void handleDisconnect(plat_resmgr_context_t* ctp, int scoid)
{
    plat_dispatch_t* dpp = ctp->dpp;
    std::vector<std::pair<int, Ocb*>> gone;
    {
        std::lock_guard<std::mutex> g(dpp->mu);
        for (auto it = dpp->bindings.begin(); it != dpp->bindings.end();)
        {
            auto at = dpp->boundAt.find(it->first);
            // The signed difference keeps the comparison right when the counter wraps. Bound at 5
            // with a disconnect at 9 gives -4 and is dropped; bound at 2 with a disconnect at
            // 0xFFFFFFFE gives 4, is later, and stays.
            const bool later = at != dpp->boundAt.end() && static_cast<int32_t>(at->second - ctp->info.order) > 0;
            if (it->first.first == scoid && !later)
            {
                gone.push_back({it->first.second, it->second});
                if (at != dpp->boundAt.end())
                    dpp->boundAt.erase(at);
                it = dpp->bindings.erase(it);
            }
            else
                ++it;
        }
    }
    for (auto& g : gone)
    {
        // Each close handler sees the scoid and coid of its own connection, and no rcvid, because
        // nobody waits for an answer.
        plat_resmgr_context_t local = *ctp;
        local.rcvid = 0;
        local.info.scoid = scoid;
        local.info.coid = g.first;
        ocbRelease(dpp, &local, g.second);
    }
}

// Handles the pulse of a watched fd: looks up the entry, polls which conditions really hold, calls
// the function and arms the fd again where needed.
void handleSelect(plat_select_context_t* ctp, int fd)
{
    plat_dispatch_t* dpp = ctp->dpp;
    SelectEntry e;
    {
        std::lock_guard<std::mutex> g(dpp->mu);
        auto it = dpp->selects.find(fd);
        if (it == dpp->selects.end())
            return; // detached meanwhile
        e = it->second;
        // A one-shot entry goes before the call, so its function may attach the same fd again
        // without getting EBUSY.
        if (!(e.flags & PLAT_SELECT_FLAG_REARM))
            dpp->selects.erase(it);
    }
    struct pollfd p = {fd, 0, 0};
    if (e.flags & PLAT_SELECT_FLAG_READ)
        p.events |= POLLIN;
    if (e.flags & PLAT_SELECT_FLAG_WRITE)
        p.events |= POLLOUT;
    if (e.flags & PLAT_SELECT_FLAG_EXCEPT)
        p.events |= POLLPRI;
    unsigned met = 0;
    // With a zero timeout this only looks at the present state and never blocks the dispatch
    // thread.
    if (poll(&p, 1, 0) > 0)
    {
        // A hang-up or error counts as readable, so a reader gets to see the end of the stream.
        // The mask keeps out conditions not asked for: flags READ and WRITE with only POLLHUP give
        // READ.
        if (p.revents & (POLLIN | POLLHUP | POLLERR))
            met |= e.flags & PLAT_SELECT_FLAG_READ;
        if (p.revents & (POLLOUT | POLLERR))
            met |= e.flags & PLAT_SELECT_FLAG_WRITE;
        if (p.revents & (POLLPRI | POLLERR | POLLNVAL))
            met |= e.flags & PLAT_SELECT_FLAG_EXCEPT;
    }
    if (met)
        e.func(ctp, fd, met, e.handle);
    if (e.flags & PLAT_SELECT_FLAG_REARM || !met)
    {
        std::lock_guard<std::mutex> g(dpp->mu);
        auto it = dpp->selects.find(fd);
        if (!met && it == dpp->selects.end())
            it = dpp->selects.emplace(fd, e).first; // spurious wake-up: keep waiting
        // If the function detached the fd during the call, there is no entry and the fd is not
        // armed again.
        if (it != dpp->selects.end())
        {
            struct plat_sigevent ev;
            PLAT_SIGEV_PULSE_INIT(&ev, dpp->selfCoid, kInternalPrio, kInternalCode, (intptr_t)fd + 1);
            plat__pump_arm_fd(fd, p.events, &ev);
        }
    }
}

// Gives the poll events for arming at attach time. handleSelect builds the same mask for its own
// poll and for arming again, so the two must agree.
short selectEvents(unsigned flags)
{
    short ev = 0;
    if (flags & PLAT_SELECT_FLAG_READ)
        ev |= POLLIN;
    if (flags & PLAT_SELECT_FLAG_WRITE)
        ev |= POLLOUT;
    if (flags & PLAT_SELECT_FLAG_EXCEPT)
        ev |= POLLPRI;
    return ev;
}

// The generator is shared by all handles and is not thread-safe by itself, hence the lock. Zero is
// drawn again, so a key is never 0.
uint32_t randomKey()
{
    static std::mutex m;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard<std::mutex> g(m);
    uint32_t k;
    do
        k = gen();
    while (k == 0);
    return k;
}

} // namespace

extern "C"
{

    // With a negative chid a channel is created, and the unblock and disconnect flags are forced
    // on because handleUnblock and handleDisconnect live on those pulses. A caller's channel is
    // taken as it is; flags then has no effect.
    plat_dispatch_t* plat_dispatch_create_channel(int chid, unsigned flags)
    {
        std::unique_ptr<plat_dispatch> d(new plat_dispatch);
        if (chid < 0)
        {
            chid = plat_channel_create(flags | PLAT_NTO_CHF_UNBLOCK | PLAT_NTO_CHF_DISCONNECT);
            if (chid < 0)
                return nullptr;
            d->ownChid = true;
        }
        d->chid = chid;
        return d.release();
    }

    plat_dispatch_t* plat_dispatch_create(void)
    {
        return plat_dispatch_create_channel(-1, 0);
    }

    int plat_dispatch_chid(const plat_dispatch_t* dpp)
    {
        return dpp ? dpp->chid : -1;
    }

    // Contexts are not freed here, and plat_dispatch_context_free locks the handle's mutex. So
    // they must be freed first, with no thread left in a block or handler.
    int plat_dispatch_destroy(plat_dispatch_t* dpp)
    {
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        // The ids are collected first because plat_resmgr_detach takes the lock itself and erases
        // from the map being walked.
        std::vector<int> ids;
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            for (auto& a : dpp->attaches)
                ids.push_back(a.first);
            for (auto& s : dpp->selects)
                plat__pump_disarm_fd(s.first);
            dpp->selects.clear();
        }
        for (int id : ids)
            plat_resmgr_detach(dpp, id, PLAT_RESMGR_DETACH_ALL);
        // An OCB shared by a dup appears in several bindings. Counting down frees it once, at the
        // last of them.
        for (auto& b : dpp->bindings)
            if (--b.second->holders == 0)
                delete b.second; // the channel goes: OCBs are dropped without close handlers
        dpp->bindings.clear();
        dpp->boundAt.clear();
        if (dpp->selfCoid >= 0)
            plat_connect_detach(dpp->selfCoid);
        if (dpp->ownChid)
            plat_channel_destroy(dpp->chid);
        delete dpp;
        return 0;
    }

    plat_dispatch_context_t* plat_dispatch_context_alloc(plat_dispatch_t* dpp)
    {
        if (!dpp)
        {
            errno = EINVAL;
            return nullptr;
        }
        plat_dispatch_context_t* ctp = (plat_dispatch_context_t*)calloc(1, sizeof *ctp);
        if (!ctp)
            return nullptr;
        // The struct comes from calloc and this part from new, as it has C++ members;
        // plat_dispatch_context_free releases each in its own way.
        ctp->priv = new plat_dispatch_private;
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            ctp->msg_max_size = dpp->msgMax;
            ctp->iov_max = dpp->npartsMax;
            dpp->contexts.insert(ctp);
        }
        ctp->priv->buf.assign(ctp->msg_max_size, 0);
        ctp->msg = (plat_resmgr_iomsgs_t*)ctp->priv->buf.data();
        ctp->iov = (plat_iov_t*)calloc(ctp->iov_max, sizeof(plat_iov_t));
        ctp->dpp = dpp;
        ctp->id = -1;
        ctp->tid = plat_thread_self();
        return ctp;
    }

    void plat_dispatch_context_free(plat_dispatch_context_t* ctp)
    {
        if (!ctp)
            return;
        // A message received but never handled would otherwise stay counted, and an unblock for it
        // would be parked for good.
        endMark(ctp);
        {
            std::lock_guard<std::mutex> g(ctp->dpp->mu);
            ctp->dpp->contexts.erase(ctp);
        }
        free(ctp->iov);
        delete ctp->priv;
        free(ctp);
    }

    // Waits for the next message or pulse and fills the context for plat_dispatch_handler. Returns
    // null with errno set on an unblock, a timeout or another receive error.
    plat_dispatch_context_t* plat_dispatch_block(plat_dispatch_context_t* ctp)
    {
        if (!ctp)
        {
            errno = EINVAL;
            return nullptr;
        }
        endMark(ctp); // the last message went without its handler
        plat_dispatch_t* dpp = ctp->dpp;
        {
            // Attaches may raise the limits while contexts are in use. They are taken over here,
            // between two messages, when no handler is using the buffer or the iov array.
            std::lock_guard<std::mutex> g(dpp->mu);
            if (dpp->msgMax > ctp->msg_max_size)
                ctp->msg_max_size = dpp->msgMax;
            if (dpp->npartsMax > ctp->iov_max)
            {
                // If this fails, the old array and the old iov_max remain, and replies are cut to
                // that count.
                plat_iov_t* iov = (plat_iov_t*)realloc(ctp->iov, dpp->npartsMax * sizeof(plat_iov_t));
                if (iov)
                {
                    ctp->iov = iov;
                    ctp->iov_max = dpp->npartsMax;
                }
            }
        }
        if (ctp->priv->buf.size() < ctp->msg_max_size)
        {
            ctp->priv->buf.assign(ctp->msg_max_size, 0);
            ctp->msg = (plat_resmgr_iomsgs_t*)ctp->priv->buf.data();
        }
        for (;;)
        {
            // Marked as receiving before the flag is looked at, so a wake-up pulse
            // taken by another context is passed on whenever this one may miss it.
            ctp->priv->receiving.store(true);
            // Clears the flag as it reads it, so an unblock sent while the context was busy ends
            // this call at once. Its pulse may still be queued; a later receive finds the flag
            // clear and skips it.
            if (ctp->priv->unblocked.exchange(false))
            {
                ctp->priv->receiving.store(false);
                errno = EINTR;
                return nullptr;
            }
            bool timed;
            uint64_t ns;
            {
                std::lock_guard<std::mutex> g(dpp->mu);
                timed = dpp->hasTimeout;
                ns = dpp->timeoutNs;
            }
            // Set before each receive, so a pass that only took a foreign wake-up or a signal
            // starts the full time again.
            if (timed)
                plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
            struct plat_msg_info info;
            memset(&info, 0, sizeof info);
            int rcvid = plat_msg_receive(dpp->chid, ctp->msg, ctp->msg_max_size, &info);
            ctp->priv->receiving.store(false);
            if (rcvid < 0)
            {
                // A signal alone does not end the wait. Only a requested unblock, or another error
                // such as a timeout, reaches the caller.
                if (errno == EINTR && !ctp->priv->unblocked.load())
                    continue;
                ctp->priv->unblocked.store(false);
                return nullptr;
            }
            // Only the pulse with value 0 is consumed here. An fd report has the same code but a
            // value above 0 and goes on to the handler.
            if (rcvid == 0 && ctp->msg->pulse.code == kInternalCode && ctp->msg->pulse.value.sival_ptr == nullptr)
            {
                if (ctp->priv->unblocked.exchange(false))
                {
                    errno = EINTR;
                    return nullptr;
                }
                // Meant for another context of the handle: pass it on while that
                // one waits in its receive (a busy one sees its flag at its next block).
                bool other = false;
                {
                    std::lock_guard<std::mutex> g(dpp->mu);
                    for (auto* c : dpp->contexts)
                        if (c != ctp && c->priv->unblocked.load() && c->priv->receiving.load())
                            other = true;
                }
                // The yield gives the waiting thread a chance to take the pulse before this one
                // receives it again.
                if (other)
                {
                    // The connection exists by now: plat_dispatch_unblock makes it before it sets
                    // a flag.
                    plat_msg_send_pulse(dpp->selfCoid, kInternalPrio, kInternalCode, 0);
                    sched_yield();
                }
                continue;
            }
            if (rcvid > 0)
            {
                std::lock_guard<std::mutex> g(dpp->mu);
                ++dpp->handling[rcvid];
                ctp->priv->marked = rcvid;
            }
            ctp->rcvid = rcvid;
            ctp->info = info;
            ctp->id = -1;
            ctp->offset = 0;
            ctp->status = 0;
            if (rcvid == 0)
                ctp->size = sizeof(struct plat_pulse);
            else
            {
                // The usable size is the smallest of msglen, a positive srcmsglen and the buffer.
                // With msglen 2048 and srcmsglen 40 it is 40, so old bytes in the buffer are not
                // taken for message data; a negative msglen counts as 0.
                size_t got = info.msglen > 0 ? (size_t)info.msglen : 0;
                if (info.srcmsglen > 0 && (size_t)info.srcmsglen < got)
                    got = (size_t)info.srcmsglen;
                ctp->size = std::min(got, ctp->msg_max_size);
            }
            return ctp;
        }
    }

    // Routes what plat_dispatch_block received: pulses by code, I/O messages to the resource
    // manager side, others by type range and then to an attach's fallback. Returns -1 when nobody
    // took it.
    int plat_dispatch_handler(plat_dispatch_context_t* ctp)
    {
        if (!ctp)
        {
            errno = EINVAL;
            return -1;
        }
        plat_dispatch_t* dpp = ctp->dpp;
        if (ctp->rcvid == 0)
        {
            int code = ctp->msg->pulse.code;
            intptr_t value = (intptr_t)ctp->msg->pulse.value.sival_ptr;
            if (code == kInternalCode)
            {
                if (value > 0)
                    handleSelect(ctp, (int)(value - 1));
                return 0;
            }
            // These two are worked on here first; a function attached to the same code is still
            // called afterwards.
            if (code == PLAT_PULSE_CODE_UNBLOCK)
                handleUnblock(ctp, (int)value);
            else if (code == PLAT_PULSE_CODE_DISCONNECT)
                handleDisconnect(ctp, (int)value);
            PulseEntry e{nullptr, nullptr};
            {
                std::lock_guard<std::mutex> g(dpp->mu);
                auto it = dpp->pulses.find(code);
                if (it != dpp->pulses.end())
                    e = it->second;
            }
            if (e.func)
            {
                e.func(ctp, code, 0, e.handle);
                return 0;
            }
            // An unblock or disconnect has been dealt with above even without an attached
            // function. Another unclaimed code is reported as not handled.
            return (code == PLAT_PULSE_CODE_UNBLOCK || code == PLAT_PULSE_CODE_DISCONNECT) ? 0 : -1;
        }
        // Covers all ways out below, so a parked unblock runs only once the reply is made or the
        // message is held.
        Handling const handling(ctp);
        // A message too short to hold a type gets -1, which lies below every attachable range.
        int type = ctp->size >= 2 ? ctp->msg->type : -1;
        if (type >= PLAT_IO_BASE && type <= PLAT_IO_MAX)
        {
            if (type == PLAT_IO_CONNECT)
                handleConnect(ctp);
            else
                handleIo(ctp);
            return 0;
        }
        MsgEntry m{0, 0, nullptr, nullptr};
        int (*other)(plat_resmgr_context_t*, void*) = nullptr;
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            for (auto& e : dpp->messages)
                if (type >= e.low && type <= e.high)
                    m = e;
            // Asked only when no range matched. The map is walked by rising id and the last hit
            // stays, so the newest attach with a fallback wins.
            if (!m.func)
                for (auto& a : dpp->attaches)
                    if (a.second.other)
                        other = a.second.other;
        }
        if (m.func)
        {
            // The function must answer the message itself; its result is ignored.
            m.func(ctp, type, 0, m.handle);
            return 0;
        }
        if (other)
        {
            replyResult(ctp, other(ctp, ctp->msg), ENOSYS);
            return 0;
        }
        // Answers the sender, which would otherwise stay blocked on a message nobody handles.
        plat_msg_error(ctp->rcvid, ENOSYS);
        return -1;
    }

    int plat_dispatch_unblock(plat_dispatch_context_t* ctp)
    {
        if (!ctp)
        {
            errno = EINVAL;
            return -1;
        }
        int coid = selfCoid(ctp->dpp);
        if (coid < 0)
            return -1;
        // The flag comes before the pulse: a context that took the pulse and found its flag clear
        // would treat it as meant for another and go on waiting.
        ctp->priv->unblocked.store(true);
        return plat_msg_send_pulse(coid, kInternalPrio, kInternalCode, 0);
    }

    // A null time turns the timeout off. A change counts from the next receive: 1 s and 500000000
    // ns are stored as 1500000000.
    int plat_dispatch_timeout(plat_dispatch_t* dpp, const struct timespec* reltime)
    {
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(dpp->mu);
        dpp->hasTimeout = reltime != nullptr;
        if (reltime)
            dpp->timeoutNs = (uint64_t)reltime->tv_sec * 1000000000ull + (uint64_t)reltime->tv_nsec;
        return 0;
    }

    int plat_message_connect(plat_dispatch_t* dpp, int flags)
    {
        (void)flags;
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        // Each call makes a new connection that belongs to the caller. The handle keeps no note of
        // it and does not detach it on destroy.
        return plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), dpp->chid, PLAT_NTO_SIDE_CHANNEL,
                                   PLAT_NTO_COF_CLOEXEC);
    }

    int plat_pulse_attach(plat_dispatch_t* dpp, int flags, int code, plat_pulse_func_t func, void* handle)
    {
        if (!dpp || !func)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(dpp->mu);
        if (flags & PLAT_MSG_FLAG_ALLOC_PULSE)
        {
            // Skips codes that were attached by number. The counter only moves down, so a detached
            // code is not handed out again, and EAGAIN follows once the range is used up.
            while (dpp->nextAllocCode >= PLAT_PULSE_CODE_MINAVAIL && dpp->pulses.count(dpp->nextAllocCode))
                --dpp->nextAllocCode;
            if (dpp->nextAllocCode < PLAT_PULSE_CODE_MINAVAIL)
            {
                errno = EAGAIN;
                return -1;
            }
            code = dpp->nextAllocCode--;
        }
        else if (code == kInternalCode || code < -128 || code > PLAT_PULSE_CODE_MAXAVAIL)
        {
            errno = EINVAL;
            return -1;
        }
        if (dpp->pulses.count(code))
        {
            errno = EBUSY;
            return -1;
        }
        dpp->pulses[code] = PulseEntry{func, handle};
        return code;
    }

    int plat_pulse_detach(plat_dispatch_t* dpp, int code, int flags)
    {
        (void)flags;
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(dpp->mu);
        if (!dpp->pulses.erase(code))
        {
            errno = ESRCH;
            return -1;
        }
        return 0;
    }

    int plat_message_attach(plat_dispatch_t* dpp, const plat_message_attr_t* attr, int low, int high,
                            plat_message_func_t func, void* handle)
    {
        // The I/O range is refused, because plat_dispatch_handler takes those types before it
        // looks at the attached ranges.
        if (!dpp || !func || low > high || low < 0 || high > 0xffff || !(high < PLAT_IO_BASE || low > PLAT_IO_MAX))
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(dpp->mu);
        // Two inclusive ranges are apart only if one ends before the other begins: 10 to 20 and 20
        // to 30 share 20 and give EBUSY.
        for (auto& e : dpp->messages)
            if (!(high < e.low || low > e.high))
            {
                errno = EBUSY;
                return -1;
            }
        if (attr)
        {
            // Limits are only raised, and never to less than an open with the longest path needs.
            // Running contexts follow at their next block.
            dpp->msgMax = std::max(dpp->msgMax, std::max(attr->msg_max_size, kMinMsgMax));
            dpp->npartsMax = std::max(dpp->npartsMax, attr->nparts_max);
        }
        dpp->messages.push_back(MsgEntry{low, high, func, handle});
        return 0;
    }

    // The pair must match an attached range exactly; a part of a range gives ESRCH.
    int plat_message_detach(plat_dispatch_t* dpp, int low, int high, int flags)
    {
        (void)flags;
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(dpp->mu);
        auto it = std::find_if(dpp->messages.begin(), dpp->messages.end(),
                               [&](const MsgEntry& e) { return e.low == low && e.high == high; });
        if (it == dpp->messages.end())
        {
            errno = ESRCH;
            return -1;
        }
        dpp->messages.erase(it);
        return 0;
    }

    int plat_select_attach(plat_dispatch_t* dpp, const plat_select_attr_t* attr, int fd, unsigned flags,
                           plat_select_func_t func, void* handle)
    {
        (void)attr;
        if (!dpp || !func || fd < 0 ||
            !(flags & (PLAT_SELECT_FLAG_READ | PLAT_SELECT_FLAG_WRITE | PLAT_SELECT_FLAG_EXCEPT)))
        {
            errno = EINVAL;
            return -1;
        }
        int coid = selfCoid(dpp);
        if (coid < 0)
            return -1;
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            if (dpp->selects.count(fd))
            {
                errno = EBUSY;
                return -1;
            }
            // Entered before the fd is armed: its pulse may come at once, and handleSelect ignores
            // an fd that has no entry.
            dpp->selects[fd] = SelectEntry{flags, func, handle};
        }
        struct plat_sigevent ev;
        // The value is fd + 1 so that fd 0 sends 1 and is not taken for the wake-up pulse with
        // value 0. plat_dispatch_handler subtracts it again.
        PLAT_SIGEV_PULSE_INIT(&ev, coid, kInternalPrio, kInternalCode, (intptr_t)fd + 1);
        if (plat__pump_arm_fd(fd, selectEvents(flags), &ev) != 0)
        {
            // Saved because the clean-up that follows could change errno.
            int e = errno;
            std::lock_guard<std::mutex> g(dpp->mu);
            dpp->selects.erase(fd);
            errno = e;
            return -1;
        }
        return 0;
    }

    int plat_select_detach(plat_dispatch_t* dpp, int fd)
    {
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(dpp->mu);
        if (!dpp->selects.erase(fd))
        {
            errno = ESRCH;
            return -1;
        }
        // Done under the same lock as the erase, so handleSelect cannot arm the fd again in
        // between. A pulse already queued finds no entry and is dropped.
        plat__pump_disarm_fd(fd);
        return 0;
    }

    // Enters an attach in the handle's table and, if it has a path, publishes it in the namespace.
    // Without a path it cannot be opened and serves only through its other_func. Returns the id,
    // or -1 with errno.
    int plat_resmgr_attach(plat_dispatch_t* dpp, const plat_resmgr_attr_t* attr, const char* path, int file_type,
                           unsigned flags, const plat_resmgr_connect_funcs_t* connect_funcs,
                           const plat_resmgr_io_funcs_t* io_funcs, void* handle)
    {
        (void)file_type;
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        Attach a;
        a.flags = flags;
        a.connect = connect_funcs;
        a.io = io_funcs;
        a.handle = handle;
        a.rec.pid = getpid();
        a.rec.chid = dpp->chid;
        a.rec.key = randomKey();
        a.rec.start = plat_ns::processStart(getpid());
        if (attr)
            a.other = attr->other_func;
        if (path)
        {
            if (!plat_ns::validAttachPath(path) || !plat_ns::normalise(path, a.path))
            {
                errno = EINVAL;
                return -1;
            }
        }
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            // Paths are compared in normalised form, so two spellings of one path collide.
            // Attaches without a path never do.
            for (auto& other : dpp->attaches)
                if (!a.path.empty() && other.second.path == a.path)
                {
                    errno = EEXIST;
                    return -1;
                }
            // Ids count up from 1 and are not reused, so a late open for a detached attach cannot
            // reach a newer one.
            a.id = dpp->nextId++;
            a.rec.handle = (uint32_t)a.id;
            if (attr)
            {
                dpp->msgMax = std::max(dpp->msgMax, std::max(attr->msg_max_size, kMinMsgMax));
                dpp->npartsMax = std::max(dpp->npartsMax, attr->nparts_max);
            }
            // In the table before the record is published: an open may follow at once.
            dpp->attaches[a.id] = a;
        }
        if (!a.path.empty())
        {
            int err = plat_ns::attach(PLAT_ND_LOCAL_NODE, a.path, a.rec);
            if (err)
            {
                // Takes the entry out again if the namespace refuses the record, so a failed
                // attach leaves nothing in the table.
                std::lock_guard<std::mutex> g(dpp->mu);
                dpp->attaches.erase(a.id);
                errno = err;
                return -1;
            }
            plat__procmgr_pathspace_changed();
        }
        return a.id;
    }

    // Stops new opens only. Connections already bound go on working, since each Ocb has its own
    // pointer to the I/O functions.
    int plat_resmgr_detach(plat_dispatch_t* dpp, int id, unsigned flags)
    {
        (void)flags;
        if (!dpp)
        {
            errno = EINVAL;
            return -1;
        }
        Attach a;
        {
            std::lock_guard<std::mutex> g(dpp->mu);
            auto it = dpp->attaches.find(id);
            if (it == dpp->attaches.end())
            {
                errno = EINVAL;
                return -1;
            }
            a = it->second;
            // Leaves the table before the namespace, so an open that arrives between the two steps
            // gets ENOENT.
            dpp->attaches.erase(it);
        }
        if (!a.path.empty())
        {
            plat_ns::detach(PLAT_ND_LOCAL_NODE, a.path, a.rec);
            plat__procmgr_pathspace_changed();
        }
        return 0;
    }

    // Ties an OCB to the connection whose open message ctp holds. That message must still be
    // unanswered, hence the test for a positive rcvid.
    int plat_resmgr_open_bind(plat_resmgr_context_t* ctp, void* ocb, const plat_resmgr_io_funcs_t* io_funcs)
    {
        if (!ctp || !ocb || ctp->rcvid <= 0)
        {
            errno = EINVAL;
            return -1;
        }
        plat_dispatch_t* dpp = ctp->dpp;
        std::lock_guard<std::mutex> g(dpp->mu);
        if (!io_funcs)
        {
            // The id was set by handleConnect. If the attach is gone by now, the table stays null
            // and later I/O gets the default errors.
            auto it = dpp->attaches.find(ctp->id);
            if (it != dpp->attaches.end())
                io_funcs = it->second.io;
        }
        // A missing key yields a new null slot, so a non-null one means that the connection is
        // already open.
        Ocb*& slot = dpp->bindings[{ctp->info.scoid, ctp->info.coid}];
        if (slot)
        {
            errno = EBUSY; // one open per connection
            return -1;
        }
        // The single holder is the binding itself; a close or disconnect gives it up.
        slot = new Ocb{ocb, io_funcs, 1};
        dpp->boundAt[{ctp->info.scoid, ctp->info.coid}] = ctp->info.order;
        return 0;
    }

    void* plat_resmgr_ocb(plat_resmgr_context_t* ctp)
    {
        if (!ctp)
            return nullptr;
        // The lock covers only the lookup, and no hold is taken. During an I/O handler the hold of
        // handleIo keeps the result valid; elsewhere a close may end it at any time.
        std::lock_guard<std::mutex> g(ctp->dpp->mu);
        auto it = ctp->dpp->bindings.find({ctp->info.scoid, ctp->info.coid});
        return it == ctp->dpp->bindings.end() ? nullptr : it->second->ocb;
    }

    long plat_resmgr_msgread(plat_resmgr_context_t* ctp, void* msg, size_t nbytes, size_t offset)
    {
        // The position is relative to ctp->offset, which is 0 after each receive: with ctp->offset
        // 16 and offset 4, reading starts at byte 20.
        return plat_msg_read(ctp->rcvid, msg, nbytes, ctp->offset + offset);
    }

    long plat_resmgr_msgreadv(plat_resmgr_context_t* ctp, const plat_iov_t* iov, int parts, size_t offset)
    {
        return plat_msg_readv(ctp->rcvid, iov, parts, ctp->offset + offset);
    }

    long plat_resmgr_msgwrite(plat_resmgr_context_t* ctp, const void* msg, size_t nbytes, size_t offset)
    {
        // Here offset is used as given; ctp->offset applies only to reading.
        return plat_msg_write(ctp->rcvid, msg, nbytes, offset);
    }

    long plat_resmgr_msgwritev(plat_resmgr_context_t* ctp, const plat_iov_t* iov, int parts, size_t offset)
    {
        return plat_msg_writev(ctp->rcvid, iov, parts, offset);
    }

    int plat_resmgr_reply_fd(plat_resmgr_context_t* ctp, int fd, unsigned flags)
    {
        if (!ctp || ctp->rcvid <= 0 || fd < 0)
        {
            errno = EINVAL;
            return -1;
        }
        // This is the answer to the client, so a handler that used it returns PLAT_RESMGR_NOREPLY;
        // another result would make replyResult reply to the same rcvid again.
        return plat__msg_reply_fd(ctp->rcvid, (flags & PLAT_RESMGR_FD_WRITE_MSG) ? 1 : 0, nullptr, 0, fd);
    }

} // extern "C"
