// The collation job on real collation keys registered with the connection,
// and the trace-control job against the trace commands.
#include "JobTestSupport.hpp"

#include <sqlstored/DmsServiceConfiguration.hpp>
#include <sqlstored/SqlJobChangeCollationSetting.hpp>
#include <sqlstored/SqlJobTraceControl.hpp>
#include <sqlstored/SqlTraceRegistry.hpp>

#include <sortkey_icu40/CollationKey.hpp>

#include <sqlite3.h>

using fwtest::waitUntil;

namespace
{
// A configuration whose only content is its collation keys.
class CCollationConfiguration : public IDmsServiceConfiguration
{
public:
    IDmsQueryCatalog* getQueryCatalog() override { return nullptr; }
    IDmsStartupScripts* getStartupScripts() override { return nullptr; }
    CDmsVarMap getStartupParameters(CZyString const&) override { return CDmsVarMap(); }
    ISqlDatabaseObserver* getDatabaseObserver() override { return nullptr; }
    IDmsSettingsProvider* getSettingsProvider() override { return nullptr; }
    IDmsUserProcCatalog* getUserProcCatalog() override { return nullptr; }
    ISqlDatabaseOpenListener* getOpenListener() override { return nullptr; }
    bool isVerifyOnOpen() override { return false; }
    tDmsCollationKeys getCollationKeys() override { return keys; }
    tDmsCollationInterfaces getCollationInterfaces() override { return tDmsCollationInterfaces(); }
    bool isWaitForTransaction() override { return false; }
    bool isDeferSelectInTransaction() override { return false; }
    unsigned int getCopyBufferSize() override { return 102400u; }
    CZyString getFirstGzipMode() override { return CZyString(); }
    CZyString getSecondGzipMode() override { return CZyString(); }
    bool isCompressedBackup() override { return false; }
    unsigned int getStateChangeTimeout() override { return 400u; }

    // The pairs hold pointers, so the jobs and the test work on the same key objects. Whoever
    // fills the list keeps the keys alive until the connection is closed.
    tDmsCollationKeys keys;
};

class CollationJobTest : public SqlJobFixture
{
protected:
    // The names in the order of the collation, read through the connection.
    std::string ordered()
    {
        std::string out;
        inService(
            [&]
            {
                sqlite3* const handle = db->getHandle();
                sqlite3_stmt* st = nullptr;
                // Prepared anew in each call, so it sorts by the collation in force at that
                // moment. SQLite refuses the statement while no collation of this name is
                // registered; the assertion then leaves only the lambda, and the caller gets an
                // empty string.
                ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(handle, "SELECT name FROM t ORDER BY name COLLATE names", -1,
                                                        &st, nullptr));
                while (sqlite3_step(st) == SQLITE_ROW)
                {
                    out += (out.empty() ? "" : ",") +
                           std::string(reinterpret_cast<char const*>(sqlite3_column_text(st, 0)));
                }
                // An open statement can keep the SQLite connection alive past the close that the
                // test makes later.
                sqlite3_finalize(st);
            });
        return out;
    }

    CSqlJobChangeCollationSettingEventData change(CSqlJobChangeCollationSetting* job)
    {
        // The answer is recognised by the count alone, so each earlier job must have answered
        // before the next one is handed in. The queue takes the job over from the caller.
        std::size_t const before = mEvents->count();
        queue(job);
        EXPECT_TRUE(waitUntil([&] { return mEvents->count() == before + 1; }));
        return mEvents->events().back();
    }

    void SetUp() override
    {
        SqlJobFixture::SetUp();
        mEvents = recorder<CSqlJobChangeCollationSettingEvent>();
    }

    // The recorder goes in the service thread, with the fixture's own.
    void TearDown() override
    {
        mEvents.reset();
        SqlJobFixture::TearDown();
    }

    std::shared_ptr<jobtest::TRecorder<CSqlJobChangeCollationSettingEvent>> mEvents;
};
} // namespace

TEST_F(CollationJobTest, LocaleAndLevelChangesAnswerAndReorder)
{
    CCollationConfiguration none;
    openDb("CREATE TABLE t(name TEXT)");
    // No collation registered on the connection.
    CSqlJobChangeCollationSettingEventData e =
        change(new CSqlJobChangeCollationSetting(3, db.get(), &none, CZyString("sv"), CZyString("SE")));
    EXPECT_EQ(55, e.result.getCode());
    EXPECT_STREQ("ERROR: There was no collation registed at all - what to change for?\n",
                 e.result.getText().getBuffer());
    // The mode tells the two kinds of change apart: 1 for a locale, as here, and 0 for a level, as
    // in the next answer.
    EXPECT_EQ(1, e.mode);
    EXPECT_EQ(3u, e.sessionHandle);
    // A level of -1 is answered with 0 even without a collation, where a locale change gets 55.
    // Further down it serves as a job that alters nothing.
    e = change(new CSqlJobChangeCollationSetting(4, db.get(), &none, -1));
    EXPECT_EQ(0, e.result.getCode());
    EXPECT_EQ(0, e.mode);

    // A German key under the name "names", registered as the role opens.
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    CZyString country("DE");
    CCollationKey key(CZyString("icudt40l.dat"), CZyString("de"), country, err);
    ASSERT_EQ(ICollationKey::COLLATION_ERROR_NONE, err);
    CCollationConfiguration config;
    config.keys.push_back(TZyPair<CZyString, CCollationKey*>(CZyString("names"), &key));
    // The keys are registered while the database opens, so the connection opened without them has
    // to go first. The table stays in the file.
    inService([&] { db->close(); });
    tDmsTableList tables;
    ASSERT_EQ(0, db->openWithConfiguration(&config, tables).getCode());
    ASSERT_TRUE(db->hasCollations());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES('zebra'), ('\xc3\xa4pple'), ('apa')"));
    // German sorts the a with dots like an a, so the third letter decides: the a of apa comes
    // before the p of the next word.
    EXPECT_EQ("apa,\xc3\xa4pple,zebra", ordered());

    e = change(new CSqlJobChangeCollationSetting(5, db.get(), &config, CZyString("sv"), CZyString("SE")));
    EXPECT_EQ(0, e.result.getCode()) << e.result.getText().getBuffer();
    // Swedish puts the same letter after z, so the word moves from the middle to the end. The rows
    // are unchanged; only the comparison is new.
    EXPECT_EQ("apa,zebra,\xc3\xa4pple", ordered());
    EXPECT_STREQ("sv", key.getLocale().getBuffer());

    e = change(new CSqlJobChangeCollationSetting(6, db.get(), &config, 0));
    EXPECT_EQ(0, e.result.getCode());
    EXPECT_EQ(ICollationKey::COLLATION_KEY_LEVEL_PRIMARY, key.getCollationKeyLevel());

    // Cancelled before its start: answered once, and it does not run.
    std::unique_ptr<CSqlJobChangeCollationSetting> cancelled(
        new CSqlJobChangeCollationSetting(7, db.get(), &config, CZyString("de"), CZyString("DE")));
    inService([&] { cancelled->requestCancel(); });
    ASSERT_TRUE(waitUntil([&] { return mEvents->count() == 5; }));
    EXPECT_EQ(69, mEvents->events()[4].result.getCode());
    inService(
        [&]
        {
            int scratch = 0;
            EXPECT_TRUE(cancelled->execute(scratch));
        });
    // This job changes nothing, but its answer comes next and the locale is still sv: the
    // cancelled change to de neither ran nor answered again.
    e = change(new CSqlJobChangeCollationSetting(8, db.get(), &config, -1));
    EXPECT_EQ(8u, e.sessionHandle);
    EXPECT_STREQ("sv", key.getLocale().getBuffer());

    // Closed: the collations went with the connection.
    inService([&] { db->close(); });
    // The configuration still holds the key, but the registration belonged to the connection, so
    // the answer is 55 again.
    e = change(new CSqlJobChangeCollationSetting(9, db.get(), &config, CZyString("de"), CZyString("DE")));
    EXPECT_EQ(55, e.result.getCode());
}

TEST_F(SqlJobFixture, TraceControlJobsFollowTheCommandsInForce)
{
    openDb("CREATE TABLE t(a)");
    auto runJob = [&](CSqlJobTraceControl* job)
    {
        CZyJobID const id = queue(job);
        ASSERT_TRUE(waitUntil([&] { return idle(id); }));
    };
    auto traced = [&](char const* sql)
    {
        testing::internal::CaptureStdout();
        // Passed as an argument to "%s", so that a percent sign in the statement would not be read
        // as a format. The statement has run when inService returns, so the capture holds its
        // whole output.
        inService([&] { db->execute("%s", sql); });
        return testing::internal::GetCapturedStdout();
    };
    runJob(new CSqlJobTraceControl(db.get(), 0, CZyString("Role")));
    EXPECT_EQ("Role INSERT INTO t VALUES(1)\n", traced("INSERT INTO t VALUES(1)"));
    runJob(new CSqlJobTraceControl(db.get(), CSqlJobTraceControl::STOP_TRACING));
    EXPECT_EQ("", traced("INSERT INTO t VALUES(2)"));
    runJob(new CSqlJobTraceControl(db.get(), 0, CZyString("Role"), 0));
    // The duration differs from run to run, so only the beginning of the line is compared: find
    // gives 0 when the output starts with the text.
    EXPECT_EQ(0u, traced("INSERT INTO t VALUES(3)").find("Role INSERT INTO t VALUES(3) duration in msec: "));
    runJob(new CSqlJobTraceControl(db.get(), CSqlJobTraceControl::STOP_PROFILING));
    EXPECT_EQ("", traced("INSERT INTO t VALUES(4)"));

    // With the trace command in force the role's stop leaves the trace on.
    CSqlTraceRegistry::instance().startTracing(CZyString("p"));
    runJob(new CSqlJobTraceControl(db.get(), CSqlJobTraceControl::STOP_TRACING));
    EXPECT_EQ("SqlTrace:  INSERT INTO t VALUES(5)\n", traced("INSERT INTO t VALUES(5)"));
    runJob(new CSqlJobTraceControl(db.get(), 9)); // no such operation
    // The registry is shared through instance(), so a trace left on would reach later tests in the
    // same process.
    CSqlTraceRegistry::instance().stopTracing();
    EXPECT_EQ("", traced("INSERT INTO t VALUES(6)"));
}
