#pragma once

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

// Nothing of this leaves the library.
#pragma GCC visibility push(hidden)

namespace plat_k
{

constexpr int kFdTrack = 65536;

inline int close_fd(int fd)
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

// How a sender sleeps on its slot: on the state word, or (its signals held)
// in a poll of the link's wake socket, which the settler then sends a byte.
constexpr uint32_t kSlotFutex = 1, kSlotPoll = 2;

struct SlotHdr
{
    std::atomic<uint32_t> state;  // the sender's futex word
    std::atomic<uint32_t> waiter; // the sender sleeps: kSlotFutex on state, or kSlotPoll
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

inline char* slot_data(SlotHdr* s)
{
    return reinterpret_cast<char*>(s);
}

inline void futex_wake_shared(std::atomic<uint32_t>* w, int n)
{
    syscall(SYS_futex, w, FUTEX_WAKE, n, nullptr, nullptr, 0);
}

// Waits while *w == v, until the absolute CLOCK_MONOTONIC deadline when given.
inline long futex_wait_shared(std::atomic<uint32_t>* w, uint32_t v, const timespec* deadline)
{
    return syscall(SYS_futex, w, FUTEX_WAIT_BITSET, v, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A waiter keeps the share of its recent spins that its event outlasted
// (of 1024, each spin weighing a quarter) and sleeps at once while that
// share is kSpinStop or more, after a run of about eight: a spin pays only
// where it catches the event, and on busy CPUs a spinner keeps the CPU from
// the thread it waits for. A wait that did not spin counts as caught when it
// was within a spin (a spin would have caught it), else neither way. It
// tries again with the first kSpinProbes
// waits of each period of kSpinPeriod spins on the monotonic clock: the
// waiters of one exchange (a chain of threads in several processes, each
// waiting for the one before) try in the same period, so that they can find
// back to a chain in which all spin. A spin caught its event when the wait
// ended within kSpinCaughtNs of the spin's end (the last look before the
// sleep).
constexpr uint32_t kSpinStop = 896;
constexpr int64_t kSpinLong = 8;
constexpr uint32_t kSpinProbes = 8;
constexpr int64_t kSpinPeriod = 1024;
constexpr int64_t kSpinCaughtNs = 5000;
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

// The signals a thread takes are held in a send from the post until its
// outcome: one handled in the spin or on the way to a futex sleep would leave
// that sleep waiting for a reply that may never come, where one handled in
// the sleep ends the send with EINTR. While held, the send sleeps in sleep(),
// which lets them in only where it can tell which came.
class SpinSignals
{
public:
    SpinSignals() = default;
    SpinSignals(const SpinSignals&) = delete;
    SpinSignals& operator=(const SpinSignals&) = delete;
    ~SpinSignals() { release(); }
    void hold();
    // Holds them when the send spins and a caught handler without
    // SA_RESTART exists in the process: only such a handler, run in the
    // spin, would leave the sleep after it waiting.
    void hold_for_spin();
    bool held() const { return held_; }
    // Lets them in (their handlers run now); true when one came meanwhile
    // whose handler would have ended a sleep (caught, without SA_RESTART).
    bool release();
    // Held: waits until fd is readable, the CLOCK_MONOTONIC deadline in ns
    // (0 none) passes, or a signal the thread takes comes; the handlers of
    // those that came have run when it returns. 1: look again (fd readable,
    // or signals that would not have ended a futex sleep); 0: the deadline
    // passed; -1/EINTR: one that would have (first those of the spin by
    // release()'s rule, then, in a timed sleep, any caught one too).
    int sleep(int fd, int64_t deadline);

private:
    sigset_t old_;
    sigset_t taken_; // held here, taken outside: those the sleep watches
    int sigfd_ = -1; // readable while one of them is pending
    bool held_ = false;
    bool slept_ = false;
};

// A disposition of a signal changed (the platform's own set-up and the
// interposed sigaction and signal call it).
void signals_changed();

// Reads what a wake fd (an eventfd, or a link's wake socket) holds, without
// blocking; false once its writing end is gone.
bool wake_drain(int fd);

int shm_make(const char* name, size_t n, void** map);

// Maps a peer's shared-memory file that must be of n bytes and unable to
// shrink (a shrunk mapping would fault this process); nullptr otherwise.
inline void* shm_map_peer(int fd, size_t n)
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
inline void ring_bell(Bell* b, int idx, bool sock)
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

// A slot's word moves from a waiting state to v; false when it was not
// waiting. wake: the link's wake socket, on the server's side.
inline bool slot_settle(SlotHdr* s, uint32_t from, uint32_t v, int wake)
{
    plat_spin_mark(&s->cpu);
    uint32_t e = from;
    if (!s->state.compare_exchange_strong(e, v))
        return false;
    const uint32_t w = s->waiter.load();
    const char b = 0;
    if (w == kSlotFutex)
        futex_wake_shared(&s->state, 1);
    else if (w == kSlotPoll && wake >= 0) // a full socket is readable already
        send(wake, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    return true;
}

extern thread_local int t_slot_fault;

inline size_t iov_total(const plat_iov_t* iov, int parts)
{
    size_t n = 0;
    for (int i = 0; i < parts; ++i)
        n += iov[i].iov_len;
    return n;
}

int iov_slice(const plat_iov_t* iov, int parts, size_t offset, size_t len, struct iovec* out, int max);

size_t iov_copy_to(const plat_iov_t* iov, int parts, size_t offset, const char* src, size_t len);

size_t iov_copy_from(char* dst, const plat_iov_t* iov, int parts, size_t offset, size_t len);

// Passes pass_fd, and pass_fd2 beside it, when given.
ssize_t send_frame(int fd, const Hdr* h, const struct iovec* data, int nd, int flags, int pass_fd = -1,
                   int pass_fd2 = -1);

struct Bell;
inline void ring_bell(Bell* b, int idx, bool sock);

int send_raw(int fd, const plat_iov_t* iov, int parts, size_t offset, size_t len, Bell* b = nullptr, int mark = -1);

int send_chunked(int fd, Hdr h, const plat_iov_t* iov, int parts, size_t offset, size_t total, int pass_fd = -1,
                 Bell* b = nullptr, int mark = -1);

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
extern ChunkPool* g_chunks;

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

Buf chunk_buf();

inline Buf plain_buf(size_t n)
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
// through kSenderAsleep when the sender sleeps on it, or kSenderPolls when it
// sleeps on its eventfd with its signals held: only then does its wake need
// the kernel.
constexpr uint32_t kSenderWaiting = 0, kSenderWoken = 1, kSenderAsleep = 2, kSenderPolls = 3;

// A message's eventfd for those sleeps, made with the first: it goes with
// the message, which its completer holds while it writes it.
struct WakeFd
{
    int fd = -1;
    unsigned gen = 0;
    WakeFd() = default;
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd();
    bool open(); // false when none can be had
};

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
    WakeFd poller;                              // its eventfd, opened before kSenderPolls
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
    int wake = -1;                // with the slot: the client's wake socket
    uint32_t gen = 0;
    int mark = -1;        // index in the channel's doorbell
    uint64_t pump_id = 0; // a link without a slot: its pump item
    ~Link()
    {
        close_fd(fd);
        close_fd(wake);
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
    // The server process itself, taken as it took the link: its pid alone
    // may name another process once it ended. Without a pidfd, its start
    // time (clock ticks; 0 unknown).
    int pidfd = -1;
    unsigned long long start = 0;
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
    ~RChan()
    {
        close_fd(fd);
        close_fd(pidfd);
    }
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

extern Globals* G;

// A free server connection id, taken for sc; 0 when all are in use. G->rmu held.
inline int scoid_alloc_locked(const std::shared_ptr<Scoid>& sc)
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
    // With the slot: the socket the server wakes a sender on that sleeps with
    // its signals held. Closed with fd; wake_mu keeps it while another
    // thread shuts it to wake that sender.
    int wake = -1;
    unsigned wake_gen = 0;
    std::mutex wake_mu;
    ~TLink()
    {
        if (slot)
            munmap(slot, kSlotBytes);
        if (bell)
            munmap(bell, kBellBytes);
        if (wake_gen == g_generation.load())
            close_fd(wake); // a forked child's was closed by the fork handler
    }
};

// Closes the link's wake socket (l.mu held), or shuts it: a sender asleep on
// it wakes.
inline void tlink_end_wake(TLink& l, bool close)
{
    std::lock_guard<std::mutex> g(l.wake_mu);
    if (l.wake >= 0 && !close)
        shutdown(l.wake, SHUT_RD);
    else if (l.wake >= 0)
    {
        close_fd(l.wake);
        l.wake = -1;
    }
}

inline void tlink_close(TLink& l)
{
    std::lock_guard<std::mutex> g(l.mu);
    if (l.fd < 0)
        return;
    close_fd(l.fd);
    l.fd = -1;
    tlink_end_wake(l, true);
    ring_bell(l.bell, l.mark, true); // the server reads the end of the link
}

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

void rchan_finish(RChan& rc);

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
extern thread_local TState t_state;

inline TState& tstate()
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

inline void drop_pending_fd()
{
    TState& t = tstate();
    if (t.pending_fd >= 0)
    {
        close_fd(t.pending_fd);
        t.pending_fd = -1;
    }
}

inline std::string sock_name(const std::string& wid, pid_t pid)
{
    return "plat." + wid + ".p" + std::to_string(pid);
}

inline socklen_t make_addr(sockaddr_un* a, const std::string& name)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    size_t n = std::min(name.size(), sizeof(a->sun_path) - 2);
    memcpy(a->sun_path + 1, name.data(), n);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
}

inline int64_t ms_left(int64_t deadline)
{
    int64_t l = deadline - now_ns();
    return l <= 0 ? 0 : l;
}

int ensure_started_locked();

uint64_t pump_add(std::shared_ptr<Item> it, uint32_t events);

void pump_remove(uint64_t id);

/* ---- channel queue (channel mutex held) ---- */

inline void futex_wake_all(std::atomic<uint32_t>* w)
{
    syscall(SYS_futex, w, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

int begin_wake(Channel& ch);

// A reader still spinning sees the word move without a wake.
inline void finish_wake(Channel& ch, int how)
{
    if (how == 1 && ch.bell->sleeping.load())
        futex_wake_shared(&ch.bell->ring, INT32_MAX);
    else if (how == 2 && ch.fsleeping.load())
        futex_wake_all(&ch.fwake);
}

inline void wake_reader(Channel& ch)
{
    finish_wake(ch, begin_wake(ch));
}

bool expire_own_timers(Channel& ch);

void enqueue(Channel& ch, const std::shared_ptr<Msg>& m, bool from_reader);

inline std::shared_ptr<Msg> make_pulse(int prio, int code, intptr_t value, int scoid)
{
    auto p = std::make_shared<Msg>();
    p->pulse = true;
    p->prio = std::max(0, std::min(255, prio));
    p->code = code;
    p->value = value;
    p->scoid = scoid;
    return p;
}

inline void wake_sender(Msg& m)
{
    const uint32_t was = m.wake.exchange(kSenderWoken, std::memory_order_acq_rel);
    if (was == kSenderAsleep)
        syscall(SYS_futex, &m.wake, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    else if (was == kSenderPolls)
    {
        const uint64_t one = 1;
        // full only after 2^64 - 2 writes nobody read
        (void)!write(m.poller.fd, &one, sizeof one);
    }
}

// Completes a local sender's wait: under the channel mutex, or by the one
// reply that took the message. The outcome is written before done and the
// word say so.
inline void local_complete(Msg& m, long status, int err)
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
inline void slot_tell_socket(Msg& m)
{
    if (!m.slot || !m.link || m.sock_told.exchange(true))
        return;
    slot_settle(m.link->slot, S_TAKEN, S_SOCKET, m.link->wake);
}

void fail_msg(Channel& ch, const std::shared_ptr<Msg>& m, int err);

std::shared_ptr<Msg> pick(Channel& ch, bool pulse_only);

inline int scoid_of(Channel& ch, pid_t pid)
{
    auto f = ch.scoids.find(pid);
    return f == ch.scoids.end() ? 0 : f->second->id;
}

void handle_unblock(Channel& ch, const std::shared_ptr<Msg>& m, int reason, unsigned states, bool from_reader);

void drop_link(Channel& ch, const std::shared_ptr<Link>& l);

bool read_link(Channel& ch, const std::shared_ptr<Link>& lp, int max, bool from_reader, bool* drained = nullptr);

bool take_slot(Channel& ch, const std::shared_ptr<Link>& lp, bool from_reader);

void harvest(Channel& ch, bool from_reader);

// A channel's links need no watcher while no receiver is there: messages and
// pulses wait in the sockets until a receiver reads them, and unblock
// requests come by the scoid links, which the pump serves.
inline void ensure_watch(Channel& ch)
{
    if (!ch.reader && !ch.destroyed && ch.waiting > 0)
        ch.rcv_cv.notify_one();
}

// A thread's lookups are destroyed before the exit handlers and static
// destructors of the process run, which may still call the platform: from
// then on the thread looks up in the tables alone.
inline thread_local bool t_lookups_gone = false;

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
    ~LastLookup() { t_lookups_gone = true; }
};

template <class T>
std::shared_ptr<T> look_up(LastLookup<T>& last, const std::unordered_map<int, std::shared_ptr<T>>& table, int id)
{
    const uint64_t gen = G->tables_gen.load(std::memory_order_acquire);
    const bool cached = !t_lookups_gone;
    if (cached && last.g == G && last.gen == gen && last.id == id)
        if (auto t = last.found.lock())
            return t;
    std::lock_guard<std::mutex> l(G->mu);
    auto f = table.find(id);
    if (f == table.end())
        return nullptr;
    if (!cached)
        return f->second;
    last.g = G;
    last.gen = G->tables_gen.load(std::memory_order_relaxed);
    last.id = id;
    last.found = f->second;
    return f->second;
}

inline std::shared_ptr<Channel> find_channel(int chid)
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

inline std::shared_ptr<Conn> find_conn(int coid)
{
    static thread_local LastLookup<Conn> last;
    return look_up(last, G->conns, coid);
}

/* ---- pump items ---- */

inline void deliver_event_local(const plat_sigevent& ev);

void deliver_timer(Timer& t, uint64_t expirations);

inline int wait_answer(RChan& rc, Hdr* out)
{
    std::unique_lock<std::mutex> l(rc.mu);
    rc.cv.wait(l, [&] { return !rc.answers.empty() || rc.dead; });
    if (rc.answers.empty())
        return -1;
    *out = rc.answers.front();
    rc.answers.erase(rc.answers.begin());
    return 0;
}

int connect_sock(pid_t pid, const std::string& wid);

int send_hello(int fd, uint32_t kind, int chid, uint32_t target, int pass_fd = -1, int pass_fd2 = -1);

int thread_link(const Conn& c, TUse& u);

inline std::shared_ptr<Channel> channel_of_local(const Msg& m);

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

int queue_pulse(Channel& ch, int priority, int code, intptr_t value, const std::shared_ptr<Timer>& timer);

bool expire_own_timers(Channel& ch);

int send_pulse_impl(int coid, int priority, int code, intptr_t value, const std::shared_ptr<Timer>& timer);

inline void deliver_event_local(const plat_sigevent& ev)
{
    if (ev.sigev_notify == PLAT_SIGEV_PULSE)
        send_pulse_impl(ev.sigev_coid, ev.sigev_priority, ev.sigev_code, intptr_t(ev.sigev_value.sival_ptr), nullptr);
    else if (ev.sigev_notify == PLAT_SIGEV_SIGNAL)
    {
        union sigval v = ev.sigev_value;
        sigqueue(self_pid(), ev.sigev_signo, v);
    }
}

void deliver_timer(Timer& t, uint64_t exp);

inline std::shared_ptr<Channel> channel_of_local(const Msg& m)
{
    return m.wch.lock();
}

} // namespace plat_k

#pragma GCC visibility pop
