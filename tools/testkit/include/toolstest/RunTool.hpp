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

// Runs argv (argv[0] a path) with this process's environment (the entered
// world's) plus env, in dir's files out.txt and err.txt.
inline ToolRun runTool(const std::string& dir, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, int timeout_ms = 10000)
{
    std::vector<char*> cargv;
    std::vector<std::string> args(argv);
    for (auto& a : args)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& e : envs)
        cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ToolRun r;
    const int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int st = 0;
    bool ended = false;
    for (int i = 0; i < plat::test::scaledTimeout(timeout_ms) / 5; ++i)
    {
        if (waitpid(pid, &st, WNOHANG) == pid)
        {
            ended = true;
            break;
        }
        usleep(5000);
    }
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    else
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

} // namespace toolstest
