// The runner's public calls and the callbacks that carry a tool's lines to
// the program's output functions.
#include <toolhub/toolhub_wrap.h>

#include "toolhub_wrap_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using toolhub_wrap::tableLock;

namespace
{

toolhub_client_write_fn loadWriter(toolhub_client_write_fn* p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

// The slot of a name, 0 when it has none (creates nothing).
int findSlot(const char* name)
{
    for (int i = 1; i < TOOLHUB_WRAP_SLOTS; ++i)
        if (g_tool_properties[i] && strcmp(g_tool_properties[i]->name, name) == 0)
            return i;
    return 0;
}

void writeLine(int tool_id, const char* format, va_list ap, bool error)
{
    char* text = nullptr;
    if (vasprintf(&text, format, ap) < 0)
    {
        WRAP_LOG_ERROR("toolhub(%d): toolhub_cb_write: %s", tool_id, strerror(errno));
        return;
    }
    std::string line;
    if (!error && __atomic_load_n(&prefix_output_toolname, __ATOMIC_RELAXED))
    {
        std::string name;
        {
            std::lock_guard<std::recursive_mutex> l(tableLock());
            toolhub_tool_property* r = get_tool_property(tool_id);
            if (r)
                name = r->name;
        }
        if (name.empty())
        {
            WRAP_LOG_ERROR("toolhub: unknown tool id (%d)", tool_id);
            name = "unknown";
        }
        line = "[" + name + "] ";
    }
    line += text;
    free(text);
    toolhub_client_write_fn fn = loadWriter(error ? &client_write_error_function : &client_write_function);
    if (fn)
        fn(line.c_str(), int(line.size()) + 1);
}

__attribute__((constructor)) void readPrefixFlag()
{
    prefix_output_toolname = getenv("TOOLHUB_OUTPUT_PREFIX_TOOLNAME") != nullptr ? 1 : 0;
}

} // namespace

extern "C"
{
    toolhub_client_write_fn client_write_function;
    toolhub_client_write_fn client_write_error_function;
    int prefix_output_toolname;

    void toolhub_set_callback_function(int type, toolhub_client_write_fn fn)
    {
        if (type == 1)
            __atomic_store_n(&client_write_function, fn, __ATOMIC_RELEASE);
        else if (type == 2)
            __atomic_store_n(&client_write_error_function, fn, __ATOMIC_RELEASE);
        else
            WRAP_LOG_ERROR("[toolhub_wrap] set_callback_function(): unknown type(%d)", type);
    }

    int toolhub_tool_start(const char* name, const char* args)
    {
        WRAP_ASSERT(name && args);
        int slot = 0;
        bool terminating = false;
        {
            std::lock_guard<std::recursive_mutex> l(tableLock());
            slot = findSlot(name);
            if (slot && g_tool_properties[slot]->status != TOOLHUB_STATUS_STOPPED)
                return 2;
            terminating = slot && g_tool_properties[slot]->terminating;
        }
        if (terminating)
            wait_for_tool_termination(slot); // the last run is still being joined
        return start_plugin_tool(name, args);
    }

    int toolhub_tool_stop(const char* name)
    {
        WRAP_ASSERT(name);
        std::lock_guard<std::recursive_mutex> l(tableLock());
        const int slot = findSlot(name);
        if (!slot)
        {
            WRAP_LOG_ERROR("[toolhub] %s->plugin_cb_stop() (%s)", name, "no such tool");
            return 1;
        }
        return stop_plugin_tool(g_tool_properties[slot]);
    }

    int toolhub_tool_stop_all(void)
    {
        std::lock_guard<std::recursive_mutex> l(tableLock());
        int rc = 0;
        for (int i = 1; i < TOOLHUB_WRAP_SLOTS; ++i)
            if (g_tool_properties[i] && stop_plugin_tool(g_tool_properties[i]) != 0)
                rc = 1;
        return rc;
    }

    int toolhub_tool_status(const char* name)
    {
        WRAP_ASSERT(name);
        std::lock_guard<std::recursive_mutex> l(tableLock());
        const int slot = findSlot(name);
        return slot ? g_tool_properties[slot]->status : 0;
    }

    int tool_activated(const char* name)
    {
        return toolhub_tool_status(name) != 0 ? 1 : 0;
    }

    void toolhub_cb_write(int tool_id, const char* format, va_list ap)
    {
        writeLine(tool_id, format, ap, false);
    }

    void toolhub_cb_write_error(int tool_id, const char* format, va_list ap)
    {
        writeLine(tool_id, format, ap, true);
    }

} // extern "C"
