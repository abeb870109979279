// Default iofunc handlers and the ionotify lists.
#include <plat/iofunc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <time.h>
#include <unistd.h>

namespace
{

// Threads of a pooled dispatch open and close OCBs of one attribute at once.
std::mutex gOpenCounts;

// Uses one class of mode bits, the first that matches: owner, then group, then other. An owner
// whose own bits refuse the access is therefore refused even if the group or other bits would
// grant it. With uid 0 the mode is not looked at.
bool permitted(const plat_iofunc_attr_t* attr, const struct plat_client_info& ci, int ioflag)
{
    int acc = ioflag & O_ACCMODE;
    bool wantR = acc == O_RDONLY || acc == O_RDWR;
    bool wantW = acc == O_WRONLY || acc == O_RDWR;
    if (ci.uid == 0)
        return true;
    mode_t bits;
    if (ci.uid == attr->uid)
        bits = (attr->mode >> 6) & 7;
    else if (ci.gid == attr->gid)
        bits = (attr->mode >> 3) & 7;
    else
        bits = attr->mode & 7;
    // For example, mode 0640 gives a caller of the file's group bits = 4: O_RDONLY passes, while
    // O_RDWR also needs bit 2 and fails.
    return (!wantR || (bits & 4)) && (!wantW || (bits & 2));
}

// Takes a single condition bit; a combination of bits falls to the default and gives -1, which
// must not be used as an index.
int listIndex(int cond)
{
    switch (cond)
    {
    case PLAT_NOTIFY_COND_INPUT:
        return PLAT_IOFUNC_NOTIFY_INPUT;
    case PLAT_NOTIFY_COND_OUTPUT:
        return PLAT_IOFUNC_NOTIFY_OUTPUT;
    case PLAT_NOTIFY_COND_OBAND:
        return PLAT_IOFUNC_NOTIFY_OBAND;
    default:
        return -1;
    }
}

// Walks by the address of the link, so the head and a later entry are unlinked alike. pp moves on
// only past an entry that stays, since after an unlink *pp already is the next one. Every match is
// removed and freed, and no lock is taken here.
void removeConn(plat_iofunc_notify_t* list, int scoid, int coid)
{
    for (plat_iofunc_notify_event_t** pp = &list->list; *pp;)
    {
        plat_iofunc_notify_event_t* e = *pp;
        if (e->scoid == scoid && e->coid == coid)
        {
            *pp = e->next;
            free(e);
        }
        else
            pp = &e->next;
    }
}

} // namespace

extern "C"
{

    // Either table may be null and is then skipped. The memset leaves every handler not named here
    // null and wipes what the caller had set before, so a driver's own handlers have to be put in
    // after this call.
    void plat_iofunc_func_init(unsigned nconnect, plat_resmgr_connect_funcs_t* connect_funcs, unsigned nio,
                               plat_resmgr_io_funcs_t* io_funcs)
    {
        if (connect_funcs)
        {
            memset(connect_funcs, 0, sizeof *connect_funcs);
            connect_funcs->nfuncs = nconnect;
            connect_funcs->open = plat_iofunc_open_default;
        }
        if (io_funcs)
        {
            memset(io_funcs, 0, sizeof *io_funcs);
            io_funcs->nfuncs = nio;
            io_funcs->close_ocb = plat_iofunc_close_ocb_default;
            io_funcs->stat = plat_iofunc_stat_default;
            io_funcs->devctl = plat_iofunc_devctl_default;
            io_funcs->unblock = plat_iofunc_unblock_default;
            io_funcs->lseek = plat_iofunc_lseek_default;
        }
    }

    // The owner comes from info, else from dattr, else from the effective ids of this process.
    // Nothing but the two ids is taken from dattr. As the whole structure is cleared first, fields
    // such as mount, nbytes or inode must be set after this call.
    void plat_iofunc_attr_init(plat_iofunc_attr_t* attr, mode_t mode, const plat_iofunc_attr_t* dattr,
                               const struct plat_client_info* info)
    {
        if (!attr)
            return;
        memset(attr, 0, sizeof *attr);
        attr->mode = mode;
        attr->nlink = 1;
        if (info)
        {
            attr->uid = info->uid;
            attr->gid = info->gid;
        }
        else if (dattr)
        {
            attr->uid = dattr->uid;
            attr->gid = dattr->gid;
        }
        else
        {
            attr->uid = geteuid();
            attr->gid = getegid();
        }
        time_t now = time(nullptr);
        attr->mtime = attr->atime = attr->ctime = now;
    }

    // Turns the marks left by plat_iofunc_attr_mark_times into times. The clock is read once, so
    // all times marked together get the same value, and it is not read at all when nothing is
    // marked.
    void plat_iofunc_time_update(plat_iofunc_attr_t* attr)
    {
        if (!attr)
            return;
        // Taken as one: a mark made meanwhile by another thread waits for
        // the next update instead of being lost.
        uint32_t const marked = __atomic_fetch_and(&attr->flags, ~PLAT_IOFUNC_ATTR_DIRTY_TIME, __ATOMIC_RELAXED);
        if (!(marked & PLAT_IOFUNC_ATTR_DIRTY_TIME))
            return;
        time_t now = time(nullptr);
        if (marked & PLAT_IOFUNC_ATTR_MTIME)
            attr->mtime = now;
        if (marked & PLAT_IOFUNC_ATTR_ATIME)
            attr->atime = now;
        if (marked & PLAT_IOFUNC_ATTR_CTIME)
            attr->ctime = now;
    }

    // Only records that times are due; the times themselves change at the next
    // plat_iofunc_time_update. Bits outside the time marks are masked off, so other flags cannot
    // be set through here.
    void plat_iofunc_attr_mark_times(plat_iofunc_attr_t* attr, uint32_t times)
    {
        if (attr)
            __atomic_fetch_or(&attr->flags, times & PLAT_IOFUNC_ATTR_DIRTY_TIME, __ATOMIC_RELAXED);
    }

    // Checks the permission before anything is allocated, then creates the OCB and binds it.
    // Returns 0 or an errno value.
    int plat_iofunc_open_default(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
    {
        (void)extra;
        if (!ctp || !msg || !attr)
            return EINVAL;
        struct plat_client_info ci;
        // The fallback matters: an errno of 0 returned here would read as a successful open.
        if (plat_connect_client_info(ctp->info.scoid, &ci, 0) != 0)
            return errno ? errno : ESRCH;
        if (!permitted(attr, ci, (int)msg->connect.ioflag))
            return EACCES;
        plat_iofunc_ocb_t* ocb;
        // A mount that brings its own allocator may use a larger OCB of its own. Whatever
        // allocates here has to be matched by the release below and in
        // plat_iofunc_close_ocb_default, which choose by the same mount functions.
        if (attr->mount && attr->mount->funcs && attr->mount->funcs->ocb_calloc)
            ocb = attr->mount->funcs->ocb_calloc(ctp, attr);
        else
            ocb = (plat_iofunc_ocb_t*)calloc(1, sizeof(plat_iofunc_ocb_t));
        if (!ocb)
            return ENOMEM;
        // A failed attach has not touched the open counts, so releasing the OCB is all there is to
        // undo.
        int err = plat_iofunc_ocb_attach(ctp, msg, ocb, attr, nullptr);
        if (err)
        {
            if (attr->mount && attr->mount->funcs && attr->mount->funcs->ocb_free)
                attr->mount->funcs->ocb_free(ocb);
            else
                free(ocb);
            return err;
        }
        return 0;
    }

    // The caller keeps ownership of ocb when this fails. Without a msg the OCB counts as opened
    // for O_RDWR.
    int plat_iofunc_ocb_attach(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_ocb_t* ocb,
                               plat_iofunc_attr_t* attr, const plat_resmgr_io_funcs_t* io_funcs)
    {
        if (!ctp || !ocb || !attr)
            return EINVAL;
        // The fields are filled in before the bind, so that the OCB is complete once it can be
        // reached through the connection.
        ocb->attr = attr;
        ocb->ioflag = msg ? (int32_t)msg->connect.ioflag : O_RDWR;
        ocb->offset = 0;
        if (plat_resmgr_open_bind(ctp, ocb, io_funcs) != 0)
            return errno;
        // Counted only after the bind succeeded. An O_RDWR open raises all three counts by one, an
        // O_RDONLY open only count and rcount.
        int acc = ocb->ioflag & O_ACCMODE;
        std::lock_guard<std::mutex> g(gOpenCounts);
        attr->count++;
        if (acc == O_RDONLY || acc == O_RDWR)
            attr->rcount++;
        if (acc == O_WRONLY || acc == O_RDWR)
            attr->wcount++;
        return 0;
    }

    // EOK when the OCB was opened for the access (O_RDONLY or O_WRONLY), else EBADF.
    static int verify_access(const plat_iofunc_ocb_t* ocb, int* nonblock, int access)
    {
        if (!ocb)
            return EBADF;
        // Reported even when the access is then refused with EBADF.
        if (nonblock)
            *nonblock = (ocb->ioflag & O_NONBLOCK) != 0;
        // O_RDONLY is 0 on Linux, so the access mode has to be compared as a value and cannot be
        // tested as a bit.
        int acc = ocb->ioflag & O_ACCMODE;
        return (acc == access || acc == O_RDWR) ? 0 : EBADF;
    }

    int plat_iofunc_read_verify(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb, int* nonblock)
    {
        (void)ctp;
        (void)msg;
        return verify_access(ocb, nonblock, O_RDONLY);
    }

    int plat_iofunc_write_verify(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb,
                                 int* nonblock)
    {
        (void)ctp;
        (void)msg;
        return verify_access(ocb, nonblock, O_WRONLY);
    }

    // A command not known here returns PLAT_RESMGR_DEFAULT and leaves the message untouched, so a
    // driver's handler can tell that it was not dealt with.
    int plat_iofunc_devctl_default(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
    {
        if (!ctp || !msg || !ocb)
            return EINVAL;
        // Reply header and data are built in the receive buffer.
        plat_io_devctl_reply_t* rep = (plat_io_devctl_reply_t*)msg;
        unsigned char* data = (unsigned char*)msg + PLAT_IO_DEVCTL_HDR;
        // Bytes left for data behind the header. msg need not be at the start of the receive
        // buffer, so its offset is taken off too: with a buffer of 1024 and msg at 40, room is 984
        // less the header.
        size_t room = ctp->msg_max_size - ((char*)msg - (char*)ctp->msg) - PLAT_IO_DEVCTL_HDR;
        switch (msg->dcmd)
        {
        case PLAT_DCMD_ALL_GETFLAGS:
        {
            int32_t flags = ocb->ioflag;
            if (room < sizeof flags)
                return ENOMEM;
            memcpy(data, &flags, sizeof flags);
            memset(rep, 0, sizeof *rep);
            rep->nbytes = sizeof flags;
            PLAT_SETIOV(ctp->iov, rep, PLAT_IO_DEVCTL_HDR + sizeof flags);
            return PLAT_RESMGR_NPARTS(1);
        }
        case PLAT_DCMD_ALL_SETFLAGS:
        {
            int32_t flags;
            // Both the length stated in the message and the size in the context must cover the
            // flags before they are read.
            if (msg->nbytes < sizeof flags || ctp->size < PLAT_IO_DEVCTL_HDR + sizeof flags)
                return EINVAL;
            memcpy(&flags, data, sizeof flags);
            // Only these two flags can change. With ioflag O_RDWR, a request for O_WRONLY |
            // O_NONBLOCK gives O_RDWR | O_NONBLOCK. The access mode has to stay as opened, because
            // the close handler uses it to decide which counts to lower.
            const int32_t settable = O_NONBLOCK | O_APPEND;
            ocb->ioflag = (ocb->ioflag & ~settable) | (flags & settable);
            // The reply shares its memory with the request, so the flags had to be copied out
            // before this.
            memset(rep, 0, sizeof *rep);
            PLAT_SETIOV(ctp->iov, rep, PLAT_IO_DEVCTL_HDR);
            return PLAT_RESMGR_NPARTS(1);
        }
        case PLAT_DCMD_ALL_GETMOUNTFLAGS:
        {
            uint32_t flags = ocb->attr && ocb->attr->mount ? ocb->attr->mount->flags : 0;
            memcpy(data, &flags, sizeof flags);
            memset(rep, 0, sizeof *rep);
            rep->nbytes = sizeof flags;
            PLAT_SETIOV(ctp->iov, rep, PLAT_IO_DEVCTL_HDR + sizeof flags);
            return PLAT_RESMGR_NPARTS(1);
        }
        default:
            return PLAT_RESMGR_DEFAULT;
        }
    }

    // Reverses plat_iofunc_ocb_attach: lowers the counts that the access mode had raised, never
    // below zero, then releases the OCB. The attribute itself is not freed.
    int plat_iofunc_close_ocb_default(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
    {
        (void)ctp;
        (void)reserved;
        if (!ocb)
            return EINVAL;
        plat_iofunc_attr_t* attr = ocb->attr;
        if (attr)
        {
            int acc = ocb->ioflag & O_ACCMODE;
            // The lock ends with this block, so the mount's ocb_free runs without it held.
            std::lock_guard<std::mutex> g(gOpenCounts);
            if (attr->count)
                attr->count--;
            if ((acc == O_RDONLY || acc == O_RDWR) && attr->rcount)
                attr->rcount--;
            if ((acc == O_WRONLY || acc == O_RDWR) && attr->wcount)
                attr->wcount--;
        }
        // An OCB that a driver attached itself must therefore come from the mount's ocb_calloc if
        // ocb_free is set, and from malloc or calloc otherwise.
        if (attr && attr->mount && attr->mount->funcs && attr->mount->funcs->ocb_free)
            attr->mount->funcs->ocb_free(ocb);
        else
            free(ocb);
        return 0;
    }

    // Declines the pulse and replies to no waiting client itself.
    int plat_iofunc_unblock_default(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
    {
        (void)ctp;
        (void)msg;
        (void)ocb;
        return PLAT_RESMGR_DEFAULT;
    }

    // Works out the new position, stores it in the OCB and replies with it.
    int plat_iofunc_lseek_default(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, plat_iofunc_ocb_t* ocb)
    {
        if (!ctp || !msg || !ocb)
            return EINVAL;
        int64_t base;
        switch (msg->whence)
        {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = ocb->offset;
            break;
        case SEEK_END:
            base = ocb->attr ? (int64_t)ocb->attr->nbytes : 0;
            break;
        default:
            return EINVAL;
        }
        int64_t off = msg->offset;
        // The sum is tested by subtraction, as a signed overflow would be undefined. With nbytes
        // 100 and SEEK_END, an offset of -30 gives 70 and -101 gives EINVAL; a position past the
        // end is accepted.
        if ((off > 0 && base > INT64_MAX - off) || base + off < 0)
            return EINVAL;
        // Stored only after the checks, so a refused seek leaves the position as it was.
        ocb->offset = base + off;
        // The result overwrites the start of the request, whose whence and offset have been read
        // by now.
        int64_t* out = (int64_t*)msg;
        *out = ocb->offset;
        PLAT_SETIOV(ctp->iov, out, sizeof *out);
        return PLAT_RESMGR_NPARTS(1);
    }

    int plat_iofunc_stat_default(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, plat_iofunc_ocb_t* ocb)
    {
        (void)msg;
        if (!ctp || !ocb || !ocb->attr)
            return EINVAL;
        if (ctp->msg_max_size < sizeof(struct stat))
            return ENOMEM;
        // The reply is built at the start of the receive buffer, over the request.
        struct stat* st = (struct stat*)ctp->msg;
        plat_iofunc_attr_t* a = ocb->attr;
        // Brings marked times up to date first, otherwise the client would see the old ones.
        plat_iofunc_time_update(a);
        memset(st, 0, sizeof *st);
        st->st_mode = a->mode;
        st->st_uid = a->uid;
        st->st_gid = a->gid;
        st->st_ino = a->inode;
        st->st_size = a->nbytes;
        st->st_nlink = a->nlink;
        st->st_rdev = a->rdev;
        st->st_dev = a->mount ? a->mount->dev : 0;
        // 512 stands in when there is no mount or its blocksize is 0.
        st->st_blksize = a->mount && a->mount->blocksize ? a->mount->blocksize : 512;
        st->st_mtime = a->mtime;
        st->st_atime = a->atime;
        st->st_ctime = a->ctime;
        PLAT_SETIOV(ctp->iov, st, sizeof *st);
        return PLAT_RESMGR_NPARTS(1);
    }

    // Replies with the asked conditions that hold now and, depending on the action, arms an event
    // for later. nop must point to at least lim lists. Entries stay until they fire, are replaced
    // by a new arm or are removed by plat_iofunc_notify_remove.
    int plat_iofunc_notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_notify_t* nop, int trig,
                           const int* notifycounts, int lim)
    {
        if (!ctp || !msg || !nop || lim < 1)
            return EINVAL;
        int want = msg->flags & PLAT_NOTIFY_COND_MASK;
        int met = trig & want;
        int action = msg->action & PLAT_NOTIFY_ACTION_MASK;
        // TRANARM arms even if a condition already holds; POLLARM and CONDARM arm only if none
        // does. Asked for input and output with output ready, POLLARM just reports output, while
        // TRANARM reports it and arms both lists.
        bool arm = action == PLAT_NOTIFY_ACTION_TRANARM ||
                   ((action == PLAT_NOTIFY_ACTION_POLLARM || action == PLAT_NOTIFY_ACTION_CONDARM) && !met);
        if (arm)
        {
            const int conds[3] = {PLAT_NOTIFY_COND_INPUT, PLAT_NOTIFY_COND_OUTPUT, PLAT_NOTIFY_COND_OBAND};
            for (int c : conds)
            {
                int i = listIndex(c);
                // A condition whose list lies beyond lim is skipped without an error.
                if (!(want & c) || i >= lim)
                    continue;
                // A new arm of the same connection replaces its old one.
                removeConn(&nop[i], ctp->info.scoid, ctp->info.coid);
                plat_iofunc_notify_event_t* e = (plat_iofunc_notify_event_t*)calloc(1, sizeof *e);
                if (!e)
                    return ENOMEM;
                e->rcvid = ctp->rcvid;
                e->scoid = ctp->info.scoid;
                e->coid = ctp->info.coid;
                // The count at which the entry fires: the caller's, else the list's own if usable,
                // else 1. A list cnt of 10 gives 10; 0 or 0x7fffffff gives 1.
                e->cnt = notifycounts ? notifycounts[i] : (nop[i].cnt > 0 && nop[i].cnt != 0x7fffffff ? nop[i].cnt : 1);
                e->event = msg->event;
                e->next = nop[i].list;
                nop[i].list = e;
            }
        }
        // Overlays the request, so the flags, action and event have to be read before this point.
        plat_io_notify_reply_t* rep = (plat_io_notify_reply_t*)msg;
        rep->zero = 0;
        rep->flags = (uint32_t)met;
        PLAT_SETIOV(ctp->iov, rep, sizeof *rep);
        return PLAT_RESMGR_NPARTS(1);
    }

    // Fires the entries whose threshold count has reached: with cnt 10, a count of 4 leaves the
    // entry armed and 10 delivers it. nop must point to all three lists, as the others are
    // searched too.
    void plat_iofunc_notify_trigger(plat_iofunc_notify_t* nop, int count, int index)
    {
        if (!nop || index < 0 || index > 2)
            return;
        for (plat_iofunc_notify_event_t** pp = &nop[index].list; *pp;)
        {
            plat_iofunc_notify_event_t* e = *pp;
            if (e->cnt <= count)
            {
                *pp = e->next;
                plat_msg_deliver_event(e->rcvid, &e->event);
                // One arm fires once: drop what it armed on the other lists.
                for (int i = 0; i < 3; ++i)
                    if (i != index)
                        removeConn(&nop[i], e->scoid, e->coid);
                // Freed last, since the delivery and the removals above still read from the entry.
                // Those removals skip the list being walked, which keeps pp valid.
                free(e);
            }
            else
                pp = &e->next;
        }
    }

    // Drops every arm of the calling connection without delivering it. The default close handler
    // does not do this, so a driver that keeps notify lists has to call it when a connection goes.
    void plat_iofunc_notify_remove(plat_resmgr_context_t* ctp, plat_iofunc_notify_t* nop)
    {
        if (!ctp || !nop)
            return;
        for (int i = 0; i < 3; ++i)
            removeConn(&nop[i], ctp->info.scoid, ctp->info.coid);
    }

} // extern "C"
