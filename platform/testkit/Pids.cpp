#include <plat/test/Pids.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat
{
namespace test
{

namespace
{
long lastPid(int fd)
{
    char text[32] = {};
    return pread(fd, text, sizeof text - 1, 0) > 0 ? std::strtol(text, nullptr, 10) : -1;
}

bool setLastPid(int fd, long pid)
{
    std::string const text = std::to_string(pid);
    return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}
} // namespace

pid_t takePid(pid_t pid)
{
    int const last = open("/proc/sys/kernel/ns_last_pid", O_RDWR | O_CLOEXEC);
    if (last < 0)
        return 0;
    // Two tests that set the last pid at once would take each other's pids.
    while (flock(last, LOCK_EX) != 0 && errno == EINTR)
    {
    }
    long const before = lastPid(last);
    pid_t got = 0;
    for (int tries = 0; tries < 200 && setLastPid(last, pid - 1L); ++tries)
    {
        // posix_spawn: no fork handlers run in a child of a threaded test
        char const* argv[] = {"sleep", "3600", nullptr};
        pid_t child = 0;
        if (posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            break;
        if (child == pid)
        {
            got = child;
            break;
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    // Back to where the count was, so that other processes do not get the
    // pids that ended since then any sooner.
    if (before > 0 && lastPid(last) < before)
        setLastPid(last, before);
    close(last); // lets the next caller in
    return got;
}

} // namespace test
} // namespace plat
