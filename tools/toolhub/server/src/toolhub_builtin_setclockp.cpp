// setclockp: sets the clock period that the tools sample with.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <plat/sched.h>
#include <plat/trace.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
constexpr long kMinUs = 10;
constexpr long kMaxUs = 10000;
constexpr int kEventChanged = 111;
constexpr int kEventFailed = 66;

const char kUsage[] = "setclockp - set the clock period\n"
                      "usage: setclockp -n <useconds> [-v]\n"
                      "  -n <useconds>  the new period in microseconds (10 to 10000)\n"
                      "  -v             verbose: the result also goes to the sinks\n";
} // namespace

const char* builtin_setclockp_usage()
{
    return kUsage;
}

int builtin_setclockp_main(toolhub_plugin_args* args)
{
    const int id = args->tool_id;
    builtin_begin(args, "setclockp_main");
    if (args->argc == 0)
    {
        builtin_fail(id, kUsage, "[setclockp] - FAILED, no parameter specified");
        builtin_end(args);
        return 0;
    }
    toolhub_getopt_state o = builtin_options(args, "n:v");
    int verbose = 0;
    long value = -1;
    for (int c; (c = _tbox_getopt(&o)) != -1;)
    {
        if (c == 'n')
        {
            char* end = nullptr;
            errno = 0;
            const long v = strtol(o.optarg, &end, 10);
            if (errno || end == o.optarg || *end || v < kMinUs || v > kMaxUs)
            {
                if (toolhub_internal_properties.verbose > 0)
                    printf("[setclockp] - usecond value '%s', is out of range\n", o.optarg);
                toolhub_log_error("[setclockp] - usecond value '%s', is out of range", o.optarg);
                _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
                _tbox_printf(id, "%s", kUsage);
                builtin_end(args);
                return 0;
            }
            value = v;
        }
        else if (c == 'v')
            ++verbose;
        else
            _tbox_printf(id, "%s", kUsage);
    }
    if (value < 0)
    {
        builtin_fail(id, nullptr, "[setclockp] - FAILED, no usecond value specified");
        builtin_end(args);
        return 0;
    }
    struct plat_clockperiod next = {uint32_t(value * 1000), 0};
    struct plat_clockperiod old = {};
    char text[200];
    if (plat_clock_period(CLOCK_REALTIME, &next, &old) == 0)
    {
        snprintf(text, sizeof text, "[setclockp] - clock period changed from %ld to %ld useconds",
                 long(old.nsec / 1000), value);
        plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, kEventChanged, int(old.nsec / 1000), int(value));
    }
    else
    {
        const int e = errno;
        snprintf(text, sizeof text, "[setclockp] - FAILED with errno(%d) '%s'", e, strerror(e));
        plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, kEventFailed, -1, e);
    }
    builtin_log("%s", text);
    if (verbose)
        _tbox_printf(id, "%s", text);
    builtin_end(args);
    return 0;
}
