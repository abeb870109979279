// ktrace: records a kernel trace with the trace logger, places sync points
// into the traces of master and slave, and saves the trace into the file
// sink's directory (compressed, copied or enriched).
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>
#include <plat/trace.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr const char* kProgram = "tracelogger";
constexpr const char* kDefaultTrace = "/dev/shmem/tracebuffer.kev";
constexpr const char* kDefaultFilesink = "/dev/shmem/toolhub/filelog/";
constexpr const char* kSlog = "/dev/slog";
constexpr const char* kSavedLog = "/dev/shmem/sloginfo_toolhub.txt";
constexpr const char* kGzip = "/bin/gzip";
constexpr int kEventText = 110;
constexpr int kSyncPriority = 22;
constexpr int kPollMs = 500;

const char kUsage[] = "ktrace - start tracelogger and save the kernel trace\n"
                      "usage: ktrace [-e] [-l] [-m<size>] [-a] [tracelogger options]\n"
                      "  -e        erase the system log before the start\n"
                      "  -l        save the system log while recording, copied beside the trace\n"
                      "  -m<size>  leave this much memory free (reduces -S<size>)\n"
                      "  -a        enrich the trace file with process arguments and libraries\n"
                      "  Every other option goes to tracelogger: -f<path> the trace file, -S<size> its\n"
                      "  size, -r ring mode, -n<N> buffers. Sizes take K, M or G.\n";

std::mutex g_mu; // the process ids and paths below
std::condition_variable g_cv;
pid_t g_logger = -1;
pid_t g_copy = -1; // -2 after the tool ended
int g_tool_id = 0;
std::string g_trace = kDefaultTrace;
std::string g_f_dir, g_f_name;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_stop_all{false};
bool g_ring = false;
bool g_add = false;

// A "tracelogger" of this node, or -1.
pid_t findLogger()
{
    std::vector<int> pids;
    toolkit::nodeProcesses(pids);
    for (int pid : pids)
    {
        char b[64];
        snprintf(b, sizeof b, "/proc/%d/comm", int(pid));
        FILE* f = fopen(b, "re");
        if (!f)
            continue;
        char comm[32] = {};
        const bool got = fgets(comm, sizeof comm, f) != nullptr;
        fclose(f);
        comm[strcspn(comm, "\n")] = 0;
        if (got && strcmp(comm, kProgram) == 0)
        {
            int status;
            // A child that ended but is not reaped yet is not running.
            if (waitpid(pid, &status, WNOHANG) == pid)
                continue;
            return pid;
        }
    }
    return -1;
}

bool executable(const std::string& p)
{
    return access(p.c_str(), X_OK) == 0;
}

std::string findProgram(const char* name, bool& in_path)
{
    in_path = false;
    if (const char* path = getenv("PATH"))
    {
        std::string all = path;
        size_t at = 0;
        while (at <= all.size())
        {
            size_t c = all.find(':', at);
            if (c == std::string::npos)
                c = all.size();
            const std::string d = all.substr(at, c - at);
            if (!d.empty() && executable(d + "/" + name))
            {
                in_path = true;
                return d + "/" + name;
            }
            at = c + 1;
        }
    }
    for (const char* d : {"/bin/", "/sbin/"})
        if (executable(std::string(d) + name))
            return std::string(d) + name;
    return "";
}

// argv, stdout to out_fd when >= 0; SIGTERM at its default action.
pid_t spawnProgram(const std::string& path, const std::vector<std::string>& args, int out_fd)
{
    std::vector<char*> av;
    for (const auto& a : args)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, def;
    sigemptyset(&none);
    sigemptyset(&def);
    sigaddset(&def, SIGTERM);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &def);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, &at, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0)
    {
        errno = rc;
        return -1;
    }
    return pid;
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

bool fileExists(const std::string& unit_path)
{
    struct stat st;
    return stat(plat_native_path(unit_path).c_str(), &st) == 0;
}

std::string dirOf(const std::string& p)
{
    const size_t s = p.rfind('/');
    return s == std::string::npos ? "." : p.substr(0, s);
}

// The directories of a native file path, as "cp -c" makes them.
void makeDirs(const std::string& native_file)
{
    const std::string dir = dirOf(native_file);
    for (size_t at = 1; at != std::string::npos && at < dir.size();)
    {
        at = dir.find('/', at + 1);
        mkdir(dir.substr(0, at).c_str(), 0755);
    }
}

// "cp -c": the target's directory is made, then cp copies.
int copyFile(const std::string& src, const std::string& dst)
{
    const std::string nd = plat_native_path(dst);
    makeDirs(nd);
    const pid_t pid = spawnProgram("/bin/cp", {"cp", "--", plat_native_path(src), nd}, -1);
    if (pid < 0)
        return -1;
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_copy = pid;
    }
    g_cv.notify_all();
    const int st = waitChild(pid);
    std::lock_guard<std::mutex> l(g_mu);
    g_copy = -1;
    return st;
}

void reportChild(int id, const std::string& target, int st)
{
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
    {
        _tbox_printf(id, "tracebuffer.kev successful copied to %s", target.c_str());
        unlink(plat_native_path(g_trace).c_str());
        return;
    }
    _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM)
        _tbox_printf_err(id, "tracebuffer.kev copy to %s failed, child teminated abnormally by sigterm status",
                         target.c_str());
    else if (WIFSIGNALED(st))
        _tbox_printf_err(id, "tracebuffer.kev copy to %s failed, child teminated abnormally by signal: %X",
                         target.c_str(), unsigned(WTERMSIG(st)));
    else if (WIFEXITED(st))
        _tbox_printf_err(id, "tracebuffer.kev copy to %s failed, child teminated abnormally by exit status",
                         target.c_str());
    else if (WIFSTOPPED(st))
        _tbox_printf_err(id, "tracebuffer.kev copy to %s failed, child teminated abnormally by stopped status",
                         target.c_str());
    else
        _tbox_printf_err(id, "tracebuffer.kev copy to %s failed, child teminated abnormally", target.c_str());
}

void saveTrace(int id, const std::string& filesink, int n)
{
    std::string target = !g_f_name.empty() ? g_f_dir + "/" + g_f_name + "_ktrace"
                                           : filesink + "/tracebuffer_" + std::to_string(n) + ".kev";
    if (g_ring || g_add)
    {
        makeDirs(plat_native_path(target));
        toolhub_display_message(2, target.c_str());
        if (ktrace_add_data(g_trace, target, g_ring, toolhub_internal_properties.verbose) != 0)
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        else
            _tbox_printf(id, "tracebuffer.kev successful copied to %s", target.c_str());
        return;
    }
    int st;
    if (executable(kGzip))
    {
        target += ".gz";
        makeDirs(plat_native_path(target));
        const int out = plat_open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
        {
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
            _tbox_printf_err(id, "open failed for %s", target.c_str());
            return;
        }
        toolhub_display_message(2, target.c_str());
        const pid_t pid = spawnProgram(kGzip, {"gzip", "-1", "-c", "-n", plat_native_path(g_trace)}, out);
        close(out);
        if (pid < 0)
        {
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
            _tbox_printf_err(id, "spawn 'gzip' failed: %s", strerror(errno));
            return;
        }
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_copy = pid;
        }
        g_cv.notify_all();
        st = waitChild(pid);
        std::lock_guard<std::mutex> l(g_mu);
        g_copy = -1;
    }
    else
    {
        toolhub_display_message(2, target.c_str());
        st = copyFile(g_trace, target);
        if (st < 0)
        {
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
            _tbox_printf_err(id, "spawn 'cp' failed: %s", strerror(errno));
            return;
        }
    }
    reportChild(id, target, st);
}

void insertText(const std::string& text)
{
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, kEventText, text.c_str());
}

// Sync points every 500 ms while the kernel-trace sink is connected.
void* syncPointThread(void*)
{
    plat_thread_set_name(plat_thread_self(), "tracelogger_sync_point_thread");
    toolhub_log_notice("[toolhub] master: start writing sync points to tracelogger");
    int old_prio = 0;
    const int self = plat_thread_self();
    plat_thread_get_priority(self, &old_prio);
    plat_thread_set_priority(self, kSyncPriority);
    int fd = -1;
    std::string fd_path;
    std::unique_lock<std::mutex> l(g_mu);
    for (int n = 1; sink_get_status(TOOLHUB_SINK_KTRACE) == SINK_CONNECTED; ++n)
    {
        std::string slave;
        if (toolhub_sync_slave_path(slave))
        {
            const std::string path = slave + "dev/toolhub/sync/ktrace";
            if (fd < 0 || fd_path != path)
            {
                if (fd >= 0)
                    plat_close(fd);
                fd = plat_open(path.c_str(), O_WRONLY | O_CLOEXEC);
                fd_path = path;
                if (fd < 0)
                    toolhub_log_error("[toolhub] master syncpoint info for slave: open '%s' failed: %s", path.c_str(),
                                      strerror(errno));
            }
            insertText("master enter syncpoint " + std::to_string(n));
            if (fd >= 0)
            {
                const std::string t = "slave syncpoint " + std::to_string(n);
                if (plat_write(fd, t.c_str(), t.size() + 1) < 0)
                    toolhub_log_error("[toolhub] master syncpoint info for slave: write failed: %s", strerror(errno));
            }
            insertText("master exit syncpoint " + std::to_string(n));
        }
        else
            insertText("[ktrace] sync point " + std::to_string(n));
        g_cv.wait_for(l, std::chrono::milliseconds(kPollMs),
                      [] { return sink_get_status(TOOLHUB_SINK_KTRACE) != SINK_CONNECTED; });
    }
    l.unlock();
    if (fd >= 0)
        plat_close(fd);
    plat_thread_set_priority(self, old_prio);
    return nullptr;
}

void setSink(int status)
{
    {
        std::lock_guard<std::mutex> l(g_mu);
        sink_set_status(TOOLHUB_SINK_KTRACE, status);
    }
    g_cv.notify_all();
}

// The tool's own options out, the trace logger's in; false ends the tool.
bool collectArgs(int id, toolhub_plugin_args* args, std::vector<std::string>& out, bool& erase, bool& save_log)
{
    long long size = -1, reserve = -1;
    int size_index = -1;
    for (int i = 0; i < args->argc; ++i)
    {
        const std::string a = args->argv[i] ? args->argv[i] : "";
        if (a == "-e")
            erase = true;
        else if (a == "-l")
            save_log = true;
        else if (a == "-a")
            g_add = true;
        else if (a.compare(0, 2, "-m") == 0)
            reserve = ktrace_parse_size(a.c_str() + 2);
        else
        {
            if (a.compare(0, 2, "-f") == 0 && a.size() > 2)
            {
                g_trace = a.substr(2);
                const size_t s = g_trace.rfind('/');
                g_f_dir = s == std::string::npos ? "." : g_trace.substr(0, s);
                g_f_name = s == std::string::npos ? g_trace : g_trace.substr(s + 1);
            }
            else if (a.compare(0, 2, "-S") == 0)
            {
                size = ktrace_parse_size(a.c_str() + 2);
                size_index = int(out.size());
            }
            else if (a == "-r")
                g_ring = true;
            out.push_back(a);
        }
    }
    if (reserve >= 0 && size_index >= 0)
    {
        int64_t free_bytes = -1;
        if (_tbox_get_free_mem(&free_bytes) != 0 || free_bytes < 0)
        {
            builtin_fail(id, nullptr, "[%s] cannot get free mem", "ktrace");
            return false;
        }
        std::string arg;
        const int r = ktrace_reserve_size(size, reserve, free_bytes, arg);
        if (r < 0)
        {
            builtin_fail(id, nullptr, "[%s] calculated trace size too low (<512KB)", "ktrace");
            return false;
        }
        if (r > 0)
            out[size_t(size_index)] = arg;
    }
    return true;
}

void resetState()
{
    std::lock_guard<std::mutex> l(g_mu);
    g_trace = kDefaultTrace;
    g_f_dir.clear();
    g_f_name.clear();
    g_ring = false;
    g_add = false;
    g_stop = false;
    g_copy = -1;
}

int record(int id, toolhub_plugin_args* args)
{
    const pid_t running = findLogger();
    bool adopted = false;
    if (running > 0)
    {
        if (toolhub_internal_properties.ktrace_by_hand == 1)
        {
            toolhub_log_notice("[toolhub] connected to already running tracelogger");
            adopted = true;
            std::lock_guard<std::mutex> l(g_mu);
            g_logger = running;
        }
        else if (toolhub_internal_properties.ktrace_by_hand == 2)
        {
            kill(running, SIGTERM);
            toolhub_log_notice("[toolhub] tracelogger killed and restarted!");
        }
        else
        {
            builtin_fail(id, nullptr, "[toolhub] tracelogger is already running (%d)", int(running));
            return -1;
        }
    }
    std::vector<std::string> largs{kProgram};
    bool erase = false, save_log = false;
    if (!collectArgs(id, args, largs, erase, save_log))
        return -1;
    _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
    setSink(SINK_CONNECTED);
    pthread_t sync_thread;
    bool sync_started = false;
    auto startSync = [&]
    {
        if (!toolhub_internal_properties.master_node.empty())
            return; // only a master places sync points
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        sync_started = pthread_create(&sync_thread, &attr, syncPointThread, nullptr) == 0;
        pthread_attr_destroy(&attr);
    };
    if (adopted)
    {
        startSync();
        while (!g_stop && kill(running, 0) == 0 && findLogger() == running)
        {
            std::unique_lock<std::mutex> l(g_mu);
            g_cv.wait_for(l, std::chrono::milliseconds(kPollMs), [] { return g_stop.load(); });
        }
        setSink(SINK_DISCONNECTED);
        if (sync_started)
            pthread_join(sync_thread, nullptr);
        std::lock_guard<std::mutex> l(g_mu);
        g_logger = -1;
        return 0;
    }
    bool in_path = false;
    const std::string program = findProgram(kProgram, in_path);
    if (program.empty())
    {
        setSink(SINK_DISCONNECTED);
        builtin_fail(id, nullptr, "'tracelogger' not found");
        return -1;
    }
    if (!in_path)
        _tbox_printf_err(id, "'tracelogger' path = %s", program.c_str());
    if (erase)
        plat_unlink(kSlog);
    pid_t logger;
    {
        std::lock_guard<std::mutex> l(g_mu);
        if (g_stop)
        {
            sink_set_status(TOOLHUB_SINK_KTRACE, SINK_DISCONNECTED);
            return 0;
        }
        logger = spawnProgram(program, largs, -1);
        g_logger = logger;
    }
    if (logger < 0)
    {
        const int e = errno;
        setSink(SINK_DISCONNECTED);
        _tbox_printf_err(id, "tracelogger error while spawn (%s)", strerror(e));
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        _tbox_printf(id, "%s", kUsage);
        return -1;
    }
    pid_t slog_pid = -1;
    if (save_log)
    {
        bool found_in_path = false;
        const std::string sloginfo = findProgram("sloginfo", found_in_path);
        const int out = plat_open(kSavedLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (!sloginfo.empty() && out >= 0)
            slog_pid = spawnProgram(sloginfo, {"sloginfo", "-t", "-w"}, out);
        if (out >= 0)
            close(out);
    }
    startSync();
    toolhub_display_message(1, nullptr);
    waitChild(logger);
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_logger = -1;
    }
    toolhub_display_message(1, nullptr);
    if (slog_pid > 0)
    {
        kill(slog_pid, SIGTERM);
        waitChild(slog_pid);
    }
    setSink(SINK_DISCONNECTED);
    std::string filesink = global_filesink_path();
    const bool defaults = filesink == kDefaultFilesink && g_trace == kDefaultTrace;
    while (filesink.size() > 1 && filesink.back() == '/')
        filesink.pop_back();
    if (!defaults)
    {
        int n = 1;
        while (fileExists(filesink + "/tracebuffer_" + std::to_string(n) + ".kev") ||
               fileExists(filesink + "/tracebuffer_" + std::to_string(n) + ".kev.gz"))
            ++n;
        if (save_log)
        {
            const std::string dst = filesink + "/sloginfo_" + std::to_string(n) + ".txt";
            const int st = copyFile(kSavedLog, dst);
            if (st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0)
                _tbox_printf(id, "sloginfo_toolhub.txt successful copied to %s", dst.c_str());
            else
            {
                _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
                _tbox_printf_err(id, "sloginfo_toolhub.txt copy to %s failed: %s", dst.c_str(),
                                 st < 0 ? strerror(errno) : "cp failed");
            }
        }
        saveTrace(id, filesink, n);
    }
    if (sync_started)
        pthread_join(sync_thread, nullptr);
    return 0;
}
} // namespace

const char* builtin_tracelogger_usage()
{
    return kUsage;
}

void builtin_tracelogger_stop_all(bool running)
{
    g_stop_all = running;
}

int builtin_tracelogger_main(toolhub_plugin_args* args)
{
    const int id = args->tool_id;
    builtin_begin(args, "ktrace_main");
    resetState();
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_tool_id = id;
    }
    if (args->argc == 0)
    {
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        toolhub_log_error("[%s] started without arguments --> exit", "ktrace");
    }
    else
        record(id, args);
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_trace = kDefaultTrace;
        g_f_dir.clear();
        g_f_name.clear();
        g_copy = -2;
    }
    g_cv.notify_all();
    builtin_end(args);
    return 0;
}

int builtin_tracelogger_stop(int)
{
    std::unique_lock<std::mutex> l(g_mu);
    g_stop = true;
    g_cv.notify_all();
    if (g_logger > 0)
    {
        _tbox_printf(g_tool_id, "terminating tracelogger");
        kill(g_logger, SIGTERM);
        // During a stop of all tools the saving that follows is stopped too.
        if (g_stop_all)
        {
            g_cv.wait_for(l, std::chrono::milliseconds(32 * 100), [] { return g_copy > 0 || g_copy == -2; });
            if (g_copy > 0)
            {
                _tbox_printf(g_tool_id, "terminating tracebuffer copy (stop all)");
                kill(g_copy, SIGTERM);
            }
        }
        return 0;
    }
    if (g_copy > 0)
    {
        _tbox_printf(g_tool_id, "terminating tracebuffer copy");
        kill(g_copy, SIGTERM);
        return 0;
    }
    return 1;
}
