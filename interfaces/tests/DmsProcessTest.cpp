// The interfaces between real processes in a fresh world with the name
// registry: class-library stubs and proxies (dmsif-dsi) and the framework
// classes (dmsif-fw) talking to each other.
#include "../../framework/transport/tests/TransportTestSupport.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using plat::test::Process;
using plat::test::World;

namespace
{
int const kWait = 30000;

class DmsProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = transport_test::startNameregistry(world);
        ASSERT_NE(nullptr, registry);
    }

    std::unique_ptr<Process> start(char const* program, std::vector<std::string> args)
    {
        args.insert(args.begin(), World::binary(program));
        std::unique_ptr<Process> p = world.spawn("local", args);
        EXPECT_TRUE(p->expect("ready", nullptr, kWait)) << program;
        return p;
    }

    // The lines up to and with the first that starts with prefix.
    static std::vector<std::string> until(Process& p, std::string const& prefix)
    {
        std::vector<std::string> lines;
        std::string line;
        while (p.readLine(line, kWait))
        {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
                return lines;
        }
        ADD_FAILURE() << "no line " << prefix;
        return lines;
    }

    static long count(std::vector<std::string> const& lines, std::string const& line)
    {
        return std::count(lines.begin(), lines.end(), line);
    }

    // Waits until every prefix was seen, in any order.
    static void expectAll(Process& p, std::vector<std::string> prefixes)
    {
        std::string line;
        while (!prefixes.empty() && p.readLine(line, kWait))
        {
            prefixes.erase(std::remove_if(prefixes.begin(), prefixes.end(),
                                          [&](std::string const& x) { return line.compare(0, x.size(), x) == 0; }),
                           prefixes.end());
        }
        EXPECT_TRUE(prefixes.empty()) << "missing " << (prefixes.empty() ? "" : prefixes[0]);
    }

    World world;
    std::unique_ptr<Process> registry;
};
} // namespace

TEST_F(DmsProcessTest, ClassLibraryStubsAndProxies)
{
    std::unique_ptr<Process> srv = start("dmsif-dsi", {"--serve", "onoff,sql,adm", "--busy"});
    std::unique_ptr<Process> cli = start("dmsif-dsi", {"--call", "onoff,sql,adm"});
    expectAll(*cli, {"cli connected onoff", "cli connected sql", "cli connected adm"});

    // an error of a request without a response: its own id, sequence 0
    cli->writeLine("adm.stoptrace");
    EXPECT_TRUE(srv->expect("srv stopTrace", nullptr, kWait));
    EXPECT_TRUE(cli->expect("cli stopTraceFailed 516 seq 0", nullptr, kWait));

    // an invalid attribute keeps the value last received
    cli->writeLine("adm.notify");
    EXPECT_TRUE(cli->expect("done adm.notify", nullptr, kWait));
    srv->writeLine("adm.db 2");
    EXPECT_TRUE(cli->expect("cli db 2 2", nullptr, kWait));
    srv->writeLine("adm.invalid");
    EXPECT_TRUE(cli->expect("cli db 2 1", nullptr, kWait));

    // the notify requests are served before the request sent after them
    cli->writeLine("onoff.notify");
    cli->writeLine("onoff.trigger Standby");
    EXPECT_TRUE(srv->expect("srv trigger 'Standby'", nullptr, kWait));
    cli->writeLine("sql.notify");
    cli->writeLine("sql.select first");
    EXPECT_TRUE(srv->expect("srv select first", nullptr, kWait));

    // the life-cycle setter sends a value once, the SQL one on every call
    for (char const* line :
         {"onoff.set Up", "onoff.set Up", "onoff.set Down", "sql.table 2 t", "sql.table 2 t", "sql.table 3 end"})
        srv->writeLine(line);
    std::vector<std::string> const seen = until(*cli, "cli table 3 end 2");
    EXPECT_EQ(1, count(seen, "cli state 'Up' 2"));
    EXPECT_EQ(1, count(seen, "cli state 'Down' 2"));
    EXPECT_EQ(2, count(seen, "cli table 2 t 2"));

    // the second server flag: busy while the select waits
    cli->writeLine("sql.select second");
    EXPECT_TRUE(cli->expect("cli selectFailed 517", nullptr, kWait));
    srv->writeLine("sql.answer 0 rows 4 9");
    std::string line;
    EXPECT_TRUE(cli->expect("cli select ", &line, kWait));
    EXPECT_NE(std::string::npos, line.find(" 0 rows 4 9")) << line;
    srv->writeLine("onoff.answer 1");
    EXPECT_TRUE(cli->expect("cli trigger 1", nullptr, kWait));

    cli->writeLine("quit");
    srv->writeLine("quit");
    EXPECT_TRUE(cli->expect("exit 0", nullptr, kWait));
    EXPECT_TRUE(srv->expect("exit 0", nullptr, kWait));
}

TEST_F(DmsProcessTest, ClassLibraryProxyAgainstFrameworkStub)
{
    std::unique_ptr<Process> srv = start("dmsif-fw", {"--serve", "sql"});
    std::unique_ptr<Process> cli = start("dmsif-dsi", {"--call", "sql"});
    EXPECT_TRUE(cli->expect("cli connected sql", nullptr, kWait));

    cli->writeLine("sql.notify");
    cli->writeLine("sql.select a");
    EXPECT_TRUE(srv->expect("srv select a", nullptr, kWait));
    cli->writeLine("sql.select b");
    EXPECT_TRUE(cli->expect("cli selectFailed 517", nullptr, kWait));
    srv->writeLine("sql.answer 0 one 5 6");
    std::string line;
    EXPECT_TRUE(cli->expect("cli select ", &line, kWait));
    EXPECT_NE(std::string::npos, line.find(" 0 one 5 6")) << line;
    srv->writeLine("sql.table 4 tab");
    EXPECT_TRUE(cli->expect("cli table 4 tab 2", nullptr, kWait));

    cli->writeLine("quit");
    srv->writeLine("quit");
    EXPECT_TRUE(cli->expect("exit 0", nullptr, kWait));
    EXPECT_TRUE(srv->expect("exit 0", nullptr, kWait));
}

// A client can find the export and send before the server says "ready":
// that request's line still follows "ready" instead of being passed over.
TEST_F(DmsProcessTest, ARequestBeforeTheServerIsReadyIsStillSeen)
{
    std::unique_ptr<Process> srv = world.spawn("local", {World::binary("dmsif-fw"), "--serve", "sql", "--hold-ready"});
    std::unique_ptr<Process> cli = start("dmsif-dsi", {"--call", "sql"});
    EXPECT_TRUE(cli->expect("cli connected sql", nullptr, kWait));
    cli->writeLine("sql.notify");
    cli->writeLine("sql.select early");
    // Busy means the first select is held by the stub, before "ready".
    cli->writeLine("sql.select second");
    EXPECT_TRUE(cli->expect("cli selectFailed 517", nullptr, kWait));
    srv->writeLine("go");
    EXPECT_TRUE(srv->expect("ready", nullptr, kWait));
    EXPECT_TRUE(srv->expect("srv select early", nullptr, kWait));

    cli->writeLine("quit");
    srv->writeLine("quit");
    EXPECT_TRUE(cli->expect("exit 0", nullptr, kWait));
    EXPECT_TRUE(srv->expect("exit 0", nullptr, kWait));
}

TEST_F(DmsProcessTest, FrameworkProxyAgainstClassLibraryStub)
{
    std::unique_ptr<Process> srv = start("dmsif-dsi", {"--serve", "onoff", "--busy"});
    std::unique_ptr<Process> cli = start("dmsif-fw", {"--call", "onoff"});
    EXPECT_TRUE(cli->expect("cli connected onoff", nullptr, kWait));

    cli->writeLine("onoff.notify");
    cli->writeLine("onoff.trigger Suspended");
    EXPECT_TRUE(srv->expect("srv trigger 'Suspended'", nullptr, kWait));
    cli->writeLine("onoff.trigger Again");
    EXPECT_TRUE(cli->expect("cli triggerFailed 517", nullptr, kWait));
    srv->writeLine("onoff.answer 1");
    EXPECT_TRUE(cli->expect("cli trigger 1", nullptr, kWait));

    srv->writeLine("onoff.major 1");
    srv->writeLine("onoff.minor 2");
    srv->writeLine("onoff.set FullyOperable");
    expectAll(*cli, {"cli major 1 2", "cli minor 2 2", "cli state 'FullyOperable' 2"});

    cli->writeLine("quit");
    srv->writeLine("quit");
    EXPECT_TRUE(cli->expect("exit 0", nullptr, kWait));
    EXPECT_TRUE(srv->expect("exit 0", nullptr, kWait));
}

// The generated client bases of the class library: every kind of callback
// (connection, attribute, response, failure) reaches the base's owner.
TEST_F(DmsProcessTest, ClientBasesHearThroughTheirOwners)
{
    std::unique_ptr<Process> srv = start("dmsif-dsi", {"--serve", "onoff,sql,adm", "--busy"});
    std::unique_ptr<Process> cli = start("dmsif-dsi", {"--call", "onoff,sql,adm", "--base"});
    expectAll(*cli, {"cli connected onoff", "cli connected sql", "cli connected adm"});

    cli->writeLine("adm.stoptrace");
    EXPECT_TRUE(cli->expect("cli stopTraceFailed 516 seq 0", nullptr, kWait));

    // an enum, a bool and a record attribute
    cli->writeLine("adm.notify");
    cli->writeLine("adm.notifycorruption");
    cli->writeLine("sql.notify");
    EXPECT_TRUE(cli->expect("done sql.notify", nullptr, kWait));
    for (char const* line : {"adm.db 2", "adm.corruption 1", "sql.table 4 tab"})
        srv->writeLine(line);
    expectAll(*cli, {"cli db 2 2", "cli corruption 1 2", "cli table 4 tab 2"});

    // a response with its request's id
    cli->writeLine("sql.select a");
    EXPECT_TRUE(srv->expect("srv select a", nullptr, kWait));
    srv->writeLine("sql.answer 0 one 5 6");
    std::string line;
    EXPECT_TRUE(cli->expect("cli select ", &line, kWait));
    EXPECT_NE(std::string::npos, line.find(" 0 one 5 6")) << line;
    cli->writeLine("onoff.notify");
    cli->writeLine("onoff.trigger Up");
    EXPECT_TRUE(srv->expect("srv trigger 'Up'", nullptr, kWait));
    srv->writeLine("onoff.answer 1");
    srv->writeLine("onoff.set Up");
    expectAll(*cli, {"cli trigger 1", "cli state 'Up' 2"});

    // the server's end disconnects each of them
    srv->writeLine("quit");
    EXPECT_TRUE(srv->expect("exit 0", nullptr, kWait));
    expectAll(*cli, {"cli disconnected onoff", "cli disconnected sql", "cli disconnected adm"});
    cli->writeLine("quit");
    EXPECT_TRUE(cli->expect("exit 0", nullptr, kWait));
}
