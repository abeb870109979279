// The built-in tool table and the frame that every built-in runs in.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <plat/neutrino.h>
#include <plat/slog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr size_t kHelpSize = 2500;
constexpr int kBuiltinLogCode = 0x1404E26;

const builtin_tool kTable[] = {
    {"tagit", builtin_tagit_main, builtin_tagit_usage, builtin_stop_nothing},
    {"setclockp", builtin_setclockp_main, builtin_setclockp_usage, builtin_stop_nothing},
    {"setthreadprio", builtin_setthreadprio_main, builtin_setthreadprio_usage, builtin_stop_nothing},
    {"ktrace", builtin_tracelogger_main, builtin_tracelogger_usage, builtin_tracelogger_stop},
    {"listtools", builtin_listtools_main, builtin_listtools_usage, builtin_stop_nothing},
};
} // namespace

// The kit's plugin_cb_help of toolhub's copy; each built-in answers help itself.
extern "C" const char* get_tool_usage(void)
{
    return "";
}

const builtin_tool* builtin_find(const char* name)
{
    if (!name)
        return nullptr;
    for (const builtin_tool& b : kTable)
        if (strcmp(b.name, name) == 0)
            return &b;
    return nullptr;
}

const builtin_tool* builtin_table(int* count)
{
    *count = int(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

char* builtin_help(const builtin_tool* b)
{
    char* text = static_cast<char*>(calloc(1, kHelpSize));
    TOOLHUB_ASSERT(text);
    snprintf(text, kHelpSize, "%s", b->usage());
    return text;
}

char* builtin_version()
{
    char* text = static_cast<char*>(malloc(100));
    TOOLHUB_ASSERT(text);
    snprintf(text, 100, "Tool Version: %s\nBuild Date  : %s", TOOLHUB_VERSION_TEXT, TOOLHUB_BUILD_DATE);
    return text;
}

void builtin_register_callbacks()
{
    static std::once_flag once;
    std::call_once(once, [] { toolhub_register_callbacks_with(plugin_cb_set_callback_function, false); });
}

int builtin_stop_nothing(int)
{
    return 0;
}

void builtin_begin(toolhub_plugin_args* args, const char* thread_name)
{
    plat_thread_set_name(plat_thread_self(), thread_name);
    instance_mapping_add_entry(int(syscall(SYS_gettid)), args->tool_id);
    _tbox_plugin_status(args->tool_id, TOOLHUB_STATUS_RUNNING);
}

void builtin_end(toolhub_plugin_args* args)
{
    plat_thread_set_name(plat_thread_self(), "");
    instance_mapping_remove_entry(int(syscall(SYS_gettid)));
    _tbox_plugin_status(args->tool_id, TOOLHUB_STATUS_STOPPED);
}

void builtin_fail(int tool_id, const char* usage, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (toolhub_internal_properties.verbose > 0)
        printf("%s\n", text);
    toolhub_log_error("%s", text);
    _tbox_plugin_status(tool_id, TOOLHUB_STATUS_ERROR);
    if (usage)
        _tbox_printf(tool_id, "%s", usage);
}

toolhub_getopt_state builtin_options(toolhub_plugin_args* args, const char* optstring)
{
    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = optstring;
    return o;
}

void builtin_log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    plat_vslogf(kBuiltinLogCode, PLAT_SLOG_WARNING, fmt, ap);
    va_end(ap);
}
