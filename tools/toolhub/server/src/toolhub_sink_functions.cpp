// The six output sinks: attach, detach, connect and the fan-out of a
// tool's messages.
#include "toolhub_internal.h"

#include <plat/fd.h>
#include <plat/slog.h>
#include <plat/trace.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace
{
struct sink_status_entry
{
    std::recursive_mutex lock;
    int status = SINK_DISCONNECTED;
};
sink_status_entry g_sink_status[kSinkCount + 1];

std::atomic<int> g_file_writes{0};
constexpr off_t kFileSinkLimit = 0x200000;
const char kTruncated[] = "file truncated (>2MB)! previous data lost!\n";

// The trace-server library: loaded once; without it the sink cannot connect.
std::mutex g_ts_mu;
void* g_ts_handle = nullptr;
using ts_write_fn = void (*)(const char*, const char*);
ts_write_fn g_ts_write = nullptr;

std::string fileSinkPath(tool_property* t, const std::string& name)
{
    std::string dir = t->filesink_path ? t->filesink_path : global_filesink_path();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "sinkfile_" + name + ".txt";
}

int connectFile(tool_property* t, sink_slot& s, const std::string& name)
{
    if (s.status == SINK_CONNECTED)
        return 0;
    const std::string path = fileSinkPath(t, name);
    int fd = plat_open(path.c_str(), O_WRONLY | O_APPEND | O_SYNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        toolhub_log_error("[toolhub] %s(%s)", path.c_str(), strerror(errno));
        return 1;
    }
    s.fd = fd;
    s.status = SINK_CONNECTED;
    return 0;
}

void* watchTraceserver(void* arg)
{
    const pthread_t served = *static_cast<pthread_t*>(arg);
    delete static_cast<pthread_t*>(arg);
    if (served != pthread_t() && pthread_join(served, nullptr) == 0)
    {
        toolhub_log_notice("[toolhub] traceserver connection ended");
        sink_set_status(TOOLHUB_SINK_TRACESERVER, SINK_DISCONNECTED);
    }
    return nullptr;
}

int connectTraceserver()
{
    std::lock_guard<std::mutex> g(g_ts_mu);
    if (!g_ts_handle)
    {
        g_ts_handle = dlopen("libtoolhubtraceserver.so", RTLD_NOW | RTLD_GLOBAL);
        if (!g_ts_handle)
        {
            const char* e = dlerror();
            toolhub_log_error("[toolhub] open %s: (%s)", "libtoolhubtraceserver.so", e ? e : "");
            return 1;
        }
        toolhub_traceserver_loaded(g_ts_handle);
    }
    if (sink_get_status(TOOLHUB_SINK_TRACESERVER) == SINK_CONNECTED)
        return 0;
    using establish_fn = pthread_t (*)(int, const char*);
    auto establish = reinterpret_cast<establish_fn>(dlsym(g_ts_handle, "ts_establish_connection_with_traceserver"));
    if (!establish)
    {
        const char* e = dlerror();
        toolhub_log_error("[toolhub] sink_connect_traceserver (%s)", e ? e : "");
        return 1;
    }
    sink_set_status(TOOLHUB_SINK_TRACESERVER, SINK_CONNECTED);
    const pthread_t served = establish(1, "toolhub");
    // Connected while the library's connection thread runs.
    auto* arg = new pthread_t(served);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t watcher;
    if (pthread_create(&watcher, &attr, watchTraceserver, arg) != 0)
        delete arg;
    pthread_attr_destroy(&attr);
    return 0;
}

// Connect: 0 connected (or nothing to do), 1 failed.
int sinkConnect(tool_property* t, sink_slot& s, const std::string& name)
{
    switch (s.sink_id)
    {
    case TOOLHUB_SINK_FILE:
        return connectFile(t, s, name);
    case TOOLHUB_SINK_TRACESERVER:
    {
        int r = connectTraceserver();
        s.status = sink_get_status(TOOLHUB_SINK_TRACESERVER);
        return r;
    }
    case TOOLHUB_SINK_KTRACE:
        s.status = sink_get_status(TOOLHUB_SINK_KTRACE);
        return 0;
    default:
        sink_set_status(s.sink_id, SINK_CONNECTED);
        s.status = SINK_CONNECTED;
        return 0;
    }
}

void sinkDisconnect(tool_property* t, sink_slot& s)
{
    if (s.sink_id != TOOLHUB_SINK_FILE)
        return;
    if (s.fd >= 0 && plat_close(s.fd) != 0)
        toolhub_log_error("[toolhub] error close sinkfile_*.txt (%s)", strerror(errno));
    s.fd = -1;
    free(t->filesink_path);
    t->filesink_path = nullptr;
    s.status = SINK_DISCONNECTED;
}

bool slotConnected(const sink_slot& s)
{
    if (s.sink_id == TOOLHUB_SINK_FILE)
        return s.status == SINK_CONNECTED;
    return sink_get_status(s.sink_id) == SINK_CONNECTED;
}

void writeLine(int fd, const std::string& name, const char* text, size_t len)
{
    std::string head = "[" + name + "] ";
    struct iovec v[3] = {{(void*)head.data(), head.size()}, {(void*)text, len}, {(void*)"\n", 1}};
    ssize_t w = writev(fd, v, 3);
    (void)w; // a full disk drops the line; the tool goes on
}

void writeFile(sink_slot& s, const std::string& name, const char* text, size_t len)
{
    if (s.status != SINK_CONNECTED || s.fd < 0)
        return;
    writeLine(s.fd, name, text, len);
    if (g_file_writes.fetch_add(1) + 1 > 1001)
    {
        g_file_writes.store(0);
        struct stat st;
        if (fstat(s.fd, &st) == 0 && st.st_size > kFileSinkLimit && ftruncate(s.fd, 0) == 0)
        {
            ssize_t w = write(s.fd, kTruncated, sizeof kTruncated - 1);
            (void)w;
        }
    }
}

void writeClients(tool_property* t, const std::string& name, const char* text, size_t len)
{
    std::lock_guard<std::recursive_mutex> g(t->client_lock);
    for (client_buffer* b = t->clients; b; b = b->next)
    {
        if (b->fd < 0)
        {
            toolhub_log_notice("sink_write_client(): no buffer handle");
            continue;
        }
        writeLine(b->fd, name, text, len);
        plat_iofunc_notify_trigger(b->notify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
    }
}

void sinkWrite(tool_property* t, sink_slot& s, const std::string& name, const char* text, size_t len)
{
    switch (s.sink_id)
    {
    case TOOLHUB_SINK_CONSOLE:
        printf("[%s] %.*s\n", name.c_str(), int(len), text);
        fflush(stdout);
        break;
    case TOOLHUB_SINK_FILE:
        writeFile(s, name, text, len);
        break;
    case TOOLHUB_SINK_SLOG:
        plat_slogf(TOOLHUB_LOG_NOTICE_CODE, PLAT_SLOG_NOTICE, "[%s] %.*s", name.c_str(), int(len), text);
        break;
    case TOOLHUB_SINK_TRACESERVER:
    {
        std::lock_guard<std::mutex> g(g_ts_mu);
        if (g_ts_handle && !g_ts_write)
            g_ts_write = reinterpret_cast<ts_write_fn>(dlsym(g_ts_handle, "ts_sink_write_traceserver"));
        if (g_ts_write)
            g_ts_write(name.c_str(), std::string(text, len).c_str());
        break;
    }
    case TOOLHUB_SINK_KTRACE:
        if (sink_get_status(TOOLHUB_SINK_KTRACE) == SINK_CONNECTED)
        {
            char buf[1001];
            snprintf(buf, sizeof buf, "[%s] %.*s", name.c_str(), int(len), text);
            plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, buf);
        }
        break;
    case TOOLHUB_SINK_CLIENT:
        writeClients(t, name, text, len);
        break;
    default:
        break;
    }
}

// Fan-out under the tool's lock; upto_first_client stops after the first
// client slot (state messages), else client slots after the first are
// skipped (the client writer serves them all).
void fanOut(int tool_id, const char* text, bool state_message)
{
    tool_property* t = lock_tool_property(tool_id);
    if (!t)
        return;
    if (t->active_id == tool_id)
    {
        const std::string name = toolname_of(tool_id);
        const size_t len = strlen(text);
        bool client_done = false;
        for (int i = 0; i < kMaxSinkSlots && t->sinks[i].sink_id != 0; ++i)
        {
            sink_slot& s = t->sinks[i];
            if (s.sink_id == TOOLHUB_SINK_CLIENT)
            {
                if (client_done)
                    continue;
                client_done = true;
                sinkWrite(t, s, name, text, len);
                if (state_message)
                    break;
                continue;
            }
            sinkWrite(t, s, name, text, len);
        }
    }
    unlock_tool_property(tool_id);
}
} // namespace

void sink_status_init()
{
    for (auto& e : g_sink_status)
        e.status = SINK_DISCONNECTED;
}

int sink_get_status(int sink_id)
{
    if (sink_id < 1 || sink_id > kSinkCount)
        return SINK_DISCONNECTED;
    std::lock_guard<std::recursive_mutex> g(g_sink_status[sink_id].lock);
    return g_sink_status[sink_id].status;
}

void sink_set_status(int sink_id, int status)
{
    if (sink_id < 1 || sink_id > kSinkCount)
        return;
    std::lock_guard<std::recursive_mutex> g(g_sink_status[sink_id].lock);
    g_sink_status[sink_id].status = status;
}

client_buffer* client_buffer_find(tool_property* t, int32_t client_id)
{
    for (client_buffer* b = t->clients; b; b = b->next)
        if (b->client_id == client_id)
            return b;
    return nullptr;
}

int64_t client_buffer_size(const client_buffer* b)
{
    struct stat st;
    return b->fd >= 0 && fstat(b->fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

// The buffer file goes with its client: nobody else reads it.
void client_buffer_release(tool_property* t, int32_t client_id)
{
    std::lock_guard<std::recursive_mutex> g(t->client_lock);
    for (client_buffer** p = &t->clients; *p; p = &(*p)->next)
    {
        client_buffer* b = *p;
        if (b->client_id != client_id)
            continue;
        *p = b->next;
        if (b->fd >= 0)
        {
            if (ftruncate(b->fd, 0) != 0)
                printf("Error truncate file\n");
            if (close(b->fd) != 0)
                printf("Error close file\n");
            --t->client_count;
        }
        plat_unlink(b->path.c_str());
        delete b;
        return;
    }
}

int attach_sink(const char* name, int sink_id, int client_id, tool_property* t, int tool_id)
{
    if (sink_id < 1 || sink_id > kSinkCount)
    {
        toolhub_log_error("[toolhub] attach_sink_to_tool() sinkid(%d) out of range", sink_id);
        printf("[toolhub] attach_sink_to_tool() sinkid(%d) clientid(%d) out of range (%s)\n", sink_id, client_id, name);
        return 1;
    }
    std::lock_guard<std::recursive_mutex> g(t->lock);
    if (sink_id == TOOLHUB_SINK_CLIENT)
    {
        std::lock_guard<std::recursive_mutex> cg(t->client_lock);
        if (!client_buffer_find(t, client_id))
        {
            char file[64];
            snprintf(file, sizeof file, "_%03d.txt", client_id);
            auto* b = new client_buffer();
            b->client_id = client_id;
            b->path = std::string("/dev/shmem/toolhub/buffer/") + name + file;
            b->fd = plat_open(b->path.c_str(), O_RDWR | O_APPEND | O_SYNC | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (b->fd < 0)
            {
                toolhub_log_error("[toolhub] %s(%s)", b->path.c_str(), strerror(errno));
                delete b;
            }
            else
            {
                for (auto& n : b->notify)
                    n.cnt = 0x7FFFFFFF;
                b->next = t->clients;
                t->clients = b;
                ++t->client_count;
            }
        }
    }
    for (int i = 0; i < t->sink_count; ++i)
    {
        const sink_slot& s = t->sinks[i];
        if (s.sink_id == sink_id && (sink_id != TOOLHUB_SINK_CLIENT || s.client_id == client_id))
            return 2;
    }
    if (t->sink_count >= kMaxSinkSlots)
    {
        toolhub_log_error("attach_sink(): no more empty sink slots");
        return 1;
    }
    sink_slot& s = t->sinks[t->sink_count++];
    s.sink_id = sink_id;
    s.tool_id = tool_id;
    s.client_id = sink_id == TOOLHUB_SINK_CLIENT ? client_id : 0;
    s.status = sink_id == TOOLHUB_SINK_FILE ? SINK_DISCONNECTED : sink_get_status(sink_id);
    s.fd = -1;
    int result = 0;
    for (int i = 0; i < t->sink_count; ++i)
        if (t->sinks[i].status == SINK_DISCONNECTED && sinkConnect(t, t->sinks[i], name) == 1)
            result = 1;
    if (toolhub_internal_properties.verbose > 0)
        printf("   attach_sink (%s) (%d) (%d) (%d)\n", name, sink_id, client_id, result);
    return result;
}

int detach_sink(const char* name, int sink_id, int client_id)
{
    int id = toolname_lookup(name, false);
    tool_property* t = lock_tool_property(id);
    if (!t)
    {
        toolhub_log_error("detach_sink(): unknown tool id (%d)", id);
        return 1;
    }
    int result = 2;
    for (int i = t->sink_count - 1; i >= 0; --i)
    {
        sink_slot& s = t->sinks[i];
        if (s.sink_id != sink_id || s.client_id != client_id)
            continue;
        sinkDisconnect(t, s);
        for (int j = i; j + 1 < t->sink_count; ++j)
            t->sinks[j] = t->sinks[j + 1];
        --t->sink_count;
        t->sinks[t->sink_count] = sink_slot{};
        result = 0;
        break;
    }
    unlock_tool_property(id);
    return result;
}

void detach_all_sinks(tool_property* t)
{
    std::lock_guard<std::recursive_mutex> g(t->lock);
    for (int i = 0; i < t->sink_count; ++i)
    {
        sinkDisconnect(t, t->sinks[i]);
        t->sinks[i] = sink_slot{};
    }
    t->sink_count = 0;
}

void tool_write(int tool_id, const char* text)
{
    fanOut(tool_id, text, false);
}

void tool_vwrite(int tool_id, const char* fmt, va_list ap)
{
    char* text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0)
    {
        toolhub_log_error("toolhub(%d): toolhub_cb_write: %s", tool_id, strerror(errno));
        return;
    }
    fanOut(tool_id, text, false);
    free(text);
}

namespace
{
std::mutex g_filesink_mu; // a configuration may change the path while tools write
} // namespace

std::string global_filesink_path()
{
    std::lock_guard<std::mutex> g(g_filesink_mu);
    return toolhub_internal_properties.filesink_path;
}

void set_global_filesink_path(const std::string& path)
{
    std::lock_guard<std::mutex> g(g_filesink_mu);
    toolhub_internal_properties.filesink_path = path;
}

void tool_write_state(int tool_id, tool_property* t)
{
    if (!toolhub_internal_properties.state_messages)
        return;
    char text[64];
    snprintf(text, sizeof text, "switch state->%s", tool_state_text(t->state));
    fanOut(tool_id, text, true);
}

std::string tool_active_sinks(tool_property* t)
{
    std::string s;
    for (int i = 0; i < t->sink_count; ++i)
    {
        if (!slotConnected(t->sinks[i]))
            continue;
        if (!s.empty())
            s += ' ';
        s += sink_text(t->sinks[i].sink_id);
    }
    return s.empty() ? "none" : s;
}

// The file sink's history is the global directory, the slog sink's the
// node's system log.
int sink_erase(int sink_id)
{
    if (sink_id == TOOLHUB_SINK_ALL)
    {
        for (int i = 1; i <= kSinkCount; ++i)
            sink_erase(i);
        return 0;
    }
    if (sink_id == TOOLHUB_SINK_FILE)
    {
        std::string dir = global_filesink_path();
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        int fd = plat_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            std::vector<std::string> names;
            if (DIR* d = fdopendir(fd))
            {
                while (dirent* e = readdir(d))
                    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                        names.push_back(e->d_name);
                closedir(d);
            }
            else
                close(fd);
            for (const std::string& n : names)
                plat_unlink((dir + "/" + n).c_str());
        }
    }
    else if (sink_id == TOOLHUB_SINK_SLOG)
        plat_unlink("/dev/slog");
    return 0;
}
