#include <plat/test/World.hpp>
#include <plat/trace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

extern "C" void plat__world_reload(void);
extern "C" int plat__ktrace_node_control(const char* node_dir, int cmd);
extern "C" int plat__ns_servers(const char* ns_dir, pid_t* pids, int max);
extern char** environ;

namespace plat
{
namespace test
{

namespace
{

int64_t mono_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void mkdirs(const std::string& p)
{
    std::string cur;
    std::stringstream ss(p);
    std::string part;
    if (!p.empty() && p[0] == '/')
        cur = "/";
    while (std::getline(ss, part, '/'))
    {
        if (part.empty())
            continue;
        cur += part + "/";
        mkdir(cur.c_str(), 0700);
    }
}

// Removed in this process, not by a forked "rm": the end of a world may come
// at the test process's exit, with the threads of the libraries under test
// still running (a client library's proxies, the platform's pump), and a fork
// then runs fork handlers in the child that allocate and take locks before
// its exec, while the parent waited for the child without a bound. A process
// of the world that still writes (one no Process owns) may add an entry while
// the tree goes: a few rounds then.
void rmtree(const std::string& p)
{
    if (p.empty())
        return;
    std::error_code ec;
    for (int round = 0; round < 5; ++round)
    {
        std::filesystem::remove_all(p, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory)
            return;
    }
    fprintf(stderr, "test world %s not removed: %s\n", p.c_str(), ec.message().c_str());
}

const char kWorldPrefix[] = "plat-world-";

// Where a world's folder goes: $TMPDIR, else /tmp. The child of a
// "threadsafe" death test runs the test again and dies in it, so its world
// would never be removed: it goes inside the world of the test's own process
// (the child inherits PLAT_RUNTIME_DIR), which that removes.
std::string worldParent()
{
    const char* const outer = getenv("PLAT_RUNTIME_DIR");
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && outer && outer[0] == '/')
    {
        const char* const base = strrchr(outer, '/') + 1;
        struct stat st;
        if (strncmp(base, kWorldPrefix, sizeof kWorldPrefix - 1) == 0 && stat(outer, &st) == 0 && S_ISDIR(st.st_mode))
            return outer;
    }
    const char* const tmp = getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

bool readLineUntil(int fd, std::string& buf, std::string& line, int64_t end)
{
    for (;;)
    {
        auto nl = buf.find('\n');
        if (nl != std::string::npos)
        {
            line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            return true;
        }
        int64_t left = end - mono_ms();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(std::min<int64_t>(left, INT_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char b[4096];
        ssize_t n = read(fd, b, sizeof b);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf.append(b, size_t(n));
    }
}

// Reaps child pid once it ended, polling until end (ms); whether it did.
bool reapBy(pid_t pid, int64_t end, int* status)
{
    for (;;)
    {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (mono_ms() >= end)
            return false;
        usleep(2000);
    }
}

// The processes (but this one) whose environment places them in the world
// of dir or in one nested inside it: what the world's programs started,
// their children too, whoever reaps them. A process that outlived its world
// would make its folders again (a node's shm folder on first use).
void worldMembers(const std::string& dir, std::vector<pid_t>& pids)
{
    const std::string var = "PLAT_RUNTIME_DIR=" + dir;
    DIR* const proc = opendir("/proc");
    if (!proc)
        return;
    while (const dirent* e = readdir(proc))
    {
        char* end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid_t(pid) == getpid())
            continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/environ");
        std::string entry;
        while (std::getline(f, entry, '\0'))
            if (entry.compare(0, var.size(), var) == 0 && (entry.size() == var.size() || entry[var.size()] == '/'))
            {
                if (std::find(pids.begin(), pids.end(), pid_t(pid)) == pids.end())
                    pids.push_back(pid_t(pid));
                break;
            }
    }
    closedir(proc);
}

// A process that ended and waits for its parent to reap it.
bool isZombie(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    std::ifstream f(path);
    std::string stat;
    std::getline(f, stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

} // namespace

int timeFactor()
{
    const char* v = getenv("ZY_TEST_TIME_FACTOR");
    if (!v || !*v)
        return 1;
    char* end = nullptr;
    long f = strtol(v, &end, 10); // out of range reads as LONG_MIN or LONG_MAX
    if (*end == '\0' && f >= 1 && f <= 100)
        return int(f);
    static bool told = false;
    if (!told)
        fprintf(stderr, "ZY_TEST_TIME_FACTOR: '%s' is not a whole number from 1 to 100; 1 is used\n", v);
    told = true;
    return 1;
}

int scaledTimeout(int timeout_ms)
{
    if (timeout_ms <= 0)
        return timeout_ms;
    return int(std::min<int64_t>(int64_t(timeout_ms) * timeFactor(), INT_MAX));
}

int reapChild(pid_t pid, int timeout_ms)
{
    int st = 0;
    if (reapBy(pid, mono_ms() + scaledTimeout(timeout_ms), &st))
        return st;
    if (::kill(pid, SIGKILL) == 0)
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
        {
        }
    return -1;
}

unsigned createdMode(unsigned requested)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return requested & ~unsigned(mask);
}

/* ---- Process ---- */

Process::Process(pid_t pid, int in_fd, int out_fd) : m_pid(pid), m_in(in_fd), m_out(out_fd) {}

Process::~Process()
{
    if (!m_reaped)
    {
        ::kill(m_pid, SIGKILL);
        wait(5000);
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
}

bool Process::kill(int sig)
{
    return !m_reaped && ::kill(m_pid, sig) == 0;
}

int Process::wait(int timeout_ms)
{
    if (m_reaped)
        return m_status;
    int st = 0;
    if (!reapBy(m_pid, mono_ms() + scaledTimeout(timeout_ms), &st))
        return -1;
    m_reaped = true;
    m_status = st;
    return st;
}

bool Process::running()
{
    if (m_reaped)
        return false;
    return wait(0) == -1;
}

bool Process::readLine(std::string& line, int timeout_ms)
{
    return readLineUntil(m_out, m_buf, line, mono_ms() + scaledTimeout(timeout_ms));
}

bool Process::expect(const std::string& prefix, std::string* line, int timeout_ms)
{
    int64_t end = mono_ms() + scaledTimeout(timeout_ms);
    std::string l;
    while (readLineUntil(m_out, m_buf, l, end))
    {
        if (l.compare(0, prefix.size(), prefix) == 0)
        {
            if (line)
                *line = l;
            return true;
        }
    }
    return false;
}

bool Process::writeLine(const std::string& line)
{
    std::string s = line + "\n";
    // A process that has ended fails the write, not the test binary: the
    // broken pipe's signal is held for this thread and taken back.
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    bool const wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t const n = write(m_in, s.data(), s.size());
    if (n < 0 && errno == EPIPE && !wasPending)
    {
        timespec const none = {0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n == ssize_t(s.size());
}

/* ---- World ---- */

World::World()
{
    create("");
}

World::World(const std::string& topology)
{
    create(topology);
}

void World::create(const std::string& topology)
{
    std::string tmpl = worldParent() + "/" + kWorldPrefix + "XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("cannot make a test world in " + tmpl + ": " + strerror(errno));
    m_dir = tmpl;
    if (!topology.empty())
    {
        std::ofstream(m_dir + "/topology.conf") << topology;
        std::istringstream ts(topology);
        std::string line;
        while (std::getline(ts, line))
        {
            std::istringstream ls(line);
            std::string kw, name;
            if (ls >> kw >> name && kw == "node")
                m_nodes.push_back(name);
        }
    }
    else
        m_nodes.push_back("local");
    for (auto& n : m_nodes)
    {
        mkdirs(nodeDir(n) + "/ns");
        mkdirs(nodeDir(n) + "/shm");
        mkdirs(fsRoot(n));
    }
    enter(m_nodes.empty() ? "local" : m_nodes.front());
}

// Ends the processes of the world still running: those serving a path of
// its nodes and those whose environment names it (drivers and daemons that a
// program under test started, their children, which no Process owns), so
// that none outlives its world. The test process itself may serve paths too.
void World::endServers()
{
    std::vector<pid_t> left;
    for (const auto& n : m_nodes)
    {
        pid_t pids[256];
        const std::string ns = nodeDir(n) + "/ns";
        const int found = plat__ns_servers(ns.c_str(), pids, 256);
        for (int i = 0; i < std::min(found, 256); ++i)
            if (pids[i] != getpid() && std::find(left.begin(), left.end(), pids[i]) == left.end())
                left.push_back(pids[i]);
    }
    // One that was starting a process as it was killed leaves that one
    // behind: a few rounds, until none is found.
    const int64_t end = mono_ms() + scaledTimeout(5000);
    for (int round = 0; round < 4; ++round)
    {
        worldMembers(m_dir, left);
        if (left.empty())
            break;
        for (pid_t p : left)
            ::kill(p, SIGKILL);
        // Wait until each has ended; children of the test are left to be
        // reaped by their owners (a Process, or the test).
        for (pid_t p : left)
            for (;;)
            {
                siginfo_t info{};
                const int r = waitid(P_PID, id_t(p), &info, WEXITED | WNOHANG | WNOWAIT);
                if (r == 0 && info.si_pid == p)
                    break;
                if (r < 0 && errno == ECHILD && (::kill(p, 0) != 0 || isZombie(p)))
                    break;
                if (r < 0 && errno != ECHILD && errno != EINTR)
                    break;
                if (mono_ms() >= end)
                    break;
                usleep(1000);
            }
        left.clear();
    }
}

// The process leaves the world before it goes: the platform would act on
// it still, and its next call (or a fork's, a death test's child) would make
// the world's folders again.
World::~World()
{
    endServers();
    unsetenv("PLAT_RUNTIME_DIR");
    unsetenv("PLAT_NODE");
    unsetenv("PLAT_FS_ROOT");
    plat__world_reload();
    rmtree(m_dir);
}

std::string World::nodeDir(const std::string& node) const
{
    return m_dir + "/nodes/" + node;
}

std::string World::fsRoot(const std::string& node) const
{
    return nodeDir(node) + "/fs";
}

void World::enter(const std::string& node)
{
    setenv("PLAT_RUNTIME_DIR", m_dir.c_str(), 1);
    setenv("PLAT_NODE", node.c_str(), 1);
    setenv("PLAT_FS_ROOT", fsRoot(node).c_str(), 1);
    plat__world_reload();
}

void World::enableSlog(const std::string& node)
{
    writeFile(node, "slog", "");
}

void World::enableKtrace(const std::string& node)
{
    if (plat__ktrace_node_control(nodeDir(node).c_str(), PLAT_NTO_TRACE_START) != 0)
        throw std::runtime_error("cannot start the kernel trace of node " + node);
}

void World::writeFile(const std::string& node, const std::string& name, const std::string& text)
{
    std::ofstream(nodeDir(node) + "/" + name, std::ios::app) << text;
}

std::string World::binary(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* d = getenv("ZY_BIN_DIR");
    return std::string(d ? d : ".") + "/" + name;
}

std::unique_ptr<Process> World::spawn(const std::string& node, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env)
{
    if (argv.empty())
        throw std::invalid_argument("spawn: empty argv");
    std::vector<std::string> e;
    // A variable given in env replaces the inherited one: a program reads the
    // first of two (the sanitizer runtimes do), so both must not be there.
    auto const givenHere = [&env](const char* var)
    {
        for (auto& x : env)
        {
            std::string::size_type const eq = x.find('=');
            if (eq != std::string::npos && strncmp(var, x.c_str(), eq + 1) == 0)
                return true;
        }
        return false;
    };
    for (char** p = environ; p && *p; ++p)
        if (strncmp(*p, "PLAT_NODE=", 10) && strncmp(*p, "PLAT_RUNTIME_DIR=", 17) && strncmp(*p, "PLAT_FS_ROOT=", 13) &&
            !givenHere(*p))
            e.emplace_back(*p);
    e.push_back("PLAT_RUNTIME_DIR=" + m_dir);
    e.push_back("PLAT_NODE=" + node);
    e.push_back("PLAT_FS_ROOT=" + fsRoot(node));
    for (auto& x : env)
        e.push_back(x);
    std::string path = binary(argv[0]);
    if (access(path.c_str(), X_OK) != 0)
    {
        // The process still starts and ends at once, as exec fails.
        const char* const dir = getenv("ZY_BIN_DIR");
        ADD_FAILURE() << "no program " << path
                      << (dir ? "" : ": ZY_BIN_DIR (the folder of the test programs, which CTest sets) is not set");
    }
    std::vector<char*> av, ev;
    for (auto& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& x : e)
        ev.push_back(const_cast<char*>(x.c_str()));
    ev.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) < 0)
    {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    pid_t const parent = getpid();
    pid_t const pid = fork();
    if (pid == 0)
    {
        // It ends with the test also when the test ends without its
        // destructors (killed at a time-out, a sanitizer's abort), so that
        // no daemon of a test outlives it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        execve(path.c_str(), av.data(), ev.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0)
    {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("fork failed");
    }
    return std::unique_ptr<Process>(new Process(pid, in[1], out[0]));
}

namespace
{
// Reads the "<ns> <fields...> <text>" lines of a recorder file; fields reads
// a line's fields into the record and returns where its text goes, or null
// for a line that does not parse.
template <class Record, class Fields> std::vector<Record> readRecords(const std::string& path, Fields fields)
{
    std::vector<Record> v;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
    {
        std::istringstream ls(line);
        Record r;
        long long ns;
        std::string* text = (ls >> ns) ? fields(ls, r) : nullptr;
        if (!text)
            continue;
        r.ns = ns;
        std::getline(ls, *text);
        if (!text->empty() && (*text)[0] == ' ')
            text->erase(0, 1);
        v.push_back(r);
    }
    return v;
}
} // namespace

std::vector<SlogRecord> World::slog(const std::string& node) const
{
    return readRecords<SlogRecord>(
        nodeDir(node) + "/slog", [](std::istream& ls, SlogRecord& r)
        { return (ls >> r.node >> r.pid >> r.tid >> r.code >> r.severity) ? &r.text : nullptr; });
}

std::vector<KtraceRecord> World::ktrace(const std::string& node) const
{
    return readRecords<KtraceRecord>(
        nodeDir(node) + "/ktrace", [](std::istream& ls, KtraceRecord& r)
        { return (ls >> r.node >> r.pid >> r.tid >> r.kind >> r.event) ? &r.payload : nullptr; });
}

} // namespace test
} // namespace plat
