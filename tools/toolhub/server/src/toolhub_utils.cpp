// The tool table, the name list and the plug-in library search.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <plat/slog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <list>
#include <sstream>
#include <unistd.h>
#include <vector>

toolhub_internal_properties_t toolhub_internal_properties;

namespace
{
tool_property g_tools[kMaxTools + 1]; // index 0 unused

struct NameEntry
{
    int id;
    std::string name;
};
std::mutex g_names_mu;
std::list<NameEntry> g_names;
int g_next_tool_id = 1;
std::atomic<int32_t> g_next_client{1};
} // namespace

void toolhub_assert_fail(const char* file, unsigned line)
{
    printf("TOOLHUB ASSERTION in File: %s, Line: %u\n", file, line);
    fflush(stdout);
    abort();
}

// Names become file and device path components: nothing that can leave
// the directory they are put in.
bool toolhub_name_valid(const char* name)
{
    if (!name || !*name || strchr(name, '/'))
        return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int toolname_lookup(const char* name, bool create)
{
    TOOLHUB_ASSERT(name);
    std::lock_guard<std::mutex> g(g_names_mu);
    for (const NameEntry& e : g_names)
        if (e.name == name)
            return e.id;
    if (create)
    {
        int id = g_next_tool_id;
        g_next_tool_id = g_next_tool_id >= 0x7FFFFFFE ? 1 : g_next_tool_id + 1;
        g_names.push_back(NameEntry{id, name});
        return id;
    }
    toolhub_log_error("[toolhub] toolname unresolveable (%s)", name);
    return -1;
}

std::string toolname_of(int id)
{
    std::lock_guard<std::mutex> g(g_names_mu);
    for (const NameEntry& e : g_names)
        if (e.id == id)
            return e.name;
    return "not found";
}

tool_property* nolock_tool_property(int id)
{
    return id >= 1 && id <= kMaxTools ? &g_tools[id] : nullptr;
}

tool_property* lock_tool_property(int id)
{
    tool_property* t = nolock_tool_property(id);
    if (t)
        t->lock.lock();
    return t;
}

void unlock_tool_property(int id)
{
    if (tool_property* t = nolock_tool_property(id))
        t->lock.unlock();
}

const char* tool_state_text(int state)
{
    static const char* const texts[] = {"stopped", "init", "running", "shutdown", "error"};
    return state >= 0 && state <= 4 ? texts[state] : "unknown";
}

const char* sink_text(int sink_id)
{
    static const char* const texts[] = {"console", "file", "slog", "traceserver", "ktrace", "client"};
    return sink_id >= 1 && sink_id <= kSinkCount ? texts[sink_id - 1] : "unknown";
}

void tool_free_args(tool_property* t)
{
    for (int i = 0; i < TOOLHUB_MAX_ARGS; ++i)
    {
        free(t->args.argv[i]);
        t->args.argv[i] = nullptr;
    }
    t->args.argc = 0;
}

// Words split at blanks; a word that starts with a quote, or with "-x"
// and a quote, runs to the next quote; quotes are dropped.
void tool_parse_args(tool_property* t, const char* options)
{
    tool_free_args(t);
    std::vector<std::string> words;
    const char* p = options ? options : "";
    while (*p)
    {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        std::string w;
        bool quoted = *p == '"' || (p[0] == '-' && p[1] && p[1] != '"' && p[2] == '"');
        if (quoted)
        {
            const char* q = *p == '"' ? p : p + 2;
            w.assign(p, size_t(q - p));
            const char* end = strchr(q + 1, '"');
            if (!end)
                end = q + strlen(q);
            w.append(q, size_t(end - q));
            p = *end ? end + 1 : end;
            while (*p && *p != ' ')
                w.push_back(*p++);
        }
        else
        {
            while (*p && *p != ' ')
                w.push_back(*p++);
        }
        std::string clean;
        for (char c : w)
            if (c != '"')
                clean.push_back(c);
        words.push_back(clean);
    }
    if (words.size() > TOOLHUB_MAX_ARGS)
    {
        toolhub_log_notice("[toolhub] too many args(%d > %d)", TOOLHUB_MAX_ARGS, TOOLHUB_MAX_ARGS - 1);
        words.resize(TOOLHUB_MAX_ARGS);
    }
    for (size_t i = 0; i < words.size(); ++i)
    {
        t->args.argv[i] = strdup(words[i].c_str());
        TOOLHUB_ASSERT(t->args.argv[i]);
    }
    t->args.argc = int32_t(words.size());
}

std::string tool_args_joined(const tool_property* t)
{
    std::string s;
    for (int i = 0; i < t->args.argc && i < TOOLHUB_MAX_ARGS; ++i)
    {
        if (i)
            s += ' ';
        s += t->args.argv[i] ? t->args.argv[i] : "";
    }
    return s;
}

int32_t next_client_id()
{
    int32_t id = g_next_client.load();
    while (!g_next_client.compare_exchange_weak(id, id >= 0x7FFFFFFE ? 1 : id + 1))
    {
    }
    return id;
}

void copy_text(char* dst, size_t size, const std::string& src)
{
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memset(dst, 0, size);
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// All external command tools load the one runhook library.
std::string library_base_name(const char* name)
{
    static const char kRunhook[] = "runhook";
    std::string n = name;
    if (n.compare(0, sizeof kRunhook - 1, kRunhook) == 0)
        n = kRunhook;
    return "lib" + n + ".so";
}

namespace
{
std::mutex g_env_mu; // LD_LIBRARY_PATH is read and changed here only

bool readableIn(const std::string& dir, const std::string& file)
{
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + file;
    return access(path.c_str(), R_OK) == 0;
}

std::vector<std::string> splitPath(const char* s)
{
    std::vector<std::string> out;
    std::stringstream ss(s ? s : "");
    std::string item;
    while (std::getline(ss, item, ':'))
        out.push_back(item);
    return out;
}
} // namespace

bool tool_known(const char* name)
{
    return builtin_find(name) || library_find(name);
}

// LD_LIBRARY_PATH, then the loader's default directories; "." last.
bool library_find(const char* name)
{
    std::lock_guard<std::mutex> g(g_env_mu);
    const std::string file = library_base_name(name);
    if (!getenv("LD_LIBRARY_PATH"))
        setenv("LD_LIBRARY_PATH", ".", 1);
    const std::string old = getenv("LD_LIBRARY_PATH");
    for (const std::string& d : splitPath(old.c_str()))
        if (readableIn(d, file))
            return true;
    static const char* const kSystem[] = {"/lib", "/usr/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                          "/usr/local/lib"};
    for (const char* d : kSystem)
        if (readableIn(d, file))
            return true;
    if (readableIn(".", file) && old.find('.') == std::string::npos)
    {
        setenv("LD_LIBRARY_PATH", (old + ":.").c_str(), 1);
        return true;
    }
    toolhub_log_notice("[toolhub] plugin '%s' not found!", file.c_str());
    return false;
}

// The loader reads LD_LIBRARY_PATH only at start: open the file found by
// the search by its path.
void* library_load(const char* name, tool_property* t)
{
    if (toolhub_internal_properties.keep_plugins_loaded && t && t->handle)
        return t->handle;
    const std::string file = library_base_name(name);
    std::string path;
    {
        std::lock_guard<std::mutex> g(g_env_mu);
        const char* env = getenv("LD_LIBRARY_PATH");
        for (const std::string& d : splitPath(env))
            if (readableIn(d, file))
            {
                path = (d.empty() ? std::string(".") : d) + "/" + file;
                break;
            }
    }
    void* h = dlopen(path.empty() ? file.c_str() : path.c_str(), RTLD_NOW);
    if (!h)
    {
        const char* e = dlerror();
        toolhub_log_error("[toolhub] open %s: (%s)", file.c_str(), e ? e : "");
        printf("[toolhub] open %s: (%s)\n", file.c_str(), e ? e : "");
        return nullptr;
    }
    if (toolhub_internal_properties.keep_plugins_loaded && t)
        t->handle = h;
    return h;
}

void library_unload(tool_property* t, const char* name)
{
    if (toolhub_internal_properties.keep_plugins_loaded || !t->handle)
        return;
    int rc = dlclose(t->handle);
    if (rc != 0)
    {
        toolhub_log_error("[toolhub] close %s: (%d)", name, rc);
        printf("[toolhub] close %s: (%d)\n", name, rc);
    }
    t->handle = nullptr;
}

bool toolhub_detach_thread(void* (*fn)(void*), void* arg, const char* name)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    const int rc = pthread_create(&th, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        toolhub_log_error("[toolhub] %s cannot be created: %d", name, rc);
        return false;
    }
    pthread_setname_np(th, std::string(name).substr(0, 15).c_str());
    return true;
}
