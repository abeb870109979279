// plat-sloginfo: prints a node's system log.
#include <plat/neutrino.h>
#include <plat/slog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

// Finds the log file of one node and prints the records that pass the filter as a table. main
// turns the options into a Filter and the node name into an id and a directory, then opens the
// slog file there. Complete lines go through printRecord, which parses, filters and formats them.
// When following, the loop clears the stream state at the end of the file, sleeps and reads on,
// with an unfinished line carried over in partial.
extern "C" const char* plat__node_dir(uint32_t nd);
extern "C" uint32_t plat__node_id(const char* name);

namespace
{
// Indexed by severity number, so it needs an entry for every value from 0 to kMaxSeverity;
// parseValue and printRecord both index it up to that bound.
const char* const kSeverities[] = {"shutdown", "critical", "error", "warning", "notice", "info", "debug1", "debug2"};
const int kMaxSeverity = PLAT_SLOG_DEBUG2;

void usage(FILE* f)
{
    fprintf(f, "usage: plat-sloginfo [-n node] [-s severity] [-p pid] [-c major] [-f|-w] [-t]\n"
               "  -n node      node of this world (default: PLAT_NODE)\n"
               "  -s severity  only records of this severity or more urgent: 0-7 or a name\n"
               "               (0 shutdown, 1 critical, 2 error, 3 warning, 4 notice, 5 info,\n"
               "               6 debug1, 7 debug2)\n"
               "  -p pid       only records of this process\n"
               "  -c major     only records of this major code\n"
               "  -f, -w       follow: wait for new records after the last one (Ctrl-C ends)\n"
               "  -t           accepted (the records carry their time stamps anyway)\n"
               "Also installed as sloginfo.\n"
               "The world is the one of PLAT_RUNTIME_DIR.\n");
}

// A number, or for the severity also its name; -1 when neither.
long parseValue(const std::string& a, const char* v)
{
    // Names are tried first and without regard to case: "Error" gives 2. Text that matches none
    // falls through to the number parser.
    if (a == "-s")
    {
        for (int i = 0; i <= kMaxSeverity; ++i)
        {
            if (strcasecmp(v, kSeverities[i]) == 0)
                return i;
        }
    }
    char* end = nullptr;
    // Base 0 takes decimal, hex and octal, so "0x15" gives 21 and "010" gives 8. The whole text
    // must be used up, which turns down "12x".
    const long x = strtol(v, &end, 0);
    return *v != 0 && *end == 0 && x >= 0 ? x : -1;
}

// The defaults let records of any process and major code through; -1 means no limit, which works
// because parseValue accepts no negative value.
struct Filter
{
    int maxSeverity = kMaxSeverity;
    long pid = -1;
    long major = -1;
};

void printRecord(const std::string& line, const Filter& filter)
{
    std::istringstream ls(line);
    long long ns;
    std::string nn;
    int pid, tid, code, sev;
    // The node name is read just to step over its column. A line without all six leading fields is
    // dropped silently.
    if (!(ls >> ns >> nn >> pid >> tid >> code >> sev))
        return;
    // Lower numbers are more urgent, so a limit of 4 keeps 0 to 4. The major code sits above the
    // low 20 bits of code: 22020099 is 21 * 2^20 + 3, major 21 and minor 3.
    if (sev > filter.maxSeverity || (filter.major >= 0 && (code >> 20) != filter.major) ||
        (filter.pid >= 0 && pid != filter.pid))
        return;
    std::string text;
    std::getline(ls, text);
    // Removes just the blank that separates the columns, so indentation in the text itself stays.
    if (!text.empty() && text[0] == ' ')
        text.erase(0, 1);
    time_t t = time_t(ns / 1000000000LL);
    struct tm tm;
    localtime_r(&t, &tm);
    char ts[32];
    strftime(ts, sizeof ts, "%b %d %H:%M:%S", &tm);
    const char* name = sev >= 0 && sev <= kMaxSeverity ? kSeverities[sev] : "?";
    printf("%s.%03lld %6d %3d %5d %8d %-8s %s\n", ts, (ns / 1000000LL) % 1000, pid, tid, code >> 20, code & 0xfffff,
           name, text.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    const char* node = nullptr;
    Filter filter;
    bool follow = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout);
            return 0;
        }
        if (a == "-f" || a == "-w")
        {
            follow = true;
            continue;
        }
        if (a == "-t")
            continue;
        // An option that comes last without its value fails this test and ends up as an unknown
        // option below.
        if ((a == "-n" || a == "-s" || a == "-c" || a == "-p") && i + 1 < argc)
        {
            const char* v = argv[++i];
            if (a == "-n")
            {
                node = v;
                continue;
            }
            const long x = parseValue(a, v);
            if (x < 0)
            {
                fprintf(stderr, "plat-sloginfo: bad value '%s' for %s\n", v, a.c_str());
                return 2;
            }
            if (a == "-s")
            {
                if (x > kMaxSeverity)
                {
                    fprintf(stderr, "plat-sloginfo: severity %ld out of range (0-%d)\n", x, kMaxSeverity);
                    return 2;
                }
                filter.maxSeverity = int(x);
            }
            else if (a == "-p")
                filter.pid = x;
            else
                filter.major = x;
            continue;
        }
        fprintf(stderr, "plat-sloginfo: unknown option '%s'\n", a.c_str());
        usage(stderr);
        return 2;
    }
    uint32_t nd = 0;
    if (node)
    {
        nd = plat__node_id(node);
        if (!nd)
        {
            fprintf(stderr, "plat-sloginfo: no node '%s' in this world\n", node);
            return 1;
        }
        // Id 0 stands for the caller's own node, as when no -n is given.
        if (nd == plat_node_self_nd())
            nd = 0;
    }
    const char* dir = plat__node_dir(nd);
    std::ifstream f(dir ? std::string(dir) + "/slog" : std::string());
    if (!f)
    {
        fprintf(stderr, "plat-sloginfo: no system log on node '%s'\n", node ? node : plat_node_name());
        return 1;
    }
    printf("%-19s %6s %3s %5s %8s %-8s %s\n", "time", "pid", "tid", "major", "minor", "severity", "text");
    fflush(stdout);
    std::string line;
    std::string partial;
    for (;;)
    {
        while (std::getline(f, line))
        {
            // getline succeeds with eof set when it met the end of the file before a newline. The
            // piece is kept and put in front of what the next pass reads.
            if (f.eof())
            {
                // No newline yet: the writer is still at this record.
                partial += line;
                break;
            }
            printRecord(partial + line, filter);
            partial.clear();
        }
        if (!follow)
            break;
        // Output to a pipe is block buffered, so without this flush new records could stay unseen
        // during the wait.
        fflush(stdout);
        // The eof and fail bits stick; unless they are cleared, each later getline would fail at
        // once and nothing new would be read.
        f.clear();
        usleep(200 * 1000);
    }
    // Reached when not following: a last record without a newline is still printed.
    if (!partial.empty())
        printRecord(partial, filter);
    return 0;
}
