// Views, the table-state tracker and transactions of the framework facade,
// driven through dms-ofacade-probe against sqlstored (and dmsif-fw where an
// answer must be held or refused).
#include "OrvexFacadeProcess.hpp"

namespace
{
using ofacadetest::kOfacadeWait;

// r(a, t) with a = 1..10, counted and read by window; an insert that
// announces r.
std::string const kOfacadeCatalog = "wait_for_transaction = 1\n"
                                    "[catalog]\n"
                                    "$rows_count = r|0|0|0|SELECT count(*) FROM r\n"
                                    "$rows_window = r|0|0|0|SELECT a, t FROM r ORDER BY a "
                                    "LIMIT $WND_SIZE OFFSET $WND_STARTPOS\n"
                                    "$add11 = r|1|0|0|INSERT INTO r VALUES (11, 't11')\n";

class OrvexFacadeView : public ofacadetest::OrvexFacadeProcess
{
protected:
    void startWithRows()
    {
        startService(kOfacadeCatalog);
        run("facade", "facade");
        until("connected A");
        exec("create database main as " + mWorld->dir() + "/v.db");
        exec("CREATE TABLE r(a INTEGER, t TEXT)");
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
             "INSERT INTO r SELECT i, 't' || i FROM n");
    }

    void exec(std::string const& sql)
    {
        run("exec " + sql, "exec");
        std::string const answer = until("execute ").back();
        EXPECT_EQ("0", value(answer, "code")) << sql << ": " << answer;
    }

    // The lines of the probe until the marker after them is back.
    std::vector<std::string> drain()
    {
        std::string const mark = "drained" + std::to_string(++mMarks);
        std::vector<std::string> lines = run("echo " + mark, mark);
        lines.pop_back();
        return lines;
    }

    static int count(std::vector<std::string> const& lines, std::string const& prefix)
    {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&prefix](std::string const& l)
                                              { return l.compare(0, prefix.size(), prefix) == 0; }));
    }

    // Moves view 0's window (view start size) and waits until nothing is
    // outstanding; the lines meanwhile and just after.
    std::vector<std::string> moveAndSettle(std::string const& window)
    {
        run("move " + window, "move");
        std::vector<std::string> lines = settle(window.substr(0, window.find(' ')));
        std::vector<std::string> const more = drain();
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }

    // Waits until the view has no select outstanding; the lines meanwhile.
    std::vector<std::string> settle(std::string const& view)
    {
        std::vector<std::string> seen;
        EXPECT_TRUE(fwtest::waitUntil(
            [&]
            {
                std::vector<std::string> const lines = run("pending " + view, "pending");
                seen.insert(seen.end(), lines.begin(), lines.end() - 1);
                return value(lines.back(), "count") == "0";
            },
            kOfacadeWait));
        return seen;
    }
};

TEST_F(OrvexFacadeView, AViewSelectsAtItsConnectMovesAndFollowsItsTable)
{
    startWithRows();
    // Nothing goes from the constructor: the select waits for the proxy's
    // connect, reported from the loop.
    EXPECT_EQ("view 0 pending=0", run("select $rows 0 3", "view").back());
    std::string const first = until("selected A view=0").back();
    EXPECT_EQ("0", value(first, "code")) << first;

    EXPECT_EQ("3", value(first, "size")) << first;
    EXPECT_EQ("1", value(first, "first")) << first;
    EXPECT_EQ("10", value(first, "viewsize")) << first;
    EXPECT_EQ("1", value(first, "user")) << first;

    std::string const moved = value(run("move 0 6 3", "move").back(), "cookie");
    std::string const window = until("selected A view=0").back();
    EXPECT_EQ(moved, value(window, "cookie")) << window;
    EXPECT_EQ("7", value(window, "first")) << window;

    // A view of r waits for the tracker, which subscribes at its connect:
    // its first select goes once r is reported ready.
    EXPECT_EQ("view 1 pending=0", run("select $rows 8 5 r", "view").back());
    std::string const watched = until("selected A view=1").back();
    EXPECT_EQ("9", value(watched, "first")) << watched;
    EXPECT_EQ("2", value(watched, "size")) << watched;
    EXPECT_EQ("1", value(watched, "user")) << watched;

    // An insert announcing r refreshes that view only.
    run("exec $add11", "exec");
    std::vector<std::string> const lines = until("selected A view=1");
    EXPECT_EQ("3", value(lines.back(), "size")) << lines.back();
    EXPECT_EQ("0", value(lines.back(), "user")) << lines.back();
    std::vector<std::string> rest = drain();
    rest.insert(rest.end(), lines.begin(), lines.end());
    EXPECT_EQ(0, count(rest, "selected A view=0"));
    EXPECT_EQ("pending view=1 count=0 state=1", run("pending 1", "pending").back());
}

TEST_F(OrvexFacadeView, TheCreationListenerIsNotAddedAgainAndRemovingClearsOneSlot)
{
    startWithRows();
    run("select $rows 0 2", "view");
    until("selected A view=0");
    run("addl 0 A", "listeners done");
    run("addl 0 B", "listeners done");
    std::vector<std::string> lines = moveAndSettle("0 2 2");
    EXPECT_EQ(1, count(lines, "selected A view=0"));
    EXPECT_EQ(1, count(lines, "selected B view=0"));

    // B's slot cleared: A still hears.
    run("removel 0 B", "listeners done");
    lines = moveAndSettle("0 4 2");
    EXPECT_EQ(1, count(lines, "selected A view=0"));
    EXPECT_EQ(0, count(lines, "selected B view=0"));

    // The creation listener removed: nobody hears, the select is answered.
    run("removel 0 A", "listeners done");
    EXPECT_EQ(0, count(moveAndSettle("0 6 2"), "selected "));
}

TEST_F(OrvexFacadeView, ATransactionRunsInOrderAndAnotherWaitsForItsEnd)
{
    startWithRows();
    // Every answer of the transaction, whichever command's lines it came in.
    std::vector<std::string> answers;
    auto keep = [&answers](std::vector<std::string> const& lines)
    {
        for (std::string const& line : lines)
        {
            if (line.compare(0, 14, "transaction A ") == 0)
            {
                answers.push_back(line);
            }
        }
        return lines.back();
    };
    EXPECT_EQ("begin ok", keep(run("begin", "begin")));
    // While it is open a second one is refused.
    EXPECT_EQ("begin null", keep(run("begin", "begin")));
    keep(run("texec INSERT INTO r VALUES (12, 't12')\necho sent", "sent"));
    while (answers.size() < 2u && !keep(until("transaction A ")).empty())
    {
    }
    // Each sending call sends the front item: the statement without
    // response, then the commit.
    keep(run("tnr INSERT INTO r VALUES (13, 't13')\ntcommit\necho sent", "sent"));
    while (answers.size() < 3u && !keep(until("transaction A ")).empty())
    {
    }
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ("1", value(answers[0], "request")) << answers[0];
    EXPECT_EQ("0", value(answers[0], "code")) << answers[0];
    EXPECT_EQ("2", value(answers[1], "request")) << answers[1];
    EXPECT_EQ("0", value(answers[1], "code")) << answers[1];
    EXPECT_EQ("0", value(answers[1], "index")) << answers[1];
    EXPECT_EQ("3", value(answers[2], "request")) << answers[2];
    EXPECT_EQ("0", value(answers[2], "code")) << answers[2];
    EXPECT_EQ("1", value(answers[2], "committed")) << answers[2];

    // Both rows are in: the statement without response went too.
    run("select $rows 10 5", "view");
    std::string const rows = until("selected A view=0").back();
    EXPECT_EQ("2", value(rows, "size")) << rows;
    EXPECT_EQ("12", value(rows, "first")) << rows;
    EXPECT_EQ("12", value(rows, "viewsize")) << rows;
    EXPECT_EQ("begin ok", run("begin", "begin").back());
}

TEST_F(OrvexFacadeView, ATransactionEndsOnceWithAKilledServiceAndTheNextOneBegins)
{
    startWithRows();
    run("begin", "begin");
    // No marker after it: the answers may come at once.
    EXPECT_TRUE(mProbe->writeLine("texec INSERT INTO r VALUES (11, 't11')"));
    EXPECT_EQ("0", value(until("transaction A request=2").back(), "code"));
    mService->kill(SIGKILL);
    mService->wait(kOfacadeWait);
    std::vector<std::string> lines = until("disconnected A");
    std::vector<std::string> const more = drain();
    lines.insert(lines.end(), more.begin(), more.end());
    ASSERT_EQ(1, count(lines, "transaction A ")) << lines.size();
    std::string const lost = *std::find_if(
        lines.begin(), lines.end(), [](std::string const& l) { return l.compare(0, 14, "transaction A ") == 0; });
    EXPECT_EQ("2", value(lost, "request")) << lost;
    EXPECT_EQ("516", value(lost, "code")) << lost;
    EXPECT_EQ("1", value(lost, "committed")) << lost;

    // Begun while the service is away: it goes at the connect and is
    // answered by the service (which has no database yet).
    EXPECT_EQ("begin ok", run("begin", "begin").back());
    startService(kOfacadeCatalog);
    std::string const next = until("transaction A request=1").back();
    EXPECT_NE("516", value(next, "code")) << next;
    EXPECT_NE("", value(next, "code")) << next;
}

TEST_F(OrvexFacadeView, AWatchedViewFollowsItsTableAgainOnceTheServiceIsBack)
{
    startWithRows();
    run("select $rows 8 5 r", "view");
    EXPECT_EQ("2", value(until("selected A view=0").back(), "size"));
    mService->kill(SIGKILL);
    mService->wait(kOfacadeWait);
    until("disconnected A");
    // The tracker keeps r over the disconnect and watches it again at the
    // next connect: an insert announcing r refreshes the view.
    startService(kOfacadeCatalog);
    until("connected A");
    exec("create database main as " + mWorld->dir() + "/v.db");
    run("exec $add11", "exec");
    std::string const refreshed = until("selected A view=0").back();
    EXPECT_EQ("0", value(refreshed, "code")) << refreshed;
    EXPECT_EQ("3", value(refreshed, "size")) << refreshed;
    EXPECT_EQ("11", value(refreshed, "viewsize")) << refreshed;
    EXPECT_EQ("0", value(refreshed, "user")) << refreshed;
}

TEST_F(OrvexFacadeView, ABusyAnswerReachesTheViewsListenersAndCountsAsAnswered)
{
    // Only DSYSDmsSql is served, and it holds every select.
    std::unique_ptr<plat::test::Process> sql =
        mWorld->spawn("local", {plat::test::World::binary("dmsif-fw"), "--serve", "sql"}, {});
    ASSERT_TRUE(sql->expect("ready", nullptr, kOfacadeWait));
    run("facade", "facade");
    run("select q1 0 1", "view");
    ASSERT_TRUE(sql->expect("srv select", nullptr, kOfacadeWait));
    // The first select is held: the next one is refused as busy, and the
    // view counts it as answered.
    run("select q2 0 1", "view");
    std::string const busy = until("selected A view=1").back();
    EXPECT_EQ("517", value(busy, "code")) << busy;
    EXPECT_EQ("RESULT_REQUEST_BUSY", value(busy, "text")) << busy;
    EXPECT_EQ("pending view=1 count=0 state=2", run("pending 1", "pending").back());
    // The held one is answered in the end.
    sql->writeLine("sql.answer 0 rows 1 1");
    EXPECT_EQ("0", value(until("selected A view=0").back(), "code"));
    // The probe ends first: a view released while its service is away waits
    // for the next connect.
    mProbe->writeLine("quit");
    EXPECT_EQ(0, mProbe->wait(kOfacadeWait));
    mProbe.reset();
    sql->writeLine("quit");
    sql->wait(kOfacadeWait);
}
} // namespace
