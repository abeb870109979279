// The framework facade in a real framework program (dms-ofacade-probe)
// against sqlstored in a fresh world: connection, late listeners, routing
// by cookie, the queue, the thread check and a restart of the service.
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
int const kOfacadeWait = 15000;

class OrvexFacadeProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.reset(new plat::test::World);
        mWorld->enableSlog("local");
        mWorld->enter();
        mRegistry = fwtest::startNameregistry(*mWorld);
        ASSERT_NE(nullptr, mRegistry);
        std::vector<std::string> const args{plat::test::World::binary("dms-ofacade-probe")};
        mProbe = mWorld->spawn("local", args, {});
        ASSERT_TRUE(mProbe->expect("ready", nullptr, kOfacadeWait));
    }

    void TearDown() override
    {
        if (mProbe)
        {
            mProbe->writeLine("quit");
            EXPECT_EQ(0, mProbe->wait(kOfacadeWait));
        }
        mService.reset();
        mRegistry.reset();
    }

    void startService()
    {
        std::string const path = mWorld->dir() + "/sqlstore.ini";
        std::ofstream(path) << "[general]\n";
        char const* const libDir = std::getenv("ZY_LIB_DIR");
        ASSERT_NE(nullptr, libDir);
        std::vector<std::string> const args{plat::test::World::binary("sqlstored"), std::string("--confdir=") + libDir};
        mService = mWorld->spawn("local", args, {"SQLSTORECONFIG_FILE=" + path});
    }

    // Sends a command; the lines up to the one that starts with prefix, the
    // last being that one (empty when it never came).
    std::vector<std::string> run(std::string const& command, std::string const& prefix)
    {
        EXPECT_TRUE(mProbe->writeLine(command));
        return until(prefix);
    }

    // A command without an answer line, done once a marker after it is back.
    void act(std::string const& command)
    {
        std::string const mark = "mark" + std::to_string(++mMarks);
        EXPECT_TRUE(mProbe->writeLine(command));
        run("echo " + mark, mark);
    }

    std::vector<std::string> until(std::string const& prefix)
    {
        std::vector<std::string> lines;
        std::string line;
        while (mProbe->readLine(line, kOfacadeWait))
        {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                return lines;
            }
        }
        std::string seen;
        for (std::string const& l : lines)
        {
            seen += "\n  " + l;
        }
        ADD_FAILURE() << "no line " << prefix << " after:" << seen;
        // One empty line, so that back() is always there.
        return std::vector<std::string>(1);
    }

    static std::string value(std::string const& line, std::string const& key)
    {
        std::size_t const at = line.find(key + "=");
        if (at == std::string::npos)
        {
            return std::string();
        }
        std::size_t const from = at + key.size() + 1;
        return line.substr(from, line.find(' ', from) - from);
    }

    int slogCount(std::string const& needle) const { return fwtest::countSlog(*mWorld, needle); }

    std::unique_ptr<plat::test::World> mWorld;
    std::unique_ptr<plat::test::Process> mRegistry;
    std::unique_ptr<plat::test::Process> mService;
    std::unique_ptr<plat::test::Process> mProbe;
    int mMarks = 0;
};

TEST_F(OrvexFacadeProcess, QueuedBeforeTheServiceThenRoutedByCookie)
{
    EXPECT_EQ("facade new", run("facade", "facade").back());
    EXPECT_EQ("exec cookie=0", run("exec create database main as " + mWorld->dir() + "/q.db", "exec").back());
    EXPECT_EQ("exec cookie=0", run("exec CREATE TABLE t(a INTEGER)", "exec").back());
    act("dbstate");
    EXPECT_EQ("isConnected 0", run("connected", "isConnected").back());
    startService();
    // The queued executes went out in call order at the connect, and the
    // queued database-state read is answered (the interfaces answer in any
    // order between them).
    std::vector<std::string> executes;
    int states = 0;
    while (executes.size() < 2u || states < 1)
    {
        std::string const line = until("").back();
        if (line.empty())
        {
            break;
        }
        if (line.compare(0, 8, "execute ") == 0)
        {
            executes.push_back(line);
        }
        states += line.compare(0, 8, "dbstate ") == 0 ? 1 : 0;
    }
    ASSERT_EQ(2u, executes.size());
    EXPECT_EQ(1, states);
    EXPECT_EQ("0", value(executes[0], "code")) << executes[0];
    EXPECT_EQ("0", value(executes[1], "code")) << executes[1];
    EXPECT_LT(std::stoi(value(executes[0], "cookie")), std::stoi(value(executes[1], "cookie")));
    EXPECT_EQ("isConnected 1", run("connected", "isConnected").back());

    // Two administration requests, each answered to its own cookie.
    std::string const start = value(run("backup start", "backup").back(), "cookie");
    std::string const stop = value(run("backup stop", "backup").back(), "cookie");
    ASSERT_NE("0", start);
    ASSERT_NE(start, stop);
    std::vector<std::string> answers;
    answers.push_back(value(until("admin ").back(), "cookie"));
    answers.push_back(value(until("admin ").back(), "cookie"));
    EXPECT_TRUE((answers[0] == start && answers[1] == stop) || (answers[0] == stop && answers[1] == start))
        << answers[0] << " " << answers[1];
}

TEST_F(OrvexFacadeProcess, MemoryAndStateRequestsAnsweredByCookie)
{
    startService();
    run("facade", "facade");
    until("connected A");
    std::string const memory = value(run("memused", "memused").back(), "cookie");
    ASSERT_NE("0", memory);
    std::string const answer = until("memory ").back();
    EXPECT_EQ(memory, value(answer, "cookie")) << answer;
    EXPECT_FALSE(value(answer, "used").empty()) << answer;
    std::string const trigger = value(run("trigger FullyOperable", "trigger").back(), "cookie");
    ASSERT_NE("0", trigger);
    std::string const triggered = until("triggered ").back();
    EXPECT_EQ(trigger, value(triggered, "cookie")) << triggered;
}

TEST_F(OrvexFacadeProcess, LateListenerHearsConnectedAfterItsCallReturned)
{
    startService();
    run("facade", "facade");
    until("connected A");
    std::vector<std::string> const state = until("operating A ");
    std::string const text = state.back().substr(std::min(state.back().size(), std::string("operating A ").size()));
    EXPECT_NE("StartupFailed", text);
    // B joins a connected facade: told from the loop, after getFacade returned.
    std::vector<std::string> const lines = run("facadeb", "connected B");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("facade same", lines[0]);
    EXPECT_EQ("added", lines[1]);
    EXPECT_EQ("connected B", lines.back());
    // and then the current operating state, once it is known.
    EXPECT_EQ("operating B " + text, until("operating B ").back());
}

TEST_F(OrvexFacadeProcess, LastFacadeOfTheThreadTakesItsRegistry)
{
    EXPECT_EQ("map 0", run("hasmap", "map").back());
    EXPECT_EQ("facade new", run("bare", "facade").back());
    EXPECT_EQ("facade same", run("bare", "facade").back());
    EXPECT_EQ("map 1", run("hasmap", "map").back());
    run("release", "released");
    EXPECT_EQ("map 0", run("hasmap", "map").back());
    EXPECT_EQ("facade new", run("bare", "facade").back());
    EXPECT_EQ("map 1", run("hasmap", "map").back());
}

TEST_F(OrvexFacadeProcess, ServiceKilledAndRestarted)
{
    startService();
    run("facade", "facade");
    until("connected A");
    mService->kill(SIGKILL);
    mService->wait(kOfacadeWait);
    until("disconnected A");
    EXPECT_EQ("isConnected 0", run("connected", "isConnected").back());
    EXPECT_EQ("exec cookie=0", run("exec create database main as " + mWorld->dir() + "/k.db", "exec").back());
    // A queue limit of 0 drops what is asked while disconnected.
    act("queue 0");
    EXPECT_EQ("exec cookie=-1", run("exec CREATE TABLE d(a INTEGER)", "exec").back());
    act("queue 100");
    startService();
    until("connected A");
    std::vector<std::string> const lines = until("execute ");
    EXPECT_EQ("0", value(lines.back(), "code")) << lines.back();
}

TEST_F(OrvexFacadeProcess, BusyAnswerReachesTheListenerOnceWhileOnlySqlIsServed)
{
    // Only DSYSDmsSql is served, and it never answers an execute.
    std::unique_ptr<plat::test::Process> sql =
        mWorld->spawn("local", {plat::test::World::binary("dmsif-fw"), "--serve", "sql"}, {});
    ASSERT_TRUE(sql->expect("ready", nullptr, kOfacadeWait));
    run("facade", "facade");
    // Queued while the SQL proxy is not connected, then sent by its proxy
    // alone: the facade does not count as connected.
    std::string cookie = "0";
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            cookie = value(run("exec SELECT 1", "exec").back(), "cookie");
            return cookie != "0";
        },
        kOfacadeWait));
    EXPECT_EQ("isConnected 0", run("connected", "isConnected").back());
    // A second execute while the first waits: answered busy, once.
    std::string const busy = value(run("exec SELECT 2", "exec").back(), "cookie");
    ASSERT_NE("0", busy);
    std::string const answer = until("execute ").back();
    EXPECT_EQ(busy, value(answer, "cookie")) << answer;
    EXPECT_EQ("517", value(answer, "code")) << answer;
    EXPECT_EQ("RESULT_REQUEST_BUSY", value(answer, "text")) << answer;
    std::vector<std::string> const rest = run("echo end", "end");
    for (std::string const& line : rest)
    {
        EXPECT_NE(0u, line.find("execute ")) << line;
    }
    sql->writeLine("quit");
    sql->wait(kOfacadeWait);
}

TEST_F(OrvexFacadeProcess, CallFromAnotherThreadIsReportedAndGoesOn)
{
    run("facade", "facade");
    EXPECT_EQ(0, slogCount("DMSFacade is used in a thread"));
    act("queue 5");
    EXPECT_EQ(0, slogCount("DMSFacade is used in a thread"));
    EXPECT_EQ("otherthread done", run("otherthread", "otherthread").back());
    EXPECT_TRUE(fwtest::waitUntil([this] { return slogCount("DMSFacade is used in a thread") >= 1; }));
    EXPECT_TRUE(
        fwtest::waitUntil([this] { return slogCount("4. DMSFacade is used in a thread it was not created in") >= 1; }));
}
} // namespace
