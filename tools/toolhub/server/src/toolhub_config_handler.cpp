// Running configuration files: read, parse, assign sections to master or
// slave, and execute them (base settings, environment, attach, start).
#include "toolhub_internal.h"
#include "toolhub_sync.h"
#include "toolhub_xml.h"

#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <semaphore.h>
#include <set>
#include <unistd.h>

namespace
{
constexpr size_t kMaxSlaveNames = 9;

sem_t g_gate;
std::once_flag g_gate_once;
std::recursive_mutex g_parse_mu; // a slave section may run a numbered file
std::mutex g_state_mu;
std::string g_last_config;
std::vector<std::string> g_slave_names;

sem_t* gate()
{
    std::call_once(g_gate_once, [] { sem_init(&g_gate, 0, 0); });
    return &g_gate;
}

bool tryOn()
{
    return toolhub_internal_properties.configuration_file_try != 0;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

bool isExternal(const char* path)
{
    return path && startsWith(path, toolhub_internal_properties.external_config_dir);
}

const toolhub_tool_spec* findSpec(const toolhub_section& s, int32_t action_id)
{
    for (const auto& t : s.tools)
        if (t.action_id == action_id)
            return &t;
    return nullptr;
}

std::string joinArgs(const std::vector<std::string>& args)
{
    std::string out;
    for (const auto& a : args)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

// A tool record with version, file-sink path, sinks and arguments, state
// stopped; the tool id, or -1.
int prepareRecord(const toolhub_tool_spec& spec, bool with_delay)
{
    const char* name = spec.name.c_str();
    const int id = toolname_lookup(name, true);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return -1;
    if (t->active_id != id || t->state == STATE_STOPPED)
    {
        t->active_id = id;
        t->state = STATE_STOPPED;
        t->thread_valid = false;
        t->thread_tid = -1;
    }
    copy_text(t->version, sizeof t->version, spec.version);
    if (spec.has_filesink_path)
    {
        free(t->filesink_path);
        t->filesink_path = strdup(spec.filesink_path.c_str());
    }
    if (with_delay)
        t->start_delay = int32_t(spec.start_delay);
    for (int32_t s : spec.sinks)
        attach_sink(name, s == TOOLHUB_SINK_CLIENT ? TOOLHUB_SINK_CONSOLE : s, 0, t, id);
    tool_parse_args(t, joinArgs(spec.args).c_str());
    if (toolhub_internal_properties.verbose)
    {
        printf("Tool: %-20s Version: %-20s\n", name, t->version);
        for (int32_t s : spec.sinks)
            printf("  sink: %s\n", sink_text(s == TOOLHUB_SINK_CLIENT ? TOOLHUB_SINK_CONSOLE : s));
        for (const auto& a : spec.args)
            printf("  arg: %s\n", a.c_str());
    }
    unlock_tool_property(id);
    return id;
}

void applyBase(const toolhub_base_spec& b)
{
    auto& p = toolhub_internal_properties;
    if (b.keep_plugins_loaded != -1)
        p.keep_plugins_loaded = b.keep_plugins_loaded;
    if (b.ktrace_by_hand != -1)
    {
        p.ktrace_by_hand = b.ktrace_by_hand;
        if (b.ktrace_by_hand == 1)
            sink_set_status(TOOLHUB_SINK_KTRACE, SINK_CONNECTED);
    }
    p.connect_sink_retry = b.connect_sink_retry == -1 ? 0 : b.connect_sink_retry;
    if (b.has_filesink_path)
        set_global_filesink_path(b.filesink_path);
    p.load_from_external = b.load_from_external == -1 ? 0 : b.load_from_external;
    p.state_messages = b.verbose_level == 0 ? 0 : 1;
    p.screen_messages = b.screen_messages != 0 ? 1 : 0;
}

int unresolved(int32_t action_id)
{
    printf("[toolhub] can not resolve action_id: %d\n", action_id);
    toolhub_log_error("[toolhub] can not resolve action_id: %d", action_id);
    return tryOn() ? 0 : EINVAL;
}

int publishEnv(const std::vector<toolhub_env_entry>& entries)
{
    int rc = toolhub_sysinit_env_Initialize();
    if (rc != 0)
        return rc;
    if (toolhub_internal_properties.verbose)
        printf("%-20s %-20s %s\n", "Process", "Key", "Value");
    for (const auto& e : entries)
    {
        if (!e.has_process || !e.has_key || !e.has_value)
            continue;
        if (toolhub_internal_properties.verbose)
            printf("%-20s %-20s %s\n", e.process.c_str(), e.key.c_str(), e.value.c_str());
        rc = toolhub_sysinit_env_AddEnv(e.process.c_str(), e.key.c_str(), e.value.c_str());
        if (rc != 0)
            return rc;
    }
    rc = toolhub_sysinit_env_Commit();
    toolhub_open_start_gate();
    return rc;
}

// The removable medium a path lies on ("/fs/sdb0", "/fs/usb<n>"), or "".
std::string medium(const char* path)
{
    std::string m;
    if (strncmp(path, "/fs/sdb0", 8) == 0)
        m = "/fs/sdb0";
    else if (strncmp(path, "/fs/usb", 7) == 0 && isdigit((unsigned char)path[7]))
    {
        size_t n = 7;
        while (isdigit((unsigned char)path[n]))
            ++n;
        m.assign(path, n);
    }
    const char end = m.empty() ? 'x' : path[m.size()];
    return end == '/' || end == '\0' ? m : std::string();
}

void remountMedium(const char* path)
{
    const std::string m = medium(path);
    if (!m.empty() && plat_mount(m.c_str(), m.c_str(), PLAT_MOUNT_REMOUNT, "qnx4", nullptr, 0) != 0)
        toolhub_log_error("Remount '%s' failed! (%s)", m.c_str(), strerror(errno));
}

// Media are mount points of the node's file system.
bool readConfigFile(const char* path, std::string& text, bool* short_read)
{
    const std::string p = !medium(path).empty() ? plat_system_path(path) : std::string(path);
    return toolhub_read_file(p.c_str(), text, short_read);
}

// Whether a master executes a named section itself.
bool mastersOwn(const std::string& name)
{
    if (name.empty())
        return true;
    const char* local = plat_node_name();
    if (local && name == local)
        return true;
    const bool usable = local && *local && !strstr(local, "local");
    return !usable && (name.find("master") != std::string::npos || name.find("intel") != std::string::npos);
}

void failExecution(const char* message)
{
    toolhub_log_error("%s", message);
    if (!tryOn())
        toolhub_exit(1);
}

void masterSection(const toolhub_section& s, const char* path)
{
    if (!mastersOwn(s.node_name))
    {
        std::lock_guard<std::mutex> g(g_state_mu);
        bool known = false;
        for (const auto& n : g_slave_names)
            known = known || n == s.node_name;
        if (!known && g_slave_names.size() < kMaxSlaveNames)
            g_slave_names.push_back(s.node_name);
        toolhub_sync_post_sender();
        if (toolhub_internal_properties.verbose)
            printf("[toolhub] master: remember slave name: pConfig->_node_name: %s, slave_names: %d\n",
                   s.node_name.c_str(), int(g_slave_names.size()));
        return;
    }
    if (s.base.config_action == 2 && isExternal(path))
    {
        toolhub_log_notice("[toolhub] config file action: WRITE --> start saving config");
        toolhub_copy_file(path);
        return;
    }
    toolhub_log_notice("[toolhub] master stopping all tools");
    stop_all_tools();
    if (readValues(s) != 0)
        failExecution("[toolhub] master readValues returned not ok, exiting");
}

std::string configIdPath()
{
    return plat_system_path("/var/toolhub_config_id");
}

// A slave remembers which numbered configuration its next start runs.
void saveConfigId(int32_t id)
{
    const std::string path = configIdPath();
    if (id > 0)
    {
        const std::string text = std::to_string(id);
        const int fd = plat_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
        if (fd < 0 || plat_write(fd, text.c_str(), text.size() + 1) != ssize_t(text.size() + 1))
            toolhub_log_error("[toolhub] slave: cannot write %s (%s)", path.c_str(), strerror(errno));
        else
            toolhub_log_notice("[toolhub] CONFIG ID %d COPIED TO %s", id, path.c_str());
        if (fd >= 0)
            plat_close(fd);
        return;
    }
    if (id < 0)
        printf("[toolhub] slave - writing a config file is not supported on slave\n");
    else if (toolhub_internal_properties.verbose)
        printf("[toolhub] slave - deleting config id file: %s\n", path.c_str());
    plat_unlink(path.c_str());
}

void slaveSection(const toolhub_section& s)
{
    auto& p = toolhub_internal_properties;
    if (!s.node_name.empty() && s.node_name == p.master_node)
        return;
    if (s.base.config_action == 2)
    {
        toolhub_log_notice("[toolhub] config file action: WRITE --> start saving config");
        saveConfigId(s.base.config_id);
        return;
    }
    toolhub_log_notice("[toolhub] slave stopping all tools");
    stop_all_tools();
    if (s.base.config_id > 0)
    {
        char file[256];
        if (p.internal_config_dir.empty())
            snprintf(file, sizeof file, "toolhub%d.cfg", s.base.config_id);
        else
            snprintf(file, sizeof file, "%s/toolhub%d.cfg", p.internal_config_dir.c_str(), s.base.config_id);
        std::string text;
        bool short_read = false;
        if (!readConfigFile(file, text, &short_read))
        {
            printf("[toolhub] slave: cannot open toolhub config file: %s\n", file);
            failExecution(("[toolhub] slave: cannot open toolhub config file: " + std::string(file)).c_str());
            return;
        }
        read_configuration_xml(text.c_str(), text.size(), file);
        return;
    }
    if (s.base.config_id == -1 && readValues(s) != 0)
        failExecution("[toolhub] slave readValues returned not ok, exiting");
}

struct ThreadJob
{
    std::string path;
    std::string text;
};

void* externalThread(void* arg)
{
    std::unique_ptr<ThreadJob> job(static_cast<ThreadJob*>(arg));
    read_configuration_xml(job->text.c_str(), job->text.size(), job->path.c_str());
    return nullptr;
}
} // namespace

void toolhub_open_start_gate()
{
    int v = 0;
    sem_getvalue(gate(), &v);
    if (v <= 0)
        sem_post(gate());
}

void toolhub_wait_start_gate()
{
    while (sem_wait(gate()) != 0 && errno == EINTR)
    {
    }
    sem_post(gate()); // stays open
}

std::string toolhub_last_config()
{
    std::lock_guard<std::mutex> g(g_state_mu);
    return g_last_config;
}

int readValues(const toolhub_section& s)
{
    applyBase(s.base);
    if (!s.env.empty())
    {
        const int rc = publishEnv(s.env);
        if (rc != 0)
            return rc;
    }
    for (int32_t id : s.attach)
    {
        const toolhub_tool_spec* spec = findSpec(s, id);
        if (!spec)
        {
            if (const int rc = unresolved(id))
                return rc;
            continue;
        }
        if (tool_known(spec->name.c_str()))
            prepareRecord(*spec, false);
    }
    for (const auto& spec : s.tools)
        toolhub_monitor_build(spec, s);
    for (int32_t id : s.startup)
    {
        const toolhub_tool_spec* spec = findSpec(s, id);
        if (!spec)
        {
            if (const int rc = unresolved(id))
                return rc;
            continue;
        }
        switch (spec->action_type)
        {
        case 1:
        {
            const char* name = spec->name.c_str();
            if (!toolhub_name_valid(name) || !tool_known(name))
            {
                toolhub_log_error("[toolhub] handle_action_type_start(): tool '%s' not found", name);
                break;
            }
            if (prepareRecord(*spec, true) < 0 ||
                start_tool(name, joinArgs(spec->args).c_str(), int(spec->start_delay)) != 1)
            {
                printf("[toolhub] prepare_for_start_tool() returned TOOLHUB_RET_ERROR\n");
                toolhub_log_error("[toolhub] prepare_for_start_tool() returned TOOLHUB_RET_ERROR");
                for (int32_t sk : spec->sinks)
                    detach_sink(name, sk == TOOLHUB_SINK_CLIENT ? TOOLHUB_SINK_CONSOLE : sk, 0);
            }
            break;
        }
        case 2:
        case 3:
        case 4:
            break;
        default:
            toolhub_log_error("[toolhub] invalid action type: %d", spec->action_type);
            return EINVAL;
        }
    }
    return 0;
}

int read_configuration_xml(const char* text, size_t length, const char* path)
{
    std::lock_guard<std::recursive_mutex> g(g_parse_mu);
    auto& p = toolhub_internal_properties;
    if (path)
        toolhub_log_notice("[toolhub] start parsing %s\n", path);
    else
        toolhub_log_notice("[toolhub] start parsing slave config");
    XMLTokenizer tok;
    tok.setSource(text, length);
    toolhub_config_parser parser(tok);
    toolhub_config cfg;
    const bool ok = parser.parse(cfg);
    if (path)
        toolhub_log_notice("[toolhub] parsing %s done", path);
    else
        toolhub_log_notice("[toolhub] parsing received config done");
    if (!ok)
    {
        toolhub_log_error("[toolhub] error in sequence:%d: %s (line %d, column %d)", int(parser.errorPosition()),
                          parser.message().c_str(), parser.errorLine(), parser.errorColumn());
        if (!tryOn())
            toolhub_exit(1);
        toolhub_open_start_gate();
        return EINVAL;
    }
    if (p.master_node.empty() && isExternal(path))
        remountMedium(path);
    for (const auto& s : cfg.sections)
    {
        if (p.master_node.empty())
            masterSection(s, path);
        else
            slaveSection(s);
    }
    toolhub_open_start_gate();
    return 0;
}

std::vector<std::string> toolhub_take_slave_names()
{
    std::lock_guard<std::mutex> g(g_state_mu);
    std::vector<std::string> names;
    names.swap(g_slave_names);
    return names;
}

bool toolhub_read_config_text(const char* path, std::string& text)
{
    bool short_read = false;
    return readConfigFile(path, text, &short_read) && !short_read;
}

std::string toolhub_slave_config_file()
{
    std::string text;
    bool short_read = false;
    if (!toolhub_read_file(configIdPath().c_str(), text, &short_read) || short_read)
        return "";
    const long id = strtol(text.c_str(), nullptr, 10);
    if (id <= 0)
        return "";
    const auto& dir = toolhub_internal_properties.internal_config_dir;
    return (dir.empty() ? "" : dir + "/") + "toolhub" + std::to_string(id) + ".cfg";
}

int read_file_configuration_xml(const char* path)
{
    std::string text;
    bool short_read = false;
    if (!readConfigFile(path, text, &short_read))
    {
        const int e = errno;
        toolhub_log_error("[toolhub] '%s' - %s", path, strerror(e));
        toolhub_open_start_gate();
        if (!tryOn())
        {
            toolhub_log_notice("[toolhub] toolhub terminating");
            printf("[toolhub] toolhub terminating: '%s' - %s\n", path, strerror(e));
            toolhub_exit(1);
        }
        return e;
    }
    if (short_read)
    {
        printf("[toolhub] %s - error while reading file\n", path);
        toolhub_log_error("[toolhub] %s - error while reading file", path);
        if (!tryOn())
            toolhub_exit(1);
        toolhub_open_start_gate();
        return EIO;
    }
    {
        std::lock_guard<std::mutex> g(g_state_mu);
        g_last_config = path;
    }
    if (isExternal(path))
    {
        if (toolhub_internal_properties.verbose)
            printf("[toolhub] starting thread for parsing external config %s\n", path);
        auto* job = new ThreadJob{path, std::move(text)};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t th;
        const int rc = pthread_create(&th, &attr, externalThread, job);
        pthread_attr_destroy(&attr);
        if (rc != 0)
        {
            delete job;
            toolhub_log_error("[toolhub] Cannot create pthread for parsing %s", path);
            toolhub_open_start_gate();
            return rc;
        }
        return 0;
    }
    if (toolhub_internal_properties.verbose)
        printf("[toolhub] parsing internal config %s\n", path);
    return read_configuration_xml(text.c_str(), text.size(), path);
}

// The external configuration becomes the internal one.
int toolhub_copy_file(const char* src)
{
    const std::string dst = toolhub_internal_properties.internal_config_dir + "/toolhub.cfg";
    if (toolhub_internal_properties.verbose)
        printf("thread %d calling toolhub_copy_file %s to %s/toolhub.cfg\n", int(gettid()), src,
               toolhub_internal_properties.internal_config_dir.c_str());
    std::string text;
    bool short_read = false;
    if (!readConfigFile(src, text, &short_read))
    {
        toolhub_log_error("[toolhub]: Error opening src config file: %s, error: %s\n", src, strerror(errno));
        if (!tryOn())
            toolhub_exit(1);
        return 1;
    }
    if (short_read)
    {
        toolhub_log_error("[toolhub] Error reading from config file: %s, error: %s", src, strerror(EIO));
        if (!tryOn())
            toolhub_exit(1);
        return 1;
    }
    const int fd = plat_open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0)
    {
        toolhub_log_error("[toolhub]: Error opening target config file: %s, error: %s\n", dst.c_str(), strerror(errno));
        if (!tryOn())
            toolhub_exit(1);
        return 1;
    }
    const ssize_t n = plat_write(fd, text.data(), text.size());
    plat_close(fd);
    if (n != ssize_t(text.size()))
    {
        toolhub_log_error("Error writing config to %s: size written: %d", dst.c_str(), int(n));
        if (!tryOn())
            toolhub_exit(1);
        return 1;
    }
    toolhub_log_notice("[toolhub] master: CONFIG FILE COPIED FROM %s TO %s", src, dst.c_str());
    toolhub_display_message(4, dst.c_str());
    return 0;
}
