/* The file text watcher: reads a text file once and prints the lines that
 * match a pattern, offering them to a regex monitor. */
#define _GNU_SOURCE
#include "../../sniff/src/sniff_common.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/neutrino.h>

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define FILESNIFF_LINE 512
#define FILESNIFF_TIMEOUT_LINES 200

static const char usage[] = "filesniff - print the lines of a file that match a pattern\n"
                            "usage: filesniff -n file [-t seconds] [search [start [end]]]\n"
                            "   -n   the file to read\n"
                            "   -t   read time-out in seconds (default 10)";

const char* get_tool_usage(void)
{
    return usage;
}

void output(const char* text, void* context)
{
    (void)context;
    _tbox_printf(sniff_tool_id(), "%s", text);
    regex_observer(text);
}

int ReadEvents(const char* path, uint64_t timeout_ns, sniff_patterns* p)
{
    const int id = sniff_tool_id();
    FILE* f = fopen(path, "re");
    if (!f)
    {
        printf("cannot open %s\n", path);
        fflush(stdout);
        _tbox_printf_err(id, "cannot open %s", path);
        return -1;
    }
    char line[FILESNIFF_LINE];
    int rc = 0;
    for (unsigned long n = 0;; ++n)
    {
        if (n % FILESNIFF_TIMEOUT_LINES == 0 && n > 0 &&
            plat_timer_timeout(CLOCK_REALTIME, PLAT_NTO_TIMEOUT_REPLY, NULL, &timeout_ns, NULL) < 0 && errno != EINTR)
        {
            _tbox_printf(id, "TimerTimeout error: %s - %d\n", strerror(errno), errno);
            rc = -1;
            break;
        }
        if (get_wait_for_stop())
            break;
        if (!fgets(line, sizeof line, f))
            break;
        sniff_compile(p);
        if (sniff_take(p, line, output, NULL))
            break;
    }
    plat_timer_timeout(CLOCK_REALTIME, 0, NULL, NULL, NULL);
    fclose(f);
    return rc;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "filesniff_main");
    const int id = get_own_tool_id();
    sniff_begin(id);

    char* path = NULL;
    uint64_t timeout_ns = 10ull * 1000000000ull;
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
        case 't':
            timeout_ns = (uint64_t)strtoull(o.optarg, NULL, 10) * 1000000000ull;
            break;
        case 'n':
            free(path);
            path = strdup(o.optarg);
            break;
        default: /* -f, -e and -m are the system-log watcher's */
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
        if (!path)
        {
            static const char missing[] = "error: no node given, use argument -n /net/<node>/var/log/<file>";
            _tbox_printf_err(id, "%s", missing);
            _tbox_printf(id, "%s", missing);
        }
        else
            ReadEvents(path, timeout_ns, &p);
        sniff_free(&p);
        toolexit_observer(0);
    }
    free(path);
    release_monitor_data();
    if (error)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
