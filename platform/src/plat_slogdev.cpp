// The node's system log read as an event device: each record of the log
// file becomes one event of 32-bit words.
#include "plat_internal.h"
#include <plat/neutrino.h>
#include <plat/slog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
// Turns the text log of a node into a stream of binary events, with a separate read position for
// each open descriptor. Opening registers the log's descriptor in a shared table together with an
// inotify watch; read, close and the membership test look it up there. A read scans whole lines
// from the saved position, packs as many events as fit, and otherwise waits on inotify until the
// log changes or the armed time-out ends. The table's mutex is held only for lookups and updates,
// not while waiting. Erasing truncates the log, which readers notice by its size.
struct Reader
{
    int notify = -1; // inotify on the log file: wakes a blocked read
    std::string path;
    // Where the next read starts scanning, moved on only when events are delivered or the log
    // shrinks.
    off_t offset = 0;
    bool nonblock = false;
};
std::mutex gMu;
// Keyed by the log file's descriptor, which is also the handle the caller holds.
std::map<int, Reader> gReaders;

int64_t nowNs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// One record line ("ns node pid tid code severity text") as event words.
bool toEvent(const std::string& line, std::vector<uint32_t>& ev)
{
    std::istringstream ls(line);
    long long ns;
    std::string node;
    int pid, tid, code, sev;
    if (!(ls >> ns >> node >> pid >> tid >> code >> sev))
        return false;
    std::string text;
    // The rest of the line still has its separating space; just one is removed, so further
    // indentation stays in the text.
    std::getline(ls, text);
    if (!text.empty() && text[0] == ' ')
        text.erase(0, 1);
    // One byte is kept back for the terminating zero.
    const size_t maxText = PLAT_SLOG_EVENT_MAX_ARGS * 4 - 1;
    if (text.size() > maxText)
        text.resize(maxText);
    // Text plus its zero, rounded up to whole words: "hello" needs (5 + 1 + 3) / 4 = 2 words,
    // making an event of 5 words or 20 bytes. Empty text still takes one word.
    const size_t words = (text.size() + 1 + 3) / 4;
    ev.assign(3 + words, 0);
    // For ns = 1234567890123 this is 1234567 % 1000 = 567, and ev[2] below becomes 1234 seconds.
    const long long ms = (ns / 1000000LL) % 1000;
    ev[0] = PLAT_SLOG_EVENT_HEADER(words, sev, 1, ms);
    ev[1] = (uint32_t)code;
    ev[2] = (uint32_t)(ns / 1000000000LL);
    // The words were zeroed by assign, so the terminator and padding are already there.
    memcpy(&ev[3], text.data(), text.size());
    return true;
}
} // namespace

extern "C"
{

    int plat__slogdev_open(uint32_t nd, int oflag)
    {
        if ((oflag & O_ACCMODE) != O_RDONLY)
        {
            errno = EACCES;
            return -1;
        }
        const char* dir = plat__node_dir(nd);
        if (!dir)
        {
            errno = ENOENT;
            return -1;
        }
        Reader r;
        r.path = std::string(dir) + "/slog";
        r.nonblock = (oflag & O_NONBLOCK) != 0;
        int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return -1;
        // Non-blocking, so that the drain loop in read ends once the queue is empty.
        r.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (r.notify < 0 || inotify_add_watch(r.notify, r.path.c_str(), IN_MODIFY | IN_ATTRIB) < 0)
        {
            int e = errno;
            if (r.notify >= 0)
                close(r.notify);
            close(fd);
            errno = e;
            return -1;
        }
        std::lock_guard<std::mutex> g(gMu);
        gReaders[fd] = r;
        return fd;
    }

    int plat__slogdev_is(int fd)
    {
        std::lock_guard<std::mutex> g(gMu);
        return gReaders.count(fd) != 0;
    }

    int plat__slogdev_close(int fd)
    {
        int notify;
        {
            std::lock_guard<std::mutex> g(gMu);
            auto it = gReaders.find(fd);
            if (it == gReaders.end())
                return 0;
            notify = it->second.notify;
            // The entry goes before the descriptors are closed: once closed, the number may be
            // reused by another open, whose new entry must not be erased.
            gReaders.erase(it);
        }
        close(notify);
        close(fd);
        return 1;
    }

    ssize_t plat__slogdev_read(int fd, void* buf, size_t nbytes)
    {
        Reader r;
        {
            std::lock_guard<std::mutex> g(gMu);
            auto it = gReaders.find(fd);
            if (it == gReaders.end())
            {
                errno = EBADF;
                return -1;
            }
            // Works on a copy so the lock is free during the file reads and the poll.
            r = it->second;
        }
        struct timespec dl = {0, 0};
        // Taking the time-out clears it, even if this read finds events at once.
        const bool bounded = plat__take_timeout(PLAT_NTO_TIMEOUT_REPLY, &dl) != 0;
        const int64_t end = bounded ? (int64_t)dl.tv_sec * 1000000000LL + dl.tv_nsec : 0;
        std::vector<char> chunk(65536);
        for (;;)
        {
            char drain[4096];
            // Drained before the size is checked: a write after this point leaves a new
            // notification queued, so the poll below cannot miss it.
            while (read(r.notify, drain, sizeof drain) > 0)
            {
            }
            struct stat st;
            if (fstat(fd, &st) != 0)
                return -1;
            // The log was truncated, so reading starts again from its beginning.
            if (st.st_size < r.offset)
                r.offset = 0; // erased
            size_t out = 0;
            off_t consumed = r.offset;
            while (st.st_size > consumed)
            {
                ssize_t n = pread(fd, chunk.data(), chunk.size(), consumed);
                if (n <= 0)
                    break;
                size_t pos = 0;
                bool full = false;
                for (;;)
                {
                    const char* nl = (const char*)memchr(chunk.data() + pos, '\n', size_t(n) - pos);
                    // A last line without its newline may still be being written; it waits for a
                    // later pass.
                    if (!nl)
                        break;
                    const size_t len = size_t(nl - (chunk.data() + pos));
                    std::vector<uint32_t> ev;
                    if (toEvent(std::string(chunk.data() + pos, len), ev))
                    {
                        const size_t bytes = ev.size() * 4;
                        // Events are never split. With 32 bytes of room and two 20-byte events,
                        // the first is returned and the second stays for the next read; if even
                        // the first does not fit, the read fails and the position is kept.
                        if (out + bytes > nbytes)
                        {
                            if (out == 0)
                            {
                                errno = EMSGSIZE;
                                return -1;
                            }
                            full = true;
                            break;
                        }
                        memcpy((char*)buf + out, ev.data(), bytes);
                        out += bytes;
                    }
                    // Lines that do not parse are passed over as well.
                    pos += len + 1;
                }
                consumed += off_t(pos);
                // With no complete line in the chunk, another pass would read the same bytes
                // again.
                if (full || pos == 0)
                    break;
            }
            if (out > 0)
            {
                std::lock_guard<std::mutex> g(gMu);
                // Looked up again because the descriptor may have been closed while the lock was
                // free.
                auto it = gReaders.find(fd);
                if (it != gReaders.end())
                    it->second.offset = consumed;
                return ssize_t(out);
            }
            {
                std::lock_guard<std::mutex> g(gMu);
                auto it = gReaders.find(fd);
                if (it != gReaders.end())
                    it->second.offset = r.offset;
            }
            if (r.nonblock)
            {
                errno = EAGAIN;
                return -1;
            }
            int ms = -1;
            if (bounded)
            {
                const int64_t left = end - nowNs();
                if (left <= 0)
                {
                    errno = ETIMEDOUT;
                    return -1;
                }
                // Rounded up, so 1 ns left waits 1 ms; rounding down would give 0 and spin until
                // the deadline.
                ms = (int)((left + 999999) / 1000000);
            }
            struct pollfd p = {r.notify, POLLIN, 0};
            // A wake-up only means the file changed, so the loop checks again for a complete
            // record.
            int pr = poll(&p, 1, ms);
            if (pr < 0)
                return -1;
            if (pr == 0)
            {
                errno = ETIMEDOUT;
                return -1;
            }
        }
    }

    int plat__slogdev_erase(uint32_t nd)
    {
        const char* dir = plat__node_dir(nd);
        if (!dir)
        {
            errno = ENOENT;
            return -1;
        }
        // Emptied, not removed: the node keeps its logger.
        const std::string path = std::string(dir) + "/slog";
        // Truncating keeps the same file, so open descriptors and inotify watches stay valid.
        return truncate(path.c_str(), 0);
    }

} // extern "C"
