// sqlstored between real processes: requests from dms-probe clients, the
// answers they print.
#include "SqlstoredProcessKit.hpp"

#include <csignal>
#include <unistd.h>
#include <string>
#include <vector>

using sqlproc::CProbe;
using sqlproc::SAnswer;
using sqlproc::SqlstoredProcessTest;

namespace
{
// A name with the suffix _count, _window or _window_id serves the entry without it. $both appears
// twice on purpose of the nested test: its two lines together form one list of statements. For
// size 2 and id 104, $tracks_window_id yields pos 4 to 6, that is t4, t5 and t6, one row more than
// the window.
std::string const kCatalog =
    "[catalog]\n"
    "$tracks = tracks|0|0|0|SELECT title FROM tracks ORDER BY id\n"
    "$tracks_count = tracks|0|0|0|SELECT count(*) FROM tracks\n"
    "$tracks_window = tracks|0|0|0|SELECT title FROM tracks ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS\n"
    "$tracks_window_id = tracks|0|0|0|SELECT id, title, pos FROM (SELECT id, title, row_number() OVER (ORDER BY id) "
    "AS pos FROM tracks) WHERE pos >= (SELECT count(*) FROM tracks WHERE id <= $WND_SELECTID) LIMIT $WND_SIZE + 1\n"
    "$by_title = tracks|0|0|1|SELECT title FROM tracks WHERE title LIKE ? ORDER BY id\n"
    "$insert_pair = t|1|0|1|INSERT INTO t(a, b) VALUES (?, ?)\n"
    "$insert_named = t|1|0|0|INSERT INTO t(a, b) VALUES (&a, &b)\n"
    "$both = t|1|0|0|$insert_pair\n"
    "$both = t|1|0|0|$insert_named\n"
    "$pair = t|0|0|0|SELECT * FROM t WHERE a=? and b=?\n";

// Ids run from 101 to 110 and titles from t1 to t10, so an id less 100 is the number in its title.
// The ten rows belong to the INSERT, the last q line before them. The text ends without an
// execute, which the caller adds.
std::string tracksScript()
{
    std::string s = "q CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT)\nq INSERT INTO tracks VALUES (?, ?)\n";
    for (int i = 1; i <= 10; ++i)
    {
        s += "row " + std::to_string(100 + i) + "|s:t" + std::to_string(i) + "\n";
    }
    return s;
}

// Picks one cell of each row, for example "t5" from "105|t5|5" with column 1. A bar inside a value
// would count as a separator.
std::vector<std::string> titles(SAnswer const& a, std::size_t column = 0)
{
    std::vector<std::string> out;
    for (std::string const& r : a.rows)
    {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t bar = r.find('|'); bar != std::string::npos; bar = r.find('|', start))
        {
            cells.push_back(r.substr(start, bar - start));
            start = bar + 1;
        }
        // The text after the last bar, or the whole row when it has none.
        cells.push_back(r.substr(start));
        // A row that is too short still gives an entry, so the result keeps the number of rows and
        // the mismatch shows in the comparison.
        out.push_back(column < cells.size() ? cells[column] : "");
    }
    return out;
}
} // namespace

class SqlstoredServiceTest : public SqlstoredProcessTest
{
protected:
    // sqlstored with the catalog, a probe, and the tracks table.
    void startWithTracks(std::vector<std::string> args = {}, std::string const& general = "",
                         std::string const& role = "Dms")
    {
        // The general text continues the [general] section unless it opens a section of its own,
        // and it must end with a newline because the catalog header follows. It comes after
        // verify_on_open = 1, so a caller can repeat that key; the corruption tests rely on the
        // last line winning.
        startService("[general]\nverify_on_open = 1\n" + general + kCatalog, args);
        client = probe(role);
        ASSERT_TRUE(client);
        client->send(createDatabase() + "\n" + tracksScript() + "execute setup");
        SAnswer const setup = client->answer("setup");
        ASSERT_EQ(0, setup.code()) << setup.get("text");
    }

    // The probe made by startWithTracks(). Tests that need a second client make their own.
    std::unique_ptr<CProbe> client;
};

TEST_F(SqlstoredServiceTest, ASelectBetweenProcessesAndTheDefaultExports)
{
    startWithTracks();
    // The bound 107 leaves ids 108 to 110. Ordering by id puts t10 last, where ordering by title
    // would put it first.
    client->send("q SELECT title FROM tracks WHERE id > ? ORDER BY id\nrow 107\nselect plain");
    SAnswer const a = client->answer("plain");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(0, a.code());
    EXPECT_EQ((std::vector<std::string>{"t8", "t9", "t10"}), titles(a));
    EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    client->send("memused mem");
    EXPECT_GT(std::atoll(client->answer("mem").get("value").c_str()), 0);
}

// The benchmark's select: each answer's result set is rebuilt (its rows
// counted), none printed, and the probe serves the next request after it.
TEST_F(SqlstoredServiceTest, ATimedSelectRebuildsEveryAnswerAndPrintsOnlyItsFigure)
{
    startWithTracks();
    client->send("q SELECT id, title FROM tracks WHERE id > ? ORDER BY id\nrow 103\nrepeat ts 4");
    std::string timed;
    ASSERT_TRUE(client->take("timed\tts\tmedian_ns=", timed));
    EXPECT_GT(std::atoll(timed.c_str() + std::string("timed\tts\tmedian_ns=").size()), 0);
    // Ids above 103 are 104 to 110, which makes seven rows.
    EXPECT_NE(std::string::npos, timed.find("\trows=7")) << timed;
    EXPECT_FALSE(client->kept("answer\tts"));
    EXPECT_FALSE(client->kept("row\tts"));
    client->send("q SELECT title FROM tracks WHERE id > ? ORDER BY id\nrow 108\nselect after");
    EXPECT_EQ((std::vector<std::string>{"t9", "t10"}), titles(client->answer("after")));
}

TEST_F(SqlstoredServiceTest, RoleMappingsNameTheInstancesAndTheRolesDatabaseSettings)
{
    // The role's settings give its database a page size of its own.
    struct
    {
        std::vector<std::string> args;
        // The name the probe connects under, which need not be the service's role: the second case
        // connects as Dms while the role is Navi.
        char const* probeRole;
        char const* pageSize;
    } const cases[] = {
        {{"--mapDms.DSYSDmsSql=Navi.DSYSDmsSql", "--mapDms.DSYSDmsAdministration=Navi.DSYSDmsAdministration",
          "--mapDms.DSYSOnOff=Navi.DSYSOnOff"},
         "Navi",
         "4096\n"},
        // "=" after "--map": the framework keeps the instance names, the role is Navi.
        {{"--map=Dms.DSYSDmsSql=Navi.DSYSDmsSql", "--map=Dms.DSYSDmsAdministration=Navi.DSYSDmsAdministration",
          "--map=Dms.DSYSOnOff=Navi.DSYSOnOff"},
         "Dms",
         "4096\n"},
        {{}, "Dms", "8192\n"},
    };
    for (auto const& c : cases)
    {
        // Each case needs a service started with its own arguments, so the fixture's running one
        // is ended by hand first.
        TearDown();
        service.reset();
        client.reset();
        // A SQLite file keeps the page size it was created with, so a file left by the case before
        // would hide the setting under test.
        sqltest::run("rm -f '" + dbPath + "'");
        // The text opens a [settings] section of its own. Its key names Navi, so the last case,
        // whose role is Dms, keeps 8192.
        startWithTracks(c.args, "[settings]\nNavi.PAGE_SIZE = 4096\n", c.probeRole);
        client->send("q SELECT count(*) FROM tracks\nselect n");
        SAnswer const a = client->answer("n");
        EXPECT_EQ(0, a.code()) << c.probeRole;
        EXPECT_EQ((std::vector<std::string>{"10"}), titles(a)) << c.probeRole;
        EXPECT_EQ(c.pageSize, sqlite("PRAGMA page_size")) << c.probeRole;
    }
}

TEST_F(SqlstoredServiceTest, MismatchedRoleMappingsEndTheProcessWithMinusOne)
{
    // One of the three interfaces is mapped and the other two stay with Dms, so the roles
    // disagree.
    startService(kCatalog, {"--mapDms.DSYSDmsSql=Navi.DSYSDmsSql"});
    int const status = service->wait(sqlproc::kBound);
    ASSERT_NE(-1, status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // An exit status keeps the low eight bits, so -1 is read back as 255.
    EXPECT_EQ(255, WEXITSTATUS(status));
}

TEST_F(SqlstoredServiceTest, AnExecuteRunsItsVectorInOneImplicitTransaction)
{
    startWithTracks();
    // The UNIQUE on b is what makes the later vector fail.
    client->send("q CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT UNIQUE)\nexecute make");
    ASSERT_EQ(0, client->answer("make").code());
    // Three inserts, one of them of two rows.
    client->send("q INSERT INTO t(a, b) VALUES (1, 'one')\nq INSERT INTO t(a, b) VALUES (?, ?)\nrow 2|s:two\n"
                 "row 3|s:three\nq INSERT INTO t(a, b) VALUES (4, 'four')\nexecute three 1");
    SAnswer const three = client->answer("three");
    EXPECT_EQ(0, three.code()) << three.get("text");
    EXPECT_EQ("4\n", sqlite("SELECT count(*) FROM t"));
    // The second row fails: nothing of the vector stays.
    client->send("q INSERT INTO t(a, b) VALUES (5, 'five')\nq INSERT INTO t(a, b) VALUES (?, ?)\nrow 6|s:six\n"
                 "row 7|s:one\nexecute clash 1");
    SAnswer const clash = client->answer("clash");
    // 19 is SQLITE_CONSTRAINT: 'one' is already in the table from the first vector. The count
    // stays at 4 although 'five' and 'six' came before the clash.
    EXPECT_EQ(19, clash.code()) << clash.get("text");
    EXPECT_EQ("4\n", sqlite("SELECT count(*) FROM t"));
    // Nested catalog entries with positional and named parameters.
    client->send("q $both\nrow 8|s:eight\nnamed a=9\nnamed b=s:nine\nexecute nested");
    // The positional row fills the two ? of $insert_pair and the named values fill &a and &b of
    // $insert_named, so one request adds rows 8 and 9.
    SAnswer const nested = client->answer("nested");
    EXPECT_EQ(0, nested.code()) << nested.get("text");
    EXPECT_EQ("8|eight\n9|nine\n", sqlite("SELECT a, b FROM t WHERE a > 7 ORDER BY a"));
    // No q line was sent since the last execute; an empty vector is answered with 0, not with an
    // error.
    client->send("execute empty");
    EXPECT_EQ(0, client->answer("empty").code());
}

TEST_F(SqlstoredServiceTest, CatalogSelectsTakeTheirWindowCountAndSelectIdEntries)
{
    startWithTracks();
    struct
    {
        // A view line gives start, size and selected id, with -1 for one not given: "view 4 3 -1"
        // skips t1 to t4 and returns t5 to t7.
        char const* script;
        int code;
        // Zero-based place of the selected id, so 104 gives 3. It is -1 when no id is selected or,
        // as with 999, when the id is not found; the failing cases expect 0.
        int position;
        // Ten in the case that sends "flags 2", and 0 in the others.
        int count;
        std::vector<std::string> rows;
        // The cell that holds the title: 1 where the answer's rows start with the id, otherwise 0.
        std::size_t column;
    } const cases[] = {
        // $tracks_window_id and $tracks_count.
        {"q $tracks\nflags 2\nview -1 2 104", 0, 3, 10, {"t5", "t6"}, 1},
        {"q $tracks_window\nview -1 2 101", 0, 0, 0, {"t2", "t3"}, 1},
        {"q $tracks\nview -1 2 999", 0, -1, 0, {}, 0},
        // Start 0 for -1/-1; a size of 3 from 4.
        {"q $tracks\nview -1 -1 -1", 0, -1, 0, {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}, 0},
        {"q $tracks\nview 4 3 -1", 0, -1, 0, {"t5", "t6", "t7"}, 0},
        // ".*" in a string parameter is "%" for LIKE.
        {"q $by_title\nrow s:t1.*", 0, -1, 0, {"t1", "t10"}, 0},
        {"q $missing", 78, 0, 0, {}, 0},
        {"q $missing_replace", 79, 0, 0, {}, 0},
        {"q ", 77, 0, 0, {}, 0},
    };
    int n = 0;
    for (auto const& c : cases)
    {
        // Each case has its own tag, so an answer cannot be taken for that of another case.
        std::string const tag = "c" + std::to_string(n++);
        client->send(std::string(c.script) + "\nselect " + tag);
        SAnswer const a = client->answer(tag);
        ASSERT_TRUE(a.ok) << c.script;
        EXPECT_EQ(c.code, a.code()) << c.script << " " << a.get("text");
        EXPECT_EQ(c.position, a.number("pos")) << c.script;
        EXPECT_EQ(c.count, a.number("count")) << c.script;
        EXPECT_EQ(c.rows, titles(a, c.column)) << c.script;
    }
}

TEST_F(SqlstoredServiceTest, MalformedRequestDataIsAnsweredFiftySeven)
{
    startWithTracks();
    // The good select is sent together with the damaged requests, so its answer shows that neither
    // of them stopped the service.
    client->send("garbage bad1 select\ngarbage bad2 execute\nq SELECT count(*) FROM tracks\nselect after");
    EXPECT_EQ(57, client->answer("bad1").code());
    EXPECT_EQ(57, client->answer("bad2").code());
    SAnswer const after = client->answer("after");
    EXPECT_EQ(0, after.code());
    EXPECT_EQ((std::vector<std::string>{"10"}), titles(after));
}

TEST_F(SqlstoredServiceTest, RequestsOfTwoClientsAreReleasedAndEachAnsweredOnItsOwn)
{
    startWithTracks();
    std::unique_ptr<CProbe> other = probe();
    ASSERT_TRUE(other);
    // The worker is held, so every request below is pending at once.
    client->send("row 20000\nuserproc hold sleep");
    client->send("q SELECT title FROM tracks WHERE id = 101\nselect s1");
    other->send("q SELECT title FROM tracks WHERE id = 102\nselect s2");
    other->send("q INSERT INTO tracks VALUES (111, 't11')\nexecute e2");
    client->send("q INSERT INTO tracks VALUES (112, 't12')\nexecute e1");
    // Both probes must pass their barrier before the sleep is cancelled, or the worker could be
    // free before the last requests have arrived.
    ASSERT_TRUE(client->barrier("sync1") && other->barrier("sync2"));
    client->send("cancel stop sleep");
    EXPECT_EQ(0, client->answer("stop").code());
    // 69 is the code a cancelled request is answered with here; the cancel itself answers 0.
    EXPECT_EQ(69, client->answer("hold").code());
    SAnswer const s1 = client->answer("s1");
    SAnswer const s2 = other->answer("s2");
    EXPECT_EQ((std::vector<std::string>{"t1"}), titles(s1));
    EXPECT_EQ((std::vector<std::string>{"t2"}), titles(s2));
    EXPECT_EQ(0, client->answer("e1").code());
    EXPECT_EQ(0, other->answer("e2").code());
    // Ten rows from the setup and one from each client.
    EXPECT_EQ("12\n", sqlite("SELECT count(*) FROM tracks"));
}

TEST_F(SqlstoredServiceTest, CancelAnswersEachRequestOnce)
{
    startWithTracks();
    // The recursion has no end condition, so this select does not finish by itself.
    std::string const endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    client->send("row 20000\nuserproc hold sleep\nq INSERT INTO tracks VALUES (120, 'queued')\nexecute queued");
    ASSERT_TRUE(client->barrier("sync1"));
    // Requests are named by their statement text or procedure name. A text that matches nothing
    // also answers 0, so that code does not tell whether something was cancelled. The queued
    // insert goes before the sleep, because a freed worker could start it.
    client->send("cancel none no such request\ncancel c1 INSERT INTO tracks VALUES (120, 'queued')\ncancel c2 sleep");
    EXPECT_EQ(0, client->answer("none").code());
    EXPECT_EQ(0, client->answer("c1").code());
    EXPECT_EQ(0, client->answer("c2").code());
    EXPECT_EQ(69, client->answer("queued").code());
    EXPECT_EQ(69, client->answer("hold").code());
    // A running select.
    client->send("q " + endless + "\nselect long");
    ASSERT_TRUE(client->barrier("sync2"));
    client->send("cancel c3 " + endless);
    EXPECT_EQ(0, client->answer("c3").code());
    EXPECT_EQ(69, client->answer("long").code());
    // Row 120 was never inserted, as its request was cancelled while it waited.
    EXPECT_EQ("10\n", sqlite("SELECT count(*) FROM tracks"));
    // Nothing answered twice: no further answer of those tags came before
    // the answer of a request sent after them.
    client->send("q SELECT count(*) FROM tracks\nselect marker");
    EXPECT_EQ((std::vector<std::string>{"10"}), titles(client->answer("marker")));
    for (char const* tag : {"hold", "queued", "long", "c1", "c2", "c3"})
    {
        // The tab after the tag keeps one tag from matching another that starts with it.
        EXPECT_FALSE(client->kept(std::string("answer\t") + tag + "\t")) << tag;
    }
}

TEST_F(SqlstoredServiceTest, UserProceduresFoundAndMissing)
{
    startWithTracks();
    // The rows go with the next userproc line. The s: marks a string on input and is not part of
    // the echoed value.
    client->send("row 1|s:a\nrow 2|s:b\nuserproc echo echo\nuserproc none nosuchproc");
    SAnswer const echo = client->answer("echo");
    EXPECT_EQ(0, echo.code());
    EXPECT_EQ((std::vector<std::string>{"1|a", "2|b"}), echo.rows);
    EXPECT_EQ(57, client->answer("none").code());
}

TEST_F(SqlstoredServiceTest, StatementPreviewOfACatalogEntry)
{
    startWithTracks();
    // p2 has a question mark inside its first value, which must not be taken for the second
    // placeholder. p3 gives one value for two placeholders and p4 names an entry that does not
    // exist, so each gets an error code of its own.
    client->send("row 5|s:x\npreview p1 $pair\nrow s:a?b|5\npreview p2 $pair\nrow 5\npreview p3 $pair\n"
                 "preview p4 $missing");
    SAnswer const p1 = client->answer("p1");
    EXPECT_EQ(0, p1.code());
    EXPECT_EQ("SELECT * FROM t WHERE a=5 and b=\"x\"", p1.get("statements"));
    SAnswer const p2 = client->answer("p2");
    EXPECT_EQ(0, p2.code());
    EXPECT_EQ("SELECT * FROM t WHERE a=\"a?b\" and b=5", p2.get("statements"));
    EXPECT_EQ(80, client->answer("p3").code());
    EXPECT_EQ(78, client->answer("p4").code());
}

TEST_F(SqlstoredServiceTest, AKilledClientLeavesTheServiceServingTheNext)
{
    startWithTracks();
    {
        std::unique_ptr<CProbe> doomed = probe();
        ASSERT_TRUE(doomed);
        doomed->send("row 300\nuserproc hold sleep\nq SELECT count(*) FROM tracks\nselect pending");
        // Without this wait the kill could come before the requests have left the probe, and the
        // service would have nothing outstanding for the dead client.
        ASSERT_TRUE(doomed->sent("pending"));
        doomed->process().kill(SIGKILL);
        doomed->process().wait();
    }
    std::unique_ptr<CProbe> next = probe();
    ASSERT_TRUE(next);
    next->send("q SELECT count(*) FROM tracks\nselect after");
    SAnswer const after = next->answer("after");
    EXPECT_EQ(0, after.code());
    EXPECT_EQ((std::vector<std::string>{"10"}), titles(after));
    EXPECT_TRUE(service->running());
}

// Damages a database behind the service's back and keeps what is needed to tell the old file from
// the restored one.
class SqlstoredCorruptionTest : public SqlstoredServiceTest
{
protected:
    // 1000 rows written through the service, the database closed, copied to
    // the backup, one data page overwritten, opened again without the check
    // at open: the requests meet the damage.
    void prepare(bool damageBackup, std::string const& general = "", int payload = 32, int reopened = 0)
    {
        // The caller's text comes after verify_on_open = 0, so it can switch the check on again.
        startWithTracks({}, "verify_on_open = 0\n" + general);
        // hex(zeroblob(n)) gives 2n zeros, which become x and are cut to n characters. With the
        // default of 32, the first payload is "row 1 " and 32 times x.
        client->send("q CREATE TABLE big(id INTEGER PRIMARY KEY, payload TEXT)\n"
                     "q WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
                     "INSERT INTO big(payload) SELECT printf('row %d ', i) || substr(replace(hex(zeroblob(" +
                     std::to_string(payload) + ")), '0', 'x'), 1, " + std::to_string(payload) +
                     ") FROM n\n"
                     "execute fill\nq close database\nexecute close");
        ASSERT_EQ(0, client->answer("fill").code());
        // The database must be closed before the file is copied and overwritten, so that the
        // service does not work on it meanwhile.
        ASSERT_EQ(0, client->answer("close").code());
        std::string const backup = dbPath + ".backup";
        sqltest::run("cp '" + dbPath + "' '" + backup + "'");
        pageSize = std::atoi(sqlite("PRAGMA page_size").c_str());
        ASSERT_GT(pageSize, 0);
        damage(dbPath);
        if (damageBackup)
        {
            damage(backup);
        }
        // Read after the optional damage; the tests that compare with it leave the backup whole.
        expected = sqltest::run("sqlite3 '" + backup + "' 'SELECT * FROM big ORDER BY id' 2>&1");
        // Taken before the reopen, so the kill test can recognise a file that the restore has not
        // touched.
        damaged = readFile(dbPath);
        client->send(createDatabase() + "\nexecute reopen");
        ASSERT_EQ(reopened, client->answer("reopen").code());
    }

    // A file that cannot be opened reads as an empty string.
    static std::string readFile(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void damage(std::string const& path)
    {
        std::string bytes = readFile(path);
        // Counted from 0, so this is the fifth page: bytes 32768 to 40959 when pages have 8192
        // bytes. The first page, with the SQLite header, stays intact.
        std::size_t const page = 4;
        ASSERT_GT(bytes.size(), (page + 1) * static_cast<std::size_t>(pageSize));
        for (std::size_t i = page * pageSize; i < (page + 1) * pageSize; ++i)
        {
            bytes[i] = 0x55;
        }
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before another process reads the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    int pageSize = 0;
    std::string expected;
    std::string damaged;
};

TEST_F(SqlstoredCorruptionTest, AnExecuteOnADamagedFileIsAnsweredAfterTheBackupReplacedIt)
{
    prepare(false);
    // The update has to visit each row, so it cannot miss the damaged page.
    client->send("q UPDATE big SET payload = payload || 'y'\nexecute update");
    // The request gets an error although the restore worked, because its own change is not
    // applied: the rows below equal the backup's, without the added y.
    EXPECT_EQ(73, client->answer("update").code());
    EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    // Compared inside EXPECT_TRUE, so a failure prints one sentence and not a thousand rows.
    EXPECT_TRUE(expected == sqlite("SELECT * FROM big ORDER BY id")) << "the rows differ from the backup's";
    EXPECT_EQ("1000\n", sqlite("SELECT count(*) FROM big"));
}

TEST_F(SqlstoredCorruptionTest, ADamagedBackupIsAnsweredWithAnEmptyDatabase)
{
    // Checked at open: the damage is found there, and the restored backup
    // fails its check.
    prepare(true, "verify_on_open = 1\n", 32, 74);
    std::string const tables = sqlite("SELECT count(*) FROM sqlite_master");
    // Both forms of an empty database pass: a count of 0 or no output at all.
    EXPECT_TRUE(tables == "0\n" || tables.empty()) << tables;
}

TEST_F(SqlstoredCorruptionTest, AKillDuringTheRestoreCopyLeavesTheOldOrTheRestoredFile)
{
    // Small copy steps over a larger file: the copy takes many steps.
    prepare(false, "copy_buffer_size = 4096\n", 4000);
    std::string const temp = dbPath + ".temp";
    client->send("q UPDATE big SET payload = payload || 'y'\nexecute update");
    // Killed while the copy runs, or at the latest right after it.
    fwtest::waitUntil([&] { return access(temp.c_str(), F_OK) == 0; }, sqlproc::kBound);
    service->kill(SIGKILL);
    service->wait();
    // Read before the sqlite calls below, as opening a database can roll back a journal and change
    // the file.
    std::string const left = readFile(dbPath);
    // The damaged bytes and an empty or absent file are accepted as they are. Anything else must
    // be the complete restored database, so a half-copied file fails here.
    if (left != damaged && !left.empty())
    {
        EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
        EXPECT_TRUE(expected == sqlite("SELECT * FROM big ORDER BY id")) << "neither the old nor the restored file";
    }
}
