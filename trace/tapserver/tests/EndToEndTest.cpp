// Traced processes linking libtapclient, the host with the library, and the
// PC tool, each a real process in a fresh world.
#include "HostProcess.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include <string>

namespace
{
std::string field(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key + "=");
    if (at == std::string::npos)
    {
        return "";
    }
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

using ProcessPtr = std::unique_ptr<plat::test::Process>;

// tapserverd on a free port and tapview connected to it, past its hello.
bool startHostAndTool(plat::test::World& world, const std::vector<std::string>& env, ProcessPtr& server,
                      ProcessPtr& view)
{
    server = world.spawn("local", {plat::test::World::binary("tapserverd"), "-p", "0"}, env);
    std::string line;
    if (!server->expect("port ", &line) || !server->expect("ready"))
    {
        return false;
    }
    view = world.spawn("local", {plat::test::World::binary("tapview"), "-p", line.substr(5)});
    return view->expect("connected") && view->expect("hello-reply");
}

// Asks app for its levels until a line starts with want and also holds
// alsoHas (5 s at most); the last line goes to *line.
bool waitForLevels(plat::test::Process& app, const std::string& want, const std::string& alsoHas, std::string* line)
{
    for (int i = 0; i < 50; ++i)
    {
        if (!app.writeLine("levels") || !app.expect("levels ", line))
        {
            return false;
        }
        if (line->compare(0, want.size(), want) == 0 && line->find(alsoHas, want.size()) != std::string::npos)
        {
            return true;
        }
        usleep(100 * 1000);
    }
    return false;
}
} // namespace

TEST(TraceEndToEnd, ProcessesRegisterTraceAndFollowTheTool)
{
    plat::test::World world;
    ProcessPtr server, view;
    ASSERT_TRUE(startHostAndTool(world, {"ZY_TEST_PDEATHSIG=1"}, server, view));
    std::string line;

    std::map<std::string, ProcessPtr> apps;
    for (const char* name : {"alpha", "beta"})
    {
        apps[name] = world.spawn("local", {"tapclient_app", name});
        ASSERT_TRUE(apps[name]->expect("started"));
    }
    // Each registers and answers the request for its information.
    std::map<std::string, std::string> pidOf;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(view->expect("process ", &line));
        pidOf[field(line, "name")] = field(line, "pid");
    }
    ASSERT_EQ(std::to_string(apps["alpha"]->pid()), pidOf["alpha"]);
    ASSERT_EQ(std::to_string(apps["beta"]->pid()), pidOf["beta"]);

    // The scope list of alpha names the index of its scope app_one.
    const std::string alpha = pidOf["alpha"];
    ASSERT_TRUE(view->writeLine("server 3 " + alpha));
    std::string index;
    while (index.empty() && view->expect("scope pid=" + alpha, &line))
    {
        if (field(line, "name") == "app_one")
        {
            index = field(line, "index");
        }
    }
    ASSERT_FALSE(index.empty());

    // Switching the scope from the tool takes effect in the process.
    ASSERT_TRUE(view->writeLine("server 6 " + alpha)); // silent off
    ASSERT_TRUE(view->writeLine("scope " + alpha + " " + index + " 255"));
    ASSERT_TRUE(waitForLevels(*apps["alpha"], "levels ff", "", &line)) << line;
    ASSERT_TRUE(apps["alpha"]->writeLine("err hello from alpha"));
    ASSERT_TRUE(view->expect("text pid=" + alpha, &line));
    EXPECT_NE(std::string::npos, line.find("hello from alpha")) << line;

    // A remote debug command of alpha, called from the tool.
    ASSERT_TRUE(view->writeLine("server 9"));
    std::string callback;
    while (callback.empty() && view->expect("callback pid=" + alpha, &line))
    {
        if (field(line, "name") == "app_sum")
        {
            callback = field(line, "index");
        }
    }
    ASSERT_FALSE(callback.empty());
    ASSERT_TRUE(view->writeLine("call " + alpha + " " + callback + " 7"));
    ASSERT_TRUE(view->expect("result pid=" + alpha + " callback=" + callback, &line));
    EXPECT_EQ("7", field(line, "value")) << line;

    // beta: all its scopes at once, by a range, then its record arrives too.
    const std::string beta = pidOf["beta"];
    ASSERT_TRUE(view->writeLine("server 6 " + beta));
    ASSERT_TRUE(view->writeLine("scopes " + beta + " 0 10 255"));
    ASSERT_TRUE(waitForLevels(*apps["beta"], "levels ff", " ff 01 00", &line)) << line;
    ASSERT_TRUE(apps["beta"]->writeLine("err hello from beta"));
    ASSERT_TRUE(view->expect("text pid=" + beta, &line));
    EXPECT_NE(std::string::npos, line.find("hello from beta")) << line;

    // Killing a traced process unregisters it.
    apps["beta"]->kill(SIGKILL);
    apps["beta"]->wait(5000);
    EXPECT_TRUE(view->expect("unregister pid=" + beta));

    // The count of registered processes follows.
    ASSERT_TRUE(view->writeLine("server 1"));
    EXPECT_TRUE(view->expect("reply processes=1"));
    ASSERT_TRUE(view->writeLine("server 7"));
    EXPECT_TRUE(view->expect("reply version=784 1.9.2"));
}

// tapserverd killed and started again under a traced program: the program
// registers at the new server, and what it traced meanwhile is counted in
// the loss record that comes before its later records.
TEST(TraceEndToEnd, AProgramRegistersAgainWithARestartedServer)
{
    plat::test::World world;
    const std::string settings = world.dir() + "/gamma.tp";
    {
        FILE* f = fopen(settings.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("ZyTracePersistence 1.1.0\napp_one ff 01\n", f);
        fclose(f);
    }
    ProcessPtr server, view;
    ASSERT_TRUE(startHostAndTool(world, {"ZY_TEST_PDEATHSIG=1"}, server, view));
    auto app = world.spawn("local", {"tapclient_app", "gamma", "--tp=" + settings});
    ASSERT_TRUE(app->expect("started"));
    const std::string pid = std::to_string(app->pid());
    std::string line;
    ASSERT_TRUE(view->expect("process pid=" + pid));
    ASSERT_TRUE(app->writeLine("err before"));
    ASSERT_TRUE(view->expect("text pid=" + pid, &line));
    EXPECT_NE(std::string::npos, line.find("before")) << line;

    ASSERT_TRUE(server->kill(SIGKILL));
    ASSERT_NE(-1, server->wait());
    for (const char* text : {"err during 1", "err during 2", "err during 3", "status"})
    {
        ASSERT_TRUE(app->writeLine(text));
    }
    ASSERT_TRUE(app->expect("status", &line));
    EXPECT_EQ("status connected=0 queued=0", line);

    // The loss is reported as soon as the program is registered again: it
    // may come before the tool's hello is answered.
    auto server2 = world.spawn("local", {plat::test::World::binary("tapserverd"), "-p", "0"}, {"ZY_TEST_PDEATHSIG=1"});
    ASSERT_TRUE(server2->expect("port ", &line));
    ASSERT_TRUE(server2->expect("ready"));
    auto view2 = world.spawn("local", {plat::test::World::binary("tapview"), "-p", line.substr(5)});
    ASSERT_TRUE(view2->expect("text pid=" + pid, &line, 15000)) << "the program never registered again";
    // The three records at least; a reply the program wrote to the killed
    // server just before it noticed the loss counts too.
    std::size_t const at = line.find(" trace messages lost!");
    ASSERT_NE(std::string::npos, at) << line;
    std::size_t const from = line.rfind(' ', at - 1) + 1;
    EXPECT_LE(3, std::stoi(line.substr(from, at - from))) << line;
    ASSERT_TRUE(app->writeLine("err after"));
    ASSERT_TRUE(view2->expect("text pid=" + pid, &line));
    EXPECT_NE(std::string::npos, line.find("after")) << line;
}

TEST(TraceEndToEnd, ABadToolLeavesNothingForTheNextTool)
{
    plat::test::World world;
    int port = 0;
    auto server = startHost(world, {"ZY_TEST_PDEATHSIG=1"}, &port);
    ASSERT_TRUE(server);
    {
        // A frame start announcing 4000 payload bytes, then gone.
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin));
        const unsigned char half[] = {0x80, 0x0F, 0xA0, 0x00, 0x00, 0x00};
        ASSERT_EQ(static_cast<ssize_t>(sizeof half), send(s, half, sizeof half, MSG_NOSIGNAL));
        // The host closes its end once it has read all of it.
        shutdown(s, SHUT_WR);
        timeval tv{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte = 0;
        EXPECT_EQ(0, recv(s, &byte, 1, 0));
        close(s);
    }
    auto view = world.spawn("local", {plat::test::World::binary("tapview"), "-p", std::to_string(port)});
    EXPECT_TRUE(view->expect("connected"));
    EXPECT_TRUE(view->expect("hello-reply"));
}

TEST(TraceEndToEnd, FramesIntoAFile)
{
    plat::test::World world;
    const std::string file = world.dir() + "/frames.bin";
    auto server = world.spawn("local", {plat::test::World::binary("tapserverd"), "-o", file}, {"ZY_TEST_PDEATHSIG=1"});
    ASSERT_TRUE(server->expect("ready"));
    auto app = world.spawn("local", {"tapclient_app", "filed"});
    ASSERT_TRUE(app->expect("started"));
    // The registration record lands in the file as a frame.
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i)
    {
        usleep(100 * 1000);
        FILE* f = fopen(file.c_str(), "rb");
        ASSERT_NE(nullptr, f);
        unsigned char buf[4096];
        const size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        for (size_t at = 0; at + 13 <= n; ++at)
        {
            const unsigned pid = static_cast<unsigned>(app->pid());
            if (buf[at] == 0x80 && buf[at + 1] == 0 && buf[at + 2] == 10 && buf[at + 3] == 22 && buf[at + 4] == 0 &&
                (buf[at + 7] | buf[at + 8] << 8 | buf[at + 9] << 16 | static_cast<unsigned>(buf[at + 10]) << 24) == pid)
            {
                seen = true;
            }
        }
    }
    EXPECT_TRUE(seen);
}

TEST(TraceEndToEnd, ProgramsRefuseBadOptions)
{
    plat::test::World world;
    struct Case
    {
        const char* program;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"tapserverd", {"-h"}, 0},  {"tapserverd", {"-x"}, 2},   {"tapserverd", {"-p", "70000"}, 2},
        {"tapview", {"--help"}, 0}, {"tapview", {"-p", "0"}, 2}, {"tapview", {"-z"}, 2},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> argv = {plat::test::World::binary(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = world.spawn("local", argv);
        // Generous: a sanitizer build on a loaded machine starts slowly.
        const int status = p->wait(60000);
        ASSERT_TRUE(WIFEXITED(status)) << c.program << " " << c.args[0];
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << c.program << " " << c.args[0];
    }
}

// The viewer on its own: help, refused commands, a new process shown with
// its scope names and identification without a command of the user.
TEST(TraceEndToEnd, ViewerExplainsItselfAndShowsNewProcesses)
{
    plat::test::World world;
    ProcessPtr server, view;
    ASSERT_TRUE(startHostAndTool(world, {"ZY_TEST_PDEATHSIG=1"}, server, view));
    std::string line;
    ASSERT_TRUE(view->writeLine("help"));
    ASSERT_TRUE(view->expect("commands:"));
    std::string commands;
    while (view->readLine(line) && line.compare(0, 11, "level bits:") != 0)
    {
        // "  <command> <arguments>   <what>"; continuation lines start wider
        if (line.compare(0, 2, "  ") == 0 && line[2] != ' ')
        {
            commands += line.substr(2, line.find(' ', 2) - 2) + ";";
        }
    }
    for (const char* c : {"scope", "scopes", "media", "medias", "call", "server", "store", "ping", "help", "quit"})
    {
        EXPECT_NE(std::string::npos, commands.find(std::string(c) + ";")) << c << " in " << commands;
    }
    EXPECT_EQ("level bits: 0x02 error 0x04 enter 0x08 exit 0x20 warning 0x40 message", line);

    ASSERT_TRUE(view->writeLine("scope 999999 1 2"));
    EXPECT_TRUE(view->expect("error unknown process 999999"));

    auto app = world.spawn("local", {"tapclient_app", "gamma", "--sid=unit-7"});
    ASSERT_TRUE(app->expect("started"));
    const std::string pid = std::to_string(app->pid());
    ASSERT_TRUE(view->expect("process pid=" + pid));
    ASSERT_TRUE(view->expect("sid pid=" + pid + " unit-7"));
    ASSERT_TRUE(view->writeLine("call " + pid + " 77"));
    EXPECT_TRUE(view->expect("error unknown callback 77 of process " + pid));
    ASSERT_TRUE(view->writeLine("scopes " + pid + " 0 10 255"));
    ASSERT_TRUE(waitForLevels(*app, "levels ff", "", &line)) << line;
    ASSERT_TRUE(app->writeLine("err named"));
    ASSERT_TRUE(view->expect("text pid=" + pid, &line));
    EXPECT_NE(std::string::npos, line.find(" app_one error: named")) << line;
}

// A stop right after start used to leave a dispatch thread blocked for good.
TEST(TraceEndToEnd, HostStopsWithinTwoSecondsOfSigterm)
{
    plat::test::World world;
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        auto server = world.spawn("local", {plat::test::World::binary("tapserverd"), "-p", "0"});
        ASSERT_TRUE(server->expect("ready")) << "cycle " << cycle;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(server->kill(SIGTERM));
        const int status = server->wait(5000);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(WIFEXITED(status)) << "cycle " << cycle;
        EXPECT_EQ(0, WEXITSTATUS(status));
        ASSERT_LT(took, std::chrono::seconds(2)) << "cycle " << cycle;
    }
}

TEST(TraceEndToEnd, VolumeLimitOfAProcessGroup)
{
    plat::test::World world;
    world.writeFile("local", "limits", "apps:3:unlimited:tapclient_app\n");
    const std::string limits = world.nodeDir("local") + "/limits";
    ProcessPtr server, view;
    ASSERT_TRUE(startHostAndTool(world, {"ZY_TEST_PDEATHSIG=1", "LIBTAPSERVER_CONFIG=limits=" + limits}, server, view));
    std::string line;
    auto app = world.spawn("local", {"tapclient_app", "limited"});
    ASSERT_TRUE(app->expect("started"));
    const std::string pid = std::to_string(app->pid());
    ASSERT_TRUE(view->expect("process pid=" + pid));
    ASSERT_TRUE(view->writeLine("server 6 " + pid));
    ASSERT_TRUE(view->writeLine("scopes " + pid + " 0 10 255"));
    ASSERT_TRUE(waitForLevels(*app, "levels ff", "", &line)) << line;
    ASSERT_TRUE(app->writeLine("err warm-up")); // the scope's announcement goes out now
    // Written means counted: the host limits a record before it answers the
    // write. The window (one second) then passes over them.
    bool written = false;
    for (int i = 0; i < 50 && !written; ++i)
    {
        ASSERT_TRUE(app->writeLine("status"));
        ASSERT_TRUE(app->expect("status ", &line));
        written = line == "status connected=1 queued=0";
        if (!written)
        {
            usleep(100 * 1000);
        }
    }
    ASSERT_TRUE(written) << line;
    usleep(1200 * 1000); // a fresh window
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE(app->writeLine("err burst " + std::to_string(i)));
    }
    // A marker that comes while the burst still fills the window is
    // dropped as well: sent again until one is shown.
    int burst = 0;
    bool marker = false;
    for (int attempt = 0; attempt < 10 && !marker; ++attempt)
    {
        ASSERT_TRUE(app->writeLine("err marker"));
        while (!marker && view->readLine(line, 1500))
        {
            burst += line.find(" burst ") != std::string::npos;
            marker = line.find(" marker") != std::string::npos;
        }
    }
    EXPECT_TRUE(marker);
    EXPECT_EQ(3, burst);
}
