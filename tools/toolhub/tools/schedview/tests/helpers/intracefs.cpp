// Runs a program where the kernel's tracepoints can be read: in a mount
// namespace of its own with tracefs mounted (when the system has none
// mounted), after checking that perf opens the sched_switch tracepoint.
// Otherwise prints "refused: <call>: <error>" and ends with 77.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
int refused(const char* call)
{
    printf("refused: %s: %s\n", call, strerror(errno));
    fflush(stdout);
    return 77;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* root = "/sys/kernel/tracing";
    const std::string id = std::string(root) + "/events/sched/sched_switch/id";
    if (access(id.c_str(), R_OK) != 0)
    {
        if (unshare(CLONE_NEWNS) != 0)
            return refused("unshare(CLONE_NEWNS)");
        // nothing of this namespace may reach the system's
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return refused("mount(MS_PRIVATE)");
        if (mount("nodev", root, "tracefs", 0, nullptr) != 0)
            return refused("mount(tracefs)");
    }
    unsigned long long config = 0;
    if (!(std::ifstream(id) >> config))
        return refused("read sched_switch id");
    perf_event_attr a{};
    a.type = PERF_TYPE_TRACEPOINT;
    a.size = sizeof a;
    a.config = config;
    const long fd = syscall(SYS_perf_event_open, &a, -1, 0, -1, 0);
    if (fd < 0)
        return refused("perf_event_open");
    close(int(fd));
    execv(argv[1], argv + 1);
    return refused("execv");
}
