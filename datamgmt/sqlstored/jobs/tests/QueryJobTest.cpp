/*
 * Drives CSqlJobQuery through the worker against a real SQLite database and checks the events it
 * answers with. Small helpers build the statement, its parameters and the window; runQuery()
 * queues the job and waits for its single event, and recordsetOf() turns the event's bytes back
 * into rows. The tests cover window placeholders, the count statement, parameter binding, errors,
 * result shape, cancelling and deferral during a transaction. Some tests also use the database
 * directly from the test thread, which they do while no job is working on it, except for the
 * repeated interrupt in the cancel test.
 */
#include "JobTestSupport.hpp"

#include <sqlstored/SqlJobQuery.hpp>

#include <sqlite3.h>

using fwtest::waitUntil;
using jobtest::CBlockerJob;

namespace
{
// Passing an empty text, as in statement(""), is how the tests ask for no count statement.
tDmsStatementInfoPtr statement(char const* text, CDmsVarTable const& parameters = CDmsVarTable(EMPTY_VAR_TABLE),
                               int flags = 0)
{
    tDmsStatementInfoPtr s(new CDmsStatementInfo(CZyString(text)));
    s->setParameters(parameters);
    s->setExecutionFlags(flags);
    return s;
}

// Builds a table of one row whose values go to the "?" marks in order: with {"t1.*", 100} the
// first mark gets the pattern and the second gets 100.
CDmsVarTable row(std::vector<CDmsVarValue> const& values)
{
    CDmsVarRow r(new CDmsVarRowImpl(static_cast<int>(values.size())));
    for (CDmsVarValue const& v : values)
    {
        r->push_back(v);
    }
    CDmsVarTable t(new CDmsVarTableImpl(1));
    t->push_back(r);
    return t;
}

// A value of -1 means not given, for the start, the size and the select id alike.
SSqlQueryWindow window(int start, int size, int selectId)
{
    SSqlQueryWindow w;
    w.start = start;
    w.size = size;
    w.selectId = selectId;
    return w;
}

// Named values for a statement without names such as :t. A name that is in the text but not in
// this map makes the job fail.
CDmsVarMap noNames()
{
    return CDmsVarMap(new CDmsVarMapImpl());
}

// Ten tracks with ids 101..110 and titles "t1".."t10".
char const* const sTracks = "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10) "
                            "INSERT INTO tracks SELECT 100+i, 't'||i FROM n;";
} // namespace

// Replacement is plain text work, so a placeholder inside an SQL comment changes too. A start of
// -1 is written as 0, but stays -1 when a select id is given, as in the case with id 5. A select
// id of -1 leaves its placeholder standing, while 0 is a real id and is written. A size of -1 is
// written as it is, which SQLite reads as no limit.
TEST(SqlJobQueryWindow, PlaceholdersTakeTheWindowsIntegers)
{
    struct
    {
        char const* text;
        SSqlQueryWindow w;
        char const* expected;
    } const cases[] = {
        {"LIMIT $WND_SIZE OFFSET $WND_STARTPOS /*$WND_SIZE*/", window(3, 5, -1), "LIMIT 5 OFFSET 3 /*5*/"},
        {"$WND_STARTPOS $WND_SIZE", window(-1, -1, -1), "0 -1"},
        {"$WND_STARTPOS id=$WND_SELECTID", window(-1, 4, 5), "-1 id=5"},
        {"id=$WND_SELECTID", window(0, 4, -1), "id=$WND_SELECTID"},
        {"id=$WND_SELECTID$WND_SELECTID", window(0, 4, 0), "id=00"},
        {"no placeholders", window(1, 2, 3), "no placeholders"},
    };
    for (auto const& c : cases)
    {
        EXPECT_STREQ(c.expected, CSqlJobQuery::replaceWindow(CZyString(c.text), c.w).getBuffer()) << c.text;
    }
}

class SqlJobQueryTest : public SqlJobFixture
{
protected:
    // Expects that no other query event is outstanding: it waits for exactly one more than before
    // and takes the last one as this job's answer.
    CSqlJobQueryEventData runQuery(CSqlJobQuery* job)
    {
        // Counted before queueing, because the worker may answer before queue() returns.
        std::size_t const before = events->count();
        queue(job);
        EXPECT_TRUE(waitUntil([&] { return events->count() == before + 1; }));
        return events->events().back();
    }
    static std::vector<std::string> column(CDmsRecordset const& set, int c)
    {
        std::vector<std::string> out;
        for (int r = 0; r < set->size(); ++r)
        {
            out.push_back(set->getRow(r)->get(c).getString().getBuffer());
        }
        return out;
    }
    void SetUp() override
    {
        // The base must come first, as it starts the service thread in which recorder() registers.
        SqlJobFixture::SetUp();
        events = recorder<CSqlJobQueryEvent>();
    }
    std::shared_ptr<jobtest::TRecorder<CSqlJobQueryEvent>> events;
};

TEST_F(SqlJobQueryTest, WindowAndCountComeFromTheStatementsPlaceholders)
{
    openDb(sTracks);
    // The window (2, 3) becomes LIMIT 3 OFFSET 2, which skips t1 and t2. The count statement has
    // no placeholders, so it still sees all ten rows.
    auto* job = new CSqlJobQuery(
        5, 4712, db.get(), statement("SELECT title FROM tracks ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS"),
        statement("SELECT count(*) FROM tracks"), true, EMPTY_TYPES, window(2, 3, -1), false, noNames());
    auto const e = runQuery(job);
    EXPECT_EQ(0, e.result.getCode());
    EXPECT_EQ(5u, e.sessionHandle);
    EXPECT_EQ(4712u, e.jobEventId);
    EXPECT_EQ(10, e.rowCount);
    // Without a select id there is no row to locate, so the position stays -1.
    EXPECT_EQ(-1, e.windowPosition);
    EXPECT_EQ((std::vector<std::string>{"t3", "t4", "t5"}), column(jobtest::recordsetOf(e), 0));
    EXPECT_EQ(1, jobtest::recordsetOf(e).get()->getSchema()->getColumnCount());

    // -1/-1 starts at 0 and takes everything; a count without a row stays 0.
    auto const all = runQuery(new CSqlJobQuery(
        6, 4712, db.get(), statement("SELECT title FROM tracks ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS"),
        statement("SELECT 7 FROM tracks WHERE 0"), true, EMPTY_TYPES, window(-1, -1, -1), false, noNames()));
    EXPECT_EQ(0, all.result.getCode());
    EXPECT_EQ(0, all.rowCount);
    EXPECT_EQ(10, jobtest::recordsetOf(all)->size());
}

TEST_F(SqlJobQueryTest, SelectIdPlacesTheWindowBehindItsRow)
{
    openDb(sTracks);
    // First column the id, last the 1-based position in the whole order.
    char const* const sql = "SELECT id, title, pos FROM (SELECT id, title, row_number() OVER (ORDER BY id) AS pos "
                            "FROM tracks) WHERE pos >= (SELECT count(*) FROM tracks WHERE id <= $WND_SELECTID) "
                            "LIMIT $WND_SIZE + 1";
    struct
    {
        int selectId;
        int position;
        std::vector<std::string> titles;
    } const cases[] = {
        {104, 3, {"t5", "t6"}},
        {101, 0, {"t2", "t3"}}, // last column 1 gives 0
        {999, -1, {}},          // not found: code 0, empty, -1
    };
    // For 104 the count is 4, so positions 4, 5 and 6 are read: 104 gives the zero-based position
    // 3, and t5 and t6 remain. For 999 the count is 10 and only row 110 is read; its id does not
    // match, so the answer is empty.
    for (auto const& c : cases)
    {
        auto const e = runQuery(new CSqlJobQuery(1, 4712, db.get(), statement(sql), statement(""), true, EMPTY_TYPES,
                                                 window(-1, 2, c.selectId), false, noNames()));
        EXPECT_EQ(0, e.result.getCode()) << c.selectId;
        EXPECT_EQ(c.position, e.windowPosition) << c.selectId;
        // Must stop the test on a mismatch, since the loop below reads rows by index.
        ASSERT_EQ(c.titles.size(), static_cast<std::size_t>(jobtest::recordsetOf(e)->size())) << c.selectId;
        for (std::size_t i = 0; i < c.titles.size(); ++i)
        {
            EXPECT_EQ(c.titles[i],
                      jobtest::recordsetOf(e)->getRow(static_cast<int>(i))->get(1).getString().getBuffer());
            // The position column is not copied.
            EXPECT_EQ(2, jobtest::recordsetOf(e)->getRow(static_cast<int>(i))->size());
        }
    }
    // A position column of 0 also gives 0.
    auto const zero =
        runQuery(new CSqlJobQuery(1, 4712, db.get(), statement("SELECT 7, 'x', 0 UNION ALL SELECT 8, 'y', 2"),
                                  statement(""), true, EMPTY_TYPES, window(-1, 2, 7), false, noNames()));
    EXPECT_EQ(0, zero.windowPosition);
    // Row 7 is the selected one and is dropped, which leaves only row 8.
    EXPECT_EQ(1, jobtest::recordsetOf(zero)->size());
}

TEST_F(SqlJobQueryTest, ParametersAreBoundWithWildcardsConvertedAndNeverPasted)
{
    openDb(sTracks);
    // The doubled quote is SQL escaping; the stored title has a single one, as in the value looked
    // up below.
    ASSERT_TRUE(db->execute("INSERT INTO tracks VALUES(200, 'it''s; DROP TABLE tracks')"));
    auto const like =
        runQuery(new CSqlJobQuery(1, 4712, db.get(),
                                  statement("SELECT title FROM tracks WHERE title LIKE ? AND id > ? ORDER BY id",
                                            row({CDmsVarValue(CZyString("t1.*")), CDmsVarValue(100)})),
                                  statement("SELECT count(*) FROM tracks WHERE title LIKE ? AND id > ?"), true,
                                  EMPTY_TYPES, window(-1, -1, -1), false, noNames()));
    EXPECT_EQ(0, like.result.getCode());
    // With conversion on, "t1.*" is matched as "t1%", which finds t1 and t10 but not t2.
    EXPECT_EQ((std::vector<std::string>{"t1", "t10"}), column(jobtest::recordsetOf(like), 0));
    // The count statement was built without parameters of its own, so this 2 shows that it is
    // bound with those of the select.
    EXPECT_EQ(2, like.rowCount);

    // Without conversion ".*" stays as it is; a quote in a value is data.
    auto const exact = runQuery(new CSqlJobQuery(
        1, 4712, db.get(),
        statement("SELECT count(*) FROM tracks WHERE title = :t", row({CDmsVarValue(CZyString("ignored"))})),
        statement(""), false, EMPTY_TYPES, window(-1, -1, -1), false,
        []
        {
            CDmsVarMap m(new CDmsVarMapImpl());
            // The key is written without the colon. The map supplies :t, and the positional value
            // "ignored" plays no part.
            m->insert(CZyString("t"), CDmsVarValue(CZyString("it's; DROP TABLE tracks")));
            return m;
        }()));
    EXPECT_EQ(0, exact.result.getCode());
    EXPECT_EQ(1, jobtest::recordsetOf(exact)->getRow(0)->get(0).getInt32());
    // Had the value been pasted into the text, its quote would have ended the literal; the table
    // still being there supports the count of 1 above.
    bool exists = false;
    ASSERT_TRUE(db->existsObject(CZyString("tracks"), exists));
    EXPECT_TRUE(exists);
}

namespace
{
// The rows of a text run as it is, on the test's thread with the job idle.
std::vector<std::string> directTitles(CSqlDatabase& db, std::string const& sql, char const* like)
{
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.getHandle(), sql.c_str(), -1, &st, nullptr)) << sql;
    sqlite3_bind_text(st, 1, like, -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
    {
        out.push_back(reinterpret_cast<char const*>(sqlite3_column_text(st, 0)));
    }
    // Besides freeing the statement, this takes it off the connection's list, which isPrepared()
    // walks.
    sqlite3_finalize(st);
    return out;
}

// Walks the statements the connection has not finalized yet and compares their source text, in
// which bound parameters still show as names. A match after a job has ended means the job's
// statement was kept for reuse.
bool isPrepared(CSqlDatabase& db, std::string const& sql)
{
    for (sqlite3_stmt* st = sqlite3_next_stmt(db.getHandle(), nullptr); st != nullptr;
         st = sqlite3_next_stmt(db.getHandle(), st))
    {
        if (sql == sqlite3_sql(st))
        {
            return true;
        }
    }
    return false;
}
} // namespace

// A text can be kept while the window moves if its start is bound as a parameter, since SQLite
// accepts $WND_STARTPOS as a parameter name. SQLite numbers parameters by appearance, so a "?"
// after the start would shift to index 2, and inside a literal the name is no parameter at all.
// Whichever way is taken, the rows must equal those of the fully written text.
TEST_F(SqlJobQueryTest, AMovingWindowAnswersTheRowsOfItsWrittenText)
{
    openDb(sTracks);
    struct
    {
        char const* text;
        bool kept;
    } const cases[] = {
        {"SELECT title FROM tracks WHERE title LIKE ? ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS", true},
        // A "?" after the start, and the start in a literal: run as written.
        {"SELECT title FROM (SELECT * FROM tracks ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS) "
         "WHERE title LIKE ?",
         false},
        {"SELECT '$WND_STARTPOS' || title FROM tracks WHERE title LIKE ? ORDER BY id "
         "LIMIT $WND_SIZE OFFSET $WND_STARTPOS",
         false},
    };
    for (auto const& c : cases)
    {
        // Several starts on one text exercise the reuse. Start 8 with size 3 runs past the end and
        // gives only t9 and t10.
        for (int start : {0, 2, 5, 8})
        {
            auto const e =
                runQuery(new CSqlJobQuery(1, 4712, db.get(), statement(c.text, row({CDmsVarValue(CZyString("t.*"))})),
                                          statement(""), true, EMPTY_TYPES, window(start, 3, -1), false, noNames()));
            ASSERT_EQ(0, e.result.getCode()) << c.text;
            std::string const written =
                CSqlJobQuery::replaceWindow(CZyString(c.text), window(start, 3, -1)).getBuffer();
            // The pattern is given here in its converted form, "t%" for the job's "t.*". With the
            // start in the literal, start 2 gives "2t3" as its first title.
            EXPECT_EQ(directTitles(*db, written, "t%"), column(jobtest::recordsetOf(e), 0)) << written;
        }
        std::string kept(c.text);
        // The size is written into the kept text while the start keeps its name, giving LIMIT 3
        // OFFSET $WND_STARTPOS; 9 is the length of "$WND_SIZE".
        kept.replace(kept.find("$WND_SIZE"), 9, "3");
        EXPECT_EQ(c.kept, isPrepared(*db, kept)) << c.text;
    }
}

TEST_F(SqlJobQueryTest, FailuresAnswerTheConnectionsErrorWithAnEmptySet)
{
    // Runs before openDb(), so the database is still closed; the answer must even then decode to a
    // set with no rows.
    auto const closed = runQuery(new CSqlJobQuery(1, 4712, db.get(), statement("SELECT 1"), statement(""), true,
                                                  EMPTY_TYPES, window(-1, -1, -1), false, noNames()));
    EXPECT_NE(0, closed.result.getCode());
    EXPECT_EQ(0, jobtest::recordsetOf(closed)->size());
    openDb(sTracks);
    // A code of -1 is this table's own mark for any error, and other values must match exactly. In
    // the second case the select is valid, yet the failing count empties the whole answer. In the
    // third the positional 1 does not help, because a named parameter is looked up by name.
    struct
    {
        char const* select;
        char const* count;
        CDmsVarTable parameters;
        int code;
    } const cases[] = {
        {"SELECT nosuch FROM tracks", "", CDmsVarTable(EMPTY_VAR_TABLE), 1},
        {"SELECT title FROM tracks", "SELECT count(*) FROM nosuch", CDmsVarTable(EMPTY_VAR_TABLE), 1},
        // A named parameter the request does not carry cannot be bound.
        {"SELECT title FROM tracks WHERE id = :missing", "", row({CDmsVarValue(1)}), -1},
    };
    for (auto const& c : cases)
    {
        auto const e =
            runQuery(new CSqlJobQuery(1, 4712, db.get(), statement(c.select, c.parameters), statement(c.count), true,
                                      EMPTY_TYPES, window(-1, -1, -1), false, noNames()));
        if (c.code >= 0)
        {
            EXPECT_EQ(c.code, e.result.getCode()) << c.select;
        }
        else
        {
            EXPECT_NE(0, e.result.getCode()) << c.select;
        }
        EXPECT_EQ(0, jobtest::recordsetOf(e)->size()) << c.select;
        EXPECT_EQ(-1, e.windowPosition);
        EXPECT_EQ(0, e.rowCount);
    }
}

TEST_F(SqlJobQueryTest, NoSchemaFlagAndColumnTypesShapeTheResult)
{
    openDb(sTracks);
    tDmsTypeMap types;
    // Asks for column 0 as a string, so the integer id 101 must arrive as the text "101".
    types.insert(0, CDmsVarValue::TYPE_STRING);
    auto const typed =
        runQuery(new CSqlJobQuery(1, 4712, db.get(), statement("SELECT id, title FROM tracks WHERE id=101"),
                                  statement(""), true, types, window(-1, -1, -1), false, noNames()));
    ASSERT_EQ(1, jobtest::recordsetOf(typed)->size());
    EXPECT_EQ(CDmsVarValue::TYPE_STRING, jobtest::recordsetOf(typed)->getRow(0)->get(0).getType());
    EXPECT_STREQ("101", jobtest::recordsetOf(typed)->getRow(0)->get(0).getString().getBuffer());

    // With the execution flags 0x10 the set describes no columns, yet its rows and values still
    // come and can be read by index.
    auto const bare = runQuery(
        new CSqlJobQuery(1, 4712, db.get(), statement("SELECT id FROM tracks", CDmsVarTable(EMPTY_VAR_TABLE), 0x10),
                         statement(""), true, EMPTY_TYPES, window(-1, -1, -1), false, noNames()));
    EXPECT_EQ(0, bare.result.getCode());
    EXPECT_EQ(0, jobtest::recordsetOf(bare).get()->getSchema()->getColumnCount());
    ASSERT_EQ(10, jobtest::recordsetOf(bare)->size());
    EXPECT_EQ(101, jobtest::recordsetOf(bare)->getRow(0)->get(0).getInt32());
}

TEST_F(SqlJobQueryTest, CancelAnswersSixtyNineOnceQueuedOrRunning)
{
    openDb(sTracks);
    std::atomic<bool> blocking{false}, release{false};
    queue(new CBlockerJob(blocking, release));
    auto* queued = new CSqlJobQuery(1, 4712, db.get(), statement("SELECT 1"), statement(""), true, EMPTY_TYPES,
                                    window(-1, -1, -1), false, noNames());
    CZyJobID const queuedId = queue(queued);
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    // The blocker has the worker, so the answer awaited next can only come from the cancel
    // request. Once released, the job must end without a second event.
    inService([&] { queued->requestCancel(); });
    ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return idle(queuedId); }));

    // A select that runs until interrupted.
    auto* running = new CSqlJobQuery(
        2, 4712, db.get(),
        statement(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 100000000) SELECT count(*) FROM c"),
        statement(""), true, EMPTY_TYPES, window(-1, -1, -1), false, noNames());
    CZyJobID const runningId = queue(running);
    // Waits until the select is about to run or running, so that the cancel does not meet a queued
    // job again. idle() is asked first, so the step is read only while the executor does not
    // report the job as completed.
    ASSERT_TRUE(waitUntil([&] { return idle(runningId) || running->getStep() == CSqlJobQuery::eFinish; }));
    inService(
        [&]
        {
            running->requestCancel();
            executor->cancel(runningId);
        });
    // An interrupt that came just before the statement began is lost:
    // interrupt again until the job ends.
    ASSERT_TRUE(waitUntil(
        [&]
        {
            if (!idle(runningId))
            {
                db->cancel();
            }
            return idle(runningId);
        },
        60000));
    // Waits for at least two, so that a surplus event shows up as a wrong size below and not as a
    // failed wait.
    ASSERT_TRUE(waitUntil([&] { return events->count() >= 2; }));
    auto const e = events->events();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(1u, e[0].sessionHandle);
    EXPECT_EQ(69, e[0].result.getCode());
    EXPECT_STREQ("Request was canceled on user request", e[0].result.getText().getBuffer());
    EXPECT_EQ(2u, e[1].sessionHandle);
    EXPECT_EQ(69, e[1].result.getCode());
    EXPECT_EQ(0, jobtest::recordsetOf(e[1])->size());
}

// A job allowed to defer, by the true after its window, does not run inside an open transaction.
// It hands its request back in a queue event, from which a new job can be built later.
TEST_F(SqlJobQueryTest, DeferredDuringATransactionItComesBackAsAQueueEvent)
{
    openDb(sTracks);
    auto deferred = recorder<CSqlJobQueryQueueEvent>();
    ASSERT_EQ(0, db->beginTransaction(0).getCode());
    queue(new CSqlJobQuery(9, 4712, db.get(), statement("SELECT title FROM tracks"), statement(""), true, EMPTY_TYPES,
                           window(1, 2, -1), true, noNames()));
    ASSERT_TRUE(waitUntil([&] { return deferred->count() == 1; }));
    // Deferring must not produce a normal answer as well, or the request would be answered twice.
    EXPECT_EQ(0u, events->count());
    auto const d = deferred->events()[0];
    EXPECT_EQ(9u, d.sessionHandle);
    EXPECT_EQ(1, d.window.start);
    EXPECT_EQ(2, d.window.size);
    EXPECT_STREQ("SELECT title FROM tracks", d.select->getStatement().getBuffer());
    // The transaction has to end before the request is queued again, so that the new job meets
    // none.
    ASSERT_EQ(0, db->commitTransaction().getCode());
    auto const e = runQuery(new CSqlJobQuery(d, db.get(), true));
    EXPECT_EQ(0, e.result.getCode());
    EXPECT_EQ(9u, e.sessionHandle);
    // The window (1, 2) travels with the request but limits nothing here, because the text has no
    // placeholders; all ten rows come back.
    EXPECT_EQ(10, jobtest::recordsetOf(e)->size());
}
