// Kernel-trace recording of a node. A page of the node's shared state
// ("ktrace-state") holds the recording word that every insert reads first, so
// an insert costs one load while nobody records. While the node records, each
// process appends its event lines to the node's "ktrace" through one
// descriptor that it keeps open.
#include "plat_kern.hpp"

#include <plat/neutrino.h>
#include <plat/trace.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat_k
{
namespace
{

constexpr uint32_t kMagic = 0x4b545253; // "KTRS"
constexpr size_t kPageSize = 4096;
constexpr unsigned kMaxPayload = 4096;

struct Page
{
    uint32_t magic;
    std::atomic<uint32_t> recording;
    std::atomic<uint32_t> ring;
    uint32_t reserved;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the state word is shared between processes");

// The node state of this process for one world generation. Replaced ones are
// never freed: a thread may still read one while another replaces it.
struct Cache
{
    uint64_t generation = 0;
    std::string dir;
    std::string node; // the node's name, as each line carries it
    Page* page = nullptr;
    std::mutex fd_mu; // taken to open the descriptor only
    std::atomic<int> fd{-1};
    std::atomic<pid_t> fd_pid{0};
};

std::mutex& g_cache_mu = *new std::mutex();
std::atomic<Cache*> g_cache{nullptr};
std::vector<Cache*>& g_caches = *new std::vector<Cache*>(); // every one made, kept reachable
Page g_off_page{};                                          // stands in where a node has no state page

Page* mapPage(const std::string& dir)
{
    const std::string path = dir + "/ktrace-state";
    const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0)
        return nullptr;
    while (::flock(f, LOCK_EX) != 0 && errno == EINTR)
    {
    }
    struct stat st;
    const bool ok = ::fstat(f, &st) == 0 && (st.st_size >= off_t(kPageSize) || ::ftruncate(f, kPageSize) == 0);
    void* p = ok ? ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0) : MAP_FAILED;
    if (p != MAP_FAILED && static_cast<Page*>(p)->magic != kMagic)
    {
        std::memset(p, 0, sizeof(Page));
        static_cast<Page*>(p)->magic = kMagic;
    }
    ::flock(f, LOCK_UN);
    ::close(f);
    return p == MAP_FAILED ? nullptr : static_cast<Page*>(p);
}

Cache* refresh()
{
    std::lock_guard<std::mutex> l(g_cache_mu);
    const uint64_t gen = g_world_generation.load(std::memory_order_acquire);
    Cache* c = g_cache.load(std::memory_order_acquire);
    if (c && c->generation == gen)
        return c;
    const char* nd = plat__node_dir(0);
    std::string dir = nd ? nd : "";
    if (c && c->dir == dir)
    {
        c->generation = gen; // same node: the page and descriptor stay valid
        return c;
    }
    Cache* n = new Cache();
    n->generation = gen;
    n->dir = dir;
    n->node = plat_node_name();
    n->page = dir.empty() ? nullptr : mapPage(dir);
    g_caches.push_back(n);
    g_cache.store(n, std::memory_order_release);
    return n;
}

inline Cache* current()
{
    Cache* c = g_cache.load(std::memory_order_acquire);
    if (c && c->generation == g_world_generation.load(std::memory_order_relaxed))
        return c;
    return refresh();
}

// The process's descriptor of the recording (another after a fork, so that
// closing one never hits the other); -1 when it cannot be opened.
int recordingFd(Cache* c, bool reopen)
{
    const pid_t pid = self_pid();
    int fd = c->fd.load(std::memory_order_acquire);
    if (fd >= 0 && !reopen && c->fd_pid.load(std::memory_order_relaxed) == pid)
        return fd;
    std::lock_guard<std::mutex> l(c->fd_mu);
    fd = c->fd.load(std::memory_order_acquire);
    if (fd >= 0 && !reopen && c->fd_pid.load(std::memory_order_relaxed) == pid)
        return fd;
    fd = ::open((c->dir + "/ktrace").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    c->fd_pid.store(pid, std::memory_order_relaxed);
    c->fd.store(fd, std::memory_order_release);
    return fd;
}

// One line with one write: O_APPEND keeps the lines of all writers whole.
int appendLine(Cache* c, const char* line, size_t n)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const int fd = recordingFd(c, attempt > 0);
        if (fd < 0)
            break;
        const ssize_t w = ::write(fd, line, n);
        if (w == ssize_t(n))
            return 0;
        if (!(w < 0 && errno == EBADF))
            break; // EBADF: a program closed its descriptors; opened again once
    }
    errno = EIO;
    return -1;
}

int control(Page* page, const std::string& dir, int cmd)
{
    switch (cmd)
    {
    case PLAT_NTO_TRACE_START:
    case PLAT_NTO_TRACE_STARTNOSTATE:
    {
        const int f = ::open((dir + "/ktrace").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (f < 0)
            return -1;
        ::close(f);
        page->recording.store(1, std::memory_order_release);
        return 0;
    }
    case PLAT_NTO_TRACE_STOP:
        page->recording.store(0, std::memory_order_release);
        return 0;
    case PLAT_NTO_TRACE_SETRINGMODE:
        page->ring.store(1, std::memory_order_release);
        return 0;
    case PLAT_NTO_TRACE_SETLINEARMODE:
        page->ring.store(0, std::memory_order_release);
        return 0;
    case PLAT_NTO_TRACE_FLUSHBUFFER:
        // Every insert is written through at once: nothing is held back.
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}

// The event's part of the line into b (at most size bytes, NUL-terminated);
// its length.
size_t formatBody(int cmd, va_list ap, char* b, size_t size)
{
    int n = 0;
    switch (cmd)
    {
    case PLAT_NTO_TRACE_INSERTSUSEREVENT:
    {
        const int event = va_arg(ap, int);
        const int a = va_arg(ap, int);
        const int c = va_arg(ap, int);
        n = snprintf(b, size, "S %d %d %d", event, a, c);
        break;
    }
    case PLAT_NTO_TRACE_INSERTCUSEREVENT:
    {
        const int event = va_arg(ap, int);
        const unsigned char* p = va_arg(ap, const unsigned char*);
        unsigned len = va_arg(ap, unsigned);
        if (len > kMaxPayload)
            len = kMaxPayload;
        n = snprintf(b, size, "C %d ", event);
        static const char hx[] = "0123456789abcdef";
        for (unsigned i = 0; p && i < len && size_t(n) + 2 < size; ++i)
        {
            b[n++] = hx[p[i] >> 4];
            b[n++] = hx[p[i] & 15];
        }
        b[n] = 0;
        break;
    }
    default: // PLAT_NTO_TRACE_INSERTUSRSTREVENT
    {
        const int event = va_arg(ap, int);
        const char* s = va_arg(ap, const char*);
        n = snprintf(b, size, "T %d ", event);
        const size_t len = s ? strnlen(s, kMaxPayload) : 0;
        for (size_t i = 0; i < len && size_t(n) + 1 < size; ++i)
            b[n++] = s[i] == '\n' || s[i] == '\r' ? ' ' : s[i];
        b[n] = 0;
        break;
    }
    }
    return n < 0 ? 0 : std::min(size_t(n), size - 1);
}

bool isInsert(int cmd)
{
    return cmd == PLAT_NTO_TRACE_INSERTSUSEREVENT || cmd == PLAT_NTO_TRACE_INSERTCUSEREVENT ||
           cmd == PLAT_NTO_TRACE_INSERTUSRSTREVENT;
}

} // namespace
} // namespace plat_k

using namespace plat_k;

extern "C"
{

    int plat_trace_event(int cmd, ...)
    {
        Cache* c = current();
        Page* page = c->page ? c->page : &g_off_page;
        if (isInsert(cmd))
        {
            if (!page->recording.load(std::memory_order_relaxed))
            {
                errno = ENOTSUP;
                return -1;
            }
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // Head, event and newline in one buffer, for one write.
            char line[2 * kMaxPayload + 256];
            int n = snprintf(line, 192, "%lld %s %d %d ", (long long)ts_ns(ts), c->node.c_str(), int(self_pid()),
                             plat_thread_self());
            if (n < 0 || n >= 192)
                n = 0;
            va_list ap;
            va_start(ap, cmd);
            size_t len = size_t(n) + formatBody(cmd, ap, line + n, sizeof line - size_t(n) - 1);
            va_end(ap);
            line[len++] = '\n';
            return appendLine(c, line, len);
        }
        if (!c->page)
        {
            errno = c->dir.empty() ? ENOTSUP : EIO;
            return -1;
        }
        return control(c->page, c->dir, cmd);
    }

    int plat_trace_state(void)
    {
        Cache* c = current();
        if (!c->page)
            return 0;
        return (c->page->recording.load(std::memory_order_acquire) ? PLAT_TRACE_STATE_RECORDING : 0) |
               (c->page->ring.load(std::memory_order_acquire) ? PLAT_TRACE_STATE_RING : 0);
    }

    int plat__ktrace_node_control(const char* node_dir, int cmd)
    {
        if (!node_dir || !*node_dir)
        {
            errno = EINVAL;
            return -1;
        }
        Page* page = mapPage(node_dir);
        if (!page)
            return -1;
        const int r = control(page, node_dir, cmd);
        const int saved = errno;
        ::munmap(page, kPageSize);
        errno = saved;
        return r;
    }
}
