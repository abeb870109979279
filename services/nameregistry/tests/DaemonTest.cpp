// The nameregistry program in a world, with test clients as real processes.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using plat::test::Process;
using plat::test::World;

const char* const kPath = "/srv/nameregistry";

class DaemonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
    }

    std::unique_ptr<Process> startDaemon(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {World::binary("nameregistry"), "-d", "-p", kPath};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::unique_ptr<Process> p = world.spawn("local", argv);
        for (int i = 0; i < 200; ++i)
        {
            const int fd = plat_open(kPath, O_RDONLY);
            if (fd >= 0)
            {
                plat_close(fd);
                return p;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "nameregistry did not serve " << kPath;
        return p;
    }

    std::unique_ptr<Process> client()
    {
        std::unique_ptr<Process> p = world.spawn("local", {"nameregistry_client"});
        std::string line;
        EXPECT_TRUE(p->expect("ready", &line));
        EXPECT_TRUE(ask(*p, std::string("open ") + kPath, "ok"));
        return p;
    }

    // Sends a command and expects an answer starting with prefix.
    static bool ask(Process& p, const std::string& cmd, const std::string& prefix, std::string* line = nullptr)
    {
        std::string got;
        if (!p.writeLine(cmd) || !p.readLine(got))
            return false;
        if (line)
            *line = got;
        EXPECT_EQ(0u, got.find(prefix)) << cmd << " -> " << got;
        return got.find(prefix) == 0;
    }

    std::string status()
    {
        const int fd = plat_open(kPath, O_RDONLY);
        EXPECT_GE(fd, 0);
        std::string all;
        char buf[100]; // small reads: the report comes in pieces
        ssize_t n;
        while ((n = plat_read(fd, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<std::size_t>(n));
        plat_close(fd);
        return all;
    }

    bool slogHas(const std::string& text)
    {
        for (const plat::test::SlogRecord& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    World world;
};

TEST_F(DaemonTest, ServesItsPathAndASecondInstanceFails)
{
    std::unique_ptr<Process> first = startDaemon();
    std::unique_ptr<Process> second = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kPath});
    const int st = second->wait(10000);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(EEXIST, WEXITSTATUS(st));
    EXPECT_TRUE(slogHas("ERR: error starting nameregistry: /srv/nameregistry already exists"));
    EXPECT_TRUE(first->running());

    const std::string a = status(), b = status();
    EXPECT_EQ(0u, a.find("nameregistry master\n"));
    EXPECT_EQ(a, b); // every read to the end gives a whole fresh report

    ASSERT_TRUE(first->kill(SIGTERM));
    const int end = first->wait(10000);
    ASSERT_TRUE(WIFEXITED(end));
    EXPECT_EQ(0, WEXITSTATUS(end));
    EXPECT_LT(plat_open(kPath, O_RDONLY), 0);
}

TEST_F(DaemonTest, RegisterAttachAndNotificationsBetweenProcesses)
{
    std::unique_ptr<Process> daemon = startDaemon();
    std::unique_ptr<Process> waiter = client(), server = client(), user = client(), watcher = client();

    ASSERT_TRUE(ask(*waiter, "notify-available svc.Radio 1 0 5 55", "notification "));
    ASSERT_TRUE(ask(*server, "register svc.Radio 1 2", "registered 500001 1000"));
    ASSERT_TRUE(ask(*waiter, "pulse 5000", "pulse 5 55"));

    std::string line;
    ASSERT_TRUE(ask(*user, "attach svc.Radio 1 1", "attached 100001 1000 server 500001 1000 pid ", &line));
    EXPECT_NE(std::string::npos, line.find("pid " + std::to_string(server->pid()) + " "));
    ASSERT_TRUE(ask(*user, "attach svc.Radio 2 0", "result 0 2")); // FNDUnknownInterface
    // Codes outside the command set, and the size rules, as a client sees them.
    ASSERT_TRUE(ask(*user, "raw C0040528 4", "result " + std::to_string(ENOSYS) + " 0"));
    ASSERT_TRUE(ask(*user, "raw C1080502 263", "result 0 12"));
    ASSERT_TRUE(ask(*user, "raw C1040508 260", "result " + std::to_string(EINVAL) + " 0"));

    const std::string report = status();
    EXPECT_NE(std::string::npos, report.find("\nConnected Servers:\n")) << report;
    EXPECT_NE(std::string::npos, report.find(std::to_string(server->pid()) + "  nameregistry_cl  <1000.500001>  "
                                                                             "svc.Radio 1.2\n"))
        << report;
    EXPECT_NE(std::string::npos, report.find("<1000.100001> <1000.500001>   svc.Radio 1.2\n")) << report;

    ASSERT_TRUE(ask(*watcher, "notify-detach 100001 1000 7 77", "notification "));
    ASSERT_TRUE(ask(*watcher, "notify-disconnect 500001 1000 6 66", "notification "));

    user->kill(SIGKILL);
    user->wait();
    ASSERT_TRUE(ask(*watcher, "pulse 5000", "pulse 7 77"));
    server->kill(SIGKILL);
    server->wait();
    ASSERT_TRUE(ask(*watcher, "pulse 5000", "pulse 6 66"));

    const std::string after = status();
    EXPECT_EQ(std::string::npos, after.find("Connected Servers")) << after;
    EXPECT_NE(std::string::npos, after.find("   Servers: 0|1 , cached : 0\n   Clients: 0|1\n")) << after;
}

TEST_F(DaemonTest, AProcessWithAThousandInterfacesLeavesNoneBehind)
{
    std::unique_ptr<Process> daemon = startDaemon();
    std::unique_ptr<Process> many = client(), other = client(), watcher = client();
    ASSERT_TRUE(ask(*other, "register svc.Other 1 0", "registered "));
    for (int batch = 0; batch < 10; ++batch)
        ASSERT_TRUE(ask(*many, "register-many svc.M" + std::to_string(batch) + "x 100", "registered-many 100"));
    std::string line;
    ASSERT_TRUE(ask(*watcher, "attach svc.M9x99 1 0", "attached ", &line));
    // "attached <client> <registry> server <index> <registry> ...": watch the last one's disconnect.
    const std::size_t at = line.find(" server ");
    ASSERT_NE(std::string::npos, at) << line;
    ASSERT_TRUE(ask(*watcher, "notify-disconnect " + line.substr(at + 8, line.find(" pid") - at - 8) + " 6 66",
                    "notification "));

    many->kill(SIGKILL);
    many->wait();
    ASSERT_TRUE(ask(*watcher, "pulse 5000", "pulse 6 66"));
    const std::string after = status();
    EXPECT_NE(std::string::npos, after.find("   Servers: 1|1001 , cached : 0\n")) << after;
    // Every name is free again, and the other process's interface is kept.
    ASSERT_TRUE(ask(*watcher, "register-many svc.M5x 100", "registered-many 100"));
    ASSERT_TRUE(ask(*watcher, "attach svc.Other 1 0", "attached "));
}

TEST_F(DaemonTest, RuntimeCommandsWrittenToThePath)
{
    std::unique_ptr<Process> daemon = startDaemon();
    std::unique_ptr<Process> c = client();
    ASSERT_TRUE(ask(*c, "write verbose=3", "written 9"));
    ASSERT_TRUE(ask(*c, "write connect=pooled", "written 14"));
    ASSERT_TRUE(ask(*c, "write connect=xyz", "error " + std::to_string(ENOSYS)));
    ASSERT_TRUE(ask(*c, "write hello", "error " + std::to_string(ENOSYS)));
    ASSERT_TRUE(ask(*c, "write " + std::string(63, 'v'), "error " + std::to_string(EINVAL)));
    EXPECT_TRUE(slogHas("MSG: SETTING VERBOSE LEVEL TO 3"));
    EXPECT_TRUE(slogHas("MSG: SETTING NOTIFICATION CONNECT TO 'pooled'"));

    ASSERT_TRUE(ask(*c, "write shutdown", "written 8"));
    const int st = daemon->wait(10000);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

TEST_F(DaemonTest, ConfigurationFileTables)
{
    const std::string cfg = world.dir() + "/nameregistry.cfg";
    std::ofstream(cfg) << "[IPC_CHANNELS]\n40-41\n[LOCAL]\n*.Sound\n";
    std::unique_ptr<Process> daemon = startDaemon({"-f", cfg});
    std::unique_ptr<Process> c = client(), server = client();
    ASSERT_TRUE(ask(*c, "ipc-channel", "channel 41"));
    ASSERT_TRUE(ask(*c, "ipc-channel", "channel 40"));
    ASSERT_TRUE(ask(*c, "ipc-channel", "result 0 13"));
    ASSERT_TRUE(ask(*server, "register front.Sound 1 0", "registered"));
    EXPECT_NE(std::string::npos, status().find("front.Sound 1.0 [LOCAL]\n"));
    ASSERT_TRUE(ask(*c, "close", "closed"));
    ASSERT_TRUE(ask(*server, "ipc-channel", "channel 41")); // returned with the closed connection
}

TEST_F(DaemonTest, LogsToTheKernelTraceWithAnEventCode)
{
    world.enableKtrace("local");
    std::unique_ptr<Process> daemon = startDaemon({"-k", "77", "-v"});
    daemon->kill(SIGTERM);
    daemon->wait(10000);
    bool found = false;
    for (const plat::test::KtraceRecord& r : world.ktrace("local"))
        found = found || (r.event == 77 && r.payload.find("MSG: nameregistry master started") != std::string::npos);
    EXPECT_TRUE(found);
    EXPECT_FALSE(slogHas("nameregistry master started")); // not to the system log as well
}

TEST_F(DaemonTest, CommandLineErrors)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"-i", "0"}, 255}, {{"-z"}, 255}, {{"-h"}, 0}, {{"--help"}, 0}, {{"-T", "x"}, 255}};
    for (const Case& c : cases)
    {
        std::vector<std::string> argv = {World::binary("nameregistry"), "-d", "-p", "/srv/nrtest"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::unique_ptr<Process> p = world.spawn("local", argv);
        if (c.status == 0)
        {
            EXPECT_TRUE(p->expect("usage: nameregistry")) << c.args[0];
        }
        const int st = p->wait(10000);
        ASSERT_TRUE(WIFEXITED(st)) << c.args[0];
        EXPECT_EQ(c.status, WEXITSTATUS(st)) << c.args[0];
    }
    EXPECT_TRUE(slogHas("ERR: Invalid nameregistry identifier: 0, must be >= 1"));
    EXPECT_TRUE(slogHas("ERR: Improper Usage"));
}

TEST(DaemonTwoNodes, ClientOnAnotherNode)
{
    World world("node a 1\nnode b 2\nlink a b\n");
    world.enter("a");
    std::unique_ptr<Process> daemon = world.spawn("a", {World::binary("nameregistry"), "-d", "-p", kPath});
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i)
    {
        const int fd = plat_open(kPath, O_RDONLY);
        up = fd >= 0;
        if (up)
            plat_close(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up);

    auto start = [&](const std::string& node, const std::string& path)
    {
        std::unique_ptr<Process> p = world.spawn(node, {"nameregistry_client"});
        EXPECT_TRUE(p->expect("ready"));
        p->writeLine("open " + path);
        std::string line;
        EXPECT_TRUE(p->readLine(line));
        EXPECT_EQ("ok", line);
        return p;
    };
    auto ask = [](Process& p, const std::string& cmd)
    {
        std::string line;
        p.writeLine(cmd);
        p.readLine(line);
        return line;
    };
    std::unique_ptr<Process> remote = start("b", std::string("/net/a") + kPath);
    std::unique_ptr<Process> server = start("a", kPath);

    // Servers register on their own node only.
    EXPECT_EQ("result 22 0", ask(*remote, "register far.If 1 0"));
    EXPECT_EQ(0u, ask(*remote, "notify-available near.If 1 0 9 99").find("notification "));
    EXPECT_EQ("registered 500001 1000", ask(*server, "register near.If 1 0"));
    // The pulse to the other node leaves through the remote notification thread.
    EXPECT_EQ("pulse 9 99", ask(*remote, "pulse 5000"));
    EXPECT_EQ(0u, ask(*remote, "attach near.If 1 0").find("attached 100001 1000 server 500001 1000 pid "));
}
} // namespace
