/*
 * Runs rpm as a child process and condenses its output into an SRpmRun. runRpm() starts the
 * command without a shell, feeds stdout and stderr through one pipe into a CRpmOutputClassifier,
 * and reaps the child once the pipe has ended. A command that cannot be started gives an errno
 * value and leaves out untouched; rpm's own failures return 0 and show only in out.
 */
#include <packages/RpmOutput.hpp>
#include <packages/RpmRunner.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace NRpmKeeper
{
namespace
{
// The process's environment with LC_ALL=C: the classifier looks for
// English phrases.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        // An inherited LC_ALL is left out, since with two entries the old one could win.
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
        {
            env.push_back(*e);
        }
    }
    env.push_back("LC_ALL=C");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& items)
{
    std::vector<char*> out;
    for (std::string& s : items)
    {
        // The pointers refer into items, which must stay alive and unchanged until the spawn call
        // is over.
        out.push_back(&s[0]);
    }
    out.push_back(nullptr);
    return out;
}
} // namespace

bool isTransientStartError(int error)
{
    return error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
}

int runRpm(tArgv const& argv, bool installRules, bool appendStatus, SRpmRun& out)
{
    int fds[2];
    // Close-on-exec keeps other children started meanwhile from inheriting the write end and
    // holding the pipe open. The copies made by dup2 lose the flag, so rpm keeps its output.
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        return errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // Has to follow the dup2 actions, because it closes fds[1] in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The framework blocks its loop signals in every thread; the tool and
    // its scripts get the defaults back.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGQUIT})
    {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    int const started = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent held this end, read() would never report the end of the output.
    close(fds[1]);
    if (started != 0)
    {
        close(fds[0]);
        return started;
    }

    CRpmOutputClassifier classifier(installRules);
    char buffer[4096];
    for (;;)
    {
        ssize_t const n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
        {
            classifier.feed(buffer, static_cast<std::size_t>(n));
        }
        else if (n == 0 || errno != EINTR)
        {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained; a child blocked on a full pipe would not exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
    out.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    classifier.finish(out.exitStatus, appendStatus);
    out.outputType = classifier.getType();
    out.text = classifier.getText();
    out.dropped = classifier.getDroppedBytes();
    return 0;
}
} // namespace NRpmKeeper
