// Client fd calls over native fds and the emulated fds of served paths.
#include "rm_internal.hpp"

#include "plat_internal.h"
#include "plat_kern.hpp"
#include <plat/fd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// The devctls of native descriptors (set by the mount table's library).
std::atomic<plat_native_devctl_fn> sNativeDevctl{nullptr};

// Native fds handed over by an open whose writes stay messages: fd -> the
// connection, with the socket's identity so that an fd number closed behind
// our back and reused for something else is never taken for it.
struct WriteConn
{
    // The table entry owns this connection: plat_close() closes it with the fd, and writeConnOf()
    // closes it when the entry proves stale.
    int coid;
    dev_t dev;
    ino_t ino;
};
// Guards gWriteConn. It is released before a message goes to a server, so a slow server can't hold
// up other threads' fd lookups.
std::mutex gMu;
std::map<int, WriteConn> gWriteConn;

void closeConn(int coid);

// The connection that takes fd's writes, or -1 when it has none. A lookup can also clean up: an
// entry whose fd is closed or now names another file is erased and its connection closed.
int writeConnOf(int fd)
{
    int stale = -1;
    {
        std::lock_guard<std::mutex> g(gMu);
        auto it = gWriteConn.find(fd);
        if (it == gWriteConn.end())
            return -1;
        // Both a failing fstat (fd closed) and a different device or inode (number reused) fall
        // through to the stale path below.
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino)
            return it->second.coid;
        stale = it->second.coid;
        gWriteConn.erase(it);
    }
    // Runs after the lock's scope has ended, since closeConn() sends a message.
    closeConn(stale);
    return -1;
}

// Takes over coid. The identity stored here is what writeConnOf() later compares with, so call it
// while fd is open and still names the file that came with the connection.
void addWriteConn(int fd, int coid)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    fstat(fd, &st);
    std::lock_guard<std::mutex> g(gMu);
    gWriteConn[fd] = WriteConn{coid, st.st_dev, st.st_ino};
}

// Tells emulated fds from native ones. Side-channel ids, such as the one pollChannel() attaches,
// are connections too but never count as fds.
bool isConn(int fd)
{
    return fd >= 0 && !(fd & PLAT_NTO_SIDE_CHANNEL) && plat__is_connection(fd);
}

// Says goodbye to the server, then drops the connection. The message needs the connection, so it
// goes first; its result is ignored so that the detach also happens when the server is gone.
void closeConn(int coid)
{
    plat_io_close_t m;
    memset(&m, 0, sizeof m);
    m.type = PLAT_IO_CLOSE;
    plat_msg_send(coid, &m, sizeof m, nullptr, 0);
    plat_connect_detach(coid);
}

// Monotonic, so that a change of the wall clock neither shortens nor stretches a wait. Deadlines
// in nativeWait() and plat_poll() are compared with this clock.
int64_t nowNs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Waits for a native fd to become ready within the caller's armed kernel
// time-out (reply state, as for a message): 0 ready, -1 with ETIMEDOUT/EINTR.
int nativeWait(int fd, short events)
{
    // With no time-out armed there is nothing to wait for here: the caller goes on to the native
    // read or write, which blocks or not by the fd's own mode.
    struct timespec dl;
    if (!plat__take_timeout(PLAT_NTO_TIMEOUT_REPLY, &dl))
        return 0;
    int64_t end = (int64_t)dl.tv_sec * 1000000000LL + dl.tv_nsec;
    struct pollfd p = {fd, events, 0};
    int64_t left = end - nowNs();
    // Rounds up to whole milliseconds, as truncating would time out early: 1,200,000 ns left gives
    // 2 ms, not 1. A deadline already past gives 0, so the fd is still checked once.
    int ms = left <= 0 ? 0 : (int)((left + 999999) / 1000000);
    int r = poll(&p, 1, ms);
    if (r > 0)
        return 0;
    if (r == 0)
        errno = ETIMEDOUT;
    // After a failed poll errno is poll's own, such as EINTR.
    return -1;
}

// A message of the fd API on an emulated fd. A server that died leaves its
// fds stale: EBADF, as for any fd whose open is gone.
long ioSendv(int coid, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts)
{
    long r = plat_msg_sendv(coid, siov, sparts, riov, rparts);
    // ESRCH alone is not enough: it becomes EBADF only when this connection's server has ended,
    // and otherwise reaches the caller unchanged.
    if (r < 0 && errno == ESRCH && plat__connection_server_ended(coid))
        errno = EBADF;
    return r;
}

// Single-buffer form of ioSendv(), so that its callers get the same errno mapping.
long ioSend(int coid, const void* smsg, size_t sbytes, void* rmsg, size_t rbytes)
{
    plat_iov_t s, r;
    PLAT_SETIOV(&s, smsg, sbytes);
    PLAT_SETIOV(&r, rmsg, rbytes);
    return ioSendv(coid, &s, 1, &r, 1);
}

// The request carries only the byte count; the reply is scattered straight into the caller's
// buffers, and the status of the send is returned as the read's result.
ssize_t connRead(int coid, const struct iovec* iov, int iovcnt)
{
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i)
        total += iov[i].iov_len;
    plat_io_read_t m;
    memset(&m, 0, sizeof m);
    m.type = PLAT_IO_READ;
    // A larger request is cut, not refused, because a read may return less than was asked: buffers
    // of 3 GiB in total ask for 2147483647 bytes.
    m.nbytes = total > INT32_MAX ? INT32_MAX : (int32_t)total;
    plat_iov_t s;
    PLAT_SETIOV(&s, &m, sizeof m);
    return ioSendv(coid, &s, 1, iov, iovcnt);
}

ssize_t connWrite(int coid, const struct iovec* iov, int iovcnt)
{
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i)
        total += iov[i].iov_len;
    // The count travels in a signed 32-bit field. Unlike connRead(), an oversized write is refused
    // before anything is sent.
    if (total > INT32_MAX)
    {
        errno = EINVAL;
        return -1;
    }
    plat_io_write_t m;
    memset(&m, 0, sizeof m);
    m.type = PLAT_IO_WRITE;
    m.nbytes = (int32_t)total;
    // One message of iovcnt + 1 parts: the header, then the caller's buffers without copying their
    // bytes. Two buffers make three parts; none makes a bare header with nbytes 0.
    std::vector<plat_iov_t> s((size_t)iovcnt + 1);
    PLAT_SETIOV(&s[0], &m, sizeof m);
    for (int i = 0; i < iovcnt; ++i)
        s[(size_t)i + 1] = iov[i];
    return ioSendv(coid, s.data(), iovcnt + 1, nullptr, 0);
}

// Sends the open message to one matched server: the fd, or -1 with errno.
int openAt(uint32_t nd, const plat_ns::Match& m, int oflag, mode_t mode)
{
    int coid = plat_connect_attach(nd, m.rec.pid, m.rec.chid, 0, 0);
    if (coid < 0)
        return -1;
    // Header, path and its terminating NUL. A rest of "a/b" adds 4 bytes and gives path_len 4; an
    // empty rest, when the prefix is the whole path, still sends the NUL with path_len 1.
    std::vector<char> buf(PLAT_IO_CONNECT_HDR + m.rest.size() + 1, 0);
    struct plat_io_connect* c = (struct plat_io_connect*)buf.data();
    c->type = PLAT_IO_CONNECT;
    c->subtype = PLAT_IO_CONNECT_OPEN;
    c->key = m.rec.key;
    c->handle = m.rec.handle;
    c->ioflag = (uint32_t)oflag;
    c->mode = (uint32_t)mode;
    c->path_len = (uint16_t)(m.rest.size() + 1);
    memcpy(c->path, m.rest.c_str(), m.rest.size() + 1);
    long st = plat_msg_send(coid, buf.data(), buf.size(), nullptr, 0);
    if (st < 0)
    {
        // plat_open() decides by errno whether to try the next prefix, so the detach must not
        // disturb it. No close message is sent, as the server opened nothing.
        int e = errno;
        plat_connect_detach(coid);
        errno = e;
        return -1;
    }
    // A successful open ends in one of three ways: without a native fd the connection id itself is
    // the fd; with one, the connection is kept beside it for writes, or closed when the native fd
    // does everything.
    int fd = plat__msg_take_fd();
    if (fd < 0)
        return coid;
    // Bit 0 of the server's reply status asks that writes to the handed-over fd stay messages.
    if (st & 1)
    {
        addWriteConn(fd, coid);
        return fd;
    }
    closeConn(coid);
    return fd;
}

// Folds poll's paired bits into one condition each: POLLIN | POLLPRI gives INPUT and OBAND. Bits
// outside the three pairs are dropped.
int mapCond(short events)
{
    int c = 0;
    if (events & (POLLIN | POLLRDNORM))
        c |= PLAT_NOTIFY_COND_INPUT;
    if (events & (POLLOUT | POLLWRNORM))
        c |= PLAT_NOTIFY_COND_OUTPUT;
    if (events & (POLLPRI | POLLRDBAND))
        c |= PLAT_NOTIFY_COND_OBAND;
    return c;
}

// The way back from mapCond(), limited to what was asked: INPUT answers a caller who set only
// POLLIN with POLLIN, without POLLRDNORM.
short mapEvents(int cond, short asked)
{
    short r = 0;
    if (cond & PLAT_NOTIFY_COND_INPUT)
        r |= asked & (POLLIN | POLLRDNORM);
    if (cond & PLAT_NOTIFY_COND_OUTPUT)
        r |= asked & (POLLOUT | POLLWRNORM);
    if (cond & PLAT_NOTIFY_COND_OBAND)
        r |= asked & (POLLPRI | POLLRDBAND);
    return r;
}

// Poll events for watching a native fd, one plain bit per condition, without the NORM and BAND
// variants.
short condEvents(int cond)
{
    short ev = 0;
    if (cond & PLAT_NOTIFY_COND_INPUT)
        ev |= POLLIN;
    if (cond & PLAT_NOTIFY_COND_OUTPUT)
        ev |= POLLOUT;
    if (cond & PLAT_NOTIFY_COND_OBAND)
        ev |= POLLPRI;
    return ev;
}

// Asks the server which of the conditions in flags hold, and passes on the event to deliver later.
// The result is the mask of conditions met, 0 for none, or -1 with errno; a null event goes out as
// PLAT_SIGEV_NONE.
int connNotify(int coid, int action, int flags, const struct plat_sigevent* event)
{
    plat_io_notify_t m;
    memset(&m, 0, sizeof m);
    m.type = PLAT_IO_NOTIFY;
    m.action = action;
    m.flags = flags;
    if (event)
        m.event = *event;
    else
        m.event.sigev_notify = PLAT_SIGEV_NONE;
    plat_io_notify_reply_t r;
    memset(&r, 0, sizeof r);
    if (ioSend(coid, &m, sizeof m, &r, sizeof r) < 0)
        return -1;
    return (int)(r.flags & PLAT_NOTIFY_COND_MASK);
}

// Per-thread channel on which plat_poll waits for its notifications.
struct PollChannel
{
    int chid = -1;
    int coid = -1;
    ~PollChannel()
    {
        // The connection leads to the channel, so it goes first.
        if (coid >= 0)
            plat_connect_detach(coid);
        if (chid >= 0)
            plat_channel_destroy(chid);
    }
};
// One channel per thread, so that a pulse meant for one thread's plat_poll() can't be received by
// another's.
thread_local PollChannel tPoll;

// Creates the channel on the thread's first need and reuses it afterwards. A chid of 0 or more
// means that coid is valid too, because a failed attach takes chid back to -1.
bool pollChannel()
{
    if (tPoll.chid >= 0)
        return true;
    tPoll.chid = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
    if (tPoll.chid < 0)
        return false;
    // A connection to our own channel, which gives servers and the pump an address for their
    // pulses. The side-channel flag keeps the id apart from fds, so isConn() rejects it.
    tPoll.coid =
        plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), tPoll.chid, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
    if (tPoll.coid < 0)
    {
        // Undone completely, so that the next call starts again from the beginning.
        plat_channel_destroy(tPoll.chid);
        tPoll.chid = -1;
        return false;
    }
    return true;
}

// Waits for one pulse on the poll channel: 1 got one, 0 timed out, -1 error.
int pollWait(int64_t deadline)
{
    // A negative deadline arms no time-out and waits without limit. One already past arms 0 ns,
    // which takes a pulse that is already queued but doesn't wait for one.
    if (deadline >= 0)
    {
        int64_t left = deadline - nowNs();
        uint64_t ns = left > 0 ? (uint64_t)left : 0;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
    }
    struct plat_pulse p;
    // The pulse's content is dropped: it only wakes the thread, and plat_poll() then asks each fd
    // again.
    if (plat_msg_receive_pulse(tPoll.chid, &p, sizeof p, nullptr) >= 0)
        return 1;
    return errno == ETIMEDOUT ? 0 : -1;
}

// Where a path of the fd API goes: a relative path is the real file; an
// absolute one names a node and, on it, the live servers whose prefixes hold
// it (longest first) and the file it is when none takes it.
struct Resolved
{
    // When set, the fields below keep their defaults and callers use the path exactly as it was
    // passed in.
    bool relative = false;
    uint32_t nd = PLAT_ND_LOCAL_NODE;
    // The path as seen on node nd, without the part that names the node.
    std::string rest;
    std::vector<plat_ns::Match> matches;
    // Filled in by unservedFile(), not by resolvePath().
    std::string real;
};

// False means failure with errno set. An absolute path that nobody serves is a success with
// matches empty, so callers test that themselves.
bool resolvePath(const char* path, Resolved& r)
{
    if (!path)
    {
        errno = EFAULT;
        return false;
    }
    std::string norm;
    if (!plat_ns::normalise(path, norm))
    {
        r.relative = true;
        return true;
    }
    // The limit applies to the normalised path, not to the text the caller passed.
    if (norm.size() > PLAT_PATH_MAX)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    std::string node;
    r.rest = norm;
    if (plat_ns::splitNet(norm, node, r.rest))
    {
        uint32_t id = plat__node_id(node.c_str());
        if (id == 0)
        {
            errno = ENOENT;
            return false;
        }
        // Our own node, when spelled out by name, becomes the local id, so both spellings find the
        // same servers and the same node directory.
        r.nd = id == plat_node_self_nd() ? PLAT_ND_LOCAL_NODE : id;
    }
    r.matches = plat_ns::lookup(r.nd, r.rest);
    return true;
}

// Unserved: the node's own files ("/dev/shmem/..." is its shm/), else the
// real file. False with errno when the node has no directory.
bool unservedFile(Resolved& r)
{
    static const char kShm[] = "/dev/shmem";
    r.real = r.rest;
    // Matches whole components only: "/dev/shmem" becomes <dir>/shm and "/dev/shmem/x" becomes
    // <dir>/shm/x, while "/dev/shmemory" stays as it is.
    if (r.rest.compare(0, sizeof kShm - 1, kShm) == 0 &&
        (r.rest.size() == sizeof kShm - 1 || r.rest[sizeof kShm - 1] == '/'))
    {
        const char* dir = plat__node_dir(r.nd);
        if (!dir)
        {
            errno = ENOENT;
            return false;
        }
        r.real = std::string(dir) + "/shm" + r.rest.substr(sizeof kShm - 1);
    }
    return true;
}

// A call that changes the node's files: on the file a path resolves to, never
// on a served path (ENOTSUP there).
template <class F> int onUnservedFile(const char* path, F call)
{
    // The call's own result and errno pass through untouched; -1 from here means the path never
    // reached it.
    Resolved r;
    if (!resolvePath(path, r))
        return -1;
    if (r.relative)
        return call(path);
    if (!r.matches.empty())
    {
        errno = ENOTSUP;
        return -1;
    }
    if (!unservedFile(r))
        return -1;
    return call(r.real.c_str());
}

// "/dev/slog" of a node that no resource manager serves: its system log.
bool isSlogDevice(const Resolved& r)
{
    // A server registered for the path wins, as matches must be empty. Comparing rest, not the
    // full path, lets the same test find another node's log, with r.nd saying whose.
    return !r.relative && r.matches.empty() && r.rest == "/dev/slog";
}

} // namespace

// A forked child starts with fresh tables: the ids the parent's thread
// kept name nothing of the child's, or another of its channels.
void plat_k::poll_after_fork()
{
    // Only forgotten, not detached or destroyed, since those calls would act on the child's own
    // ids. The next plat_poll() finds chid at -1 and makes a new channel. Resetting this one
    // thread's copy is enough, as only the forking thread lives on in the child.
    tPoll.chid = -1;
    tPoll.coid = -1;
}

extern "C"
{

    int plat_open(const char* path, int oflag, ...)
    {
        mode_t mode = 0;
        // The third argument exists only with these flags; reading it without them would be
        // undefined.
        if (oflag & (O_CREAT | __O_TMPFILE))
        {
            va_list ap;
            va_start(ap, oflag);
            mode = (mode_t)va_arg(ap, int);
            va_end(ap);
        }
        Resolved r;
        if (!resolvePath(path, r))
            return -1;
        if (r.relative)
            return open(path, oflag, mode); // relative: the real file
        if (isSlogDevice(r))
            return plat__slogdev_open(r.nd, oflag);
        // Example: with servers on /a/b and /a, opening /a/b/c asks /a/b first and, on ENOENT, /a.
        // ENOENT for /a/b itself has an empty rest and is final, as is an error such as EACCES. If
        // each server is passed over, the loop ends and the real file is tried.
        for (const plat_ns::Match& m : r.matches)
        {
            int fd = openAt(r.nd, m, oflag, mode);
            if (fd >= 0)
                return fd;
            // A server that went away, or a prefix that does not hold the rest:
            // the next shorter prefix may.
            if (errno == ESRCH || (errno == ENOENT && !m.rest.empty()))
                continue;
            return -1;
        }
        if (!unservedFile(r))
            return -1;
        return open(r.real.c_str(), oflag, mode);
    }

    int plat_stat(const char* path, struct stat* st)
    {
        if (!st)
        {
            errno = EFAULT;
            return -1;
        }
        Resolved r;
        if (!resolvePath(path, r))
            return -1;
        if (r.relative)
            return stat(path, st);
        if (!r.matches.empty())
        {
            // A served path answers through its server's open.
            int fd = plat_open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return -1;
            // The open may have passed over its servers and ended at a real file; plat_fstat()
            // handles an emulated and a native fd alike.
            int rc = plat_fstat(fd, st);
            // Keeps the errno of plat_fstat() from being overwritten by the close.
            int e = errno;
            plat_close(fd);
            errno = e;
            return rc;
        }
        if (!unservedFile(r))
            return -1;
        return stat(r.real.c_str(), st);
    }

    int plat_unlink(const char* path)
    {
        Resolved r;
        // A path that fails to resolve isn't reported here: onUnservedFile() resolves it again and
        // returns -1 with errno.
        if (resolvePath(path, r) && isSlogDevice(r))
            return plat__slogdev_erase(r.nd);
        return onUnservedFile(path, [](const char* file) { return unlink(file); });
    }

    int plat_mkdir(const char* path, mode_t mode)
    {
        return onUnservedFile(path, [mode](const char* file) { return mkdir(file, mode); });
    }

    // Sorts the fd by kind: log device, handed-over native fd, emulated fd, plain native fd. A
    // handed-over fd has two halves to close, its connection and the descriptor.
    int plat_close(int fd)
    {
        if (plat__slogdev_close(fd))
            return 0;
        int coid = -1;
        {
            // Finding and erasing under one lock gives the connection to a single caller, so it is
            // closed once. The entry must be gone before close() frees the number, or it could
            // clash with that of a new open that gets the same number.
            std::lock_guard<std::mutex> g(gMu);
            auto it = gWriteConn.find(fd);
            if (it != gWriteConn.end())
            {
                coid = it->second.coid;
                gWriteConn.erase(it);
            }
        }
        if (coid >= 0)
        {
            closeConn(coid);
            plat__pump_disarm_fd(fd);
            return close(fd);
        }
        if (isConn(fd))
        {
            closeConn(fd);
            return 0;
        }
        // An armed notification leaves the pump before the descriptor goes.
        plat__pump_disarm_fd(fd);
        return close(fd);
    }

    ssize_t plat_readv(int fd, const struct iovec* iov, int iovcnt)
    {
        if (iovcnt < 0 || (iovcnt > 0 && !iov))
        {
            errno = EINVAL;
            return -1;
        }
        // Handed-over fds are not looked up here: their reads are native, and only their writes go
        // to the server.
        if (isConn(fd))
            return connRead(fd, iov, iovcnt);
        // A log read fills the first buffer only, so a caller with several gets a short read.
        if (plat__slogdev_is(fd))
            return iovcnt == 0 ? 0 : plat__slogdev_read(fd, iov[0].iov_base, iov[0].iov_len);
        // A native read knows nothing of the armed kernel time-out, so that wait happens here,
        // before the read.
        if (nativeWait(fd, POLLIN) != 0)
            return -1;
        return readv(fd, iov, iovcnt);
    }

    ssize_t plat_read(int fd, void* buf, size_t nbytes)
    {
        struct iovec v = {buf, nbytes};
        return plat_readv(fd, &v, 1);
    }

    ssize_t plat_writev(int fd, const struct iovec* iov, int iovcnt)
    {
        if (iovcnt < 0 || (iovcnt > 0 && !iov))
        {
            errno = EINVAL;
            return -1;
        }
        // Must come before the native path: a handed-over fd is a real descriptor, and writev() on
        // it would bypass the server that asked for its writes as messages.
        int coid = writeConnOf(fd);
        if (coid >= 0)
            return connWrite(coid, iov, iovcnt);
        if (isConn(fd))
            return connWrite(fd, iov, iovcnt);
        if (nativeWait(fd, POLLOUT) != 0)
            return -1;
        return writev(fd, iov, iovcnt);
    }

    ssize_t plat_write(int fd, const void* buf, size_t nbytes)
    {
        // The cast only satisfies iovec, which has no const form; a write doesn't modify the
        // buffer.
        struct iovec v = {(void*)buf, nbytes};
        return plat_writev(fd, &v, 1);
    }

    off_t plat_lseek(int fd, off_t offset, int whence)
    {
        // The write table isn't consulted, so a handed-over fd seeks natively.
        if (!isConn(fd))
            return lseek(fd, offset, whence);
        plat_io_lseek_t m;
        memset(&m, 0, sizeof m);
        m.type = PLAT_IO_LSEEK;
        m.whence = (int16_t)whence;
        m.offset = offset;
        // Stays -1 if the server's reply carries no offset.
        int64_t out = -1;
        if (ioSend(fd, &m, sizeof m, &out, sizeof out) < 0)
            return -1;
        return (off_t)out;
    }

    int plat_fstat(int fd, struct stat* st)
    {
        if (!st)
        {
            errno = EFAULT;
            return -1;
        }
        if (!isConn(fd))
            return fstat(fd, st);
        plat_io_stat_t m;
        memset(&m, 0, sizeof m);
        m.type = PLAT_IO_STAT;
        // The server's reply lands directly in the caller's struct, so fields that a short reply
        // doesn't reach read as zero.
        memset(st, 0, sizeof *st);
        return ioSend(fd, &m, sizeof m, st, sizeof *st) < 0 ? -1 : 0;
    }

    void plat_set_native_devctl(plat_native_devctl_fn fn)
    {
        // Atomic, so the handler may be set while other threads are in plat_devctl(). With null,
        // native fds answer ENOTTY.
        sNativeDevctl.store(fn);
    }

    // Returns the error number itself, or 0, instead of -1 with errno. Emulated and handed-over
    // fds send a message; other native fds go to the registered handler.
    int plat_devctl(int fd, int dcmd, void* data, size_t nbytes, int* dev_info)
    {
        int coid = writeConnOf(fd);
        if (coid < 0)
        {
            if (!isConn(fd))
            {
                // A cheap test that the fd is open at all, so a closed one gives EBADF and not
                // ENOTTY.
                if (fcntl(fd, F_GETFD) < 0)
                    return EBADF;
                plat_native_devctl_fn const native = sNativeDevctl.load();
                return native ? native(fd, dcmd, data, nbytes, dev_info) : ENOTTY;
            }
            coid = fd;
        }
        if (nbytes > UINT32_MAX || (nbytes && !data))
            return EINVAL;
        // The direction bits in dcmd decide where data travels. TO alone sends header and data and
        // receives only the reply header; FROM alone is the reverse; with both, the same buffer is
        // sent and then overwritten by the reply.
        uint32_t dir = (uint32_t)dcmd & PLAT_DEVDIR_MASK;
        plat_io_devctl_t m;
        memset(&m, 0, sizeof m);
        m.type = PLAT_IO_DEVCTL;
        m.dcmd = dcmd;
        m.nbytes = (uint32_t)nbytes;
        plat_iov_t s[2], r[2];
        int sn = 1, rn = 1;
        PLAT_SETIOV(&s[0], &m, sizeof m);
        if ((dir & PLAT_DEVDIR_TO) && nbytes)
        {
            PLAT_SETIOV(&s[sn], data, nbytes);
            ++sn;
        }
        plat_io_devctl_reply_t rep;
        memset(&rep, 0, sizeof rep);
        PLAT_SETIOV(&r[0], &rep, sizeof rep);
        if ((dir & PLAT_DEVDIR_FROM) && nbytes)
        {
            PLAT_SETIOV(&r[rn], data, nbytes);
            ++rn;
        }
        // The error goes back as the return value, so the caller's errno is restored after a
        // failed send.
        int saved = errno;
        if (ioSendv(coid, s, sn, r, rn) < 0)
        {
            int e = errno;
            errno = saved;
            return e;
        }
        if (dev_info)
            *dev_info = rep.ret_val;
        return 0;
    }

    int plat_ionotify(int fd, int action, int flags, const struct plat_sigevent* event)
    {
        if (isConn(fd))
            return connNotify(fd, action, flags, event);
        int want = flags & PLAT_NOTIFY_COND_MASK;
        // A handed-over fd's server knows its out-of-band condition and
        // whether a write can go (its writes are messages to the server).
        int served = want & (PLAT_NOTIFY_COND_OBAND | PLAT_NOTIFY_COND_OUTPUT);
        int oband = 0;
        // Looked up only when a condition the server must answer was asked; a pure INPUT request
        // stays entirely native.
        int wc = served ? writeConnOf(fd) : -1;
        if (wc >= 0)
        {
            int r = connNotify(wc, action, served, event);
            // Only the server can tell whether a write can go, so failing to ask is an error when
            // OUTPUT was wanted. When just OBAND was, the failure counts as not met and INPUT is
            // still checked.
            if (r < 0 && (served & PLAT_NOTIFY_COND_OUTPUT))
                return -1;
            if (r > 0)
                oband = r & served;
            // The server's conditions are settled. INPUT | OUTPUT leaves INPUT for the native
            // check below; OUTPUT alone returns here.
            want &= ~served;
            if (!want)
                return oband;
        }
        struct pollfd p = {fd, condEvents(want), 0};
        // A zero time-out only looks at the current state; waiting is left to the pump.
        if (poll(&p, 1, 0) < 0)
            return -1;
        if (p.revents & POLLNVAL)
        {
            errno = EBADF;
            return -1;
        }
        int met = 0;
        // Hang-up and error count as input, since a read would then return at once with end of
        // file or the error.
        if (p.revents & (POLLIN | POLLHUP | POLLERR))
            met |= want & PLAT_NOTIFY_COND_INPUT;
        if (p.revents & (POLLOUT | POLLERR))
            met |= want & PLAT_NOTIFY_COND_OUTPUT;
        if (p.revents & POLLPRI)
            met |= want & PLAT_NOTIFY_COND_OBAND;
        int act = action & PLAT_NOTIFY_ACTION_MASK;
        // TRANARM arms even if a condition already holds, POLL never arms, and other actions arm
        // only when neither the server nor the native check found one met.
        bool arm = act == PLAT_NOTIFY_ACTION_TRANARM || (act != PLAT_NOTIFY_ACTION_POLL && !met && !oband);
        // Without an event to deliver nothing is armed, but the conditions met are still returned.
        if (arm && event && event->sigev_notify != PLAT_SIGEV_NONE &&
            plat__pump_arm_fd(fd, condEvents(want), event) != 0)
            return -1;
        return met | oband;
    }

    // Emulated fds need their server's consent: a new connection to the same channel is attached,
    // and a message over it names the old one, so that the server can tie both to the same open. A
    // handed-over fd has its native half duplicated as well.
    int plat_dup(int fd)
    {
        int wc = writeConnOf(fd);
        if (!isConn(fd) && wc < 0)
            return dup(fd);
        int src = wc >= 0 ? wc : fd;
        struct plat_server_info si;
        if (plat_connect_server_info(getpid(), src, &si) < 0)
            return -1;
        int coid = plat_connect_attach(si.nd, si.pid, si.chid, 0, 0);
        if (coid < 0)
            return -1;
        plat_io_dup_t m;
        memset(&m, 0, sizeof m);
        m.type = PLAT_IO_DUP;
        m.pid = getpid();
        m.coid = src;
        if (plat_msg_send(coid, &m, sizeof m, nullptr, 0) < 0)
        {
            // The server took no duplicate, so a plain detach is enough here. Once it has
            // accepted, as when dup() fails below, closeConn() must tell it to let go again.
            int e = errno;
            plat_connect_detach(coid);
            errno = e;
            return -1;
        }
        if (wc < 0)
            return coid;
        int nfd = dup(fd);
        if (nfd < 0)
        {
            int e = errno;
            closeConn(coid);
            errno = e;
            return -1;
        }
        // From here the copy owns its own connection, so either fd can be closed without cutting
        // off the other's writes.
        addWriteConn(nfd, coid);
        return nfd;
    }

    int plat_fd_is_served(int fd)
    {
        return isConn(fd) || writeConnOf(fd) >= 0;
    }

    int plat_poll(struct pollfd* fds, nfds_t nfds, int timeout)
    {
        // POLLPRI and POLLOUT on a handed-over fd ask its server (the IPC
        // device: the peer holds it open; a write would not be refused).
        auto serverEvents = [](const struct pollfd& f) -> short
        {
            // The part of the events that the server answers, or 0 if the fd is not a handed-over
            // one. POLLIN | POLLOUT gives POLLOUT here and leaves POLLIN to the native poll.
            short ev = f.events & (POLLPRI | POLLRDBAND | POLLOUT | POLLWRNORM);
            return ev && f.fd >= 0 && !isConn(f.fd) && writeConnOf(f.fd) >= 0 ? ev : 0;
        };
        bool served = false;
        for (nfds_t i = 0; i < nfds; ++i)
            if (isConn(fds[i].fd) || serverEvents(fds[i]))
                served = true;
        // With native descriptors only, the system's poll does it all and no channel is created.
        if (!served)
            return poll(fds, nfds, timeout);
        if (!pollChannel())
            return -1;
        // Notifications left from an earlier call would only wake us in vain.
        uint64_t zero = 0;
        for (;;)
        {
            // A zero time-out makes the receive return at once when the queue is empty, and that
            // failure ends the loop.
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &zero, nullptr);
            struct plat_pulse p;
            if (plat_msg_receive_pulse(tPoll.chid, &p, sizeof p, nullptr) < 0)
                break;
        }
        // Fixed once as an absolute time, so repeated rounds don't lengthen the wait: 250 ms
        // becomes now + 250,000,000 ns. -1 stands for no limit.
        int64_t deadline = timeout < 0 ? -1 : nowNs() + (int64_t)timeout * 1000000LL;
        // Each round asks all fds for their state and returns if any is ready; otherwise it arms
        // the native ones, sleeps until a pulse and asks again. Results come from the asking, so a
        // late or needless pulse costs one more round and nothing else.
        for (;;)
        {
            int ready = 0;
            for (nfds_t i = 0; i < nfds; ++i)
            {
                struct pollfd& f = fds[i];
                f.revents = 0;
                if (f.fd < 0)
                    continue;
                if (isConn(f.fd))
                {
                    struct plat_sigevent ev;
                    PLAT_SIGEV_PULSE_INIT(&ev, tPoll.coid, -1, 1, (intptr_t)i);
                    // Query and arming travel in one message, which leaves no gap between the
                    // answer and the wait in which a change could go unnoticed.
                    int met = connNotify(f.fd, PLAT_NOTIFY_ACTION_POLLARM, mapCond(f.events), &ev);
                    if (met < 0 && errno == EINTR)
                        return -1; // a signal during the arming ends the wait, as it does poll(2)'s
                    if (met < 0)
                        f.revents = errno == EBADF ? POLLNVAL : POLLERR;
                    else
                        f.revents = mapEvents(met, f.events);
                }
                else
                {
                    struct pollfd one = {f.fd, f.events, 0};
                    if (short se = serverEvents(f))
                    {
                        // Removes the server's bits from the native poll, which could otherwise
                        // call the fd writable while the server would not take a write.
                        one.events &= (short)~se;
                        struct plat_sigevent ev;
                        PLAT_SIGEV_PULSE_INIT(&ev, tPoll.coid, -1, 1, (intptr_t)i);
                        int met = connNotify(writeConnOf(f.fd), PLAT_NOTIFY_ACTION_POLLARM, mapCond(se), &ev);
                        if (met < 0 && errno == EINTR)
                            return -1; // as for a served descriptor's arming
                        if (met > 0)
                            f.revents |= mapEvents(met, f.events);
                        else if (met < 0 && (se & (POLLOUT | POLLWRNORM)))
                            f.revents |= POLLERR; // no server to write to
                    }
                    // Runs even with no events left, because poll reports hang-up and error
                    // unasked.
                    if (poll(&one, 1, 0) > 0)
                        f.revents |= one.revents;
                }
                if (f.revents)
                    ++ready;
            }
            // A zero time-out ends after this single look, before anything is armed with the pump.
            if (ready || timeout == 0)
                return ready;
            for (nfds_t i = 0; i < nfds; ++i)
                if (fds[i].fd >= 0 && !isConn(fds[i].fd))
                {
                    // The pump watches only the native share; the server was already armed for the
                    // rest during the scan.
                    short native = (short)(fds[i].events & ~serverEvents(fds[i]));
                    struct plat_sigevent ev;
                    PLAT_SIGEV_PULSE_INIT(&ev, tPoll.coid, -1, 1, (intptr_t)i);
                    plat__pump_arm_fd(fds[i].fd, native, &ev);
                }
            int w = pollWait(deadline);
            // Disarmed before the result is examined, so that no return path leaves a watch behind
            // that would send pulses to this thread later.
            for (nfds_t i = 0; i < nfds; ++i)
                if (fds[i].fd >= 0 && !isConn(fds[i].fd))
                    plat__pump_disarm_fd(fds[i].fd);
            // The last scan found nothing, so revents is already 0 throughout.
            if (w == 0)
                return 0;
            if (w < 0)
                return -1;
        }
    }

} // extern "C"
