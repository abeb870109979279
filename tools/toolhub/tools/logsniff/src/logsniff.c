/* The system-log text watcher: prints the texts of the node's log that match
 * a pattern and offers them to a regex monitor. */
#define _GNU_SOURCE
#include "../../sniff/src/sniff_common.h"
#include "SlogEvents.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/slog.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define SLOG_DEVICE "/dev/slog"
#define SLOG_BUFFER_WORDS 4096
#define LOGSNIFF_LOG_CODE 0xa04e22 /* 20002, 10 */

static const char usage[] = "logsniff - print the system-log texts that match a pattern\n"
                            "usage: logsniff [-e] [-f] [-m code] [-t seconds] [-n node] [search [start [end]]]\n"
                            "   -e   erase the system log\n"
                            "   -f   full output: time, severity, major and minor code, text\n"
                            "   -m   only events of this major code\n"
                            "   -t   read time-out in seconds (default 10)\n"
                            "   -n   node path prefix of \"/dev/slog\"";

typedef struct logsniff_settings
{
    char* node;
    int major; /* -1: all codes */
    int full;
    uint64_t timeout_ns;
} logsniff_settings;

typedef struct walk_state
{
    const logsniff_settings* s;
    sniff_patterns* p;
    const slog_event* event;
    int ended; /* 1 end pattern, 2 stop */
} walk_state;

const char* get_tool_usage(void)
{
    return usage;
}

void output(const char* text, void* context)
{
    const walk_state* w = (const walk_state*)context;
    if (w->s->full)
    {
        const time_t t = (time_t)w->event->seconds;
        struct tm tm;
        char when[64] = "";
        if (localtime_r(&t, &tm))
            strftime(when, sizeof when, "%h %d %T", &tm);
        _tbox_printf(sniff_tool_id(), "%s.%03d    %d %5d   %3d %s", when, (int)w->event->msec, (int)w->event->severity,
                     w->event->major, w->event->minor, text);
    }
    else
        _tbox_printf(sniff_tool_id(), "%s", text);
    regex_observer(text);
}

static int takeEvent(const slog_event* e, void* context)
{
    walk_state* w = (walk_state*)context;
    if (get_wait_for_stop())
    {
        w->ended = 2;
        return 1;
    }
    if (!e->text_event || (w->s->major != -1 && w->s->major != e->major))
        return 0;
    w->event = e;
    if (sniff_take(w->p, e->text, output, w))
    {
        w->ended = 1;
        return 1;
    }
    return 0;
}

int ReadSloggerEvents(const logsniff_settings* s, sniff_patterns* p)
{
    const int id = sniff_tool_id();
    char path[512];
    snprintf(path, sizeof path, "%s%s", s->node ? s->node : "", SLOG_DEVICE);
    const int fd = plat_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        _tbox_printf_err(id, "cannot open %s", path);
        return -1;
    }
    uint32_t* buf = malloc(SLOG_BUFFER_WORDS * sizeof(uint32_t));
    int rc = 0;
    while (buf && !get_wait_for_stop())
    {
        const uint64_t ns = s->timeout_ns;
        if (plat_timer_timeout(CLOCK_REALTIME, PLAT_NTO_TIMEOUT_REPLY, NULL, &ns, NULL) < 0 && errno != EINTR)
        {
            _tbox_printf(id, "TimerTimeout error: %s - %d\n", strerror(errno), errno);
            rc = -1;
            break;
        }
        const ssize_t got = plat_read(fd, buf, SLOG_BUFFER_WORDS * sizeof(uint32_t));
        if (got < 0)
        {
            /* a time-out only lets the loop see a stop */
            if (errno == EINTR || errno == ETIMEDOUT)
                continue;
            _tbox_printf(id, "read error: %s - %d", strerror(errno), errno);
            rc = -1;
            break;
        }
        sniff_compile(p);
        walk_state w = {s, p, NULL, 0};
        if (slog_walk_events(buf, (size_t)got / sizeof(uint32_t), takeEvent, &w) < 0)
            plat_slogf(LOGSNIFF_LOG_CODE, PLAT_SLOG_ERROR, "[logsniff] malformed event in %s: rest of the read skipped",
                       path);
        if (w.ended)
            break;
    }
    plat_timer_timeout(CLOCK_REALTIME, 0, NULL, NULL, NULL);
    free(buf);
    plat_close(fd);
    return rc;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "logsniff_main");
    const int id = get_own_tool_id();
    sniff_begin(id);

    logsniff_settings s = {NULL, -1, 0, 10ull * 1000000000ull};
    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "fem:t:n:";
    o.opterr = 1;
    int error = 0;
    for (int c; !error && (c = _tbox_getopt(&o)) != -1;)
    {
        switch (c)
        {
        case 'e':
            if (plat_unlink(SLOG_DEVICE) != 0)
                _tbox_printf_err(id, "cannot erase %s: %s", SLOG_DEVICE, strerror(errno));
            break;
        case 'f':
            s.full = 1;
            break;
        case 'm':
            s.major = atoi(o.optarg);
            break;
        case 't':
            s.timeout_ns = (uint64_t)strtoull(o.optarg, NULL, 10) * 1000000000ull;
            break;
        case 'n':
            free(s.node);
            s.node = strdup(o.optarg);
            break;
        default:
            _tbox_printf(id, "Unknown option");
            _tbox_printf(id, "optional param does not match");
            error = 1;
        }
    }
    if (!error)
    {
        sniff_patterns p;
        sniff_set_patterns(&p, args->argc, args->argv, o.optind);
        _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
        if (s.major != -1)
            _tbox_printf(id, " (major code %d)", s.major);
        ReadSloggerEvents(&s, &p);
        sniff_free(&p);
        toolexit_observer(0);
    }
    free(s.node);
    release_monitor_data();
    if (error)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
