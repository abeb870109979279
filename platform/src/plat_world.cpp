// The world: runtime directory, topology, nodes, process start on a node,
// and the per-node recorders (system log, kernel trace).
#include "plat_kern.hpp"

#include <plat/neutrino.h>
#include <plat/procmgr.h>
#include <plat/slog.h>
#include <plat/trace.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace plat_k
{
namespace
{

struct NodeEnt
{
    std::string name;
    uint32_t id;
};
struct LinkEnt
{
    uint32_t a, b;
    int first, last;
};

struct World
{
    bool loaded = false;
    std::string dir;
    std::string wid;
    std::string node;
    uint32_t self = 0;
    std::vector<NodeEnt> nodes;
    std::vector<LinkEnt> links;
};

// Never destroyed: the pump and other threads may still ask at process exit.
std::mutex& g_wmu = *new std::mutex();
World& g_world = *new World();
std::deque<std::string>& g_interned = *new std::deque<std::string>(); // handed out as const char*

const char* intern(const std::string& s)
{
    for (auto& i : g_interned)
        if (i == s)
            return i.c_str();
    g_interned.push_back(s);
    return g_interned.back().c_str();
}

std::string fnv_hex(const std::string& s)
{
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s)
    {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char b[24];
    snprintf(b, sizeof b, "%012llx", (unsigned long long)(h & 0xffffffffffffULL));
    return b;
}

bool valid_name(const std::string& n)
{
    if (n.empty() || n.size() > 63 || n == "." || n == "..")
        return false;
    for (char c : n)
        if (c == '/' || c <= ' ' || c == 0x7f)
            return false;
    return true;
}

void load_locked()
{
    World w;
    const char* d = getenv("PLAT_RUNTIME_DIR");
    if (d && *d)
        w.dir = d;
    else
        w.dir = "/dev/shm/plat-" + std::to_string(getuid());
    while (w.dir.size() > 1 && w.dir.back() == '/')
        w.dir.pop_back();
    char real[4096];
    std::string key = realpath(w.dir.c_str(), real) ? std::string(real) : w.dir;
    w.wid = fnv_hex(key);
    const char* n = getenv("PLAT_NODE");
    w.node = (n && *n) ? n : "local";

    std::ifstream f(w.dir + "/topology.conf");
    if (!f)
    {
        w.nodes.push_back({"local", 1});
    }
    else
    {
        std::string line;
        while (std::getline(f, line))
        {
            auto hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            std::istringstream ls(line);
            std::string kw;
            if (!(ls >> kw))
                continue;
            if (kw == "node")
            {
                std::string name;
                long id = 0;
                if (ls >> name >> id && valid_name(name) && id >= 1 && id <= 65535)
                    w.nodes.push_back({name, uint32_t(id)});
                else
                    fprintf(stderr, "plat: topology.conf: bad node line: %s\n", line.c_str());
            }
            else if (kw == "link")
            {
                std::string a, b, range;
                if (!(ls >> a >> b))
                {
                    fprintf(stderr, "plat: topology.conf: bad link line: %s\n", line.c_str());
                    continue;
                }
                int first = 0, last = 63;
                if (ls >> range)
                {
                    if (sscanf(range.c_str(), "%d-%d", &first, &last) != 2 || first < 0 || last < first)
                    {
                        fprintf(stderr, "plat: topology.conf: bad link range: %s\n", line.c_str());
                        continue;
                    }
                }
                uint32_t ia = 0, ib = 0;
                for (auto& ne : w.nodes)
                {
                    if (ne.name == a)
                        ia = ne.id;
                    if (ne.name == b)
                        ib = ne.id;
                }
                if (!ia || !ib || ia == ib)
                {
                    fprintf(stderr, "plat: topology.conf: link between unknown nodes: %s\n", line.c_str());
                    continue;
                }
                w.links.push_back({ia, ib, first, last});
            }
        }
    }
    for (auto& ne : w.nodes)
        if (ne.name == w.node)
            w.self = ne.id;
    w.loaded = true;
    g_world = std::move(w);
}

World& world()
{
    if (!g_world.loaded)
        load_locked();
    return g_world;
}

// The node's system log stays open between records (an open and a close
// cost more than the write). It is opened again when the process logs to
// another node's or world's log, when the file was removed (a logger set up
// anew at the same path), and after a failed write. A descriptor that code
// closing descriptors wholesale (a daemon's start) took away, or that
// another file got since, is forgotten, never closed.
struct SlogFile
{
    std::mutex mu;
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
SlogFile& g_slog = *new SlogFile(); // never destroyed: records may come at exit

void slog_close_locked()
{
    if (g_slog.fd >= 0)
        close(g_slog.fd);
    g_slog.fd = -1;
    g_slog.path.clear();
}

bool slog_open_locked(const std::string& path)
{
    if (g_slog.fd >= 0)
    {
        struct stat st;
        if (fstat(g_slog.fd, &st) != 0 || st.st_dev != g_slog.dev || st.st_ino != g_slog.ino)
            g_slog.fd = -1; // not ours any more
        else if (g_slog.path == path && st.st_nlink > 0)
            return true;
    }
    slog_close_locked();
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    g_slog.fd = fd;
    g_slog.path = path;
    g_slog.dev = st.st_dev;
    g_slog.ino = st.st_ino;
    return true;
}

// One write per record: O_APPEND keeps concurrent writers' records whole.
// A failed write closes the log: the next record opens it afresh. 0 or -1
// with errno.
int slog_write(const std::string& path, const char* line, size_t size)
{
    std::lock_guard<std::mutex> l(g_slog.mu);
    if (!slog_open_locked(path))
        return -1;
    ssize_t w = write(g_slog.fd, line, size);
    if (w == ssize_t(size))
        return 0;
    int e = w < 0 ? errno : EIO;
    slog_close_locked();
    errno = e;
    return -1;
}

} // namespace

// A fork keeps the open log; the lock is taken across it (last, by the
// kernel's fork handler) so that the child's copy is free.
void slog_before_fork()
{
    g_slog.mu.lock();
}
void slog_after_fork()
{
    g_slog.mu.unlock();
}

std::atomic<uint64_t> g_world_generation{0};

std::mutex& world_mutex()
{
    return g_wmu;
}

void world_after_fork()
{
    g_wmu.unlock(); // taken by the forking thread, the child's only one
}

std::string world_id()
{
    std::lock_guard<std::mutex> l(g_wmu);
    return world().wid;
}

const char* world_dir()
{
    std::lock_guard<std::mutex> l(g_wmu);
    return intern(world().dir);
}

uint32_t self_nd()
{
    std::lock_guard<std::mutex> l(g_wmu);
    return world().self;
}

std::string node_name_of(uint32_t id)
{
    std::lock_guard<std::mutex> l(g_wmu);
    World& w = world();
    if (id == 0)
        return w.node;
    for (auto& n : w.nodes)
        if (n.id == id)
            return n.name;
    return "";
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{

    void plat__world_reload(void)
    {
        {
            std::lock_guard<std::mutex> l(g_wmu);
            load_locked();
        }
        g_world_generation.fetch_add(1, std::memory_order_release);
        kernel_world_changed();
    }

    int plat__world_node_count(void)
    {
        std::lock_guard<std::mutex> l(g_wmu);
        return int(world().nodes.size());
    }

    int plat__world_node(int index, char* name, size_t n, uint32_t* id)
    {
        std::lock_guard<std::mutex> l(g_wmu);
        World& w = world();
        if (index < 0 || size_t(index) >= w.nodes.size())
        {
            errno = EINVAL;
            return -1;
        }
        if (name && n)
            snprintf(name, n, "%s", w.nodes[index].name.c_str());
        if (id)
            *id = w.nodes[index].id;
        return 0;
    }

    int plat__world_link_count(void)
    {
        std::lock_guard<std::mutex> l(g_wmu);
        return int(world().links.size());
    }

    int plat__world_link(int index, uint32_t* nd_a, uint32_t* nd_b, int* first, int* last)
    {
        std::lock_guard<std::mutex> l(g_wmu);
        World& w = world();
        if (index < 0 || size_t(index) >= w.links.size())
        {
            errno = EINVAL;
            return -1;
        }
        const auto& k = w.links[index];
        if (nd_a)
            *nd_a = k.a;
        if (nd_b)
            *nd_b = k.b;
        if (first)
            *first = k.first;
        if (last)
            *last = k.last;
        return 0;
    }

    const char* plat__node_dir(uint32_t nd)
    {
        std::lock_guard<std::mutex> l(g_wmu);
        World& w = world();
        std::string name;
        if (nd == 0 || nd == w.self)
            name = w.node;
        else
            for (auto& n : w.nodes)
                if (n.id == nd)
                    name = n.name;
        if (name.empty())
            return nullptr;
        return intern(w.dir + "/nodes/" + name);
    }

    uint32_t plat__node_id(const char* name)
    {
        if (!name)
            return 0;
        std::lock_guard<std::mutex> l(g_wmu);
        for (auto& n : world().nodes)
            if (n.name == name)
                return n.id;
        return 0;
    }

    const char* plat_runtime_dir(void)
    {
        return world_dir();
    }

    const char* plat_node_name(void)
    {
        std::lock_guard<std::mutex> l(g_wmu);
        return intern(world().node);
    }

    uint32_t plat_node_self_nd(void)
    {
        return self_nd();
    }

    uint32_t plat_node_address(uint32_t nd)
    {
        uint32_t id = nd ? nd : self_nd();
        return htonl((127u << 24) | (((id >> 8) & 0xff) << 8) | (id & 0xff));
    }

    int plat_netmgr_strtond(const char* nodename, char** endstr)
    {
        if (!nodename)
        {
            errno = EINVAL;
            return -1;
        }
        const char* p = nodename;
        while (*p && *p != '/')
            ++p;
        std::string name(nodename, p);
        if (endstr)
            *endstr = const_cast<char*>(p);
        std::lock_guard<std::mutex> l(g_wmu);
        World& w = world();
        if (name == w.node)
            return 0;
        for (auto& n : w.nodes)
            if (n.name == name)
                return n.id == w.self ? 0 : int(n.id);
        errno = ENOENT;
        return -1;
    }

    int plat_netmgr_ndtostr(unsigned flags, int nd, char* buf, size_t maxbuf)
    {
        (void)flags;
        if (nd < 0)
        {
            errno = EINVAL;
            return -1;
        }
        std::string name = node_name_of(uint32_t(nd));
        if (name.empty())
        {
            errno = ENOENT;
            return -1;
        }
        if (!buf || maxbuf <= name.size())
        {
            errno = ERANGE;
            return -1;
        }
        memcpy(buf, name.c_str(), name.size() + 1);
        return int(name.size());
    }

    int plat_netmgr_remote_nd(int remote_nd, int local_nd)
    {
        if (remote_nd < 0 || local_nd < 0)
        {
            errno = EINVAL;
            return -1;
        }
        uint32_t self = self_nd();
        uint32_t r = remote_nd ? uint32_t(remote_nd) : self;
        uint32_t t = local_nd ? uint32_t(local_nd) : self;
        if (node_name_of(r).empty() || node_name_of(t).empty())
        {
            errno = ENOENT;
            return -1;
        }
        return r == t ? 0 : int(t);
    }

    pid_t plat_spawn(const char* node, const char* path, char* const argv[], char* const envp[])
    {
        if (!path || !argv)
        {
            errno = EINVAL;
            return -1;
        }
        std::string nodename = (node && *node) ? node : std::string(plat_node_name());
        if (plat__node_id(nodename.c_str()) == 0)
        {
            errno = ENOENT;
            return -1;
        }
        // A program on another node writes its fixed system paths into that
        // node's files, where the test kit's worlds put them too; on its own
        // node it keeps the caller's root.
        const bool otherNode = nodename != plat_node_name();
        std::vector<std::string> env;
        for (char* const* e = envp ? envp : environ; e && *e; ++e)
        {
            if (strncmp(*e, "PLAT_NODE=", 10) == 0 || strncmp(*e, "PLAT_RUNTIME_DIR=", 17) == 0 ||
                (otherNode && strncmp(*e, "PLAT_FS_ROOT=", 13) == 0))
                continue;
            env.emplace_back(*e);
        }
        env.push_back("PLAT_NODE=" + nodename);
        env.push_back(std::string("PLAT_RUNTIME_DIR=") + world_dir());
        if (otherNode)
            env.push_back(std::string("PLAT_FS_ROOT=") + world_dir() + "/nodes/" + nodename + "/fs");
        std::vector<char*> ep;
        for (auto& s : env)
            ep.push_back(&s[0]);
        ep.push_back(nullptr);
        // The child starts with no signal blocked: the caller's mask is its
        // threads' business (a framework process blocks the signals its
        // signal thread waits for), and a child that kept SIGTERM blocked
        // could not be stopped.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        // Only the standard descriptors go along: the caller's sockets,
        // devices and files are not the child's.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        int rc = strchr(path, '/') ? posix_spawn(&pid, path, &actions, &attr, argv, ep.data())
                                   : posix_spawnp(&pid, path, &actions, &attr, argv, ep.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
        {
            errno = rc;
            return -1;
        }
        return pid;
    }

    /* ---- system log ---- */

    int plat_vslogf(int opcode, int severity, const char* fmt, va_list ap)
    {
        const char* nd = plat__node_dir(0);
        if (!nd)
        {
            errno = ENOENT;
            return -1;
        }
        std::string path = std::string(nd) + "/slog";
        char text[4096];
        int n = vsnprintf(text, sizeof text, fmt ? fmt : "", ap);
        if (n < 0)
            return -1;
        size_t len = strnlen(text, sizeof text);
        for (size_t i = 0; i < len; ++i)
            if (text[i] == '\n' || text[i] == '\r')
                text[i] = ' ';
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        char line[4096 + 256];
        int m = snprintf(line, sizeof line, "%lld %s %d %d %d %d %.*s\n", (long long)ts_ns(ts), plat_node_name(),
                         int(getpid()), plat_thread_self(), opcode, severity, int(len), text);
        if (m > int(sizeof line) - 1)
        {
            m = int(sizeof line) - 1;
            line[m - 1] = '\n';
        }
        if (slog_write(path, line, size_t(m)) < 0)
            return -1; // ENOENT: no logger configured on this node
        return int(len);
    }

    int plat_slogf(int opcode, int severity, const char* fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        int r = plat_vslogf(opcode, severity, fmt, ap);
        va_end(ap);
        return r;
    }

    /* ---- process manager ---- */

    int plat_procmgr_daemon(int status, unsigned flags)
    {
        pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid > 0)
            _exit(status);
        if (setsid() < 0)
            return -1;
        if (!(flags & PLAT_PROCMGR_DAEMON_NOCHDIR) && chdir("/") != 0)
            return -1;
        if (!(flags & PLAT_PROCMGR_DAEMON_KEEPUMASK))
            umask(0);
        if (!(flags & PLAT_PROCMGR_DAEMON_NOCLOSE))
            close_range(3, ~0u, 0);
        if (!(flags & PLAT_PROCMGR_DAEMON_NODEVNULL))
        {
            int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (fd >= 0)
            {
                dup2(fd, 0);
                dup2(fd, 1);
                dup2(fd, 2);
                if (fd > 2)
                    close(fd);
            }
        }
        return 0;
    }

} // extern "C"
