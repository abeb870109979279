// The server build's analysis of execute requests: the shared builder with
// the server's policy, and its actions run on the server connection.
#include "QdbTestSupport.hpp"

#include <vector>

using acttest::kinds;
using acttest::query;

// Turns request texts into actions with CDmsActionListBuilder and compares them, written as
// strings such as "begin exec commit", with the expected ones. The fixture holds the configuration
// and the lists, and build() puts a fresh builder over them for each request. The action list is
// complete only when the builder has ended, so it is read after build() returns or after the block
// that holds a builder. The last test also runs the actions on mDb and reads the database files
// back with sqlite().
class QdbAnalysisTest : public QdbFixture
{
protected:
    // Adds the queries in order and stops at the first one whose code is not 0, so the later ones
    // are not analysed and that code is returned. Nothing here empties the action list; tests that
    // compare kinds() after several builds discard the old actions in between.
    CDmsResult build(std::vector<CDmsQuery> const& queries, int transactionId = -1,
                     SDmsAnalysisPolicy const& policy = DmsQdb::analysisPolicy())
    {
        CDmsActionListBuilder builder(mDb.get(), &config, CZyString("Dms"), 2, TZyVector<CZyString>(), transactionId,
                                      actions, changed, CDmsVarMap(CDmsVarMapImpl::create(0)), policy);
        CDmsResult result;
        for (CDmsQuery const& q : queries)
        {
            result = builder.addQuery(q);
            if (result.getCode() != 0)
            {
                break;
            }
        }
        return result;
    }

    void TearDown() override
    {
        // Actions can be left over here, for instance when a failed ASSERT ended the test early.
        // They go first, while the base fixture still stands.
        acttest::discard(actions);
        QdbFixture::TearDown();
    }

    acttest::CTestConfiguration config;
    // The builder fills this list and does not free the actions when it ends: the tests read them
    // after build() has returned. Discarding them is therefore the fixture's task.
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> changed;
};

TEST_F(QdbAnalysisTest, StatementsBecomeTheActionsOfTheServerBuild)
{
    // With transaction id -1, execute actions get an implicit begin and commit: two statements
    // give "begin exec exec commit", but only "exec exec" with id 4. With id 0 the begin and
    // commit come from the request's own statements. A create table stands before the implicit
    // begin. A connect without exactly one name gives no action, yet code 0. After "save", one
    // path or none gives a copy, while two words leave the close alone.
    struct
    {
        std::vector<char const*> queries;
        int transactionId;
        char const* kinds;
    } const cases[] = {
        {{"connect music"}, -1, "open"},
        {{"CONNECT music"}, 4, "open"},
        {{"connect"}, -1, ""},
        {{"connect music now"}, -1, ""},
        {{"create database x as /tmp/x.db"}, -1, "begin exec commit"},
        {{"create database mem as IN_MEMORY"}, 3, "exec"},
        {{"insert into t values(1)", "update t set a = 2"}, -1, "begin exec exec commit"},
        {{"insert into t values(1)", "update t set a = 2"}, 4, "exec exec"},
        {{"create table t(a)", "insert into t values(1)"}, -1, "create begin exec commit"},
        {{"begin", "insert into t values(1)", "commit"}, 0, "begin exec commit"},
        {{"attach database 'f' as x"}, -1, "attach"},
        {{"close database"}, -1, "close"},
        {{"close database save compressed /tmp/out.gz"}, -1, "close copy4"},
        {{"close database save uncompressed /tmp/out.db"}, -1, "close copy5"},
        {{"close database save /tmp/out.db"}, -1, "close copy5"},
        {{"close database save"}, -1, "close copy5"},
        {{"close database save two words"}, -1, "close"},
    };
    for (auto const& c : cases)
    {
        std::vector<CDmsQuery> queries;
        for (char const* text : c.queries)
        {
            queries.push_back(query(text));
        }
        // Each case is analysed twice, first for its code and then for its actions. Without the
        // discard in between, the second comparison would also see the actions of the first run.
        EXPECT_EQ(0, build(queries, c.transactionId).getCode()) << c.queries[0];
        acttest::discard(actions);
        std::string const made = c.kinds;
        build(queries, c.transactionId);
        // The builder's end adds the implicit commit.
        EXPECT_EQ(made, kinds(actions)) << c.queries[0] << " in transaction " << c.transactionId;
        acttest::discard(actions);
    }

    // The SQLite build keeps "connect" as plain SQL.
    build({query("connect music")}, -1, SDmsAnalysisPolicy());
    EXPECT_EQ("begin exec commit", kinds(actions));
}

TEST_F(QdbAnalysisTest, ConnectAndSaveNameTheServersDatabase)
{
    {
        CDmsActionListBuilder builder(mDb.get(), &config, CZyString("Dms"), 2, TZyVector<CZyString>(), -1, actions,
                                      changed, CDmsVarMap(CDmsVarMapImpl::create(0)), DmsQdb::analysisPolicy());
        ASSERT_EQ(0, builder.addQuery(query("connect second", CDmsVarTable(EMPTY_VAR_TABLE), 0x10)).getCode());
        ASSERT_EQ(0, builder.addQuery(query("close database save compressed /tmp/out.gz")).getCode());
        ASSERT_EQ(0, builder.addQuery(query("close database save")).getCode());
    }
    // This string fixes the positions used below: the open is action 0 and the two copies are
    // actions 2 and 4. No statement is executed, so no implicit transaction surrounds them.
    ASSERT_EQ("open close copy4 close copy5", kinds(actions));
    auto const* const open = dynamic_cast<CDmsActionOpenDatabase const*>(actions[0]);
    SDmsDatabaseLocation const& entry = open->getLocation();
    EXPECT_STREQ("second", entry.path.getBuffer());
    EXPECT_STREQ("second", entry.name.getBuffer());
    EXPECT_STREQ("", entry.imagePath.getBuffer());
    EXPECT_STREQ("", entry.alternativeImagePath.getBuffer());
    EXPECT_FALSE(entry.imageCompressed);
    EXPECT_FALSE(entry.inMemory);
    EXPECT_EQ(0x10, open->getExecutionFlags());
    // Mode 4 belongs to the compressed copy and 5 to the plain one. Both read from "Dms", although
    // the request connected to "second" before. A save without a path has "Dms" as its destination
    // too.
    struct
    {
        std::size_t index;
        char const* source;
        char const* destination;
        int mode;
    } const copies[] = {{2, "Dms", "/tmp/out.gz", 4}, {4, "Dms", "Dms", 5}};
    for (auto const& c : copies)
    {
        auto const* const copy = dynamic_cast<CDmsActionFileCopy const*>(actions[c.index]);
        ASSERT_NE(nullptr, copy);
        EXPECT_STREQ(c.source, copy->getSourcePath().getBuffer());
        EXPECT_STREQ(c.destination, copy->getDestinationPath().getBuffer());
        EXPECT_STREQ("", copy->getAlternativePath().getBuffer());
        EXPECT_EQ(c.mode, copy->getMode());
    }
}

TEST_F(QdbAnalysisTest, ResultIndexesFollowTheFlags)
{
    // Three texts under one name make a single query expand to three execute actions.
    config.catalog.add("$three", "insert into t values(1)");
    config.catalog.add("$three", "insert into t values(2)");
    config.catalog.add("$three", "insert into t values(3)");
    // A slot of -1 means that the statement's object id is not kept; otherwise the slot is the
    // statement's own index. 0x40 picks the first statement, 0x20 the last (index 2, not 0) and
    // 0x01 all three. With 0x61 all three flags are set and the first statement alone wins.
    struct
    {
        int flags;
        int slots[3];
    } const cases[] = {
        {0x40, {0, -1, -1}}, {0x20, {-1, -1, 2}}, {0x01, {0, 1, 2}}, {0x61, {0, -1, -1}}, {0, {-1, -1, -1}}};
    for (auto const& c : cases)
    {
        ASSERT_EQ(0, build({query("$three", CDmsVarTable(EMPTY_VAR_TABLE), c.flags)}).getCode());
        ASSERT_EQ("begin exec exec exec commit", kinds(actions));
        for (int i = 0; i < 3; ++i)
        {
            // Action 0 is the implicit begin, so statement i is action i + 1.
            auto const* const exec = dynamic_cast<CDmsActionExecute const*>(actions[static_cast<std::size_t>(i) + 1]);
            EXPECT_EQ(c.slots[i], exec->getQuery()->getObjectIdSlot()) << c.flags << " " << i;
        }
        acttest::discard(actions);
    }
}

TEST_F(QdbAnalysisTest, TheActionsRunOnTheServerConnection)
{
    ASSERT_EQ("", sqlite("music", "create table t(a)"));
    makeDatabase("second");
    ASSERT_EQ("", sqlite("second", "create table s(b)"));
    // Closed and configured with empty names, the connection can get the path "second" only from
    // the connect action.
    mDb->close();
    mDb->configure(DmsQdb::databaseEntry(CZyString(), CZyString(), CZyString(), CZyString()));

    // "connect" opens the server's database and reads its tables.
    ASSERT_EQ(0, build({query("connect second")}).getCode());
    EXPECT_EQ(0, acttest::runActions(actions, mDb.get()).getCode());
    ASSERT_TRUE(mDb->isOpen());
    EXPECT_STREQ("second", mDb->getDatabasePath().getBuffer());

    // Two statements in one implicit transaction, with a parameter table.
    CDmsVarTable const rows = acttest::table({acttest::row({CDmsVarValue(1)}), acttest::row({CDmsVarValue(2)})});
    CDmsVarTable const last = acttest::table({acttest::row({CDmsVarValue(CZyString("LASTOBJECTID"))})});
    ASSERT_EQ(0, build({query("insert into s values(?)", rows), query("insert into s values(?)", last)}).getCode());
    EXPECT_EQ(0, acttest::runActions(actions, mDb.get()).getCode());
    EXPECT_EQ("1\n2\n2\n", sqlite("second", "select b from s order by rowid"));

    // "create database" is the server's SQL: its error ends the implicit
    // transaction, and the statement before it is rolled back.
    ASSERT_EQ(0, build({query("insert into s values(9)"), query("create database x as /tmp/x.db")}).getCode());
    CDmsResult const failed = acttest::runActions(actions, mDb.get());
    EXPECT_EQ(1, failed.getCode());
    EXPECT_FALSE(mDb->isTransactionActive());
    // Still the three rows from before: the 9 was inserted and then undone.
    EXPECT_EQ("3\n", sqlite("second", "select count(*) from s"));

    // A connect to a database the server does not know.
    ASSERT_EQ(0, build({query("close database"), query("connect nothere")}).getCode());
    // The close succeeds and the connect then fails with 14. The database that was open before is
    // not opened again.
    EXPECT_EQ(14, acttest::runActions(actions, mDb.get()).getCode());
    EXPECT_FALSE(mDb->isOpen());
}
