// versioninfo-probe against itself in a world with the name registry:
// "ask" gets what "serve" answers by its script, and a busy answer while
// the server holds a request.
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::unique_ptr<plat::test::Process> probe(plat::test::World& world, std::vector<std::string> args)
{
    args.insert(args.begin(), plat::test::World::binary("versioninfo-probe"));
    return world.spawn("local", args);
}

// The lines of an asker after its "ready", up to its "result" line.
std::vector<std::string> askLines(plat::test::Process& asker)
{
    std::vector<std::string> lines;
    std::string line;
    if (!asker.expect("ready"))
    {
        return {"no ready"};
    }
    while (asker.readLine(line, 20000))
    {
        lines.push_back(line);
        if (line.compare(0, 7, "result ") == 0)
        {
            break;
        }
    }
    return lines;
}
} // namespace

TEST(VersionInfoProbe, AskGetsTheScriptedAnswersAndBusy)
{
    plat::test::World world;
    world.enter();
    std::unique_ptr<plat::test::Process> registry = fwtest::startNameregistry(world);
    ASSERT_TRUE(registry);
    std::string const script = world.dir() + "/script";
    {
        std::ofstream out(script);
        out << "list IFS=1.0:3 IPL=2.1:0\nerror\nsilent\n";
    }
    std::unique_ptr<plat::test::Process> server = probe(world, {"serve", "--role=Prov", "--script=" + script});
    ASSERT_TRUE(server->expect("ready"));

    std::unique_ptr<plat::test::Process> first = probe(world, {"ask", "Prov"});
    EXPECT_EQ(std::vector<std::string>({"IFS=1.0:3", "IPL=2.1:0", "result 512"}), askLines(*first));
    EXPECT_TRUE(server->expect("request 1"));
    std::unique_ptr<plat::test::Process> second = probe(world, {"ask", "Prov"});
    EXPECT_EQ(std::vector<std::string>({"result 516"}), askLines(*second));
    EXPECT_TRUE(server->expect("request 2"));

    // The third request is held: a fourth one meanwhile is busy.
    std::unique_ptr<plat::test::Process> held = probe(world, {"ask", "Prov"});
    ASSERT_TRUE(held->expect("ready"));
    ASSERT_TRUE(server->expect("request 3"));
    std::unique_ptr<plat::test::Process> busy = probe(world, {"ask", "Prov"});
    EXPECT_EQ(std::vector<std::string>({"result 517"}), askLines(*busy));
}

TEST(VersionInfoProbe, BadUsageIsRefused)
{
    plat::test::World world;
    world.enter();
    struct SUsage
    {
        std::vector<std::string> args;
        int status;
    };
    std::vector<SUsage> const cases = {
        {{"--help"}, 0},
        {{}, 2},
        {{"ask"}, 2},
        {{"serve"}, 2},
        {{"serve", "--role=A", "extra"}, 2},
        {{"serve", "--role=A.B"}, 2},
        {{"serve", "--role=A", "--script=/no/such/file"}, 2},
    };
    for (SUsage const& c : cases)
    {
        std::unique_ptr<plat::test::Process> p = probe(world, c.args);
        int const status = p->wait();
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << (c.args.empty() ? "" : c.args[0]) << " " << c.args.size();
    }
}
