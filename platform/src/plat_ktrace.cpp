// Kernel-trace recording of a node. A page of the node's shared state
// ("ktrace-state") holds the recording word that every insert reads first, so
// an insert costs one load while nobody records. While the node records, each
// process appends its event lines to the node's "ktrace" through one
// descriptor that it keeps open.
#include "plat_kern.hpp"

#include <plat/neutrino.h>
#include <plat/trace.h>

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
    Page* page = nullptr;
    std::mutex fd_mu;
    int fd = -1;
    pid_t fd_pid = 0;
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

int appendLine(Cache* c, const std::string& line)
{
    std::lock_guard<std::mutex> l(c->fd_mu);
    const pid_t pid = getpid();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (c->fd < 0 || c->fd_pid != pid)
        {
            // A child shares the parent's O_APPEND descriptor, which is fine;
            // it still gets its own so that closing one never hits the other.
            c->fd = ::open((c->dir + "/ktrace").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            c->fd_pid = pid;
            if (c->fd < 0)
            {
                errno = EIO;
                return -1;
            }
        }
        const ssize_t w = ::write(c->fd, line.data(), line.size());
        if (w == ssize_t(line.size()))
            return 0;
        if (w < 0 && errno == EBADF && attempt == 0)
        {
            c->fd = -1; // closed behind our back (a program closed its descriptors)
            continue;
        }
        break;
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

std::string formatBody(int cmd, va_list ap)
{
    char b[64];
    switch (cmd)
    {
    case PLAT_NTO_TRACE_INSERTSUSEREVENT:
    {
        const int event = va_arg(ap, int);
        const int a = va_arg(ap, int);
        const int c = va_arg(ap, int);
        snprintf(b, sizeof b, "S %d %d %d", event, a, c);
        return b;
    }
    case PLAT_NTO_TRACE_INSERTCUSEREVENT:
    {
        const int event = va_arg(ap, int);
        const unsigned char* p = va_arg(ap, const unsigned char*);
        unsigned len = va_arg(ap, unsigned);
        if (len > kMaxPayload)
            len = kMaxPayload;
        snprintf(b, sizeof b, "C %d ", event);
        std::string body = b;
        static const char hx[] = "0123456789abcdef";
        for (unsigned i = 0; p && i < len; ++i)
        {
            body += hx[p[i] >> 4];
            body += hx[p[i] & 15];
        }
        return body;
    }
    default: // PLAT_NTO_TRACE_INSERTUSRSTREVENT
    {
        const int event = va_arg(ap, int);
        const char* s = va_arg(ap, const char*);
        snprintf(b, sizeof b, "T %d ", event);
        std::string body = b;
        std::string t = s ? std::string(s, strnlen(s, kMaxPayload)) : std::string();
        for (char& ch : t)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        return body + t;
    }
    }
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
            va_list ap;
            va_start(ap, cmd);
            const std::string body = formatBody(cmd, ap);
            va_end(ap);
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            char head[128];
            snprintf(head, sizeof head, "%lld %s %d %d ", (long long)ts_ns(ts), plat_node_name(), int(getpid()),
                     plat_thread_self());
            return appendLine(c, head + body + "\n");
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
