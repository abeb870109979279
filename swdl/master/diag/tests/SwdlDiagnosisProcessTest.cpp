// The diagnosis interface between two framework processes in a fresh world
// with the name registry: the stub served by one, called by a proxy in the
// other.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using plat::test::Process;
using plat::test::World;

namespace
{
int const kDiagWait = 30000;

class SwdlDiagnosisProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_NE(nullptr, registry);
    }

    std::unique_ptr<Process> start(char const* mode)
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("swdlif_DiagnosisPeer"), mode});
        EXPECT_TRUE(p->expect("ready", nullptr, kDiagWait)) << mode;
        return p;
    }

    // The process's next line; empty when none comes in time.
    static std::string next(Process& p)
    {
        std::string line;
        return p.readLine(line, kDiagWait) ? line : std::string();
    }

    World world;
    std::unique_ptr<Process> registry;
};
} // namespace

TEST_F(SwdlDiagnosisProcessTest, StubAndProxyInTwoProcesses)
{
    // a client before its server: nothing is sent
    std::unique_ptr<Process> cli = start("--call");
    cli->writeLine("req 2 1");
    EXPECT_TRUE(cli->expect("cli not sent", nullptr, kDiagWait));
    std::unique_ptr<Process> srv = start("--serve");
    EXPECT_TRUE(cli->expect("cli connected", nullptr, kDiagWait));

    // the status is valid from the start; the processed bytes never set: no
    // answer (the version answer comes after what was asked before it)
    cli->writeLine("notify c0000000");
    cli->writeLine("notify c0000001");
    cli->writeLine("notify fffffffe");
    EXPECT_EQ("cli status 0 2", next(*cli));
    EXPECT_EQ("cli version 0.1.0", next(*cli));

    // the first value always notifies, an equal one while valid does not
    for (char const* line : {"bytes 0", "bytes 0", "bytes 512", "status 1", "status 1", "bytes 1024"})
        srv->writeLine(line);
    for (char const* line : {"cli bytes 0 2", "cli bytes 512 2", "cli status 1 2", "cli bytes 1024 2"})
        EXPECT_EQ(line, next(*cli));

    // a second transfer block is busy until the first is answered
    cli->writeLine("req 1 3 2 xxdata");
    EXPECT_TRUE(srv->expect("srv 1 3 2 xxdata", nullptr, kDiagWait));
    cli->writeLine("req 1 3 0 more");
    EXPECT_TRUE(cli->expect("cli failed 1 517", nullptr, kDiagWait));
    srv->writeLine("answer 1 3 0");
    EXPECT_TRUE(cli->expect("cli resp 80000001 3 0", nullptr, kDiagWait));
    cli->writeLine("req 1 3 0 next");
    EXPECT_TRUE(srv->expect("srv 1 3 0 next", nullptr, kDiagWait));
    srv->writeLine("answer 1 3 12328");
    EXPECT_TRUE(cli->expect("cli resp 80000001 3 12328", nullptr, kDiagWait));

    // every request reaches its handler with its values and gets its answer
    struct
    {
        char const* request;
        char const* handled;
        char const* answer;
        char const* seen;
    } const calls[] = {
        {"req 0 5 16777471", "srv 0 5 16777471", "answer 0 5 0", "cli resp 80000000 5 0"},
        {"req 2 5", "srv 2 5", "answer 2 5 1", "cli resp 80000002 5 1"},
        {"req 3 5 sig 4294967295", "srv 3 5 sig 4294967295", "answer 3 5 2", "cli resp 80000003 5 2"},
        {"req 4 5 4096 0 7", "srv 4 5 4096 0 7", "answer 4 5 3", "cli resp 80000004 5 3"},
        {"req 5 5", "srv 5 5", "answer 5 5 4", "cli resp 80000005 5 4"},
        {"req 6 5", "srv 6 5", "answer 6 5 5", "cli resp 80000006 5 5"},
        {"req 7 5", "srv 7 5", "answer 7 5 6", "cli resp 80000007 5 6 []"},
        {"req 7 6", "srv 7 6", "answer 7 6 0 1 2 255", "cli resp 80000007 6 0 [1 2 255]"},
    };
    for (auto const& c : calls)
    {
        SCOPED_TRACE(c.request);
        cli->writeLine(c.request);
        EXPECT_TRUE(srv->expect(c.handled, nullptr, kDiagWait));
        srv->writeLine(c.answer);
        EXPECT_TRUE(cli->expect(c.seen, nullptr, kDiagWait));
    }

    // sendError: a request id as a request error, a response id as an
    // invalid response, each to the listener waiting; an attribute invalid
    struct
    {
        char const* before;
        char const* handled;
        char const* error;
        char const* seen;
    } const errors[] = {
        {"req 0 1 0", "srv 0 1 0", "error 0", "cli failed 0 516"},
        {"req 1 1 0 d", "srv 1 1 0 d", "error 1", "cli failed 1 516"},
        {"req 2 1", "srv 2 1", "error 2", "cli failed 2 516"},
        {"req 3 1 s 0", "srv 3 1 s 0", "error 3", "cli failed 3 516"},
        {"req 4 1 0 0 0", "srv 4 1 0 0 0", "error 4", "cli failed 4 516"},
        {"req 5 1", "srv 5 1", "error 5", "cli failed 5 516"},
        {"req 6 1", "srv 6 1", "error 6", "cli failed 6 516"},
        {"req 7 1", "srv 7 1", "error 7", "cli failed 7 516"},
        {"req 0 1 0", "srv 0 1 0", "error 80000000", "cli invalid 80000000"},
        {"req 1 1 0 d", "srv 1 1 0 d", "error 80000001", "cli invalid 80000001"},
        {"req 2 1", "srv 2 1", "error 80000002", "cli invalid 80000002"},
        {"req 3 1 s 0", "srv 3 1 s 0", "error 80000003", "cli invalid 80000003"},
        {"req 4 1 0 0 0", "srv 4 1 0 0 0", "error 80000004", "cli invalid 80000004"},
        {"req 5 1", "srv 5 1", "error 80000005", "cli invalid 80000005"},
        {"req 6 1", "srv 6 1", "error 80000006", "cli invalid 80000006"},
        {"req 7 1", "srv 7 1", "error 80000007", "cli invalid 80000007"},
        {nullptr, nullptr, "error c0000000", "cli status 1 1"},
    };
    for (auto const& e : errors)
    {
        SCOPED_TRACE(e.error);
        if (e.before != nullptr)
        {
            cli->writeLine(e.before);
            EXPECT_TRUE(srv->expect(e.handled, nullptr, kDiagWait));
        }
        srv->writeLine(e.error);
        EXPECT_TRUE(cli->expect(e.seen, nullptr, kDiagWait));
    }

    // a new listener of the processed bytes after they were made invalid:
    // an empty invalid notification at once
    cli->writeLine("unnotify c0000001");
    cli->writeLine("notify fffffffe");
    EXPECT_TRUE(cli->expect("cli version 0.1.0", nullptr, kDiagWait));
    srv->writeLine("error c0000001");
    EXPECT_TRUE(srv->expect("srv done error", nullptr, kDiagWait));
    cli->writeLine("notify c0000001");
    EXPECT_TRUE(cli->expect("cli bytes 1024 1", nullptr, kDiagWait));

    cli->writeLine("quit");
    srv->writeLine("quit");
    EXPECT_TRUE(cli->expect("exit 0", nullptr, kDiagWait));
    EXPECT_TRUE(srv->expect("exit 0", nullptr, kDiagWait));
}
