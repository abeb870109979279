// The trace server library as a second command entrance: the callbacks it
// calls for a remote trace tool, registered once after it was loaded.
#include "toolhub_internal.h"

#include <toolhub/toolhub_traceserver.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace
{
constexpr size_t kNameMax = 200;

std::string name200(const char* s)
{
    return s ? std::string(s, strnlen(s, kNameMax)) : std::string();
}

char* dupText(const std::string& s)
{
    char* t = strdup(s.c_str());
    TOOLHUB_ASSERT(t);
    return t;
}

int cbStart(const char* name, const char* version, const char* args, int sink)
{
    const std::string n = name200(name);
    if (sink == TOOLHUB_SINK_CLIENT)
        toolhub_log_notice("[toolhub] traceserver call for sink type 'client' is ignored");
    return tool_start_with_sink(n.c_str(), args ? args : "", version, sink, 0, 0, nullptr, nullptr);
}

int cbStop(const char* name)
{
    return stop_tool_by_name(name200(name).c_str());
}

int cbStopAll()
{
    return stop_all_tools();
}

int cbTrigger(const char* name, int command, int argument, const char* data)
{
    toolhub_trigger_t r;
    memset(&r, 0, sizeof r);
    copy_text(r.name, sizeof r.name, name200(name));
    r.command_id = command;
    r.argument = argument;
    if (data)
        memcpy(r.data, data, strnlen(data, sizeof r.data)); // 256 characters used
    return toolhub_name_valid(r.name) ? trigger_tool(&r) : 1;
}

int cbAttach(const char* name, int sink)
{
    if (sink == TOOLHUB_SINK_CLIENT)
    {
        toolhub_log_notice("[toolhub] traceserver call for sink type 'client' is ignored");
        return 1;
    }
    return tool_attach_named(name200(name).c_str(), sink, 0, nullptr);
}

int cbDetach(const char* name, int sink)
{
    const std::string n = name200(name);
    return toolhub_name_valid(n.c_str()) ? detach_sink(n.c_str(), sink, 0) : 1;
}

int cbPreload(const char* library, const char* process, const char* command)
{
    toolhub_preload_trigger_t r;
    memset(&r, 0, sizeof r);
    copy_text(r.library, sizeof r.library, name200(library));
    copy_text(r.process, sizeof r.process, name200(process));
    copy_text(r.command, sizeof r.command, command ? command : "");
    return preload_trigger(&r);
}

char* cbHelp(const char* name)
{
    return dupText(tool_help(name200(name).c_str()));
}

char* cbVersion(const char* name)
{
    return dupText(tool_version(name200(name).c_str()));
}

char* cbStatus(const char* name)
{
    return dupText(tool_status_text(name200(name).c_str()));
}

char* cbSinks(const char* name)
{
    return dupText(tool_active_sinks_text(name200(name).c_str()));
}

int cbError(const char* name)
{
    return tool_error_status(name200(name).c_str());
}
} // namespace

void toolhub_traceserver_loaded(void* handle)
{
    using main_fn = void (*)(const char*);
    using register_fn = void (*)(int, ts_any_fn);
    dlerror();
    auto reg = reinterpret_cast<register_fn>(dlsym(handle, "toolhub_callback_toolhub_functions"));
    auto main_msg = reinterpret_cast<main_fn>(dlsym(handle, "ts_toolhub_main_msg_traceserver"));
    if (!reg || !main_msg)
    {
        const char* e = dlerror();
        toolhub_log_error("[toolhub] main (%s)", e ? e : "");
        printf("[toolhub] main (%s)\n", e ? e : "");
        return;
    }
    main_msg("toolhub");
    const ts_any_fn fns[12] = {reinterpret_cast<ts_any_fn>(cbStart),   reinterpret_cast<ts_any_fn>(cbStop),
                               reinterpret_cast<ts_any_fn>(cbStopAll), reinterpret_cast<ts_any_fn>(cbTrigger),
                               reinterpret_cast<ts_any_fn>(cbAttach),  reinterpret_cast<ts_any_fn>(cbDetach),
                               reinterpret_cast<ts_any_fn>(cbPreload), reinterpret_cast<ts_any_fn>(cbHelp),
                               reinterpret_cast<ts_any_fn>(cbVersion), reinterpret_cast<ts_any_fn>(cbStatus),
                               reinterpret_cast<ts_any_fn>(cbSinks),   reinterpret_cast<ts_any_fn>(cbError)};
    for (int id = 1; id <= 12; ++id)
        reg(id, fns[id - 1]);
}
