// SGSwdl between two framework processes in a fresh world with the name
// registry: the generated stub in one, the generated proxy and client base
// in the other.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kSgWait = 30000;

class SGSwdlProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_NE(nullptr, registry);
        srv = start("--serve");
        cli = start("--call");
        ASSERT_TRUE(srv && cli);
        ASSERT_TRUE(cli->expect("cli connected", nullptr, kSgWait));
    }

    std::unique_ptr<Process> start(char const* side)
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("swdl_common_sgswdlpeer"), side});
        if (!p->expect("ready", nullptr, kSgWait))
        {
            ADD_FAILURE() << side << " not ready";
            return nullptr;
        }
        return p;
    }

    // Sends a command and reads the process's lines up to its "done".
    std::vector<std::string> run(Process& p, std::string const& command)
    {
        p.writeLine(command);
        std::string const verb = command.substr(0, command.find(' '));
        std::vector<std::string> lines;
        std::string line;
        while (p.readLine(line, kSgWait))
        {
            if (line == "done " + verb)
                return lines;
            lines.push_back(line);
        }
        ADD_FAILURE() << "no done for " << command;
        return lines;
    }

    // The next line of p.
    std::string next(Process& p)
    {
        std::string line;
        EXPECT_TRUE(p.readLine(line, kSgWait));
        return line;
    }

    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<Process> srv;
    std::unique_ptr<Process> cli;
};

TEST_F(SGSwdlProcess, CreateRequestsShareOneAnswerAndAreBusyWhileItIsHeld)
{
    run(*cli, "create first");
    EXPECT_EQ("srv create first", next(*srv));
    // Request 5 is answered by the same response: busy while 1 is held.
    run(*cli, "createActivate second");
    EXPECT_EQ("cli failed createActivate 517", next(*cli));
    run(*srv, "answer first");
    EXPECT_EQ("cli created first", next(*cli));
    // Free again: now 5 reaches the implementation, and 1 is busy.
    run(*cli, "createActivate third");
    EXPECT_EQ("srv createActivate third", next(*srv));
    run(*cli, "create fourth");
    EXPECT_EQ("cli failed create 517", next(*cli));
    run(*srv, "answer third");
    EXPECT_EQ("cli created third", next(*cli));
    // The interface version the stub answers.
    run(*cli, "version");
    EXPECT_EQ("cli version 3.0.0", next(*cli));
}

TEST_F(SGSwdlProcess, SessionsRegisterAndUnregister)
{
    run(*cli, "register 5");
    std::string const opened = next(*srv);
    ASSERT_EQ(0u, opened.find("srv register "));
    std::string const session = opened.substr(13);
    run(*srv, "status one");
    EXPECT_EQ("cli status one 5", next(*cli));
    run(*cli, "unregister 5");
    EXPECT_EQ("srv unregister " + session, next(*srv));
    // Without a session the unregister request never reaches the stub's
    // implementation: the next request is the next line there.
    run(*cli, "unregister 5");
    run(*cli, "delete 7");
    EXPECT_EQ("srv delete 7", next(*srv));
    run(*srv, "status two");
    run(*cli, "initialize");
    EXPECT_EQ("srv initialize", next(*srv)); // and no status line came before
}

TEST_F(SGSwdlProcess, ErrorNotificationsGoToTheListenerOfTheMappedId)
{
    // Each error goes to the caller waiting for the mapped id and ends its
    // wait; the table gives the request that waits, the id of the error and
    // what the caller hears.
    struct
    {
        char const* pending;
        char const* seenByStub;
        char const* id;
        char const* line;
    } const rows[] = {
        {"create a", "srv create a", "1", "cli failed create 516"},
        {"create b", "srv create b", "5", "cli failed createActivate 516"}, // request 5 under 0x80000000
        {"create c", "srv create c", "80000000", "cli invalid 80000000"},   // a response: its own id
        {"activate 3", "srv activate 3", "3", "cli failed activate 516"},   // under 0x80000002
        {"activate 4", "srv activate 4", "80000002", "cli invalid 80000002"},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.id);
        run(*cli, r.pending);
        EXPECT_EQ(0u, next(*srv).find(r.seenByStub));
        run(*srv, std::string("error ") + r.id);
        EXPECT_EQ(r.line, next(*cli));
    }
    // An id nobody waits for sends nothing: the next answer is the next line.
    // A register request leaves no caller waiting under its own id.
    run(*cli, "register 9");
    EXPECT_EQ(0u, next(*srv).find("srv register"));
    run(*srv, "error 6");
    run(*srv, "error 4");
    run(*srv, "error 80000003");
    run(*cli, "create d");
    EXPECT_EQ("srv create d", next(*srv));
    run(*srv, "answer d");
    EXPECT_EQ("cli created d", next(*cli));
}
} // namespace
