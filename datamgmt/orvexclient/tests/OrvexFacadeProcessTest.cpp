// The framework facade in a real framework program (dms-ofacade-probe)
// against sqlstored in a fresh world: connection, late listeners, routing
// by cookie, the queue, the thread check and a restart of the service.
#include "OrvexFacadeProcess.hpp"

namespace
{
using ofacadetest::kOfacadeWait;
using ofacadetest::OrvexFacadeProcess;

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

TEST_F(OrvexFacadeProcess, AListenerFreeingTheFacadeInItsConnectedCallbackEndsTheLoop)
{
    run("facade", "facade");
    run("facadeb", "added");
    run("freeon", "freeon done");
    startService();
    // Whichever of the two is told first frees the facade: the other is
    // not told.
    std::vector<std::string> lines = until("freed in ");
    std::vector<std::string> const rest = run("echo end", "end");
    lines.insert(lines.end(), rest.begin(), rest.end());
    int told = 0;
    for (std::string const& line : lines)
    {
        told += line.compare(0, 10, "connected ") == 0 ? 1 : 0;
    }
    EXPECT_EQ(1, told);
    EXPECT_EQ("no facade", run("connected", "no facade").back());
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
