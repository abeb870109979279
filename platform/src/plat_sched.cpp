// Adaptive partitions and the clock period of a node (plat/sched.h). The
// partitions come from the node's aps.conf; which thread belongs to which is a
// table in the node's directory, mapped by every process that asks, under an
// flock (it dies with its holder). An entry remembers its thread's start time,
// so a thread that ended, or a reused id, no longer counts.
#include <plat/sched.h>

#include "plat_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace plat_aps
{
namespace
{

// Answers scheduling requests from two sources: the partition list, read afresh on each
// plat_sched_ctl call, and the shared membership table. A partition's id is its index in that
// list, so reordering aps.conf changes what the stored ids mean. Requests that touch the table map
// it with table(), take Locked on its descriptor and purge dead entries before they look anything
// up; join and threadCtl first settle the target with resolve. The clock period is separate: one
// number in its own file, guarded by the same Locked class.
struct Partition
{
    std::string name;
    // In percent. -1 means not given; it occurs only for System, and only until readPartitions has
    // worked out the remainder.
    int budget;
};

// "System" first, the others in file order. System's budget is what the
// others leave when its own line gives none.
std::vector<Partition> readPartitions()
{
    std::vector<Partition> parts{{"System", -1}};
    const char* nd = plat__node_dir(0);
    if (nd)
    {
        std::ifstream f(std::string(nd) + "/aps.conf");
        std::string line;
        while (std::getline(f, line))
        {
            auto hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            std::istringstream ls(line);
            std::string n;
            if (!(ls >> n))
                continue;
            int budget = -1;
            std::string b;
            // atoi gives 0 for text that is not a number, so such a System line counts as a budget
            // of 0 and not as a missing one.
            if (ls >> b)
                budget = atoi(b.c_str());
            // A System line changes the entry at index 0 wherever it stands, which keeps 0 the id
            // of System and the default in partitionOf. Other names are not checked for
            // duplicates; a lookup finds the first.
            if (n == "System")
                parts[0].budget = budget;
            else
                parts.push_back({n, budget < 0 ? 0 : budget});
        }
    }
    if (parts[0].budget < 0)
    {
        // With others at 30 and 50, System gets 20; with 70 and 60 the rest would be -30 and
        // becomes 0.
        int rest = 100;
        for (size_t i = 1; i < parts.size(); ++i)
            rest -= parts[i].budget;
        parts[0].budget = rest < 0 ? 0 : rest;
    }
    return parts;
}

constexpr uint32_t kMagic = 0x53535041; // "APSS"
constexpr int kEntries = 1024;

// Part of the file layout that processes share, hence the fixed-width fields. An all-zero entry is
// a free one, so clearing is assigning Entry{}.
struct Entry
{
    int32_t pid; // 0: free
    int32_t tid; // -1: the whole process
    int32_t id;
    int32_t critical;
    uint64_t start; // start time of the thread (or process), in clock ticks
};

// Mapped straight from the file. A change to the layout or to Entry needs a new kMagic, or old
// entries would be read with the wrong fields.
struct Table
{
    uint32_t magic;
    uint32_t pad;
    Entry entries[kEntries];
};

std::mutex g_map_mu;
// The mapping this process currently uses, guarded by g_map_mu. The descriptor stays open after
// mapping because Locked needs it for the flock.
struct Mapped
{
    std::string path;
    pid_t pid = 0;
    int fd = -1;
    Table* table = nullptr;
} g_map;

// The node's table, mapped again after a fork or a change of world.
Table* table(int& fd)
{
    const char* dir = plat__node_dir(0);
    if (!dir)
    {
        errno = ENOENT;
        return nullptr;
    }
    const std::string path = std::string(dir) + "/aps-members";
    std::lock_guard<std::mutex> l(g_map_mu);
    Mapped& m = g_map;
    // The pid matters because a forked child inherits the parent's open file description and
    // shares its flock; only a file it opens itself can make it wait for the parent.
    if (!(m.table && m.path == path && m.pid == getpid()))
    {
        if (m.table)
        {
            ::munmap(m.table, sizeof(Table));
            ::close(m.fd);
            m = Mapped();
        }
        const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (f < 0)
            return nullptr;
        ::flock(f, LOCK_EX);
        struct stat st;
        // The file is only ever extended, and the new part reads as zeros, which are free entries.
        const bool ok =
            ::fstat(f, &st) == 0 && (st.st_size >= off_t(sizeof(Table)) || ::ftruncate(f, sizeof(Table)) == 0);
        void* p = ok ? ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0) : MAP_FAILED;
        // A new or foreign file is cleared while the flock is held, so processes that start
        // together do not wipe each other's entries.
        if (p != MAP_FAILED && static_cast<Table*>(p)->magic != kMagic)
        {
            std::memset(p, 0, sizeof(Table));
            static_cast<Table*>(p)->magic = kMagic;
        }
        const int saved = errno;
        ::flock(f, LOCK_UN);
        if (p == MAP_FAILED)
        {
            ::close(f);
            errno = saved;
            return nullptr;
        }
        m.path = path;
        m.pid = getpid();
        m.fd = f;
        m.table = static_cast<Table*>(p);
    }
    fd = m.fd;
    return m.table;
}

// Holds the flock for a scope. It does not close the descriptor, which for the table is kept for
// later calls.
class Locked
{
public:
    explicit Locked(int fd) : fd_(fd)
    {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~Locked() { ::flock(fd_, LOCK_UN); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    int fd_;
};

// A negative tid gives the directory of the process itself, matching the -1 in Entry.
std::string procPath(int pid, int tid)
{
    return tid < 0 ? "/proc/" + std::to_string(pid) : "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
}

// Field 22 of a stat line (the start time); 0 when the thread is gone.
uint64_t startTime(int pid, int tid)
{
    FILE* f = fopen((procPath(pid, tid) + "/stat").c_str(), "re");
    if (!f)
        return 0;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* p = strrchr(buf, ')'); // the name may hold blanks
    if (!p)
        return 0;
    unsigned long long v = 0;
    // after ")": state is field 3, start time field 22
    if (sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &v) != 1)
        return 0;
    // 0 is reserved for a thread that is gone, so a start time of 0 is reported as 1.
    return v ? v : 1;
}

// The first number of schedstat is the time spent on a CPU. The file covers a single thread even
// in the process's own directory, so stats adds up the threads of a process one by one.
uint64_t cpuTimeNs(int pid, int tid)
{
    FILE* f = fopen((procPath(pid, tid) + "/schedstat").c_str(), "re");
    if (!f)
        return 0;
    unsigned long long ns = 0;
    if (fscanf(f, "%llu", &ns) != 1)
        ns = 0;
    fclose(f);
    return ns;
}

// A thread that ended yields 0 and a reused id a later start time, so neither equals what was
// stored.
bool live(const Entry& e)
{
    return e.pid != 0 && startTime(e.pid, e.tid) == e.start;
}

// Frees the slots of ended threads and processes, so that later lookups do not hand their
// partition to a new thread with the same id. Needs the table's lock, and reads one /proc file per
// used entry.
void purge(Table* t)
{
    for (Entry& e : t->entries)
        if (e.pid != 0 && !live(e))
            e = Entry{};
}

// An exact match: tid -1 finds only the process-wide entry, not those of its threads. Free entries
// do not match, as resolve never leaves pid at 0.
Entry* find(Table* t, int pid, int tid)
{
    for (Entry& e : t->entries)
        if (e.pid == pid && e.tid == tid)
            return &e;
    return nullptr;
}

// Does not reserve the slot; the caller fills in pid before it lets go of the lock.
Entry* freeEntry(Table* t)
{
    for (Entry& e : t->entries)
        if (e.pid == 0)
            return &e;
    return nullptr;
}

// pid 0 and tid 0 mean the caller; checks that the thread exists and that
// the caller may act on its process.
int resolve(int& pid, int& tid, bool whole_allowed)
{
    if (pid == 0)
        pid = getpid();
    if (tid == 0)
    {
        // The calling thread cannot belong to another process, so tid 0 goes only with the
        // caller's own pid.
        if (pid != getpid())
        {
            errno = EINVAL;
            return -1;
        }
        tid = int(::syscall(SYS_gettid));
    }
    if (pid < 0 || tid < -1 || (tid == -1 && !whole_allowed))
    {
        errno = EINVAL;
        return -1;
    }
    // The caller's own threads may also be named by the platform's thread ids.
    if (tid > 0 && pid == getpid() && startTime(pid, tid) == 0)
        if (const pid_t k = plat__thread_kernel_id(tid))
            tid = int(k);
    // Signal 0 delivers nothing and only checks that the process exists and may be signalled. It
    // says nothing about tid, which is why the start time is read next.
    if (::kill(pid, 0) != 0)
        return -1; // ESRCH or EPERM
    if (startTime(pid, tid) == 0)
    {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

// A thread's own entry wins over that of its process; with neither, the thread is in System, id 0.
int partitionOf(Table* t, int pid, int tid)
{
    if (const Entry* e = find(t, pid, tid))
        return e->id;
    if (const Entry* e = find(t, pid, -1))
        return e->id;
    return 0;
}

int join(const plat_aps_join_parms& p, int count)
{
    if (p.id < 0 || p.id >= count)
    {
        errno = EINVAL;
        return -1;
    }
    int pid = p.pid, tid = p.tid;
    if (resolve(pid, tid, true) != 0)
        return -1;
    int fd = -1;
    Table* t = table(fd);
    if (!t)
        return -1;
    Locked l(fd);
    purge(t);
    // Entries of single threads would otherwise go on overriding the new process-wide one. Their
    // critical marks go with them.
    if (tid == -1)
        for (Entry& e : t->entries)
            if (e.pid == pid && e.tid != -1)
                e = Entry{}; // the whole process moves
    Entry* e = find(t, pid, tid);
    if (!e)
    {
        e = freeEntry(t);
        if (!e)
        {
            errno = ENOSPC;
            return -1;
        }
        *e = Entry{pid, tid, 0, 0, startTime(pid, tid)};
    }
    // Only the partition changes, so a thread that is marked critical stays so when it moves.
    e->id = p.id;
    return 0;
}

int threadCtl(int cmd, plat_aps_thread_parms& p)
{
    int pid = p.pid, tid = p.tid;
    if (resolve(pid, tid, false) != 0)
        return -1;
    int fd = -1;
    Table* t = table(fd);
    if (!t)
        return -1;
    Locked l(fd);
    purge(t);
    Entry* e = find(t, pid, tid);
    if (cmd == PLAT_SCHED_APS_QUERY_THREAD)
    {
        // The partition may be inherited from the process, but the critical mark counts only in
        // the thread's own entry.
        p.id = partitionOf(t, pid, tid);
        p.critical = e ? e->critical : 0;
        return 0;
    }
    if (!e)
    {
        // Without an entry the thread is not critical, so there is nothing to clear and no slot is
        // spent.
        if (cmd == PLAT_SCHED_APS_CLEAR_CRITICAL)
            return 0;
        // The new entry copies the partition in force now, so marking a thread does not move it.
        // From then on it has its own entry, which stays until a join of the whole process or the
        // thread's end removes it.
        Entry* f = freeEntry(t);
        if (!f)
        {
            errno = ENOSPC;
            return -1;
        }
        *f = Entry{pid, tid, partitionOf(t, pid, tid), 0, startTime(pid, tid)};
        e = f;
    }
    e->critical = cmd == PLAT_SCHED_APS_MARK_CRITICAL ? 1 : 0;
    return 0;
}

std::vector<int> tasks(int pid)
{
    std::vector<int> v;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return v;
    // Thread directories are named by number; the test skips "." and "..".
    while (dirent* de = readdir(d))
        if (de->d_name[0] >= '0' && de->d_name[0] <= '9')
            v.push_back(atoi(de->d_name));
    closedir(d);
    return v;
}

int stats(plat_aps_partition_stats& s, int count)
{
    if (s.id < 0 || s.id >= count)
    {
        errno = EINVAL;
        return -1;
    }
    int fd = -1;
    Table* t = table(fd);
    if (!t)
        return -1;
    Locked l(fd);
    purge(t);
    s.threads = 0;
    s.run_time_ns = 0;
    for (const Entry& e : t->entries)
    {
        if (e.pid == 0 || e.id != s.id)
            continue;
        if (e.tid != -1)
        {
            ++s.threads;
            s.run_time_ns += cpuTimeNs(e.pid, e.tid);
            continue;
        }
        // If process 50 is in partition 1 and its thread 52 has an entry for partition 2,
        // partition 1 counts the threads of 50 without 52, and partition 2 counts 52 alone.
        for (int tid : tasks(e.pid))
            if (!find(t, e.pid, tid)) // a thread of its own entry is counted there
            {
                ++s.threads;
                s.run_time_ns += cpuTimeNs(e.pid, tid);
            }
    }
    return 0;
}

// Takes a longer buffer than T but not a shorter one. On failure errno is already set, so the
// callers just return -1.
template <class T> T* record(void* data, unsigned length)
{
    if (!data || length < sizeof(T))
    {
        errno = EINVAL;
        return nullptr;
    }
    return static_cast<T*>(data);
}

} // namespace
} // namespace plat_aps

using namespace plat_aps;

extern "C" int plat_sched_ctl(int cmd, void* data, unsigned length)
{
    const std::vector<Partition> parts = readPartitions();
    const int count = int(parts.size());
    switch (cmd)
    {
    case PLAT_SCHED_APS_LOOKUP:
        if (auto* p = record<plat_aps_lookup_parms>(data, length))
        {
            // A null name skips the loop and ends in the same EINVAL as an unknown one.
            for (int i = 0; p->name && i < count; ++i)
                if (parts[size_t(i)].name == p->name)
                {
                    p->id = i;
                    return 0;
                }
            errno = EINVAL;
        }
        return -1;
    case PLAT_SCHED_APS_JOIN_PARTITION:
        if (auto* p = record<plat_aps_join_parms>(data, length))
            return join(*p, count);
        return -1;
    case PLAT_SCHED_APS_QUERY_PARMS:
        if (auto* p = record<plat_aps_parms>(data, length))
        {
            p->num_partitions = count;
            return 0;
        }
        return -1;
    case PLAT_SCHED_APS_QUERY_PARTITION:
        if (auto* p = record<plat_aps_partition_info>(data, length))
        {
            if (p->id < 0 || p->id >= count)
            {
                errno = EINVAL;
                return -1;
            }
            // A name too long for the field is cut, and still terminated.
            snprintf(p->name, sizeof p->name, "%s", parts[size_t(p->id)].name.c_str());
            p->budget_percent = parts[size_t(p->id)].budget;
            return 0;
        }
        return -1;
    case PLAT_SCHED_APS_QUERY_THREAD:
    case PLAT_SCHED_APS_MARK_CRITICAL:
    case PLAT_SCHED_APS_CLEAR_CRITICAL:
        if (auto* p = record<plat_aps_thread_parms>(data, length))
            return threadCtl(cmd, *p);
        return -1;
    case PLAT_SCHED_APS_PARTITION_STATS:
        if (auto* p = record<plat_aps_partition_stats>(data, length))
            return stats(*p, count);
        return -1;
    default:
        errno = EINVAL;
        return -1;
    }
}

/* ---- clock period: "<node dir>/clock-period" holds the nanoseconds ---- */

extern "C" int plat_clock_period(int clock, const struct plat_clockperiod* new_period,
                                 struct plat_clockperiod* old_period)
{
    if ((clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) ||
        (new_period && (new_period->nsec < PLAT_CLOCK_PERIOD_MIN_NS || new_period->nsec > PLAT_CLOCK_PERIOD_MAX_NS)))
    {
        errno = EINVAL;
        return -1;
    }
    const char* dir = plat__node_dir(0);
    if (!dir)
    {
        errno = ENOENT;
        return -1;
    }
    const std::string path = std::string(dir) + "/clock-period";
    // A plain query opens read-only and does not create the file. Both clocks use this one file,
    // so a period set through one is also reported for the other.
    const int fd = ::open(path.c_str(), (new_period ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0644);
    uint32_t ns = PLAT_CLOCK_PERIOD_DEFAULT_NS;
    if (fd < 0)
    {
        // For a query, a missing file means that no period was ever set, and the default is
        // reported.
        if (new_period || errno != ENOENT)
            return -1;
    }
    else
    {
        Locked l(fd);
        uint32_t stored = 0;
        // A short read or a value out of range leaves the default in ns.
        if (::pread(fd, &stored, sizeof stored, 0) == ssize_t(sizeof stored) && stored >= PLAT_CLOCK_PERIOD_MIN_NS &&
            stored <= PLAT_CLOCK_PERIOD_MAX_NS)
            ns = stored;
        // Reading and writing under one lock makes old_period the very value that this call
        // replaced.
        if (new_period && ::pwrite(fd, &new_period->nsec, sizeof new_period->nsec, 0) != ssize_t(sizeof(uint32_t)))
        {
            const int saved = errno;
            ::close(fd);
            // A short write need not set errno, so EIO stands in when it is 0.
            errno = saved ? saved : EIO;
            return -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (old_period)
    {
        old_period->nsec = ns;
        old_period->fract = 0;
    }
    return 0;
}
