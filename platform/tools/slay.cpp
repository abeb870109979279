// slay [-Q] [-s SIG] name...: signals the processes of the caller's node of
// this world (PLAT_RUNTIME_DIR, PLAT_NODE) whose program name is name;
// SIGTERM unless -s gives another (a number or a name such as KILL). Exit
// 0 when at least one process was signalled, 1 otherwise.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Walks /proc and signals the processes that match both by program name and by world. main parses
// the options and names, then for each numeric entry asks programName for the name and envValue
// for the two variables that tell the world and node. Both get their text from procFile. The name
// is compared first, so the environment is read just for processes whose name already fits.
void usage(FILE* f)
{
    fprintf(f, "usage: slay [-Q] [-s SIG] name...\n"
               "  signals the processes of this node of the world whose program is name\n"
               "  -Q      quiet\n"
               "  -s SIG  the signal (number or name, default TERM)\n");
}

// Turns "9", "KILL" or "SIGKILL" into 9, and anything else into -1. Names are case sensitive and
// limited to the table.
int signalOf(const char* text)
{
    struct
    {
        const char* name;
        int sig;
    } const kNames[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
                        {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"STOP", SIGSTOP}, {"CONT", SIGCONT}};
    char* end = nullptr;
    long const n = strtol(text, &end, 10);
    // Text that is wholly a number is decided here. 0 is refused because kill would then just
    // probe the process, and NSIG is the first value past the range.
    if (*text && !*end)
        return n > 0 && n < NSIG ? int(n) : -1;
    if (!strncmp(text, "SIG", 3))
        text += 3;
    for (auto const& s : kNames)
        if (!strcmp(text, s.name))
            return s.sig;
    return -1;
}

// A /proc file of pid, whole (its NULs kept).
std::string procFile(const char* pid, const char* file)
{
    std::string path = std::string("/proc/") + pid + "/" + file;
    // A process may end between the directory listing and this open; it then yields an empty
    // string, the same as an empty file.
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    // Files in /proc report a size of 0, so the length is found by reading to the end. Reading
    // stops once 1 MiB is held, which bounds the memory.
    while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < (1u << 20))
        out.append(buf, size_t(n));
    close(fd);
    return out;
}

// The value of var in a NUL-separated environment; def when absent.
std::string envValue(const std::string& environ, const std::string& var, const std::string& def)
{
    // The "=" is part of the key, so PLAT_NODE does not match an entry such as PLAT_NODE_X=1.
    std::string const key = var + "=";
    for (size_t at = 0; at < environ.size();)
    {
        // In "A=1", NUL, "PLAT_NODE=n2", NUL the first entry ends at 3, the search goes on at 4,
        // and "n2" is returned. A last entry without a NUL is taken up to the end of the text.
        size_t const end = environ.find('\0', at);
        std::string const entry = environ.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!entry.compare(0, key.size(), key))
            return entry.substr(key.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return def;
}

// Takes the last path component of argv[0], so "/opt/bin/server" gives "server". This is what the
// process was started as, which need not be the name of its executable file.
std::string programName(const char* pid)
{
    std::string const cmdline = procFile(pid, "cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    // Kernel threads and zombies have an empty command line. Their comm name is used instead,
    // which ends in a newline and which Linux cuts to 15 characters.
    if (argv0.empty())
    {
        argv0 = procFile(pid, "comm");
        if (!argv0.empty() && argv0.back() == '\n')
            argv0.pop_back();
    }
    size_t const slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}
} // namespace

int main(int argc, char** argv)
{
    bool quiet = false;
    int sig = SIGTERM;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help"))
        {
            usage(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "-Q"))
            quiet = true;
        else if (!strcmp(argv[i], "-s") && i + 1 < argc)
        {
            sig = signalOf(argv[++i]);
            if (sig < 0)
            {
                fprintf(stderr, "slay: bad signal '%s'\n", argv[i]);
                return 2;
            }
        }
        else if (argv[i][0] == '-')
        {
            // Anything else that starts with a dash is refused, so a program name of that form
            // cannot be given.
            fprintf(stderr, "slay: unknown option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
        else
            names.push_back(argv[i]);
    }
    if (names.empty())
    {
        usage(stderr);
        return 2;
    }
    const char* runtime = getenv("PLAT_RUNTIME_DIR");
    const char* node = getenv("PLAT_NODE");
    std::string const myWorld = runtime ? runtime : "";
    // An unset or empty PLAT_NODE counts as "local", the same default the scan uses for processes
    // without the variable.
    std::string const myNode = node && *node ? node : "local";
    DIR* d = opendir("/proc");
    if (!d)
    {
        fprintf(stderr, "slay: cannot read /proc: %s\n", strerror(errno));
        return 1;
    }
    int signalled = 0;
    pid_t const self = getpid();
    while (dirent* e = readdir(d))
    {
        char* end = nullptr;
        long const pid = strtol(e->d_name, &end, 10);
        // Skips entries that are not processes, such as "meminfo", and this process itself, which
        // would otherwise be hit by "slay slay".
        if (*end || pid <= 0 || pid == self)
            continue;
        std::string const name = programName(e->d_name);
        bool wanted = false;
        for (auto const& n : names)
            wanted = wanted || n == name;
        if (!wanted)
            continue;
        // Only processes of this world's node: a world of another test, or
        // the machine's own, are not ours to stop.
        std::string const env = procFile(e->d_name, "environ");
        if (envValue(env, "PLAT_RUNTIME_DIR", "") != myWorld || envValue(env, "PLAT_NODE", "local") != myNode)
            continue;
        // A signal that cannot be sent, because the process has ended or belongs to another user,
        // is passed over and does not count as a success.
        if (kill(pid_t(pid), sig) == 0)
        {
            ++signalled;
            if (!quiet)
                printf("slay: signalled %s (pid %ld)\n", name.c_str(), pid);
        }
    }
    closedir(d);
    if (!signalled && !quiet)
        fprintf(stderr, "slay: Unable to find process(es): %s\n", names.front().c_str());
    return signalled ? 0 : 1;
}
