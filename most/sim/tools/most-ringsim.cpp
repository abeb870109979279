// most-ringsim: the simulated MOST ring of a world. It links the nodes given
// to --ring into one ring and serves its control file /dev/most/ringctl on
// the first of them (one command per write; a read gives the nodes and the
// ring line). Its events go into the transaction log
// "<node dir>/devsim/most-ringsim.log" of the first node.
//
// A process belongs to one node, so the ring process starts a node server
// on every other ring node (--node) and serves the first node's simulated
// INIC itself (a first node with an IPC side or a --nraw end gets a node
// server too). Each serves /dev/most/node on its node, reaches the
// ring through /net/<first>/dev/most/ring and plays the INIC side of its
// node when --inic configures one. Records go both ways as single writes in
// the thread that makes them: a frame a host writes to its simulated INIC
// goes to the ring, and from there into the peer's device, before the ring
// answers. No thread waits on the other side while that side may wait on
// it: the ring's thread writes to the node servers, whose threads that take
// the ring's records only post to the ring (CForwarder).
#include <most/sim/InicDevice.hpp>
#include <most/sim/IpcInicSide.hpp>
#include <most/sim/RingCore.hpp>

#include <devsim/Board.hpp>
#include <devsim/TransactionLog.hpp>
#include <plat/fd.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

void usage(FILE* f, const char* argv0)
{
    fprintf(f,
            "usage: %s --ring NODE,NODE[,...] [--inic NODE=dev|ipc:PEER:BASE[:v1|v2[:long]]]... [--nraw A,B]\n"
            "Simulates the MOST ring over the world's nodes (PLAT_RUNTIME_DIR); run it on the first\n"
            "ring node. /dev/most/ringctl takes: start N, stop N, break P, heal, join N, leave N,\n"
            "addr N A [G], boundary B, drop N K, silent N on|off, npr N P, fblock N add|del KEY,\n"
            "txstatus N CODE FUNC, fragment on|off, codingerrors N K, version N V1..V7, reason N R,\n"
            "reset N.\n"
            "  --ring   the ring order; position 0 is the timing master\n"
            "  --inic   dev (the default of every ring node): NODE serves the simulated INIC\n"
            "           /dev/most/inic0 (board \"inic\", interrupt 103); ipc: node NODE's INIC is\n"
            "           driven by the other processor over the IPC channels BASE3 and BASE4 on PEER\n"
            "           (version 1 and the 9-byte header by default)\n"
            "  --nraw   /dev/socket/nraw/mmipc0 on ring nodes A and B are the two ends of one\n"
            "           byte stream (a read gives 0 while the other end is not open)\n"
            "  --node   serve ring node NODE only (started by the ring process)\n",
            argv0);
}

using mostsim::Bytes;
using mostsim::Message;

std::atomic<bool> gStop{false};
devsim::TransactionLog gLog;
const char kCtlPath[] = "/dev/most/ringctl";
const char kRingPath[] = "/dev/most/ring"; // node servers to the ring
const char kNodePath[] = "/dev/most/node"; // the ring to a node server
const size_t kMaxRecord = 16 * 1024;

plat_iofunc_attr_t gAttr;

std::vector<std::string> split(const std::string& s, char c)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;)
    {
        size_t n = s.find(c, at);
        out.push_back(s.substr(at, n == std::string::npos ? std::string::npos : n - at));
        if (n == std::string::npos)
            return out;
        at = n + 1;
    }
}

std::string onNode(const std::string& node, const char* path)
{
    return node == plat_node_name() ? std::string(path) : "/net/" + node + path;
}

// ---------------------------------------------------------------- records

// Big-endian, as the INIC's frames.
using inic::get16;
using inic::put16;

void putMessage(Bytes& b, const Message& m)
{
    put16(b, m.target);
    put16(b, m.source);
    b.push_back(m.fblock);
    b.push_back(m.instance);
    put16(b, m.function);
    b.push_back(m.opType);
    b.push_back(m.txControl);
    b.push_back(m.kind);
    b.push_back(m.type);
    put16(b, m.tag);
    b.insert(b.end(), m.payload.begin(), m.payload.end());
}

const size_t kMessageHead = 14;

bool getMessage(const uint8_t* p, size_t n, Message& m)
{
    if (n < kMessageHead)
        return false;
    m.target = get16(p);
    m.source = get16(p + 2);
    m.fblock = p[4];
    m.instance = p[5];
    m.function = get16(p + 6);
    m.opType = p[8];
    m.txControl = p[9];
    m.kind = p[10];
    m.type = p[11];
    m.tag = get16(p + 12);
    m.payload.assign(p + kMessageHead, p + n);
    return true;
}

// Work done in order: inTurn() runs in the caller's thread, after what was
// posted before it; post() leaves it to a thread of its own (started at the
// first post), for a caller that must not wait: one that holds what the
// work needs, or whose own caller waits on it.
class COrdered
{
public:
    ~COrdered()
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mStopping = true;
        }
        mJobCv.notify_all();
        mIdleCv.notify_all();
        if (mThread.joinable())
            mThread.join(); // after the posted work
    }
    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mStopping)
            return;
        if (!mThread.joinable())
            mThread = std::thread([this] { run(); });
        mJobs.push_back(std::move(job));
        if (!mBusy)
            mJobCv.notify_one();
    }
    // Returns once the posted work is done.
    void drain()
    {
        inTurn([] { return 0; });
    }
    // work's result, EPIPE once stopping.
    int inTurn(const std::function<int()>& work)
    {
        std::unique_lock<std::mutex> g(mMutex);
        if (mBusy || !mJobs.empty())
        {
            ++mWaiting;
            mIdleCv.wait(g, [&] { return mStopping || (!mBusy && mJobs.empty()); });
            --mWaiting;
        }
        if (mStopping)
            return EPIPE;
        mBusy = true;
        g.unlock();
        int const r = work();
        g.lock();
        done();
        return r;
    }

private:
    // The worker is done (lock held): the next goes, the own thread first
    // while it has work; only a waiting thread is woken.
    void done()
    {
        mBusy = false;
        if (!mJobs.empty())
            mJobCv.notify_one();
        else if (mWaiting)
            mIdleCv.notify_all();
    }
    void run()
    {
        std::unique_lock<std::mutex> g(mMutex);
        for (;;)
        {
            mJobCv.wait(g, [&] { return mJobs.empty() ? mStopping : !mBusy; });
            if (mJobs.empty())
                return;
            std::function<void()> job = std::move(mJobs.front());
            mJobs.pop_front();
            mBusy = true;
            g.unlock();
            job();
            g.lock();
            done();
        }
    }

    std::mutex mMutex;
    std::condition_variable mJobCv;  // the own thread
    std::condition_variable mIdleCv; // callers behind work
    std::deque<std::function<void()>> mJobs;
    int mWaiting = 0;
    bool mBusy = false;
    bool mStopping = false;
    std::thread mThread;
};

// The records for one peer, each one write to its path, in order: send()
// in the caller's thread, post() by the forwarder's (COrdered).
class CForwarder
{
public:
    explicit CForwarder(std::string path) : mPath(std::move(path)) {}
    ~CForwarder()
    {
        mOrder.reset(); // the posted records first
        if (mFd >= 0)
            plat_close(mFd);
    }
    void post(Bytes b)
    {
        mOrder->post([this, b = std::move(b)] { writeRecord(b); });
    }
    // The write's result: 0 or an errno.
    int send(const Bytes& b)
    {
        return mOrder->inTurn([&] { return writeRecord(b); });
    }

private:
    int writeRecord(const Bytes& b)
    {
        int r = EPIPE;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (mFd < 0)
                mFd = plat_open(mPath.c_str(), O_WRONLY);
            if (mFd < 0)
                return errno;
            r = plat_write(mFd, b.data(), b.size()) == ssize_t(b.size()) ? 0 : errno;
            if (r != EBADF && r != ESRCH && r != ENOENT)
                break;
            plat_close(mFd); // the server went away: reconnect once
            mFd = -1;
        }
        return r;
    }

    std::string mPath;
    int mFd = -1; // used by the one writer at a time
    std::unique_ptr<COrdered> mOrder{new COrdered};
};

// One write of a record from another process of this ring: its bytes and the
// node it came from. Only a process of the same user on the expected node.
int readRecord(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb, Bytes& out,
               size_t max = kMaxRecord)
{
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    struct plat_client_info ci;
    if (plat_connect_client_info(ctp->info.scoid, &ci, 0) != 0 || ci.uid != geteuid())
        return EPERM;
    if (msg->nbytes <= 0 || size_t(msg->nbytes) > max)
        return EINVAL;
    out.resize(size_t(msg->nbytes));
    if (plat_resmgr_msgread(ctp, out.data(), out.size(), PLAT_IO_WRITE_HDR) != long(out.size()))
        return EFAULT;
    return 0;
}

// The functions of one served path, filled by the caller from the defaults.
struct ServedFuncs
{
    plat_resmgr_connect_funcs_t connect;
    plat_resmgr_io_funcs_t io;
};

ServedFuncs& newServedFuncs()
{
    static std::deque<ServedFuncs> funcs; // as long as the attaches
    funcs.emplace_back();
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &funcs.back().connect, PLAT_RESMGR_IO_NFUNCS, &funcs.back().io);
    return funcs.back();
}

int attachServed(plat_dispatch_t* dpp, const char* path, ServedFuncs& f, plat_iofunc_attr_t* attr)
{
    plat_iofunc_attr_init(attr, S_IFCHR | 0600, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 2;
    ra.msg_max_size = 4096;
    return plat_resmgr_attach(dpp, &ra, path, PLAT_FTYPE_ANY, 0, &f.connect, &f.io, attr);
}

int serve(plat_dispatch_t* dpp, const char* path,
          int (*write)(plat_resmgr_context_t*, plat_io_write_t*, plat_iofunc_ocb_t*),
          int (*read)(plat_resmgr_context_t*, plat_io_read_t*, plat_iofunc_ocb_t*), plat_iofunc_attr_t* attr)
{
    ServedFuncs& f = newServedFuncs();
    f.io.write = write;
    if (read)
        f.io.read = read;
    return attachServed(dpp, path, f, attr);
}

void runDispatch(plat_dispatch_t* dpp, const std::function<bool()>& tick)
{
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    struct timespec t = {0, 200 * 1000 * 1000};
    plat_dispatch_timeout(dpp, &t);
    while (tick())
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
    plat_dispatch_context_free(ctp);
}

void onSignals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { gStop = true; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// ---------------------------------------------------------------- raw-network device

// --nraw A,B: /dev/socket/nraw/mmipc0 on nodes A and B are the two ends of
// one byte stream. Each node server serves its end and takes the other
// end's records on /dev/most/nrawpeer: 'O' opened, 'C' closed, 'D' bytes.
// A read returns 0 while the other end is not open, else what came (or
// waits for it); bytes written while the other end is not open are lost.
const char kNrawPath[] = "/dev/socket/nraw/mmipc0";
const char kNrawPeerPath[] = "/dev/most/nrawpeer";
const size_t kNrawBufferMax = 1024 * 1024;
// One write of the stream: a socket IPC batch of 50 telegrams fits.
const size_t kNrawWriteMax = 256 * 1024;

struct NrawEnd
{
    std::unique_ptr<CForwarder> peer;
    int opens = 0;
    bool peerOpen = false;
    Bytes buffer;
    int waitingRcvid = -1;
    size_t waitingBytes = 0;
    plat_iofunc_notify_t notify[3];
};
NrawEnd* gNraw = nullptr;

void nrawInputReady()
{
    NrawEnd& e = *gNraw;
    if (e.waitingRcvid >= 0 && (!e.buffer.empty() || !e.peerOpen))
    {
        size_t const n = std::min(e.waitingBytes, e.buffer.size());
        plat_msg_reply(e.waitingRcvid, long(n), e.buffer.data(), n);
        e.buffer.erase(e.buffer.begin(), e.buffer.begin() + long(n));
        e.waitingRcvid = -1;
    }
    if (!e.buffer.empty() || !e.peerOpen)
        plat_iofunc_notify_trigger(e.notify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
}

int nrawOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    int const r = plat_iofunc_open_default(ctp, msg, attr, extra);
    if (r == 0 && gNraw->opens++ == 0)
    {
        gNraw->buffer.clear();
        gNraw->peer->post(Bytes{'O'});
        gLog.write("nraw-open", kNrawPath, "");
    }
    return r;
}

int nrawClose(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    plat_iofunc_notify_remove(ctp, gNraw->notify);
    if (--gNraw->opens == 0)
    {
        gNraw->peer->post(Bytes{'C'});
        gLog.write("nraw-close", kNrawPath, "");
    }
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

int nrawRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int nonblock = 0;
    int err = plat_iofunc_read_verify(ctp, msg, ocb, &nonblock);
    if (err)
        return err;
    NrawEnd& e = *gNraw;
    if (e.buffer.empty() && e.peerOpen)
    {
        if (nonblock || e.waitingRcvid >= 0)
            return EAGAIN;
        e.waitingRcvid = ctp->rcvid;
        e.waitingBytes = size_t(std::max(0, msg->nbytes));
        return PLAT_RESMGR_NOREPLY;
    }
    static thread_local Bytes out;
    size_t const n = std::min(size_t(std::max(0, msg->nbytes)), e.buffer.size());
    out.assign(e.buffer.begin(), e.buffer.begin() + long(n));
    e.buffer.erase(e.buffer.begin(), e.buffer.begin() + long(n));
    PLAT_IO_SET_READ_NBYTES(ctp, out.size());
    PLAT_SETIOV(ctp->iov, out.data(), out.size());
    return PLAT_RESMGR_NPARTS(1);
}

int nrawWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    Bytes b;
    int err = readRecord(ctp, msg, ocb, b, kNrawWriteMax);
    if (err)
        return err;
    b.insert(b.begin(), uint8_t('D'));
    gNraw->peer->post(std::move(b));
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return PLAT_RESMGR_NPARTS(0);
}

int nrawNotify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t*)
{
    int const trig =
        (!gNraw->buffer.empty() || !gNraw->peerOpen ? PLAT_NOTIFY_COND_INPUT : 0) | PLAT_NOTIFY_COND_OUTPUT;
    return plat_iofunc_notify(ctp, msg, gNraw->notify, trig, nullptr, 3);
}

int nrawPeerWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    Bytes b;
    int err = readRecord(ctp, msg, ocb, b, kNrawWriteMax + 1);
    if (err)
        return err;
    NrawEnd& e = *gNraw;
    if (b.empty())
        return EINVAL;
    if (b[0] == 'O')
        e.peerOpen = true;
    else if (b[0] == 'C')
        e.peerOpen = false;
    else if (b[0] == 'D')
    {
        // Only an open end keeps what comes, and only so much.
        if (e.opens > 0 && e.buffer.size() + b.size() - 1 <= kNrawBufferMax)
            e.buffer.insert(e.buffer.end(), b.begin() + 1, b.end());
    }
    else
        return EINVAL;
    nrawInputReady();
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return PLAT_RESMGR_NPARTS(0);
}

int serveNraw(plat_dispatch_t* dpp, const std::string& peer)
{
    static NrawEnd end;
    gNraw = &end;
    end.peer.reset(new CForwarder(onNode(peer, kNrawPeerPath)));
    for (plat_iofunc_notify_t& n : end.notify)
        n = plat_iofunc_notify_t{1, nullptr};
    static plat_iofunc_attr_t peerAttr;
    if (serve(dpp, kNrawPeerPath, nrawPeerWrite, nullptr, &peerAttr) < 0)
        return -1;
    static plat_iofunc_attr_t attr;
    ServedFuncs& f = newServedFuncs();
    f.connect.open = nrawOpen;
    f.io.read = nrawRead;
    f.io.write = nrawWrite;
    f.io.notify = nrawNotify;
    f.io.close_ocb = nrawClose;
    return attachServed(dpp, kNrawPath, f, &attr);
}

// ---------------------------------------------------------------- the ring process

mostsim::CRingCore* gRing = nullptr;

struct RingNode
{
    std::string name;
    int nd = -1;
    pid_t pid = -1;
    bool serving = false;
};
std::vector<RingNode> gNodes;

// A packet connection's key after its op or result byte.
void putConnect(Bytes& b, const mostsim::PacketConnect& c)
{
    put16(b, c.target);
    b.push_back(c.fblock);
    b.push_back(c.instance);
    put16(b, c.function);
    b.push_back(c.opType);
}

bool getConnect(const uint8_t* p, size_t n, mostsim::PacketConnect& c)
{
    if (n != 7)
        return false;
    c.target = get16(p);
    c.fblock = p[2];
    c.instance = p[3];
    c.function = get16(p + 4);
    c.opType = p[6];
    return true;
}

// A node's front end in the ring process: the ring's events go to the
// node's server, each with the node's address at that moment, written in
// the ring's thread. The node server never waits on the ring while it
// takes them, so they are delivered before the ring answers the record
// that caused them.
class CRemoteFrontEnd : public mostsim::IRingFrontEnd
{
public:
    // posts: the node plays the other processor's INIC side, whose events
    // may wait for the head unit's decoder; the ring does not wait on them.
    CRemoteFrontEnd(const std::string& node, mostsim::CRingCore& core, bool posts)
        : mNode(node), mCore(core), mPosts(posts), mOut(onNode(node, kNodePath))
    {
    }
    void onLock(bool stable) override { out(record('L', {uint8_t(stable)})); }
    void onNetOn(uint8_t mpr, uint8_t position, uint8_t boundary) override
    {
        out(record('N', {mpr, position, boundary}));
    }
    void onNetOff() override { out(record('F', {})); }
    void onAddress(uint16_t address) override { out(record('A', {uint8_t(address >> 8), uint8_t(address)})); }
    void onNodeCount(uint8_t mpr, uint8_t position) override { out(record('C', {mpr, position})); }
    void onMessage(const Message& m) override
    {
        Bytes b = record('M', {});
        putMessage(b, m);
        out(std::move(b));
    }
    void onTxStatus(int status, const Message& m) override
    {
        Bytes b = record('T', {});
        put16(b, uint16_t(status));
        putMessage(b, m);
        out(std::move(b));
    }
    void onResourceAnswer(uint16_t tag, uint8_t op, uint8_t status, const std::vector<uint8_t>& info) override
    {
        Bytes b = record('Y', {});
        put16(b, tag);
        b.push_back(op);
        b.push_back(status);
        b.insert(b.end(), info.begin(), info.end());
        out(std::move(b));
    }
    void onConnectAnswer(const mostsim::PacketConnect& c, uint8_t result) override
    {
        Bytes b = record('W', {result});
        putConnect(b, c);
        out(std::move(b));
    }
    void onBoundary(uint8_t boundary) override { out(record('B', {boundary})); }
    void onRemoteLabels(const std::vector<uint16_t>& labels) override
    {
        Bytes b = record('X', {});
        for (uint16_t l : labels)
            put16(b, l);
        out(std::move(b));
    }
    int command(const std::vector<std::string>& words) override
    {
        std::string line;
        for (const std::string& w : words)
            line += (line.empty() ? "" : " ") + w;
        Bytes b = record('K', {});
        b.insert(b.end(), line.begin(), line.end());
        return mOut.send(b);
    }

private:
    void out(Bytes b)
    {
        if (mPosts)
            mOut.post(std::move(b));
        else
            mOut.send(b);
    }
    Bytes record(char kind, std::initializer_list<uint8_t> fields) const
    {
        Bytes b{uint8_t(kind)};
        put16(b, mCore.addressOf(mNode));
        b.insert(b.end(), fields);
        return b;
    }
    std::string mNode;
    mostsim::CRingCore& mCore;
    bool mPosts;
    CForwarder mOut;
};

int ctlWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    char text[256];
    if (msg->nbytes < 0 || size_t(msg->nbytes) >= sizeof text)
        return EINVAL;
    long got = plat_resmgr_msgread(ctp, text, size_t(msg->nbytes), PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    text[got] = 0;
    while (got > 0 && (text[got - 1] == '\n' || text[got - 1] == '\r'))
        text[--got] = 0;
    int r = gRing->command(text);
    if (r)
        return r;
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return PLAT_RESMGR_NPARTS(0);
}

int ctlRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    std::string text = gRing->status();
    static thread_local std::string out;
    size_t off = size_t(std::min<int64_t>(ocb->offset, int64_t(text.size())));
    out = text.substr(off, size_t(std::max(0, msg->nbytes)));
    ocb->offset += int64_t(out.size());
    PLAT_IO_SET_READ_NBYTES(ctp, out.size());
    PLAT_SETIOV(ctp->iov, out.data(), out.size());
    return PLAT_RESMGR_NPARTS(1);
}

// A record of a node server: 'H' it serves, 'S' its node sends a message,
// 'G' a transaction line (kind, NUL, fields), 'R' its INIC starts or stops,
// 'Q' a resource request (tag, op, parameters), 'P' a packet connect (op, key).
int ringWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    Bytes b;
    int err = readRecord(ctp, msg, ocb, b);
    if (err)
        return err;
    RingNode* from = nullptr;
    for (RingNode& n : gNodes)
        if (n.nd == int(ctp->info.nd))
            from = &n;
    if (!from)
        return EPERM;
    if (b[0] == 'H' && b.size() == 1)
        from->serving = true;
    else if (b[0] == 'S')
    {
        Message m;
        if (!getMessage(b.data() + 1, b.size() - 1, m))
            return EINVAL;
        gRing->send(from->name, std::move(m));
    }
    else if (b[0] == 'R')
        gRing->nodeCommand(from->name, std::string(b.begin() + 1, b.end()));
    else if (b[0] == 'Q' && b.size() >= 4)
        gRing->resource(from->name, get16(b.data() + 1), b[3], Bytes(b.begin() + 4, b.end()));
    else if (b[0] == 'P' && b.size() == 9)
    {
        mostsim::PacketConnect c;
        c.op = b[1];
        if (!getConnect(b.data() + 2, b.size() - 2, c))
            return EINVAL;
        gRing->packetConnect(from->name, c);
    }
    else if (b[0] == 'G')
    {
        auto nul = std::find(b.begin() + 1, b.end(), uint8_t(0));
        if (nul == b.end())
            return EINVAL;
        gLog.write(std::string(b.begin() + 1, nul), kCtlPath, std::string(nul + 1, b.end()));
    }
    else
        return EINVAL;
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return PLAT_RESMGR_NPARTS(0);
}

// The ring as the simulated INIC of its own node sees it: the ring process
// serves that node's device itself, so its frames reach the ring with no
// process between. A start or stop, made under the device's lock that the
// ring's news for the device needs, is left to the link's own thread.
class CSelfLink : public mostsim::IRing
{
public:
    explicit CSelfLink(mostsim::CRingCore& core) : mCore(core) {}
    void send(const std::string& node, Message m) override
    {
        mOrder.inTurn(
            [&]
            {
                mCore.send(node, std::move(m));
                return 0;
            });
    }
    uint16_t addressOf(const std::string& node) const override { return mCore.addressOf(node); }
    void nodeCommand(const std::string& node, const std::string& cmd) override
    {
        mOrder.post([this, node, cmd] { mCore.nodeCommand(node, cmd); });
    }
    void resource(const std::string& node, uint16_t tag, uint8_t op, const std::vector<uint8_t>& params) override
    {
        mOrder.inTurn(
            [&]
            {
                mCore.resource(node, tag, op, params);
                return 0;
            });
    }
    void packetConnect(const std::string& node, const mostsim::PacketConnect& c) override
    {
        mOrder.inTurn(
            [&]
            {
                mCore.packetConnect(node, c);
                return 0;
            });
    }

    // The starts and stops still posted reach the ring.
    void drain() { mOrder.drain(); }

private:
    mostsim::CRingCore& mCore;
    COrdered mOrder;
};

int runRing(const char* argv0, char** argv, const std::vector<std::string>& ring,
            const std::vector<mostsim::IpcSideConfig>& sides, const std::vector<std::string>& nraw)
{
    int le = gLog.open(devsim::TransactionLog::defaultPath("most-ringsim"));
    if (le)
        fprintf(stderr, "%s: no transaction log: %s\n", argv0, strerror(le));
    auto log = [](const std::string& kind, const std::string& fields) { gLog.write(kind, kCtlPath, fields); };
    mostsim::CRingCore core(ring, log);
    gRing = &core;
    // The first node's simulated INIC is served here, and every other
    // node's side by a node server of its node; a first node with a
    // raw-network end keeps its node server for both.
    bool const ownInic =
        std::find(nraw.begin(), nraw.end(), ring[0]) == nraw.end() &&
        std::any_of(sides.begin(), sides.end(),
                    [&](const mostsim::IpcSideConfig& c) { return c.node == ring[0] && c.base.empty(); });
    std::vector<std::unique_ptr<CRemoteFrontEnd>> fronts;
    for (const auto& c : sides)
        if (!ownInic || c.node != ring[0])
        {
            fronts.emplace_back(new CRemoteFrontEnd(c.node, core, !c.base.empty()));
            core.setFrontEnd(c.node, fronts.back().get());
        }
    CSelfLink selfLink(core);
    std::unique_ptr<devsim::Board> board;
    mostsim::CInicDevice* device = nullptr;
    if (ownInic)
    {
        board.reset(new devsim::Board("inic"));
        device = &board->emplace<mostsim::CInicDevice>(selfLink, ring[0]);
        core.setFrontEnd(ring[0], device);
        int e = board->start(1);
        if (e)
        {
            fprintf(stderr, "%s: cannot serve /dev/most/inic0 on %s: %s\n", argv0, ring[0].c_str(), strerror(e));
            return 1;
        }
        device->start();
    }
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        fprintf(stderr, "%s: cannot create dispatch: %s\n", argv0, strerror(errno));
        return 1;
    }
    static plat_iofunc_attr_t ringAttr;
    if (serve(dpp, kRingPath, ringWrite, nullptr, &ringAttr) < 0)
    {
        fprintf(stderr, "%s: cannot attach %s: %s\n", argv0, kRingPath, strerror(errno));
        return 1;
    }
    onSignals();
    char self[4096];
    ssize_t sn = readlink("/proc/self/exe", self, sizeof self - 1);
    if (sn <= 0)
        return 1;
    self[sn] = 0;
    for (const std::string& name : ring)
    {
        RingNode n;
        n.name = name;
        n.nd = plat_netmgr_strtond(name.c_str(), nullptr);
        if (ownInic && name == ring[0])
        {
            n.serving = true; // this process
            gNodes.push_back(n);
            continue;
        }
        std::vector<char*> args(argv, argv + 1);
        for (char** a = argv + 1; *a; ++a)
            args.push_back(*a);
        std::string nodeOpt = "--node";
        args.push_back(&nodeOpt[0]);
        args.push_back(&n.name[0]);
        args.push_back(nullptr);
        n.pid = plat_spawn(name.c_str(), self, args.data(), nullptr);
        if (n.nd < 0 || n.pid < 0)
        {
            fprintf(stderr, "%s: cannot start the node server of %s: %s\n", argv0, name.c_str(), strerror(errno));
            gStop = true;
        }
        gNodes.push_back(n);
    }
    bool ready = false;
    int status = 0;
    runDispatch(dpp,
                [&]
                {
                    if (gStop)
                        return false;
                    int st;
                    for (RingNode& n : gNodes)
                        if (n.pid > 0 && waitpid(n.pid, &st, WNOHANG) == n.pid)
                        {
                            fprintf(stderr, "%s: the node server of %s ended; stopping\n", argv0, n.name.c_str());
                            n.pid = -1;
                            status = 1;
                        }
                    if (status)
                        return false;
                    if (!ready &&
                        std::all_of(gNodes.begin(), gNodes.end(), [](const RingNode& n) { return n.serving; }))
                    {
                        if (serve(dpp, kCtlPath, ctlWrite, ctlRead, &gAttr) < 0)
                        {
                            fprintf(stderr, "%s: cannot attach %s: %s\n", argv0, kCtlPath, strerror(errno));
                            status = 1;
                            return false;
                        }
                        ready = true;
                        printf("ready\n");
                        fflush(stdout);
                    }
                    return true;
                });
    if (board)
    {
        board->stop();
        device->stop();
        selfLink.drain();
        core.setFrontEnd(ring[0], nullptr);
    }
    fronts.clear();
    for (RingNode& n : gNodes)
        if (n.pid > 0)
            kill(n.pid, SIGTERM);
    // Their last records and closes are answered while they end.
    runDispatch(dpp,
                []
                {
                    bool running = false;
                    for (RingNode& n : gNodes)
                        if (n.pid > 0 && waitpid(n.pid, nullptr, WNOHANG) == n.pid)
                            n.pid = -1;
                        else
                            running = running || n.pid > 0;
                    return running;
                });
    plat_dispatch_destroy(dpp);
    gLog.close();
    return status || gNodes.size() != ring.size() ? 1 : 0;
}

// ---------------------------------------------------------------- a node server

// The ring as a node server sees it: what its node sends and its transaction
// lines go to the ring process; its address comes with every record. A
// frame goes in the thread that sends it, where it may wait on the ring;
// the thread that takes the ring's records (which the ring waits for) and
// a device's start or stop (made under the device's lock, which the ring's
// answer needs) post theirs.
thread_local bool tTakesRingRecords = false;

class CRingLink : public mostsim::IRing
{
public:
    CRingLink(const std::string& first, uint16_t address) : mAddress(address), mOut(onNode(first, kRingPath)) {}
    void send(const std::string&, Message m) override
    {
        Bytes b{uint8_t('S')};
        putMessage(b, m);
        out(std::move(b));
    }
    uint16_t addressOf(const std::string&) const override { return mAddress; }
    void nodeCommand(const std::string&, const std::string& cmd) override
    {
        Bytes b{uint8_t('R')};
        b.insert(b.end(), cmd.begin(), cmd.end());
        mOut.post(std::move(b));
    }
    void resource(const std::string&, uint16_t tag, uint8_t op, const std::vector<uint8_t>& params) override
    {
        Bytes b{uint8_t('Q')};
        put16(b, tag);
        b.push_back(op);
        b.insert(b.end(), params.begin(), params.end());
        out(std::move(b));
    }
    void packetConnect(const std::string&, const mostsim::PacketConnect& c) override
    {
        Bytes b{uint8_t('P'), c.op};
        putConnect(b, c);
        out(std::move(b));
    }
    void setAddress(uint16_t a) { mAddress = a; }
    void log(const std::string& kind, const std::string& fields)
    {
        Bytes b{uint8_t('G')};
        b.insert(b.end(), kind.begin(), kind.end());
        b.push_back(0);
        b.insert(b.end(), fields.begin(), fields.end());
        mOut.post(std::move(b));
    }
    int hello() { return mOut.send(Bytes{uint8_t('H')}); }
    // The INIC side of the other processor reads its channels in threads
    // that write into the decoder's, which the head unit may hold: it
    // posts everything, as a side that must never wait on the ring.
    void postOnly() { mPostOnly = true; }

private:
    void out(Bytes b)
    {
        if (mPostOnly || tTakesRingRecords)
            mOut.post(std::move(b));
        else
            mOut.send(b);
    }
    std::atomic<uint16_t> mAddress;
    std::atomic<bool> mPostOnly{false};
    CForwarder mOut;
};

CRingLink* gLink = nullptr;
mostsim::IRingFrontEnd* gSide = nullptr;
int gFirstNd = -1;

// A record of the ring process: kind, the node's address, the fields.
int nodeWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    Bytes b;
    int err = readRecord(ctp, msg, ocb, b);
    if (err)
        return err;
    if (int(ctp->info.nd) != gFirstNd)
        return EPERM;
    if (b.size() < 3)
        return EINVAL;
    gLink->setAddress(get16(b.data() + 1));
    const uint8_t* f = b.data() + 3;
    size_t n = b.size() - 3;
    Message m;
    mostsim::PacketConnect c;
    int r = 0;
    if (!gSide)
        r = EINVAL;
    else if (b[0] == 'L' && n == 1)
        gSide->onLock(f[0] != 0);
    else if (b[0] == 'N' && n == 3)
        gSide->onNetOn(f[0], f[1], f[2]);
    else if (b[0] == 'F' && n == 0)
        gSide->onNetOff();
    else if (b[0] == 'A' && n == 2)
        gSide->onAddress(get16(f));
    else if (b[0] == 'C' && n == 2)
        gSide->onNodeCount(f[0], f[1]);
    else if (b[0] == 'M' && getMessage(f, n, m))
        gSide->onMessage(m);
    else if (b[0] == 'T' && n >= 2 && getMessage(f + 2, n - 2, m))
        gSide->onTxStatus(get16(f), m);
    else if (b[0] == 'K')
        r = gSide->command(split(std::string(f, f + n), ' '));
    else if (b[0] == 'Y' && n >= 4)
        gSide->onResourceAnswer(get16(f), f[2], f[3], Bytes(f + 4, f + n));
    else if (b[0] == 'W' && n == 8 && getConnect(f + 1, n - 1, c))
        gSide->onConnectAnswer(c, f[0]);
    else if (b[0] == 'B' && n == 1)
        gSide->onBoundary(f[0]);
    else if (b[0] == 'X' && n % 2 == 0)
    {
        std::vector<uint16_t> labels;
        for (size_t i = 0; i < n; i += 2)
            labels.push_back(get16(f + i));
        gSide->onRemoteLabels(labels);
    }
    else
        r = EINVAL;
    if (r)
        return r;
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return PLAT_RESMGR_NPARTS(0);
}

int runNode(const char* argv0, const std::string& node, const std::vector<std::string>& ring,
            const std::vector<mostsim::IpcSideConfig>& sides, const std::vector<std::string>& nraw)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    size_t pos = size_t(std::find(ring.begin(), ring.end(), node) - ring.begin());
    if (pos == ring.size() || node != plat_node_name())
    {
        fprintf(stderr, "%s: --node %s is not a ring node or not PLAT_NODE\n", argv0, node.c_str());
        return 2;
    }
    gFirstNd = plat_netmgr_strtond(ring[0].c_str(), nullptr);
    onSignals();
    CRingLink link(ring[0], uint16_t(0x0100 + pos));
    gLink = &link;
    std::unique_ptr<mostsim::CIpcInicSide> side;
    std::unique_ptr<devsim::Board> board;
    mostsim::CInicDevice* device = nullptr;
    for (const auto& c : sides)
        if (c.node == node && c.base.empty())
        {
            // The simulated INIC, a devsim board of this node.
            board.reset(new devsim::Board("inic"));
            device = &board->emplace<mostsim::CInicDevice>(link, node);
            int e = board->start(1);
            if (e)
            {
                fprintf(stderr, "%s: cannot serve /dev/most/inic0 on %s: %s\n", argv0, node.c_str(), strerror(e));
                return 1;
            }
            device->start();
            gSide = device;
        }
        else if (c.node == node)
        {
            link.postOnly();
            side.reset(new mostsim::CIpcInicSide(c, link,
                                                 [&](const std::string& k, const std::string& f) { link.log(k, f); }));
            int e = side->start(node);
            if (e)
            {
                fprintf(stderr, "%s: cannot open the IPC channels of %s on %s: %s\n", argv0, c.node.c_str(),
                        c.peer.c_str(), strerror(e));
                return 1;
            }
            gSide = side.get();
        }
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        fprintf(stderr, "%s: cannot create dispatch: %s\n", argv0, strerror(errno));
        return 1;
    }
    static plat_iofunc_attr_t attr;
    if (serve(dpp, kNodePath, nodeWrite, nullptr, &attr) < 0)
    {
        fprintf(stderr, "%s: cannot attach %s on %s: %s\n", argv0, kNodePath, node.c_str(), strerror(errno));
        return 1;
    }
    if (!nraw.empty() && std::find(nraw.begin(), nraw.end(), node) != nraw.end())
    {
        std::string const& peer = nraw[0] == node ? nraw[1] : nraw[0];
        if (serveNraw(dpp, peer) < 0)
        {
            fprintf(stderr, "%s: cannot attach %s on %s: %s\n", argv0, kNrawPath, node.c_str(), strerror(errno));
            return 1;
        }
    }
    std::atomic<bool> unreachable{false};
    std::thread hello(
        [&]
        {
            int e = link.hello();
            if (e)
            {
                unreachable = true;
                fprintf(stderr, "%s: node %s cannot reach the ring on %s: %s\n", argv0, node.c_str(), ring[0].c_str(),
                        strerror(e));
                gStop = true;
            }
        });
    tTakesRingRecords = true;
    runDispatch(dpp, [] { return !gStop; });
    hello.join();
    if (side)
        side->stop();
    gSide = nullptr;
    if (board)
    {
        board->stop();
        device->stop();
    }
    plat_dispatch_destroy(dpp);
    return unreachable ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> ring;
    std::vector<mostsim::IpcSideConfig> sides;
    std::vector<std::string> nraw;
    std::string node;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (a == "--ring" && i + 1 < argc)
            ring = split(argv[++i], ',');
        else if (a == "--nraw" && i + 1 < argc)
        {
            nraw = split(argv[++i], ',');
            if (nraw.size() != 2 || nraw[0].empty() || nraw[1].empty() || nraw[0] == nraw[1])
            {
                fprintf(stderr, "%s: bad --nraw value '%s'\n", argv[0], argv[i]);
                usage(stderr, argv[0]);
                return 2;
            }
        }
        else if (a == "--node" && i + 1 < argc)
            node = argv[++i];
        else if (a == "--inic" && i + 1 < argc)
        {
            mostsim::IpcSideConfig c;
            std::string v = argv[++i];
            size_t eq = v.find('=');
            if (eq != std::string::npos && eq > 0 && v.substr(eq + 1) == "dev")
            {
                c.node = v.substr(0, eq); // no base: the simulated INIC
                sides.push_back(c);
                continue;
            }
            if (!mostsim::CIpcInicSide::parse(v, c))
            {
                fprintf(stderr, "%s: bad --inic value '%s'\n", argv[0], argv[i]);
                usage(stderr, argv[0]);
                return 2;
            }
            sides.push_back(c);
        }
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (ring.empty())
    {
        fprintf(stderr, "%s: --ring is needed\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    for (size_t i = 0; i < ring.size(); ++i)
        if (ring[i].empty() || std::count(ring.begin(), ring.end(), ring[i]) != 1)
        {
            fprintf(stderr, "%s: bad --ring '%s'\n", argv[0], ring[i].c_str());
            return 2;
        }
    for (const auto& c : sides)
        if (std::find(ring.begin(), ring.end(), c.node) == ring.end() ||
            std::count_if(sides.begin(), sides.end(),
                          [&](const mostsim::IpcSideConfig& o) { return o.node == c.node; }) != 1)
        {
            fprintf(stderr, "%s: --inic names %s, which is not in the ring or named twice\n", argv[0], c.node.c_str());
            return 2;
        }
    // Every ring node without an INIC of its own has the simulated one.
    for (const std::string& r : ring)
        if (std::none_of(sides.begin(), sides.end(), [&](const mostsim::IpcSideConfig& o) { return o.node == r; }))
        {
            mostsim::IpcSideConfig c;
            c.node = r;
            sides.push_back(c);
        }
    for (const auto& n : nraw)
        if (std::find(ring.begin(), ring.end(), n) == ring.end())
        {
            fprintf(stderr, "%s: --nraw names %s, which is not in the ring\n", argv[0], n.c_str());
            return 2;
        }
    if (!node.empty())
        return runNode(argv[0], node, ring, sides, nraw);
    const std::string self = plat_node_name();
    if (self != ring[0])
    {
        fprintf(stderr, "%s: run it on the first ring node %s (PLAT_NODE is %s)\n", argv[0], ring[0].c_str(),
                self.c_str());
        return 2;
    }
    return runRing(argv[0], argv, ring, sides, nraw);
}
