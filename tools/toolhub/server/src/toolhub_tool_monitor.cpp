// Tool monitors: conditions handed to a watching plug-in, and the start,
// stop and trigger actions a hit makes toolhub send to its own device.
#include "toolhub_internal.h"
#include "toolhub_xml.h"

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace
{
constexpr size_t kMaxJoined = 1000;
constexpr size_t kMaxRecordText = 250;

int32_t opCode(const std::string& op)
{
    static const char* const ops[] = {"eq", "lt", "gt", "ne", "le", "ge"};
    for (int i = 0; i < 6; ++i)
        if (op == ops[i])
            return i;
    return -1;
}

int32_t modeCode(const std::string& mode)
{
    static const char* const modes[] = {"once", "continued", "barrier"};
    for (int i = 0; i < 3; ++i)
        if (mode == modes[i])
            return i;
    return -1;
}

int openCmd(const char* self, const char* tool)
{
    const int fd = plat_open(TOOLHUB_CMD_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        toolhub_log_error("[toolhub] '%s' called '%s' open device '%s' failed (%s)", self, tool, TOOLHUB_CMD_DEVICE,
                          strerror(errno));
    return fd;
}

bool toolhub_tool_attach(int fd, const char* self, const char* tool, int sink_id)
{
    if (strlen(tool) >= TOOLHUB_NAME_SIZE)
    {
        toolhub_log_error("[toolhub] [%s] toolhub_tool_attach toolname length >= TOOLHUB_MAX_NAME_SIZE:%d", self,
                          TOOLHUB_NAME_SIZE);
        return false;
    }
    toolhub_sink_t r;
    memset(&r, 0, sizeof r);
    copy_text(r.name, sizeof r.name, tool);
    r.sink_id = sink_id;
    const int rc = plat_devctl(fd, TOOL_ATTACH, &r, sizeof r, nullptr);
    if (rc != 0)
    {
        toolhub_log_error("[toolhub] [%s] toolhub_tool_attach devctl() returned %d", self, rc);
        return false;
    }
    int32_t res;
    memcpy(&res, &r, sizeof res);
    if (res == 1)
        toolhub_log_error("[toolhub] [%s] toolhub_tool_attach params.o.status error while attaching", self);
    else if (res == 2)
        toolhub_log_error("[toolhub] [%s] toolhub_tool_attach already attached to sinkid %d", self, sink_id);
    return res == 0;
}

void actionStart(const char* self, const monitor_action& a)
{
    const char* tool = a.tool_name.c_str();
    std::string joined;
    for (const auto& arg : a.args)
    {
        const std::string next = joined.empty() ? arg : joined + " " + arg;
        if (next.size() >= kMaxJoined)
        {
            toolhub_log_error("[toolhub] '%s' called '%s': argument list too long", self, tool);
            break;
        }
        joined = next;
    }
    const int fd = openCmd(self, tool);
    if (fd < 0)
        return;
    toolhub_start_t r;
    memset(&r, 0, sizeof r);
    copy_text(r.name, sizeof r.name, a.tool_name);
    copy_text(r.options, sizeof r.options, joined);
    r.sink_id = a.sinks.empty() ? 0 : a.sinks[0];
    r.start_delay = int32_t(a.start_delay);
    const int rc = plat_devctl(fd, TOOL_START, &r, sizeof r, nullptr);
    if (rc != 0)
        toolhub_log_error("[toolhub] '%s' called '%s' start failed (%s)", self, tool, strerror(rc));
    for (size_t i = 1; i < a.sinks.size(); ++i)
        if (!toolhub_tool_attach(fd, self, tool, a.sinks[i]))
        {
            toolhub_log_error("[toolhub] '%s' called '%s': sink_id:%d attach failed", self, tool, a.sinks[i]);
            break;
        }
    plat_close(fd);
}

void actionStop(const char* self, const monitor_action& a)
{
    const int fd = openCmd(self, a.tool_name.c_str());
    if (fd < 0)
        return;
    char buf[TOOLHUB_NAME_SIZE] = {};
    copy_text(buf, sizeof buf, a.tool_name);
    const int rc = plat_devctl(fd, TOOL_STOP, buf, sizeof buf, nullptr);
    if (rc != 0)
        toolhub_log_error("[toolhub] '%s' called '%s' stop failed (%s)", self, a.tool_name.c_str(), strerror(rc));
    plat_close(fd);
}

void actionTrigger(const char* self, const monitor_action& a)
{
    toolhub_trigger_t r;
    memset(&r, 0, sizeof r);
    copy_text(r.name, sizeof r.name, a.tool_name);
    // "data" first: a data text may hold the letters of "id".
    for (const auto& arg : a.args)
    {
        const char* at;
        if ((at = strstr(arg.c_str(), "data")) && strlen(at) > 4)
            copy_text(r.data, sizeof r.data, at + 5);
        else if ((at = strstr(arg.c_str(), "type")) && strlen(at) > 4)
            r.argument = int32_t(strtol(at + 5, nullptr, 10));
        else if ((at = strstr(arg.c_str(), "id")) && strlen(at) > 2)
            r.command_id = int32_t(strtol(at + 3, nullptr, 10));
    }
    const int fd = openCmd(self, a.tool_name.c_str());
    if (fd < 0)
        return;
    const int rc = plat_devctl(fd, TOOL_TRIGGER, &r, sizeof r, nullptr);
    if (rc != 0)
        toolhub_log_error("[toolhub] '%s' called '%s' trigger failed (%s)", self, a.tool_name.c_str(), strerror(rc));
    plat_close(fd);
}
} // namespace

void toolhub_monitor_build(const toolhub_tool_spec& spec, const toolhub_section& s)
{
    if (spec.monitors.empty())
        return;
    const int id = toolname_lookup(spec.name.c_str(), true);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return;
    if (t->monitors)
    {
        unlock_tool_property(id);
        return;
    }
    auto* entries = new std::vector<monitor_entry>();
    for (const auto& m : spec.monitors)
    {
        monitor_entry e;
        e.trigger_id = m.trigger_id;
        e.item = m.item;
        e.op = opCode(m.op);
        e.value = m.value;
        e.mode = modeCode(m.mode);
        for (int32_t aid : m.action_ids)
        {
            monitor_action a;
            a.action_id = aid;
            for (const auto& ts : s.tools)
                if (ts.action_id == aid)
                {
                    a.resolved = true;
                    a.tool_name = ts.name;
                    a.version = ts.version;
                    a.start_delay = ts.start_delay;
                    a.action_type = ts.action_type;
                    a.sinks = ts.sinks;
                    a.filesink_path = ts.filesink_path;
                    a.args = ts.args;
                    break;
                }
            // Its command would wait for the lock the hit holds.
            if (a.resolved && a.tool_name == spec.name)
            {
                toolhub_log_error("[toolhub] monitor action of '%s' names the monitoring tool", spec.name.c_str());
                continue;
            }
            e.actions.push_back(std::move(a));
        }
        entries->push_back(std::move(e));
    }
    t->monitors = entries;
    unlock_tool_property(id);
}

void toolhub_monitor_activate(int tool_id, tool_property* t)
{
    if (!t->monitors || t->monitors->empty() || !t->handle)
        return;
    const std::string name = toolname_of(tool_id);
    dlerror();
    auto fn = reinterpret_cast<plugin_cb_monitor_activate_fn>(dlsym(t->handle, "plugin_cb_monitor_activate"));
    if (!fn)
    {
        const char* e = dlerror();
        toolhub_log_error("[toolhub] %s->plugin_cb_monitor_activate() (%s)", name.c_str(), e ? e : "not found");
        printf("[toolhub] %s->plugin_cb_monitor_activate() (%s)\n", name.c_str(), e ? e : "not found");
        return;
    }
    for (const auto& e : *t->monitors)
    {
        if (e.item.empty() || e.value.empty())
            break;
        auto* r = static_cast<toolhub_tool_monitor_activate*>(calloc(1, sizeof(toolhub_tool_monitor_activate)));
        if (!r)
            return;
        r->monitor_id = e.trigger_id;
        copy_text(r->item, kMaxRecordText + 1, e.item);
        r->op = e.op;
        copy_text(r->value, kMaxRecordText + 1, e.value);
        r->mode = e.mode;
        r->armed = 1;
        r->last_result = 0;
        r->next = nullptr;
        if (toolhub_internal_properties.verbose >= 2)
            printf("Trigger for tool: %s\nTrigger ID: %d\nTrigger OP: %d\nTrigger Value: %s\nTrigger Mode: %d\n",
                   name.c_str(), r->monitor_id, r->op, r->value, r->mode);
        fn(r);
    }
}

void toolhub_monitor_success(int tool_id, int monitor_id)
{
    const std::string self = toolname_of(tool_id);
    if (toolhub_internal_properties.verbose)
        printf("[toolhub] monitor success - %s - id=%d\n", self.c_str(), monitor_id);
    tool_property* t = lock_tool_property(tool_id);
    if (!t)
        return;
    if (t->monitors)
        for (const auto& e : *t->monitors)
        {
            if (e.trigger_id != monitor_id)
                continue;
            for (const auto& a : e.actions)
            {
                if (toolhub_internal_properties.verbose)
                    printf("[toolhub] monitor success - %s - start action=%d, tool: %s, n_Args: %d\n", self.c_str(),
                           a.action_id, a.tool_name.c_str(), int(a.args.size()));
                if (!a.resolved)
                {
                    toolhub_log_error("[toolhub] monitor action %d has no tool", a.action_id);
                    continue;
                }
                switch (a.action_type)
                {
                case 1:
                    actionStart(self.c_str(), a);
                    break;
                case 2:
                    actionStop(self.c_str(), a);
                    break;
                case 3:
                    break;
                case 4:
                    actionTrigger(self.c_str(), a);
                    break;
                default:
                    toolhub_log_error("[toolhub] handle_monitor_success_event(): invalid action type %d",
                                      a.action_type);
                    unlock_tool_property(tool_id);
                    return;
                }
            }
        }
    unlock_tool_property(tool_id);
}

void toolhub_monitor_free(tool_property* t)
{
    delete t->monitors;
    t->monitors = nullptr;
}
