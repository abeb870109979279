// The framework facade against dmsif-fw serving a chosen subset of the three
// interfaces with scripted answers: the connection of all three, one server
// gone, failure answers, attribute states and the operating state's trace.
#include "OrvexFacadeProcess.hpp"

#include <testkit/TraceTool.hpp>

#include <interfaces/DSYSDmsAdministration.hpp>
#include <interfaces/DSYSDmsSql.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>

namespace
{
using ofacadetest::kOfacadeWait;

class OrvexFacadeServers : public ofacadetest::OrvexFacadeProcess
{
protected:
    // dmsif-fw serving the interfaces named (sql, admin, onoff).
    std::unique_ptr<plat::test::Process> serve(std::vector<std::string> const& names)
    {
        std::vector<std::string> args{plat::test::World::binary("dmsif-fw")};
        for (std::string const& name : names)
        {
            args.push_back("--serve");
            args.push_back(name);
        }
        std::unique_ptr<plat::test::Process> p = mWorld->spawn("local", args, {});
        EXPECT_TRUE(p->expect("ready", nullptr, kOfacadeWait));
        return p;
    }

    static void end(std::unique_ptr<plat::test::Process>& p)
    {
        if (p)
        {
            p->writeLine("quit");
            p->wait(kOfacadeWait);
            p.reset();
        }
    }

    // dmsif-fw serving all three, the facade connected to it.
    std::unique_ptr<plat::test::Process> connectedToAll()
    {
        std::unique_ptr<plat::test::Process> all = serve({"sql", "admin", "onoff"});
        run("facade", "facade");
        until("connected A");
        return all;
    }

    // "sql.error ID" or "admin.error ID" to the server, the id in hex.
    static void sendError(plat::test::Process& server, char const* verb, unsigned id)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", id);
        server.writeLine(std::string(verb) + " " + hex);
    }

    // A probe that finds the trace server, its "major" scope on from
    // messages up; its pid (0 when that failed).
    int tracedProbe(fwtest::CTraceTool& tool)
    {
        EXPECT_TRUE(tool.start());
        mProbe->writeLine("quit");
        EXPECT_EQ(0, mProbe->wait(kOfacadeWait));
        mProbe = mWorld->spawn("local", {plat::test::World::binary("dms-ofacade-probe")}, {});
        EXPECT_TRUE(mProbe->expect("ready", nullptr, kOfacadeWait));
        int const pid = mProbe->pid();
        bool const traced = tool.waitForProcess(pid) &&
                            tool.setScopeLevel(pid, "imp_sys_data_pf_dms_log_major",
                                               ZyTraceLevel::MESSAGE | ZyTraceLevel::WARNING | ZyTraceLevel::ERROR);
        EXPECT_TRUE(traced);
        return traced ? pid : 0;
    }

    // A request of the proxy without server waits in the queue, and the
    // facade does not count as connected. Then that server comes: the
    // queued request reaches it (seen as arrival) and the listener hears
    // the connection.
    void queuedUntilTheLastServer(std::string const& command, std::string const& prefix, std::string const& last,
                                  std::string const& arrival)
    {
        EXPECT_EQ(prefix + " cookie=0", run(command, prefix).back());
        EXPECT_EQ("isConnected 0", run("connected", "isConnected").back());
        std::unique_ptr<plat::test::Process> server = serve({last});
        EXPECT_TRUE(server->expect(arrival, nullptr, kOfacadeWait));
        until("connected A");
        EXPECT_EQ("isConnected 1", run("connected", "isConnected").back());
        end(server);
    }

    // Asks until the answer is not queued: its proxy reports connected.
    std::string untilSent(std::string const& command, std::string const& prefix)
    {
        std::string cookie = "0";
        EXPECT_TRUE(fwtest::waitUntil(
            [&]
            {
                cookie = value(run(command, prefix).back(), "cookie");
                return cookie != "0";
            },
            kOfacadeWait));
        return cookie;
    }
};

TEST_F(OrvexFacadeServers, EachProxySendsAloneAndQueuedActionsRunAtTheConnect)
{
    std::unique_ptr<plat::test::Process> sqlOnOff = serve({"sql", "onoff"});
    run("facade", "facade");
    // The SQL proxy alone sends the execute; the administration request
    // waits in the queue, and the facade does not count as connected.
    untilSent("exec SELECT 1", "exec");
    EXPECT_TRUE(sqlOnOff->expect("srv execute", nullptr, kOfacadeWait));
    queuedUntilTheLastServer("backup start", "backup", "admin", "srv startBackup");
    end(sqlOnOff);
}

TEST_F(OrvexFacadeServers, TheFirstProxyWithoutServerLeavesTheOthersConnecting)
{
    // The SQL proxy, created first, has no server; the other two connect
    // all the same.
    std::unique_ptr<plat::test::Process> adminOnOff = serve({"admin", "onoff"});
    run("facade", "facade");
    // Once the administration proxy sends alone, the database state's read
    // subscribes at once.
    untilSent("backup start", "backup");
    EXPECT_TRUE(adminOnOff->expect("srv startBackup", nullptr, kOfacadeWait));
    act("dbstate");
    EXPECT_TRUE(adminOnOff->expect("srv notify c0000000", nullptr, kOfacadeWait));
    queuedUntilTheLastServer("exec SELECT 1", "exec", "sql", "srv execute");
    end(adminOnOff);
}

TEST_F(OrvexFacadeServers, OneServerGoneTellsNobodyAndAllGoneKeepTheQueuedActions)
{
    std::unique_ptr<plat::test::Process> sql = serve({"sql"});
    std::unique_ptr<plat::test::Process> admin = serve({"admin"});
    std::unique_ptr<plat::test::Process> onoff = serve({"onoff"});
    run("facade", "facade");
    until("connected A");
    admin->kill(SIGKILL);
    admin->wait(kOfacadeWait);
    // Once the administration proxy knows, its requests are queued; the
    // facade still counts as connected and nobody was told.
    std::vector<std::string> lines;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            std::vector<std::string> const got = run("backup start", "backup");
            lines.insert(lines.end(), got.begin(), got.end());
            return got.back() == "backup cookie=0";
        },
        kOfacadeWait));
    EXPECT_EQ("isConnected 1", run("connected", "isConnected").back());
    for (std::string const& line : lines)
    {
        EXPECT_NE(0u, line.find("disconnected ")) << line;
    }

    // All three gone: the listener is told; the queued request stays and
    // goes to the next server.
    sql->kill(SIGKILL);
    onoff->kill(SIGKILL);
    sql->wait(kOfacadeWait);
    onoff->wait(kOfacadeWait);
    until("disconnected A");
    EXPECT_EQ("isConnected 0", run("connected", "isConnected").back());
    admin = serve({"sql", "admin", "onoff"});
    EXPECT_TRUE(admin->expect("srv startBackup", nullptr, kOfacadeWait));
    until("connected A");
    end(admin);
}

TEST_F(OrvexFacadeServers, AnAdministrationErrorAnswerReachesTheListenerAsTheFailure)
{
    std::unique_ptr<plat::test::Process> all = connectedToAll();
    std::string const cookie = value(run("backup start", "backup").back(), "cookie");
    ASSERT_NE("0", cookie);
    ASSERT_TRUE(all->expect("srv startBackup", nullptr, kOfacadeWait));
    sendError(*all, "admin.error", DSYSDmsAdministration::UPD_ID_requestStartBackup);
    std::string const answer = until("admin ").back();
    EXPECT_EQ(cookie, value(answer, "cookie")) << answer;
    EXPECT_EQ("516", value(answer, "code")) << answer;
    EXPECT_EQ("RESULT_REQUEST_ERROR", value(answer, "text")) << answer;
    end(all);
}

TEST_F(OrvexFacadeServers, ARequestErrorToATransactionItemIsItsErrorAnswer)
{
    std::unique_ptr<plat::test::Process> all = connectedToAll();
    EXPECT_EQ("begin ok", run("begin", "begin").back());
    ASSERT_TRUE(all->expect("srv begin", nullptr, kOfacadeWait));
    sendError(*all, "sql.error", DSYSDmsSql::UPD_ID_requestBeginTransaction);
    // Answered once with the failure instead of waiting for ever; the
    // transaction stays open for the application's rollback.
    std::string const answer = until("transaction A ").back();
    EXPECT_EQ("1", value(answer, "request")) << answer;
    EXPECT_EQ("516", value(answer, "code")) << answer;
    EXPECT_EQ("RESULT_REQUEST_ERROR", value(answer, "text")) << answer;
    EXPECT_EQ("begin null", run("begin", "begin").back());
    end(all);
}

TEST_F(OrvexFacadeServers, TheOperatingStateAndAnInvalidDatabaseStateAsTraced)
{
    fwtest::CTraceTool tool(*mWorld);
    int const pid = tracedProbe(tool);
    ASSERT_NE(0, pid);

    std::unique_ptr<plat::test::Process> all = connectedToAll();
    // The database state made invalid while a read waits: warned, and still
    // handed on.
    act("dbstate");
    ASSERT_TRUE(all->expect("srv notify c0000000", nullptr, kOfacadeWait));
    sendError(*all, "admin.error", DSYSDmsAdministration::UPD_ID_DatabaseState);
    until("dbstate ");
    EXPECT_TRUE(tool.waitForText(pid, "DATA_INVALID"));

    // Another state on "debug" only, "FullyOperable" on "major"; the
    // listener hears both.
    all->writeLine("onoff.state Starting");
    until("operating A Starting");
    all->writeLine("onoff.state FullyOperable");
    until("operating A FullyOperable");
    EXPECT_TRUE(tool.waitForText(pid, "responseCurrentOperatingState, state<FullyOperable>"));
    EXPECT_FALSE(tool.waitForText(pid, "responseCurrentOperatingState, state<Starting>", 100));
    end(all);
}

TEST_F(OrvexFacadeServers, RequestErrorsToATransactionAndAViewAreWarnedOnMajor)
{
    fwtest::CTraceTool tool(*mWorld);
    int const pid = tracedProbe(tool);
    ASSERT_NE(0, pid);
    std::unique_ptr<plat::test::Process> all = connectedToAll();

    EXPECT_EQ("begin ok", run("begin", "begin").back());
    ASSERT_TRUE(all->expect("srv begin", nullptr, kOfacadeWait));
    sendError(*all, "sql.error", DSYSDmsSql::UPD_ID_requestBeginTransaction);
    EXPECT_EQ("516", value(until("transaction A ").back(), "code"));
    EXPECT_TRUE(tool.waitForText(pid, "CDmsClientTransaction::processEvent"));

    run("select q1 0 1", "view");
    ASSERT_TRUE(all->expect("srv select", nullptr, kOfacadeWait));
    sendError(*all, "sql.error", DSYSDmsSql::UPD_ID_requestSelect);
    std::string const failed = until("selected A view=0").back();
    EXPECT_EQ("516", value(failed, "code")) << failed;
    EXPECT_EQ("pending view=0 count=0 state=2", run("pending 0", "pending").back());
    EXPECT_TRUE(tool.waitForText(pid, "CDmsClientView::processEvent"));
    EXPECT_TRUE(tool.waitForText(pid, "Unexpected result type <RESULT_REQUEST_ERROR>"));
    // The probe ends first: a view released while its service is away waits
    // for the next connect.
    mProbe->writeLine("quit");
    EXPECT_EQ(0, mProbe->wait(kOfacadeWait));
    mProbe.reset();
    end(all);
}
} // namespace
