#include "../../base/tests/SqlTestSupport.hpp"
#include "JobTestSupport.hpp"

#include <sqlstored/SqlJobExecute.hpp>

#include <fstream>
#include <future>
#include <iterator>

using fwtest::waitUntil;

namespace
{
std::atomic<int> gActionsDeleted{0};

// Runs one statement. While "hold" is set each step returns without running
// it (the action is called again); "gate" keeps the step itself waiting
// inside the action until the gate opens.
class CTestAction : public CDmsAction
{
public:
    CTestAction(char const* sql, bool schema = false, std::atomic<bool>* hold = nullptr,
                std::shared_future<void> gate = std::shared_future<void>())
        : mSql(sql), mSchema(schema), mpHold(hold), mGate(std::move(gate))
    {
    }
    ~CTestAction() override { ++gActionsDeleted; }
    bool eval(ISqlDatabase* database) override
    {
        entered = true;
        if (mGate.valid())
        {
            mGate.wait();
        }
        if (mpHold != nullptr && mpHold->load())
        {
            sched_yield();
            return false;
        }
        ++runs;
        mResult = database->execute("%s", mSql) ? CDmsResult() : database->getLastError();
        return true;
    }
    CDmsResult getResult() const override { return mResult; }
    bool changesSchema() const override { return mSchema; }
    std::atomic<bool> entered{false};
    std::atomic<int> runs{0};

private:
    char const* mSql;
    bool mSchema;
    std::atomic<bool>* mpHold;
    std::shared_future<void> mGate;
    CDmsResult mResult;
};

// Asks to wait once.
class CWaitAction : public CDmsAction
{
public:
    ~CWaitAction() override { ++gActionsDeleted; }
    bool eval(ISqlDatabase*) override { return false; }
    CDmsResult getResult() const override { return CDmsResult(Dms::OTHER_TRANSACTION_RUNNING, CZyString()); }
    bool changesSchema() const override { return false; }
};

std::string readAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void damagePage(std::string const& path, std::size_t page)
{
    std::string bytes = readAll(path);
    ASSERT_GT(bytes.size(), (page + 1) * 8192);
    for (std::size_t i = page * 8192; i < (page + 1) * 8192; ++i)
    {
        bytes[i] = 0x55;
    }
    writeAll(path, bytes);
}

TZyVector<CDmsAction*> acts(std::initializer_list<CDmsAction*> list)
{
    TZyVector<CDmsAction*> v;
    for (CDmsAction* a : list)
    {
        v.push_back(a);
    }
    return v;
}

std::string sqliteTool(std::string const& path, char const* sql)
{
    return sqltest::run("sqlite3 '" + path + "' '" + sql + "' 2>&1");
}
} // namespace

class SqlJobExecuteTest : public SqlJobFixture
{
protected:
    CSqlJobExecuteEventData run(TZyVector<CDmsAction*> const& actions, std::uint32_t session = 1)
    {
        std::size_t const before = events->count();
        queue(new CSqlJobExecute(session, 4711, db.get(), actions));
        EXPECT_TRUE(waitUntil([&] { return events->count() == before + 1; }, 60000));
        return events->events().back();
    }
    int count(char const* table)
    {
        return std::atoi(sqliteTool(path, (std::string("SELECT count(*) FROM ") + table).c_str()).c_str());
    }
    void SetUp() override
    {
        SqlJobFixture::SetUp();
        events = recorder<CSqlJobExecuteEvent>();
    }
    std::shared_ptr<jobtest::TRecorder<CSqlJobExecuteEvent>> events;
};

TEST_F(SqlJobExecuteTest, ActionsRunInOrderAndTheFirstFailureEndsTheJob)
{
    openDb();
    // An empty list is answered 0.
    EXPECT_EQ(0, run(acts({})).result.getCode());

    auto const done =
        run(acts({new CTestAction("CREATE TABLE t(a UNIQUE)", true), new CTestAction("INSERT INTO t VALUES(1)")}));
    EXPECT_EQ(0, done.result.getCode());
    EXPECT_TRUE(done.schemaChanged);
    EXPECT_EQ(1u, done.tables.size());
    EXPECT_TRUE(done.noTransaction);

    gActionsDeleted = 0;
    auto* third = new CTestAction("INSERT INTO t VALUES(3)");
    auto const failed =
        run(acts({new CTestAction("INSERT INTO t VALUES(2)"), new CTestAction("INSERT INTO t VALUES(1)"), third}));
    EXPECT_EQ(19, failed.result.getCode()); // SQLITE_CONSTRAINT of the second
    EXPECT_FALSE(failed.schemaChanged);
    EXPECT_EQ(3, gActionsDeleted.load());
    EXPECT_EQ("1\n2\n", sqliteTool(path, "SELECT a FROM t ORDER BY a"));
}

TEST_F(SqlJobExecuteTest, AnActionThatMustWaitHandsTheRestBackWithoutAnAnswer)
{
    openDb("CREATE TABLE t(a)");
    auto postponed = recorder<CSqlJobPostponeExecuteEvent>();
    auto* later = new CTestAction("INSERT INTO t VALUES(9)");
    CZyJobID const id = queue(new CSqlJobExecute(
        1, 4711, db.get(), acts({new CTestAction("INSERT INTO t VALUES(1)"), new CWaitAction, later})));
    ASSERT_TRUE(waitUntil([&] { return postponed->count() == 1 && idle(id); }));
    EXPECT_EQ(0u, events->count());
    auto const p = postponed->events()[0];
    ASSERT_EQ(2u, p.actions.size());
    EXPECT_NE(nullptr, dynamic_cast<CWaitAction*>(p.actions[0]));
    EXPECT_EQ(later, p.actions[1]);
    EXPECT_EQ(0, later->runs.load());
    for (CDmsAction* a : p.actions)
    {
        delete a;
    }
}

// Where the cancel meets the running job, and what its first action (insert
// 1, then insert 2) has written by the answer.
struct SCancelCase
{
    char const* name;
    bool inStep; // the worker is inside the first action's step
    char const* written;
};

void PrintTo(SCancelCase const& c, std::ostream* os)
{
    *os << c.name;
}

class SqlJobExecuteCancelTest : public SqlJobExecuteTest, public ::testing::WithParamInterface<SCancelCase>
{
protected:
    void openGate()
    {
        if (!mGateOpen)
        {
            mGateOpen = true;
            gate.set_value();
        }
    }
    // Whatever the outcome, the action is let go before the worker stops.
    void TearDown() override
    {
        hold = false;
        openGate();
        SqlJobExecuteTest::TearDown();
    }
    std::atomic<bool> hold{false};
    std::promise<void> gate;

private:
    bool mGateOpen = false;
};

TEST_P(SqlJobExecuteCancelTest, AnswersSixtyNineOnceQueuedOrBeforeTheNextAction)
{
    SCancelCase const c = GetParam();
    openDb("CREATE TABLE t(a)");
    // Between steps: the first action is held, so it is called again and
    // again without running. In its step: the step waits inside the action,
    // past the job's look at the cancel, and the action goes on when the
    // gate opens.
    hold = !c.inStep;
    auto* first = new CTestAction("INSERT INTO t VALUES(1)", false, &hold,
                                  c.inStep ? gate.get_future().share() : std::shared_future<void>());
    auto* second = new CTestAction("INSERT INTO t VALUES(2)");
    auto* running = new CSqlJobExecute(1, 4711, db.get(), acts({first, second}));
    CZyJobID const runningId = queue(running);
    ASSERT_TRUE(waitUntil([&] { return first->entered.load(); }));

    // Queued behind the running one: answered by requestCancel, never run.
    auto* never = new CTestAction("INSERT INTO t VALUES(3)");
    auto* queued = new CSqlJobExecute(2, 4711, db.get(), acts({never}));
    CZyJobID const queuedId = queue(queued);
    inService([&] { queued->requestCancel(); });
    ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }));
    EXPECT_EQ(2u, events->events()[0].sessionHandle);
    EXPECT_EQ(69, events->events()[0].result.getCode());
    EXPECT_STREQ("Request was canceled on user request", events->events()[0].result.getText().getBuffer());

    gActionsDeleted = 0;
    inService(
        [&]
        {
            running->requestCancel(); // started: it answers at its next step
            executor->cancel(runningId);
        });
    openGate();
    // A held action can only end on the cancel; one let go finishes first.
    ASSERT_TRUE(waitUntil([&] { return idle(runningId) && idle(queuedId) && events->count() == 2; }));
    auto const e = events->events();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(1u, e[1].sessionHandle);
    EXPECT_EQ(69, e[1].result.getCode());
    EXPECT_STREQ("CSqlJobExecute aborted by user request", e[1].result.getText().getBuffer());
    EXPECT_EQ(3, gActionsDeleted.load());
    // The second action never ran: the job stopped before it.
    EXPECT_EQ(c.written, sqliteTool(path, "SELECT a FROM t"));
}

INSTANTIATE_TEST_SUITE_P(Cancel, SqlJobExecuteCancelTest,
                         ::testing::Values(SCancelCase{"BetweenStepsOfTheFirstAction", false, ""},
                                           SCancelCase{"InTheFirstActionsStep", true, "1\n"}),
                         [](::testing::TestParamInfo<SCancelCase> const& info) { return info.param.name; });

class SqlJobCorruptionTest : public SqlJobExecuteTest
{
protected:
    // 1000 rows, closed, copied to the backup, one data page overwritten;
    // opened again without the check at open, so that the execute meets the
    // damage.
    void prepare(bool damageBackup, bool reopen = true)
    {
        openDb("CREATE TABLE t(id INTEGER PRIMARY KEY, payload TEXT)");
        ASSERT_TRUE(
            db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
                        "INSERT INTO t(payload) SELECT 'row ' || i || ' xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' FROM n"));
        ASSERT_EQ(0, db->close().getCode());
        backup = db->getBackupFileName().getBuffer();
        writeAll(backup, readAll(path));
        damagePage(path, 4);
        if (damageBackup)
        {
            damagePage(backup, 4);
        }
        expected = sqliteTool(backup, "SELECT * FROM t ORDER BY id");
        if (reopen)
        {
            db.reset(new CSqlDatabase(nullptr, CZyString("Dms"), SSqlDatabaseSettings(), nullptr, nullptr, false,
                                      CZyString(), CZyString(), false));
            db->configure(location());
            ASSERT_EQ(0, db->open().getCode());
        }
    }
    SDmsDatabaseLocation location() const
    {
        SDmsDatabaseLocation l;
        l.path = CZyString(path.c_str());
        l.name = CZyString("main");
        return l;
    }
    CSqlJobExecuteEventData update()
    {
        tDmsStatementInfoPtr s(new CDmsStatementInfo(CZyString("UPDATE t SET payload = payload || 'y'")));
        return run(acts({new CDmsActionExecute(s, -1, CDmsVarMap(new CDmsVarMapImpl()))}));
    }
    std::string backup;
    std::string expected;
};

TEST_F(SqlJobCorruptionTest, ACorruptedFileIsReplacedByTheBackupBeforeTheAnswer)
{
    prepare(false);
    auto const e = update();
    EXPECT_EQ(73, e.result.getCode());
    EXPECT_EQ("ok\n", sqliteTool(path, "PRAGMA integrity_check"));
    EXPECT_EQ(expected, sqliteTool(path, "SELECT * FROM t ORDER BY id"));
    EXPECT_EQ(1000, count("t"));
    EXPECT_NE(0, access((path + ".temp").c_str(), F_OK));
}

TEST_F(SqlJobCorruptionTest, ADamagedBackupIsReportedAsAnEmptyDatabase)
{
    // The check at open finds the damage; the restored backup fails its check.
    prepare(true, false);
    auto const e = run(acts({new CDmsActionOpenDatabase(nullptr, 0, location())}));
    EXPECT_EQ(74, e.result.getCode());
    std::string const left = readAll(path);
    EXPECT_TRUE(left.empty() || sqliteTool(path, "SELECT count(*) FROM sqlite_master") == "0\n") << left.size();
}
