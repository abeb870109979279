// The shared execute and query jobs on the server connection, in the
// role's worker thread of a framework process.
#include "../../../sqlstored/actions/tests/ActionTestSupport.hpp"
#include "../../../sqlstored/jobs/tests/JobTestSupport.hpp"

#include <qdb/SqlDatabaseQDB.hpp>

#include <sqlstored/SqlJobExecute.hpp>
#include <sqlstored/SqlJobQuery.hpp>

#include <fstream>

using fwtest::waitUntil;

namespace
{
tDmsStatementInfoPtr qdbJobStatement(char const* text)
{
    return tDmsStatementInfoPtr(new CDmsStatementInfo(CZyString(text)));
}

// Sets only start and size; the other members keep what SSqlQueryWindow gives them.
SSqlQueryWindow qdbWindow(int start, int size)
{
    SSqlQueryWindow w;
    w.start = start;
    w.size = size;
    return w;
}
} // namespace

// Each test queues jobs that work on mQdb and then reads the outcome from the events the two
// recorders collected. SetUp leaves the connection closed: the first test opens it through a
// connect query, the others configure and open it themselves.
class QdbJobTest : public SqlJobFixture
{
protected:
    void SetUp() override
    {
        SqlJobFixture::SetUp();
        mFile = world().dir() + "/music.db";
        std::ofstream(mFile).flush();
        mQdb.reset(new CSqlDatabaseQDB());
        mExecuted = recorder<CSqlJobExecuteEvent>();
        mQueried = recorder<CSqlJobQueryEvent>();
    }
    void TearDown() override
    {
        // Queued jobs hold the bare pointer mQdb.get(), so the base fixture is torn down before
        // the connection is deleted. The integrity check comes last, when this process has given
        // the connection up.
        SqlJobFixture::TearDown();
        mQdb.reset();
        EXPECT_EQ("ok\n", sqlite("PRAGMA integrity_check"));
    }

    // The SQL stands in double quotes on a shell command line, so it may hold single quotes but no
    // double ones. Error output is merged into the result, which is why an expected empty string
    // also means that the tool reported no error.
    std::string sqlite(char const* sql) const { return sqltest::run("sqlite3 '" + mFile + "' \"" + sql + "\" 2>&1"); }

    // The actions of the queries as the server build analyses them.
    TZyVector<CDmsAction*> analyse(std::vector<CDmsQuery> const& queries)
    {
        TZyVector<CDmsAction*> actions;
        TZyVector<CZyString> changed;
        {
            // The builder writes into actions and changed by reference. Its own block ends its
            // life before actions is returned.
            CDmsActionListBuilder builder(mQdb.get(), nullptr, CZyString("Dms"), 2, TZyVector<CZyString>(), -1, actions,
                                          changed, CDmsVarMap(CDmsVarMapImpl::create(0)), DmsQdb::analysisPolicy());
            for (CDmsQuery const& q : queries)
            {
                // Analysis succeeds even for a table that does not exist: the insert into nothere
                // passes here and fails only when the job runs.
                EXPECT_EQ(0, builder.addQuery(q).getCode());
            }
        }
        return actions;
    }

    CSqlJobExecuteEventData execute(std::vector<CDmsQuery> const& queries)
    {
        // The count is taken before queueing. Taken afterwards, it could already include a job
        // that finished quickly, and the wait for one more event would run into its limit.
        std::size_t const before = mExecuted->count();
        queue(new CSqlJobExecute(3, 4711, mQdb.get(), analyse(queries)));
        EXPECT_TRUE(waitUntil([&] { return mExecuted->count() == before + 1; }, 60000));
        return mExecuted->events().back();
    }

    std::string mFile;
    std::unique_ptr<CSqlDatabaseQDB> mQdb;
    std::shared_ptr<jobtest::TRecorder<CSqlJobExecuteEvent>> mExecuted;
    std::shared_ptr<jobtest::TRecorder<CSqlJobQueryEvent>> mQueried;
};

TEST_F(QdbJobTest, AnExecuteConnectsAndWritesInOneImplicitTransaction)
{
    std::string const connect = "connect " + mFile;
    // The connect query and the create table travel in one job, so the second statement already
    // runs on the connection the first one opened.
    CSqlJobExecuteEventData const opened =
        execute({acttest::query(connect.c_str()), acttest::query("create table tracks(id integer, title text)")});
    EXPECT_EQ(0, opened.result.getCode());
    EXPECT_TRUE(opened.schemaChanged);
    ASSERT_TRUE(mQdb->isOpen());
    // find gives a signed index, so it is checked before the cast to an unsigned subscript.
    int const at = opened.tables.find(CZyString());
    ASSERT_GE(at, 0);
    ASSERT_EQ(1u, opened.tables[static_cast<std::size_t>(at)].second.tables.size());

    // The insert runs once for each of the two bound rows, and the update of the same job then
    // adds 10 to both ids: 1 becomes 11 and 2 becomes 12.
    CDmsVarTable const rows = acttest::table({acttest::row({CDmsVarValue(1), CDmsVarValue(CZyString("one"))}),
                                              acttest::row({CDmsVarValue(2), CDmsVarValue(CZyString("two"))})});
    CSqlJobExecuteEventData const written = execute(
        {acttest::query("insert into tracks values(?, ?)", rows), acttest::query("update tracks set id = id + 10")});
    EXPECT_EQ(0, written.result.getCode());
    EXPECT_FALSE(mQdb->isTransactionActive());
    // The sqlite3 tool is a separate process and sees only committed data, so this output also
    // shows that the job committed.
    EXPECT_EQ("11|one\n12|two\n", sqlite("select id, title from tracks order by id"));

    // A failing statement rolls the implicit transaction back.
    CSqlJobExecuteEventData const failed = execute(
        {acttest::query("insert into tracks values(3, 'three')"), acttest::query("insert into nothere values(1)")});
    // The insert of row 3 precedes the failing one in the same job. The count stays at 2 because
    // that row is undone as well.
    EXPECT_EQ(1, failed.result.getCode());
    EXPECT_STREQ("no such table: nothere", failed.result.getText().getBuffer());
    EXPECT_EQ("2\n", sqlite("select count(*) from tracks"));
}

TEST_F(QdbJobTest, ASelectAnswersItsWindowAndCount)
{
    // Fills ids 101 to 110 with titles t1 to t10 before the connection is opened.
    ASSERT_EQ("", sqlite("CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10) "
                         "INSERT INTO tracks SELECT 100+i, 't'||i FROM n;"));
    mQdb->configure(DmsQdb::databaseEntry(CZyString(mFile.c_str()), CZyString("Dms"), CZyString(), CZyString()));
    ASSERT_EQ(0, mQdb->open().getCode());
    // Start 2 and size 3 become OFFSET 2 and LIMIT 3: ids 101 and 102 are skipped, and 103, 104
    // and 105 are answered. The second statement supplies the row count, which is therefore 10 and
    // not 3.
    queue(new CSqlJobQuery(
        7, 4712, mQdb.get(),
        qdbJobStatement("SELECT id, title FROM tracks ORDER BY id LIMIT $WND_SIZE OFFSET $WND_STARTPOS"),
        qdbJobStatement("SELECT count(*) FROM tracks"), true, EMPTY_TYPES, qdbWindow(2, 3), false,
        CDmsVarMap(CDmsVarMapImpl::create(0))));
    ASSERT_TRUE(waitUntil([&] { return mQueried->count() == 1; }));
    CSqlJobQueryEventData const e = mQueried->events().back();
    EXPECT_EQ(0, e.result.getCode());
    EXPECT_EQ(7u, e.sessionHandle);
    EXPECT_EQ(10, e.rowCount);
    ASSERT_EQ(3, jobtest::recordsetOf(e)->size());
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ(103 + r, jobtest::recordsetOf(e)->getRow(r)->get(0).getInt32()) << r;
        EXPECT_STREQ(("t" + std::to_string(3 + r)).c_str(),
                     jobtest::recordsetOf(e)->getRow(r)->get(1).getString().getBuffer());
    }
    TZyRefCountPointer<CDmsViewSchemaImpl> const schema = jobtest::recordsetOf(e).get()->getSchema();
    ASSERT_EQ(2, schema->getColumnCount());
    // The column types use SQLite's numbers: 1 for an integer column, 3 for a text column.
    EXPECT_EQ(1, schema->getColumnType(0));
    EXPECT_EQ(3, schema->getColumnType(1));
    EXPECT_STREQ("title", schema->getColumnName(1).getBuffer());
}

TEST_F(QdbJobTest, CancellingARunningSelectInterruptsTheServerCall)
{
    mQdb->configure(DmsQdb::databaseEntry(CZyString(mFile.c_str()), CZyString("Dms"), CZyString(), CZyString()));
    ASSERT_EQ(0, mQdb->open().getCode());
    // The recursion has no end condition, so this select cannot finish by itself and the job ends
    // only through the cancel.
    auto* const running = new CSqlJobQuery(
        2, 4712, mQdb.get(),
        qdbJobStatement("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c"),
        qdbJobStatement(""), true, EMPTY_TYPES, qdbWindow(-1, -1), false, CDmsVarMap(CDmsVarMapImpl::create(0)));
    CZyJobID const id = queue(running);
    // The step reads eFinish while the select runs.
    ASSERT_TRUE(waitUntil([&] { return running->getStep() == CSqlJobQuery::eFinish || idle(id); }));
    // The job is told first and the executor second, both within one inService call.
    inService(
        [&]
        {
            running->requestCancel();
            executor->cancel(id);
        });
    // The one cancel stops the select wherever in its start it came.
    ASSERT_TRUE(waitUntil([&] { return idle(id); }, 60000));
    // The event is waited for separately, since an idle job does not yet mean that its event has
    // been recorded.
    ASSERT_TRUE(waitUntil([&] { return mQueried->count() == 1; }));
    CSqlJobQueryEventData const e = mQueried->events().back();
    EXPECT_EQ(69, e.result.getCode());
    EXPECT_STREQ("Request was canceled on user request", e.result.getText().getBuffer());
    // A cancelled query still delivers a record set, with no rows in it.
    EXPECT_EQ(0, jobtest::recordsetOf(e)->size());
    // The interrupt ends only the running select; the same connection takes the next statement.
    EXPECT_TRUE(mQdb->execute("select 1"));
}
