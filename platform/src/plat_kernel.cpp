// The message-passing core: per-process runtime (listening socket, pump
// thread), channels, connections, messages, pulses, kernel time-outs on
// sends and receives, peer death, timers and native fd watches.
//
// Transport. Every process that serves a channel listens on one abstract
// AF_UNIX SOCK_SEQPACKET socket "\0plat.<world>.p<pid>". A client process
// opens one "scoid link" per remote channel it is connected to (connect,
// detach, events, and its EOF tells the server that the client died) and each
// client thread opens one "thread link" per remote channel it talks to
// (messages and pulses; replies and unblock answers come back on it). A
// thread link carries a shared-memory slot: the common message and its reply
// travel there, and the socket takes what the slot cannot (see "slots and
// doorbells" below). A lone receiver sleeps on a futex word: the channel's
// own, or its doorbell once other processes are linked to it, which their
// threads ring for slot messages and socket frames alike. Messages wait in
// the slots and sockets until a receiver takes them into the one queue. The
// pump thread serves accepts, scoid links (so connects, detaches, unblock
// requests and peer death are handled while no server thread receives),
// links without a slot, timers and fd watches.
//
// Frames: a 48-byte header (Hdr) plus at most PLAT__FRAME_CHUNK bytes; a
// message or reply larger than one chunk continues in raw data frames. Every
// length is checked against the bytes received and the caps of
// plat_internal.h; a bad frame drops that link.
#include "plat_kern.hpp"

#include <plat/neutrino.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace plat_k
{

/* ---- fd registry (closed in a forked child) ---- */

namespace
{
constexpr int kFdTrack = 65536;
std::atomic<uint64_t> g_fdbits[kFdTrack / 64];
} // namespace

void fd_track(int fd)
{
    if (fd >= 0 && fd < kFdTrack)
        g_fdbits[fd / 64].fetch_or(1ULL << (fd % 64));
}
void fd_untrack(int fd)
{
    if (fd >= 0 && fd < kFdTrack)
        g_fdbits[fd / 64].fetch_and(~(1ULL << (fd % 64)));
}
void fd_close_all_tracked()
{
    for (int i = 0; i < kFdTrack / 64; ++i)
    {
        uint64_t b = g_fdbits[i].exchange(0);
        while (b)
        {
            int bit = __builtin_ctzll(b);
            b &= b - 1;
            close(i * 64 + bit);
        }
    }
}

namespace
{

int close_fd(int fd)
{
    if (fd < 0)
        return 0;
    fd_untrack(fd);
    return close(fd);
}

/* ---- frames ---- */

enum : uint16_t
{
    F_HELLO = 1,
    F_HELLO_OK,
    F_HELLO_ERR,
    F_CONNECT,
    F_CONNECT_OK,
    F_CONNECT_ERR,
    F_DETACH,
    F_MSG,
    F_PULSE,
    F_UNBLOCK,
    F_REPLY,
    F_WRITE,
    F_UNBLOCKED,
    F_EVENT,
};

struct Hdr
{
    uint16_t kind;
    uint16_t flags;
    uint32_t len;   // data bytes in this frame after the header
    uint32_t total; // MSG: bytes sent; REPLY/WRITE: bytes that follow in all
    uint32_t dst;   // MSG: reply room of the sender; WRITE: offset
    int32_t coid;
    int32_t prio;
    int32_t code; // PULSE/EVENT: code; errors: errno
    int32_t tid;
    int64_t value; // PULSE/EVENT: value; REPLY: status; HELLO_OK: scoid
    uint32_t seq;
    uint32_t aux; // UNBLOCK: armed states
};
static_assert(sizeof(Hdr) == 48, "frame header");

constexpr uint32_t kHelloMagic = 0x706c6174u;
enum : uint32_t
{
    LINK_SCOID = 1,
    LINK_THREAD = 2
};
struct Hello
{
    uint32_t magic;
    uint32_t kind;
    int32_t pid;
    int32_t tid;
    int32_t chid;
    uint32_t client_nd; // the client's node (global id)
    uint32_t target_nd; // the node the client addressed (global id)
    uint32_t pad;
};

/* ---- shared-memory slots and doorbells ----
 * Each thread link has a slot: a sealed memfd made by the client, mapped by
 * both ends. The client writes a message into it, marks its link in the
 * channel's doorbell and rings it; a receiver takes the message into the
 * channel's queue like a socket frame, and the reply comes back in the slot,
 * whose state word the sender waits on. What the slot cannot carry (bigger
 * messages or replies, passed fds, answers after an unblock or a write) goes
 * by the link's socket, and the slot only says so. The doorbell is a sealed
 * memfd of the serving process, one per channel, sent to each client with
 * the answer to its link's hello. Both sides treat everything in shared
 * memory as input from another process: words and futexes only, no locks a
 * dead peer could leave held, every length and offset bounded before use. */
constexpr uint32_t kSlotHead = 4096;              // the header's page
constexpr uint32_t kSlotData = PLAT__FRAME_CHUNK; // the largest message or reply a slot carries
constexpr size_t kSlotBytes = size_t(kSlotHead) + kSlotData;
constexpr int kBellLinks = 4096; // thread links one channel serves
constexpr int kBellWords = kBellLinks / 64;
constexpr size_t kBellBytes = 4096;
// Spin before sleeping: longer than a sleeping peer takes to wake and
// answer on this kind of machine (10-30 us), so that one sleep in a chain of
// waiting threads does not make every next one sleep too; bounded.
constexpr int kSpinUs = 50;
// A yield costs about 1.3 us here: often enough to free a CPU that a peer
// waits for, seldom enough not to slow a spin that catches its event.
constexpr int64_t kSpinYieldUs = 5;
constexpr int kSpinMaxUs = 1000;

enum : uint32_t
{
    S_IDLE = 0,
    S_POSTED, // a message waits for the server
    S_TAKEN,  // the server took it
    S_REPLY,  // the reply waits for the sender
    S_SOCKET, // the answer waits in the link's socket
    S_DEAD,   // the link ended
};

struct SlotHdr
{
    std::atomic<uint32_t> state;  // the sender's futex word
    std::atomic<uint32_t> waiter; // the sender sleeps on state
    uint32_t gen;                 // the link's generation, given by the server
    uint32_t seq;
    uint32_t len; // bytes of the message or reply
    uint32_t off; // where they start, from the slot's start
    uint32_t dst; // reply room of the sender
    int32_t coid;
    int32_t prio;
    int32_t code;  // reply: errno
    int64_t value; // reply: status
    int32_t cpu;   // where the server last settled the state, for the sender's spin
};
static_assert(sizeof(SlotHdr) <= kSlotHead, "slot header");

struct Bell
{
    std::atomic<uint32_t> ring;     // the idle receiver's futex word
    std::atomic<uint32_t> sleeping; // it sleeps on ring
    int32_t cpu;                    // where the last ringer ran, for the receiver's spin
    uint32_t pad[13];
    std::atomic<uint64_t> slot_marks[kBellWords]; // a message waits in that link's slot
    std::atomic<uint64_t> sock_marks[kBellWords]; // frames wait in that link's socket
};
static_assert(sizeof(Bell) <= kBellBytes, "doorbell");
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "words shared between processes");

char* slot_data(SlotHdr* s)
{
    return reinterpret_cast<char*>(s);
}

void futex_wake_shared(std::atomic<uint32_t>* w, int n)
{
    syscall(SYS_futex, w, FUTEX_WAKE, n, nullptr, nullptr, 0);
}

// Waits while *w == v, until the absolute CLOCK_MONOTONIC deadline when given.
long futex_wait_shared(std::atomic<uint32_t>* w, uint32_t v, const timespec* deadline)
{
    return syscall(SYS_futex, w, FUTEX_WAIT_BITSET, v, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::atomic<int> g_spin_us{-1};

// Microseconds to spin before a futex sleep: PLAT_SPIN_US, else the constant
// when the process may run on two CPUs or more, else 0: on two, the chain of
// a request has its one running thread on one CPU and the next waiter
// spinning on the other, where a sleep would cost a wake on a halted CPU at
// every hop.
int spin_us()
{
    int v = g_spin_us.load(std::memory_order_relaxed);
    if (v >= 0)
        return v;
    const char* e = getenv("PLAT_SPIN_US");
    if (e && *e)
        v = int(std::min<long>(std::max<long>(strtol(e, nullptr, 10), 0), kSpinMaxUs));
    else
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        v = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2 ? kSpinUs : 0;
    }
    g_spin_us.store(v, std::memory_order_relaxed);
    return v;
}

// A waiter keeps the share of its recent waits longer than kSpinLong spins
// (of 1024, each wait weighing a quarter) and sleeps at once while that
// share is kSpinStop or more: a wait of a few spins' length is one that a
// spin can catch once the threads before it spin too, a longer one is idle
// time. It tries again with the first kSpinProbes
// waits of each period of kSpinPeriod spins on the monotonic clock: the
// waiters of one exchange (a chain of threads in several processes, each
// waiting for the one before) try in the same period, so that they can find
// back to a chain in which all spin.
constexpr uint32_t kSpinStop = 896;
constexpr int64_t kSpinLong = 8;
constexpr uint32_t kSpinProbes = 8;
constexpr int64_t kSpinPeriod = 1024;
// A waiter learns to spin through waits of up to eight default spins (the
// answer of a request with some work behind it), no longer, whatever the
// spin: a wait of a few ms that happened to be short would make its next
// waits spin for ms.
constexpr int64_t kSpinReachNs = int64_t(kSpinUs) * 1000 * kSpinLong;

// One step of a spin that ends at end (yield_at zero at its start): false
// once it has. A spin longer than a round trip gives its CPU every
// kSpinYieldUs to a thread that waits to run there, often the one whose
// answer it waits for.
inline bool spin_step(int64_t end, int64_t& yield_at)
{
    const int64_t now = now_ns();
    if (now >= end)
        return false;
    if (now >= yield_at)
    {
        if (yield_at)
            sched_yield();
        yield_at = now + kSpinYieldUs * 1000;
    }
    else
        cpu_relax();
    return true;
}

// A sealed shared-memory file of n bytes (0600), mapped; -1 on failure.
int shm_make(const char* name, size_t n, void** map)
{
    int fd = int(syscall(SYS_memfd_create, name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return -1;
    fd_track(fd);
    if (fchmod(fd, 0600) < 0 || ftruncate(fd, off_t(n)) < 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0)
    {
        close_fd(fd);
        return -1;
    }
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
    {
        close_fd(fd);
        return -1;
    }
    *map = p;
    return fd;
}

// Maps a peer's shared-memory file that must be of n bytes and unable to
// shrink (a shrunk mapping would fault this process); nullptr otherwise.
void* shm_map_peer(int fd, size_t n)
{
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != n)
        return nullptr;
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || !(seals & F_SEAL_SEAL))
        return nullptr;
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Marks link index idx in the doorbell (a slot message, or socket frames) and rings it.
void ring_bell(Bell* b, int idx, bool sock)
{
    if (!b || idx < 0 || idx >= kBellLinks)
        return;
    std::atomic<uint64_t>* marks = sock ? b->sock_marks : b->slot_marks;
    const unsigned i = unsigned(idx);
    marks[i / 64].fetch_or(1ULL << (i % 64));
    plat_spin_mark(&b->cpu);
    b->ring.fetch_add(1);
    if (b->sleeping.load())
        futex_wake_shared(&b->ring, 1);
}

// A slot's word moves from a waiting state to v; false when it was not waiting.
bool slot_settle(SlotHdr* s, uint32_t from, uint32_t v)
{
    plat_spin_mark(&s->cpu);
    uint32_t e = from;
    if (!s->state.compare_exchange_strong(e, v))
        return false;
    if (s->waiter.load())
        futex_wake_shared(&s->state, 1);
    return true;
}

// Test hook: the calling thread's next slot message carries a bad field.
thread_local int t_slot_fault = 0;
// The calling thread's waits that spun, and that did not because their waker ran on its CPU.
thread_local uint64_t t_spins = 0;
thread_local uint64_t t_spins_held = 0;

size_t iov_total(const plat_iov_t* iov, int parts)
{
    size_t n = 0;
    for (int i = 0; i < parts; ++i)
        n += iov[i].iov_len;
    return n;
}

// Copies the iov range starting at offset into out (at most max parts).
int iov_slice(const plat_iov_t* iov, int parts, size_t offset, size_t len, struct iovec* out, int max)
{
    int k = 0;
    for (int i = 0; i < parts && len > 0 && k < max; ++i)
    {
        size_t l = iov[i].iov_len;
        if (offset >= l)
        {
            offset -= l;
            continue;
        }
        size_t take = std::min(l - offset, len);
        out[k].iov_base = static_cast<char*>(iov[i].iov_base) + offset;
        out[k].iov_len = take;
        ++k;
        len -= take;
        offset = 0;
    }
    return k;
}

size_t iov_copy_to(const plat_iov_t* iov, int parts, size_t offset, const char* src, size_t len)
{
    size_t done = 0;
    for (int i = 0; i < parts && done < len; ++i)
    {
        size_t l = iov[i].iov_len;
        if (offset >= l)
        {
            offset -= l;
            continue;
        }
        size_t take = std::min(l - offset, len - done);
        memcpy(static_cast<char*>(iov[i].iov_base) + offset, src + done, take);
        done += take;
        offset = 0;
    }
    return done;
}

size_t iov_copy_from(char* dst, const plat_iov_t* iov, int parts, size_t offset, size_t len)
{
    size_t done = 0;
    for (int i = 0; i < parts && done < len; ++i)
    {
        size_t l = iov[i].iov_len;
        if (offset >= l)
        {
            offset -= l;
            continue;
        }
        size_t take = std::min(l - offset, len - done);
        memcpy(dst + done, static_cast<const char*>(iov[i].iov_base) + offset, take);
        done += take;
        offset = 0;
    }
    return done;
}

// Sends one frame: header plus iov data, blocking, retried on EINTR.
ssize_t send_frame(int fd, const Hdr* h, const struct iovec* data, int nd, int flags, int pass_fd = -1)
{
    struct iovec v[66];
    int k = 0;
    if (h)
    {
        v[k].iov_base = const_cast<Hdr*>(h);
        v[k].iov_len = sizeof(Hdr);
        ++k;
    }
    for (int i = 0; i < nd && k < 66; ++i)
        if (data[i].iov_len)
            v[k++] = data[i];
    msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = size_t(k);
    char cbuf[CMSG_SPACE(sizeof(int))];
    if (pass_fd >= 0)
    {
        memset(cbuf, 0, sizeof cbuf);
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof cbuf;
        cmsghdr* c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    for (;;)
    {
        ssize_t n = sendmsg(fd, &mh, flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

struct Bell;
void ring_bell(Bell* b, int idx, bool sock);

// Sends len bytes of the parts from offset on as raw frames of at most one
// chunk; a client rings its link's mark in the doorbell b after each.
int send_raw(int fd, const plat_iov_t* iov, int parts, size_t offset, size_t len, Bell* b = nullptr, int mark = -1)
{
    for (size_t done = 0; done < len;)
    {
        size_t n = std::min<size_t>(len - done, PLAT__FRAME_CHUNK);
        struct iovec sl[64];
        int k = iov_slice(iov, parts, offset + done, n, sl, 64);
        if (send_frame(fd, nullptr, sl, k, 0) < 0)
            return -1;
        ring_bell(b, mark, true);
        done += n;
    }
    return 0;
}

// Sends header + data, splitting data beyond one chunk into raw frames.
int send_chunked(int fd, Hdr h, const plat_iov_t* iov, int parts, size_t offset, size_t total, int pass_fd = -1,
                 Bell* b = nullptr, int mark = -1)
{
    size_t first = std::min<size_t>(total, PLAT__FRAME_CHUNK);
    h.len = uint32_t(first);
    h.total = uint32_t(total);
    struct iovec sl[64];
    int k = iov_slice(iov, parts, offset, first, sl, 64);
    if (send_frame(fd, &h, sl, k, 0, pass_fd) < 0)
        return -1;
    ring_bell(b, mark, true);
    return send_raw(fd, iov, parts, offset + first, total - first, b, mark);
}

// Parts one socket call carries; longer part lists are flattened first.
constexpr int kSocketParts = 64;

// A flat copy of a long part list (gathered for sending, scattered after receiving).
class Flat
{
public:
    Flat(const plat_iov_t* iov, int parts, bool gather) : m_iov(iov), m_parts(parts)
    {
        if (parts <= kSocketParts)
            return;
        m_buf.resize(iov_total(iov, parts));
        if (gather)
            iov_copy_from(m_buf.data(), iov, parts, 0, m_buf.size());
        m_one.iov_base = m_buf.data();
        m_one.iov_len = m_buf.size();
    }
    const plat_iov_t* iov() const { return m_parts <= kSocketParts ? m_iov : &m_one; }
    int parts() const { return m_parts <= kSocketParts ? m_parts : 1; }
    void scatter()
    {
        if (m_parts > kSocketParts)
            iov_copy_to(m_iov, m_parts, 0, m_buf.data(), m_buf.size());
    }

private:
    const plat_iov_t* m_iov;
    int m_parts;
    std::vector<char> m_buf;
    plat_iov_t m_one{};
};

// Frame-sized read buffers are recycled: a large message keeps the buffer it
// was read into, and a fresh one per message would fault its pages in again.
struct ChunkPool
{
    std::mutex mu;
    std::vector<char*> free;
};
ChunkPool* g_chunks = new ChunkPool(); // never destroyed: buffers may be returned at exit

struct BufFree
{
    bool chunk = false;
    void operator()(char* p) const
    {
        if (!p)
            return;
        if (chunk)
        {
            std::lock_guard<std::mutex> l(g_chunks->mu);
            if (g_chunks->free.size() < 16)
            {
                g_chunks->free.push_back(p);
                return;
            }
        }
        delete[] p;
    }
};
using Buf = std::unique_ptr<char[], BufFree>;

Buf chunk_buf()
{
    {
        std::lock_guard<std::mutex> l(g_chunks->mu);
        if (!g_chunks->free.empty())
        {
            char* p = g_chunks->free.back();
            g_chunks->free.pop_back();
            return Buf(p, BufFree{true});
        }
    }
    return Buf(new char[PLAT__FRAME_CHUNK], BufFree{true});
}

Buf plain_buf(size_t n)
{
    return Buf(new char[n ? n : 1], BufFree{false});
}

/* ---- objects ---- */

struct Channel;
struct Link;
struct Scoid;
struct Timer;
struct TLink;

enum MsgState
{
    M_QUEUED,
    M_HELD,
    M_DONE
};

// A local sender's word goes from kSenderWaiting to kSenderWoken once, or
// through kSenderAsleep when the sender sleeps: only then does its wake need
// the kernel.
constexpr uint32_t kSenderWaiting = 0, kSenderWoken = 1, kSenderAsleep = 2;

struct Msg
{
    bool pulse = false;
    int prio = 0;
    uint64_t order = 0;
    std::atomic<MsgState> state{M_QUEUED};
    // pulse
    int code = 0;
    intptr_t value = 0;
    std::shared_ptr<Timer> timer;
    // message
    Buf buf; // remote data
    size_t got = 0;
    const plat_iov_t* siov = nullptr; // local data: the blocked sender's parts
    int sparts = 0;
    const plat_iov_t* riov = nullptr; // local: the sender's reply parts
    int rparts = 0;
    size_t total = 0;  // srcmsglen
    size_t copied = 0; // msglen: bytes the receive took
    size_t dst = 0;    // dstmsglen
    int coid = 0, tid = 0;
    pid_t pid = 0;
    uint32_t nd = 0; // client node as seen by the server
    uint32_t seq = 0;
    int scoid = 0;
    int rcvid = 0;
    bool unblock_pulsed = false;
    bool slot = false;                  // came in the link's slot: answers go there
    std::atomic<bool> sock_told{false}; // the sender was told to read the socket
    std::shared_ptr<Link> link;         // remote message
    std::weak_ptr<Channel> wch;
    // local completion: under the channel mutex, or by the reply that took
    // the message out of the table of held ones
    bool local = false;
    std::atomic<bool> done{false};
    std::atomic<int> users{0}; // calls reading or writing the held message's parts
    long status = 0;
    int err = 0;
    int fd = -1;
    std::atomic<uint32_t> wake{kSenderWaiting}; // the local sender's futex word
    int32_t cpu = 0;                            // where it was completed, for the sender's next spin
    std::multimap<std::pair<int, uint64_t>, std::shared_ptr<Msg>>::iterator qit;
};

struct Link
{
    int fd = -1;
    uint64_t id = 0;
    pid_t pid = 0;
    int tid = 0;
    uint32_t nd = 0; // client node as seen by the server
    uid_t uid = 0;
    gid_t gid = 0;
    std::mutex wmu;               // serialises frames written to the client
    std::shared_ptr<Msg> partial; // message being reassembled
    std::weak_ptr<Msg> cur;       // the client thread's outstanding message
    SlotHdr* slot = nullptr;      // the client's slot, mapped
    uint32_t gen = 0;
    int mark = -1;        // index in the channel's doorbell
    uint64_t pump_id = 0; // a link without a slot: its pump item
    ~Link()
    {
        close_fd(fd);
        if (slot)
            munmap(slot, kSlotBytes);
    }
};

struct Scoid
{
    int id = 0;
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uint32_t nd = 0;
    int ncoids = 0;
    std::atomic<bool> alive{true}; // written under the channel mutex, read under rmu
    std::weak_ptr<Channel> ch;
    std::shared_ptr<Link> link; // scoid link (null for this process)
    uint16_t seq = 0;
};

struct Channel
{
    int chid = 0;
    unsigned flags = 0;
    std::mutex mu;
    std::condition_variable rcv_cv;
    bool destroyed = false;
    std::multimap<std::pair<int, uint64_t>, std::shared_ptr<Msg>> q;
    size_t npulses = 0;
    uint64_t order = 0;
    uint32_t delivered = 0; // receive order, given out under mu
    bool reader = false;
    bool reader_in_wait = false;
    bool reader_bell = false; // the waiting reader sleeps on the doorbell, else on fwake
    bool wake_pending = false;
    std::atomic<uint32_t> fwake{0};
    std::atomic<uint32_t> fsleeping{0}; // the waiting reader sleeps on fwake
    int32_t wake_cpu = 0;               // where the last local waker ran (no doorbell)
    plat_spinner_t spin{};              // the waiting reader's, under mu
    int waiting = 0;
    std::unordered_map<uint64_t, std::shared_ptr<Link>> links;
    uint64_t next_link = 1;
    std::unordered_map<pid_t, std::shared_ptr<Scoid>> scoids;
    Buf scratch = chunk_buf();
    // The doorbell, made with the first remote link; by_mark holds the links by index.
    Bell* bell = nullptr;
    int bell_fd = -1;
    std::vector<std::shared_ptr<Link>> by_mark;
    std::vector<uint64_t> sock_ready; // links whose socket may hold more frames
    // Timers whose pulses come here: the receivers expire them, so that an
    // expiry costs one wake-up, not the pump's and then the receiver's.
    std::vector<std::shared_ptr<Timer>> timers;
    int64_t next_due = 0; // the earliest of their expiries, 0 none
    int64_t wait_due = 0; // the waiting reader's deadline, 0 none
    ~Channel()
    {
        close_fd(bell_fd);
        if (bell)
            munmap(bell, kBellBytes);
    }
};

// This process's side of its connections to one remote channel.
struct RChan
{
    pid_t pid = 0;
    int chid = 0;
    uint32_t nd = 0; // server node, global id
    int fd = -1;
    uint64_t pump_id = 0;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Hdr> answers;
    bool dead = false;
    std::mutex req_mu;
    // Held by the creating thread until the link's hello is answered, so that
    // a second thread attaching at the same moment cannot take that answer.
    std::mutex hello_mu;
    bool hello_failed = false;
    int ncoids = 0;
    int scoid = 0;
    // The thread links made for this channel (under mu); they end with it.
    std::vector<std::weak_ptr<TLink>> tlinks;
    ~RChan() { close_fd(fd); }
};

struct Conn
{
    int coid = 0;
    uint32_t nd = 0; // server node, global id
    pid_t pid = 0;
    int chid = 0;
    bool fdconn = false;
    std::shared_ptr<Channel> lch; // own process
    std::shared_ptr<RChan> rch;   // other process
};

struct Timer
{
    int id = 0;
    int tfd = -1;
    plat_sigevent ev{};
    uint64_t pump_id = 0;
    std::atomic<bool> queued{false};
    std::atomic<int> overrun{0};
    // Set while its pulses go to a channel of this process (see
    // Channel::timers): then the timer is these fields, not the timerfd,
    // and guarded by that channel's mutex.
    std::weak_ptr<Channel> own;
    bool listed = false;
    int64_t due = 0; // CLOCK_MONOTONIC, 0 disarmed
    int64_t interval = 0;
    ~Timer() { close_fd(tfd); }
};

enum ItemKind
{
    I_LISTEN,
    I_NEWCONN,
    I_SRV_SCOID,
    I_SRV_PLAIN, // a thread link without a slot: the pump tells the reader when it is readable
    I_CLI_RCHAN,
    I_TIMER,
    I_FDWATCH
};

struct Item
{
    ItemKind kind;
    int fd = -1;
    bool owns_fd = false;
    std::shared_ptr<Channel> ch;
    std::shared_ptr<Scoid> sc;
    std::shared_ptr<RChan> rc;
    std::shared_ptr<Timer> tm;
    std::shared_ptr<Link> link;
    plat_sigevent ev{};
    ~Item()
    {
        if (owns_fd)
            close_fd(fd);
    }
};

// A few nodes of a node-based table, kept for its next entries: a node that
// one thread makes and another frees (a message received by one thread and
// answered by another) sends every free down the allocator's slow path, to
// the arena of the thread that made it.
template <class Table, size_t N = 4> class NodeStock
{
public:
    using Node = typename Table::node_type;
    // A kept node, or an empty one.
    Node take() { return n_ ? std::move(nodes_[--n_]) : Node(); }
    // Takes the entry at it out of t, keeping its node: the entry's value.
    typename Table::mapped_type take_out(Table& t, typename Table::iterator it)
    {
        Node node = t.extract(it);
        typename Table::mapped_type v = std::move(node.mapped());
        if (n_ < N)
            nodes_[n_++] = std::move(node);
        return v;
    }

private:
    std::array<Node, N> nodes_;
    size_t n_ = 0;
};

struct Globals
{
    std::mutex mu; // runtime start, channels, connections, remote channels, timers
    // Moves (under mu) whenever a channel or connection is removed or
    // replaced: a thread's last lookup stays good while it has not moved.
    std::atomic<uint64_t> tables_gen{0};
    bool started = false;
    int pfd = -1;
    int lfd = -1;
    std::string wid;
    std::unordered_map<int, std::shared_ptr<Channel>> channels;
    int next_chid = 1;
    std::unordered_map<int, std::shared_ptr<Conn>> conns;
    int next_side = 1;
    std::map<std::pair<pid_t, int>, std::shared_ptr<RChan>> rchans;
    std::unordered_map<int, std::shared_ptr<Timer>> timers;
    int next_timer = 1;

    std::mutex pmu; // pump items
    std::unordered_map<uint64_t, std::shared_ptr<Item>> items;
    std::unordered_map<int, uint64_t> watches; // fd -> item
    uint64_t next_item = 1;

    std::mutex rmu; // rcvids and scoids
    std::unordered_map<int, std::shared_ptr<Msg>> rcv;
    NodeStock<std::unordered_map<int, std::shared_ptr<Msg>>> rcv_nodes;
    std::unordered_map<int, std::shared_ptr<Scoid>> scoids;
    int scoid_max = 32767; // ids 1..scoid_max (lowered by tests)
};

Globals* G = new Globals();

// A free server connection id, taken for sc; 0 when all are in use. G->rmu held.
int scoid_alloc_locked(const std::shared_ptr<Scoid>& sc)
{
    for (int s = 1; s <= G->scoid_max; ++s)
        if (!G->scoids.count(s))
        {
            G->scoids[s] = sc;
            return s;
        }
    return 0;
}

/* ---- per-thread client state ---- */

// One client thread's link to one remote channel. It ends with the last
// connection of the process to that channel or with the peer: whoever ends it
// closes the fd unless the owning thread is using it, which then closes it
// itself when done.
struct TLink
{
    std::mutex mu; // held by the owning thread while it uses fd
    std::atomic<bool> dead{false};
    int fd = -1;
    uint32_t seq = 0;
    std::weak_ptr<RChan> rc;
    // Mapped until the link object goes: an ending peer may still mark the slot dead.
    SlotHdr* slot = nullptr;
    Bell* bell = nullptr;
    uint32_t gen = 0;
    int mark = -1;
    plat_spinner_t spin{}; // the owning thread's waits for a reply in the slot
    ~TLink()
    {
        if (slot)
            munmap(slot, kSlotBytes);
        if (bell)
            munmap(bell, kBellBytes);
    }
};

void tlink_close(TLink& l)
{
    std::lock_guard<std::mutex> g(l.mu);
    if (l.fd < 0)
        return;
    close_fd(l.fd);
    l.fd = -1;
    ring_bell(l.bell, l.mark, true); // the server reads the end of the link
}

// Link objects ended by other threads: a thread sweeps its table when this moves.
std::atomic<uint64_t> g_links_ended{0};

// The owning thread's use of its link; a link ended meanwhile is closed at the end.
struct TUse
{
    std::shared_ptr<TLink> l;
    std::unique_lock<std::mutex> lk;
    TUse() = default;
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    ~TUse()
    {
        if (!l)
            return;
        lk.unlock();
        if (l->dead)
            tlink_close(*l);
    }
};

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
                slot_settle(t->slot, S_POSTED, S_DEAD);
                slot_settle(t->slot, S_TAKEN, S_DEAD);
            }
            if (t->mu.try_lock())
            {
                std::lock_guard<std::mutex> g(t->mu, std::adopt_lock);
                if (t->fd >= 0)
                {
                    close_fd(t->fd);
                    t->fd = -1;
                    ring_bell(t->bell, t->mark, true);
                }
            }
        }
    if (!links.empty())
        g_links_ended.fetch_add(1);
}

struct TState
{
    unsigned gen = 0;
    std::map<std::pair<pid_t, int>, std::shared_ptr<TLink>> links;
    uint64_t ended_seen = 0;
    int pending_fd = -1;
    ~TState()
    {
        if (gen != g_generation.load())
            return;
        for (auto& l : links)
            tlink_close(*l.second);
        close_fd(pending_fd);
    }
};
thread_local TState t_state;

TState& tstate()
{
    TState& t = t_state;
    if (t.gen != g_generation.load())
    {
        t.links.clear(); // fds of an older generation were closed by the fork handler
        t.pending_fd = -1;
        t.gen = g_generation.load();
    }
    return t;
}

void drop_pending_fd()
{
    TState& t = tstate();
    if (t.pending_fd >= 0)
    {
        close_fd(t.pending_fd);
        t.pending_fd = -1;
    }
}

std::string sock_name(const std::string& wid, pid_t pid)
{
    return "plat." + wid + ".p" + std::to_string(pid);
}

socklen_t make_addr(sockaddr_un* a, const std::string& name)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    size_t n = std::min(name.size(), sizeof(a->sun_path) - 2);
    memcpy(a->sun_path + 1, name.data(), n);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int64_t ms_left(int64_t deadline)
{
    int64_t l = deadline - now_ns();
    return l <= 0 ? 0 : l;
}

/* ---- pump ---- */

void pump_loop();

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
    g_generation.fetch_add(1);
    fd_close_all_tracked();
    G = new Globals(); // the old tables are left behind on purpose: their locks may be held
    g_chunks = new ChunkPool();
    world_after_fork();
    threads_after_fork();
}

// Registered at load: a fork may come before the runtime starts.
const int g_atfork = pthread_atfork(atfork_prepare, atfork_parent, atfork_child);

// Starts the runtime (listening socket, pump); G->mu held.
int ensure_started_locked()
{
    if (G->started)
        return 0;
    G->wid = world_id();
    int pfd = epoll_create1(EPOLL_CLOEXEC);
    if (pfd < 0)
        return -1;
    fd_track(pfd);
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
        ev.data.u64 = id;
        epoll_ctl(pfd, EPOLL_CTL_ADD, lfd, &ev);
    }
    sigset_t all, old;
    sigfillset(&all);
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
        errno = rc;
        return -1;
    }
    G->started = true;
    return 0;
}

int ensure_started()
{
    std::lock_guard<std::mutex> l(G->mu);
    return ensure_started_locked();
}

uint64_t pump_add(std::shared_ptr<Item> it, uint32_t events)
{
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

/* ---- channel queue (channel mutex held) ---- */

void futex_wake_all(std::atomic<uint32_t>* w)
{
    syscall(SYS_futex, w, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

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

// A reader still spinning sees the word move without a wake.
void finish_wake(Channel& ch, int how)
{
    if (how == 1 && ch.bell->sleeping.load())
        futex_wake_shared(&ch.bell->ring, INT32_MAX);
    else if (how == 2 && ch.fsleeping.load())
        futex_wake_all(&ch.fwake);
}

void wake_reader(Channel& ch)
{
    finish_wake(ch, begin_wake(ch));
}

bool expire_own_timers(Channel& ch);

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

void unqueue(Channel& ch, Msg& m)
{
    if (m.state != M_QUEUED)
        return;
    if (m.pulse)
        --ch.npulses;
    ch.q.erase(m.qit);
    m.state = M_DONE;
}

std::shared_ptr<Msg> make_pulse(int prio, int code, intptr_t value, int scoid)
{
    auto p = std::make_shared<Msg>();
    p->pulse = true;
    p->prio = std::max(0, std::min(255, prio));
    p->code = code;
    p->value = value;
    p->scoid = scoid;
    return p;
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

void wake_sender(Msg& m)
{
    if (m.wake.exchange(kSenderWoken, std::memory_order_acq_rel) == kSenderAsleep)
        syscall(SYS_futex, &m.wake, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Completes a local sender's wait: under the channel mutex, or by the one
// reply that took the message. The outcome is written before done and the
// word say so.
void local_complete(Msg& m, long status, int err)
{
    plat_spin_mark(&m.cpu);
    m.status = status;
    m.err = err;
    m.state = M_DONE;
    m.done.store(true, std::memory_order_release);
    wake_sender(m);
}

// After an answer to a slot message went by the socket: the sender reads it
// there (told once; what follows for that message goes by the socket too).
void slot_tell_socket(Msg& m)
{
    if (!m.slot || !m.link || m.sock_told.exchange(true))
        return;
    slot_settle(m.link->slot, S_TAKEN, S_SOCKET);
}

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

int scoid_of(Channel& ch, pid_t pid)
{
    auto f = ch.scoids.find(pid);
    return f == ch.scoids.end() ? 0 : f->second->id;
}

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
        slot_settle(l->slot, S_POSTED, S_DEAD);
        slot_settle(l->slot, S_TAKEN, S_DEAD);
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
bool read_link(Channel& ch, const std::shared_ptr<Link>& lp, int max, bool from_reader, bool* drained = nullptr)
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

// Takes the message waiting in link lp's slot into the channel's queue;
// false = a bad slot: drop the link. Channel mutex held.
bool take_slot(Channel& ch, const std::shared_ptr<Link>& lp, bool from_reader)
{
    Link& l = *lp;
    SlotHdr* s = l.slot;
    if (!s || s->state.load(std::memory_order_acquire) != S_POSTED)
        return true;
    // each field read once: the peer may change them under us
    const uint32_t gen = __atomic_load_n(&s->gen, __ATOMIC_RELAXED);
    const uint32_t seq = __atomic_load_n(&s->seq, __ATOMIC_RELAXED);
    const uint32_t len = __atomic_load_n(&s->len, __ATOMIC_RELAXED);
    const uint32_t off = __atomic_load_n(&s->off, __ATOMIC_RELAXED);
    const uint32_t dst = __atomic_load_n(&s->dst, __ATOMIC_RELAXED);
    const int32_t coid = __atomic_load_n(&s->coid, __ATOMIC_RELAXED);
    const int32_t prio = __atomic_load_n(&s->prio, __ATOMIC_RELAXED);
    auto prev = l.cur.lock();
    if (gen != l.gen || off < kSlotHead || off > kSlotBytes || len > kSlotBytes - off ||
        (prev && prev->state == M_QUEUED) || l.partial)
        return false; // one outstanding message per client thread
    auto m = std::make_shared<Msg>();
    m->buf = len >= 4096 ? chunk_buf() : plain_buf(len);
    memcpy(m->buf.get(), slot_data(s) + off, len);
    m->got = m->total = len;
    m->dst = std::min<size_t>(dst, PLAT__MSG_MAX);
    m->coid = coid;
    m->prio = std::max(0, std::min(255, int(prio)));
    m->tid = l.tid;
    m->pid = l.pid;
    m->nd = l.nd;
    m->seq = seq;
    m->scoid = scoid_of(ch, l.pid);
    m->link = lp;
    m->slot = true;
    uint32_t e = S_POSTED;
    if (!s->state.compare_exchange_strong(e, S_TAKEN))
        return false;
    l.cur = m;
    enqueue(ch, m, from_reader);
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

// A channel's links need no watcher while no receiver is there: messages and
// pulses wait in the sockets until a receiver reads them, and unblock
// requests come by the scoid links, which the pump serves.
void ensure_watch(Channel& ch)
{
    if (!ch.reader && !ch.destroyed && ch.waiting > 0)
        ch.rcv_cv.notify_one();
}

// A thread's last lookup of a table of G: every send and receive looks up
// its connection or channel, and with the lock alone the threads of a
// process that send and receive at once (a service's receiver and sender)
// collided on it, each collision a futex sleep and wake.
template <class T> struct LastLookup
{
    const Globals* g = nullptr;
    uint64_t gen = 0;
    int id = 0;
    std::weak_ptr<T> found;
};

template <class T>
std::shared_ptr<T> look_up(LastLookup<T>& last, const std::unordered_map<int, std::shared_ptr<T>>& table, int id)
{
    const uint64_t gen = G->tables_gen.load(std::memory_order_acquire);
    if (last.g == G && last.gen == gen && last.id == id)
        if (auto t = last.found.lock())
            return t;
    std::lock_guard<std::mutex> l(G->mu);
    auto f = table.find(id);
    if (f == table.end())
        return nullptr;
    last.g = G;
    last.gen = G->tables_gen.load(std::memory_order_relaxed);
    last.id = id;
    last.found = f->second;
    return f->second;
}

// Under G->mu, after a channel or connection was removed or replaced.
void tables_changed()
{
    G->tables_gen.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<Channel> find_channel(int chid)
{
    static thread_local LastLookup<Channel> last;
    return look_up(last, G->channels, chid);
}

// f's result under the lock of channel chid; -1/ESRCH without that channel.
template <class F> int under_channel(int chid, F f)
{
    auto ch = find_channel(chid);
    if (!ch)
    {
        errno = ESRCH;
        return -1;
    }
    std::lock_guard<std::mutex> lk(ch->mu);
    return f(*ch);
}

std::shared_ptr<Conn> find_conn(int coid)
{
    static thread_local LastLookup<Conn> last;
    return look_up(last, G->conns, coid);
}

/* ---- pump items ---- */

void deliver_event_local(const plat_sigevent& ev);

// The server's side of a new thread link on fd.
std::shared_ptr<Link> thread_link_of(int fd, const Hello& hello, uint32_t cnd, const ucred& cr)
{
    auto l = std::make_shared<Link>();
    l->fd = fd;
    l->pid = hello.pid;
    l->tid = hello.tid;
    l->nd = cnd;
    l->uid = cr.uid;
    l->gid = cr.gid;
    return l;
}

void handle_newconn(uint64_t id, Item& it)
{
    Hdr h;
    Hello hello;
    struct iovec v[2] = {{&h, sizeof h}, {&hello, sizeof hello}};
    char cbuf[CMSG_SPACE(sizeof(int))];
    msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = 2;
    mh.msg_control = cbuf;
    mh.msg_controllen = sizeof cbuf;
    ssize_t n = recvmsg(it.fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    int slot_fd = -1; // a thread link's slot
    if (n > 0)
        for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len >= CMSG_LEN(sizeof(int)))
            {
                int f;
                memcpy(&f, CMSG_DATA(cm), sizeof f);
                if (slot_fd < 0)
                    slot_fd = f;
                else
                    close(f);
            }
    void* slot = nullptr;
    if (slot_fd >= 0)
    {
        slot = shm_map_peer(slot_fd, kSlotBytes);
        close(slot_fd);
    }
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
    bool ok = n == ssize_t(sizeof h + sizeof hello) && !(mh.msg_flags & MSG_TRUNC) && h.kind == F_HELLO &&
              h.len == sizeof hello && hello.magic == kHelloMagic &&
              getsockopt(it.fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) == 0 && cr.uid == getuid() && cr.pid == hello.pid;
    if (!ok)
    {
        pump_remove(id); // closes: a peer that is not one of ours, or a bad first frame
        return;
    }
    uint32_t self = self_nd();
    auto ch = find_channel(hello.chid);
    Hdr a{};
    if (!ch || hello.target_nd != self || (hello.kind != LINK_SCOID && hello.kind != LINK_THREAD))
    {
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
    uint32_t cnd = hello.client_nd == self ? 0 : hello.client_nd;
    if (hello.kind == LINK_THREAD && !slot)
    {
        if (slot_fd >= 0)
        {
            a.kind = F_HELLO_ERR; // a slot this process cannot safely map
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
            f->second->owns_fd = false;
            f->second->kind = I_SRV_PLAIN;
            f->second->ch = ch;
            f->second->link = l;
        }
        std::lock_guard<std::mutex> lk(ch->mu);
        if (ch->destroyed)
        {
            pump_remove(id);
            return;
        }
        l->id = ch->next_link++;
        ch->links[l->id] = l;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = id;
        epoll_ctl(G->pfd, EPOLL_CTL_MOD, fd, &ev);
        return;
    }
    if (hello.kind == LINK_THREAD)
    {
        {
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
        std::lock_guard<std::mutex> lk(ch->mu);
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
        a.aux = uint32_t(idx);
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
        ch->scoids[sc->pid] = sc;
    }
    {
        std::lock_guard<std::mutex> pl(G->pmu);
        auto f = G->items.find(id);
        if (f != G->items.end())
        {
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
    for (int i = 0; i < 16; ++i)
    {
        Hdr h;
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
        rc->answers.push_back(h);
        rc->cv.notify_all();
    }
}

void deliver_timer(Timer& t, uint64_t expirations);

void pump_loop()
{
    epoll_event evs[64];
    for (;;)
    {
        int pfd = G->pfd;
        int n = epoll_wait(pfd, evs, 64, -1);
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
                it = f->second;
            }
            switch (it->kind)
            {
            case I_LISTEN:
                for (;;)
                {
                    int fd = accept4(it->fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0)
                        break;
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
                    if (w != G->watches.end() && w->second == id)
                        G->watches.erase(w);
                    auto f = G->items.find(id);
                    if (f != G->items.end())
                    {
                        G->items.erase(f);
                        epoll_ctl(G->pfd, EPOLL_CTL_DEL, it->fd, nullptr);
                    }
                }
                deliver_event_local(ev);
                break;
            }
            }
        }
    }
}

/* ---- client side ---- */

int coid_alloc_locked(bool side, int* fdout)
{
    if (side)
    {
        for (;;)
        {
            int c = PLAT_NTO_SIDE_CHANNEL | (G->next_side++ & 0x3fffffff);
            if (G->next_side > 0x3ffffff0)
                G->next_side = 1;
            if (!G->conns.count(c))
                return c;
        }
    }
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    fd_track(fd);
    *fdout = fd;
    return fd;
}

int wait_answer(RChan& rc, Hdr* out)
{
    std::unique_lock<std::mutex> l(rc.mu);
    rc.cv.wait(l, [&] { return !rc.answers.empty() || rc.dead; });
    if (rc.answers.empty())
        return -1;
    *out = rc.answers.front();
    rc.answers.erase(rc.answers.begin());
    return 0;
}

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

int send_hello(int fd, uint32_t kind, int chid, uint32_t target, int pass_fd = -1)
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
    return send_frame(fd, &h, &v, 1, 0, pass_fd) < 0 ? -1 : 0;
}

// Gives a new thread link its slot: sends it with the hello and maps the
// channel's doorbell that comes with the answer. 0 or -1/errno.
int link_slot(int fd, const Conn& c, TLink& l)
{
    void* slot = nullptr;
    int sfd = shm_make("plat-slot", kSlotBytes, &slot);
    if (sfd < 0)
    {
        // no shared memory to be had: the link goes by its socket alone
        if (send_hello(fd, LINK_THREAD, c.chid, c.nd) < 0)
        {
            errno = ESRCH;
            return -1;
        }
        return 0;
    }
    l.slot = static_cast<SlotHdr*>(slot);
    int r = send_hello(fd, LINK_THREAD, c.chid, c.nd, sfd);
    close_fd(sfd);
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
        errno = n == ssize_t(sizeof a) && a.kind == F_HELLO_ERR && a.code == EAGAIN ? EAGAIN : ESRCH;
        return -1;
    }
    l.bell = static_cast<Bell*>(bell);
    l.mark = int(a.aux);
    l.gen = uint32_t(a.value);
    return 0;
}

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
    int fd = connect_sock(c.pid, wid);
    if (fd < 0)
        return -1;
    // Blocking reads of replies stay interruptible by caught signals.
    timeval tv{365 * 24 * 3600, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto l = std::make_shared<TLink>();
    if (link_slot(fd, c, *l) < 0)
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

// Reads raw continuation frames of a reply or write into riov at offset.
int read_raw(int fd, const plat_iov_t* riov, int rparts, size_t offset, size_t len)
{
    static thread_local std::unique_ptr<char[]> sink;
    size_t done = 0;
    size_t room = iov_total(riov, rparts);
    while (done < len)
    {
        size_t n = std::min<size_t>(len - done, PLAT__FRAME_CHUNK);
        struct iovec v[65];
        int k = 0;
        if (offset + done < room)
            k = iov_slice(riov, rparts, offset + done, n, v, 64);
        size_t inv = iov_total(v, k);
        if (inv < n)
        {
            if (!sink)
                sink.reset(new char[PLAT__FRAME_CHUNK]);
            v[k].iov_base = sink.get();
            v[k].iov_len = n - inv;
            ++k;
        }
        msghdr mh{};
        mh.msg_iov = v;
        mh.msg_iovlen = size_t(k);
        ssize_t r = recvmsg(fd, &mh, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || size_t(r) != n)
            return -1;
        done += n;
    }
    return 0;
}

long remote_send(const Conn& c, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts, unsigned armed,
                 int64_t deadline)
{
    if (c.rch)
    {
        std::lock_guard<std::mutex> l(c.rch->mu);
        if (c.rch->dead)
        {
            errno = ESRCH;
            return -1;
        }
    }
    TUse use;
    if (thread_link(c, use) < 0)
        return -1;
    TLink* tl = use.l.get();
    int fd = tl->fd;
    size_t total = iov_total(siov, sparts);
    size_t dst = iov_total(riov, rparts);
    if (total > PLAT__MSG_MAX)
    {
        errno = EMSGSIZE;
        return -1;
    }
    if (dst > PLAT__MSG_MAX)
        dst = PLAT__MSG_MAX;
    Hdr h{};
    h.kind = F_MSG;
    h.dst = uint32_t(dst);
    h.coid = c.coid;
    h.prio = thread_priority_self();
    h.tid = plat_thread_self();
    h.seq = ++tl->seq;
    uint32_t seq = h.seq;
    const bool via_slot = tl->slot && total <= kSlotData;
    if (!via_slot && send_chunked(fd, h, siov, sparts, 0, total, -1, tl->bell, tl->mark) < 0)
    {
        tl->dead = true;
        errno = ESRCH;
        return -1;
    }
    bool timed = armed & (PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY);
    bool unblock_sent = false;
    // The unblock request goes by the scoid link, which the server's pump
    // always serves, so it is answered even while no server thread receives.
    // The answer comes back on the thread link like a reply.
    auto ask_unblock = [&](int reason, unsigned states)
    {
        Hdr u{};
        u.kind = F_UNBLOCK;
        u.seq = seq;
        u.code = reason;
        u.aux = states;
        u.tid = plat_thread_self();
        unblock_sent = true;
        return c.rch && send_frame(c.rch->fd, &u, nullptr, 0, 0) >= 0;
    };
    if (via_slot)
    {
        SlotHdr* s = tl->slot;
        iov_copy_from(slot_data(s) + kSlotHead, siov, sparts, 0, total);
        s->gen = tl->gen;
        s->seq = seq;
        s->len = uint32_t(total);
        s->off = kSlotHead;
        s->dst = uint32_t(dst);
        s->coid = c.coid;
        s->prio = h.prio;
        s->code = 0;
        s->value = 0;
        if (t_slot_fault)
        {
            if (t_slot_fault == 1)
                s->len = kSlotData + 1;
            else if (t_slot_fault == 2)
                s->off = uint32_t(kSlotBytes + 8);
            else
                s->gen = tl->gen + 1;
            t_slot_fault = 0;
        }
        s->waiter.store(0, std::memory_order_relaxed);
        s->state.store(S_POSTED, std::memory_order_release);
        ring_bell(tl->bell, tl->mark, false);
        int64_t spin_end = plat_spin_begin_near(&tl->spin, &s->cpu);
        if (timed) // a timed send spins within its time-out
            spin_end = std::min(spin_end, deadline);
        uint32_t v;
        int64_t yield_at = 0;
        for (;;)
        {
            v = s->state.load(std::memory_order_acquire);
            if (v != S_POSTED && v != S_TAKEN)
                break;
            if (spin_end && spin_step(spin_end, yield_at))
                continue;
            s->waiter.store(1);
            v = s->state.load();
            if (v != S_POSTED && v != S_TAKEN)
                break;
            timespec ts;
            const bool until = timed && !unblock_sent;
            if (until)
                ts = ns_ts(deadline);
            long r = futex_wait_shared(&s->state, v, until ? &ts : nullptr);
            int e = errno;
            // like the socket path: a time-out or signal asks the server to unblock
            if (r < 0 && e == ETIMEDOUT && until && !ask_unblock(ETIMEDOUT, armed))
                v = S_DEAD;
            else if (r < 0 && e == EINTR && !unblock_sent &&
                     !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                v = S_DEAD;
            if (v == S_DEAD)
                break;
        }
        s->waiter.store(0, std::memory_order_relaxed);
        plat_spin_end(&tl->spin);
        if (v == S_REPLY)
        {
            const uint32_t rseq = __atomic_load_n(&s->seq, __ATOMIC_RELAXED);
            const uint32_t len = __atomic_load_n(&s->len, __ATOMIC_RELAXED);
            const uint32_t off = __atomic_load_n(&s->off, __ATOMIC_RELAXED);
            const int32_t code = __atomic_load_n(&s->code, __ATOMIC_RELAXED);
            const int64_t value = __atomic_load_n(&s->value, __ATOMIC_RELAXED);
            if (rseq != seq || off < kSlotHead || off > kSlotBytes || len > kSlotBytes - off || len > dst)
            {
                tl->dead = true; // a bad slot ends the link
                errno = ESRCH;
                return -1;
            }
            iov_copy_to(riov, rparts, 0, slot_data(s) + off, len);
            s->state.store(S_IDLE, std::memory_order_release);
            if (code)
            {
                errno = code;
                return -1;
            }
            return long(value);
        }
        pollfd p{fd, POLLIN, 0};
        if (v == S_SOCKET)
            s->state.store(S_IDLE, std::memory_order_release);
        else if (v != S_DEAD || poll(&p, 1, 0) <= 0)
        {
            // the link ended; what the server sent before that still counts
            tl->dead = true;
            errno = ESRCH;
            return -1;
        }
    }
    for (;;)
    {
        if (timed && !unblock_sent)
        {
            pollfd p{fd, POLLIN, 0};
            timespec ts = ns_ts(ms_left(deadline));
            int r = ppoll(&p, 1, &ts, nullptr);
            if (r == 0)
            {
                if (!ask_unblock(ETIMEDOUT, armed))
                    break;
                continue;
            }
            if (r < 0)
            {
                if (errno == EINTR && !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                    break;
                continue;
            }
        }
        Hdr a;
        struct iovec v[65];
        v[0].iov_base = &a;
        v[0].iov_len = sizeof a;
        int k = 1 + iov_slice(riov, rparts, 0, std::min<size_t>(dst, PLAT__FRAME_CHUNK), v + 1, 64);
        char cbuf[CMSG_SPACE(sizeof(int))];
        msghdr mh{};
        mh.msg_iov = v;
        mh.msg_iovlen = size_t(k);
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof cbuf;
        ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                if (!unblock_sent && !ask_unblock(EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY))
                    break;
                continue;
            }
            break;
        }
        if (n == 0 || size_t(n) < sizeof a || a.len != size_t(n) - sizeof a)
            break;
        int passed = -1;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS)
            {
                memcpy(&passed, CMSG_DATA(cm), sizeof(int));
                fd_track(passed);
            }
        if (a.seq != seq)
        {
            close_fd(passed);
            continue; // an answer to an older message
        }
        if (a.kind == F_WRITE)
        {
            if (a.len != 0 || a.total > PLAT__MSG_MAX || read_raw(fd, riov, rparts, a.dst, a.total) < 0)
                break;
            continue;
        }
        if (a.kind == F_UNBLOCKED)
        {
            errno = a.code ? a.code : ETIMEDOUT;
            return -1;
        }
        if (a.kind != F_REPLY || a.total > dst || a.len > a.total)
            break;
        if (a.total > a.len && read_raw(fd, riov, rparts, a.len, a.total - a.len) < 0)
            break;
        if (passed >= 0 && a.code)
            close_fd(passed);
        else if (passed >= 0)
        {
            fd_untrack(passed); // the caller's now
            tstate().pending_fd = passed;
        }
        if (a.code)
        {
            errno = a.code;
            return -1;
        }
        return long(a.value);
    }
    tl->dead = true;
    errno = ESRCH;
    return -1;
}

long local_send(const Conn& c, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts, unsigned armed,
                int64_t deadline)
{
    const auto& ch = c.lch; // the caller holds c
    auto m = std::make_shared<Msg>();
    m->local = true;
    m->siov = siov;
    m->sparts = sparts;
    m->riov = riov;
    m->rparts = rparts;
    m->total = iov_total(siov, sparts);
    m->dst = iov_total(riov, rparts);
    m->coid = c.coid;
    m->tid = plat_thread_self();
    m->pid = self_pid();
    m->prio = thread_priority_self();
    m->wch = ch;
    std::unique_lock<std::mutex> lk(ch->mu);
    if (ch->destroyed)
    {
        errno = ESRCH;
        return -1;
    }
    m->scoid = scoid_of(*ch, m->pid);
    enqueue(*ch, m, true);
    // wake the reading receiver without holding the lock it needs next
    const int how = begin_wake(*ch);
    lk.unlock();
    if (how)
        finish_wake(*ch, how);
    bool timed = armed & (PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY);
    bool interrupted = false;
    // An awake server in this process often replies within a spin: the
    // sender waits by the same rule as every other waiter.
    static thread_local plat_spinner_t spin{};
    static thread_local int32_t replier = 0; // where the last reply came from
    if (const int64_t spin_end = plat_spin_begin_near(&spin, &replier))
        plat_spin_until(
            timed ? std::min(spin_end, deadline) : spin_end,
            [](void* w) -> int
            { return static_cast<std::atomic<uint32_t>*>(w)->load(std::memory_order_acquire) == kSenderWoken; },
            &m->wake);
    // The completer wrote the outcome before the word said so: a woken
    // sender reads it without taking the lock the receiver needs.
    if (m->wake.load(std::memory_order_acquire) != kSenderWoken)
    {
        lk.lock();
        while (!m->done)
        {
            // a raw futex wait: unlike a condition variable it ends with EINTR
            // when a caught signal arrives
            lk.unlock();
            long r = 0;
            int e = 0;
            uint32_t w = kSenderWaiting;
            if (m->wake.compare_exchange_strong(w, kSenderAsleep) || w == kSenderAsleep)
            {
                timespec ts = ns_ts(deadline);
                r = syscall(SYS_futex, &m->wake, FUTEX_WAIT_BITSET_PRIVATE, kSenderAsleep, timed ? &ts : nullptr,
                            nullptr, FUTEX_BITSET_MATCH_ANY);
                e = errno;
            }
            lk.lock();
            if (m->done)
                break;
            if (r < 0 && e == ETIMEDOUT && timed)
            {
                timed = false;
                handle_unblock(*ch, m, ETIMEDOUT, armed, false);
            }
            else if (r < 0 && e == EINTR && !interrupted)
            {
                interrupted = true;
                handle_unblock(*ch, m, EINTR, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, false);
            }
        }
        lk.unlock();
    }
    plat_spin_end(&spin);
    replier = m->cpu;
    if (m->fd >= 0)
        tstate().pending_fd = m->fd;
    if (m->err)
    {
        errno = m->err;
        return -1;
    }
    return m->status;
}

long do_send(int coid, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts)
{
    int64_t dl = 0;
    unsigned armed = take_timeout(&dl);
    drop_pending_fd();
    if (sparts < 0 || rparts < 0 || (sparts && !siov) || (rparts && !riov))
    {
        errno = EFAULT;
        return -1;
    }
    auto c = find_conn(coid);
    if (!c)
    {
        errno = EBADF;
        return -1;
    }
    if (c->lch)
        return local_send(*c, siov, sparts, riov, rparts, armed, dl);
    if (sparts <= kSocketParts && rparts <= kSocketParts)
        return remote_send(*c, siov, sparts, riov, rparts, armed, dl);
    // more parts than one socket call takes: go through flat copies
    Flat fs(siov, sparts, true), fr(riov, rparts, false);
    long r = remote_send(*c, fs.iov(), fs.parts(), fr.iov(), fr.parts(), armed, dl);
    if (r >= 0)
        fr.scatter();
    return r;
}

/* ---- receive ---- */

void fill_info(const Channel& ch, const Msg& m, size_t copied, struct plat_msg_info* info)
{
    if (!info)
        return;
    memset(info, 0, sizeof *info);
    info->nd = m.nd;
    info->srcnd = m.nd ? self_nd() : 0;
    info->pid = m.pid;
    info->tid = m.tid;
    info->chid = ch.chid;
    info->scoid = m.scoid;
    info->coid = m.coid;
    info->msglen = int32_t(copied);
    info->srcmsglen = int32_t(m.total);
    info->dstmsglen = int32_t(m.dst);
    info->priority = int16_t(m.prio);
}

int deliver(Channel& ch, Msg& m, const plat_iov_t* iov, int parts, struct plat_msg_info* info)
{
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
    size_t n = std::min(room, m.total);
    if (m.local)
    {
        // copy part by part from the sender's parts
        size_t done = 0;
        std::unique_ptr<char[]> tmp;
        for (int i = 0; i < m.sparts && done < n; ++i)
        {
            size_t take = std::min(m.siov[i].iov_len, n - done);
            iov_copy_to(iov, parts, done, static_cast<const char*>(m.siov[i].iov_base), take);
            done += take;
        }
    }
    else
        iov_copy_to(iov, parts, 0, m.buf.get(), n);
    m.copied = n;
    fill_info(ch, m, n, info);
    if (info)
        info->order = order;
    return m.rcvid;
}

int do_receive(int chid, const plat_iov_t* iov, int parts, struct plat_msg_info* info, bool pulse_only)
{
    int64_t dl = 0;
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
                uint32_t seen = word->load();
                harvest(ch, true);
                expire_own_timers(ch);
                std::shared_ptr<Msg> m = ch.q.empty() ? nullptr : pick(ch, pulse_only);
                int n = 0;
                if (!m && !ch.destroyed && ch.sock_ready.empty())
                {
                    // The wait ends at the channel's next timer expiry too.
                    const int64_t until = ch.next_due && (!timed || ch.next_due < dl) ? ch.next_due : timed ? dl : 0;
                    ch.wait_due = until;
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
                    sleeping.store(1);
                    if (word->load() == seen)
                    {
                        long r = b ? futex_wait_shared(word, seen, until ? &ts : nullptr)
                                   : syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &ts : nullptr,
                                             nullptr, FUTEX_BITSET_MATCH_ANY);
                        n = (r < 0 && errno == EINTR) ? -1 : 0;
                    }
                    sleeping.store(0);
                    lk.lock();
                    plat_spin_end(&spin);
                    ch.spin = spin;
                    if (expire_own_timers(ch))
                        m = pick(ch, pulse_only);
                }
                ch.reader_in_wait = false;
                ch.wake_pending = false;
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
            ch.reader = false;
            if (got || err)
                break;
        }
        else
        {
            ++ch.waiting;
            if (timed)
                ch.rcv_cv.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dl)));
            else
                ch.rcv_cv.wait(lk);
            --ch.waiting;
        }
    }
    ensure_watch(ch);
    if (result < 0)
        errno = err;
    return result;
}

std::shared_ptr<Msg> find_rcvid(int rcvid, bool take)
{
    std::lock_guard<std::mutex> rl(G->rmu);
    auto f = G->rcv.find(rcvid);
    if (f == G->rcv.end())
        return nullptr;
    return take ? G->rcv_nodes.take_out(G->rcv, f) : f->second;
}

std::shared_ptr<Channel> channel_of_local(const Msg& m);

// A call's use of the parts of a local message still held for its reply,
// under the channel mutex: the completions made under that mutex wait for
// it, and the reply, which takes no lock, waits until the use has ended.
class HeldUse
{
public:
    explicit HeldUse(Msg& m) : m_(m), ch_(channel_of_local(m))
    {
        if (!ch_)
            return;
        lk_ = std::unique_lock<std::mutex>(ch_->mu);
        m.users.fetch_add(1);
        held_ = m.state == M_HELD;
        if (!held_)
            m.users.fetch_sub(1);
    }
    ~HeldUse()
    {
        if (held_)
            m_.users.fetch_sub(1, std::memory_order_release);
    }
    HeldUse(const HeldUse&) = delete;
    HeldUse& operator=(const HeldUse&) = delete;
    // false: the message is gone or answered
    bool held() const { return held_; }

private:
    Msg& m_;
    std::shared_ptr<Channel> ch_; // alive while its mutex is held
    std::unique_lock<std::mutex> lk_;
    bool held_ = false;
};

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
            m.fd = fcntl(pass_fd, F_DUPFD_CLOEXEC, 0);
        }
    }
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
    size_t size = std::min(iov_total(iov, parts), m->dst);
    if (m->local)
        return local_reply(*m, status, err, iov, parts, size, pass_fd);
    m->state = M_DONE;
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
        if (!slot_settle(s, S_TAKEN, S_REPLY))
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
        std::lock_guard<std::mutex> wl(m->link->wmu);
        rc = send_chunked(m->link->fd, h, flat.iov(), flat.parts(), 0, err ? 0 : size, err ? -1 : pass_fd);
    }
    if (rc < 0)
    {
        errno = ESRCH;
        return -1;
    }
    slot_tell_socket(*m);
    return 0;
}

/* ---- timers and events ---- */

// Queues a pulse on a channel of this process (its mutex held). A timer has
// one pulse queued at most; its further expiries count as overruns.
int queue_pulse(Channel& ch, int priority, int code, intptr_t value, const std::shared_ptr<Timer>& timer)
{
    if (ch.destroyed)
    {
        errno = ESRCH;
        return -1;
    }
    if (timer && timer->queued.load())
    {
        timer->overrun.fetch_add(1);
        return 0;
    }
    if (ch.npulses >= PLAT__PULSE_QUEUE_MAX)
    {
        errno = EAGAIN;
        return -1;
    }
    auto p = make_pulse(priority, code, value, scoid_of(ch, self_pid()));
    if (timer)
    {
        p->timer = timer;
        timer->queued = true;
    }
    enqueue(ch, p, false);
    return 0;
}

void count_overruns(Timer& t, uint64_t expirations)
{
    if (expirations > 1)
        t.overrun.fetch_add(int(std::min<uint64_t>(expirations - 1, 1 << 20)));
}

// A time of the timer calls in ns; beyond a century it stays a century,
// which keeps the sums below from overflowing.
int64_t timer_ns(const timespec& ts)
{
    constexpr time_t kCentury = time_t(100) * 365 * 24 * 3600;
    return ts.tv_sec > kCentury ? ts_ns(timespec{kCentury, 0}) : ts_ns(ts);
}

timespec ns_span(int64_t ns)
{
    return timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

// An own timer's time left and period (its channel's mutex held).
itimerspec own_timer_value(const Timer& t)
{
    itimerspec v{};
    if (t.due)
    {
        v.it_value = ns_span(std::max<int64_t>(t.due - now_ns(), 1));
        v.it_interval = ns_span(t.interval);
    }
    return v;
}

int64_t earliest_own_expiry(const Channel& ch)
{
    int64_t next = 0;
    for (const auto& t : ch.timers)
        if (t->due && (!next || t->due < next))
            next = t->due;
    return next;
}

// Delivers the due expiries of the channel's own timers (its mutex held),
// as the pump delivers the other timers'; true when one was due.
bool expire_own_timers(Channel& ch)
{
    if (!ch.next_due)
        return false;
    const int64_t now = now_ns();
    if (now < ch.next_due)
        return false;
    bool fired = false;
    for (auto& t : ch.timers)
    {
        if (!t->due || t->due > now)
            continue;
        uint64_t exp = 1;
        if (t->interval)
        {
            exp += uint64_t(now - t->due) / uint64_t(t->interval);
            t->due += int64_t(exp) * t->interval;
        }
        else
            t->due = 0;
        fired = true;
        count_overruns(*t, exp);
        queue_pulse(ch, t->ev.sigev_priority, t->ev.sigev_code, intptr_t(t->ev.sigev_value.sival_ptr), t);
    }
    ch.next_due = earliest_own_expiry(ch);
    return fired;
}

// Records an own timer's new expiry (its channel's mutex held) and wakes a
// receiver that sleeps past it.
void own_timer_set(Channel& ch, const std::shared_ptr<Timer>& t, int64_t due, int64_t interval)
{
    if (!t->listed)
    {
        ch.timers.push_back(t);
        t->listed = true;
    }
    const int64_t old = t->due;
    t->due = due;
    t->interval = due ? interval : 0;
    if (due && (!ch.next_due || due < ch.next_due))
    {
        ch.next_due = due;
        if (ch.reader_in_wait && (!ch.wait_due || due < ch.wait_due))
            wake_reader(ch);
    }
    else if (old && old == ch.next_due)
        ch.next_due = earliest_own_expiry(ch);
}

void own_timer_drop(Channel& ch, const std::shared_ptr<Timer>& t)
{
    ch.timers.erase(std::remove(ch.timers.begin(), ch.timers.end(), t), ch.timers.end());
    t->listed = false;
    t->due = 0;
    ch.next_due = earliest_own_expiry(ch);
}

int send_pulse_impl(int coid, int priority, int code, intptr_t value, const std::shared_ptr<Timer>& timer)
{
    auto c = find_conn(coid);
    if (!c)
    {
        errno = EBADF;
        return -1;
    }
    if (code < -128 || code > 127)
    {
        errno = EINVAL;
        return -1;
    }
    if (c->lch)
    {
        std::lock_guard<std::mutex> lk(c->lch->mu);
        return queue_pulse(*c->lch, priority, code, value, timer);
    }
    {
        std::lock_guard<std::mutex> l(c->rch->mu);
        if (c->rch->dead)
        {
            errno = ESRCH;
            return -1;
        }
    }
    TUse use;
    if (thread_link(*c, use) < 0)
        return -1;
    TLink* tl = use.l.get();
    Hdr h{};
    h.kind = F_PULSE;
    h.coid = coid;
    h.prio = priority;
    h.code = code;
    h.value = int64_t(value);
    if (send_frame(tl->fd, &h, nullptr, 0, MSG_DONTWAIT) < 0)
    {
        if (errno == EAGAIN)
            return -1;
        tl->dead = true;
        errno = ESRCH;
        return -1;
    }
    ring_bell(tl->bell, tl->mark, true);
    return 0;
}

void deliver_event_local(const plat_sigevent& ev)
{
    if (ev.sigev_notify == PLAT_SIGEV_PULSE)
        send_pulse_impl(ev.sigev_coid, ev.sigev_priority, ev.sigev_code, intptr_t(ev.sigev_value.sival_ptr), nullptr);
    else if (ev.sigev_notify == PLAT_SIGEV_SIGNAL)
    {
        union sigval v = ev.sigev_value;
        sigqueue(self_pid(), ev.sigev_signo, v);
    }
}

// Hands a timer to the pump; G->mu held.
bool pump_timer(const std::shared_ptr<Timer>& t)
{
    auto it = std::make_shared<Item>();
    it->kind = I_TIMER;
    it->fd = t->tfd;
    it->tm = t;
    t->pump_id = pump_add(it, EPOLLIN);
    return t->pump_id != 0;
}

void deliver_timer(Timer& t, uint64_t exp)
{
    count_overruns(t, exp);
    if (t.ev.sigev_notify == PLAT_SIGEV_PULSE)
    {
        std::shared_ptr<Timer> tp;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->timers.find(t.id);
            if (f != G->timers.end())
                tp = f->second;
        }
        if (tp)
            send_pulse_impl(t.ev.sigev_coid, t.ev.sigev_priority, t.ev.sigev_code, intptr_t(t.ev.sigev_value.sival_ptr),
                            tp);
    }
    else
        deliver_event_local(t.ev);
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

namespace plat_k
{
namespace
{
std::shared_ptr<Channel> channel_of_local(const Msg& m)
{
    return m.wch.lock();
}
} // namespace
} // namespace plat_k

extern "C"
{

    int plat_channel_create(unsigned flags)
    {
        std::lock_guard<std::mutex> l(G->mu);
        if (ensure_started_locked() < 0)
            return -1;
        auto ch = std::make_shared<Channel>();
        ch->flags = flags;
        while (G->channels.count(G->next_chid))
            G->next_chid = G->next_chid >= 0x3fffffff ? 1 : G->next_chid + 1;
        ch->chid = G->next_chid++;
        G->channels[ch->chid] = ch;
        return ch->chid;
    }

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
            ch = f->second;
            G->channels.erase(f);
            tables_changed();
        }
        std::vector<std::shared_ptr<Scoid>> scs;
        {
            std::lock_guard<std::mutex> lk(ch->mu);
            ch->destroyed = true;
            for (auto& e : ch->q)
            {
                auto m = e.second;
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
                    bool mine = m->local ? (channel_of_local(*m) == ch) : (m->link && ch->links.count(m->link->id));
                    if (mine)
                    {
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
                    slot_settle(l.second->slot, S_POSTED, S_DEAD);
                    slot_settle(l.second->slot, S_TAKEN, S_DEAD);
                }
                shutdown(l.second->fd, SHUT_RDWR);
            }
            ch->links.clear();
            ch->by_mark.clear();
            ch->sock_ready.clear();
            for (auto& s : ch->scoids)
                scs.push_back(s.second);
            ch->scoids.clear();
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
            std::lock_guard<std::mutex> pl(G->pmu);
            for (auto& it : G->items)
                if ((it.second->kind == I_SRV_SCOID || it.second->kind == I_SRV_PLAIN) && it.second->ch == ch)
                    drop.push_back(it.first);
        }
        for (auto id : drop)
            pump_remove(id);
        {
            std::lock_guard<std::mutex> rl(G->rmu);
            for (auto& s : scs)
                G->scoids.erase(s->id);
        }
        return 0;
    }

    int plat_connect_attach(uint32_t nd, pid_t pid, int chid, unsigned index, int flags)
    {
        (void)flags; // every platform fd is close-on-exec
        uint32_t self = self_nd();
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
            c->fdconn = !side;
            c->lch = f->second;
            {
                std::lock_guard<std::mutex> lk(c->lch->mu);
                auto found = c->lch->scoids.find(pid);
                if (found == c->lch->scoids.end())
                {
                    auto sc = std::make_shared<Scoid>();
                    sc->pid = pid;
                    sc->uid = getuid();
                    sc->gid = getgid();
                    sc->ch = c->lch;
                    std::lock_guard<std::mutex> rl(G->rmu);
                    sc->id = scoid_alloc_locked(sc);
                    if (!sc->id)
                    {
                        // Every server connection id is taken: nothing of this attach stays.
                        if (!side)
                            close_fd(coid);
                        errno = EAGAIN;
                        return -1;
                    }
                    found = c->lch->scoids.emplace(pid, sc).first;
                }
                ++found->second->ncoids;
            }
            G->conns[coid] = c;
            tables_changed();
            return coid;
        }
        std::shared_ptr<RChan> rc;
        bool fresh = false;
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
                rc->chid = chid;
                rc->nd = target;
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
            bool last = false;
            {
                std::lock_guard<std::mutex> l(G->mu);
                if (--rc->ncoids <= 0)
                {
                    auto f = G->rchans.find(std::make_pair(pid, chid));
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
            std::unique_lock<std::mutex> hl(rc->hello_mu);
            if (rc->hello_failed)
            {
                hl.unlock();
                unref();
                errno = ESRCH;
                return -1;
            }
        }
        std::lock_guard<std::mutex> rq(rc->req_mu);
        Hdr a;
        if (fresh)
        {
            if (wait_answer(*rc, &a) < 0 || a.kind != F_HELLO_OK)
            {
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
        c->rch = rc;
        G->conns[coid] = c;
        tables_changed();
        return coid;
    }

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
            if (c->fdconn)
                close_fd(coid);
        }
        if (c->lch)
        {
            Channel& ch = *c->lch;
            std::lock_guard<std::mutex> lk(ch.mu);
            auto f = ch.scoids.find(self_pid());
            if (f != ch.scoids.end())
            {
                auto sc = f->second;
                if (--sc->ncoids <= 0)
                {
                    if ((ch.flags & PLAT_NTO_CHF_DISCONNECT) && !ch.destroyed)
                        enqueue(ch, make_pulse(255, PLAT_PULSE_CODE_DISCONNECT, sc->id, sc->id), false);
                    ch.scoids.erase(f);
                    std::lock_guard<std::mutex> rl(G->rmu);
                    G->scoids.erase(sc->id);
                }
            }
            return 0;
        }
        auto rc = c->rch;
        std::lock_guard<std::mutex> rq(rc->req_mu);
        Hdr h{};
        h.kind = F_DETACH;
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

    void plat__slot_fault(int what)
    {
        t_slot_fault = what;
    }

    int plat_spin_us(void)
    {
        return spin_us();
    }

    int64_t plat_spin_begin(plat_spinner_t* s)
    {
        const int us = spin_us();
        const int64_t now = now_ns();
        s->start_ns = now;
        if (us <= 0)
            return 0;
        const int64_t base = int64_t(us) * 1000;
        const bool trying = s->misses >= kSpinStop;
        if (trying)
        {
            const uint32_t period = uint32_t(now / (base * kSpinPeriod));
            if (period != s->period)
            {
                s->period = period;
                s->probes = kSpinProbes;
            }
            if (s->probes == 0)
                return 0;
            --s->probes;
        }
        ++t_spins;
        // a try asks only whether the waits have become short
        if (trying)
            return now + base;
        // Waits that regularly outlast the base spin (a request's whole
        // chain behind it) are spun through too, up to the longest a spin
        // can catch: a sleep there costs a wake on a halted CPU.
        const int64_t reach = int64_t(s->reach_ns) + s->reach_ns / 4;
        return now + std::max(base, std::min(reach, kSpinReachNs));
    }

    void plat_spin_end(plat_spinner_t* s)
    {
        const int us = spin_us();
        if (us <= 0)
            return;
        // Also a wait slept through counts as short.
        const int64_t now = now_ns();
        const bool spinning = s->misses < kSpinStop;
        const int64_t wait = now - s->start_ns;
        s->reach_ns -= s->reach_ns / 16;
        if (wait <= int64_t(us) * 1000 * kSpinLong)
        {
            s->misses -= s->misses / 4;
            if (wait > int64_t(s->reach_ns) && wait <= kSpinReachNs)
                s->reach_ns = uint32_t(wait);
        }
        else
            s->misses += (1024 - s->misses + 3) / 4;
        if (spinning && s->misses >= kSpinStop)
        {
            // the tries begin with the next period
            s->period = uint32_t(now / (int64_t(us) * 1000 * kSpinPeriod));
            s->probes = 0;
        }
    }

    void plat_spin_mark(int32_t* place)
    {
        // Written only when it moves: the place often shares its cache line
        // with the word a spinning waiter reads.
        const int32_t cpu = sched_getcpu() + 1;
        if (__atomic_load_n(place, __ATOMIC_RELAXED) != cpu)
            __atomic_store_n(place, cpu, __ATOMIC_RELAXED);
    }

    int64_t plat_spin_begin_near(plat_spinner_t* s, const int32_t* place)
    {
        const int32_t waker = __atomic_load_n(place, __ATOMIC_RELAXED);
        if (waker > 0 && waker == sched_getcpu() + 1 && spin_us() > 0)
        {
            s->start_ns = now_ns();
            ++t_spins_held;
            return 0;
        }
        return plat_spin_begin(s);
    }

    int plat_spin_until(int64_t end, int (*done)(void*), void* arg)
    {
        if (end == 0)
            return 0;
        int64_t yield_at = 0;
        for (;;)
        {
            if (done(arg))
                return 1;
            if (!spin_step(end, yield_at))
                return 0;
        }
    }

    void plat__spin_counts(uint64_t* spun, uint64_t* held)
    {
        *spun = t_spins;
        *held = t_spins_held;
    }

    int plat__spin_us(int us)
    {
        const int before = spin_us();
        g_spin_us.store(us < 0 ? -1 : std::min(us, kSpinMaxUs));
        return before;
    }

    int plat__channel_slots(int chid)
    {
        return under_channel(chid,
                             [](Channel& ch)
                             {
                                 int n = 0;
                                 for (auto& e : ch.links)
                                     if (e.second->slot && e.second->slot->state.load() == S_POSTED)
                                         ++n;
                                 return n;
                             });
    }

    int plat__set_scoid_limit(int limit)
    {
        std::lock_guard<std::mutex> rl(G->rmu);
        const int before = G->scoid_max;
        if (limit > 0 && limit <= 32767)
            G->scoid_max = limit;
        return before;
    }

    int plat__is_connection(int coid)
    {
        std::lock_guard<std::mutex> l(G->mu);
        return G->conns.count(coid) ? 1 : 0;
    }

    int plat_connect_client_info(int scoid, struct plat_client_info* info, int ngroups)
    {
        (void)ngroups;
        std::lock_guard<std::mutex> rl(G->rmu);
        auto f = G->scoids.find(scoid);
        if (f == G->scoids.end() || !f->second->alive)
        {
            errno = ESRCH;
            return -1;
        }
        if (info)
        {
            memset(info, 0, sizeof *info);
            info->nd = f->second->nd;
            info->pid = f->second->pid;
            info->uid = f->second->uid;
            info->gid = f->second->gid;
        }
        return 0;
    }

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
            info->nd = c->nd == self_nd() ? 0 : c->nd;
            info->pid = c->pid;
            info->chid = c->chid;
            info->scoid = c->rch ? c->rch->scoid : 0;
            info->coid = coid;
        }
        return coid;
    }

    long plat_msg_send(int coid, const void* smsg, size_t sbytes, void* rmsg, size_t rbytes)
    {
        plat_iov_t s, r;
        PLAT_SETIOV(&s, smsg, sbytes);
        PLAT_SETIOV(&r, rmsg, rbytes);
        return do_send(coid, &s, 1, &r, 1);
    }

    long plat_msg_sendv(int coid, const plat_iov_t* siov, int sparts, const plat_iov_t* riov, int rparts)
    {
        return do_send(coid, siov, sparts, riov, rparts);
    }

    long plat_msg_sendvs(int coid, const plat_iov_t* siov, int sparts, void* rmsg, size_t rbytes)
    {
        plat_iov_t r;
        PLAT_SETIOV(&r, rmsg, rbytes);
        return do_send(coid, siov, sparts, &r, 1);
    }

    long plat_msg_sendsv(int coid, const void* smsg, size_t sbytes, const plat_iov_t* riov, int rparts)
    {
        plat_iov_t s;
        PLAT_SETIOV(&s, smsg, sbytes);
        return do_send(coid, &s, 1, riov, rparts);
    }

    int plat_msg_receive(int chid, void* msg, size_t bytes, struct plat_msg_info* info)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, bytes);
        return do_receive(chid, &v, 1, info, false);
    }

    int plat_msg_receivev(int chid, const plat_iov_t* iov, int parts, struct plat_msg_info* info)
    {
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

    int plat__msg_reply_fd(int rcvid, long status, const void* msg, size_t size, int fd)
    {
        plat_iov_t v;
        PLAT_SETIOV(&v, msg, size);
        return do_reply(rcvid, status, 0, &v, 1, fd);
    }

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
        if (offset >= m->total)
            return 0;
        size_t n = std::min(iov_total(iov, parts), m->total - offset);
        if (!m->local)
        {
            iov_copy_to(iov, parts, 0, m->buf.get() + offset, n);
            return long(n);
        }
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
        h.dst = uint32_t(offset);
        h.total = uint32_t(n);
        Flat flat(iov, parts, true);
        iov = flat.iov();
        parts = flat.parts();
        {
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
                if (auto ch = channel_of_local(*m))
                    info->chid = ch->chid;
            }
        }
        return 0;
    }

    int plat_msg_send_pulse(int coid, int priority, int code, intptr_t value)
    {
        return send_pulse_impl(coid, priority, code, value, nullptr);
    }

    int plat_msg_deliver_event(int rcvid, const struct plat_sigevent* event)
    {
        if (!event || rcvid <= 0)
        {
            errno = EINVAL;
            return -1;
        }
        std::shared_ptr<Scoid> sc;
        {
            std::lock_guard<std::mutex> rl(G->rmu);
            auto f = G->scoids.find(rcvid >> 16);
            if (f != G->scoids.end() && f->second->alive)
                sc = f->second;
        }
        if (!sc)
        {
            errno = ESRCH;
            return -1;
        }
        switch (event->sigev_notify)
        {
        case PLAT_SIGEV_SIGNAL:
        {
            union sigval v = event->sigev_value;
            if (sigqueue(sc->pid, event->sigev_signo, v) < 0)
                return -1;
            return 0;
        }
        case PLAT_SIGEV_PULSE:
        {
            if (sc->pid == self_pid() || !sc->link)
            {
                deliver_event_local(*event);
                return 0;
            }
            // the client's own connection sigev_coid, served by its pump
            int fd = -1;
            {
                std::lock_guard<std::mutex> pl(G->pmu);
                for (auto& it : G->items)
                    if (it.second->kind == I_SRV_SCOID && it.second->sc == sc)
                        fd = it.second->fd;
            }
            if (fd < 0)
            {
                errno = ESRCH;
                return -1;
            }
            Hdr h{};
            h.kind = F_EVENT;
            h.coid = event->sigev_coid;
            h.prio = event->sigev_priority;
            h.code = event->sigev_code;
            h.value = int64_t(intptr_t(event->sigev_value.sival_ptr));
            if (send_frame(fd, &h, nullptr, 0, MSG_DONTWAIT) < 0)
            {
                if (errno != EAGAIN)
                    errno = ESRCH;
                return -1;
            }
            return 0;
        }
        case PLAT_SIGEV_NONE:
        case PLAT_SIGEV_UNBLOCK:
            return 0;
        default:
            errno = EINVAL;
            return -1;
        }
    }

    int plat__deliver_local_event(const struct plat_sigevent* ev)
    {
        if (!ev)
        {
            errno = EINVAL;
            return -1;
        }
        deliver_event_local(*ev);
        return 0;
    }

    /* ---- timers ---- */

    int plat_timer_create(clockid_t clock, const struct plat_sigevent* event)
    {
        if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> l(G->mu);
        if (ensure_started_locked() < 0)
            return -1;
        auto t = std::make_shared<Timer>();
        t->tfd = timerfd_create(clock, TFD_CLOEXEC | TFD_NONBLOCK);
        if (t->tfd < 0)
            return -1;
        fd_track(t->tfd);
        if (event)
            t->ev = *event;
        else
            PLAT_SIGEV_SIGNAL_INIT(&t->ev, SIGALRM);
        while (G->timers.count(G->next_timer))
            ++G->next_timer;
        t->id = G->next_timer++;
        // Pulses to a channel of this process: its receivers expire the
        // timer (the realtime clock can be set, so the pump keeps those).
        auto c = t->ev.sigev_notify == PLAT_SIGEV_PULSE && clock == CLOCK_MONOTONIC ? G->conns.find(t->ev.sigev_coid)
                                                                                    : G->conns.end();
        if (c != G->conns.end() && c->second->lch)
            t->own = c->second->lch;
        else if (!pump_timer(t))
            return -1;
        G->timers[t->id] = t;
        return t->id;
    }

    // The timer, and its channel while its pulses go to one of this
    // process; one whose connection went to another channel or away goes to
    // the pump.
    static std::shared_ptr<Timer> find_timer(int id, std::shared_ptr<Channel>* own = nullptr)
    {
        std::shared_ptr<Timer> t;
        std::shared_ptr<Channel> gone;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->timers.find(id);
            if (f == G->timers.end())
                return nullptr;
            t = f->second;
            if (!own || t->pump_id)
                return t;
            auto ch = t->own.lock();
            auto c = G->conns.find(t->ev.sigev_coid);
            if (ch && c != G->conns.end() && c->second->lch == ch)
            {
                *own = ch;
                return t;
            }
            t->own.reset();
            if (!pump_timer(t))
                return t;
            gone = ch;
        }
        // Nobody else expires it now: its channel is gone or lets go of it.
        std::unique_lock<std::mutex> lk;
        if (gone)
            lk = std::unique_lock<std::mutex>(gone->mu);
        const itimerspec left = own_timer_value(*t);
        if (gone)
            own_timer_drop(*gone, t);
        timerfd_settime(t->tfd, 0, &left, nullptr);
        return t;
    }

    int plat_timer_settime(int id, int flags, const struct itimerspec* value, struct itimerspec* ovalue)
    {
        std::shared_ptr<Channel> ch;
        auto t = find_timer(id, &ch);
        if (!t)
        {
            errno = EINVAL;
            return -1;
        }
        if (!value)
        {
            errno = EINVAL;
            return -1;
        }
        int tf = (unsigned(flags) & PLAT_TIMER_ABSTIME) || (flags & TIMER_ABSTIME) ? TFD_TIMER_ABSTIME : 0;
        if (!ch)
            return timerfd_settime(t->tfd, tf, value, ovalue);
        // The checks of timerfd_settime.
        for (const timespec& ts : {value->it_value, value->it_interval})
            if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
            {
                errno = EINVAL;
                return -1;
            }
        std::lock_guard<std::mutex> lk(ch->mu);
        // An expiry before this one is delivered first, as the pump would have.
        expire_own_timers(*ch);
        if (ovalue)
            *ovalue = own_timer_value(*t);
        const int64_t v = timer_ns(value->it_value);
        const int64_t due = !v ? 0 : tf ? v : now_ns() + v;
        own_timer_set(*ch, t, due, timer_ns(value->it_interval));
        return 0;
    }

    int plat_timer_gettime(int id, struct itimerspec* value)
    {
        std::shared_ptr<Channel> ch;
        auto t = find_timer(id, &ch);
        if (!t)
        {
            errno = EINVAL;
            return -1;
        }
        if (!ch)
            return timerfd_gettime(t->tfd, value);
        if (!value)
        {
            errno = EFAULT;
            return -1;
        }
        std::lock_guard<std::mutex> lk(ch->mu);
        *value = own_timer_value(*t);
        return 0;
    }

    int plat_timer_getoverrun(int id)
    {
        std::shared_ptr<Channel> ch;
        auto t = find_timer(id, &ch);
        if (!t)
        {
            errno = EINVAL;
            return -1;
        }
        if (ch)
        {
            std::lock_guard<std::mutex> lk(ch->mu);
            expire_own_timers(*ch);
        }
        return t->overrun.exchange(0);
    }

    int plat_timer_delete(int id)
    {
        std::shared_ptr<Timer> t;
        std::shared_ptr<Channel> ch;
        {
            std::lock_guard<std::mutex> l(G->mu);
            auto f = G->timers.find(id);
            if (f == G->timers.end())
            {
                errno = EINVAL;
                return -1;
            }
            t = f->second;
            G->timers.erase(f);
            ch = t->own.lock();
        }
        if (ch)
        {
            // An expiry before the delete is queued, as the pump would have.
            std::lock_guard<std::mutex> lk(ch->mu);
            expire_own_timers(*ch);
            own_timer_drop(*ch, t);
        }
        itimerspec off{};
        timerfd_settime(t->tfd, 0, &off, nullptr);
        if (t->pump_id)
            pump_remove(t->pump_id); // queued pulses stay; callers ignore stale ones
        return 0;
    }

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
