// A PC tool that floods the host with requests and never reads its answers,
// against a real tapserverd: what one tool connection may hold is bounded,
// the next tool is answered, and a tool that reads keeps getting records.
#include "HostProcess.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using ProcessPtr = std::unique_ptr<plat::test::Process>;

// A tool frame: start byte, length, kind, value, body length, body, CRC.
std::vector<unsigned char> frame(unsigned char kind, const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> payload = {kind, 0, static_cast<unsigned char>(body.size() & 0xFF),
                                          static_cast<unsigned char>(body.size() >> 8)};
    payload.insert(payload.end(), body.begin(), body.end());
    unsigned crc = 0xFFFF;
    for (unsigned char b : payload)
    {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i)
        {
            crc = (crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF;
        }
    }
    std::vector<unsigned char> out = {0x80, static_cast<unsigned char>(payload.size() >> 8),
                                      static_cast<unsigned char>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(static_cast<unsigned char>(crc >> 8));
    out.push_back(static_cast<unsigned char>(crc & 0xFF));
    return out;
}

long rssKb(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr)
    {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f) != nullptr)
    {
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
        {
            break;
        }
    }
    fclose(f);
    return kb;
}

// The lowest descriptor number process pid has free: a limit of it lets
// the process open nothing more.
int lowestFreeDescriptor(pid_t pid)
{
    std::vector<bool> used;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()))
    {
        while (dirent* e = readdir(d))
        {
            if (e->d_name[0] != '.')
            {
                const size_t fd = static_cast<size_t>(atoi(e->d_name));
                used.resize(std::max(used.size(), fd + 1));
                used[fd] = true;
            }
        }
        closedir(d);
    }
    size_t free = 0;
    while (free < used.size() && used[free])
    {
        ++free;
    }
    return static_cast<int>(free);
}

// CPU time of a process so far, in clock ticks.
long cpuTicks(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
    {
        return -1;
    }
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    long utime = 0, stime = 0;
    const char* after = strrchr(buf, ')');
    if (after == nullptr ||
        sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
    {
        return -1;
    }
    return utime + stime;
}

} // namespace

TEST(TraceToolFlood, AToolThatNeverReadsIsBoundedAndTheNextToolIsAnswered)
{
    plat::test::World world;
    int port = 0;
    auto server = startHost(world, {"ZY_TEST_PDEATHSIG=1"}, &port);
    ASSERT_TRUE(server);
    std::string line;
    auto app = world.spawn("local", {"tapclient_app", "flooded"});
    ASSERT_TRUE(app->expect("started"));
    const unsigned pid = static_cast<unsigned>(app->pid());
    const long before = rssKb(server->pid());

    // A small receive window: what the host cannot send stays in the host.
    const int s = connectTo(port, 4096);
    ASSERT_GE(s, 0);
    std::vector<unsigned char> burst = frame(0, {0});
    // Callback calls without values and pings, each answered or passed on.
    const std::vector<unsigned char> call =
        frame(29, {static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
                   static_cast<unsigned char>(pid >> 16), static_cast<unsigned char>(pid >> 24), 3, 0, 9, 0, 100, 0, 0,
                   0, 0, 0, 0});
    const std::vector<unsigned char> ping = frame(3, {1, 2, 3, 4});
    for (int i = 0; i < 2000; ++i)
    {
        burst.insert(burst.end(), call.begin(), call.end());
        burst.insert(burst.end(), ping.begin(), ping.end());
    }
    fcntl(s, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    bool dropped = false;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (!dropped && sent < (64u << 20) && std::chrono::steady_clock::now() - last < std::chrono::seconds(5) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    {
        const ssize_t n = send(s, burst.data(), burst.size(), MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<size_t>(n);
            last = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN)
        {
            dropped = true;
            break;
        }
        pollfd p{s, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    close(s);
    const long after = rssKb(server->pid());
    // The tool's unread requests are capped (1 MiB) and so are the answers
    // waiting for it; the flood used to keep gigabytes.
    EXPECT_TRUE(dropped) << sent << " bytes sent";
    EXPECT_LT(after - before, 32 * 1024) << before << " -> " << after << " kB";

    // The next tool is answered and learns of the traced program (its
    // record may come before the hello's answer).
    auto view = world.spawn("local", {plat::test::World::binary("tapview"), "-p", std::to_string(port)});
    ASSERT_TRUE(view->expect("connected"));
    const std::string p = std::to_string(pid);
    bool answered = false;
    bool known = false;
    while (!(answered && known) && view->readLine(line))
    {
        answered = answered || line.compare(0, 11, "hello-reply") == 0;
        known = known || line.compare(0, 12 + p.size(), "process pid=" + p) == 0;
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(known);
    ASSERT_TRUE(view->writeLine("server 6 " + p));
    ASSERT_TRUE(view->writeLine("scopes " + p + " 0 10 255"));
    // The tool's commands reach the program (each level bit set), and
    // its record reaches the tool.
    bool set = false;
    for (int i = 0; i < 100 && !set; ++i)
    {
        ASSERT_TRUE(app->writeLine("levels"));
        ASSERT_TRUE(app->expect("levels ", &line));
        set = line.compare(0, 9, "levels ff") == 0;
        if (!set)
        {
            usleep(100 * 1000);
        }
    }
    ASSERT_TRUE(set) << line;
    ASSERT_TRUE(app->writeLine("err after the flood"));
    bool seen = false;
    while (!seen && view->expect("text pid=" + p, &line, 20000))
    {
        seen = line.find("after the flood") != std::string::npos;
    }
    EXPECT_TRUE(seen);
}

// The stall rule of every listener: a peer that connects and sends nothing,
// or half a frame, is closed within the bound; a tool past its hello may
// stay idle.
TEST(TraceToolFlood, IdleAndHalfFramePeersAreClosedWithinTheBound)
{
    plat::test::World world;
    int port = 0;
    auto server = startHost(world, {"ZY_TEST_PDEATHSIG=1", "ZY_NET_STALL_TIMEOUT_MS=500"}, &port);
    ASSERT_TRUE(server);
    std::string line;
    const std::vector<unsigned char> hello = frame(0, {0});
    const std::vector<unsigned char> half(hello.begin(), hello.begin() + 5);
    for (const std::vector<unsigned char>* sent : {static_cast<const std::vector<unsigned char>*>(nullptr), &half})
    {
        const int s = connectTo(port);
        ASSERT_GE(s, 0);
        if (sent != nullptr)
        {
            ASSERT_EQ(static_cast<ssize_t>(sent->size()), send(s, sent->data(), sent->size(), MSG_NOSIGNAL));
        }
        const auto start = std::chrono::steady_clock::now();
        timeval tv{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte = 0;
        EXPECT_EQ(0, recv(s, &byte, 1, 0)) << (sent != nullptr ? "half frame" : "idle");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        close(s);
    }
    // A tool that said hello stays, idle, past the bound.
    auto view = world.spawn("local", {plat::test::World::binary("tapview"), "-p", std::to_string(port)});
    ASSERT_TRUE(view->expect("connected"));
    ASSERT_TRUE(view->expect("hello-reply"));
    // Three bounds pass (a wait for nothing to happen).
    usleep(1500 * 1000);
    ASSERT_TRUE(view->writeLine("server 7"));
    EXPECT_TRUE(view->expect("reply version="));
}

// Descriptors exhausted while a tool is connected: the next tool waits in
// the backlog without the port spinning, and is served once the first goes.
TEST(TraceToolFlood, ThePortPausesAtTheDescriptorLimitAndAcceptsAgain)
{
    plat::test::World world;
    int port = 0;
    auto server = startHost(world, {"ZY_TEST_PDEATHSIG=1"}, &port);
    ASSERT_TRUE(server);
    std::string line;
    auto first = world.spawn("local", {plat::test::World::binary("tapview"), "-p", std::to_string(port)});
    ASSERT_TRUE(first->expect("connected"));
    ASSERT_TRUE(first->expect("hello-reply"));
    rlimit old{};
    ASSERT_EQ(0, prlimit(server->pid(), RLIMIT_NOFILE, nullptr, &old));
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor(server->pid()));
    ASSERT_EQ(0, prlimit(server->pid(), RLIMIT_NOFILE, &tight, nullptr));

    auto second = world.spawn("local", {plat::test::World::binary("tapview"), "-p", std::to_string(port)});
    ASSERT_TRUE(second->expect("connected")); // in the backlog
    const long before = cpuTicks(server->pid());
    // A spinning port would take the CPU for all of this second.
    EXPECT_FALSE(second->expect("hello-reply", nullptr, 1000));
    const long ticks = cpuTicks(server->pid()) - before;
    EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 4) << ticks << " ticks while paused";

    // The first tool goes: its descriptor serves the second.
    ASSERT_TRUE(first->writeLine("quit"));
    first->wait(5000);
    EXPECT_TRUE(second->expect("hello-reply"));
    ASSERT_EQ(0, prlimit(server->pid(), RLIMIT_NOFILE, &old, nullptr));
    EXPECT_TRUE(server->running());
}
