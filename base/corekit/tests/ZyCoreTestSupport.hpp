#ifndef COREKIT_TESTS_ZYCORETESTSUPPORT_HPP
#define COREKIT_TESTS_ZYCORETESTSUPPORT_HPP

// Running the helper programs of the core tests as real processes, each in
// a fresh platform world of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace ZyCoreTest
{
struct ProcessResult
{
    pid_t pid = -1;
    int exitCode = -1; // -1 unless the process exited
    int signal = 0;    // the signal that ended it, 0 if none
    std::string out;
    std::string err;
};

inline std::string binDir()
{
    const char* dir = std::getenv("ZY_BIN_DIR");
    return dir != nullptr ? dir : ".";
}

inline std::string helperPath(const std::string& name)
{
    return binDir() + "/corekit_" + name;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    {
        ++n;
    }
    return n;
}

inline void removeTree(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
    {
        return;
    }
    if (S_ISDIR(st.st_mode))
    {
        if (DIR* dir = ::opendir(path.c_str()))
        {
            while (dirent* e = ::readdir(dir))
            {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                {
                    removeTree(path + "/" + e->d_name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    }
    else
    {
        ::unlink(path.c_str());
    }
}

// A world directory with one node "local": its shared-memory directory,
// and a system log when asked for.
class TempWorld
{
public:
    explicit TempWorld(bool withLogger = true)
    {
        char pattern[] = "/tmp/zycore-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        mDir = dir != nullptr ? dir : "/tmp";
        ::mkdir((mDir + "/nodes").c_str(), 0755);
        ::mkdir(nodeDir().c_str(), 0755);
        ::mkdir(shmDir().c_str(), 0755);
        if (withLogger)
        {
            std::ofstream(slogPath()).flush();
        }
    }
    ~TempWorld() { removeTree(mDir); }

    const std::string& dir() const { return mDir; }
    std::string nodeDir() const { return mDir + "/nodes/local"; }
    std::string shmDir() const { return nodeDir() + "/shm"; }
    std::string slogPath() const { return nodeDir() + "/slog"; }
    std::string slog() const { return readFile(slogPath()); }

private:
    std::string mDir;
};

typedef std::vector<std::pair<std::string, std::string>> Env;

// Runs program with args; env entries override (an empty value removes
// the variable). Bounded in time: a process still running after
// timeoutMs is killed.
inline ProcessResult run(const std::string& program, const std::vector<std::string>& args, const Env& env,
                         int timeoutMs = 20000)
{
    static const char* const kOwnSettings[] = {"ZY_ENABLE_ABORT_ON_ASSERTION",
                                               "ZY_ASSERTION_BACKTRACE_MAX",
                                               "ZY_ASSERTION_BACKTRACE_DIR",
                                               "ZY_ENABLE_ABORT_ON_FATAL_ERROR",
                                               "ZY_ENABLE_ABORT_ON_FAILED_MEMORY_ALLOCATION",
                                               "ENABLE_RAMWATCH"};
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& kv : env)
        {
            overridden = overridden || kv.first == name;
        }
        for (const char* own : kOwnSettings)
        {
            overridden = overridden || name == own;
        }
        if (!overridden)
        {
            envStrings.push_back(entry);
        }
    }
    for (const auto& kv : env)
    {
        if (!kv.second.empty())
        {
            envStrings.push_back(kv.first + "=" + kv.second);
        }
    }
    std::vector<char*> envp;
    for (auto& s : envStrings)
    {
        envp.push_back(&s[0]);
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings)
    {
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    ProcessResult result;
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    const int rc = posix_spawn(&result.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0)
    {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            ::kill(result.pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
        {
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0)
            {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0)
                {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                }
                else
                {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (pollfd& fd : fds)
    {
        if (fd.fd >= 0)
        {
            ::close(fd.fd);
        }
    }
    int status = 0;
    while (::waitpid(result.pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status))
    {
        result.exitCode = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
    {
        result.signal = WTERMSIG(status);
    }
    EXPECT_FALSE(killed) << program << " did not end in time";
    return result;
}

// The core probe helper in a world of its own.
inline ProcessResult runProbe(const TempWorld& world, const std::vector<std::string>& args, Env env = {})
{
    env.emplace_back("PLAT_RUNTIME_DIR", world.dir());
    env.emplace_back("PLAT_NODE", "local");
    return run(helperPath("coreprobe"), args, env);
}
} // namespace ZyCoreTest

#endif
