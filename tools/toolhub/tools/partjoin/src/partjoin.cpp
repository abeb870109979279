// partjoin: moves a process's threads into an adaptive partition, or marks
// one thread critical or clears the mark.
#include <plat/sched.h>
#include <plat/trace.h>
#include <toolhub/toolhub_plugin.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

// the kit's usage hook
extern "C" const char* get_tool_usage(void)
{
    return "Usage:\n   partjoin -i (partition id|name) -p (pid|name) -t tid -c (0|1) [-v]\n";
}

namespace
{
// The first argument of both trace events that critical() sends when it sets a mark. The test
// looks for the same number in the recording.
constexpr int kCriticalEvent = 1010;
// A process with more threads than this is left alone as a whole. Exactly 500 threads are still
// moved, 501 are not.
constexpr int kMaxThreads = 500;

// main() replaces this with argv[0], so every message starts with the program name as it was
// typed, path included.
const char* g_prog = "partjoin";

void usage()
{
    printf("Usage:\n   %s -i (partition id|name) -p (pid|name) -t tid -c (0|1) [-v]\n", g_prog);
}

// The kernel tids of a process, in ascending order.
std::vector<int> threadsOf(int pid)
{
    // Stays empty when the directory cannot be opened, and the caller's loop then moves nothing.
    // The digit test drops "." and "..", and the sort is needed because readdir() promises no
    // order.
    std::vector<int> tids;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(path.c_str()))
    {
        while (dirent* de = readdir(d))
            if (de->d_name[0] >= '0' && de->d_name[0] <= '9')
                tids.push_back(atoi(de->d_name));
        closedir(d);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

// Reports its own failure on standard output. main() goes on whatever the result, so one thread
// that has ended does not keep the others from moving.
bool move(int id, int pid, int tid, int verbose)
{
    plat_aps_join_parms j{id, pid, tid};
    const int rc = plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j);
    if (rc != 0)
    {
        printf("%s: retval=%d (%s) for pid/tid %d/%d\n", g_prog, rc, strerror(errno), pid, tid);
        return false;
    }
    if (verbose > 0)
        printf("%s: moved pid: %d tid: %d to partition: %d\n", g_prog, pid, tid, id);
    return true;
}

void critical(int action, int pid, int tid)
{
    plat_aps_thread_parms t{pid, tid, 0, 0};
    // Clearing returns before the trace events, so a recording shows marks being set but not
    // cleared.
    if (action == 0)
    {
        if (plat_sched_ctl(PLAT_SCHED_APS_CLEAR_CRITICAL, &t, sizeof t) != 0)
            printf("%s error: clearing %d %d critical <%s>\n", g_prog, pid, tid, strerror(errno));
        return;
    }
    // the events bracket the change in the node's recording (when it records)
    plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, kCriticalEvent, 13, 11);
    if (plat_sched_ctl(PLAT_SCHED_APS_MARK_CRITICAL, &t, sizeof t) != 0)
        printf("%s error: setting %d %d critical <%s>\n", g_prog, pid, tid, strerror(errno));
    plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, kCriticalEvent, 13, 12);
}

// false when the usage is to follow
bool partition(char* text, int verbose, int* id)
{
    *id = int16_t(atoi(text));
    // atoi() gives 0 for "0" and for a name alike, and the first character tells them apart: "0"
    // is partition 0, while "Navi" goes on to the look-up.
    if (*id != 0 || text[0] == '0')
        return true;
    plat_aps_lookup_parms l{text, -1};
    const int rc = plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &l, sizeof l);
    if (rc != 0)
    {
        printf("%s: retval=%d (%s) for partiton '%s'\n", g_prog, rc, strerror(errno), text);
        printf("%s: partition '%s' not found\n", g_prog, text);
        return false;
    }
    *id = l.id;
    if (verbose > 1)
        printf("%s: resolved partition name: %s -> id: %d\n", g_prog, text, *id);
    return true;
}

// Takes a pid or a program name and leaves *pid untouched on failure. A number counts as a process
// when a name can be found for it; text that atoi() reads as 0 is looked up as a name.
bool process(char* text, int verbose, int* pid)
{
    const int value = atoi(text);
    if (value != 0)
    {
        char name[TOOLHUB_NAME_MAX];
        _tbox_get_name_for_pid(value, 0, name);
        if (value < 0 || name[0] == '\0')
        {
            printf("%s: pid %s not found\n", g_prog, text);
            return false;
        }
        *pid = value;
        return true;
    }
    // Starting from 0 lets the test below cover a look-up that finds nothing, without using its
    // return value.
    int found = 0;
    _tbox_get_pid_for_name(text, 0, &found);
    if (found <= 0)
    {
        printf("%s: process '%s' not found\n", g_prog, text);
        return false;
    }
    *pid = found;
    if (verbose > 1)
        printf("%s: resolved process name: %s -> pid: %d\n", g_prog, text, *pid);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    g_prog = argv[0];
    int id = -1, pid = 0, tid = 0, action = -1, verbose = 0;
    bool ok = true;
    int opt;
    // Options act in the order given, so -v affects those after it. The first partition or process
    // that cannot be resolved ends the loop, and the usage follows its error line.
    while (ok && (opt = getopt(argc, argv, "i:c:p:t:v")) != -1)
    {
        if (verbose > 1)
            printf("%s: getopt: processing %c - %s\n", g_prog, opt, optarg ? optarg : "");
        switch (opt)
        {
        case 'c':
        {
            // A bad value leaves action at -1, so the run continues as if -c had not been given.
            const int v = atoi(optarg);
            if (v == 0 || v == 1)
                action = v;
            else
                printf("%s: valid values for '-c' are '0' or '1'!\n", g_prog);
            break;
        }
        case 'i':
            ok = partition(optarg, verbose, &id);
            break;
        case 'p':
            ok = process(optarg, verbose, &pid);
            break;
        case 't':
            tid = atoi(optarg);
            break;
        case 'v':
            ++verbose;
            break;
        default:
            ok = false;
        }
    }
    // A move needs -i and -p, and also -t once -c is present, because a mark applies to a single
    // thread. Without -i, all of -p, -t and -c are required. So "-i 1 -p 42" moves every thread,
    // while "-i 1 -p 42 -c 1" prints the usage.
    const bool moving = id != -1 && pid != 0 && (action == -1 || tid > 0);
    const bool marking = id == -1 && action != -1 && pid != 0 && tid > 0;
    if (!ok || optind < argc || !(moving || marking))
    {
        usage();
        return 0;
    }
    if (moving)
    {
        // partition 0 is a partition too; a negative id is refused by the
        // scheduler with its error line
        if (tid > 0)
            move(id, pid, tid, verbose);
        else
        {
            int highest = 0, count = 0;
            _tbox_get_number_of_threads(pid, &highest, &count);
            if (count > kMaxThreads)
                printf("toolkit::_tbox_get_number_of_threads(): thread_number>500 (%d)! IGNORE PROCESS\n", count);
            else if (highest > 0)
                for (int t : threadsOf(pid))
                {
                    move(id, pid, t, verbose);
                    tid = t;
                }
        }
    }
    // Runs after the move when both were asked for. The loop above leaves tid at the last thread
    // it took, but that path has action -1, so no mark follows from it.
    if (tid > 0 && action != -1)
        critical(action, pid, tid);
    return 0;
}
