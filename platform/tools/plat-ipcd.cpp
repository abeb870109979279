// plat-ipcd: the inter-node IPC device of a world. For every link of the
// topology it serves /dev/ipc/ipc<N> (N in the link's channel range) on both
// nodes. An open hands out one end of a SOCK_SEQPACKET pair: reads, poll and
// select work on it natively; each write is a message to this daemon, which
// forwards it whole to the openers of channel N on the other node (EBUSY when
// none can take it, EPIPE while the link is down). An opener sees the
// out-of-band condition (POLLPRI, ionotify) while the other node holds the
// channel open: each daemon tells its peer how many opens each channel has
// on its side. It sees output (POLLOUT, ionotify) unless its last refused
// write still waits for room: the readers' daemon numbers its refusals,
// watches the readers' queues after one and tells the writers' daemon the
// refusal it found room after. /dev/plat/ipcctl takes a
// link down ("down A B") and up ("up A B") and lists the links when read.
//
// The world process starts one server process per linked node (a process
// belongs to one node); they forward to each other through /dev/plat/ipcd.
#include "../src/plat_internal.h"
#include <plat/fd.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const size_t kMaxMessage = 64 * 1024; // largest message of one write
const int kSockBuf = 64 * 1024;       // queue of one opener
const int kDcmdForward = PLAT_DIO_(PLAT_DEVDIR_TO, 0x70, 1, 0);
const int kDcmdLinkState = PLAT_DIO_(PLAT_DEVDIR_TO, 0x70, 2, 0);
const int kDcmdOpenState = PLAT_DIO_(PLAT_DEVDIR_TO, 0x70, 3, 0);
const int kDcmdRoomState = PLAT_DIO_(PLAT_DEVDIR_TO, 0x70, 4, 0);

void usage(FILE* f, const char* argv0)
{
    fprintf(f,
            "usage: %s [--node NAME]\n"
            "Serves /dev/ipc/ipc<N> on the linked nodes of the world in PLAT_RUNTIME_DIR\n"
            "and /dev/plat/ipcctl (write \"down A B\" or \"up A B\", read for the links).\n"
            "  --node NAME  serve only node NAME (started by the world process)\n",
            argv0);
}

std::string nodeName(uint32_t nd)
{
    char buf[64];
    for (int i = 0, n = plat__world_node_count(); i < n; ++i)
    {
        uint32_t id = 0;
        if (plat__world_node(i, buf, sizeof buf, &id) == 0 && id == nd)
            return buf;
    }
    return std::string();
}

// ---------------------------------------------------------------- node server

enum Kind
{
    K_CHANNEL,
    K_CTL,
    K_PEER
};

struct Ocb
{
    plat_iofunc_ocb_t base;
    Kind kind;
    int chan;
    int sock; // our end of the pair (channel opens)
    bool reader;
};

struct Link
{
    uint32_t peer;
    std::string peerName;
    int first, last;
    bool up = true;
};

enum JobKind
{
    J_FORWARD, // a client's write; its writer waits for the result
    J_OPENS,   // this node's open count of the channel
    J_ROOM     // the refusal after which this node's readers have room
};

struct Job
{
    JobKind kind = J_FORWARD;
    int rcvid = -1;
    int chan = -1;
    std::vector<char> data;
};

// Writes of this node refused by the other node's readers: the peer's number
// of the last refusal, and of the last one it found room after.
struct PeerRoom
{
    uint32_t refused = 0;
    uint32_t room = 0;
};

struct Peer
{
    uint32_t nd;
    std::string name;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    int fd = -1;
};

std::mutex gMu; // links, readers
uint32_t gSelf;
std::string gSelfName;
std::vector<Link> gLinks;
std::map<int, std::vector<Ocb*>> gReaders;                  // channel -> readers on this node
std::map<int, int> gOpens;                                  // channel -> opens on this node
std::map<int, int> gRemoteOpens;                            // channel -> opens on the other node
std::map<int, std::array<plat_iofunc_notify_t, 3>> gNotify; // channel -> armed notifies
std::map<int, PeerRoom> gPeerRoom;                          // channel -> the other node's readers
std::map<int, uint32_t> gRefused;                           // channel -> deliveries refused here so far
std::map<int, uint32_t> gRoomSent;                          // channel -> the refusal the peer has room after
std::map<uint32_t, std::unique_ptr<Peer>> gPeers;
std::atomic<bool> gStop{false}; // lock-free: set from the signal handler
int gWake[2] = {-1, -1};        // wakes the room watcher (also from the signal handler)

plat_iofunc_attr_t gChanAttr, gCtlAttr, gPeerAttr;
plat_iofunc_mount_t gMount;
plat_iofunc_funcs_t gOcbFuncs;

Link* linkOf(int chan)
{
    for (auto& l : gLinks)
        if (chan >= l.first && chan <= l.last)
            return &l;
    return nullptr;
}

// Queues this node's open count of chan for the peer's daemon (under gMu).
void queueOpenState(int chan);

void wakeWatcher()
{
    char c = 0;
    (void)!write(gWake[1], &c, 1);
}

// Whether a write of chan would not be refused as full now (under gMu): a
// link that is down fails the write at once.
bool outputMet(int chan)
{
    Link* l = linkOf(chan);
    if (!l || !l->up)
        return true;
    auto it = gPeerRoom.find(chan);
    return it == gPeerRoom.end() || it->second.room >= it->second.refused;
}

// Wakes the writers of the link's channels that may write now (under gMu).
void wakeWriters(const Link& l)
{
    for (auto& n : gNotify)
        if (n.first >= l.first && n.first <= l.last && outputMet(n.first))
            plat_iofunc_notify_trigger(n.second.data(), 1, PLAT_IOFUNC_NOTIFY_OUTPUT);
}

plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t*, plat_iofunc_attr_t* attr)
{
    Ocb* o = (Ocb*)calloc(1, sizeof(Ocb));
    if (!o)
        return nullptr;
    o->kind = attr == &gCtlAttr ? K_CTL : attr == &gPeerAttr ? K_PEER : K_CHANNEL;
    o->chan = -1;
    o->sock = -1;
    return &o->base;
}

void ocbFree(plat_iofunc_ocb_t* ocb)
{
    Ocb* o = (Ocb*)ocb;
    if (o->kind == K_CHANNEL && o->chan >= 0)
    {
        std::lock_guard<std::mutex> g(gMu);
        if (o->reader)
        {
            auto& v = gReaders[o->chan];
            v.erase(std::remove(v.begin(), v.end(), o), v.end());
            wakeWatcher();
        }
        --gOpens[o->chan];
        queueOpenState(o->chan);
    }
    if (o->sock >= 0)
        close(o->sock);
    free(o);
}

// "ipc<N>" with N a plain decimal number.
bool parseChannel(const char* rest, int* chan)
{
    if (strncmp(rest, "ipc", 3) != 0 || !rest[3] || strlen(rest + 3) > 6)
        return false;
    for (const char* p = rest + 3; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    *chan = atoi(rest + 3);
    return true;
}

int openChannel(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    int chan = -1;
    {
        std::lock_guard<std::mutex> g(gMu);
        if (!parseChannel(msg->connect.path, &chan) || !linkOf(chan))
            return ENOENT;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return errno;
    int buf = kSockBuf;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    shutdown(sv[1], SHUT_WR); // the client's writes are messages to us
    int err = plat_iofunc_open_default(ctp, msg, attr, extra);
    if (err)
    {
        close(sv[0]);
        close(sv[1]);
        return err;
    }
    Ocb* o = (Ocb*)plat_resmgr_ocb(ctp);
    o->chan = chan;
    o->sock = sv[0];
    int acc = (int)msg->connect.ioflag & O_ACCMODE;
    {
        std::lock_guard<std::mutex> g(gMu);
        if (acc == O_RDONLY || acc == O_RDWR)
        {
            o->reader = true;
            gReaders[chan].push_back(o);
            wakeWatcher(); // a new reader is room for a refused writer
        }
        ++gOpens[chan];
        queueOpenState(chan);
    }
    plat_resmgr_reply_fd(ctp, sv[1], PLAT_RESMGR_FD_WRITE_MSG);
    close(sv[1]);
    return PLAT_RESMGR_NOREPLY;
}

int openDefault(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    return plat_iofunc_open_default(ctp, msg, attr, extra);
}

// Hands one message to the readers of chan on this node: 0, or an errno;
// EBUSY with the refusal's number in *refusal.
int deliver(int chan, const char* data, size_t len, uint32_t* refusal)
{
    std::lock_guard<std::mutex> g(gMu);
    Link* l = linkOf(chan);
    if (!l)
        return ENOENT;
    if (!l->up)
        return EPIPE;
    int taken = 0;
    for (Ocb* o : gReaders[chan])
        if (send(o->sock, data, len, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_EOR) == (ssize_t)len)
            ++taken;
    if (taken)
        return 0;
    *refusal = ++gRefused[chan];
    wakeWatcher();
    return EBUSY;
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    Ocb* o = (Ocb*)ocb;
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    if (msg->nbytes < 0)
        return EINVAL;
    size_t n = (size_t)msg->nbytes;
    if (o->kind == K_CTL)
    {
        char text[128];
        if (n >= sizeof text)
            return EINVAL;
        long got = plat_resmgr_msgread(ctp, text, n, PLAT_IO_WRITE_HDR);
        if (got < 0)
            return errno;
        text[got] = 0;
        char cmd[8], a[64], b[64];
        if (sscanf(text, "%7s %63s %63s", cmd, a, b) != 3 || (strcmp(cmd, "down") && strcmp(cmd, "up")))
            return EINVAL;
        uint32_t nda = plat__node_id(a), ndb = plat__node_id(b);
        if (!nda || !ndb)
            return EINVAL;
        int state[3] = {(int)nda, (int)ndb, strcmp(cmd, "up") == 0};
        bool known = false;
        for (int i = 0, c = plat__world_link_count(); i < c; ++i)
        {
            uint32_t x, y;
            int f, l;
            if (plat__world_link(i, &x, &y, &f, &l) == 0 && ((x == nda && y == ndb) || (x == ndb && y == nda)))
                known = true;
        }
        if (!known)
            return ENOENT;
        // Both ends hold the state; the other end is told from a thread of its
        // own so that two daemons never wait on each other.
        std::vector<uint32_t> remote;
        for (uint32_t nd : {nda, ndb})
        {
            if (nd != gSelf)
            {
                remote.push_back(nd);
                continue;
            }
            std::lock_guard<std::mutex> g(gMu);
            for (auto& l : gLinks)
                if (l.peer == (nd == nda ? ndb : nda))
                {
                    l.up = state[2] != 0;
                    wakeWriters(l);
                }
        }
        int rcvid = ctp->rcvid;
        std::vector<int> st(state, state + 3);
        std::thread(
            [rcvid, st, remote, got]
            {
                for (uint32_t nd : remote)
                {
                    std::string path = "/net/" + nodeName(nd) + "/dev/plat/ipcd";
                    int fd = plat_open(path.c_str(), O_RDWR);
                    int r = fd < 0
                                ? EIO
                                : plat_devctl(fd, kDcmdLinkState, (void*)st.data(), st.size() * sizeof(int), nullptr);
                    if (fd >= 0)
                        plat_close(fd);
                    if (r)
                    {
                        plat_msg_error(rcvid, EIO);
                        return;
                    }
                }
                plat_msg_reply(rcvid, got, nullptr, 0);
            })
            .detach();
        return PLAT_RESMGR_NOREPLY;
    }
    if (o->kind != K_CHANNEL)
        return ENOSYS;
    if (n > kMaxMessage)
        return EMSGSIZE;
    Job job;
    job.kind = J_FORWARD;
    job.rcvid = ctp->rcvid;
    job.chan = o->chan;
    job.data.resize(n);
    if (n && plat_resmgr_msgread(ctp, job.data.data(), n, PLAT_IO_WRITE_HDR) != (long)n)
        return EFAULT;
    Peer* peer;
    {
        std::lock_guard<std::mutex> g(gMu);
        Link* l = linkOf(o->chan);
        if (!l)
            return ENOENT;
        if (!l->up)
            return EPIPE;
        peer = gPeers[l->peer].get();
    }
    // Forwarded by the peer's thread, so this thread stays free to take the
    // peer's own forwards (two daemons never wait on each other).
    std::lock_guard<std::mutex> g(peer->mu);
    peer->jobs.push_back(std::move(job));
    peer->cv.notify_one();
    return PLAT_RESMGR_NOREPLY;
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    Ocb* o = (Ocb*)ocb;
    int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    if (o->kind != K_CTL)
        return ENOSYS;
    std::string text;
    {
        std::lock_guard<std::mutex> g(gMu);
        for (auto& l : gLinks)
            text += "link " + gSelfName + " " + l.peerName + " " + std::to_string(l.first) + "-" +
                    std::to_string(l.last) + (l.up ? " up\n" : " down\n");
    }
    static thread_local std::string out;
    size_t off = (size_t)std::min<int64_t>(ocb->offset, (int64_t)text.size());
    out = text.substr(off, (size_t)std::max(0, msg->nbytes));
    ocb->offset += (int64_t)out.size();
    PLAT_IO_SET_READ_NBYTES(ctp, out.size());
    PLAT_SETIOV(ctp->iov, out.data(), out.size());
    return PLAT_RESMGR_NPARTS(1);
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    Ocb* o = (Ocb*)ocb;
    if (o->kind != K_PEER || (msg->dcmd != kDcmdForward && msg->dcmd != kDcmdLinkState && msg->dcmd != kDcmdOpenState &&
                              msg->dcmd != kDcmdRoomState))
        return ENOSYS;
    // Only another daemon of this world, on a node linked to this one, forwards.
    struct plat_client_info ci;
    if (plat_connect_client_info(ctp->info.scoid, &ci, 0) != 0 || ci.uid != geteuid())
        return EPERM;
    uint32_t from = ctp->info.nd;
    if (msg->nbytes > 4 + kMaxMessage || msg->nbytes < 4)
        return EINVAL;
    std::vector<char> buf(msg->nbytes);
    if (plat_resmgr_msgread(ctp, buf.data(), buf.size(), PLAT_IO_DEVCTL_HDR) != (long)buf.size())
        return EFAULT;
    int result;
    int retVal = 0;
    if (msg->dcmd == kDcmdLinkState)
    {
        int state[3];
        if (buf.size() != sizeof state)
            return EINVAL;
        memcpy(state, buf.data(), sizeof state);
        std::lock_guard<std::mutex> g(gMu);
        uint32_t other = (uint32_t)state[0] == gSelf ? (uint32_t)state[1] : (uint32_t)state[0];
        for (auto& l : gLinks)
            if (l.peer == other)
            {
                l.up = state[2] != 0;
                wakeWriters(l);
            }
        result = 0;
    }
    else if (msg->dcmd == kDcmdOpenState)
    {
        int state[2]; // channel, opens on the sender's node
        if (buf.size() != sizeof state)
            return EINVAL;
        memcpy(state, buf.data(), sizeof state);
        std::lock_guard<std::mutex> g(gMu);
        Link* l = linkOf(state[0]);
        if (!l || l->peer != from)
            return EPERM;
        gRemoteOpens[state[0]] = std::max(0, state[1]);
        if (state[1] > 0)
            plat_iofunc_notify_trigger(gNotify[state[0]].data(), 1, PLAT_IOFUNC_NOTIFY_OBAND);
        result = 0;
    }
    else if (msg->dcmd == kDcmdRoomState)
    {
        int state[2]; // channel, the refusal the sender's readers have room after
        if (buf.size() != sizeof state)
            return EINVAL;
        memcpy(state, buf.data(), sizeof state);
        std::lock_guard<std::mutex> g(gMu);
        Link* l = linkOf(state[0]);
        if (!l || l->peer != from)
            return EPERM;
        PeerRoom& r = gPeerRoom[state[0]];
        r.room = std::max(r.room, (uint32_t)state[1]);
        if (outputMet(state[0]))
            plat_iofunc_notify_trigger(gNotify[state[0]].data(), 1, PLAT_IOFUNC_NOTIFY_OUTPUT);
        result = 0;
    }
    else
    {
        int chan;
        memcpy(&chan, buf.data(), 4);
        {
            std::lock_guard<std::mutex> g(gMu);
            Link* l = linkOf(chan);
            if (!l || l->peer != from)
                return EPERM;
        }
        uint32_t refusal = 0;
        result = deliver(chan, buf.data() + 4, buf.size() - 4, &refusal);
        // A refusal is answered with its number: the writers' daemon holds
        // the channel full until this one has room after it.
        if (result == EBUSY)
        {
            retVal = (int)refusal;
            result = 0;
        }
    }
    if (result)
        return result;
    plat_io_devctl_reply_t* rep = (plat_io_devctl_reply_t*)msg;
    memset(rep, 0, sizeof *rep);
    rep->ret_val = retVal;
    PLAT_SETIOV(ctp->iov, rep, sizeof *rep);
    return PLAT_RESMGR_NPARTS(1);
}

// Out-of-band: the other node holds the channel open. Output: a write would
// not be refused as full.
int ioNotify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t* ocb)
{
    Ocb* o = (Ocb*)ocb;
    if (o->kind != K_CHANNEL)
        return ENOSYS;
    std::lock_guard<std::mutex> g(gMu);
    int trig = gRemoteOpens[o->chan] > 0 ? PLAT_NOTIFY_COND_OBAND : 0;
    if (outputMet(o->chan))
        trig |= PLAT_NOTIFY_COND_OUTPUT;
    return plat_iofunc_notify(ctp, msg, gNotify[o->chan].data(), trig, nullptr, 3);
}

int ioCloseOcb(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    Ocb* o = (Ocb*)ocb;
    if (o->kind == K_CHANNEL && o->chan >= 0)
    {
        std::lock_guard<std::mutex> g(gMu);
        plat_iofunc_notify_remove(ctp, gNotify[o->chan].data());
    }
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

// A writer whose time-out expired: a message still queued is dropped and the
// write fails; one already on its way is answered with its real result.
int ioUnblock(plat_resmgr_context_t* ctp, plat_io_pulse_t*, plat_iofunc_ocb_t*)
{
    for (auto& p : gPeers)
    {
        std::lock_guard<std::mutex> g(p.second->mu);
        auto& q = p.second->jobs;
        for (auto it = q.begin(); it != q.end(); ++it)
            if (it->rcvid == ctp->rcvid)
            {
                q.erase(it);
                return ETIMEDOUT;
            }
    }
    return PLAT_RESMGR_NOREPLY;
}

// Queues a state of chan for the peer's daemon (under gMu).
void queueState(JobKind kind, int chan, int value)
{
    Link* l = linkOf(chan);
    if (!l)
        return;
    auto it = gPeers.find(l->peer);
    if (it == gPeers.end())
        return;
    Job job;
    job.kind = kind;
    job.chan = chan;
    job.data.assign((const char*)&value, (const char*)&value + sizeof value);
    std::lock_guard<std::mutex> g(it->second->mu);
    it->second->jobs.push_back(std::move(job));
    it->second->cv.notify_one();
}

void queueOpenState(int chan)
{
    queueState(J_OPENS, chan, gOpens[chan]);
}

// Whether a reader of chan on this node has room for a message (under gMu);
// else the sockets of those that may come to have it go to wait.
bool readerHasRoom(int chan, std::vector<struct pollfd>& wait)
{
    for (Ocb* o : gReaders[chan])
    {
        struct pollfd p = {o->sock, POLLOUT, 0};
        if (poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            continue; // its reader is leaving: its close wakes us
        if (p.revents & POLLOUT)
            return true;
        wait.push_back(p);
    }
    return false;
}

// After a refused delivery, waits for room at a reader of the channel (one
// that reads, or a new one) and tells the writers' daemon.
void roomWatcher()
{
    std::vector<struct pollfd> fds;
    while (!gStop)
    {
        fds.assign(1, {gWake[0], POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(gMu);
            for (auto& r : gRefused)
            {
                if (r.second == gRoomSent[r.first])
                    continue;
                size_t mark = fds.size();
                if (readerHasRoom(r.first, fds))
                {
                    fds.resize(mark);
                    gRoomSent[r.first] = r.second;
                    queueState(J_ROOM, r.first, (int)r.second);
                }
            }
        }
        // A reader that leaves wakes us before its socket closes.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
        {
            char drain[64];
            while (read(gWake[0], drain, sizeof drain) > 0)
            {
            }
        }
    }
}

// The refusals of the peer nd's readers are past (under no lock).
void forgetRefusals(uint32_t nd)
{
    std::lock_guard<std::mutex> g(gMu);
    for (auto& l : gLinks)
        if (l.peer == nd)
        {
            gPeerRoom.erase(gPeerRoom.lower_bound(l.first), gPeerRoom.upper_bound(l.last));
            wakeWriters(l);
        }
}

void forwarder(Peer* p)
{
    std::string path = "/net/" + p->name + "/dev/plat/ipcd";
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> g(p->mu);
            p->cv.wait(g, [&] { return !p->jobs.empty() || gStop; });
            if (gStop)
                return;
            job = std::move(p->jobs.front());
            p->jobs.pop_front();
        }
        std::vector<char> buf(4 + job.data.size());
        memcpy(buf.data(), &job.chan, 4);
        if (!job.data.empty())
            memcpy(buf.data() + 4, job.data.data(), job.data.size());
        int err = EBUSY;
        int refusal = 0;
        bool absent = false;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (p->fd < 0)
            {
                p->fd = plat_open(path.c_str(), O_RDWR);
                absent = p->fd < 0;
                if (absent)
                    break;             // the peer's daemon is not there: nobody can read
                forgetRefusals(p->nd); // a new daemon numbers its refusals from 1
            }
            const int dcmd = job.kind == J_FORWARD ? kDcmdForward
                             : job.kind == J_OPENS ? kDcmdOpenState
                                                   : kDcmdRoomState;
            refusal = 0;
            err = plat_devctl(p->fd, dcmd, buf.data(), buf.size(), &refusal);
            if (err != EBADF && err != ESRCH && err != ENOENT)
                break;
            plat_close(p->fd); // the peer daemon restarted: reconnect once
            p->fd = -1;
            err = EBUSY;
        }
        if (job.kind != J_FORWARD)
            continue;
        if ((!err && refusal > 0) || absent)
        {
            // Full until the peer reports room after this refusal (an absent
            // peer until it is there again).
            std::lock_guard<std::mutex> g(gMu);
            PeerRoom& r = gPeerRoom[job.chan];
            r.refused = std::max(r.refused, absent ? r.room + 1 : (uint32_t)refusal);
            err = EBUSY;
        }
        if (err)
            plat_msg_error(job.rcvid, err);
        else
            plat_msg_reply(job.rcvid, (long)job.data.size(), nullptr, 0);
    }
}

int serveNode()
{
    gSelf = plat_node_self_nd();
    gSelfName = plat_node_name();
    for (int i = 0, c = plat__world_link_count(); i < c; ++i)
    {
        uint32_t a, b;
        int first, last;
        if (plat__world_link(i, &a, &b, &first, &last) != 0 || (a != gSelf && b != gSelf))
            continue;
        Link l;
        l.peer = a == gSelf ? b : a;
        l.peerName = nodeName(l.peer);
        l.first = first;
        l.last = last;
        gLinks.push_back(l);
        if (!gPeers.count(l.peer))
        {
            gPeers[l.peer].reset(new Peer);
            gPeers[l.peer]->nd = l.peer;
            gPeers[l.peer]->name = l.peerName;
        }
    }
    if (gLinks.empty())
    {
        fprintf(stderr, "plat-ipcd: node %s has no link\n", gSelfName.c_str());
        return 1;
    }
    if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        fprintf(stderr, "plat-ipcd: cannot create a pipe: %s\n", strerror(errno));
        return 1;
    }
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        fprintf(stderr, "plat-ipcd: cannot create dispatch: %s\n", strerror(errno));
        return 1;
    }
    static plat_resmgr_connect_funcs_t chanConnect, connect;
    static plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connect, PLAT_RESMGR_IO_NFUNCS, &io);
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &chanConnect, 0, nullptr);
    chanConnect.open = openChannel;
    connect.open = openDefault;
    io.read = ioRead;
    io.write = ioWrite;
    io.devctl = ioDevctl;
    io.unblock = ioUnblock;
    io.notify = ioNotify;
    io.close_ocb = ioCloseOcb;
    gOcbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    gOcbFuncs.ocb_calloc = ocbCalloc;
    gOcbFuncs.ocb_free = ocbFree;
    gMount.funcs = &gOcbFuncs;
    plat_iofunc_attr_init(&gChanAttr, S_IFCHR | 0666, nullptr, nullptr);
    plat_iofunc_attr_init(&gCtlAttr, S_IFCHR | 0644, nullptr, nullptr);
    plat_iofunc_attr_init(&gPeerAttr, S_IFCHR | 0600, nullptr, nullptr);
    gChanAttr.mount = gCtlAttr.mount = gPeerAttr.mount = &gMount;
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 2;
    ra.msg_max_size = 4096;
    struct
    {
        const char* path;
        unsigned flags;
        plat_resmgr_connect_funcs_t* cf;
        plat_iofunc_attr_t* attr;
    } paths[] = {{"/dev/ipc", PLAT_RESMGR_FLAG_DIR, &chanConnect, &gChanAttr},
                 {"/dev/plat/ipcctl", 0, &connect, &gCtlAttr},
                 {"/dev/plat/ipcd", 0, &connect, &gPeerAttr}};
    for (auto& p : paths)
        if (plat_resmgr_attach(dpp, &ra, p.path, PLAT_FTYPE_ANY, p.flags, p.cf, &io, p.attr) < 0)
        {
            fprintf(stderr, "plat-ipcd: cannot attach %s on node %s: %s\n", p.path, gSelfName.c_str(), strerror(errno));
            return 1;
        }
    std::vector<std::thread> threads;
    for (auto& p : gPeers)
        threads.emplace_back(forwarder, p.second.get());
    threads.emplace_back(roomWatcher);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    struct timespec tick = {0, 200 * 1000 * 1000};
    plat_dispatch_timeout(dpp, &tick);
    while (!gStop)
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
    for (auto& p : gPeers)
    {
        std::lock_guard<std::mutex> g(p.second->mu);
        p.second->cv.notify_all();
    }
    wakeWatcher();
    for (auto& t : threads)
        t.join();
    plat_dispatch_context_free(ctp);
    plat_dispatch_destroy(dpp);
    return 0;
}

// ---------------------------------------------------------------- world process

int serveWorld(const char* self)
{
    std::vector<std::string> nodes;
    for (int i = 0, c = plat__world_link_count(); i < c; ++i)
    {
        uint32_t a, b;
        int f, l;
        if (plat__world_link(i, &a, &b, &f, &l) != 0)
            continue;
        for (uint32_t nd : {a, b})
        {
            std::string n = nodeName(nd);
            if (!n.empty() && std::find(nodes.begin(), nodes.end(), n) == nodes.end())
                nodes.push_back(n);
        }
    }
    if (nodes.empty())
    {
        fprintf(stderr, "plat-ipcd: the world has no links; nothing to serve\n");
        return 0;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    std::vector<pid_t> children;
    pid_t parent = getpid();
    for (const std::string& n : nodes)
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            sigprocmask(SIG_UNBLOCK, &set, nullptr);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            setenv("PLAT_NODE", n.c_str(), 1);
            execl(self, self, "--node", n.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid > 0)
            children.push_back(pid);
    }
    int status = 0;
    for (;;)
    {
        int sig = 0;
        sigwait(&set, &sig);
        if (sig != SIGCHLD)
            break;
        pid_t pid;
        bool gone = false;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        {
            children.erase(std::remove(children.begin(), children.end(), pid), children.end());
            gone = true;
        }
        if (gone)
        {
            fprintf(stderr, "plat-ipcd: a node server ended; stopping\n");
            status = 1;
            break;
        }
    }
    for (pid_t c : children)
        kill(c, SIGTERM);
    for (pid_t c : children)
        waitpid(c, nullptr, 0);
    return status ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* node = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help"))
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (!strcmp(argv[i], "--node") && i + 1 < argc)
            node = argv[++i];
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (!node)
    {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 1;
        self[n] = 0;
        return serveWorld(self);
    }
    if (strcmp(node, plat_node_name()) != 0)
    {
        fprintf(stderr, "plat-ipcd: PLAT_NODE is not %s\n", node);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int)
    {
        gStop = true;
        wakeWatcher();
    };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return serveNode();
}
