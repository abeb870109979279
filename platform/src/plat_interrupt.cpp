// Interrupts of a node (plat/interrupt.h): one attachment table per node, a
// file in the node's directory mapped by every process that attaches or
// triggers. The path-space registrations of plat_procmgr_event_notify are
// entries of the same table on a line that no caller can name. An flock on the table serialises its users and dies with
// its holder; waiters of plat_interrupt_wait sleep on a futex word of the table that every trigger and unmask bumps.
#include <plat/interrupt.h>
#include <plat/procmgr.h>

#include "plat_kern.hpp"
#include "rm_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace plat_intr
{
namespace
{

constexpr uint32_t kTableMagic = 0x52544e49; // "INTR"
constexpr int kTableEntries = 256;
constexpr int kPathSpaceLine = -2;      // below every interrupt number
constexpr int kPathSpaceAddedLine = -3; // the registrations of plat_procmgr_event_notify_add

enum Kind : int32_t
{
    kFree = 0,
    kPulse = 1,
    kSignal = 2,
    kIntr = 3,
};

struct Entry
{
    int32_t kind;
    int32_t id;
    int32_t intr;
    uint32_t flags;
    int32_t pid;
    int32_t tid;    // attaching thread (PLAT_SIGEV_INTR)
    uint64_t start; // attacher's start time, against pid reuse
    // pulse target, as the attacher's connection led
    uint32_t nd;
    int32_t target_pid;
    int32_t chid;
    int32_t prio;
    int32_t code;
    int32_t signo;
    int64_t value;
    uint32_t masks;   // nested masks (a tracked delivery adds one)
    uint32_t held;    // triggers that came while masked
    uint32_t waiting; // PLAT_SIGEV_INTR triggers not yet taken by a wait
    uint32_t pad;
};

struct Table
{
    uint32_t magic;
    uint32_t wake; // futex word: bumped whenever a wait may end
    int32_t next_id;
    uint32_t pad;
    Entry entries[kTableEntries];
};

// The mapped table of the current node, reopened after a fork (an inherited
// descriptor would share its flock with the parent) or a change of world.
struct Mapped
{
    std::string path;
    pid_t pid = 0;
    int fd = -1;
    Table* table = nullptr;
};

std::mutex g_intr_mu;
// Never destroyed: a thread of the process (a preload library's command
// device) may still use it while the process exits.
Mapped& g_intr_map = *new Mapped();

// Connections of this process to pulse targets, by (pid, nd, pid, chid).
std::mutex g_intr_coid_mu;
std::map<std::tuple<pid_t, uint32_t, pid_t, int>, int> g_intr_coids;

// The table of this process's node, mapped; null with errno when it cannot be.
Table* intrTable()
{
    const char* dir = plat__node_dir(0);
    if (!dir)
    {
        errno = ENOENT;
        return nullptr;
    }
    const std::string path = std::string(dir) + "/interrupts";
    std::lock_guard<std::mutex> l(g_intr_mu);
    Mapped& m = g_intr_map;
    if (m.table && m.path == path && m.pid == getpid())
        return m.table;
    if (m.table)
    {
        ::munmap(m.table, sizeof(Table));
        ::close(m.fd);
        m = Mapped();
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    // A new table is zero: ftruncate under the lock, so nobody maps it short.
    ::flock(fd, LOCK_EX);
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(Table)) || ::ftruncate(fd, sizeof(Table)) == 0);
    void* p = ok ? ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (p != MAP_FAILED)
    {
        Table* t = static_cast<Table*>(p);
        if (t->magic != kTableMagic)
        {
            std::memset(t, 0, sizeof(Table));
            t->next_id = 1;
            t->magic = kTableMagic;
        }
    }
    const int saved = errno;
    ::flock(fd, LOCK_UN);
    if (p == MAP_FAILED)
    {
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    m.path = path;
    m.pid = getpid();
    m.fd = fd;
    m.table = static_cast<Table*>(p);
    return m.table;
}

int tableFd()
{
    std::lock_guard<std::mutex> l(g_intr_mu);
    return g_intr_map.fd;
}

// flock excludes the other processes of the node; the threads of this one
// share the descriptor (a second flock of it does not wait), so a process
// mutex excludes them.
std::mutex g_table_mu;

class TableLock
{
public:
    TableLock() : lock_(g_table_mu), fd_(tableFd())
    {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~TableLock() { ::flock(fd_, LOCK_UN); }

private:
    std::lock_guard<std::mutex> lock_;
    int fd_;
};

void wakeWaiters(Table* t)
{
    __atomic_add_fetch(&t->wake, 1, __ATOMIC_SEQ_CST);
    ::syscall(SYS_futex, &t->wake, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int sendTargetPulse(const Entry& e)
{
    const auto key = std::make_tuple(getpid(), e.nd, pid_t(e.target_pid), int(e.chid));
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        int coid = -1;
        {
            std::lock_guard<std::mutex> l(g_intr_coid_mu);
            auto f = g_intr_coids.find(key);
            if (f != g_intr_coids.end())
                coid = f->second;
        }
        if (coid < 0)
        {
            coid = plat_connect_attach(e.nd, e.target_pid, e.chid, PLAT_NTO_SIDE_CHANNEL, 0);
            if (coid < 0)
                return -1;
            std::lock_guard<std::mutex> l(g_intr_coid_mu);
            g_intr_coids[key] = coid;
        }
        if (plat_msg_send_pulse(coid, e.prio, e.code, intptr_t(e.value)) == 0)
            return 0;
        if (errno == EAGAIN)
            return -1;
        // The target went away (or restarted its channel): connect afresh once.
        {
            std::lock_guard<std::mutex> l(g_intr_coid_mu);
            g_intr_coids.erase(key);
        }
        plat_connect_detach(coid);
    }
    return -1;
}

// Delivers one event of a copy taken under the table lock (pulses and signals
// go out after it is released; an interrupt wait was counted in the table).
void deliver(const Entry& e)
{
    if (e.kind == kPulse)
        sendTargetPulse(e);
    else if (e.kind == kSignal)
    {
        union sigval v;
        v.sival_ptr = reinterpret_cast<void*>(intptr_t(e.value));
        ::sigqueue(e.pid, e.signo, v);
    }
}

// The deliveries of one trigger or unmask: counted under the table lock,
// sent once it is released.
struct Deliveries
{
    std::vector<Entry> out; // pulses and signals
    bool woke = false;      // an interrupt wait was counted

    // One delivery of e (under the table lock).
    void fire(Entry& e)
    {
        if (e.flags & PLAT_NTO_INTR_FLAGS_TRK_MSK)
            ++e.masks;
        if (e.kind == kIntr)
        {
            ++e.waiting;
            woke = true;
        }
        else
            out.push_back(e);
    }
    // What e held while masked, once it is unmasked.
    void release(Entry& e)
    {
        while (e.masks == 0 && e.held > 0)
        {
            --e.held;
            fire(e);
        }
    }
    void send(Table* t) const
    {
        if (woke)
            wakeWaiters(t);
        for (const Entry& e : out)
            deliver(e);
    }
};

// Attachers found alive, by pid and start time, each with a pidfd of its
// own: a trigger then checks one with a poll instead of reading /proc. A
// pidfd reads ready once its process ended, and a reused pid is another
// process, so neither can pass for the attacher.
constexpr size_t kMaxAttacherFds = 64;
std::mutex g_attacher_mu;
std::map<std::pair<int32_t, uint64_t>, int> g_attacher_fds;

bool attacherAlive(const Entry& e)
{
    if (e.pid <= 0)
        return false;
    const auto key = std::make_pair(e.pid, e.start);
    std::lock_guard<std::mutex> l(g_attacher_mu);
    auto f = g_attacher_fds.find(key);
    if (f == g_attacher_fds.end())
    {
        // The pidfd first: the start time read after it names the process it holds.
        const int fd = int(::syscall(SYS_pidfd_open, e.pid, 0));
        if (fd < 0)
            return errno != ESRCH && plat_ns::processAlive(e.pid, e.start);
        if (!plat_ns::processAlive(e.pid, e.start))
        {
            ::close(fd);
            return false;
        }
        if (g_attacher_fds.size() >= kMaxAttacherFds)
        {
            for (const auto& a : g_attacher_fds)
                ::close(a.second);
            g_attacher_fds.clear();
        }
        f = g_attacher_fds.emplace(key, fd).first;
    }
    struct pollfd p = {f->second, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0)
        return true;
    ::close(f->second);
    g_attacher_fds.erase(f);
    return false;
}

int changeMask(int intr, int id, bool mask)
{
    if (intr < 0 || (id <= 0 && id != -1))
    {
        errno = EINVAL;
        return -1;
    }
    Table* t = intrTable();
    if (!t)
        return -1;
    Deliveries d;
    int level = -1;
    {
        TableLock lock;
        for (Entry& e : t->entries)
        {
            if (e.kind == kFree || e.intr != intr || (id != -1 && e.id != id))
                continue;
            if (mask)
                ++e.masks;
            else if (e.masks > 0)
            {
                --e.masks;
                d.release(e);
            }
            level = std::max(level, int(e.masks));
        }
    }
    d.send(t);
    if (level < 0 && id != -1)
    {
        errno = EINVAL;
        return -1;
    }
    return level < 0 ? 0 : level;
}

int attachLine(int intr, const struct plat_sigevent* event, unsigned flags)
{
    Entry n{};
    n.intr = intr;
    n.flags = flags;
    n.pid = getpid();
    n.tid = plat_thread_self();
    n.start = plat_ns::processStart(n.pid);
    n.value = int64_t(intptr_t(event->sigev_value.sival_ptr));
    switch (event->sigev_notify)
    {
    case PLAT_SIGEV_PULSE:
    {
        plat_server_info si;
        if (plat_connect_server_info(0, event->sigev_coid, &si) < 0)
            return -1;
        n.kind = kPulse;
        n.nd = si.nd;
        n.target_pid = si.pid;
        n.chid = si.chid;
        n.prio = event->sigev_priority;
        n.code = event->sigev_code;
        break;
    }
    case PLAT_SIGEV_SIGNAL:
        if (event->sigev_signo <= 0 || event->sigev_signo >= NSIG)
        {
            errno = EINVAL;
            return -1;
        }
        n.kind = kSignal;
        n.signo = event->sigev_signo;
        break;
    case PLAT_SIGEV_INTR:
        n.kind = kIntr;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    Table* t = intrTable();
    if (!t)
        return -1;
    TableLock lock;
    Entry* slot = nullptr;
    for (Entry& e : t->entries)
        if (e.kind == kFree || !attacherAlive(e))
        {
            slot = &e;
            break;
        }
    if (!slot)
    {
        errno = EAGAIN;
        return -1;
    }
    n.id = t->next_id;
    t->next_id = t->next_id >= INT_MAX - 1 ? 1 : t->next_id + 1;
    *slot = n;
    return n.id;
}

// Removes this process's entry id (only a path-space registration of
// plat_procmgr_event_notify_add with pathSpaceOnly): 0, or -1 with errno.
int detachOwn(int id, bool pathSpaceOnly)
{
    Table* t = id > 0 ? intrTable() : nullptr;
    if (!t)
    {
        if (id <= 0)
            errno = EINVAL;
        return -1;
    }
    TableLock lock;
    for (Entry& e : t->entries)
        if (e.kind != kFree && e.id == id && e.pid == getpid() && (!pathSpaceOnly || e.intr == kPathSpaceAddedLine))
        {
            e = Entry{};
            return 0;
        }
    errno = EINVAL;
    return -1;
}

int triggerLine(int intr)
{
    Table* t = intrTable();
    if (!t)
        return -1;
    Deliveries d;
    int reached = 0;
    {
        TableLock lock;
        for (Entry& e : t->entries)
        {
            if (e.kind == kFree || e.intr != intr)
                continue;
            if (!attacherAlive(e))
            {
                e = Entry{};
                continue;
            }
            ++reached;
            if (e.masks > 0)
            {
                if (e.held < UINT32_MAX)
                    ++e.held;
            }
            else
                d.fire(e);
        }
    }
    d.send(t);
    return reached;
}

} // namespace
} // namespace plat_intr

using namespace plat_intr;

extern "C"
{

    int plat_thread_ctl_io(void)
    {
        return 0;
    }

    int plat_interrupt_attach_event(int intr, const struct plat_sigevent* event, unsigned flags)
    {
        if (intr < 0 || !event)
        {
            errno = EINVAL;
            return -1;
        }
        return attachLine(intr, event, flags);
    }

    int plat_interrupt_detach(int id)
    {
        return detachOwn(id, false);
    }

    int plat_interrupt_mask(int intr, int id)
    {
        return changeMask(intr, id, true);
    }

    int plat_interrupt_unmask(int intr, int id)
    {
        return changeMask(intr, id, false);
    }

    int plat_interrupt_wait(int flags, const uint64_t* timeout)
    {
        timespec armed;
        const bool bounded = plat__take_timeout(PLAT_NTO_TIMEOUT_INTR, &armed) != 0;
        if (flags != 0)
        {
            errno = EINVAL;
            return -1;
        }
        int64_t deadline = bounded ? plat_k::ts_ns(armed) : INT64_MAX;
        if (timeout)
            deadline =
                std::min<int64_t>(deadline, plat_k::now_ns() + int64_t(std::min<uint64_t>(*timeout, INT64_MAX / 2)));
        Table* t = intrTable();
        if (!t)
            return -1;
        const pid_t self = getpid();
        const int tid = plat_thread_self();
        for (;;)
        {
            uint32_t seen;
            bool attached = false;
            {
                TableLock lock;
                seen = __atomic_load_n(&t->wake, __ATOMIC_SEQ_CST);
                for (Entry& e : t->entries)
                    if (e.kind == kIntr && e.pid == self && e.tid == tid)
                    {
                        attached = true;
                        if (e.waiting > 0)
                        {
                            --e.waiting;
                            return 0;
                        }
                    }
            }
            if (!attached)
            {
                // Nothing could ever wake this thread.
                errno = EINVAL;
                return -1;
            }
            timespec rel;
            timespec* relp = nullptr;
            if (deadline != INT64_MAX)
            {
                const int64_t left = deadline - plat_k::now_ns();
                if (left <= 0)
                {
                    errno = ETIMEDOUT;
                    return -1;
                }
                rel = plat_k::ns_ts(left);
                relp = &rel;
            }
            if (::syscall(SYS_futex, &t->wake, FUTEX_WAIT, seen, relp, nullptr, 0) != 0 && errno == EINTR)
                return -1;
        }
    }

    int plat_interrupt_trigger(int intr)
    {
        if (intr < 0)
        {
            errno = EINVAL;
            return -1;
        }
        return triggerLine(intr);
    }

    int plat_procmgr_event_notify(unsigned flags, const struct plat_sigevent* event)
    {
        if (flags & ~PLAT_PROCMGR_EVENT_PATHSPACE)
        {
            errno = EINVAL;
            return -1;
        }
        Table* t = intrTable();
        if (!t)
            return -1;
        {
            TableLock lock;
            for (Entry& e : t->entries)
                if (e.kind != kFree && e.intr == kPathSpaceLine && e.pid == getpid())
                    e = Entry{};
        }
        if (!flags || !event)
            return 0;
        return attachLine(kPathSpaceLine, event, 0) < 0 ? -1 : 0;
    }

    int plat_procmgr_event_notify_add(unsigned flags, const struct plat_sigevent* event)
    {
        if (flags != PLAT_PROCMGR_EVENT_PATHSPACE || !event)
        {
            errno = EINVAL;
            return -1;
        }
        return attachLine(kPathSpaceAddedLine, event, 0);
    }

    int plat_procmgr_event_notify_delete(int handle)
    {
        return detachOwn(handle, true);
    }

    void plat__procmgr_pathspace_changed(void)
    {
        const int saved = errno;
        triggerLine(kPathSpaceLine);
        triggerLine(kPathSpaceAddedLine);
        errno = saved;
    }

} // extern "C"
