/*
 * Runs the memory, version and user procedure jobs on the fixture's worker thread, with the
 * database closed or open, and checks the events they send back. A test first registers a recorder
 * in the service thread, then queues jobs, waits for the expected number of events and only then
 * reads them by index. The indices rely on the jobs answering in the order they were queued. Jobs
 * get raw pointers to the database and to procedures on the test's stack, so a test waits for its
 * jobs before it returns.
 */
#include "JobTestSupport.hpp"

#include <sqlstored/DmsServiceConfiguration.hpp>
#include <sqlstored/SqlJobInfo.hpp>

#include <sqlite3.h>

using fwtest::waitUntil;
using jobtest::CBlockerJob;

// The fixture configures the database without opening it, so the first three jobs meet a closed
// one. openDb() then lets the same job types run again, and their second answers land at index 1
// of each recorder.
TEST_F(SqlJobFixture, MemoryJobsAnswerFiftyOnAClosedDatabaseAndTheFiguresWhenOpen)
{
    auto used = recorder<CSqlJobMemoryUsedEvent>();
    auto high = recorder<CSqlJobMemoryHighWaterEvent>();
    auto released = recorder<CSqlJobMemoryReleaseEvent>();
    queue(new CSqlJobMemoryUsed(7, db.get()));
    queue(new CSqlJobMemoryHighWater(8, db.get(), false));
    queue(new CSqlJobMemoryRelease(9, db.get(), 0));
    ASSERT_TRUE(waitUntil([&] { return used->count() == 1 && high->count() == 1 && released->count() == 1; }));
    EXPECT_EQ(50, used->events()[0].result.getCode());
    EXPECT_STREQ("Database is not opened.", used->events()[0].result.getText().getBuffer());
    EXPECT_EQ(-1, used->events()[0].value);
    EXPECT_EQ(7u, used->events()[0].sessionHandle);
    // These jobs are built without an event id, so the field reads 0, while the session handle 7
    // comes back as given.
    EXPECT_EQ(0u, used->events()[0].jobEventId);
    EXPECT_EQ(50, high->events()[0].result.getCode());
    EXPECT_EQ(-1, high->events()[0].value);
    EXPECT_EQ(50, released->events()[0].result.getCode());
    EXPECT_EQ(-1, released->events()[0].released);

    openDb("CREATE TABLE t(a)");
    CZyJobID const id = queue(new CSqlJobMemoryUsed(10, db.get()));
    queue(new CSqlJobMemoryHighWater(11, db.get(), true));
    queue(new CSqlJobMemoryRelease(12, db.get(), 0));
    ASSERT_TRUE(waitUntil([&] { return used->count() == 2 && high->count() == 2 && released->count() == 2; }));
    EXPECT_EQ(0, used->events()[1].result.getCode());
    EXPECT_GT(used->events()[1].value, 0);
    EXPECT_TRUE(used->events()[1].jobId == id);
    EXPECT_EQ(0, high->events()[1].result.getCode());
    // The two figures come from separate jobs and memory use can change between them, so the bound
    // is loose: after a used figure of 1000, a high water mark of 500 still passes.
    EXPECT_GE(high->events()[1].value, used->events()[1].value / 2);
    EXPECT_EQ(0, released->events()[1].result.getCode());
    // Having nothing to release is a valid outcome, so 0 passes; the closed database's -1 would
    // not.
    EXPECT_GE(released->events()[1].released, 0);
}

TEST_F(SqlJobFixture, InfoJobReportsTheLibraryVersionWithItsEventIdWhateverTheDatabaseState)
{
    auto info = recorder<CSqlJobGetSQLiteInfoEvent>();
    queue(new CSqlJobGetSQLiteInfo(3, 4716, db.get()));
    ASSERT_TRUE(waitUntil([&] { return info->count() == 1; }));
    EXPECT_EQ(0, info->events()[0].result.getCode());
    EXPECT_STREQ(sqlite3_libversion(), info->events()[0].text.getBuffer());
    EXPECT_EQ(4716u, info->events()[0].jobEventId);
    EXPECT_EQ(3u, info->events()[0].sessionHandle);
}

namespace
{
// Writes one row per parameter row and returns it; "slow" runs until cancelled.
class CTestProc : public IDmsUserProc
{
public:
    explicit CTestProc(bool slow) : mSlow(slow) {}
    CDmsResult run(ISqlDatabase* database, IDmsQueryCatalog*, IDmsUserProcCatalog*, CDmsVarTable const& parameters,
                   CDmsVarTable& result) override
    {
        // Set before the loop, so a test can wait until the procedure is really on the worker, or
        // prove by a flag still false that it was not called.
        running = true;
        // There is no time limit here: a slow procedure holds the worker until cancel() sets the
        // flag from another thread.
        while (mSlow && !cancelled.load())
        {
            sched_yield();
        }
        // Reads just the first value of the first row, so the caller must pass at least one;
        // oneValue(5) inserts 5.
        if (!database->execute("INSERT INTO t VALUES(%d)", parameters->get(0)->get(0).getInt32()))
        {
            // Returns before a row is pushed, which leaves the result table empty on failure.
            return database->getLastError();
        }
        CDmsVarRow row(new CDmsVarRowImpl(1));
        row->push_back(CDmsVarValue(42));
        result->push_back(row);
        return CDmsResult(Dms::OK, CZyString::null);
    }
    void cancel() override { cancelled = true; }
    // Both flags are atomic because run() occupies the worker while other threads read running and
    // set cancelled.
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};

private:
    bool mSlow;
};

CDmsVarTable oneValue(int v)
{
    CDmsVarRow row(new CDmsVarRowImpl(1));
    row->push_back(CDmsVarValue(v));
    CDmsVarTable table(new CDmsVarTableImpl(1));
    table->push_back(row);
    return table;
}
} // namespace

TEST_F(SqlJobFixture, UserProcedureAnswersItsTableOrCodeZeroEmptyWhenClosedOrMissing)
{
    auto events = recorder<CSqlJobExecuteUserProcEvent>();
    CTestProc proc(false);
    // The database is still closed here. Unlike the memory jobs with their code 50, this job
    // answers code 0 with an empty table and does not call the procedure.
    queue(new CSqlJobExecuteUserProc(1, 4711, db.get(), &proc, nullptr, nullptr, oneValue(5)));
    ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }));
    EXPECT_EQ(0, events->events()[0].result.getCode());
    EXPECT_EQ(0, events->events()[0].table->size());
    EXPECT_FALSE(proc.running.load());

    // UNIQUE provides the failure: session 2 inserts 5, and session 4 inserts 5 again and gets the
    // constraint error.
    openDb("CREATE TABLE t(a UNIQUE)");
    queue(new CSqlJobExecuteUserProc(2, 4711, db.get(), &proc, nullptr, nullptr, oneValue(5)));
    queue(new CSqlJobExecuteUserProc(3, 4711, db.get(), nullptr, nullptr, nullptr, oneValue(5)));
    // The procedure's own failure comes back unchanged, with an empty table.
    queue(new CSqlJobExecuteUserProc(4, 4711, db.get(), &proc, nullptr, nullptr, oneValue(5)));
    ASSERT_TRUE(waitUntil([&] { return events->count() == 4; }));
    auto const e = events->events();
    EXPECT_EQ(0, e[1].result.getCode());
    ASSERT_EQ(1, e[1].table->size());
    EXPECT_EQ(42, e[1].table->get(0)->get(0).getInt32());
    EXPECT_EQ(0, e[2].result.getCode());
    EXPECT_EQ(0, e[2].table->size());
    EXPECT_EQ(19, e[3].result.getCode()); // SQLITE_CONSTRAINT
    EXPECT_EQ(0, e[3].table->size());
}

TEST_F(SqlJobFixture, UserProcedureCancelledQueuedOrRunningAnswersSixtyNineOnce)
{
    openDb("CREATE TABLE t(a)");
    auto events = recorder<CSqlJobExecuteUserProcEvent>();
    std::atomic<bool> blocking{false}, release{false};
    queue(new CBlockerJob(blocking, release));
    CTestProc queued(false);
    CSqlJobExecuteUserProc* job = new CSqlJobExecuteUserProc(1, 4711, db.get(), &queued, nullptr, nullptr, oneValue(1));
    CZyJobID const id = queue(job);
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    // The blocker still holds the worker, so the event awaited next must come from the cancel
    // request itself and not from the job being run.
    inService([&] { job->requestCancel(); });
    ASSERT_TRUE(waitUntil([&] { return events->count() == 1; }));
    release = true;
    // Waits until the executor has finished with the cancelled job, since it still points to the
    // local procedure.
    ASSERT_TRUE(waitUntil([&] { return idle(id); }));

    CTestProc slow(true);
    CSqlJobExecuteUserProc* running =
        new CSqlJobExecuteUserProc(2, 4711, db.get(), &slow, nullptr, nullptr, oneValue(2));
    CZyJobID const runningId = queue(running);
    // Cancelling before this point could hit the job while it is still queued, which is the case
    // tested above.
    ASSERT_TRUE(waitUntil([&] { return slow.running.load(); }));
    inService(
        [&]
        {
            running->requestCancel(); // started: answers nothing itself
            executor->cancel(runningId);
        });
    ASSERT_TRUE(waitUntil([&] { return events->count() == 2 && idle(runningId); }));
    // The blocker's successor ran silently; nothing else came.
    CTestProc probe(false);
    // Acts as a fence behind the two cancelled jobs. A second answer from either of them would
    // take an earlier index, and the check for session 3 at index 2 would fail.
    queue(new CSqlJobExecuteUserProc(3, 4711, db.get(), &probe, nullptr, nullptr, oneValue(3)));
    ASSERT_TRUE(waitUntil([&] { return events->count() == 3; }));
    auto const e = events->events();
    EXPECT_EQ(1u, e[0].sessionHandle);
    EXPECT_EQ(69, e[0].result.getCode());
    EXPECT_STREQ("Request was canceled on user request", e[0].result.getText().getBuffer());
    EXPECT_EQ(0, e[0].table->size());
    EXPECT_FALSE(queued.running.load());
    EXPECT_EQ(2u, e[1].sessionHandle);
    EXPECT_EQ(69, e[1].result.getCode());
    EXPECT_EQ(0, e[1].table->size());
    EXPECT_EQ(3u, e[2].sessionHandle);
    EXPECT_EQ(0, e[2].result.getCode());
}
