// emergency-off: brings the flash storage into a safe state within a hard
// time limit (unmounts, stops the flash driver, writes the completion
// marker) and then waits, never returning, to be switched off or reset.
#include <plat/fd.h>
#include <plat/fsys.h>
#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
const char* const kMountPoints[] = {"/fs/sda0", "/fs/sda1", "/fs/sda2", "/fs/sda31", "/fs/sda32", "/fs/sda4"};
const char kDriverName[] = "devb-sdmmc-omap5evm"; // the flash storage driver
const int kMaxDrivers = 5;
const char kWaiting[] = "System is now waiting that someone else is doing a shutdown\n";
const char kWaitingReset[] = "System is now waiting that someone else is resetting it...\n";

// Read by the alarm handler: set before the alarm is armed.
int g_out = STDERR_FILENO;
bool g_outIsTerminal = false;
const char* g_waiting = kWaiting;
size_t g_waitingLen = sizeof kWaiting - 1;
char g_marker[4096];

void writeAll(int fd, const char* data, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        data += w;
        n -= (size_t)w;
    }
}

// Written, flushed to the device and sent; async-signal-safe.
void emit(const char* text, size_t n)
{
    writeAll(g_out, text, n);
    fdatasync(g_out);
    if (g_outIsTerminal)
        tcdrain(g_out);
}

void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...)
{
    char line[255];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0)
        emit(line, std::strlen(line));
}

// The final wait, also the whole work of the alarm handler: fixed texts and
// async-signal-safe calls only.
[[noreturn]] void finalWait()
{
    emit(g_waiting, g_waitingLen);
    const int fd = ::open(g_marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        writeAll(fd, g_waiting, g_waitingLen);
        fdatasync(fd);
        ::close(fd);
    }
    for (;;)
    {
        struct timespec period = {10000, 0};
        nanosleep(&period, nullptr);
    }
}

void onAlarm(int)
{
    finalWait();
}

bool armAlarm(int seconds)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGALRM, &sa, nullptr) != 0)
        return false;
    struct sigevent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0)
        return false;
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    when.it_value.tv_sec = seconds;
    return timer_settime(timer, 0, &when, nullptr) == 0;
}

std::string envOf(const std::string& environ, const std::string& name)
{
    const std::string key = name + "=";
    for (size_t p = 0; p < environ.size();)
    {
        const size_t e = environ.find('\0', p);
        const std::string item = environ.substr(p, e == std::string::npos ? std::string::npos : e - p);
        if (item.compare(0, key.size(), key) == 0)
            return item.substr(key.size());
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
    return "";
}

std::string trimmed(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Whether process pid runs on this process's node of its world: the process
// table holds every world of the machine, and nothing outside ours is ours to stop.
bool onThisNode(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    if (!in)
        return false;
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string dir = envOf(env, "PLAT_RUNTIME_DIR");
    if (dir.empty())
        dir = "/dev/shm/plat-" + std::to_string(getuid());
    std::string node = envOf(env, "PLAT_NODE");
    if (node.empty())
        node = "local";
    return trimmed(dir) == trimmed(plat_runtime_dir()) && node == plat_node_name();
}

// Whether pid has ended: gone, or only its exit status is left.
bool ended(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void stopDriver()
{
    static const char* const kNames[kMaxDrivers] = {kDriverName};
    pid_t slots[kMaxDrivers] = {};
    DIR* dir = opendir("/proc");
    if (!dir)
        return;
    while (dirent* e = readdir(dir))
    {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || pid == getpid())
            continue;
        char exe[4096];
        const ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0)
            continue;
        exe[n] = '\0';
        const char* base = exe;
        for (const char* p = exe; *p; ++p)
            if (*p == '/' || *p == '\\')
                base = p + 1;
        for (int i = 0; i < kMaxDrivers && kNames[i]; ++i)
            if (std::strcmp(base, kNames[i]) == 0 && (slots[i] == 0 || slots[i] > pid) && onThisNode(e->d_name))
                slots[i] = (pid_t)pid;
    }
    for (pid_t pid : slots)
        if (pid > 0)
            kill(pid, SIGTERM);
    closedir(dir);
    for (pid_t pid : slots)
    {
        if (pid <= 0)
            continue;
        do
            usleep(50000);
        while (!ended(pid));
        report("NAND driver (PID %d) terminated\n", (int)pid);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const char* host = std::getenv("HOSTNAME");
    const bool rse = host && strncasecmp(host, "rse", 3) == 0;
    const size_t points = rse ? 6 : 5;
    const int limit = rse ? 6 : 5;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0)
        {
            g_waiting = kWaitingReset;
            g_waitingLen = sizeof kWaitingReset - 1;
        }
    std::snprintf(g_marker, sizeof g_marker, "%s", plat_native_path("/dev/shmem/sysshutdowncomplete").c_str());

    const int fd = plat_open("/dev/ser1", O_RDWR);
    // Only a native descriptor can be written from the alarm handler.
    if (fd >= 0 && !plat_fd_is_served(fd))
    {
        g_out = fd;
        g_outIsTerminal = isatty(fd) == 1;
    }
    else if (fd >= 0)
        plat_close(fd);

    if (!armAlarm(limit))
    {
        const int err = errno;
        report("cannot initialize emergency timer: (errno=%d,%s)\n", err, std::strerror(err));
        finalWait();
    }
    for (size_t i = 0; i < points; ++i)
    {
        if (plat_mount(nullptr, kMountPoints[i], PLAT_MOUNT_UNMOUNT | PLAT_MOUNT_FORCE, nullptr, nullptr, 0) == 0 ||
            errno == ENOSYS)
            report("%s unmounted\n", kMountPoints[i]);
        else
        {
            const int err = errno;
            report("cannot unmount %s: (errno=%d,%s)\n", kMountPoints[i], err, std::strerror(err));
        }
    }
    stopDriver();
    finalWait();
}
