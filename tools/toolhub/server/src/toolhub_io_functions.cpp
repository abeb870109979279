// Request handlers of the devices: reads, writes, devctl commands,
// notifications and closes.
#include "toolhub_internal.h"
#include "toolhub_sync.h"

#include <plat/fd.h>
#include <plat/procmgr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <vector>

plat_iofunc_mount_t g_mount;

namespace
{
constexpr size_t kClientReadMax = 1000;
constexpr int64_t kCompactAt = 0x40000;
constexpr size_t kInMax = 4096;
// An exec-command device's line limit and the most one write may carry.
constexpr size_t kExecLineMax = 64 * 1024;
constexpr size_t kExecWriteMax = 1024 * 1024;

plat_iofunc_funcs_t g_ocb_funcs;

// The attributes' open counts are shared by all pool threads: their
// updates are serialised here.
std::mutex g_attr_mu;

int ioOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, toolhub_attr* attr, void* extra)
{
    std::lock_guard<std::mutex> g(g_attr_mu);
    return plat_iofunc_open_default(ctp, msg, attr, extra);
}

void markTimes(toolhub_ocb* ocb, uint32_t flags)
{
    plat_iofunc_attr_mark_times(&ocb->base.attr->base, flags);
}

toolhub_ocb* ocbCalloc(plat_resmgr_context_t*, toolhub_attr*)
{
    auto* ocb = static_cast<toolhub_ocb*>(calloc(1, sizeof(toolhub_ocb)));
    TOOLHUB_ASSERT(ocb);
    ocb->client_id = next_client_id();
    static std::atomic<uint64_t> opens{0};
    ocb->open_serial = ++opens; // a freed block's address comes back; this does not
    return ocb;
}

void ocbFree(toolhub_ocb* ocb)
{
    free(ocb);
}

// Names from clients end within their field, whatever they sent.
void terminate(char* field, size_t size)
{
    field[size - 1] = 0;
}

// Stores the tool of a name in the control block when it can be served.
void rememberTool(toolhub_ocb* ocb, const char* name)
{
    int id = toolname_lookup(name, false);
    if (nolock_tool_property(id))
        ocb->tool_id = id;
}

int replyData(plat_resmgr_context_t* ctp, const void* data, size_t n)
{
    static thread_local plat_io_devctl_reply_t reply;
    memset(&reply, 0, sizeof reply);
    reply.nbytes = uint32_t(n);
    PLAT_SETIOV(&ctp->iov[0], &reply, sizeof reply);
    if (n == 0)
        return PLAT_RESMGR_NPARTS(1);
    PLAT_SETIOV(&ctp->iov[1], data, n);
    return PLAT_RESMGR_NPARTS(2);
}

int cmdStart(toolhub_start_t* r, toolhub_ocb* ocb)
{
    // A name that fills its whole field has no end: refused, never cut.
    const bool fits = memchr(r->name, 0, sizeof r->name) != nullptr;
    terminate(r->name, sizeof r->name);
    if (!fits)
        return 1;
    terminate(r->options, sizeof r->options);
    const int sink = r->sink_id;
    const int client = sink == TOOLHUB_SINK_CLIENT ? ocb->client_id : 0;
    std::string running;
    int id = -1;
    const int res = tool_start_with_sink(r->name, r->options, nullptr, sink, client, r->start_delay, &id, &running);
    if (id > 0)
        ocb->tool_id = id;
    if (res == 2)
        copy_text(r->options, sizeof r->options, running);
    return res;
}

int cmdAttach(toolhub_sink_t* r, toolhub_ocb* ocb)
{
    terminate(r->name, sizeof r->name);
    int id = -1;
    const int res = tool_attach_named(r->name, r->sink_id, r->sink_id == TOOLHUB_SINK_CLIENT ? ocb->client_id : 0, &id);
    if (id > 0)
        ocb->tool_id = id;
    return res;
}

// A preload registration belongs to the control block it came through and
// to that client's process: it ends with its unregistration or with the
// control block (the client closed it, ended or ran another program), so
// a registration never outlives the image that made it.
struct PreloadHolder
{
    int tool_id;
    const toolhub_ocb* ocb;
    pid_t pid;
};
constexpr size_t kHoldsPerClient = 64;
std::mutex g_holders_mu;
std::vector<PreloadHolder> g_holders;

// One registration less for the library; the last one stops it.
void dropPreloadRef(int id)
{
    tool_property* t = lock_tool_property(id);
    if (!t)
        return;
    if (t->preload_refs > 0 && --t->preload_refs == 0 && t->state == STATE_RUNNING)
    {
        tool_set_state(id, t, STATE_STOPPED);
        t->active_id = 0;
    }
    unlock_tool_property(id);
}

int cmdPreloadRegister(char* name, const toolhub_ocb* ocb, pid_t pid)
{
    if (!toolhub_name_valid(name))
        return 0;
    int id = toolname_lookup(name, true);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return id;
    {
        std::lock_guard<std::mutex> g(g_holders_mu);
        const size_t held = size_t(
            std::count_if(g_holders.begin(), g_holders.end(), [&](const PreloadHolder& h) { return h.ocb == ocb; }));
        if (held >= kHoldsPerClient)
        {
            unlock_tool_property(id);
            toolhub_log_error("[toolhub] preload register of '%s' refused: %zu held by the client", name, held);
            return id;
        }
        g_holders.push_back(PreloadHolder{id, ocb, pid});
    }
    ++t->start_count;
    if (++t->preload_refs == 1)
    {
        t->active_id = id;
        for (int i = 0; i < t->sink_count; ++i)
            t->sinks[i].tool_id = id;
        tool_set_state(id, t, STATE_RUNNING);
    }
    unlock_tool_property(id);
    return id;
}

// The registration of the control block, else one of its process (a
// client that unregisters through another descriptor); nothing without.
void cmdPreloadUnregister(char* name, const toolhub_ocb* ocb, pid_t pid)
{
    if (!toolhub_name_valid(name))
        return;
    const int id = toolname_lookup(name, false);
    bool held = false;
    {
        std::lock_guard<std::mutex> g(g_holders_mu);
        auto it = std::find_if(g_holders.begin(), g_holders.end(),
                               [&](const PreloadHolder& h) { return h.tool_id == id && h.ocb == ocb; });
        if (it == g_holders.end())
            it = std::find_if(g_holders.begin(), g_holders.end(),
                              [&](const PreloadHolder& h) { return h.tool_id == id && h.pid == pid; });
        if (it != g_holders.end())
        {
            g_holders.erase(it);
            held = true;
        }
    }
    if (held)
        dropPreloadRef(id);
}

void releasePreloadHolds(const toolhub_ocb* ocb)
{
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> g(g_holders_mu);
        for (auto it = g_holders.begin(); it != g_holders.end();)
            if (it->ocb == ocb)
            {
                ids.push_back(it->tool_id);
                it = g_holders.erase(it);
            }
            else
                ++it;
    }
    for (int id : ids)
        dropPreloadRef(id);
}

bool preloadHeldBy(int id, pid_t pid)
{
    std::lock_guard<std::mutex> g(g_holders_mu);
    return std::any_of(g_holders.begin(), g_holders.end(),
                       [&](const PreloadHolder& h) { return h.tool_id == id && h.pid == pid; });
}

} // namespace

int preload_trigger(toolhub_preload_trigger_t* r)
{
    terminate(r->library, sizeof r->library);
    terminate(r->process, sizeof r->process);
    terminate(r->command, sizeof r->command);
    if (!toolhub_name_valid(r->library))
        return 1;
    int id = toolname_lookup(r->library, false);
    if (id < 0)
        return 0;
    tool_property* t = lock_tool_property(id);
    bool running = t && t->active_id == id && t->preload_refs > 0 && t->state == STATE_RUNNING;
    if (t)
        unlock_tool_property(id);
    if (!running)
        return -1;
    char* end = nullptr;
    long pid = strtol(r->process, &end, 10);
    if (!(*r->process && !*end && pid > 0))
    {
        // Only a process of this world and node: another world's process
        // of the same name is not this system's.
        int found = -1;
        _tbox_get_pid_for_name(r->process, 0, &found);
        pid = found;
        if (pid <= 0)
        {
            toolhub_log_error("[toolhub] preload trigger - process '%s' not found", r->process);
            return 1;
        }
    }
    char path[512];
    snprintf(path, sizeof path, "%s/%s/%d", TOOLHUB_PRELOAD_DEVICE_DIR, r->library, int(pid));
    // Only a process that holds a registration serves the device: one that
    // ended or ran another program may have left its record behind, and an
    // open of that would wait for an answer that never comes.
    errno = ESRCH;
    int fd = preloadHeldBy(id, pid_t(pid)) ? plat_open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
    {
        toolhub_log_error("[toolhub] preload trigger - open '%s/%s/%d'-device for '%s' failed (%s)",
                          TOOLHUB_PRELOAD_DEVICE_DIR, r->library, int(pid), r->command, strerror(errno));
        return 1;
    }
    ssize_t w = plat_write(fd, r->command, strlen(r->command));
    plat_close(fd);
    return w < 0 ? 1 : 0;
}

namespace
{
int cmdPreloadArgs(char* buf)
{
    int32_t id;
    memcpy(&id, buf, sizeof id);
    memset(buf, 0, PRELOAD_GET_ARGS_REPLY_SIZE);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return 0;
    copy_text(buf, PRELOAD_GET_ARGS_REPLY_SIZE, tool_args_joined(t));
    unlock_tool_property(id);
    return 0;
}

// Commands that answer with one result word.
void putResult(char* buf, int32_t v, size_t at = 0)
{
    memcpy(buf + at, &v, sizeof v);
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, toolhub_ocb* ocb)
{
    int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    if (ocb->base.attr->device != 0)
        return ENOSYS;
    const uint32_t code = uint32_t(msg->dcmd);
    const size_t size = PLAT_DEVCTL_DATA_SIZE(code);
    static thread_local std::vector<char> buf;
    buf.assign(size + 1, 0);
    if ((code & PLAT_DEVDIR_TO) && size)
    {
        size_t take = msg->nbytes < size ? msg->nbytes : size;
        if (plat_resmgr_msgread(ctp, buf.data(), take, sizeof(plat_io_devctl_t)) < 0)
            return EFAULT;
    }
    char* b = buf.data();
    const int v = toolhub_internal_properties.verbose;
    switch (int(code))
    {
    case TOOL_START:
    {
        auto* rq = reinterpret_cast<toolhub_start_t*>(b);
        if (v)
            printf("TOOL_START received: (%s) (%.*s) (%d)\n", rq->name, 1000, rq->options, rq->sink_id);
        int res = cmdStart(rq, ocb);
        putResult(b, res, 1200);
        return replyData(ctp, b, TOOL_START_REPLY_SIZE);
    }
    case TOOL_ATTACH:
        putResult(b, cmdAttach(reinterpret_cast<toolhub_sink_t*>(b), ocb));
        return replyData(ctp, b, 4);
    case TOOL_DETACH:
    {
        auto* rq = reinterpret_cast<toolhub_sink_t*>(b);
        terminate(rq->name, sizeof rq->name);
        int res = toolhub_name_valid(rq->name)
                      ? detach_sink(rq->name, rq->sink_id, rq->sink_id == TOOLHUB_SINK_CLIENT ? ocb->client_id : 0)
                      : 1;
        putResult(b, res);
        return replyData(ctp, b, 4);
    }
    case TOOL_TRIGGER:
    {
        auto* rq = reinterpret_cast<toolhub_trigger_t*>(b);
        terminate(rq->name, sizeof rq->name);
        putResult(b, toolhub_name_valid(rq->name) ? trigger_tool(rq) : 1);
        return replyData(ctp, b, 4);
    }
    case TOOL_STOP:
    {
        terminate(b, TOOLHUB_NAME_SIZE);
        if (toolhub_name_valid(b))
            rememberTool(ocb, b);
        putResult(b, stop_tool_by_name(b));
        return replyData(ctp, b, 4);
    }
    case TOOL_STOP_ALL:
        putResult(b, stop_all_tools());
        return replyData(ctp, b, 4);
    case TOOL_HELP:
    {
        auto* rq = reinterpret_cast<toolhub_help_t*>(b);
        terminate(rq->name, sizeof rq->name);
        copy_text(rq->text, sizeof rq->text, tool_help(rq->name));
        return replyData(ctp, b, TOOL_HELP_REPLY_SIZE);
    }
    case TOOL_STATUS:
    {
        auto* rq = reinterpret_cast<toolhub_status_t*>(b);
        terminate(rq->name, sizeof rq->name);
        copy_text(rq->text, sizeof rq->text, tool_status_text(rq->name));
        return replyData(ctp, b, TOOL_STATUS_REPLY_SIZE);
    }
    case TOOL_VERSION:
    {
        auto* rq = reinterpret_cast<toolhub_version_t*>(b);
        terminate(rq->name, sizeof rq->name);
        copy_text(rq->text, sizeof rq->text, tool_version(rq->name));
        return replyData(ctp, b, TOOL_VERSION_REPLY_SIZE);
    }
    case TOOL_ACTIVE_SINKS:
    {
        auto* rq = reinterpret_cast<toolhub_active_sinks_t*>(b);
        terminate(rq->name, sizeof rq->name);
        copy_text(rq->text, sizeof rq->text, tool_active_sinks_text(rq->name));
        return replyData(ctp, b, TOOL_ACTIVE_SINKS_REPLY_SIZE);
    }
    case TOOL_ERROR_STATUS:
    {
        auto* rq = reinterpret_cast<toolhub_error_status_t*>(b);
        terminate(rq->name, sizeof rq->name);
        rq->result = tool_error_status(rq->name);
        return replyData(ctp, b, TOOL_ERROR_STATUS_REPLY_SIZE);
    }
    case PRELOAD_TRIGGER:
        putResult(b, preload_trigger(reinterpret_cast<toolhub_preload_trigger_t*>(b)));
        return replyData(ctp, b, 4);
    case SINKHIST_EREASE:
    {
        int32_t sink;
        memcpy(&sink, b, sizeof sink);
        putResult(b, sink_erase(sink));
        return replyData(ctp, b, 4);
    }
    case TOOL_EXEC_STOP:
    {
        terminate(b, TOOLHUB_NAME_SIZE);
        if (toolhub_name_valid(b))
            rememberTool(ocb, b);
        if (ocb->tool_id == 0)
            return EBADF;
        putResult(b, stop_exec_tool(b, ocb->tool_id));
        return replyData(ctp, b, 4);
    }
    case TOOL_FILESINK_PATH:
    {
        auto* rq = reinterpret_cast<toolhub_filesink_path_t*>(b);
        terminate(rq->name, sizeof rq->name);
        terminate(rq->path, sizeof rq->path);
        int res = 1;
        int id = toolhub_name_valid(rq->name) ? toolname_lookup(rq->name, true) : -1;
        if (tool_property* t = lock_tool_property(id))
        {
            struct stat st;
            if (plat_stat(rq->path, &st) == 0 && S_ISDIR(st.st_mode) && access(rq->path, W_OK) == 0)
            {
                free(t->filesink_path);
                t->filesink_path = strdup(rq->path);
                res = 0;
            }
            else
                toolhub_log_error("[toolhub] tool_set_filesink_path(): path '%s' not writable", rq->path);
            unlock_tool_property(id);
        }
        else
            toolhub_log_error("[toolhub] tool_set_filesink_path(): tool '%s' not found", rq->name);
        putResult(b, res);
        return replyData(ctp, b, 4);
    }
    case CONFIG_EXEC_START:
        terminate(b, TOOLHUB_NAME_SIZE);
        read_file_configuration_xml(b);
        putResult(b, TOOLHUB_CONFIG_STARTED);
        return replyData(ctp, b, 4);
    case PRELOAD_REGISTER:
        terminate(b, TOOLHUB_NAME_SIZE);
        putResult(b, cmdPreloadRegister(b, ocb, ctp->info.pid));
        return replyData(ctp, b, 4);
    case PRELOAD_UNREGISTER:
        terminate(b, TOOLHUB_NAME_SIZE);
        cmdPreloadUnregister(b, ocb, ctp->info.pid);
        return replyData(ctp, b, 0);
    case PRELOAD_GET_ARGS:
        cmdPreloadArgs(b);
        return replyData(ctp, b, PRELOAD_GET_ARGS_REPLY_SIZE);
    default:
        return EOPNOTSUPP;
    }
}

// The rest of a client's buffer moves to the file's start; the file is
// opened for appending, so the copy goes through a second descriptor.
void compactBuffer(client_buffer* cb, toolhub_ocb* ocb)
{
    int wfd = plat_open(cb->path.c_str(), O_WRONLY | O_CLOEXEC);
    if (wfd < 0)
        return;
    std::vector<char> chunk(65536);
    int64_t src = ocb->read_pos, dst = 0;
    for (;;)
    {
        ssize_t n = pread(cb->fd, chunk.data(), chunk.size(), src);
        if (n <= 0)
            break;
        if (pwrite(wfd, chunk.data(), size_t(n), dst) != n)
            break;
        src += n;
        dst += n;
    }
    if (ftruncate(cb->fd, dst) != 0)
        printf("[toolhub] toolhub_io_read_cmd() Error truncate buffer file for client %d\n", ocb->client_id);
    close(wfd);
    ocb->read_pos = 0;
}

int readClient(plat_resmgr_context_t* ctp, plat_io_read_t* msg, toolhub_ocb* ocb)
{
    if (ocb->tool_id == 0)
        return EBADF;
    tool_property* t = lock_tool_property(ocb->tool_id);
    if (!t)
        return EBADF;
    std::lock_guard<std::recursive_mutex> g(t->client_lock);
    client_buffer* cb = client_buffer_find(t, ocb->client_id);
    unlock_tool_property(ocb->tool_id);
    if (!cb || cb->fd < 0)
        return ENODATA;
    static thread_local char data[kClientReadMax];
    size_t want = size_t(msg->nbytes) < kClientReadMax ? size_t(msg->nbytes) : kClientReadMax;
    ssize_t n = pread(cb->fd, data, want, ocb->read_pos);
    if (n < 0)
        return errno;
    ocb->read_pos += n;
    if (ocb->read_pos > kCompactAt)
        compactBuffer(cb, ocb);
    if (want)
        markTimes(ocb, PLAT_IOFUNC_ATTR_ATIME);
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    if (n == 0)
        return 0;
    // The reply leaves before the lock goes: copy into the context's iov.
    PLAT_SETIOV(ctp->iov, data, size_t(n));
    return PLAT_RESMGR_NPARTS(1);
}

int readStatus(plat_resmgr_context_t* ctp, plat_io_read_t* msg, toolhub_ocb* ocb)
{
    static thread_local std::string list;
    list.clear();
    if (!ocb->status_sent)
    {
        for (int id = 1; id <= kMaxTools; ++id)
        {
            tool_property* t = lock_tool_property(id);
            if (t->start_count > 0)
            {
                const char* state = t->active_id == id ? tool_state_text(t->state) : "stopped";
                char line[1001];
                snprintf(line, sizeof line, "[%s] %s (%s) error:%d starts:%d\n", toolname_of(id).c_str(), state,
                         tool_active_sinks(t).c_str(), t->error, t->start_count);
                list.append(line, strlen(line) + 1);
            }
            unlock_tool_property(id);
        }
    }
    ocb->status_sent = !ocb->status_sent && !list.empty();
    size_t n = list.size() < size_t(msg->nbytes) ? list.size() : size_t(msg->nbytes);
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    if (n == 0)
        return 0;
    PLAT_SETIOV(ctp->iov, list.data(), n);
    return PLAT_RESMGR_NPARTS(1);
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, toolhub_ocb* ocb)
{
    int r = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (r != 0)
        return r;
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
        return ENOSYS;
    if (toolhub_internal_properties.verbose)
        printf("[toolhub] toolhub_io_read()  device access '%d'\n", ocb->base.attr->device);
    switch (ocb->base.attr->device)
    {
    case 0:
        return readClient(ctp, msg, ocb);
    case 1:
        return readStatus(ctp, msg, ocb);
    default:
        return EOPNOTSUPP;
    }
}

int writeIn(plat_resmgr_context_t* ctp, plat_io_write_t* msg)
{
    static thread_local char text[kInMax + 1];
    size_t take = size_t(msg->nbytes) < kInMax ? size_t(msg->nbytes) : kInMax;
    long n = plat_resmgr_msgread(ctp, text, take, PLAT_IO_WRITE_HDR);
    if (n < 0)
        return errno ? errno : EIO;
    text[n] = 0;
    if (char* blank = strchr(text, ' '))
    {
        *blank = 0;
        char* end = nullptr;
        long id = strtol(text, &end, 10);
        if (*text && !*end)
        {
            tool_property* t = lock_tool_property(int(id));
            if (t)
            {
                if (t->active_id == id)
                    tool_write(int(id), blank + 1);
                unlock_tool_property(int(id));
            }
        }
    }
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return 0;
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, toolhub_ocb* ocb)
{
    int r = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (r != 0)
    {
        toolhub_log_error("toolhub_io_write: iofunc_write_verify err: %s", strerror(r));
        return r;
    }
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        toolhub_log_error("toolhub_io_write: (msg->i.xtype & _IO_XTYPE_MASK) !=_IO_XTYPE_NONE");
        return ENOSYS;
    }
    if (ocb->base.attr->device == 2)
    {
        int res = writeIn(ctp, msg);
        if (res == 0 && msg->nbytes > 0)
            markTimes(ocb, PLAT_IOFUNC_ATTR_MTIME | PLAT_IOFUNC_ATTR_CTIME);
        return res;
    }
    const int dev = ocb->base.attr->device;
    if (dev == kDeviceSyncTime || dev == kDeviceSyncKtrace || dev == kDeviceConfig)
    {
        // A configuration stream's data comes in one write; texts are cut.
        const size_t cap = dev == kDeviceConfig ? kConfigWriteMax : kSyncTextMax;
        if (dev == kDeviceConfig && size_t(msg->nbytes) > cap)
        {
            toolhub_log_error("[toolhub] config write of %u bytes refused", unsigned(msg->nbytes));
            return EMSGSIZE;
        }
        const size_t take = std::min(size_t(msg->nbytes), cap);
        std::vector<char> buf(take + 1);
        const long n = plat_resmgr_msgread(ctp, buf.data(), take, PLAT_IO_WRITE_HDR);
        if (n < 0)
            return errno ? errno : EIO;
        buf[size_t(n)] = 0;
        const int rc = toolhub_sync_write(dev, ocb->open_serial, buf.data(), size_t(n));
        if (rc != 0)
            return rc;
        PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
        return 0;
    }
    if (toolhub_internal_properties.verbose)
        printf("[toolhub] toolhub_io_write(): no action for '%d'\n", ocb->base.attr->device);
    return ENOSYS;
}

int ioNotify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, toolhub_ocb* ocb)
{
    if (ocb->base.attr->device != 0)
        return ENOSYS;
    if (ocb->tool_id == 0)
        return EBADF;
    tool_property* t = lock_tool_property(ocb->tool_id);
    if (!t)
        return EBADF;
    std::lock_guard<std::recursive_mutex> g(t->client_lock);
    client_buffer* cb = client_buffer_find(t, ocb->client_id);
    unlock_tool_property(ocb->tool_id);
    if (!cb)
        return ENODATA;
    int trig = PLAT_NOTIFY_COND_OUTPUT;
    if (client_buffer_size(cb) > ocb->read_pos)
        trig |= PLAT_NOTIFY_COND_INPUT;
    return plat_iofunc_notify(ctp, msg, cb->notify, trig, nullptr, 3);
}

int ioClose(plat_resmgr_context_t* ctp, void* reserved, toolhub_ocb* ocb)
{
    releasePreloadHolds(ocb);
    if (ocb->tool_id != 0)
    {
        int id = ocb->tool_id;
        if (tool_property* t = lock_tool_property(id))
        {
            const std::string name = toolname_of(id);
            detach_sink(name.c_str(), TOOLHUB_SINK_CLIENT, ocb->client_id);
            {
                std::lock_guard<std::recursive_mutex> g(t->client_lock);
                if (client_buffer* cb = client_buffer_find(t, ocb->client_id))
                    plat_iofunc_notify_remove(ctp, cb->notify);
            }
            client_buffer_release(t, ocb->client_id);
            unlock_tool_property(id);
        }
    }
    std::lock_guard<std::mutex> g(g_attr_mu);
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

// Every handler here answers its request itself and none is kept for a
// later reply, so a client's time-out or signal never finds one held: the
// handler's own answer stands. Answering success here would tell the client
// its request was done before (or without) it being done.
int ioUnblock(plat_resmgr_context_t*, plat_io_pulse_t*, toolhub_ocb*)
{
    return PLAT_RESMGR_NOREPLY;
}

// The exec-command devices: a tool's output lines, one remainder each. A
// write is read in pieces and never kept whole; a line that grows past the
// line limit without its newline is written out at the limit, so a writer
// without newlines cannot grow toolhub.
std::mutex g_rest_mu;
std::string g_rest[kExecDevices + 1];

// The bytes of the write that its message carries after the header.
size_t writePayload(const plat_resmgr_context_t* ctp)
{
    const size_t head = ctp->offset + PLAT_IO_WRITE_HDR;
    const size_t total = ctp->info.srcmsglen > 0 ? size_t(ctp->info.srcmsglen) : 0;
    return total > head ? total - head : 0;
}

void execLine(int id, const char* ext_name, const char* text, size_t n)
{
    std::string line;
    line.reserve(strlen(ext_name) + 3 + n);
    line.append("[").append(ext_name).append("] ").append(text, n);
    tool_write(id, line.c_str());
}

// Cuts data into lines behind the device's remainder; the caller holds
// g_rest_mu.
void execTake(int dev, int id, const char* ext_name, const char* data, size_t n)
{
    std::string& rest = g_rest[dev];
    while (n > 0)
    {
        const char* nl = static_cast<const char*>(memchr(data, '\n', n));
        const size_t part = nl ? size_t(nl - data) : n;
        const size_t room = kExecLineMax - rest.size();
        if (part > room)
        {
            // The line passes the limit before its end: out it goes.
            rest.append(data, room);
            execLine(id, ext_name, rest.data(), rest.size());
            rest.clear();
            data += room;
            n -= room;
            continue;
        }
        if (!nl)
        {
            rest.append(data, part);
            return;
        }
        if (rest.empty())
            execLine(id, ext_name, data, part);
        else
        {
            rest.append(data, part);
            execLine(id, ext_name, rest.data(), rest.size());
            rest.clear();
        }
        data += part + 1;
        n -= part + 1;
    }
}

int ioWriteExec(plat_resmgr_context_t* ctp, plat_io_write_t* msg, toolhub_ocb* ocb)
{
    int r = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (r != 0)
        return r;
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
        return ENOSYS;
    // The length is the client's word: it must match what it sent.
    if (msg->nbytes < 0 || size_t(msg->nbytes) > writePayload(ctp))
    {
        toolhub_log_error("[toolhub] exec-command write of %d bytes refused", int(msg->nbytes));
        return EINVAL;
    }
    if (size_t(msg->nbytes) > kExecWriteMax)
    {
        toolhub_log_error("[toolhub] exec-command write of %d bytes refused", int(msg->nbytes));
        return EMSGSIZE;
    }
    const int dev = ocb->base.attr->device;
    const int id = dev >= 1 && dev <= kExecDevices ? g_exec_owner[dev].load() : 0;
    tool_property* t = lock_tool_property(id);
    if (!t || t->active_id != id || t->state != STATE_RUNNING)
    {
        if (t)
            unlock_tool_property(id);
        PLAT_IO_SET_WRITE_NBYTES(ctp, 0);
        return 0;
    }
    if (!t->ext_name)
        toolhub_log_error("[toolhub] toolhub_io_write_exec_tool: extern toolname not found - tool_id: %d", id);
    else
    {
        static thread_local char chunk[4096];
        std::lock_guard<std::mutex> g(g_rest_mu);
        size_t at = 0;
        while (at < size_t(msg->nbytes))
        {
            const size_t want = std::min(sizeof chunk, size_t(msg->nbytes) - at);
            const long n = plat_resmgr_msgread(ctp, chunk, want, PLAT_IO_WRITE_HDR + at);
            if (n <= 0)
                break;
            execTake(dev, id, t->ext_name, chunk, size_t(n));
            at += size_t(n);
        }
    }
    unlock_tool_property(id);
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return 0;
}

int ioDevctlExec(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, toolhub_ocb* ocb)
{
    const uint32_t code = uint32_t(msg->dcmd);
    if (code == 0x40040101u)
    {
        static thread_local int32_t flags;
        flags = ocb->base.ioflag;
        return replyData(ctp, &flags, sizeof flags);
    }
    if (code == 0x80040102u || code == 0x318u)
        return replyData(ctp, nullptr, 0);
    return ENOSYS;
}
} // namespace

void exec_rest_clear(int dev)
{
    std::lock_guard<std::mutex> g(g_rest_mu);
    if (dev >= 1 && dev <= kExecDevices)
        g_rest[dev].clear();
}

void io_funcs_init(plat_resmgr_io_funcs_t* base, plat_resmgr_io_funcs_t* exec, plat_resmgr_connect_funcs_t* connect)
{
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, connect, PLAT_RESMGR_IO_NFUNCS, base);
    connect->open = ioOpen;
    base->read = ioRead;
    base->write = ioWrite;
    base->close_ocb = ioClose;
    base->notify = ioNotify;
    base->devctl = ioDevctl;
    base->unblock = ioUnblock;
    plat_resmgr_connect_funcs_t unused;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &unused, PLAT_RESMGR_IO_NFUNCS, exec);
    exec->write = ioWriteExec;
    exec->devctl = ioDevctlExec;
    memset(&g_mount, 0, sizeof g_mount);
    g_ocb_funcs.nfuncs = PLAT_IOFUNC_NFUNCS;
    g_ocb_funcs.ocb_calloc = ocbCalloc;
    g_ocb_funcs.ocb_free = ocbFree;
    g_mount.funcs = &g_ocb_funcs;
}
