// tagit: a time-stamped tag to the sinks, the system log and the kernel trace.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <plat/fd.h>
#include <plat/trace.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <x86intrin.h>

namespace
{
constexpr int kEventText = 110;
constexpr size_t kFileTagBytes = 100;

const char kUsage[] = "tagit - write a time-stamped tag\n"
                      "usage: tagit [-t <tag>|-f <file>] [-m|-r|-c] [-q]\n"
                      "  -t <tag>   the tag text (default dy_tag)\n"
                      "  -f <file>  the first 100 bytes of the file are the tag\n"
                      "  -m         monotonic clock in milliseconds (default)\n"
                      "  -r         real-time clock in milliseconds\n"
                      "  -c         CPU cycle counter\n"
                      "  -q         nothing to the sinks\n";

unsigned long long millis(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return (unsigned long long)ts.tv_sec * 1000ULL + (unsigned long long)ts.tv_nsec / 1000000ULL;
}
} // namespace

const char* builtin_tagit_usage()
{
    return kUsage;
}

int builtin_tagit_main(toolhub_plugin_args* args)
{
    const int id = args->tool_id;
    builtin_begin(args, "tagit_main");
    toolhub_getopt_state o = builtin_options(args, "f:mrct:q");
    std::string tag = "dy_tag";
    char clock = 'M';
    bool quiet = false;
    for (int c; (c = _tbox_getopt(&o)) != -1;)
    {
        switch (c)
        {
        case 't':
            tag = o.optarg;
            break;
        case 'f':
        {
            const int fd = plat_open(o.optarg, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
            {
                builtin_fail(id, nullptr, "Error opening file '%s': %s", o.optarg, strerror(errno));
                builtin_end(args);
                return 0;
            }
            char b[kFileTagBytes + 1];
            const ssize_t n = read(fd, b, kFileTagBytes);
            const int e = errno;
            close(fd);
            if (n < 0)
            {
                builtin_fail(id, nullptr, "Error reading data from file '%s': %s", o.optarg, strerror(e));
                builtin_end(args);
                return 0;
            }
            tag.assign(b, strnlen(b, size_t(n)));
            break;
        }
        case 'm':
            clock = 'M';
            break;
        case 'r':
            clock = 'R';
            break;
        case 'c':
            clock = 'C';
            break;
        case 'q':
            quiet = true;
            break;
        default:
            _tbox_printf(id, "%s", kUsage);
            break;
        }
    }
    const unsigned long long t =
        clock == 'C' ? (unsigned long long)__rdtsc() : millis(clock == 'R' ? CLOCK_REALTIME : CLOCK_MONOTONIC);
    char line[256];
    snprintf(line, sizeof line, "%010llu [%c]: %s", t, clock, tag.c_str());
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, kEventText, line);
    builtin_log("%s", line);
    if (!quiet)
        _tbox_printf(id, "[dy_tag] %s", line);
    builtin_end(args);
    return 0;
}
