// The plug-in side of the host contract: entry points, callbacks, handlers,
// instance table, monitor lists and option parsing. Every plug-in links its
// own copy, so all state here is per plug-in library.
#include <toolhub/toolhub_plugin.h>

#include "toolhub_kit_internal.hpp"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

toolhub_any_cb g_callbacks[8];
toolhub_handler_fn g_handlers[4] = {stop_default, trigger_default, monitor_activate_default, stop_default};
int g_wait_for_stop;
int g_start_delay_ms;
toolhub_tool_monitor_activate* g_monitors[TOOLHUB_MONITOR_LISTS];

// The parser's place inside the current word, and that word.
int g_opt_pos;
char* g_opt_word;

template <class F> F callback(int type)
{
    return reinterpret_cast<F>(__atomic_load_n(&g_callbacks[type], __ATOMIC_ACQUIRE));
}

int loadInt(const int32_t& v)
{
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

void storeInt(int32_t& v, int value)
{
    __atomic_store_n(&v, value, __ATOMIC_RELAXED);
}

} // namespace

extern "C"
{
    toolhub_instance instance_mapping[TOOLHUB_INSTANCES];

    int plugin_cb_set_start_delay(int32_t ms)
    {
        g_start_delay_ms = ms < 0 ? 0 : ms;
        init_monitor_data();
        return 0;
    }

    int plugin_cb_set_callback_function(int32_t type, toolhub_any_cb fn)
    {
        if (type < 1 || type > 7)
            return 1;
        __atomic_store_n(&g_callbacks[type], fn, __ATOMIC_RELEASE);
        return 0;
    }

    int plugin_cb_trigger(toolhub_tool_call_trigger* trigger)
    {
        return __atomic_load_n(&g_handlers[1], __ATOMIC_ACQUIRE)(trigger);
    }

    int plugin_cb_monitor_activate(toolhub_tool_monitor_activate* monitor)
    {
        return __atomic_load_n(&g_handlers[2], __ATOMIC_ACQUIRE)(monitor);
    }

    int plugin_cb_stop(int32_t tid)
    {
        return __atomic_load_n(&g_handlers[0], __ATOMIC_ACQUIRE)(reinterpret_cast<void*>(intptr_t(tid)));
    }

    int plugin_cb_exec_stop(int32_t tid)
    {
        return __atomic_load_n(&g_handlers[3], __ATOMIC_ACQUIRE)(reinterpret_cast<void*>(intptr_t(tid)));
    }

    char* plugin_cb_version(void)
    {
        char* text = static_cast<char*>(malloc(100));
        TOOLHUB_ASSERT(text);
        snprintf(text, 100, "Tool Version: %s\nBuild Date  : %s", "4.5", "14.04.2015-09:05");
        return text;
    }

    char* plugin_cb_help(void)
    {
        const char* usage = get_tool_usage();
        char* text = strdup(usage ? usage : "");
        TOOLHUB_ASSERT(text);
        return text;
    }

    /* ---- output and status ---- */

    void _tbox_printf(int tool_id, const char* format, ...)
    {
        auto cb = callback<toolhub_output_cb>(TOOLHUB_CB_WRITE);
        if (!cb)
            return;
        va_list ap;
        va_start(ap, format);
        cb(tool_id, format, ap);
        va_end(ap);
    }

    void _tbox_printf_err(int tool_id, const char* format, ...)
    {
        auto cb = callback<toolhub_output_cb>(TOOLHUB_CB_WRITE_ERROR);
        if (!cb)
            return;
        va_list ap;
        va_start(ap, format);
        cb(tool_id, format, ap);
        va_end(ap);
    }

    void _tbox_plugin_status(int tool_id, int status)
    {
        if (auto cb = callback<toolhub_status_cb>(TOOLHUB_CB_STATUS))
            cb(tool_id, status);
    }

    void _tdktoolhub_monitor_success(int tool_id, int monitor_id)
    {
        if (auto cb = callback<toolhub_monitor_success_cb>(TOOLHUB_CB_MONITOR_SUCCESS))
            cb(tool_id, monitor_id);
    }

    int _tdktoolhub_external_tool_output_handle(int tool_id)
    {
        auto cb = callback<toolhub_ext_handle_cb>(TOOLHUB_CB_EXT_HANDLE);
        return cb ? cb(tool_id) : -1;
    }

    void _tdktoolhub_external_tool_name(int tool_id, const char* name)
    {
        if (auto cb = callback<toolhub_ext_name_cb>(TOOLHUB_CB_EXT_NAME))
            cb(tool_id, name);
    }

    /* ---- handlers ---- */

    int set_tool_callback_func(int kind, toolhub_handler_fn fn)
    {
        if (!fn || kind < 0 || kind > 3)
            return 1;
        __atomic_store_n(&g_handlers[kind], fn, __ATOMIC_RELEASE);
        return 0;
    }

    int stop_default(void*)
    {
        set_wait_for_stop(1);
        return 0;
    }

    int monitor_activate_default(void*)
    {
        return 0;
    }

    int trigger_default(void* arg)
    {
        auto* t = static_cast<toolhub_tool_call_trigger*>(arg);
        if (!t)
        {
            _tbox_printf_err(get_own_tool_id(), "trigger_default(): NULL argument");
            return 1;
        }
        if (t->command_id == 0)
        {
            _tbox_printf(get_own_tool_id(), "trigger_default(): call '<plugin_name> --h' to get trigger help");
            return 0;
        }
        _tbox_printf_err(get_own_tool_id(), "trigger_default(): command id (%d) not supported", t->command_id);
        return 1;
    }

    int get_wait_for_stop(void)
    {
        return __atomic_load_n(&g_wait_for_stop, __ATOMIC_ACQUIRE);
    }

    void set_wait_for_stop(int value)
    {
        __atomic_store_n(&g_wait_for_stop, value, __ATOMIC_RELEASE);
    }

    /* ---- sleeping and waking ---- */

    void toolhub_plugin_start_delay(void)
    {
        if (g_start_delay_ms > 0)
            _tbox_delay(unsigned(g_start_delay_ms));
    }

    void handle_nanosleep_blocked_state(void)
    {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        auto cb = callback<toolhub_alarm_cb>(TOOLHUB_CB_ALARM);
        sa.sa_handler = cb ? cb : kit::ignoreAlarm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: a sleep or a blocking call returns at once
        sigaction(SIGALRM, &sa, nullptr);
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    }

    int toolhub_plugin_begin(const toolhub_plugin_args* args, const char* thread_name)
    {
        const int tid = int(syscall(SYS_gettid));
        toolhub_plugin_start_delay();
        handle_nanosleep_blocked_state();
        instance_mapping_add_entry(tid, args->tool_id);
        if (thread_name)
            pthread_setname_np(pthread_self(), thread_name);
        return tid;
    }

    int _tbox_stop_sleep_delay(int tid)
    {
        if (tid < 0)
            return tid;
        return int(syscall(SYS_tgkill, getpid(), tid, SIGALRM));
    }

    int _tbox_delay(unsigned ms)
    {
        // SIGALRM stays blocked between the test of the flag and the wait,
        // so a stop that comes in between ends the wait at once.
        sigset_t alarm, old;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &old);
        int woken = get_wait_for_stop() ? 1 : 0;
        if (!woken)
        {
            sigset_t during = old;
            sigdelset(&during, SIGALRM);
            timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
            if (ppoll(nullptr, 0, &ts, &during) < 0 && errno == EINTR)
                woken = 1;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return woken;
    }

    /* ---- instance table ---- */

    void instance_mapping_add_entry(int tid, int tool_id)
    {
        if (tid == 0 || tool_id == 0)
            return;
        for (auto& e : instance_mapping)
            if (loadInt(e.tid) == 0)
            {
                storeInt(e.tool_id, tool_id);
                storeInt(e.ext_pid, 0);
                storeInt(e.tid, tid);
                return;
            }
    }

    void instance_mapping_set_ext_pid(int tid, int pid)
    {
        for (auto& e : instance_mapping)
            if (tid != 0 && loadInt(e.tid) == tid)
                storeInt(e.ext_pid, pid);
    }

    void instance_mapping_remove_entry(int tid)
    {
        for (auto& e : instance_mapping)
            if (tid != 0 && loadInt(e.tid) == tid)
            {
                storeInt(e.tid, 0);
                storeInt(e.tool_id, 0);
                storeInt(e.ext_pid, 0);
            }
    }

    int get_tool_id_by_tid(int tid)
    {
        for (auto& e : instance_mapping)
            if (tid != 0 && loadInt(e.tid) == tid)
                return loadInt(e.tool_id);
        return 0;
    }

    int get_tid_by_tool_id(int tool_id)
    {
        for (auto& e : instance_mapping)
            if (tool_id != 0 && loadInt(e.tool_id) == tool_id)
                return loadInt(e.tid);
        return 0;
    }

    int get_ext_pid_by_tid(int tid)
    {
        for (auto& e : instance_mapping)
            if (tid != 0 && loadInt(e.tid) == tid)
                return loadInt(e.ext_pid);
        return 0;
    }

    int get_tool_id_by_own_tid(void)
    {
        return get_tool_id_by_tid(int(syscall(SYS_gettid)));
    }

    int get_ext_pid_by_own_tid(void)
    {
        return get_ext_pid_by_tid(int(syscall(SYS_gettid)));
    }

    int get_own_tool_id(void)
    {
        return get_tool_id_by_own_tid();
    }

    /* ---- monitor lists ---- */

    int set_regex_pattern(toolhub_tool_monitor_activate* record)
    {
        TOOLHUB_ASSERT(record);
        // zeroed first: a failed compile leaves nothing that regfree would misread
        memset(&record->pattern, 0, sizeof record->pattern);
        const int rc = regcomp(&record->pattern, record->value, REG_EXTENDED | REG_NOSUB);
        if (rc != 0)
        {
            char text[513];
            regerror(rc, &record->pattern, text, sizeof text);
            _tbox_printf(get_own_tool_id(), "%s(): %s (%s)", "set_regex_pattern", text, record->value);
        }
        return rc;
    }

    int set_monitor_data(int list, toolhub_tool_monitor_activate* record)
    {
        TOOLHUB_ASSERT(record);
        if (list < 1 || list >= TOOLHUB_MONITOR_LISTS)
        {
            KIT_LOG_ERROR("toolhub: set_monitor_data(): invalid monitor_id: %d", list);
            free(record); // it is ours already; nothing was compiled into it yet
            return -1;
        }
        int rc = 0;
        record->next = nullptr;
        if (strcmp(record->item, "regex") == 0)
            rc = set_regex_pattern(record);
        toolhub_tool_monitor_activate** p = &g_monitors[list];
        while (*p)
            p = &(*p)->next;
        *p = record;
        return rc;
    }

    toolhub_tool_monitor_activate* get_monitor_data(int list)
    {
        if (list < 1 || list >= TOOLHUB_MONITOR_LISTS)
        {
            KIT_LOG_ERROR("toolhub: get_monitor_data(): invalid monitor_id: %d", list);
            return nullptr;
        }
        return g_monitors[list];
    }

    void release_monitor_data(void)
    {
        for (auto& head : g_monitors)
        {
            while (head)
            {
                toolhub_tool_monitor_activate* next = head->next;
                if (strcmp(head->item, "regex") == 0)
                    regfree(&head->pattern);
                free(head);
                head = next;
            }
        }
    }

    void init_monitor_data(void)
    {
        for (auto& head : g_monitors)
            head = nullptr;
    }

    int _tbox_monitor_compare(double tested, int op, double value)
    {
        switch (op)
        {
        case TOOLHUB_OP_EQ:
            return tested == value;
        case TOOLHUB_OP_LT:
            return tested < value;
        case TOOLHUB_OP_GT:
            return tested > value;
        case TOOLHUB_OP_NE:
            return tested != value;
        case TOOLHUB_OP_LE:
            return tested <= value;
        case TOOLHUB_OP_GE:
            return tested >= value;
        default:
            return -1;
        }
    }

    int _tbox_monitor_evaluate(int list, toolhub_monitor_test_fn test, void* context)
    {
        TOOLHUB_ASSERT(test);
        int hits = 0;
        for (toolhub_tool_monitor_activate* r = get_monitor_data(list); r; r = r->next)
        {
            if (r->mode == TOOLHUB_MODE_ONCE && r->armed == 0)
                continue;
            int result = test(r, context);
            if (result < 0)
            {
                printf("%s_observer wrong operator: %d\n", r->item, r->op);
                fflush(stdout);
                result = 0;
            }
            result = result ? 1 : 0;
            if (result && r->mode == TOOLHUB_MODE_ONCE)
                r->armed = 0;
            if (r->mode == TOOLHUB_MODE_BARRIER && result == r->last_result)
                break;
            r->last_result = result;
            if (result)
            {
                ++hits;
                _tdktoolhub_monitor_success(get_own_tool_id(), r->monitor_id);
            }
        }
        return hits;
    }

    /* ---- options ---- */

    int _tbox_getopt(toolhub_getopt_state* s)
    {
        TOOLHUB_ASSERT(s && s->optstring);
        s->optarg = nullptr;
        if (s->optind < 0 || s->optind >= s->argc || !s->argv || !s->argv[s->optind] || s->argv[s->optind][0] != '-' ||
            s->argv[s->optind][1] == '\0')
        {
            g_opt_pos = 0;
            g_opt_word = nullptr;
            return -1;
        }
        char* word = s->argv[s->optind];
        if (g_opt_word != word || g_opt_pos < 1)
        {
            g_opt_word = word;
            g_opt_pos = 1;
            if (strcmp(word, "--") == 0)
            {
                ++s->optind;
                g_opt_pos = 0;
                g_opt_word = nullptr;
                return -1;
            }
        }
        const int c = static_cast<unsigned char>(word[g_opt_pos]);
        s->optopt = c;
        const bool quiet = s->optstring[0] == ':';
        const char* spec = quiet ? s->optstring + 1 : s->optstring;
        const char* found = c != ':' ? strchr(spec, c) : nullptr;
        auto advance = [&]
        {
            ++g_opt_pos;
            if (word[g_opt_pos] == '\0')
            {
                ++s->optind;
                g_opt_pos = 0;
                g_opt_word = nullptr;
            }
        };
        auto report = [&](const char* what)
        {
            if (quiet || !s->opterr)
                return;
            const char* a0 = s->argv[0] ? s->argv[0] : "";
            const char* slash = strrchr(a0, '/');
            char msg[512];
            snprintf(msg, sizeof msg, "%s: %s -- %c", slash ? slash + 1 : a0, what, c);
            dprintf(2, "%s\n", msg);
            _tbox_printf_err(get_own_tool_id(), "%s", msg);
        };
        if (!found)
        {
            advance();
            report("illegal option");
            return '?';
        }
        if (found[1] != ':')
        {
            advance();
            return c;
        }
        // takes an argument: the rest of the word, else the next word
        if (word[g_opt_pos + 1] != '\0')
            s->optarg = word + g_opt_pos + 1;
        else if (s->optind + 1 < s->argc && s->argv[s->optind + 1])
        {
            s->optarg = s->argv[s->optind + 1];
            ++s->optind;
        }
        ++s->optind;
        g_opt_pos = 0;
        g_opt_word = nullptr;
        if (!s->optarg)
        {
            if (quiet)
                return ':';
            report("option requires an argument");
            return '?';
        }
        return c;
    }

    int _tbox_getsubopt(char** cursor, char* const* tokens, char** value)
    {
        TOOLHUB_ASSERT(cursor && tokens && value);
        *value = nullptr;
        char* start = *cursor;
        if (!start || *start == '\0')
            return -1;
        char* comma = strchr(start, ',');
        if (comma)
        {
            *comma = '\0';
            *cursor = comma + 1;
        }
        else
            *cursor = start + strlen(start);
        char* eq = strchr(start, '=');
        if (eq)
            *eq = '\0';
        for (int i = 0; tokens[i]; ++i)
            if (strcmp(tokens[i], start) == 0)
            {
                *value = eq ? eq + 1 : nullptr;
                return i;
            }
        if (eq)
            *eq = '=';
        *value = start;
        return -1;
    }

    void printUsage(void)
    {
        const char* usage = get_tool_usage();
        _tbox_printf(0, "%s", usage ? usage : "");
        fputc('\n', stdout);
        fflush(stdout);
    }

    /* ---- texts ---- */

    char* _tbox_trim(char* text)
    {
        if (!text)
            return nullptr;
        size_t n = strlen(text);
        while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
            text[--n] = '\0';
        while (isspace(static_cast<unsigned char>(*text)))
            ++text;
        return text;
    }

    char* _tbox_trim_leading_whitespaces(char* text)
    {
        if (!text)
            return nullptr;
        while (isspace(static_cast<unsigned char>(*text)))
            ++text;
        return text;
    }

    char* _tbox_trim_trailing_whitespaces(char* text)
    {
        if (!text)
            return nullptr;
        const char* from = _tbox_trim_leading_whitespaces(text);
        memmove(text, from, strlen(from) + 1);
        size_t n = strlen(text);
        while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
            text[--n] = '\0';
        return text;
    }

} // extern "C"
