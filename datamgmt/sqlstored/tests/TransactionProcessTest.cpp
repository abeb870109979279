// Client transactions and table-change notifications of sqlstored between
// real processes: other clients' work waits for an open transaction, the
// unanswered statements keep their first failure, and the tableChange
// attribute follows the stored table states.
#include "SqlstoredProcessKit.hpp"

#include <string>
#include <vector>

using sqlproc::CProbe;
using sqlproc::SAnswer;
using sqlproc::SqlstoredProcessTest;

class SqlstoredTransactionTest : public SqlstoredProcessTest
{
protected:
    void SetUp() override
    {
        SqlstoredProcessTest::SetUp();
        startService("[general]\nwait_for_transaction = 1\ndefer_select_in_transaction = 1\n"
                     "state_change_timeout = 5000\n");
        a = probe();
        b = probe();
        ASSERT_TRUE(a && b);
        a->send(createDatabase() + "\nq CREATE TABLE t(a)\nexecute setup");
        ASSERT_EQ(0, a->answer("setup").code());
    }

    std::string column(CProbe& p, std::string const& tag, std::string const& sql)
    {
        p.send("q " + sql + "\nselect " + tag);
        SAnswer const r = p.answer(tag);
        std::string out;
        for (std::string const& row : r.rows)
        {
            out += (out.empty() ? "" : ",") + row;
        }
        return std::to_string(r.code()) + ":" + out;
    }

    std::unique_ptr<CProbe> a;
    std::unique_ptr<CProbe> b;
};

TEST_F(SqlstoredTransactionTest, OtherClientsWaitForTheCommitAndRunInTheirOrder)
{
    a->send("begin tx 1");
    SAnswer const begun = a->answer("tx");
    ASSERT_EQ(0, begun.code()) << begun.get("text");
    std::string const id = begun.get("row");
    ASSERT_FALSE(id.empty());
    a->send("q INSERT INTO t VALUES (1)\ntxexec in1 " + id);
    EXPECT_EQ(0, a->answer("in1").code());

    std::unique_ptr<CProbe> c = probe();
    ASSERT_TRUE(c);
    b->send("q INSERT INTO t VALUES (2)\nexecute bexec 1");
    ASSERT_TRUE(b->sent("bexec"));
    // Handled by the service before the next client's request.
    ASSERT_TRUE(b->barrier("bfirst"));
    c->send("q INSERT INTO t VALUES (3)\nexecute cexec 1");
    ASSERT_TRUE(c->sent("cexec"));
    ASSERT_TRUE(c->barrier("cfirst"));
    b->send("q SELECT count(*) FROM t\nselect bsel");
    ASSERT_TRUE(b->sent("bsel"));
    // Answered at once by the service thread: the others are still waiting.
    ASSERT_TRUE(b->barrier("bbar"));
    ASSERT_TRUE(c->barrier("cbar"));
    EXPECT_FALSE(b->kept("answer\tbexec"));
    EXPECT_FALSE(b->kept("answer\tbsel"));
    EXPECT_FALSE(c->kept("answer\tcexec"));

    a->send("commit done " + id);
    EXPECT_EQ(0, a->answer("done").code());
    EXPECT_EQ(0, b->answer("bexec").code());
    EXPECT_EQ(0, c->answer("cexec").code());
    SAnswer const deferred = b->answer("bsel");
    EXPECT_EQ(0, deferred.code());
    EXPECT_EQ(std::vector<std::string>{"3"}, deferred.rows);
    EXPECT_EQ("0:1,2,3", column(*a, "order", "SELECT a FROM t ORDER BY rowid"));
}

TEST_F(SqlstoredTransactionTest, UnansweredStatementsKeepTheFirstFailureUntilTheNextBegin)
{
    a->send("nrresult none 0");
    SAnswer const none = a->answer("none");
    EXPECT_EQ(0, none.code());
    EXPECT_EQ("", none.get("row"));

    // The answered statements keep the order: each NR statement has run
    // (and failed or not) before the next line is sent.
    a->send("begin tx 1");
    std::string const id = a->answer("tx").get("row");
    a->send("q INSERT INTO missing VALUES (1)\ntxnr " + id + "\nq INSERT INTO t VALUES (10)\ntxexec s1 " + id);
    EXPECT_EQ(0, a->answer("s1").code());
    a->send("q INSERT INTO t VALUES (9)\ntxnr " + id + "\nq INSERT INTO t VALUES (11)\ntxexec s2 " + id);
    EXPECT_EQ(0, a->answer("s2").code());
    a->send("nrresult first " + id);
    SAnswer const first = a->answer("first");
    EXPECT_EQ(1, first.code());
    EXPECT_NE(std::string::npos, first.get("text").find("missing")) << first.get("text");
    a->send("commit done " + id);
    EXPECT_EQ(0, a->answer("done").code());
    EXPECT_EQ("0:10,11", column(*a, "kept", "SELECT a FROM t ORDER BY rowid"));
    a->send("nrresult stays 0");
    EXPECT_EQ(1, a->answer("stays").code());

    // The next begin resets it; a rollback ends the transaction.
    a->send("begin again 1");
    std::string const second = a->answer("again").get("row");
    a->send("nrresult reset " + second);
    EXPECT_EQ(0, a->answer("reset").code());
    a->send("q INSERT INTO t VALUES (12)\ntxnr " + second + "\nq INSERT INTO t VALUES (13)\ntxexec s3 " + second);
    EXPECT_EQ(0, a->answer("s3").code());
    a->send("rollback undo " + second);
    EXPECT_EQ(0, a->answer("undo").code());
    EXPECT_EQ("0:10,11", column(*a, "after", "SELECT a FROM t ORDER BY rowid"));
    a->send("nrresult clean 0");
    EXPECT_EQ(0, a->answer("clean").code());
}

TEST_F(SqlstoredTransactionTest, ASuspendRollsBackTheOpenTransactionAndAnswersEveryWaitingRequestOnce)
{
    a->send("begin tx 1");
    std::string const id = a->answer("tx").get("row");
    a->send("q INSERT INTO t VALUES (5)\ntxexec in5 " + id);
    EXPECT_EQ(0, a->answer("in5").code());
    b->send("q INSERT INTO t VALUES (6)\nexecute waiting 1\nq SELECT a FROM t\nselect waitsel");
    ASSERT_TRUE(b->sent("waiting") && b->sent("waitsel"));
    ASSERT_TRUE(b->barrier("bar"));

    a->send("state susp Suspended");
    EXPECT_EQ(1, a->answer("susp").number("ok"));
    SAnswer const waiting = b->answer("waiting");
    EXPECT_EQ(83, waiting.code());
    EXPECT_EQ("DMS is OnOff state 'Suspended' then all coming requests are rejected.", waiting.get("text"));
    SAnswer const waitSel = b->answer("waitsel");
    EXPECT_EQ(83, waitSel.code());
    EXPECT_EQ("select", waitSel.kind);
    a->send("q INSERT INTO t VALUES (7)\ntxexec late " + id + "\nbegin late2 1");
    EXPECT_EQ(83, a->answer("late").code());
    EXPECT_EQ(83, a->answer("late2").code());

    a->send("state up FullyOperable");
    EXPECT_EQ(1, a->answer("up").number("ok"));
    EXPECT_EQ("0:", column(*a, "none", "SELECT a FROM t"));
    // Each was answered once: nothing more arrives for them.
    ASSERT_TRUE(b->barrier("bar2"));
    EXPECT_FALSE(b->kept("answer\twaiting"));
    EXPECT_FALSE(b->kept("answer\twaitsel"));
}

class SqlstoredTableStateTest : public SqlstoredProcessTest
{
protected:
    // The next announcement of a table: "<name> <state>".
    static std::string table(CProbe& p)
    {
        std::string line;
        if (!p.take("attr\ttable\t", line))
        {
            return "<none>";
        }
        std::vector<std::string> const parts = sqlproc::splitTabs(line);
        return parts.size() == 4 ? parts[2] + " " + parts[3] : line;
    }
};

TEST_F(SqlstoredTableStateTest, StoredStatesLookupsNotificationsAndDrops)
{
    startService("[general]\nstate_change_timeout = 5000\n"
                 "[catalog]\n"
                 "$add_album = albums|1|0|0|INSERT INTO albums VALUES (1)\n"
                 "$touch_unseen = unseen|1|0|0|INSERT INTO albums VALUES (2)\n"
                 "$bad_album = albums|1|0|0|INSERT INTO absent VALUES (1)\n");
    std::unique_ptr<CProbe> p = probe();
    ASSERT_TRUE(p);
    p->send("watch");
    ASSERT_TRUE(p->sent("watch"));
    p->send(createDatabase() + "\nq CREATE TABLE tracks(a)\nq CREATE TABLE albums(a)\nexecute setup");
    ASSERT_EQ(0, p->answer("setup").code());
    // New tables are announced available.
    EXPECT_EQ("albums 4", table(*p));
    EXPECT_EQ("tracks 4", table(*p));

    // Stored states come at once, lookups behind the queued work. A plain
    // name finds its one qualified entry; with two it finds none.
    p->send("settable 3 albums,ext.songs,main.songs,ext.genres");
    EXPECT_EQ("albums 3", table(*p));
    EXPECT_EQ("ext.songs 3", table(*p));
    EXPECT_EQ("main.songs 3", table(*p));
    EXPECT_EQ("ext.genres 3", table(*p));
    p->send("row 60000\nuserproc sleeping sleep");
    ASSERT_TRUE(p->sent("sleeping"));
    p->send("gettable albums,genres,songs,nowhere");
    EXPECT_EQ("albums 3", table(*p));
    EXPECT_EQ("ext.genres 3", table(*p));
    ASSERT_TRUE(p->barrier("bar"));
    EXPECT_FALSE(p->kept("attr\ttable\t"));
    p->send("cancel stop sleep");
    EXPECT_EQ(69, p->answer("sleeping").code());
    EXPECT_EQ("songs 6", table(*p));
    EXPECT_EQ("nowhere 6", table(*p));

    // An empty list sets every stored table.
    p->send("settable 5");
    for (char const* name : {"albums", "tracks", "ext.songs", "main.songs", "ext.genres", "songs", "nowhere"})
    {
        EXPECT_EQ(std::string(name) + " 5", table(*p));
    }

    // Named for notification: only tables with an entry, 2 then 4.
    p->send("q $add_album\nq $touch_unseen\nexecute notify 1");
    EXPECT_EQ(0, p->answer("notify").code());
    EXPECT_EQ("albums 2", table(*p));
    EXPECT_EQ("albums 4", table(*p));
    // A failed request announces nothing.
    p->send("q $bad_album\nexecute bad 1");
    EXPECT_NE(0, p->answer("bad").code());

    // A table gone at the next schema change is announced gone and loses
    // its entry; the new one is announced available.
    p->send("q DROP TABLE albums\nq CREATE TABLE IF NOT EXISTS extra(a)\nexecute drop 1");
    EXPECT_EQ(0, p->answer("drop").code());
    EXPECT_EQ("albums 6", table(*p));
    EXPECT_EQ("extra 4", table(*p));
    p->send("gettable albums");
    EXPECT_EQ("albums 6", table(*p));
    ASSERT_TRUE(p->barrier("end"));
    EXPECT_FALSE(p->kept("attr\ttable\t"));

    // Refused while suspended, lookups still answered.
    p->send("state susp Suspended");
    EXPECT_EQ(1, p->answer("susp").number("ok"));
    p->send("settable 1 tracks\ngettable tracks");
    EXPECT_EQ("tracks 5", table(*p));
}
