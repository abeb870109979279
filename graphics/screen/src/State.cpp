// Making, finding and locking the node's screen state.
#include "State.hpp"

#include <plat/physmem.h>
#include <plat/shm.h>
#include <plat/syspath.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace screenstate
{
namespace
{

// The one name serves two routes: plat_shm_open opens the object by it, and createState and
// state() reach the same object as a file under /dev/shmem, to link it and to read its inode.
const char kStateName[] = "/screen.state";

void initLock(State* s)
{
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    // Robust, so the death of a holder gives the next locker EOWNERDEAD instead of blocking it for
    // good; Locked and waitChange rely on that answer.
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->lock, &ma);
    pthread_mutexattr_destroy(&ma);
    s->changed = 0;
}

// "WIDTHxHEIGHT" per line; without a usable line one display of the default
// size.
void readDisplays(State* s)
{
    std::ifstream in(nodeDir() + "/screen/displays");
    std::string line;
    while (s->displayCount < kMaxDisplays && std::getline(in, line))
    {
        int w = 0, h = 0;
        char end = 0;
        // The trailing %c catches anything after the height: "800x480" converts two values and
        // counts, "800x480x" or a trailing space converts three and the line is skipped. The upper
        // bound limits a frame buffer to 8192 * 8192 * 4 bytes, 256 MiB.
        if (std::sscanf(line.c_str(), "%dx%d%c", &w, &h, &end) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192)
        {
            s->displays[s->displayCount].width = w;
            s->displays[s->displayCount].height = h;
            ++s->displayCount;
        }
    }
    if (s->displayCount == 0)
    {
        s->displayCount = 1;
        s->displays[0].width = kDefaultWidth;
        s->displays[0].height = kDefaultHeight;
    }
}

void fillBlack(uint8_t* fb, size_t len)
{
    for (size_t i = 0; i + 4 <= len; i += 4)
    {
        fb[i] = fb[i + 1] = fb[i + 2] = 0;
        fb[i + 3] = 0xff;
    }
}

// Builds a whole state under a private name and links it into place, so
// nobody maps one half made. Losing the race to another process is fine.
bool createState()
{
    // The pid keeps processes apart, and the mutex in state() keeps apart the threads of one.
    // O_TRUNC empties an object left by an earlier process that had the same pid.
    const std::string tmp = "/.screen-new." + std::to_string(getpid());
    const int fd = plat_shm_open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    if (fd < 0)
        return false;
    // Growing the emptied object fills it with zeros. The code below sets only what must differ
    // from zero, and readDisplays counts up from a displayCount of 0.
    bool ok = ::ftruncate(fd, sizeof(State)) == 0;
    State* s = ok ? static_cast<State*>(::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0))
                  : static_cast<State*>(MAP_FAILED);
    ::close(fd);
    void* fbs[kMaxDisplays] = {};
    ok = s != MAP_FAILED;
    if (ok)
    {
        s->magic = kMagic;
        s->size = sizeof(State);
        initLock(s);
        readDisplays(s);
        for (int d = 0; ok && d < s->displayCount; ++d)
        {
            DisplayRec& dr = s->displays[d];
            // Four bytes per pixel without row padding: the default 800x480 display takes 1536000
            // bytes.
            dr.fbSize = uint64_t(dr.width) * dr.height * 4;
            fbs[d] = plat_phys_alloc(dr.fbSize, &dr.fbPhys);
            ok = fbs[d] != MAP_FAILED;
            if (ok)
                fillBlack(static_cast<uint8_t*>(fbs[d]), dr.fbSize);
            else
                fbs[d] = nullptr;
        }
        // Zero is a valid buffer slot, so "nothing posted yet" needs its own value.
        for (int i = 0; i < kMaxWindows; ++i)
            s->windows[i].front = -1;
    }
    bool linked = false;
    // The cleanup below may change errno, while both the EEXIST test and the caller need the value
    // from here.
    int saved = errno;
    if (ok)
    {
        // link fails with EEXIST when the name is taken, where a rename would replace a state that
        // other processes already use.
        linked = ::link(plat_native_path("/dev/shmem" + tmp).c_str(),
                        plat_native_path(std::string("/dev/shmem") + kStateName).c_str()) == 0;
        saved = errno;
    }
    // Once linked, the frame buffers belong to the node, so only this process's mapping goes;
    // otherwise the memory itself is given back. This must come before the munmap of s, which
    // holds the sizes.
    for (int d = 0; d < kMaxDisplays; ++d)
        if (fbs[d])
        {
            if (linked)
                plat_munmap_device_memory(fbs[d], s->displays[d].fbSize);
            else
                plat_phys_free(fbs[d], s->displays[d].fbSize);
        }
    if (s != MAP_FAILED)
        ::munmap(s, sizeof(State));
    plat_shm_unlink(tmp.c_str());
    errno = saved;
    return linked || (ok && saved == EEXIST);
}

// Opens the node's state, building it first when the name does not exist. After a lost race
// createState still reports success, and the second open finds the winner's object. The size is
// checked before mapping, since touching pages past the end of a shorter object would raise
// SIGBUS.
State* openState()
{
    int fd = plat_shm_open(kStateName, O_RDWR, 0);
    if (fd < 0 && errno == ENOENT)
    {
        if (!createState())
            return nullptr;
        fd = plat_shm_open(kStateName, O_RDWR, 0);
    }
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || size_t(st.st_size) != sizeof(State))
    {
        ::close(fd);
        errno = EPROTO;
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    State* s = static_cast<State*>(p);
    if (s->magic != kMagic || s->size != sizeof(State))
    {
        ::munmap(p, sizeof(State));
        errno = EPROTO;
        return nullptr;
    }
    return s;
}

// Signal 0 would still reach a zombie, so the process state is read from /proc instead.
bool alive(int pid)
{
    if (pid == getpid())
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text))
        return false;
    // The command name stands in parentheses and may itself hold spaces or a ')'. In "42 (a) b) S
    // 1" the last ')' is the one that closes it, and the state letter is two characters further
    // on.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    const char st = text[close + 2];
    return st != 'Z' && st != 'X'; // an ended child not yet reaped is gone too
}

} // namespace

State* state()
{
    // One mapping per node of a world: a test process moves between worlds.
    // A mapping is kept while its object is the one at the name; one whose
    // name now holds another (a world made again under the same directory)
    // is left mapped for the handles that still use it.
    struct Mapped
    {
        State* state;
        ino_t ino;
    };
    // The mutex covers the map and also the whole making of a state, so two threads never build
    // one at once.
    static std::mutex m;
    static std::map<std::string, Mapped>* mapped = new std::map<std::string, Mapped>;
    const std::string key = plat_native_path(std::string("/dev/shmem") + kStateName);
    std::lock_guard<std::mutex> g(m);
    struct stat st;
    const bool exists = ::stat(key.c_str(), &st) == 0;
    auto it = mapped->find(key);
    if (it != mapped->end() && exists && it->second.ino == st.st_ino)
        return it->second.state;
    State* s = openState();
    // Read again because openState may just have created the object, which leaves the first stat
    // without its inode.
    if (s && ::stat(key.c_str(), &st) == 0)
        (*mapped)[key] = Mapped{s, st.st_ino};
    return s;
}

Locked::Locked(State* s) : m_state(s)
{
    // EOWNERDEAD still means the lock is held. Without pthread_mutex_consistent the next unlock
    // would make the mutex unusable for good. The data stays as the dead holder left it, perhaps
    // halfway through a change.
    if (pthread_mutex_lock(&s->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&s->lock);
}

Locked::~Locked()
{
    pthread_mutex_unlock(&m_state->lock);
}

// The lock is let go for the wait; a change after the unlock makes the
// futex wait return at once.
bool Locked::waitChange(const struct timespec* deadline)
{
    // Read while the lock is still held. If it is 7 here and a composition raises it to 8 before
    // the syscall, the kernel sees that 8 is not 7 and does not sleep.
    const uint32_t seen = __atomic_load_n(&m_state->changed, __ATOMIC_ACQUIRE);
    pthread_mutex_unlock(&m_state->lock);
    // The bitset form takes an absolute deadline on the monotonic clock, where plain FUTEX_WAIT
    // takes a relative one; a null deadline waits without end. The private flag stays off because
    // the waker may be another process.
    const long rc =
        syscall(SYS_futex, &m_state->changed, FUTEX_WAIT_BITSET, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    // Taken before relocking, which might disturb errno. Signals and early returns also count as
    // "not timed out", so a caller must test its own condition again after each wait.
    const bool timedOut = rc == -1 && errno == ETIMEDOUT;
    if (pthread_mutex_lock(&m_state->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&m_state->lock);
    return !timedOut;
}

bool Locked::waitUntil(const struct timespec& deadline)
{
    return waitChange(&deadline);
}

void Locked::wait()
{
    waitChange(nullptr);
}

void announceChange(State* s)
{
    // Raised before the wake, so a waiter about to sleep finds a new value. Waiters compare only
    // for equality, so wrapping round to 0 does no harm.
    __atomic_add_fetch(&s->changed, 1u, __ATOMIC_RELEASE);
    syscall(SYS_futex, &s->changed, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void* mapPhys(uint64_t phys, size_t len)
{
    void* p = plat_mmap_device_memory(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | PLAT_MAP_PHYS, phys);
    return p == MAP_FAILED ? nullptr : p;
}

void unmapPhys(void* p, size_t len)
{
    if (p)
        plat_munmap_device_memory(p, len);
}

// Also the list of supported formats: 0 means unknown, and knownFormat rests on that.
int bytesPerPixel(int format)
{
    switch (format)
    {
    case 8:
        return 4;
    case 14:
        return 2;
    case 12:
        return 1;
    default:
        return 0;
    }
}

bool knownFormat(int format)
{
    return bytesPerPixel(format) != 0;
}

void releaseBuffers(State* s, WindowRec& w)
{
    for (int i = 0; i < w.bufferCount; ++i)
    {
        // The slot numbers come from shared memory, so each is checked before it is used as an
        // index.
        const int b = w.buffers[i];
        if (b < 0 || b >= kMaxBuffers || !s->buffers[b].used)
            continue;
        BufferRec& br = s->buffers[b];
        if (br.refs > 0)
            --br.refs;
        if (br.refs == 0)
        {
            // The last holder returns the memory, mapped by its address.
            void* p = mapPhys(br.phys, br.size);
            if (p && plat_phys_free(p, br.size) != 0)
                unmapPhys(p, br.size);
            std::memset(&br, 0, sizeof br);
        }
    }
    w.bufferCount = 0;
    w.front = -1;
}

// The order matters: front is read before releaseBuffers sets it to -1, and removeTreeFile needs
// the pid and number that the memset wipes. The result suits composeAll; a window shown on display
// 1 gives 2.
uint32_t dropDeadWindows(State* s)
{
    uint32_t displays = 0;
    for (WindowRec& w : s->windows)
        if (w.used && !alive(w.pid))
        {
            if (w.front >= 0 && w.display >= 0 && w.display < kMaxDisplays)
                displays |= 1u << w.display;
            releaseBuffers(s, w);
            removeTreeFile(w);
            std::memset(&w, 0, sizeof w);
            w.front = -1;
        }
    return displays;
}

void composeAll(State* s, uint32_t displays)
{
    for (int d = 0; d < s->displayCount; ++d)
        if (displays & (1u << d))
            compose(s, d);
}

// Strips two path parts: "/w/n/shm/x" becomes "/w/n/shm" and then "/w/n". A path too short for
// that gives an empty string.
std::string nodeDir()
{
    // The node's shared-memory directory lies in the node's own directory.
    std::string shm = plat_native_path("/dev/shmem/x");
    for (int i = 0; i < 2; ++i)
    {
        const size_t slash = shm.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return std::string();
        shm.resize(slash);
    }
    return shm;
}

} // namespace screenstate
