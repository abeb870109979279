// Registries on several nodes of a world: a slave reaches its master, makes
// its servers known there and passes attaches up.
#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace
{
using plat::test::Process;
using plat::test::World;

const char* const kPath = "/srv/nameregistry";
const char* const kTopology = "node a 1\nnode b 2\nnode c 3\nlink a b\nlink a c\n";

class TreeTest : public ::testing::Test
{
protected:
    TreeTest() : world(kTopology) {}

    void SetUp() override
    {
        world.enableSlog("a");
        world.enableSlog("b");
        world.enter("a");
    }

    std::unique_ptr<Process> registry(const std::string& node, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {World::binary("nameregistry"), "-d", "-p", kPath, "-v", "-v"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::unique_ptr<Process> p = world.spawn(node, argv);
        std::unique_ptr<Process> probe = world.spawn(node, {"nameregistry_client"});
        EXPECT_TRUE(probe->expect("ready"));
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i)
        {
            std::string line;
            probe->writeLine(std::string("open ") + kPath);
            up = probe->readLine(line) && line == "ok";
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(up) << "no registry on " << node;
        return p;
    }

    std::unique_ptr<Process> client(const std::string& node)
    {
        std::unique_ptr<Process> p = world.spawn(node, {"nameregistry_client"});
        EXPECT_TRUE(p->expect("ready"));
        EXPECT_EQ("ok", ask(*p, std::string("open ") + kPath));
        return p;
    }

    static std::string ask(Process& p, const std::string& cmd)
    {
        std::string line;
        if (!p.writeLine(cmd) || !p.readLine(line))
            return "<no answer>";
        return line;
    }

    static std::string status(Process& p)
    {
        std::string all, line;
        p.writeLine("status");
        while (p.readLine(line) && line != "end")
            all += line + "\n";
        return all;
    }

    // Repeats cmd until its answer starts with prefix (at most ms).
    static std::string askUntil(Process& p, const std::string& cmd, const std::string& prefix, int ms = 8000)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
        {
            got = ask(p, cmd);
            if (got.find(prefix) == 0)
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return got;
    }

    static bool statusUntil(Process& p, const std::string& text, int ms = 8000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
        {
            if (status(p).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    bool slogHas(const std::string& node, const std::string& text)
    {
        for (const plat::test::SlogRecord& r : world.slog(node))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // A configuration that forwards every name (tree mode forwards none
    // by default).
    std::string forwardAll()
    {
        const std::string path = world.dir() + "/forward.cfg";
        std::ofstream(path) << "[FORWARD]\n*\n";
        return path;
    }

    World world;
};

struct ModeCase
{
    const char* name;
    std::vector<std::string> masterArgs, slaveArgs;
    const char* slaveRegistry; // registry id of the slave's servers as the master answers them
};

TEST_F(TreeTest, SlaveServersReachTheMasterOverTheNetPath)
{
    const ModeCase cases[] = {
        {"plain", {}, {}, ""},
        {"tree", {"-i", "1000"}, {"-i", "2", "-f", forwardAll()}, " 2 pid "},
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Process> master = registry("a", c.masterArgs);
        std::vector<std::string> slaveArgs = c.slaveArgs;
        slaveArgs.push_back("-m");
        slaveArgs.push_back("/net/a/srv/nameregistry");
        std::unique_ptr<Process> slave = registry("b", slaveArgs);
        std::unique_ptr<Process> server = client("b"), slaveUser = client("b"), masterServer = client("a"),
                                 masterUser = client("a");
        ASSERT_TRUE(statusUntil(*slaveUser, "(CONNECTED)"));
        EXPECT_EQ(0u, ask(*server, "register svc.Tuner 1 0").find("registered 500001 "));

        const std::string got = askUntil(*masterUser, "attach svc.Tuner 1 0", "attached ");
        ASSERT_EQ(0u, got.find("attached ")) << got;
        EXPECT_NE(std::string::npos, got.find("pid " + std::to_string(server->pid()) + " ")) << got;
        EXPECT_NE(std::string::npos, got.find(c.slaveRegistry)) << got;

        if (std::string(c.name) == "plain")
        {
            // A server only the master knows is attached through it.
            ASSERT_EQ(0u, ask(*masterServer, "register svc.Radio 2 1").find("registered "));
            const std::string up = ask(*slaveUser, "attach svc.Radio 2 0");
            EXPECT_EQ(0u, up.find("attached ")) << up;
            EXPECT_NE(std::string::npos, up.find("pid " + std::to_string(masterServer->pid()) + " ")) << up;
            EXPECT_EQ("result 0 2", ask(*slaveUser, "attach svc.Nowhere 1 0")); // FNDUnknownInterface

            // The list at the slave is the master's, which holds the slave's
            // forwarded servers too.
            const std::string list = ask(*slaveUser, "list 10");
            EXPECT_EQ("list 2 svc.Radio svc.Tuner", list);

            // Server information from the master is cached at the slave,
            // and dropped when the server goes: no dead pid is handed out.
            std::unique_ptr<Process> nav = client("a");
            ASSERT_EQ(0u, ask(*nav, "register svc.Nav 1 0").find("registered "));
            const std::string info = ask(*slaveUser, "server-info svc.Nav 1 0");
            EXPECT_EQ(0u, info.find("info nd ")) << info;
            EXPECT_NE(std::string::npos, info.find("pid " + std::to_string(nav->pid()) + " ")) << info;
            EXPECT_EQ(info, ask(*slaveUser, "server-info svc.Nav 1 0"));
            nav->kill(SIGKILL);
            nav->wait(10000);
            EXPECT_EQ("result 0 2", askUntil(*slaveUser, "server-info svc.Nav 1 0", "result 0 2"));
        }

        // The link goes down by runtime command: the master forgets the
        // slave's servers; back up, they are registered again.
        EXPECT_EQ(0u, ask(*slaveUser, "write disconnect=m").find("written "));
        EXPECT_EQ("result 0 2", askUntil(*masterUser, "attach svc.Tuner 1 0", "result 0 2"));
        EXPECT_TRUE(statusUntil(*slaveUser, "(NOT CONNECTED)"));
        EXPECT_EQ(0u, ask(*slaveUser, "write reconnect=m").find("written "));
        EXPECT_EQ(0u, askUntil(*masterUser, "attach svc.Tuner 1 0", "attached ").find("attached "));

        // The master goes away and comes back.
        ASSERT_TRUE(master->kill(SIGTERM));
        master->wait(10000);
        EXPECT_TRUE(statusUntil(*slaveUser, "(NOT CONNECTED)"));
        master = registry("a", c.masterArgs);
        masterUser = client("a");
        EXPECT_EQ(0u, askUntil(*masterUser, "attach svc.Tuner 1 0", "attached ").find("attached "));
        EXPECT_TRUE(slogHas("b", "opened master: /net/a/srv/nameregistry"));
        EXPECT_TRUE(slogHas("b", "connection to master lost: /net/a/srv/nameregistry"));

        slave->kill(SIGTERM);
        master->kill(SIGTERM);
        slave->wait(10000);
        master->wait(10000);
    }
}

TEST_F(TreeTest, SlaveOverTheIpcDevice)
{
    plat::test::IpcDaemon ipcd(world, {"a", "b"});
    ASSERT_TRUE(ipcd.ready());
    std::unique_ptr<Process> master = registry("a", {"-x", "5"});
    std::unique_ptr<Process> slave = registry("b", {"-m", "ipc:5"});
    std::unique_ptr<Process> server = client("b"), user = client("a");
    ASSERT_TRUE(statusUntil(*server, "(CONNECTED)"));
    ASSERT_EQ(0u, ask(*server, "register svc.Phone 1 0").find("registered "));
    const std::string got = askUntil(*user, "attach svc.Phone 1 0", "attached ");
    ASSERT_EQ(0u, got.find("attached ")) << got;
    EXPECT_NE(std::string::npos, got.find("pid " + std::to_string(server->pid()) + " ")) << got;

    // The master's notifications come back on the device of port + 1: a
    // cached server's end reaches the slave.
    std::unique_ptr<Process> nav = client("a");
    ASSERT_EQ(0u, ask(*nav, "register svc.Nav 1 0").find("registered "));
    const std::string info = ask(*server, "server-info svc.Nav 1 0");
    EXPECT_NE(std::string::npos, info.find("pid " + std::to_string(nav->pid()) + " ")) << info;
    nav->kill(SIGKILL);
    nav->wait(10000);
    EXPECT_EQ("result 0 2", askUntil(*server, "server-info svc.Nav 1 0", "result 0 2"));
    // A restarted slave says hello with a new session: the old one's
    // servers are gone before the new one's arrive.
    slave->kill(SIGKILL);
    slave->wait(10000);
    slave = registry("b", {"-m", "ipc:5"});
    std::unique_ptr<Process> again = client("b");
    ASSERT_TRUE(statusUntil(*again, "(CONNECTED)"));
    EXPECT_EQ("result 0 2", askUntil(*user, "attach svc.Phone 1 0", "result 0 2"));
    ASSERT_EQ(0u, ask(*again, "register svc.Phone 1 0").find("registered "));
    EXPECT_EQ(0u, askUntil(*user, "attach svc.Phone 1 0", "attached ").find("attached "));
}

TEST_F(TreeTest, WaitingEntriesGoUpInBatchesOf32)
{
    std::unique_ptr<Process> slave = registry("b", {"-m", "/net/a/srv/nameregistry"});
    std::unique_ptr<Process> server = client("b");
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(0u, ask(*server, "register svc.Unit" + std::to_string(i) + " 1 0").find("registered "));
    EXPECT_TRUE(statusUntil(*server, "Jobs: 0|0"));

    std::unique_ptr<Process> master = registry("a");
    std::unique_ptr<Process> user = client("a");
    EXPECT_EQ(0u, askUntil(*user, "attach svc.Unit39 1 0", "attached ").find("attached "));
    EXPECT_EQ(0u, ask(*user, "attach svc.Unit0 1 0").find("attached "));
    EXPECT_TRUE(statusUntil(*server, "Jobs: 0|2")); // 32 + 8 records
}

} // namespace
