// Registries on several nodes of a world: a slave reaches its master, makes
// its servers known there and passes attaches up.
#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include "ClientProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using nrtest::ask;
using nrtest::askUntil;
using nrtest::statusUntil;
using plat::test::Process;
using plat::test::World;

const char* const kPath = "/srv/nameregistry";
const char* const kTopology = "node a 1\nnode b 2\nnode c 3\nlink a b\nlink a c\nlink b c\n";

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
    const char* firstServer;   // the slave's first ServerId (its node's second registry begins one run further)
};

TEST_F(TreeTest, SlaveServersReachTheMasterOverTheNetPath)
{
    const ModeCase cases[] = {
        {"plain", {}, {}, "", "registered 500001 "},
        {"tree", {"-i", "1000"}, {"-i", "2", "-f", forwardAll()}, " 2 pid ", "registered 1548577 "},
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
        EXPECT_EQ(0u, ask(*server, "register svc.Tuner 1 0").find(c.firstServer));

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
    // So does a server that the slave's client waits for.
    EXPECT_EQ(0u, ask(*server, "notify-available svc.Late 1 0 5 7").find("notification "));
    EXPECT_EQ(0u, ask(*server, "list 10").find("list "));
    std::unique_ptr<Process> late = client("a");
    ASSERT_EQ(0u, ask(*late, "register svc.Late 1 0").find("registered "));
    EXPECT_EQ("pulse 5 7", ask(*server, "pulse 8000"));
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

TEST_F(TreeTest, SlaveSendsAndTakesSegmentedMessagesOverTheIpcDevice)
{
    plat::test::IpcDaemon ipcd(world, {"a", "b"});
    ASSERT_TRUE(ipcd.ready());
    std::unique_ptr<Process> master = registry("a", {"-x", "5"});
    std::unique_ptr<Process> slave = registry("b", {"-m", "ipc:5"});
    std::unique_ptr<Process> server = client("b"), user = client("a");
    ASSERT_TRUE(statusUntil(*server, "(CONNECTED)"));
    // 40 interfaces: a registration job of 32 records (9480 bytes, three
    // segments) and one of 8.
    ASSERT_EQ("registered-many 40", ask(*server, "register-many svc.Unit 40"));
    const std::string got = askUntil(*user, "attach svc.Unit9 1 0", "attached ");
    EXPECT_EQ(0u, got.find("attached ")) << got;
    EXPECT_NE(std::string::npos, got.find("pid " + std::to_string(server->pid()) + " ")) << got;
    EXPECT_EQ(0u, askUntil(*user, "attach svc.Unit39 1 0", "attached ").find("attached "));
    // The master's list of them comes back to the slave in segments
    // (40 records of 260 bytes).
    const std::string list = ask(*server, "list 64");
    EXPECT_EQ(0u, list.find("list 40 svc.Unit0 svc.Unit1 svc.Unit10 ")) << list;
    EXPECT_NE(std::string::npos, list.find(" svc.Unit39 svc.Unit4 ")) << list;
    EXPECT_EQ(0u, ask(*server, "match 64 ^svc\\.Unit3").find("match 11 svc.Unit3 svc.Unit30 "));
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

// Modes in which a slave passes what it cannot answer to its master: a
// plain slave, and tree mode (caching) with every name forwarded.
struct TreeMode
{
    const char* name;
    std::vector<std::string> masterArgs, slaveArgs;
};

std::vector<TreeMode> treeModes(const std::string& forward)
{
    return {
        {"plain", {}, {}},
        {"tree", {"-i", "1000"}, {"-i", "2", "-f", forward}},
    };
}

std::vector<std::string> withMaster(std::vector<std::string> args)
{
    args.push_back("-m");
    args.push_back("/net/a/srv/nameregistry");
    return args;
}

// The word after key in an answer line, e.g. "nid" in "... nid 12".
std::string field(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(" " + key + " ");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

TEST_F(TreeTest, ServerAvailableNotificationsTravelThroughTheTree)
{
    world.enableSlog("c");
    for (const TreeMode& m : treeModes(forwardAll()))
    {
        SCOPED_TRACE(m.name);
        std::vector<std::string> otherArgs = m.slaveArgs;
        if (!otherArgs.empty())
            otherArgs[1] = "3";
        std::unique_ptr<Process> master = registry("a", m.masterArgs);
        std::unique_ptr<Process> slave = registry("b", withMaster(m.slaveArgs));
        std::unique_ptr<Process> other = registry("c", withMaster(otherArgs));
        std::unique_ptr<Process> waiter = client("b"), atMaster = client("a"), atOther = client("c");
        ASSERT_TRUE(statusUntil(*waiter, "(CONNECTED)"));
        ASSERT_TRUE(statusUntil(*atOther, "(CONNECTED)"));

        // A server that registers at the master, and one at another slave.
        EXPECT_EQ(0u, ask(*waiter, "notify-available svc.Late 1 0 5 7").find("notification "));
        EXPECT_EQ(0u, ask(*waiter, "notify-available svc.Far 2 0 5 8").find("notification "));
        EXPECT_TRUE(statusUntil(*waiter, "Jobs: 0|")); // the pools' requests went up
        ASSERT_EQ(0u, ask(*atMaster, "register svc.Late 1 2").find("registered "));
        EXPECT_EQ("pulse 5 7", ask(*waiter, "pulse 8000"));
        ASSERT_EQ(0u, ask(*atOther, "register svc.Far 2 0").find("registered "));
        EXPECT_EQ("pulse 5 8", ask(*waiter, "pulse 8000"));
        // Fired once: the notification is gone at the slave and its pool
        // too; caching mode keeps one pool per cached server to watch it.
        const bool tree = std::string(m.name) == "tree";
        EXPECT_TRUE(statusUntil(*waiter, "Server Connect: 0|"));
        EXPECT_TRUE(statusUntil(*waiter, tree ? "proxies: 2|" : "proxies: 0|"));

        // One set while the link is down goes up when the link returns.
        EXPECT_EQ(0u, ask(*waiter, "write disconnect=m").find("written "));
        EXPECT_TRUE(statusUntil(*waiter, "(NOT CONNECTED)"));
        EXPECT_EQ(0u, ask(*waiter, "notify-available svc.Later 1 0 5 9").find("notification "));
        EXPECT_EQ(0u, ask(*waiter, "write reconnect=m").find("written "));
        EXPECT_TRUE(statusUntil(*waiter, "proxies: 1|"));
        EXPECT_TRUE(statusUntil(*waiter, "(CONNECTED)"));
        std::unique_ptr<Process> late = client("a");
        EXPECT_TRUE(statusUntil(*atMaster, "Server Connect: 1|"));
        ASSERT_EQ(0u, ask(*late, "register svc.Later 1 0").find("registered "));
        EXPECT_EQ("pulse 5 9", ask(*waiter, "pulse 8000"));
        if (tree)
        {
            // Caching mode fetched the server's information on the way.
            const std::string info = ask(*waiter, "server-info svc.Later 1 0");
            EXPECT_NE(std::string::npos, info.find("pid " + std::to_string(late->pid()) + " ")) << info;
            EXPECT_TRUE(slogHas("b", "Retrieving DCMD_FND_GET_SERVER_INFORMATION_EXTENDED to master"));
        }
        // A notification that is cleared leaves no pool behind.
        const std::string id = ask(*waiter, "notify-available svc.Never 1 0 5 10").substr(13);
        EXPECT_TRUE(statusUntil(*waiter, tree ? "proxies: 2|" : "proxies: 1|"));
        EXPECT_TRUE(statusUntil(*atMaster, "Server Connect: 1|"));
        EXPECT_EQ("cleared", ask(*waiter, "clear " + id));
        EXPECT_TRUE(statusUntil(*waiter, tree ? "proxies: 1|" : "proxies: 0|"));
        EXPECT_TRUE(statusUntil(*atMaster, "Server Connect: 0|"));

        other->kill(SIGTERM);
        slave->kill(SIGTERM);
        master->kill(SIGTERM);
        other->wait(10000);
        slave->wait(10000);
        master->wait(10000);
    }
}

TEST_F(TreeTest, ThreeLevels)
{
    // c is a slave of b, which is a slave of a (tree mode: every registry
    // has an id of its own): registrations and waiting notifications pass
    // through the registry in the middle.
    std::unique_ptr<Process> top = registry("a", {"-i", "1000"});
    std::unique_ptr<Process> middle = registry("b", {"-i", "2", "-f", forwardAll(), "-m", "/net/a/srv/nameregistry"});
    std::unique_ptr<Process> bottom = registry("c", {"-i", "3", "-f", forwardAll(), "-m", "/net/b/srv/nameregistry"});
    std::unique_ptr<Process> atTop = client("a"), atBottom = client("c"), server = client("c");
    std::unique_ptr<Process> atMiddle = client("b");
    ASSERT_TRUE(statusUntil(*atMiddle, "(CONNECTED)"));
    ASSERT_TRUE(statusUntil(*atBottom, "(CONNECTED)"));

    ASSERT_EQ(0u, ask(*server, "register svc.Deep 1 0").find("registered "));
    const std::string got = askUntil(*atTop, "attach svc.Deep 1 0", "attached ");
    EXPECT_EQ(0u, got.find("attached ")) << got;
    EXPECT_EQ(std::to_string(server->pid()), field(got, "pid")) << got;

    EXPECT_EQ(0u, ask(*atBottom, "notify-available svc.Top 1 0 5 1").find("notification "));
    EXPECT_TRUE(statusUntil(*atTop, "Server Connect: 1|"));
    std::unique_ptr<Process> topServer = client("a");
    ASSERT_EQ(0u, ask(*topServer, "register svc.Top 1 0").find("registered "));
    EXPECT_EQ("pulse 5 1", ask(*atBottom, "pulse 8000"));
    // Caching mode: the bottom registry fetched the server's information.
    const std::string info = ask(*atBottom, "server-info svc.Top 1 0");
    EXPECT_EQ(std::to_string(topServer->pid()), field(info, "pid")) << info;
}

TEST_F(TreeTest, ExtendedAttachThroughTheMaster)
{
    std::vector<TreeMode> modes = treeModes(forwardAll());
    modes.push_back({"async", {"-i", "1000"}, {"-i", "2", "-a", "-f", forwardAll()}});
    for (const TreeMode& m : modes)
    {
        SCOPED_TRACE(m.name);
        const bool async = std::string(m.name) == "async";
        std::unique_ptr<Process> master = registry("a", m.masterArgs);
        std::unique_ptr<Process> slave = registry("b", withMaster(m.slaveArgs));
        std::unique_ptr<Process> nav = client("a"), user = client("b"), second = client("b");
        ASSERT_TRUE(statusUntil(*user, "(CONNECTED)"));
        ASSERT_EQ(0u, ask(*nav, "register svc.Nav 1 0").find("registered "));
        const std::string navPid = std::to_string(nav->pid());

        std::string got = ask(*user, "attach-ext svc.Nav 1 0 6 1");
        if (async)
        {
            // Answered at once; the server-available notification follows
            // and the next attach is served from the cache.
            EXPECT_EQ(0u, got.find("attach-ext 2 ")) << got;
            EXPECT_EQ("pulse 6 1", ask(*user, "pulse 8000"));
            got = ask(*user, "attach-ext svc.Nav 1 0 6 1");
        }
        EXPECT_EQ(0u, got.find("attach-ext 0 ")) << got;
        EXPECT_EQ(navPid, field(got, "pid")) << got;
        const std::string nid = field(got, "nid");
        EXPECT_NE("4294967295", nid) << got;
        EXPECT_NE("0", nid) << got;
        // The ids answered are this registry's disconnect notifications.
        EXPECT_TRUE(statusUntil(*user, "-" + nid + "- <"));
        nav->kill(SIGKILL);
        nav->wait(10000);
        EXPECT_EQ("pulse 6 1", ask(*user, "pulse 8000"));

        // Nobody has it yet: both wait, the second without a new request.
        got = ask(*user, "attach-ext svc.Later 1 0 6 2");
        EXPECT_EQ(0u, got.find("attach-ext 2 ")) << got;
        EXPECT_NE("4294967295", field(got, "nid")) << got;
        got = ask(*second, "attach-ext svc.Later 1 0 6 3");
        EXPECT_EQ(0u, got.find("attach-ext 2 ")) << got;
        std::unique_ptr<Process> late = client("a");
        EXPECT_TRUE(statusUntil(*late, "Server Connect: 1|"));
        ASSERT_EQ(0u, ask(*late, "register svc.Later 1 0").find("registered "));
        EXPECT_EQ("pulse 6 2", ask(*user, "pulse 8000"));
        EXPECT_EQ("pulse 6 3", ask(*second, "pulse 8000"));
        got = askUntil(*user, "attach-ext svc.Later 1 0 6 4", "attach-ext 0 ");
        EXPECT_EQ(std::to_string(late->pid()), field(got, "pid")) << got;

        // The form with two targets: both wait for the server.
        got = ask(*second, "attach-sub svc.Sub 1 0 6 5 6 6");
        EXPECT_EQ(0u, got.find("attach-sub 2 ")) << got;
        EXPECT_NE(field(got, "nid"), field(got, "sub")) << got;
        EXPECT_NE("0", field(got, "sub")) << got;
        EXPECT_TRUE(statusUntil(*late, "Server Connect: 1|"));
        ASSERT_EQ(0u, ask(*late, "register svc.Sub 1 0").find("registered "));
        std::set<std::string> pulses = {ask(*second, "pulse 8000"), ask(*second, "pulse 8000")};
        EXPECT_EQ((std::set<std::string>{"pulse 6 5", "pulse 6 6"}), pulses);

        slave->kill(SIGTERM);
        master->kill(SIGTERM);
        slave->wait(10000);
        master->wait(10000);
    }
}

TEST_F(TreeTest, RequestsAndNotificationsPassedToTheMaster)
{
    for (const TreeMode& m : treeModes(forwardAll()))
    {
        SCOPED_TRACE(m.name);
        const bool plain = std::string(m.name) == "plain";
        std::unique_ptr<Process> master = registry("a", m.masterArgs);
        std::unique_ptr<Process> slave = registry("b", withMaster(m.slaveArgs));
        std::unique_ptr<Process> gps = client("a"), atMaster = client("a"), user = client("b"), own = client("b");
        ASSERT_TRUE(statusUntil(*user, "(CONNECTED)"));

        // Extended server information: the client's own disconnect
        // notification, and no cached entry once the server is gone.
        ASSERT_EQ(0u, ask(*gps, "register svc.Gps 1 0").find("registered "));
        std::string got = ask(*user, "info-ext svc.Gps 1 0 7 1");
        EXPECT_EQ(0u, got.find("info-ext 0 ")) << got;
        EXPECT_EQ(std::to_string(gps->pid()), field(got, "pid")) << got;
        EXPECT_TRUE(statusUntil(*user, "-" + field(got, "nid") + "- <"));
        EXPECT_TRUE(statusUntil(*user, " , cached : 1\n"));
        const std::string again = ask(*user, "info-ext svc.Gps 1 0 0 0"); // from the cache
        EXPECT_EQ(std::to_string(gps->pid()), field(again, "pid")) << again;
        EXPECT_EQ("4294967295", field(again, "nid")) << again;
        gps->kill(SIGKILL);
        gps->wait(10000);
        EXPECT_EQ("pulse 7 1", ask(*user, "pulse 8000"));
        EXPECT_EQ(0u, askUntil(*user, "info-ext svc.Gps 1 0 0 0", "info-ext 2 ").find("info-ext 2 "));
        EXPECT_TRUE(statusUntil(*user, " , cached : 0\n"));

        // A name the master has already stays usable here.
        ASSERT_EQ(0u, ask(*atMaster, "register svc.Same 1 0").find("registered "));
        ASSERT_EQ(0u, ask(*own, "register svc.Same 1 0").find("registered "));
        EXPECT_EQ(0u, ask(*user, "attach svc.Same 1 0").find("attached ")); // the slave's own
        EXPECT_EQ(0u, ask(*user, "list 10").find("list "));
        EXPECT_TRUE(slogHas("b", "Error forwarding interface to master (see master log for details)"));

        // A disconnect notification on a server of the master.
        std::unique_ptr<Process> radio = client("a");
        got = ask(*radio, "register svc.Radio 1 0");
        ASSERT_EQ(0u, got.find("registered ")) << got;
        EXPECT_EQ(0u, ask(*user, "notify-disconnect " + got.substr(11) + " 10 1").find("notification "));
        EXPECT_EQ(0u, ask(*own, "notify-disconnect " + got.substr(11) + " 10 2").find("notification "));
        EXPECT_EQ(0u, ask(*user, "list 10").find("list "));
        radio->kill(SIGKILL);
        radio->wait(10000);
        EXPECT_EQ("pulse 10 1", ask(*user, "pulse 8000"));
        EXPECT_EQ("pulse 10 2", ask(*own, "pulse 8000"));

        // Matching lists come from the master, with the slave's own entries.
        ASSERT_EQ(0u, ask(*atMaster, "register svc.Map 1 0").find("registered "));
        ASSERT_EQ(0u, ask(*atMaster, "register svc.Media 1 0").find("registered "));
        ASSERT_EQ(0u, ask(*own, "register svc.Mine 1 0").find("registered "));
        EXPECT_EQ("match 3 svc.Map svc.Media svc.Mine",
                  askUntil(*user, "match 10 ^svc\\.M", "match 3 svc.Map svc.Media svc.Mine"));

        // A list change at the master reaches a client of the slave. The
        // list request behind it proves the master has the notification.
        EXPECT_EQ(0u, ask(*user, "notify-list 8 1").find("notification "));
        EXPECT_EQ(0u, ask(*user, "list 10").find("list "));
        std::unique_ptr<Process> fresh = client("a");
        ASSERT_EQ(0u, ask(*fresh, "register svc.New 1 0").find("registered "));
        EXPECT_EQ("pulse 8 1", ask(*user, "pulse 8000"));

        // A client detaching at the master is told to a client of the slave.
        got = ask(*atMaster, "attach svc.Map 1 0");
        ASSERT_EQ(0u, got.find("attached ")) << got;
        std::istringstream words(got.substr(9));
        std::string index, registry;
        words >> index >> registry;
        EXPECT_EQ(0u, ask(*user, "notify-detach " + index + " " + registry + " 9 1").find("notification "));
        EXPECT_EQ(0u, ask(*user, "list 10").find("list "));
        EXPECT_EQ("detached", ask(*atMaster, "detach " + index + " " + registry));
        EXPECT_EQ("pulse 9 1", ask(*user, "pulse 8000"));

        if (plain)
        {
            // A detach of an attachment made through the master reaches it.
            got = ask(*user, "attach svc.Media 1 0");
            ASSERT_EQ(0u, got.find("attached ")) << got;
            std::istringstream ids(got.substr(9));
            ids >> index >> registry;
            const std::string shown = "<" + registry + "." + index + ">";
            EXPECT_TRUE(statusUntil(*atMaster, shown));
            ask(*user, "detach " + index + " " + registry);
            EXPECT_TRUE(statusUntil(*atMaster, shown, 8000, false));
        }

        slave->kill(SIGTERM);
        master->kill(SIGTERM);
        slave->wait(10000);
        master->wait(10000);
    }
}

// A slave whose master is not there yet still serves its own node: its
// servers are found there at once, a notification set there fires for a
// server registered there, and the master learns of both once it comes.
TEST_F(TreeTest, SlaveServesItsNodeBeforeItsMasterIsThere)
{
    std::vector<std::string> slaveArgs = {"-f", forwardAll()};
    std::unique_ptr<Process> slave = registry("b", withMaster(slaveArgs));
    std::unique_ptr<Process> server = client("b"), user = client("b"), waiter = client("b");
    EXPECT_TRUE(statusUntil(*user, "(NOT CONNECTED)"));
    ASSERT_EQ(0u, ask(*waiter, "notify-available svc.Late 1 0 5 7").find("notification "));
    ASSERT_EQ(0u, ask(*server, "register svc.First 1 0").find("registered "));
    const std::string here = ask(*user, "attach svc.First 1 0");
    EXPECT_EQ(0u, here.find("attached ")) << here;
    EXPECT_NE(std::string::npos, here.find("pid " + std::to_string(server->pid()) + " ")) << here;

    std::unique_ptr<Process> master = registry("a");
    ASSERT_TRUE(statusUntil(*user, "(CONNECTED)"));
    std::unique_ptr<Process> masterUser = client("a");
    EXPECT_EQ(0u, askUntil(*masterUser, "attach svc.First 1 0", "attached ").find("attached "));
    EXPECT_TRUE(statusUntil(*waiter, "Jobs: 0|")); // the waiting notification went up
    std::unique_ptr<Process> late = client("b");
    ASSERT_EQ(0u, ask(*late, "register svc.Late 1 0").find("registered "));
    EXPECT_EQ("pulse 5 7", ask(*waiter, "pulse 8000"));
    const std::string found = ask(*user, "attach svc.Late 1 0");
    EXPECT_NE(std::string::npos, found.find("pid " + std::to_string(late->pid()) + " ")) << found;
    EXPECT_EQ(0u, ask(*user, "attach svc.First 1 0").find("attached "));

    slave->kill(SIGTERM);
    master->kill(SIGTERM);
    slave->wait(10000);
    master->wait(10000);
}

} // namespace

// A slave whose master is killed and started again joins the new master and
// hands its servers over again: they are reachable from the master's side.
TEST_F(TreeTest, ASlaveRejoinsItsRestartedMaster)
{
    std::unique_ptr<Process> master = registry("a");
    std::unique_ptr<Process> slave = registry("b", {"-m", "/net/a/srv/nameregistry"});
    std::unique_ptr<Process> server = client("b"), slaveUser = client("b");
    ASSERT_TRUE(statusUntil(*slaveUser, "(CONNECTED)"));
    ASSERT_EQ(0u, ask(*server, "register svc.Tuner 1 0").find("registered "));
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_TRUE(master->kill(SIGKILL));
        master->wait();
        master = registry("a");
        std::unique_ptr<Process> masterUser = client("a");
        // The slave finds its master gone by a ping at most 2 s late, then
        // joins again and hands its servers over: a bound only a lost
        // handover reaches, not the 2 s of the ping on a loaded machine.
        const std::string got =
            askUntil(*masterUser, "attach svc.Tuner 1 0", "attached ", plat::test::scaledTimeout(8000));
        ASSERT_EQ(0u, got.find("attached ")) << got;
        EXPECT_NE(std::string::npos, got.find("pid " + std::to_string(server->pid()) + " ")) << got;
    }
}

// The reverse: a slave killed and started again joins its master again, and
// the servers of its node, which register again by themselves, are handed
// over and reachable from the master's side.
TEST_F(TreeTest, ARestartedSlaveHandsItsServersOverAgain)
{
    std::unique_ptr<Process> master = registry("a");
    std::unique_ptr<Process> slave = registry("b", {"-m", "/net/a/srv/nameregistry"});
    std::unique_ptr<Process> slaveUser = client("b");
    ASSERT_TRUE(statusUntil(*slaveUser, "(CONNECTED)"));
    std::unique_ptr<Process> server = world.spawn("b", {World::binary("svclink_server")});
    ASSERT_TRUE(server->expect("ready"));
    std::unique_ptr<Process> masterUser = client("a");
    ASSERT_EQ(0u, askUntil(*masterUser, "attach main.Echo 1 0", "attached ").find("attached "));
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_TRUE(slave->kill(SIGKILL));
        slave->wait();
        slave = registry("b", {"-m", "/net/a/srv/nameregistry"});
        // The server's watch opens the slave's path again with back-off (tries
        // up to 2 s apart), then it registers and the slave hands it over: a
        // bound only a lost registration reaches, not that back-off.
        const std::string got =
            askUntil(*masterUser, "attach main.Echo 1 0", "attached ", plat::test::scaledTimeout(8000));
        ASSERT_EQ(0u, got.find("attached ")) << got;
        EXPECT_NE(std::string::npos, got.find("pid " + std::to_string(server->pid()) + " ")) << got;
    }
}
