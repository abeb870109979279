// What the tool's tests share: the program run in a world, and its texts
// with the parts that change from run to run (source lines, elapsed time)
// made fixed.
#pragma once

#include <toolstest/RunTool.hpp>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace dgctest
{

inline std::vector<std::string> toolArgv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{plat::test::World::binary("diskguardctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A folder of its own for each run's out.txt and err.txt, so that runs
// beside each other keep their texts.
inline std::string runDir(plat::test::World& world)
{
    static unsigned n = 0;
    std::string const dir = world.dir() + "/run" + std::to_string(++n);
    mkdir(dir.c_str(), 0755);
    return dir;
}

inline toolstest::ToolRun runTool(plat::test::World& world, const std::vector<std::string>& args,
                                  int timeout_ms = 20000)
{
    return toolstest::runTool(runDir(world), toolArgv(args), {}, timeout_ms);
}

// The tool with its standard output on a pipe of one page, so that a test
// can hold it at its next line: fill() makes the pipe full, and the tool's
// thread that prints next waits until drain() reads.
class CPipedTool
{
public:
    CPipedTool(plat::test::World& world, const std::vector<std::string>& args) : m_err(runDir(world) + "/err.txt")
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        m_read = out[0];
        m_write = out[1];
        fcntl(m_write, F_SETPIPE_SZ, 4096);
        fcntl(m_read, F_SETFL, O_NONBLOCK);
        std::vector<std::string> argv = toolArgv(args);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, m_write, 1);
        posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~CPipedTool()
    {
        if (m_pid > 0 && !m_reaped)
        {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_read, m_write})
            if (fd >= 0)
                close(fd);
    }
    CPipedTool(const CPipedTool&) = delete;
    CPipedTool& operator=(const CPipedTool&) = delete;

    pid_t pid() const { return m_pid; }
    // Whatever it printed so far (reads the pipe empty).
    const std::string& drain()
    {
        char buf[4096];
        for (ssize_t n; (n = read(m_read, buf, sizeof buf)) > 0;)
            m_out.append(buf, size_t(n));
        return m_out;
    }
    // Fills the pipe through an open file of its own (the tool's writes stay
    // blocking); the filler is part of what drain() reads.
    bool fill()
    {
        int const fd = open(("/proc/self/fd/" + std::to_string(m_write)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        std::string const filler(4096, '.');
        while (write(fd, filler.data(), filler.size()) > 0 || errno == EINTR)
        {
        }
        bool const full = errno == EAGAIN;
        close(fd);
        return full;
    }
    // The exit code once it ended (reading all the while), -1 when it did not.
    int wait(int timeout_ms)
    {
        int status = 0;
        bool const ended = plat::test::waitUntil(
            [&]
            {
                drain();
                return waitpid(m_pid, &status, WNOHANG) == m_pid;
            },
            plat::test::scaledTimeout(timeout_ms));
        if (!ended)
            return -1;
        m_reaped = true;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const { return toolstest::readFile(m_err); }

private:
    std::string m_err, m_out;
    int m_read = -1, m_write = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// "line=N" for the source line of a fatal-error message, "+Ts" for the
// elapsed time of a monitor event.
inline std::string fixed(const std::string& text)
{
    static const std::regex line("line=[0-9]+");
    static const std::regex elapsed("\\+[0-9]{4,}s\\]");
    return std::regex_replace(std::regex_replace(text, line, "line=N"), elapsed, "+Ts]");
}

} // namespace dgctest
