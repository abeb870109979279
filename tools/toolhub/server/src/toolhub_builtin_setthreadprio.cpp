// setthreadprio: changes one thread's priority and scheduling policy. The
// thread is a kernel thread of a process; Linux's scheduler does the work
// (no sporadic policy there: such a set fails with EINVAL).
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

namespace
{
constexpr int kPolicyNone = -1;
constexpr int kPolicySporadic = -2; // validated, refused by Linux

const char kUsage[] = "setthreadprio - change the priority and policy of a thread\n"
                      "usage: setthreadprio -p <pid|name> -t <tid> -s <sub-options> [-v]\n"
                      "  -p <pid|name>  process id or name\n"
                      "  -t <tid>       thread id (the kernel's)\n"
                      "  -s pol=<fifo|rr|spo>,prio=<1-63>,lo=<1-63>,bud=<ms>,repl=<ms>,maxr=<1-1000>,retry=<ms>\n"
                      "  -v             verbose\n"
                      "Linux has no sporadic policy: \"spo\" is checked and then refused.\n";

struct Params
{
    int verbosity = 0;
    int rc = 0;
    int err = 0;
    int pid = 0;
    int tid = 0;
    int prio = -1;
    int lo_prio = 10;
    int init_budget = 10;
    int repl_period = 40;
    int max_repl = 10;
    int retry = 0;
    int policy = kPolicyNone;
};

bool readInt(const char* text, int& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno || *end || v < -2147483647L || v > 2147483647L)
        return false;
    out = int(v);
    return true;
}

// Unique prefix without case; an exact match wins over a longer name.
int matchPolicy(const char* value)
{
    static const struct
    {
        const char* name;
        int policy;
    } kPolicies[] = {{"fifo", SCHED_FIFO}, {"rr", SCHED_RR}, {"spo", kPolicySporadic}};
    const size_t n = strlen(value);
    int found = kPolicyNone;
    int hits = 0;
    for (const auto& p : kPolicies)
    {
        if (strcasecmp(p.name, value) == 0)
            return p.policy;
        if (n > 0 && strncasecmp(p.name, value, n) == 0)
        {
            found = p.policy;
            ++hits;
        }
    }
    return hits == 1 ? found : kPolicyNone;
}

// One -s list; an error text, or "" when every sub-option was taken.
std::string parseSubopts(char* list, Params& p)
{
    static char* const kTokens[] = {
        const_cast<char*>("pol"),  const_cast<char*>("prio"), const_cast<char*>("lo"),    const_cast<char*>("bud"),
        const_cast<char*>("repl"), const_cast<char*>("maxr"), const_cast<char*>("retry"), nullptr};
    char* cursor = list;
    char* value = nullptr;
    char b[300];
    while (cursor && *cursor)
    {
        const int i = _tbox_getsubopt(&cursor, kTokens, &value);
        if (i < 0)
        {
            snprintf(b, sizeof b, "[setThreadPrio] Invalid Option '%s'", value ? value : "");
            return b;
        }
        if (p.verbosity > 0)
            printf("getsubopt: processing %s - %s\n", kTokens[i], value ? value : "");
        if (!value)
        {
            snprintf(b, sizeof b, "Missing value for '%s'", kTokens[i]);
            return b;
        }
        int v = 0;
        switch (i)
        {
        case 0:
            p.policy = matchPolicy(value);
            if (p.policy == kPolicyNone)
            {
                snprintf(b, sizeof b, "[setThreadPrio] Invalid value for scheduling policy - '%s'", value);
                return b;
            }
            break;
        case 1:
            if (!readInt(value, v) || v < 1 || v > 63)
                return "[setThreadPrio] illegal value for priority(1-63)";
            p.prio = v;
            break;
        case 2:
            if (!readInt(value, v) || v < 1 || v > 63)
                return "[setThreadPrio] illegal value for low priority(1-63)";
            p.lo_prio = v;
            break;
        case 3:
            if (!readInt(value, v) || v <= 0)
                return "[setThreadPrio] illegal value for init budget";
            p.init_budget = v;
            break;
        case 4:
            if (!readInt(value, v) || v <= 1)
                return "[setThreadPrio] illegal value for replenishment period";
            p.repl_period = v;
            break;
        case 5:
            if (!readInt(value, v) || v < 1 || v > 1000)
                return "[setThreadPrio] illegal value for max replenishments";
            p.max_repl = v;
            break;
        default:
            if (!readInt(value, v) || v <= 0)
                return "[setThreadPrio] illegal value for retry period";
            p.retry = v;
            break;
        }
    }
    return "";
}

// The thread's policy and priority, or an errno (ESRCH: no such thread of pid).
int schedGet(const Params& p, int& policy, sched_param& param)
{
    struct stat st;
    const std::string task = "/proc/" + std::to_string(p.pid) + "/task/" + std::to_string(p.tid);
    if (p.pid <= 0 || p.tid <= 0 || stat(task.c_str(), &st) != 0)
        return ESRCH;
    policy = sched_getscheduler(p.tid);
    if (policy < 0 || sched_getparam(p.tid, &param) != 0)
        return errno;
    return 0;
}

int run(int id, Params& p)
{
    if (p.verbosity > 0)
        _tbox_printf(id,
                     "setThreadPrio:\n   verbosity   %d\n   rc          %d\n   err         %d\n   pid         %d\n"
                     "   tid         %d\n   prio        %d\n   lo_prio     %d\n   init_budget %d\n   repl_period "
                     "%d\n   max_repl    %d\n   retry       %d\n   policy      %d\n",
                     p.verbosity, p.rc, p.err, p.pid, p.tid, p.prio, p.lo_prio, p.init_budget, p.repl_period,
                     p.max_repl, p.retry, p.policy);
    int policy = 0;
    sched_param param = {};
    int e;
    while ((e = schedGet(p, policy, param)) != 0 && p.retry > 0)
    {
        if (p.verbosity > 0)
            printf("SchedGet returned %d\ndelay(%d)\n", e, p.retry);
        struct timespec ts = {p.retry / 1000, (p.retry % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
    if (e == ESRCH)
    {
        builtin_fail(id, nullptr, "setThreadPrio: pid/tid combination not found");
        return -1;
    }
    if (e != 0)
    {
        builtin_fail(id, nullptr, "setThreadPrio: SchetGet errno %d - %s", e, strerror(e));
        return -1;
    }
    if (p.prio < 0)
    {
        builtin_fail(id, nullptr, "setThreadPrio: given policy requires a priority set");
        return -1;
    }
    if (p.policy == kPolicySporadic)
    {
        const char* bad = p.lo_prio >= p.prio ? "setThreadPrio: low prio should be lower than high prio"
                          : p.max_repl < 1    ? "setThreadPrio: max replenishment has to be greater 0"
                          : p.init_budget >= p.repl_period
                              ? "setThreadPrio: budget has to be smaller than replenishment period"
                              : nullptr;
        if (bad)
        {
            builtin_fail(id, nullptr, "%s", bad);
            return -1;
        }
    }
    param.sched_priority = p.prio;
    int rc;
    if (p.policy == kPolicySporadic)
    {
        rc = -1;
        errno = EINVAL;
    }
    else
        rc = sched_setscheduler(p.tid, p.policy == kPolicyNone ? policy : p.policy, &param);
    if (rc != 0)
    {
        e = errno;
        builtin_fail(id, nullptr, "setThreadPrio: SchetSet errno %d - %s", e, strerror(e));
        return -1;
    }
    _tbox_printf(id, "setThreadPrio succeeded");
    return 0;
}
} // namespace

const char* builtin_setthreadprio_usage()
{
    return kUsage;
}

int builtin_setthreadprio_main(toolhub_plugin_args* args)
{
    const int id = args->tool_id;
    builtin_begin(args, "setThreadPrio_main");
    if (args->argc == 0)
    {
        builtin_fail(id, kUsage, "[setThreadPrio] FAILED, no parameter specified");
        builtin_end(args);
        return 0;
    }
    toolhub_getopt_state o = builtin_options(args, "p:t:s:v");
    Params p;
    std::string error;
    bool usage = false;
    for (int c; error.empty() && (c = _tbox_getopt(&o)) != -1;)
    {
        switch (c)
        {
        case 'p':
            if (!readInt(o.optarg, p.pid) || p.pid == 0)
            {
                char name[TOOLHUB_NAME_MAX];
                snprintf(name, sizeof name, "%s", o.optarg);
                int pid = -1;
                _tbox_get_pid_for_name(name, 0, &pid);
                if (pid <= 0)
                    error = std::string("[setThreadPrio] process ") + o.optarg + " not found";
                p.pid = pid;
            }
            break;
        case 't':
            if (!readInt(o.optarg, p.tid))
                error = "[setThreadPrio] no or wrong options specified", usage = true;
            break;
        case 's':
            error = parseSubopts(o.optarg, p);
            break;
        case 'v':
            ++p.verbosity;
            break;
        default:
            error = "[setThreadPrio] no or wrong options specified";
            usage = true;
            break;
        }
    }
    if (!error.empty())
        builtin_fail(id, usage ? kUsage : nullptr, "%s", error.c_str());
    else
        run(id, p);
    builtin_end(args);
    return 0;
}
