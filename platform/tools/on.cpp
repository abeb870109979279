// on -f <node> cmd args...: runs a command on another node of the world and
// exits with its status.
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// Starts a command on the named node, waits for it and turns its end into this program's own exit
// status. Options are read only up to the first plain word or past "--", so the command's own
// options reach it untouched. Usage errors return 2.
extern char** environ;

static void usage(FILE* f)
{
    fprintf(f, "usage: on -f <node> command [args...]\n"
               "  runs command on <node> of this world (PLAT_RUNTIME_DIR) and waits for it\n");
}

int main(int argc, char** argv)
{
    const char* node = nullptr;
    int i = 1;
    for (; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help"))
        {
            usage(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "-f"))
        {
            if (i + 1 >= argc)
            {
                fprintf(stderr, "on: -f needs a node name\n");
                return 2;
            }
            node = argv[++i];
            continue;
        }
        if (!strcmp(argv[i], "--"))
        {
            ++i;
            break;
        }
        if (argv[i][0] == '-')
        {
            fprintf(stderr, "on: unknown option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
        break;
    }
    if (!node || i >= argc)
    {
        usage(stderr);
        return 2;
    }
    // The slice from argv + i starts with the command's name and already ends in the null pointer
    // that closes argv.
    pid_t pid = plat_spawn(node, argv[i], argv + i, environ);
    if (pid < 0)
    {
        fprintf(stderr, "on: cannot start '%s' on node '%s': %s\n", argv[i], node, strerror(errno));
        // As in shells, 127 means the command was not found and 126 that it could not be started.
        return errno == ENOENT ? 127 : 126;
    }
    int st;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return 1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // Without WUNTRACED only a signal is left as the cause: SIGKILL, 9, gives 137.
    return 128 + WTERMSIG(st);
}
