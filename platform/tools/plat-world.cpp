// plat-world: makes, uses and removes a world (a runtime directory of nodes).
//   plat-world up <dir> <topology-file>   create the node folders, start plat-ipcd
//   plat-world run <dir> -- cmd args...   run a command in the world
//   plat-world down <dir>                 stop the world's daemon, remove the folder
#include <plat/neutrino.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds a world folder from a topology file, runs commands inside it, and tears it down again.
// The three verbs share no memory, just the folder: up leaves a marker, a copy of the topology,
// the node folders and the daemon's pid there, and run and down look for the marker before they do
// anything. PLAT_RUNTIME_DIR carries the folder to the daemon and to the command, which inherit it
// across exec.
extern "C"
{
    void plat__world_reload(void);
    int plat__world_node_count(void);
    int plat__world_node(int index, char* name, size_t n, uint32_t* id);
}

namespace
{

const char* kMarker = ".plat-world"; // only folders made by "up" are removed by "down"

void usage(FILE* f)
{
    fprintf(f, "usage: plat-world up <dir> <topology-file>\n"
               "       plat-world run <dir> -- command [args...]\n"
               "       plat-world down <dir>\n");
}

// Creates each prefix of the path in turn: "/a/b" gives an empty prefix, which is skipped, then
// "/a", then "/a/b". An existing folder is no error, so a repeated call succeeds. On failure errno
// still tells the reason, and the callers print it.
bool mkdir_p(const std::string& p, mode_t mode)
{
    std::string cur;
    size_t i = 0;
    while (i <= p.size())
    {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        cur = p.substr(0, j);
        if (!cur.empty() && mkdir(cur.c_str(), mode) < 0 && errno != EEXIST)
            return false;
        i = j + 1;
    }
    return true;
}

// Gives the folder of the running program, "/usr/bin" for "/usr/bin/plat-world", or "." when the
// link cannot be read.
std::string self_dir()
{
    char b[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
    if (n <= 0)
        return ".";
    b[n] = 0;
    std::string s(b);
    return s.substr(0, s.rfind('/'));
}

int up(const std::string& dir, const std::string& topo)
{
    std::ifstream in(topo);
    if (!in)
    {
        fprintf(stderr, "plat-world: cannot read topology '%s': %s\n", topo.c_str(), strerror(errno));
        return 1;
    }
    // The topology is read whole before anything is created, so an unreadable file leaves no
    // half-made folder behind.
    std::stringstream text;
    text << in.rdbuf();
    if (!mkdir_p(dir, 0700))
    {
        fprintf(stderr, "plat-world: cannot create '%s': %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    std::ofstream(dir + "/topology.conf") << text.str();
    // Written before the node folders are made, so that down accepts the folder even when a later
    // step here fails.
    std::ofstream(dir + "/" + kMarker) << "";
    // Has to come before the reload and the fork: the daemon gets the folder through its
    // environment, not as an argument.
    setenv("PLAT_RUNTIME_DIR", dir.c_str(), 1);
    plat__world_reload();
    int n = plat__world_node_count();
    for (int i = 0; i < n; ++i)
    {
        char name[64];
        uint32_t id;
        if (plat__world_node(i, name, sizeof name, &id) < 0)
            continue;
        std::string nd = dir + "/nodes/" + name;
        if (!mkdir_p(nd + "/ns", 0700) || !mkdir_p(nd + "/shm", 0700))
        {
            fprintf(stderr, "plat-world: cannot create '%s': %s\n", nd.c_str(), strerror(errno));
            return 1;
        }
        // a node of a running world has a system logger
        int fd = open((nd + "/slog").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // The file was opened just to make it exist. There is no O_TRUNC, so a log already in the
        // folder keeps its content.
        if (fd >= 0)
            close(fd);
    }
    std::string ipcd = self_dir() + "/plat-ipcd";
    // Without an executable plat-ipcd beside this program the world is still made, but with no
    // daemon and no pid file.
    if (access(ipcd.c_str(), X_OK) == 0)
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            // A session of its own keeps the daemon out of reach of the terminal's Ctrl-C. Its
            // stderr stays that of the caller; stdin and stdout go to /dev/null.
            setsid();
            int dn = open("/dev/null", O_RDWR);
            if (dn >= 0)
            {
                dup2(dn, 0);
                dup2(dn, 1);
            }
            execl(ipcd.c_str(), "plat-ipcd", (char*)nullptr);
            // _exit leaves the exit handlers and stdio buffers copied from the parent alone.
            _exit(127);
        }
        if (pid < 0)
        {
            fprintf(stderr, "plat-world: cannot start plat-ipcd: %s\n", strerror(errno));
            return 1;
        }
        std::ofstream(dir + "/ipcd.pid") << pid << "\n";
    }
    printf("%s\n", dir.c_str());
    return 0;
}

// Replaces this process with the command, so it returns just on failure; the command's exit status
// goes straight to the caller.
int run(const std::string& dir, char** cmd)
{
    struct stat st;
    if (stat((dir + "/" + kMarker).c_str(), &st) < 0)
    {
        fprintf(stderr, "plat-world: '%s' is not a world (run 'plat-world up' first)\n", dir.c_str());
        return 1;
    }
    setenv("PLAT_RUNTIME_DIR", dir.c_str(), 1);
    // A node chosen by the caller wins; otherwise the first node of the world is used.
    if (!getenv("PLAT_NODE"))
    {
        plat__world_reload();
        char name[64];
        uint32_t id;
        if (plat__world_node_count() > 0 && plat__world_node(0, name, sizeof name, &id) == 0)
            setenv("PLAT_NODE", name, 1);
    }
    execvp(cmd[0], cmd);
    fprintf(stderr, "plat-world: cannot run '%s': %s\n", cmd[0], strerror(errno));
    return 127;
}

int down(const std::string& dir)
{
    struct stat st;
    // The marker must be checked first, since the end of this function removes the folder
    // recursively.
    if (stat((dir + "/" + kMarker).c_str(), &st) < 0)
    {
        fprintf(stderr, "plat-world: '%s' is not a world made by 'plat-world up'\n", dir.c_str());
        return 1;
    }
    std::ifstream pf(dir + "/ipcd.pid");
    long pid = 0;
    // To kill, 0 and negative numbers mean process groups, and 1 is init, so none of them may come
    // through from the file.
    if (pf >> pid && pid > 1)
    {
        // only stop the daemon if the pid still is that program
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        std::string c;
        std::getline(cmd, c, '\0');
        if (c.find("plat-ipcd") != std::string::npos)
        {
            kill(pid_t(pid), SIGTERM);
            // The daemon is no child of this process and cannot be waited for, so signal 0 probes
            // whether it exists. It gets about 2 seconds (200 times 10 ms) before SIGKILL.
            for (int i = 0; i < 200 && kill(pid_t(pid), 0) == 0; ++i)
                usleep(10000);
            kill(pid_t(pid), SIGKILL);
        }
    }
    pid_t rm = fork();
    if (rm == 0)
    {
        // The "--" keeps a folder name that starts with a dash from being read as an option.
        execlp("rm", "rm", "-rf", "--", dir.c_str(), (char*)nullptr);
        _exit(127);
    }
    int ws = 0;
    if (rm < 0 || waitpid(rm, &ws, 0) < 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0)
    {
        fprintf(stderr, "plat-world: cannot remove '%s'\n", dir.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))
    {
        usage(stdout);
        return 0;
    }
    if (argc < 3)
    {
        usage(stderr);
        return 2;
    }
    std::string verb = argv[1], dir = argv[2];
    if (verb == "up" && argc == 4)
        return up(dir, argv[3]);
    if (verb == "down" && argc == 3)
        return down(dir);
    // With argc at least 5 there is a command name at argv[4], and the tail of argv still ends in
    // the null pointer that execvp needs.
    if (verb == "run" && argc >= 5 && !strcmp(argv[3], "--"))
        return run(dir, argv + 4);
    fprintf(stderr, "plat-world: bad arguments\n");
    usage(stderr);
    return 2;
}
