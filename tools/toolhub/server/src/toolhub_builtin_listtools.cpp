// listtools: the built-ins, and the plug-in and preload libraries of a
// directory. The libraries are classified by the names their dynamic symbol
// tables export; none is loaded, so none of their code runs in toolhub.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <toolhub/ElfSymbols.hpp>

#include <plat/syspath.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <vector>

namespace
{
const char kUsage[] = "listtools - list the built-in tools and the tool libraries of a directory\n"
                      "usage: listtools -d <directory>\n";
const char kSeparator[] = "=====================================";

const char* const kPluginEntries[] = {"plugin_cb_help",
                                      "plugin_cb_version",
                                      "plugin_cb_main",
                                      "plugin_cb_set_callback_function",
                                      "plugin_cb_stop",
                                      "plugin_cb_trigger",
                                      "plugin_cb_monitor_activate"};

enum Kind
{
    KIND_NONE,
    KIND_PLUGIN,
    KIND_PRELOAD
};

Kind classify(const std::string& path)
{
    std::vector<std::string> names;
    if (!toolkit::elfDynamicSymbolsOfFile(path.c_str(), names))
        return KIND_NONE;
    const std::set<std::string> exported(names.begin(), names.end());
    size_t have = 0;
    for (const char* e : kPluginEntries)
        have += exported.count(e);
    if (have == sizeof kPluginEntries / sizeof kPluginEntries[0])
        return KIND_PLUGIN;
    if (exported.count("plugin_cb_help") && exported.count("plugin_cb_version"))
        return KIND_PRELOAD;
    return KIND_NONE;
}
} // namespace

const char* builtin_listtools_usage()
{
    return kUsage;
}

int builtin_listtools_main(toolhub_plugin_args* args)
{
    const int id = args->tool_id;
    builtin_begin(args, "listtools_main");
    toolhub_getopt_state o = builtin_options(args, "d:");
    std::string dir;
    for (int c; (c = _tbox_getopt(&o)) != -1;)
    {
        if (c == 'd')
            dir = o.optarg;
        else
        {
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
            toolhub_log_error("listtools: unknown option '%c'", o.optopt);
            _tbox_printf(id, "%s", kUsage);
        }
    }
    if (dir.empty())
    {
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        builtin_end(args);
        return 0;
    }
    std::vector<std::string> plugins, preloads;
    if (DIR* d = opendir(plat_native_path(dir).c_str()))
    {
        const std::string native = plat_native_path(dir);
        while (dirent* e = readdir(d))
        {
            if (!strstr(e->d_name, ".so"))
                continue;
            const Kind k = classify(native + "/" + e->d_name);
            if (k == KIND_PLUGIN)
                plugins.push_back(e->d_name);
            else if (k == KIND_PRELOAD)
                preloads.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(plugins.begin(), plugins.end());
    std::sort(preloads.begin(), preloads.end());
    // One line per message: the sinks prefix each with the tool's name.
    _tbox_printf(id, "Available builtins:");
    _tbox_printf(id, "%s", kSeparator);
    int count = 0;
    const builtin_tool* table = builtin_table(&count);
    for (int i = 0; i < count; ++i)
        _tbox_printf(id, "%s", table[i].name);
    _tbox_printf(id, "Available plugins in '%s':", dir.c_str());
    _tbox_printf(id, "%s", kSeparator);
    for (const auto& n : plugins)
        _tbox_printf(id, "%s", n.c_str());
    _tbox_printf(id, "Available preload libs in '%s':", dir.c_str());
    _tbox_printf(id, "%s", kSeparator);
    for (const auto& n : preloads)
        _tbox_printf(id, "%s", n.c_str());
    builtin_end(args);
    return 0;
}
