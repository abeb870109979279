// Test kit of the small tools: a program of the build run to its end in the
// test's world, with its standard output and error kept apart.
#pragma once

#include <plat/test/World.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace toolstest
{

struct ToolRun
{
    int status = -1; // exit code; 128 + signal; -1 when it did not end in time
    std::string out, err;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The environment of this process (the entered world's) with env applied:
// "NAME=value" sets NAME, a bare "NAME" removes it.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& env)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
    {
        const std::string item(*e);
        const std::string name = item.substr(0, item.find('='));
        bool replaced = false;
        for (auto& o : env)
            replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced)
            out.push_back(item);
    }
    for (auto& o : env)
        if (o.find('=') != std::string::npos)
            out.push_back(o);
    return out;
}

// A program started with its standard output and error in dir's out.txt and
// err.txt (stdin /dev/null); killed and reaped at the end unless waited for.
class ToolProcess
{
public:
    ToolProcess(const std::string& dir, const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
        : m_out(dir + "/out.txt"), m_err(dir + "/err.txt")
    {
        std::vector<std::string> args(argv), envs = environmentWith(env);
        std::vector<char*> cargv, cenv;
        for (auto& a : args)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        for (auto& e : envs)
            cenv.push_back(&e[0]);
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ToolProcess()
    {
        if (m_pid > 0 && !m_reaped)
        {
            ::kill(m_pid, SIGKILL);
            int st = 0;
            waitpid(m_pid, &st, 0);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const { return m_pid; }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }
    // Whether it still runs (not reaped, no status to collect).
    bool running()
    {
        if (m_pid <= 0 || m_reaped)
            return false;
        int st = 0;
        if (waitpid(m_pid, &st, WNOHANG) == m_pid)
        {
            m_reaped = true;
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return false;
        }
        return true;
    }
    // Exit code (128 + signal) once it ended, -1 when still running after timeout_ms.
    int wait(int timeout_ms = 10000)
    {
        for (int i = 0; i < plat::test::scaledTimeout(timeout_ms) / 5 && running(); ++i)
            usleep(5000);
        return m_reaped ? m_status : -1;
    }
    // SIGKILL and the wait for its end.
    void killAndWait()
    {
        if (running())
            ::kill(m_pid, SIGKILL);
        wait();
    }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
};

// Waits until get() holds text n times: whether it did within timeout_ms.
template <class F> bool waitForText(F get, const std::string& text, int n = 1, int timeout_ms = 10000)
{
    for (int i = 0; i <= plat::test::scaledTimeout(timeout_ms) / 5; ++i)
    {
        const std::string s = get();
        int found = 0;
        for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + text.size()))
            ++found;
        if (found >= n)
            return true;
        usleep(5000);
    }
    return false;
}

// Runs argv (argv[0] a path) to its end, as ToolProcess starts it.
inline ToolRun runTool(const std::string& dir, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, int timeout_ms = 10000)
{
    ToolRun r;
    {
        ToolProcess p(dir, argv, env);
        if (p.pid() <= 0)
            return r;
        r.status = p.wait(timeout_ms);
    }
    r.out = readFile(dir + "/out.txt");
    r.err = readFile(dir + "/err.txt");
    return r;
}

} // namespace toolstest
