// sqlstored_qdb between real processes: the start-up connect, requests from
// dms-probe clients, the state changes and one script run against both
// builds of the SQL service.
#include "QdbProcessKit.hpp"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

using sqlproc::CProbe;
using sqlproc::SAnswer;

namespace
{
// Starts sqlstored_qdb as a process of its own and drives it through text commands sent by a
// client probe. A test first gives the service its INI text and database name, then connects the
// probe. Requests carry a tag, and the matching answer is fetched by that tag, so several can be
// under way at once. State and table changes come as attributes after "watch" and are read one
// after another, which makes their order part of what is checked. Results are also compared with
// the database file itself through the sqlite helper.
std::string const kQdbCatalog =
    "[catalog]\n"
    "$tracks = tracks|0|0|0|SELECT title FROM tracks ORDER BY id\n"
    "$tracks_count = tracks|0|0|0|SELECT count(*) FROM tracks\n"
    "$tracks_window_id = tracks|0|0|0|SELECT id, title, pos FROM (SELECT id, title, row_number() OVER (ORDER BY id) "
    "AS pos FROM tracks) WHERE pos >= (SELECT count(*) FROM tracks WHERE id <= $WND_SELECTID) LIMIT $WND_SIZE + 1\n"
    "$add_track = tracks|1|0|1|INSERT INTO tracks VALUES (?, ?)\n"
    "$clear_tracks = tracks|1|0|0|DELETE FROM tracks\n";
} // namespace

class QdbServiceProcessTest : public qdbproc::QdbProcessTest
{
protected:
    // The database "music" with ten tracks, and sqlstored_qdb connected to it.
    void startWithMusic(std::string const& general = "")
    {
        // The database has to exist before the service starts: connecting to a missing one ends in
        // StartupFailed.
        makeMusic();
        // The extra text lands between the [general] header and the [catalog] header, so it must
        // consist of whole key lines, each ending in a newline.
        startQdb("[general]\n" + general + kQdbCatalog, {"--connect=music"});
        client = probe();
        // ASSERT_TRUE returns from the function it stands in, which is why this helper has to be
        // void.
        ASSERT_TRUE(client);
    }

    void startQdb(std::string const& ini, std::vector<std::string> const& args)
    {
        startProgram("sqlstored_qdb", ini, args);
    }

    // The operating state once the start-up is over: the first state that
    // is not Unloaded.
    static std::string settledState(CProbe& p)
    {
        std::string state;
        do
        {
            state = nextAttr(p, "opstate");
        } while (state == "Unloaded");
        return state;
    }

    // Gives the "ok" number of the reply, 1 for an accepted request and 0 for a refused one, or -1
    // when the reply is absent or of another kind. Acceptance says nothing about the change being
    // finished; that shows in the opstate attributes.
    static int qdbState(CProbe& p, std::string const& tag, std::string const& state)
    {
        p.send("state " + tag + " " + state);
        SAnswer const a = p.answer(tag);
        return a.ok && a.kind == "state" ? a.number("ok") : -1;
    }
};

TEST_F(QdbServiceProcessTest, ConnectToAnExistingDatabaseIsFullyOperable)
{
    startWithMusic();
    client->send("watch");
    EXPECT_EQ("FullyOperable", settledState(*client));
    std::string dbstate;
    // Leading "0" values are skipped, as the attribute may be announced before the connect is
    // done.
    do
    {
        dbstate = nextAttr(*client, "dbstate");
    } while (dbstate == "0");
    EXPECT_EQ("1", dbstate);
    // A "q" line sets the query that the request line after it uses; both travel in one send.
    client->send("q SELECT count(*) FROM tracks\nselect n");
    SAnswer const n = client->answer("n");
    EXPECT_EQ(0, n.code()) << n.get("text");
    EXPECT_EQ((std::vector<std::string>{"10"}), n.rows);
}

TEST_F(QdbServiceProcessTest, ConnectToAMissingDatabaseEndsInStartupFailed)
{
    // Without a [catalog] section, as no query is run here. The probe can still connect to a
    // service whose start-up failed.
    startQdb("[general]\n", {"--connect=absent"});
    client = probe();
    ASSERT_TRUE(client);
    client->send("watch");
    EXPECT_EQ("StartupFailed", settledState(*client));
    // No file is made for it.
    EXPECT_EQ("missing\n", sqltest::run("test -e '" + dataDir + "/absent.db' && echo made || echo missing"));
}

TEST_F(QdbServiceProcessTest, ExecutesSelectsProceduresAndCancels)
{
    startWithMusic();
    // Parameter rows in one implicit transaction: a failing row keeps none.
    client->send("q CREATE TABLE t(a INTEGER, b TEXT UNIQUE)\nexecute make");
    ASSERT_EQ(0, client->answer("make").code());
    client->send("q INSERT INTO t VALUES (?, ?)\nrow 1|s:one\nrow 2|s:two\nexecute two 1");
    EXPECT_EQ(0, client->answer("two").code());
    client->send("q INSERT INTO t VALUES (?, ?)\nrow 3|s:three\nrow 4|s:one\nexecute clash 1");
    // 19 is SQLITE_CONSTRAINT: the second row repeats 'one' in the UNIQUE column. Row 3 was valid
    // by itself, so the count of 2 below shows that it was undone along with row 4.
    EXPECT_EQ(19, client->answer("clash").code());
    EXPECT_EQ("2\n", sqlite("SELECT count(*) FROM t"));

    // A window by select id with the count.
    client->send("q $tracks\nflags 2\nview -1 2 104\nselect win");
    // Worked through $tracks_window_id: four ids are <= 104, so pos starts at 4, and LIMIT 2 + 1
    // yields t4, t5 and t6. The answer keeps t5 and t6 as rows and reports 3, the position of 104
    // counted from zero.
    SAnswer const win = client->answer("win");
    EXPECT_EQ(0, win.code()) << win.get("text");
    EXPECT_EQ(3, win.number("pos"));
    EXPECT_EQ(10, win.number("count"));
    EXPECT_EQ((std::vector<std::string>{"t5", "t6"}), qdbproc::column(win, 1));

    // User procedures, found and missing.
    client->send("row 7\nuserproc echoed echo\nuserproc none no_such_proc");
    SAnswer const echoed = client->answer("echoed");
    EXPECT_EQ(0, echoed.code()) << echoed.get("text");
    // The procedure catalog returns a null pointer for an unknown name, which the client sees as
    // 57.
    EXPECT_EQ(57, client->answer("none").code());

    // A running procedure and the execute pending behind it, then a long
    // select: each cancelled request answered 69, the cancels 0.
    client->send("row 20000\nuserproc hold sleep\nq INSERT INTO t VALUES (9, 'nine')\nexecute queued\n"
                 "q SELECT b FROM t\nselect pending");
    ASSERT_TRUE(client->barrier("sync1"));
    // The waiting requests are cancelled before the sleep that holds them back. In the reverse
    // order the insert could start as soon as the sleep ended.
    client->send("cancel c1 INSERT INTO t VALUES (9, 'nine')\ncancel c0 SELECT b FROM t\ncancel c2 sleep");
    EXPECT_EQ(0, client->answer("c1").code());
    EXPECT_EQ(0, client->answer("c0").code());
    EXPECT_EQ(0, client->answer("c2").code());
    EXPECT_EQ(69, client->answer("queued").code());
    // A pending select is answered on its own response.
    SAnswer const pending = client->answer("pending");
    // The kind is checked as well as the code, because a cancelled select must not be answered as
    // an execute.
    EXPECT_EQ("select", pending.kind);
    EXPECT_EQ(69, pending.code());
    EXPECT_EQ(69, client->answer("hold").code());
    std::string const endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    // The recursion has no bound, so this select can end only by being cancelled. A cancel names
    // its target by the SQL text, hence the shared string.
    client->send("q " + endless + "\nselect long");
    ASSERT_TRUE(client->barrier("sync2"));
    client->send("cancel c3 " + endless);
    EXPECT_EQ(0, client->answer("c3").code());
    EXPECT_EQ(69, client->answer("long").code());
    // Still the two rows of the first insert: the cancelled one never ran.
    EXPECT_EQ("2\n", sqlite("SELECT count(*) FROM t"));
}

TEST_F(QdbServiceProcessTest, UnsupportedRequestsAreAnsweredTwentyOneAtOnce)
{
    startWithMusic();
    // The trace and profile requests get no answer: the barrier comes first.
    client->send("trace P pre\nprofile P pre 10\nstoptrace\nstopprofile\ncorruption 1");
    // The sleep lasts 20 seconds unless cancelled, which keeps the worker busy during all the
    // cases below.
    client->send("row 20000\nuserproc hold sleep");
    ASSERT_TRUE(client->barrier("sync"));
    // The tag repeats the second word of the request, under which its answer is fetched.
    struct
    {
        char const* request;
        char const* tag;
        int code;
    } const cases[] = {
        {"locale loc de_DE DE", "loc", 21}, {"level lvl 2", "lvl", 21},   {"backup bak 1", "bak", 21},
        {"stopbackup stop", "stop", 21},    {"restore res 0", "res", 21}, {"script scr", "scr", 21},
        {"scriptresult sres", "sres", 0},
    };
    for (auto const& c : cases)
    {
        // Answered while the worker is held by the procedure: no job.
        client->send(c.request);
        SAnswer const a = client->answer(c.tag);
        ASSERT_TRUE(a.ok) << c.request;
        EXPECT_EQ(c.code, a.code()) << c.request;
        // The one request answered 0, scriptresult, must carry an empty text.
        EXPECT_EQ(c.code == 21 ? "Not supported in QDB sqlstored version" : "", a.get("text")) << c.request;
    }
    // Ends the sleep early; otherwise the test would wait out its 20 seconds.
    client->send("cancel c sleep");
    EXPECT_EQ(0, client->answer("c").code());
    EXPECT_EQ(69, client->answer("hold").code());
}

TEST_F(QdbServiceProcessTest, StateChangesFollowTheTableAndShutdownClosesTheDatabase)
{
    startWithMusic("state_change_timeout = 5000\n");
    client->send("watch");
    EXPECT_EQ("FullyOperable", settledState(*client));
    // Asking for the current state succeeds without an announcement: the next opstate read below
    // is already "Suspending".
    EXPECT_EQ(1, qdbState(*client, "same", "FullyOperable"));
    // A state can be refused although its name is known; the line after this one covers a name
    // that is not.
    EXPECT_EQ(0, qdbState(*client, "failed", "StartupFailed"));
    EXPECT_EQ(0, qdbState(*client, "unknown", "Sleeping"));
    bool named = false;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        named = named || r.text.find("CDmsServiceImplQDB::requestTriggerNewState role<Dms> unknown state<Sleeping>") !=
                             std::string::npos;
    }
    EXPECT_TRUE(named) << "the service's messages carry its own class name";

    EXPECT_EQ(1, qdbState(*client, "susp", "Suspended"));
    EXPECT_EQ("Suspending", nextAttr(*client, "opstate"));
    EXPECT_EQ("Suspended", nextAttr(*client, "opstate"));
    client->send("q INSERT INTO tracks VALUES (200, 'late')\nexecute refused");
    // The insert of id 200 is turned away with 83 while suspended, so it must not show in the
    // final count.
    EXPECT_EQ(83, client->answer("refused").code());
    EXPECT_EQ(1, qdbState(*client, "resume", "FullyOperable"));
    // Resuming is announced directly, without a transitional state like those of suspending and
    // shutting down.
    EXPECT_EQ("FullyOperable", nextAttr(*client, "opstate"));
    client->send("q INSERT INTO tracks VALUES (201, 'back')\nexecute back");
    EXPECT_EQ(0, client->answer("back").code());

    EXPECT_EQ(1, qdbState(*client, "down", "Shutdown"));
    EXPECT_EQ("ShuttingDown", nextAttr(*client, "opstate"));
    EXPECT_EQ("Shutdown", nextAttr(*client, "opstate"));
    // Read only after "Shutdown" was announced, when the service has let go of the file.
    EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    // Ten original tracks and id 201.
    EXPECT_EQ("11\n", sqlite("SELECT count(*) FROM tracks"));
}

TEST_F(QdbServiceProcessTest, ACommitAnnouncesTheTablesItsStatementsChanged)
{
    startWithMusic();
    client->send("watch");
    EXPECT_EQ("FullyOperable", settledState(*client));
    // The tables of the connected database, announced once at start-up.
    EXPECT_EQ("tracks\t4", nextAttr(*client, "table"));
    client->send("begin tx 1");
    SAnswer const begun = client->answer("tx");
    ASSERT_EQ(0, begun.code()) << begun.get("text");
    // The id of the new transaction comes back in the answer's row; txexec, commit and rollback
    // name the transaction by it.
    std::string const id = begun.get("row");
    client->send("q $add_track\nrow 300|s:in tx\ntxexec in " + id);
    EXPECT_EQ(0, client->answer("in").code());
    // The insert has run but is not committed, so no table attribute may have come yet.
    EXPECT_FALSE(client->kept("attr\ttable\t"));
    client->send("commit done " + id);
    EXPECT_EQ(0, client->answer("done").code());
    EXPECT_EQ("tracks\t2", nextAttr(*client, "table"));
    EXPECT_EQ("tracks\t4", nextAttr(*client, "table"));
    // A rolled back transaction announces nothing.
    client->send("begin again 1");
    std::string const second = client->answer("again").get("row");
    client->send("q $clear_tracks\ntxexec del " + second + "\nrollback undo " + second);
    EXPECT_EQ(0, client->answer("del").code());
    EXPECT_EQ(0, client->answer("undo").code());
    // The barrier gives a wrongly sent announcement time to arrive before its absence is checked.
    ASSERT_TRUE(client->barrier("after"));
    EXPECT_FALSE(client->kept("attr\ttable\t"));
    // Ten tracks and the committed id 300; the rolled back delete took none away.
    EXPECT_EQ("11\n", sqlite("SELECT count(*) FROM tracks"));
}
