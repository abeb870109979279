// Helpers of the tests that run someip_conformd, someip_finderd and
// someip-etsprobe as processes.
#pragma once

#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace conformd_test
{

const char* const kConformdProgram = "someip_conformd";

// The exit status of a process ended by SIGTERM.
inline int stopped(plat::test::Process& p)
{
    EXPECT_TRUE(p.kill(SIGTERM));
    const int status = p.wait(plat::test::scaledTimeout(10000));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines a program prints before "Config loaded", and that one.
inline std::vector<std::string> startLines(plat::test::Process& p)
{
    std::vector<std::string> lines;
    std::string line;
    while (p.readLine(line, plat::test::scaledTimeout(10000)))
    {
        lines.push_back(line);
        if (line.rfind("Config loaded", 0) == 0)
            break;
    }
    return lines;
}

// True once the discovery daemon of host takes local connections (its
// port of the local protocol, 56790 in the tests' files).
inline bool daemonListens(const SomeIP::test::NetLab& lab, int host)
{
    SomeIP::test::NetLab::Inside in(lab, host);
    if (!in.ok())
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (std::chrono::steady_clock::now() < until)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(56790);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// How many system-log lines of process pid contain text (or end with it:
// a statement with nothing behind it).
inline size_t countSlog(const plat::test::World& world, pid_t pid, const std::string& text, bool ending = false)
{
    size_t n = 0;
    for (const auto& r : world.slog("local"))
    {
        const std::string& l = r.text;
        n += r.pid == pid &&
             (ending ? l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0
                     : l.find(text) != std::string::npos);
    }
    return n;
}

// Waits until process pid has logged text at least atLeast times.
inline bool waitSlog(const plat::test::World& world, pid_t pid, const std::string& text, size_t atLeast = 1,
                     bool ending = false)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
    while (std::chrono::steady_clock::now() < until)
    {
        if (countSlog(world, pid, text, ending) >= atLeast)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace conformd_test
