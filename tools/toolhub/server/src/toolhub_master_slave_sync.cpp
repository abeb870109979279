// Master and slave synchronisation between the toolhub instances of the
// nodes: the slave finds its master, both measure their clock offset, the
// master streams its configuration and follows an external one.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"
#include "toolhub_sync.h"
#include "toolhub_xml.h"

#include <plat/dirent.h>
#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>
#include <plat/trace.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t kTextMax = 4096;
constexpr int32_t kStreamMax = 1024 * 1024;
constexpr int kOpenTries = 101;
constexpr int kPollMs = 500;
constexpr size_t kQueueMax = 16;

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<std::string> g_texts; // handed from the device to the waiting thread
std::atomic<int> g_state{-1};    // -1 none, 1 T2 sent, 2 T3 sent, 3 T3 received
std::string g_slave_path;        // from the last T1
int g_time_fd = -1;              // the sync/time writes of this instance
std::once_flag g_timesync_once;
sem_t g_sender_sem;
std::once_flag g_sender_sem_once;

// The received configuration stream.
std::mutex g_stream_mu;
uint64_t g_stream_open = 0;   // the open whose stream this is
int64_t g_stream_length = -1; // -1: the next write carries the length
std::string g_stream;

void detach(void* (*fn)(void*), void* arg, const char* name)
{
    toolhub_detach_thread(fn, arg, name);
}

int64_t nowMs(int64_t& s, int64_t& ns)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    s = ts.tv_sec;
    ns = ts.tv_nsec;
    return s * 1000 + ns / 1000000;
}

int64_t toMs(int64_t s, int64_t ns)
{
    return s * 1000 + ns / 1000000;
}

std::string waitText()
{
    std::unique_lock<std::mutex> l(g_mu);
    g_cv.wait(l, [] { return !g_texts.empty(); });
    std::string t = std::move(g_texts.front());
    g_texts.pop_front();
    return t;
}

void postText(const char* data, size_t n)
{
    std::lock_guard<std::mutex> l(g_mu);
    if (g_texts.size() >= kQueueMax)
    {
        toolhub_log_error("[toolhub] sync: text dropped, %zu waiting", g_texts.size());
        return;
    }
    g_texts.emplace_back(data, strnlen(data, n));
    g_cv.notify_all();
}

// Splits "a#b#c" into fields.
std::vector<std::string> fields(const std::string& t)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (;;)
    {
        const size_t h = t.find('#', at);
        f.push_back(t.substr(at, h == std::string::npos ? std::string::npos : h - at));
        if (h == std::string::npos)
            return f;
        at = h + 1;
    }
}

bool number(const std::string& s, int64_t& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    v = strtoll(s.c_str(), &end, 10);
    return !errno && *end == 0;
}

std::string joinPath(const std::string& node_path, const char* rest)
{
    std::string p = node_path;
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p + "/" + rest;
}

bool writeText(int fd, const std::string& text)
{
    return fd >= 0 && plat_write(fd, text.c_str(), text.size() + 1) == ssize_t(text.size() + 1);
}

/* ---- slave ---- */

std::string g_master_dir; // "<master node path>dev/toolhub"

bool findMaster(int n, const std::string& master)
{
    (void)n;
    std::string path;
    if (master[0] == '/')
        path = master + "/";
    else
    {
        const int nd = plat_netmgr_strtond(master.c_str(), nullptr);
        if (nd == -1)
        {
            toolhub_log_error("[toolhub] slave: can't find master node %s: %s", master.c_str(), strerror(errno));
            printf("[toolhub] slave: can't find master node %s: %s\n", master.c_str(), strerror(errno));
            return false;
        }
        path = "/net/" + master + "/";
    }
    g_master_dir = path + "dev/toolhub";
    // The master's directory lists its devices once it serves them.
    plat_dir_t* d = plat_opendir(g_master_dir.c_str());
    if (!d)
    {
        toolhub_log_error("[toolhub] slave: can't opendir %s: %s", g_master_dir.c_str(), strerror(errno));
        return false;
    }
    struct dirent entry;
    struct dirent* got = nullptr;
    const int rc = plat_readdir_r(d, &entry, &got);
    plat_closedir(d);
    if (rc != 0 || !got)
    {
        toolhub_log_error("[toolhub] slave: can't read from %s: %s", g_master_dir.c_str(), strerror(rc ? rc : ENOENT));
        return false;
    }
    return true;
}

void slaveT2(const std::string& text)
{
    const auto f = fields(text);
    int64_t pid, ms_s, ms_ns, cs_s, cs_ns;
    if (f.size() != 6 || !number(f[1], pid) || !number(f[2], ms_s) || !number(f[3], ms_ns) || !number(f[4], cs_s) ||
        !number(f[5], cs_ns))
    {
        toolhub_log_error("[toolhub] slave: malformed T2 '%s'", text.c_str());
        return;
    }
    int64_t s, ns;
    const int64_t now = nowMs(s, ns);
    toolhub_log_notice("[toolhub] slave: get pid from master: %d", int(pid));
    const int64_t diff = toMs(cs_s, cs_ns) - now;
    const int64_t half = (diff < 0 ? -diff : diff) / 2;
    const int64_t t = toMs(ms_s, ms_ns) + half;
    const int64_t deviation = t - now;
    toolhub_log_notice("[toolhub] slave: master/slave time deviation %ld ms", long(deviation));
    const int64_t t3 = now + half + deviation;
    char b[128];
    snprintf(b, sizeof b, "3#%d#%ld", int(t3 / 1000), long((t3 % 1000) * 1000000));
    std::lock_guard<std::mutex> l(g_mu);
    if (!writeText(g_time_fd, b))
        toolhub_log_error("[toolhub] slave: write T3 failed: %s", strerror(errno));
    g_state = 2;
}

void* slaveThread(void*)
{
    const std::string master = toolhub_internal_properties.master_node;
    const int retries = toolhub_sync_search([&](int n) { return findMaster(n, master); },
                                            [](int ms)
                                            {
                                                timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
                                                while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
                                                {
                                                }
                                            });
    if (retries < 0)
    {
        printf("[toolhub] slave: master not found on %s\n", master.c_str());
        toolhub_log_error("[toolhub] slave: master not found on %s", master.c_str());
        return nullptr;
    }
    toolhub_log_notice("[toolhub] slave: master found: %s after %d retries", g_master_dir.c_str(), retries);
    int64_t s, ns;
    nowMs(s, ns);
    const char* self = plat_node_name();
    if (!self || !*self)
    {
        toolhub_log_error("[toolhub] slave: write slave node name - getting node name failed: %s", strerror(errno));
        return nullptr;
    }
    const std::string time_path = g_master_dir + "/sync/time";
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_time_fd = plat_open(time_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (g_time_fd < 0)
        {
            toolhub_log_error("[toolhub] write slave node name - open '%s' failed: %s", time_path.c_str(),
                              strerror(errno));
            return nullptr;
        }
        char b[512];
        snprintf(b, sizeof b, "1#%d#%ld#/net/%s/", int(s), long(ns), self);
        if (!writeText(g_time_fd, b))
        {
            toolhub_log_error("[toolhub] slave: write T1 failed: %s", strerror(errno));
            return nullptr;
        }
    }
    while (g_state != 2)
    {
        const std::string t = waitText();
        if (!t.empty() && t[0] == '2')
            slaveT2(t);
        else
        {
            printf("[toolhub] slave: toolhub_io_write_sync_slave: wrong case\n");
            toolhub_log_error("[toolhub] slave: toolhub_io_write_sync_slave: wrong case");
        }
    }
    toolhub_log_notice("[toolhub] slave: synchronisation thread terminating (ok)");
    return nullptr;
}

/* ---- master ---- */

// Only "/net/<node>/" of a node this world knows: a path that the writer
// chose would else make the master open and write any file.
bool slavePathValid(const std::string& p, std::string& node)
{
    if (p.compare(0, 5, "/net/") != 0 || p.size() < 7 || p.back() != '/')
        return false;
    node = p.substr(5, p.size() - 6);
    if (node.empty() || node.find('/') != std::string::npos || node == "." || node == "..")
        return false;
    return plat_netmgr_strtond(node.c_str(), nullptr) != -1;
}

void masterT1(const std::string& text)
{
    const auto f = fields(text);
    int64_t ss, sns;
    if (f.size() != 4 || !number(f[1], ss) || !number(f[2], sns))
    {
        toolhub_log_error("[toolhub] master: malformed T1 '%s'", text.c_str());
        return;
    }
    std::string node;
    if (!slavePathValid(f[3], node))
    {
        toolhub_log_error("[toolhub] master T1: slave path '%s' refused: not a node path of this world", f[3].c_str());
        return;
    }
    int64_t s, ns;
    const int64_t now = nowMs(s, ns);
    const int64_t delta = now - toMs(ss, sns);
    const int64_t computed = now - delta;
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_slave_path = f[3];
    }
    toolhub_log_notice("[toolhub] master: received slave nodename: %s", f[3].c_str());
    const std::string path = joinPath(f[3], "dev/toolhub/sync/time");
    int fd = -1;
    for (int i = 0; i < kOpenTries && fd < 0; ++i)
    {
        toolhub_log_notice("[toolhub] master T1: open(%s)", path.c_str());
        fd = plat_open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 && i + 1 < kOpenTries)
            usleep(10 * 1000);
    }
    if (fd < 0)
    {
        toolhub_log_error("[toolhub] master T1: writing info: open '%s' failed: %s", path.c_str(), strerror(errno));
        return;
    }
    char b[256];
    snprintf(b, sizeof b, "2#%d#%d#%ld#%d#%ld", int(getpid()), int(s), long(ns), int(computed / 1000),
             long((computed % 1000) * 1000000));
    std::lock_guard<std::mutex> l(g_mu);
    if (g_time_fd >= 0)
        plat_close(g_time_fd);
    g_time_fd = fd;
    if (!writeText(g_time_fd, b))
    {
        toolhub_log_error("[toolhub] master T1: write T2 failed: %s", strerror(errno));
        return;
    }
    g_state = 1;
}

void masterT3(const std::string& text)
{
    const auto f = fields(text);
    int64_t ts, tns;
    if (f.size() != 3 || !number(f[1], ts) || !number(f[2], tns))
    {
        toolhub_log_error("[toolhub] master: malformed T3 '%s'", text.c_str());
        return;
    }
    int64_t s, ns;
    const int64_t now = nowMs(s, ns);
    printf("[toolhub] master and slave succesfully synchronized\n");
    toolhub_log_notice("[toolhub] master and slave succesfully synchronized");
    if (toolhub_internal_properties.verbose)
        printf("[toolhub] master T3: time diff (should be 0): %ld ms\n", long(now - toMs(ts, tns)));
    g_state = 3;
}

void* senderThread(void*);

void* timesyncThread(void*)
{
    while (g_state != 3)
    {
        const std::string t = waitText();
        if (!t.empty() && t[0] == '1')
            masterT1(t);
        else if (!t.empty() && t[0] == '3')
            masterT3(t);
        else
        {
            printf("[toolhub] master: toolhub_io_write_sync_master(): wrong case\n");
            toolhub_log_error("[toolhub] master: toolhub_io_write_sync_master(): wrong case");
        }
    }
    detach(senderThread, nullptr, "master_sendconfig_thread");
    toolhub_log_notice("[toolhub] master: synchronisation thread terminating (ok)");
    return nullptr;
}

void senderSemInit()
{
    std::call_once(g_sender_sem_once, [] { sem_init(&g_sender_sem, 0, 0); });
}

bool writeAll(int fd, const char* p, size_t n, const std::string& path, const char* what)
{
    const ssize_t w = plat_write(fd, p, n);
    if (w != ssize_t(n))
    {
        toolhub_log_error("Error writing %s to %s: size written: %d", what, path.c_str(), int(w));
        return false;
    }
    return true;
}

void fail()
{
    if (!toolhub_internal_properties.configuration_file_try)
        toolhub_exit(1);
}

void streamConfig(const std::vector<std::string>& names)
{
    if (toolhub_internal_properties.verbose)
        printf("[toolhub] master: preparing config streaming to slaves, number of slaves: %d\n", int(names.size()));
    std::string path;
    {
        std::lock_guard<std::mutex> l(g_mu);
        path = g_slave_path;
    }
    if (names.empty() || "/net/" + names[0] + "/" != path)
        return;
    const std::string file = toolhub_last_config();
    toolhub_log_notice("STREAMING CONFIG TO SLAVE: %s --> %s", file.c_str(), TOOLHUB_CONFIG_DEVICE);
    std::string text;
    if (!toolhub_read_config_text(file.c_str(), text))
    {
        toolhub_log_error("[toolhub] Error reading from config file: %s", file.c_str());
        fail();
        return;
    }
    const std::string body = toolhub_internal_properties.external_config_dir + text;
    const std::string target = joinPath(path, "dev/toolhub/config");
    const int fd = plat_open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
    {
        toolhub_log_error("[toolhub]: Error opening config file: %s", target.c_str());
        fail();
        return;
    }
    const int32_t n = int32_t(body.size());
    unsigned char le[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    const bool ok = writeAll(fd, reinterpret_cast<const char*>(le), 4, target, "size") &&
                    writeAll(fd, body.data(), body.size(), target, "data");
    plat_close(fd);
    if (!ok)
        fail();
}

void* senderThread(void*)
{
    senderSemInit();
    for (;;)
    {
        const std::vector<std::string> names = toolhub_take_slave_names();
        if (!names.empty())
            streamConfig(names);
        while (sem_wait(&g_sender_sem) != 0 && errno == EINTR)
        {
        }
    }
    return nullptr;
}

/* ---- received configuration ---- */

struct Received
{
    std::string text;
};

void* parseReceived(void* arg)
{
    Received* r = static_cast<Received*>(arg);
    read_configuration_xml(r->text.c_str(), r->text.size(), nullptr);
    delete r;
    return nullptr;
}

void configComplete()
{
    const std::string& s = g_stream;
    const size_t open = s.find("<TOOLHUB-config");
    const std::string close_tag = "</TOOLHUB-config>";
    const size_t close = s.find(close_tag);
    if (open == std::string::npos || close == std::string::npos || close < open)
    {
        toolhub_log_error("[toolhub] slave: received configuration without <TOOLHUB-config>");
        return;
    }
    toolhub_internal_properties.external_config_dir = s.substr(0, open);
    // The declaration in front of the root element belongs to the text.
    size_t from = s.rfind("<?xml", open);
    if (from == std::string::npos)
        from = open;
    else
    {
        toolhub_internal_properties.external_config_dir = s.substr(0, from);
    }
    toolhub_log_notice("[toolhub] slave RECEIVED CONFIG FILE FROM MASTER");
    toolhub_log_notice("[toolhub] slave: external configuration directory '%s'",
                       toolhub_internal_properties.external_config_dir.c_str());
    auto* r = new Received{s.substr(from, close + close_tag.size() - from)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    if (pthread_create(&th, &attr, parseReceived, r) != 0)
    {
        delete r;
        toolhub_log_error("[toolhub] Cannot create pthread for read_configuration_xml");
    }
    pthread_attr_destroy(&attr);
}

/* ---- external configuration ---- */

std::string watchedFile(const std::string& dir, int counter)
{
    const size_t n = dir.find("%n");
    const std::string d = n == std::string::npos ? dir : dir.substr(0, n) + std::to_string(counter) + dir.substr(n + 2);
    return d + "/toolhub.cfg";
}

bool readable(const std::string& unit_path)
{
    std::string text;
    return toolhub_read_config_text(unit_path.c_str(), text);
}

void* pollExternThread(void*)
{
    const std::string dir = toolhub_internal_properties.external_config_dir;
    int counter = 0;
    std::string file = watchedFile(dir, counter);
    bool available = false;
    for (;;)
    {
        const bool now = readable(file);
        if (now && !available)
        {
            toolhub_log_notice("[toolhub] external config is available now: %s\n", file.c_str());
            available = true;
            read_file_configuration_xml(file.c_str());
        }
        else if (!now && available)
        {
            available = false;
            if (dir.find("%n") != std::string::npos)
                file = watchedFile(dir, ++counter);
            toolhub_log_notice("[toolhub] external config is unavailable %s\n", file.c_str());
            toolhub_log_notice("[toolhub] stopping all tools");
            stop_all_tools();
            const std::string internal = toolhub_internal_properties.internal_config_dir + "/toolhub.cfg";
            read_file_configuration_xml(internal.c_str());
        }
        usleep(kPollMs * 1000);
    }
    return nullptr;
}

} // namespace

bool toolhub_sync_slave_path(std::string& path)
{
    if (g_state.load() != 3)
        return false;
    std::lock_guard<std::mutex> l(g_mu);
    path = g_slave_path;
    return !path.empty();
}

void toolhub_sync_post_sender()
{
    senderSemInit();
    sem_post(&g_sender_sem);
}

void toolhub_sync_start()
{
    const auto& p = toolhub_internal_properties;
    if (!p.master_node.empty())
        detach(slaveThread, nullptr, "master_slave_synchronisation_thread");
    else if (!p.external_config_dir.empty())
        detach(pollExternThread, nullptr, "poll_extern_device_thread");
}

int toolhub_sync_write(int device, uint64_t open_serial, const char* data, size_t n)
{
    const bool slave = !toolhub_internal_properties.master_node.empty();
    switch (device)
    {
    case kDeviceSyncTime:
    {
        const size_t len = strnlen(data, std::min(n, kTextMax));
        const std::string text(data, len);
        if (slave)
        {
            if (text.find("[ktrace] sync point ") != std::string::npos)
                return 0;
        }
        else
            std::call_once(g_timesync_once, [] { detach(timesyncThread, nullptr, "timesync_thread"); });
        postText(text.c_str(), text.size());
        return 0;
    }
    case kDeviceSyncKtrace:
        if (slave)
        {
            const std::string text(data, strnlen(data, n));
            if (toolhub_internal_properties.verbose)
                printf("[toolhub] slave: TraceEvent: %s\n", text.c_str());
            plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, text.c_str());
        }
        return 0;
    case kDeviceConfig:
    {
        std::lock_guard<std::mutex> l(g_stream_mu);
        if (g_stream_open != open_serial)
        {
            // A new open starts a new stream.
            g_stream_open = open_serial;
            g_stream_length = -1;
            g_stream.clear();
        }
        if (g_stream_length == -2)
            return EMSGSIZE;
        if (g_stream_length < 0)
        {
            if (n < 4)
                return EMSGSIZE;
            const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
            const int32_t len =
                int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
            if (toolhub_internal_properties.verbose)
                printf("[toolhub] slave RECEIVED CONFIG FILE SIZE FROM MASTER: %d\n", len);
            if (len < 0 || len > kStreamMax)
            {
                toolhub_log_error("[toolhub] slave: configuration stream of %d bytes refused (0 to %d)", len,
                                  kStreamMax);
                g_stream_length = -2; // the rest of this stream is dropped
                return EMSGSIZE;
            }
            g_stream_length = len;
            g_stream.clear();
            g_stream.reserve(size_t(len));
            data += 4;
            n -= 4;
            if (n == 0 && len > 0)
                return 0;
        }
        g_stream.append(data, std::min(n, size_t(g_stream_length) - g_stream.size()));
        if (g_stream.size() >= size_t(g_stream_length))
        {
            configComplete();
            g_stream_length = -1;
            g_stream.clear();
        }
        return 0;
    }
    default:
        return ENOSYS;
    }
}
