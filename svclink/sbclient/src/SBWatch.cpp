// Registry restarts: one thread per process keeps a connection of its own to
// every watched registry path and hears at once, from the platform's
// connection-death pulse, when the registry's process ends. It then opens the
// path again as soon as a path is attached on this node (the node's
// path-space event), and with back-off for a registry the event does not
// reach (another node's), and once it opens delivers the watchers' events.
#include <sbclient/SBClient.h>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/procmgr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
// Tries after a loss: the first after this, each next one twice as late, at
// most kLongestMs apart.
constexpr std::int64_t kFirstTryMs = 100;
constexpr std::int64_t kLongestMs = 2000;
// Tells the thread that the watches changed.
constexpr int kWakeCode = 1;
// Ends the thread: its last watch went.
constexpr int kStopCode = 2;
// A path was attached on this node: what is away is tried at once.
constexpr int kPathSpaceCode = 3;

std::int64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Watch
{
    int id = 0;
    std::string path;
    int coid = -1; // to the watcher's channel
    int code = 0;
    std::uint32_t value = 0;
    int fd = -1;          // our own connection; -1 while the registry is away
    std::int64_t due = 0; // the next try to open it, while away
    std::int64_t delay = kFirstTryMs;
    bool undelivered = false; // back, but the event found its queue full
};

struct Watcher
{
    std::mutex mu;
    std::vector<Watch> watches;
    int nextId = 1;
    int chid = -1;
    int wakeCoid = -1;
    int pathSpace = -1; // the path-space registration, -1 without
    std::thread thread; // joinable while it runs

    static Watcher& instance()
    {
        static Watcher* w = new Watcher; // lives as long as its thread
        return *w;
    }

    bool start()
    {
        if (thread.joinable())
            return true;
        chid = plat_channel_create(PLAT_NTO_CHF_COID_DISCONNECT | PLAT_NTO_CHF_PRIVATE);
        if (chid < 0)
            return false;
        wakeCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        if (wakeCoid < 0)
        {
            plat_channel_destroy(chid);
            chid = -1;
            return false;
        }
        plat_sigevent ev;
        PLAT_SIGEV_PULSE_INIT(&ev, wakeCoid, -1, kPathSpaceCode, 0);
        pathSpace = plat_procmgr_event_notify_add(PLAT_PROCMGR_EVENT_PATHSPACE, &ev);
        thread = std::thread([this, c = chid] { run(c); });
        return true;
    }

    void wake() { plat_msg_send_pulse(wakeCoid, -1, kWakeCode, 0); }

    // With the last watch the thread ends, joined before the unwatch returns,
    // so a process that stops watching is left with no thread of ours. A
    // watch set meanwhile starts a new thread on a channel of its own.
    void stopLocked(std::unique_lock<std::mutex>& g)
    {
        if (!thread.joinable() || !watches.empty())
            return;
        int const oldChid = chid;
        int const oldCoid = wakeCoid;
        std::thread t = std::move(thread);
        if (pathSpace > 0)
            plat_procmgr_event_notify_delete(pathSpace);
        pathSpace = -1;
        chid = -1;
        wakeCoid = -1;
        plat_msg_send_pulse(oldCoid, -1, kStopCode, 0);
        g.unlock();
        if (t.joinable())
            t.join();
        plat_connect_detach(oldCoid);
        plat_channel_destroy(oldChid);
        g.lock();
    }

    static void lost(Watch& w, std::int64_t now)
    {
        if (w.fd >= 0)
            plat_close(w.fd);
        w.fd = -1;
        w.delay = kFirstTryMs;
        w.due = now + w.delay;
    }

    static void deliver(Watch& w)
    {
        w.undelivered = plat_msg_send_pulse(w.coid, -1, w.code, static_cast<intptr_t>(w.value)) != 0 && errno == EAGAIN;
    }

    // Opens what is due; the time of the next try, 0 for none.
    std::int64_t tryDue(std::int64_t now)
    {
        std::int64_t next = 0;
        for (Watch& w : watches)
        {
            if (w.fd < 0 && w.due <= now)
            {
                w.fd = plat_open(w.path.c_str(), O_RDWR | O_CLOEXEC);
                if (w.fd >= 0)
                    deliver(w);
                else
                {
                    w.delay = std::min(w.delay * 2, kLongestMs);
                    w.due = now + w.delay;
                }
            }
            else if (w.fd >= 0 && w.undelivered)
                deliver(w);
            std::int64_t const at = w.fd < 0 ? w.due : (w.undelivered ? now + kFirstTryMs : 0);
            if (at != 0 && (next == 0 || at < next))
                next = at;
        }
        return next;
    }

    void run(int ownChid)
    {
        std::int64_t next = 0;
        for (;;)
        {
            if (next != 0)
            {
                std::int64_t const left = std::max<std::int64_t>(0, next - nowMs());
                std::uint64_t ns = static_cast<std::uint64_t>(left) * 1000000u;
                plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
            }
            plat_pulse p;
            int const r = plat_msg_receive(ownChid, &p, sizeof p, nullptr);
            if (r == 0 && p.code == kStopCode)
                return;
            std::lock_guard<std::mutex> g(mu);
            std::int64_t const now = nowMs();
            if (r == 0 && p.code == PLAT_PULSE_CODE_COIDDEATH)
            {
                int const coid = static_cast<int>(reinterpret_cast<intptr_t>(p.value.sival_ptr));
                for (Watch& w : watches)
                    if (w.fd == coid)
                        lost(w, now);
            }
            else if (r == 0 && p.code == kPathSpaceCode)
            {
                for (Watch& w : watches)
                    if (w.fd < 0)
                        w.due = now;
            }
            next = tryDue(now);
        }
    }
};
} // namespace

extern "C"
{

    int SBWatchRegistry(const char* path, int chid, int code, uint32_t value)
    {
        if (code < PLAT_PULSE_CODE_MINAVAIL || code > PLAT_PULSE_CODE_MAXAVAIL)
        {
            errno = EINVAL;
            return -1;
        }
        Watcher& ws = Watcher::instance();
        std::lock_guard<std::mutex> g(ws.mu);
        if (!ws.start())
            return -1;
        Watch w;
        w.coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        if (w.coid < 0)
            return -1;
        w.id = ws.nextId++;
        w.path = path ? path : "/srv/nameregistry";
        w.code = code;
        w.value = value;
        w.fd = plat_open(w.path.c_str(), O_RDWR | O_CLOEXEC);
        if (w.fd < 0)
            Watcher::lost(w, nowMs());
        ws.watches.push_back(w);
        ws.wake();
        return w.id;
    }

    int SBUnwatchRegistry(int id)
    {
        Watcher& ws = Watcher::instance();
        std::unique_lock<std::mutex> g(ws.mu);
        for (auto it = ws.watches.begin(); it != ws.watches.end(); ++it)
            if (it->id == id)
            {
                if (it->fd >= 0)
                    plat_close(it->fd);
                plat_connect_detach(it->coid);
                ws.watches.erase(it);
                ws.stopLocked(g);
                return 0;
            }
        errno = EINVAL;
        return -1;
    }

    int SBHandleAlive(int handle)
    {
        struct stat st;
        return handle >= 0 && (plat_fstat(handle, &st) == 0 || errno != EBADF);
    }

} // extern "C"
