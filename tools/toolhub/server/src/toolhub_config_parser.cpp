// The configuration file parser: sections with their base settings, tool
// actions, monitors, start, attach and environment lists.
#include "toolhub_internal.h"
#include "toolhub_xml.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{
constexpr size_t kMaxNodes = 2;
constexpr size_t kMaxNodeName = 199;
constexpr size_t kMaxVersion = 100;
constexpr size_t kMaxToolSpecs = 40;
constexpr size_t kMaxSinks = 5;
constexpr size_t kMaxArgs = 20;
constexpr size_t kMaxMonitorActions = 19;
constexpr size_t kMaxMonitors = 99;
constexpr size_t kMaxActionIds = 40;
constexpr size_t kMaxEnvEntries = 128;
constexpr double kConfigVersion = 2.1;

int32_t toInt(const std::string& v)
{
    return int32_t(strtol(v.c_str(), nullptr, 0));
}

int32_t actionType(const std::string& v)
{
    static const char* const words[] = {"start", "stop", "attach", "trigger"};
    for (int i = 0; i < 4; ++i)
        if (strcasecmp(v.c_str(), words[i]) == 0)
            return i + 1;
    const int32_t n = int32_t(strtol(v.c_str(), nullptr, 10));
    return n != 0 ? n : 1;
}

// 0 for text that is neither a sink name nor a number.
int32_t sinkId(const std::string& v)
{
    static const char* const names[] = {"Console", "File", "Slog", "TraceServer", "KernelTrace", "Client"};
    for (int i = 0; i < 6; ++i)
        if (v == names[i])
            return i + 1;
    return int32_t(strtol(v.c_str(), nullptr, 10));
}

bool isTag(const Token* t, const char* text)
{
    return t && t->type() == TOKEN_TAG && t->equals(text);
}
} // namespace

bool toolhub_config_parser::parse(toolhub_config& out)
{
    const Token* t = next();
    if (failed())
        return false;
    if (!t || t->type() != TOKEN_TAG || strncmp(t->text(), "<TOOLHUB-config", 15) != 0)
        return fail(PARSE_TAG_EXPECTED, "<TOOLHUB-config>");
    std::string version;
    bool has_version = false;
    if (!optionalValue("ConfigVersion", version, &has_version))
        return false;
    if (has_version)
    {
        const double v = strtod(version.c_str(), nullptr);
        if (v == 0 || v < kConfigVersion - 1e-9)
            toolhub_log_error("wrong config version, must be %0.2f", kConfigVersion);
    }
    if (peekTag("<Node>"))
    {
        while (out.sections.size() < kMaxNodes && optionalTag("<Node>"))
        {
            toolhub_section s;
            if (!valueElement("NodeName", s.node_name))
                return false;
            if (s.node_name.size() > kMaxNodeName)
                s.node_name.resize(kMaxNodeName);
            for (const auto& o : out.sections)
                if (o.node_name == s.node_name)
                    return fail(PARSE_INVALID_CONFIG, "node name already exists: " + s.node_name + "\n");
            if (!section(s) || !expectTag("</Node>"))
                return false;
            out.sections.push_back(std::move(s));
        }
    }
    else
    {
        toolhub_section s;
        if (!section(s))
            return false;
        out.sections.push_back(std::move(s));
    }
    if (failed() || !expectTag("</TOOLHUB-config>") || !expectEnd())
        return false;
    return true;
}

bool toolhub_config_parser::section(toolhub_section& s)
{
    for (;;)
    {
        if (optionalTag("<BaseSpec>"))
        {
            s.base = toolhub_base_spec();
            if (!base(s.base))
                return false;
        }
        else if (optionalTag("<ToolSpec>"))
        {
            if (s.tools.size() >= kMaxToolSpecs)
                return fail(PARSE_UNKNOWN, "ToolSpec");
            toolhub_tool_spec t;
            if (!tool(t))
                return false;
            s.tools.push_back(std::move(t));
        }
        else
            break;
    }
    while (!failed() && optionalTag("<MonitorSpec>"))
    {
        toolhub_monitor_spec m;
        if (!monitor(m))
            return false;
        for (auto& t : s.tools)
            if (t.name == m.tool_name)
            {
                if (t.monitors.size() >= kMaxMonitors)
                    return fail(PARSE_TOO_MANY_MONITORS, "");
                t.monitors.push_back(m);
                break;
            }
    }
    for (;;)
    {
        if (optionalTag("<StartupSpec>"))
        {
            if (!idList("</StartupSpec>", s.startup, "StartupSpec"))
                return false;
        }
        else if (optionalTag("<AttachSpec>"))
        {
            if (!idList("</AttachSpec>", s.attach, "AttachSpec"))
                return false;
        }
        else if (optionalTag("<EnvSpec>"))
        {
            if (!env(s.env))
                return false;
        }
        else
            break;
    }
    return !failed();
}

bool toolhub_config_parser::base(toolhub_base_spec& b)
{
    for (;;)
    {
        const Token* t = next();
        if (failed())
            return false;
        if (isTag(t, "</BaseSpec>"))
            return true;
        static const char* const names[] = {"KeepPluginsLoaded",    "TraceloggerStartedByHand",
                                            "ConnectSinkRetry",     "FileSinkPath",
                                            "LoadLibsFromExternal", "ConfigId",
                                            "ConfigAction",         "VerboseLevel",
                                            "ActivateScreenMessage"};
        int which = -1;
        for (int i = 0; t && t->type() == TOKEN_TAG && i < 9; ++i)
            if (t->text() == "<" + std::string(names[i]) + ">")
                which = i;
        if (which < 0)
            return fail(PARSE_TAG_EXPECTED, "</BaseSpec>");
        std::string v;
        if (!valueAfterOpen(names[which], v))
            return false;
        switch (which)
        {
        case 0:
            b.keep_plugins_loaded = toInt(v);
            break;
        case 1:
            b.ktrace_by_hand = toInt(v);
            break;
        case 2:
            b.connect_sink_retry = toInt(v);
            break;
        case 3:
            b.has_filesink_path = true;
            b.filesink_path = v.back() == '/' ? v : v + "/";
            break;
        case 4:
            b.load_from_external = toInt(v);
            break;
        case 5:
            b.config_id = toInt(v);
            break;
        case 6:
            if (v == "exec" || v == "execute")
                b.config_action = 1;
            else if (v == "write")
                b.config_action = 2;
            break;
        case 7:
            b.verbose_level = toInt(v);
            break;
        default:
            b.screen_messages = toInt(v);
            break;
        }
    }
}

bool toolhub_config_parser::tool(toolhub_tool_spec& t)
{
    std::string v;
    bool has = false;
    if (!valueElement("ActionId", v))
        return false;
    t.action_id = toInt(v);
    if (!optionalValue("Name", t.name, &has))
        return false;
    if (!has && !valueElement("ToolName", t.name))
        return false;
    if (!valueElement("Version", t.version))
        return false;
    if (t.version.size() > kMaxVersion)
        t.version.resize(kMaxVersion);
    for (;;)
    {
        if (!optionalValue("StartDelay", v, &has))
            return false;
        if (has)
        {
            t.start_delay = uint32_t(strtoul(v.c_str(), nullptr, 10));
            continue;
        }
        if (!optionalValue("ActionType", v, &has))
            return false;
        if (!has)
            break;
        t.action_type = actionType(v);
    }
    for (;;)
    {
        if (!optionalValue("SinkId", v, &has))
            return false;
        if (!has)
            break;
        if (t.sinks.size() >= kMaxSinks)
            return fail(PARSE_TOO_MANY_SINKS, "");
        const int32_t id = sinkId(v);
        if (id < 1 || id > 6)
            return fail(PARSE_SINK_RANGE, v);
        t.sinks.push_back(id);
    }
    if (!optionalValue("FileSinkPath", t.filesink_path, &t.has_filesink_path))
        return false;
    for (;;)
    {
        if (!optionalValue("Arg", v, &has))
            return false;
        if (!has)
            break;
        if (t.args.size() >= kMaxArgs)
            return fail(PARSE_UNKNOWN, "Arg");
        t.args.push_back(v);
    }
    if (!expectTag("</ToolSpec>"))
        return false;
    if (t.name == "showmem")
    {
        t.name = "runhook_showmem";
        t.args.insert(t.args.begin(), "showmem");
    }
    return true;
}

bool toolhub_config_parser::monitor(toolhub_monitor_spec& m)
{
    std::string v;
    bool has = false;
    if (!valueElement("ToolName", m.tool_name) || !valueElement("TriggerId", v))
        return false;
    if (m.tool_name == "showmem")
        m.tool_name = "runhook_showmem";
    m.trigger_id = toInt(v);
    if (!valueElement("TriggerItem", m.item) || !valueElement("TriggerOp", m.op) ||
        !valueElement("TriggerValue", m.value) || !optionalValue("TriggerMode", m.mode))
        return false;
    for (;;)
    {
        if (!optionalValue("ActionId", v, &has))
            return false;
        if (!has)
            break;
        if (m.action_ids.size() >= kMaxMonitorActions)
            return fail(PARSE_UNKNOWN, "ActionId");
        m.action_ids.push_back(toInt(v));
    }
    return expectTag("</MonitorSpec>");
}

bool toolhub_config_parser::idList(const char* close, std::vector<int32_t>& ids, const char* what)
{
    std::string v;
    bool has = false;
    for (;;)
    {
        if (!optionalValue("ActionId", v, &has))
            return false;
        if (!has)
            break;
        if (ids.size() >= kMaxActionIds)
            return fail(PARSE_UNKNOWN, what);
        ids.push_back(toInt(v));
    }
    return expectTag(close);
}

bool toolhub_config_parser::env(std::vector<toolhub_env_entry>& entries)
{
    while (optionalTag("<EnvSpecEntry>"))
    {
        if (entries.size() >= kMaxEnvEntries)
            return fail(PARSE_UNKNOWN, "EnvSpecEntry");
        toolhub_env_entry e;
        if (!optionalValue("Process", e.process, &e.has_process) || !optionalValue("Key", e.key, &e.has_key) ||
            !optionalValue("Value", e.value, &e.has_value) || !expectTag("</EnvSpecEntry>"))
            return false;
        entries.push_back(std::move(e));
    }
    return !failed() && expectTag("</EnvSpec>");
}
