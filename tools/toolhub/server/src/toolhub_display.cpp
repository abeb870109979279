// Screen messages: short status lines shown on the unit's display with the
// outside program "dispmsg".
#include "toolhub_internal.h"

#include <plat/fd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr const char* kDisplayDevice = "/dev/DisplayManager:0";
constexpr int kRetries = 10;
constexpr int kRetryMs = 500;
constexpr int kStopSteps = 40;
constexpr int kStepMs = 50;

enum Display
{
    DISPLAY_UNTESTED,
    DISPLAY_AVAILABLE,
    DISPLAY_NEVER
};

enum Mode
{
    MODE_NONE,
    MODE_TRACING,
    MODE_OFF
};

std::recursive_mutex g_mu;
bool g_checked_path = false;
bool g_no_program = false;
Display g_display = DISPLAY_UNTESTED;
Mode g_mode = MODE_NONE;
bool g_retry_started = false;
pid_t g_pid = -1;
int g_last_type = 0;
std::string g_last_text;

bool inPath(const char* prog)
{
    const char* path = getenv("PATH");
    if (!path)
        return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + prog).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool displayServed()
{
    struct stat st;
    return plat_stat(kDisplayDevice, &st) == 0;
}

void sleepMs(int ms)
{
    struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

void stopPrevious()
{
    if (g_pid <= 0)
        return;
    if (kill(g_pid, SIGTERM) != 0 && errno != ESRCH)
        toolhub_log_error("[toolhub] toolhub_display_message(): stop 'dispmsg' failed!");
    for (int i = 0; i < kStopSteps; ++i)
    {
        if (waitpid(g_pid, nullptr, WNOHANG) != 0)
        {
            g_pid = -1;
            return;
        }
        sleepMs(kStepMs);
    }
    toolhub_log_error("[toolhub] toolhub_display_message() - try 'SIGKILL' dispmsg");
    kill(g_pid, SIGKILL);
    waitpid(g_pid, nullptr, 0);
    g_pid = -1;
}

void counts(int& running, int& errors)
{
    running = errors = 0;
    for (int id = 1; id <= kMaxTools; ++id)
    {
        tool_property* t = lock_tool_property(id);
        if (!t)
            continue;
        running += t->state == STATE_RUNNING;
        errors += t->error != 0;
        unlock_tool_property(id);
    }
}

std::mutex g_queue_mu;
std::condition_variable g_queue_cv;
std::vector<std::string> g_queue;
bool g_worker_started = false;

void* stateWorker(void*)
{
    for (;;)
    {
        std::vector<std::string> names;
        {
            std::unique_lock<std::mutex> l(g_queue_mu);
            g_queue_cv.wait(l, [] { return !g_queue.empty(); });
            names.swap(g_queue);
        }
        for (const auto& n : names)
            toolhub_display_message(3, n.c_str());
    }
    return nullptr;
}

bool showLocked(int type, const char* text);

void* retryThread(void*)
{
    for (int i = 0; i < kRetries; ++i)
    {
        sleepMs(kRetryMs);
        std::lock_guard<std::recursive_mutex> g(g_mu);
        if (displayServed())
        {
            g_display = DISPLAY_AVAILABLE;
            showLocked(g_last_type, g_last_text.c_str());
            return nullptr;
        }
        toolhub_log_debug("[toolhub] display not available (%d)", i + 1);
    }
    std::lock_guard<std::recursive_mutex> g(g_mu);
    g_display = DISPLAY_NEVER;
    return nullptr;
}

bool showLocked(int type, const char* text)
{
    std::vector<std::string> args = {"dispmsg"};
    int running, errors;
    counts(running, errors);
    if (running > 0)
        args.push_back("running:" + std::to_string(running) + " - errors:" + std::to_string(errors));
    switch (type)
    {
    case 1:
        args.push_back(" - Tracing ...");
        g_mode = MODE_TRACING;
        break;
    case 2:
        args.push_back(" - Copying kerneltrace to");
        args.push_back(text ? text : "");
        args.push_back("...");
        break;
    case 3:
        if (text && strcmp(text, "ktrace") == 0)
            g_mode = MODE_OFF;
        if (g_mode == MODE_TRACING)
            args.push_back(" - Tracing ...");
        break;
    case 4:
        args.push_back(" toolhub.cfg copied to ");
        args.push_back(text ? text : "");
        break;
    default:
        toolhub_log_error("[toolhub] toolhub_display_message(): unknown message type (%d)", type);
        return false;
    }
    if (g_display != DISPLAY_AVAILABLE || args.size() < 2)
        return false;
    stopPrevious();
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    const int rc = posix_spawnp(&pid, "dispmsg", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
    {
        fprintf(stderr, "spawn dispmsg failed (%s)\n", strerror(rc));
        return false;
    }
    g_pid = pid;
    return true;
}
} // namespace

void toolhub_display_state_changed(const char* tool_name)
{
    if (!toolhub_internal_properties.screen_messages)
        return;
    std::lock_guard<std::mutex> g(g_queue_mu);
    g_queue.push_back(tool_name);
    g_queue_cv.notify_one();
    if (g_worker_started)
        return;
    g_worker_started = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    if (pthread_create(&th, &attr, stateWorker, nullptr) == 0)
        pthread_setname_np(th, "dispmsg_states");
    pthread_attr_destroy(&attr);
}

void toolhub_display_message(int type, const char* text)
{
    if (!toolhub_internal_properties.screen_messages)
        return;
    std::lock_guard<std::recursive_mutex> g(g_mu);
    if (!g_checked_path)
    {
        g_checked_path = true;
        g_no_program = !inPath("dispmsg");
    }
    if (g_no_program || g_display == DISPLAY_NEVER)
        return;
    g_last_type = type;
    g_last_text = text ? text : "";
    if (g_display == DISPLAY_UNTESTED && displayServed())
        g_display = DISPLAY_AVAILABLE;
    if (g_display != DISPLAY_AVAILABLE)
    {
        if (!g_retry_started)
        {
            g_retry_started = true;
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            pthread_t th;
            if (pthread_create(&th, &attr, retryThread, nullptr) == 0)
                pthread_setname_np(th, "retrigger_dispm");
            pthread_attr_destroy(&attr);
        }
        return;
    }
    showLocked(type, text);
}
