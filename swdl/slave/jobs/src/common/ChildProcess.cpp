// Starting and reaping the jobs' child programs.
#include "ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace SwdlJobChild
{
namespace
{
bool replaced(char const* entry, std::vector<std::string> const& extraEnv)
{
    for (std::string const& e : extraEnv)
    {
        size_t const eq = e.find('=');
        if (eq != std::string::npos && strncmp(entry, e.c_str(), eq + 1) == 0)
        {
            return true;
        }
    }
    return false;
}

void sleepMs(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}
} // namespace

std::vector<std::string> argumentVector(std::string const& program, std::string const& arguments)
{
    std::vector<std::string> argv{program};
    if (arguments.empty())
    {
        return argv;
    }
    size_t start = 0;
    for (;;)
    {
        size_t const blank = arguments.find(' ', start);
        argv.push_back(arguments.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
        {
            return argv;
        }
        start = blank + 1;
    }
}

pid_t spawn(std::vector<std::string> const& argv, int outFd, std::vector<std::string> const& extraEnv)
{
    if (argv.empty())
    {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        if (!replaced(*e, extraEnv))
        {
            env.push_back(*e);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argp;
    std::vector<char*> envp;
    std::vector<std::string> args(argv);
    for (std::string& a : args)
    {
        argp.push_back(&a[0]);
    }
    argp.push_back(nullptr);
    for (std::string& e : env)
    {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (outFd >= 0)
    {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGQUIT, SIGALRM})
    {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
    {
        errno = rc;
        return -1;
    }
    return pid;
}

int wait(pid_t pid)
{
    int status = 0;
    for (;;)
    {
        if (waitpid(pid, &status, 0) == pid)
        {
            return status;
        }
        if (errno != EINTR)
        {
            return -1;
        }
    }
}

int poll(pid_t pid)
{
    int status = 0;
    pid_t r;
    do
    {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid ? status : -1;
}

int stop(pid_t pid, int graceMs)
{
    kill(pid, SIGTERM);
    for (int waited = 0; waited < graceMs; waited += 50)
    {
        int const status = poll(pid);
        if (status >= 0)
        {
            return status;
        }
        sleepMs(50);
    }
    kill(pid, SIGKILL);
    return wait(pid);
}
} // namespace SwdlJobChild
