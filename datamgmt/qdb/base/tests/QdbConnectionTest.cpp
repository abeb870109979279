// The role's connection to the server: opening, names, errors that are never
// success, page figures, catalogue questions and quoted identifiers.
#include "QdbTestSupport.hpp"

#include <plat/qdb.h>

// Calls the connection object mDb directly and checks codes, texts and output values, often with a
// second look at the database file through sqlite(), which does not depend on mDb. Each test
// starts with mDb already connected to "music"; further databases are made with makeDatabase() and
// reached by configure() and open(), or by attachDatabase(). The fixture adds nothing of its own
// to QdbFixture. Many output variables start with a value the call must change, so a call that
// reports success without writing its result is noticed.
class QdbConnectionTest : public QdbFixture
{
};

TEST_F(QdbConnectionTest, OpenTwiceGives51AndKeepsTheFirstConnection)
{
    // The handle is compared before and after, and a table is then created through it: the refused
    // open() must neither replace the connection nor make it unusable.
    plat_qdb_hdl* const first = mDb->handle();
    CDmsResult const again = mDb->open();
    EXPECT_EQ(51, again.getCode());
    EXPECT_STREQ("", again.getText().getBuffer());
    EXPECT_EQ(first, mDb->handle());
    EXPECT_TRUE(exec("create table t(a)"));
    EXPECT_EQ("t\n", sqlite("music", ".tables"));
}

TEST_F(QdbConnectionTest, ConfigureDisconnectsAndOpenConnectsTheNewName)
{
    makeDatabase("second");
    // The first argument becomes the database path and the second the database name, which need
    // not agree. configure() only disconnects; statements can run again after a separate open().
    mDb->configure(DmsQdb::databaseEntry(CZyString("second"), CZyString("Other"), CZyString(), CZyString()));
    EXPECT_FALSE(mDb->isOpen());
    EXPECT_STREQ("second", mDb->getDatabasePath().getBuffer());
    EXPECT_STREQ("Other", mDb->getDatabaseName().getBuffer());
    ASSERT_EQ(0, mDb->open().getCode());
    EXPECT_TRUE(exec("create table only_second(a)"));
    EXPECT_EQ("only_second\n", sqlite("second", ".tables"));
    EXPECT_EQ("", sqlite("music", ".tables"));

    // A name the server does not know: 14, also as the kept error.
    mDb->configure(DmsQdb::databaseEntry(CZyString("nothere"), CZyString("Other"), CZyString(), CZyString()));
    EXPECT_EQ(14, mDb->open().getCode());
    EXPECT_FALSE(mDb->isOpen());
    CDmsResult const last = mDb->getLastError();
    EXPECT_EQ(14, last.getCode());
    EXPECT_STREQ("Database is not open", last.getText().getBuffer());
    EXPECT_EQ(0, mDb->close().getCode()) << "closing a closed connection";
}

TEST_F(QdbConnectionTest, FailuresKeepTheServerCodeAndAreNeverSuccess)
{
    // A text too long to build leaves the server's code as it was, failing
    // or not, and fails.
    EXPECT_FALSE(exec("select * from nothere"));
    EXPECT_EQ(1, mDb->getStoredError());
    // The text never reaches the server, so the stored code says nothing about this call. It stays
    // 1 after the failed select and stays 0 after "select 1", although execute() returns false
    // both times. Callers have to test the return value, not the code.
    EXPECT_FALSE(mDb->execute("%1500000000d", 1));
    EXPECT_EQ(1, mDb->getStoredError());
    EXPECT_TRUE(exec("select 1"));
    EXPECT_EQ(0, mDb->getStoredError());
    EXPECT_FALSE(mDb->execute("%1500000000d", 1));
    EXPECT_EQ(0, mDb->getLastErrorCode());

    EXPECT_FALSE(exec("insert into nothere values(1)"));
    CDmsResult const failed = mDb->getLastError();
    EXPECT_EQ(1, failed.getCode());
    EXPECT_STREQ("no such table: nothere", failed.getText().getBuffer());

    // Not connected: nothing runs and nothing reports success.
    EXPECT_EQ(0, mDb->close().getCode());
    // The kept code is cleared so that the 50 read below can only come from the statement refused
    // on the closed connection.
    mDb->setLastError(0);
    EXPECT_FALSE(exec("select 1"));
    EXPECT_EQ(50, mDb->getLastErrorCode());
    EXPECT_STREQ("Database is not open", mDb->getLastErrorMessage());
    EXPECT_FALSE(mDb->setBusyTimeout(10));
    EXPECT_FALSE(mDb->attachDatabase("x", "y"));
    EXPECT_EQ(nullptr, mDb->createStatement("select 1", true));
    // 0xFFFFFFFF is the failure value of getFreeSize(), which is why real figures stop one below
    // it.
    EXPECT_EQ(0xFFFFFFFFu, mDb->getFreeSize());
    long long used = 0;
    int released = 0;
    long long high = 0;
    // On failure each of the three calls sets its output to -1; the variables start at 0 to show
    // that. Their text, "Database is not opened.", differs from the "Database is not open" that
    // getLastErrorMessage() gives.
    CDmsResult const memory[] = {mDb->getMemoryUsed(used), mDb->releaseMemory(100, released),
                                 mDb->getMemoryHighwater(false, high)};
    for (CDmsResult const& r : memory)
    {
        EXPECT_EQ(50, r.getCode());
        EXPECT_STREQ("Database is not opened.", r.getText().getBuffer());
    }
    EXPECT_EQ(-1, used);
    EXPECT_EQ(-1, released);
    EXPECT_EQ(-1, high);
}

TEST_F(QdbConnectionTest, FreeSpaceIn64BitsClampedBelowTheFailureValue)
{
    // Free space is the page size times the pages left up to the limit plus those on the free
    // list: 1024 x (10 + 2) = 12288. A page count of 20 over a limit of 10 gives 0, not a negative
    // size. 65536 x 65536 is exactly 2^32 and would come out as 0 in 32 bits, so it is clamped to
    // 0xFFFFFFFE.
    struct
    {
        SQdbPageStatistics record;
        unsigned int free;
    } const cases[] = {
        // A page size that could not be read counts 0.
        {{0, 0, 5, 100}, 0u},
        {{1024, 0, 2, 10}, 12288u},
        // 4096 x 1073741823 wraps in 32 bits.
        {{4096, 0, 0, 1073741823}, 0xFFFFFFFEu},
        {{65536, 0, 65536, 0}, 0xFFFFFFFEu},
        {{4096, 20, 0, 10}, 0u},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.free, CSqlDatabaseQDB::freeSpace(c.record)) << c.record.pageSize << " " << c.record.maxPageCount;
    }
    // The real figures: page size and free list of the file, the server's
    // page limit, no page count.
    EXPECT_EQ(0xFFFFFFFEu, mDb->getFreeSize());
    // A limit of 100 pages brings the result below the clamp, so the real figures can be checked
    // against the formula. The page count is 0 here and drops out of it.
    ASSERT_TRUE(exec("pragma max_page_count = 100"));
    SQdbPageStatistics record;
    ASSERT_TRUE(mDb->getPageStatistics(record));
    EXPECT_EQ(0, record.pageCount);
    EXPECT_GT(record.pageSize, 0);
    EXPECT_EQ(100, record.maxPageCount);
    EXPECT_EQ(static_cast<unsigned int>(record.pageSize) * (100u + static_cast<unsigned int>(record.freeListCount)),
              mDb->getFreeSize());
}

TEST_F(QdbConnectionTest, ObjectExistsFindsTablesViewsAndIndexes)
{
    ASSERT_TRUE(exec("create table t(a); create view v as select a from t; create index i on t(a)"));
    // The last name contains quotes. Pasted into a quoted condition it would be true for every
    // object; it has to be compared as a plain name, which no object has.
    struct
    {
        char const* name;
        bool exists;
    } const cases[] = {{"t", true}, {"v", true}, {"i", true}, {"nothere", false}, {"t' or '1'='1", false}};
    for (auto const& c : cases)
    {
        // Starts as the opposite of the expected answer, so a call that leaves it alone fails the
        // check.
        bool exists = !c.exists;
        EXPECT_TRUE(mDb->existsObject(CZyString(c.name), exists)) << c.name;
        EXPECT_EQ(c.exists, exists) << c.name;
    }
}

TEST_F(QdbConnectionTest, SchemaVersionSumsTheAttachedDatabases)
{
    ASSERT_TRUE(exec("create table t(a); create table u(a)"));
    tQdbTestStatement const st = statement("pragma schema_version");
    int mainVersion = 0;
    ASSERT_TRUE(st->queryIntValue(mainVersion));
    EXPECT_GT(mainVersion, 0);
    int sum = -1;
    ASSERT_TRUE(mDb->getSchemaVersion(sum));
    // With nothing attached the sum is the version of the main database alone.
    EXPECT_EQ(mainVersion, sum);

    makeDatabase("second");
    ASSERT_TRUE(mDb->attachDatabase(fileOf("second").c_str(), "other"));
    // Creating a table raises the version of "other" above 0, so the sum must now differ from the
    // main version. The main database is unchanged, and the value read before still holds.
    ASSERT_TRUE(exec("create table other.w(a)"));
    tQdbTestStatement const other = statement("pragma other.schema_version");
    int otherVersion = 0;
    ASSERT_TRUE(other->queryIntValue(otherVersion));
    ASSERT_TRUE(mDb->getSchemaVersion(sum));
    EXPECT_EQ(mainVersion + otherVersion, sum);
}

TEST_F(QdbConnectionTest, SchemaVersionThatCannotBeReadFails)
{
    ASSERT_TRUE(exec("create table t(a)"));
    makeDatabase("second");
    ASSERT_TRUE(mDb->attachDatabase(fileOf("second").c_str(), "other"));
    // With "music" locked the sum keeps the 41 it came with. With "second" locked it becomes 0,
    // not the main version, so no partial sum gets out. Only the return value tells a failure from
    // a version of 0.
    struct
    {
        char const* locked;
        int sum;
    } const cases[] = {{"music", 41}, {"second", 0}};
    for (auto const& c : cases)
    {
        // Another connection's exclusive lock keeps the version from being read.
        plat_qdb_hdl* const holder = plat_qdb_connect(fileOf(c.locked).c_str(), 0);
        ASSERT_NE(nullptr, holder);
        ASSERT_EQ(0, plat_qdb_statement(holder, "begin exclusive; create table lock(a)"));
        int sum = 41;
        EXPECT_FALSE(mDb->getSchemaVersion(sum)) << c.locked;
        EXPECT_EQ(c.sum, sum) << c.locked;
        // The rollback removes the lock and the new table, and the same call then succeeds.
        EXPECT_EQ(0, plat_qdb_statement(holder, "rollback"));
        EXPECT_EQ(0, plat_qdb_disconnect(holder));
        EXPECT_TRUE(mDb->getSchemaVersion(sum)) << c.locked;
    }
}

TEST_F(QdbConnectionTest, AnAliasIsAttachedUnderItsOwnNameAndRunsNothing)
{
    ASSERT_TRUE(exec("create table t(a); insert into t values(1)"));
    makeDatabase("second");
    ASSERT_EQ("", sqlite("second", "create table u(b)"));
    // Put into a statement without quotes, this alias would end it and drop t. It has to be quoted
    // wherever it becomes part of SQL: on attaching, on reading the catalogue or the schema
    // version, and on detaching.
    char const* const alias = "x; drop table t";
    ASSERT_TRUE(mDb->attachDatabase(fileOf("second").c_str(), alias));
    TZyVector<CZyString> names;
    ASSERT_TRUE(mDb->listDatabases(names));
    // The list names attached databases only; the main one is not in it.
    ASSERT_EQ(1u, names.size());
    EXPECT_STREQ(alias, names[0].getBuffer());
    bool exists = false;
    ASSERT_TRUE(mDb->existsObject(CZyString("t"), exists));
    EXPECT_TRUE(exists);

    // The catalogue of the attached database is read under that name too.
    tDmsTableList tables;
    ASSERT_TRUE(mDb->getTableList(tables));
    // The main database is found under the empty name, an attached one under its alias. Both
    // positions are checked before use, because a negative one cast to size_t would index far
    // outside the list.
    int const mainAt = tables.find(CZyString());
    int const attachedAt = tables.find(CZyString(alias));
    ASSERT_GE(mainAt, 0);
    ASSERT_GE(attachedAt, 0);
    SDmsTableListEntry const* const main = &tables[static_cast<std::size_t>(mainAt)].second;
    SDmsTableListEntry const* const attached = &tables[static_cast<std::size_t>(attachedAt)].second;
    ASSERT_EQ(1u, main->tables.size());
    EXPECT_STREQ("t", main->tables[0].getBuffer());
    ASSERT_EQ(1u, attached->tables.size());
    // Tables of an attached database carry the alias as a prefix, without quotes, while those of
    // the main database stand bare.
    EXPECT_STREQ("x; drop table t.u", attached->tables[0].getBuffer());
    int sum = 0;
    EXPECT_TRUE(mDb->getSchemaVersion(sum));

    ASSERT_TRUE(mDb->detachDatabase(alias));
    names.clear();
    ASSERT_TRUE(mDb->listDatabases(names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ("1\n", sqlite("music", "select a from t"));
}

TEST_F(QdbConnectionTest, TransactionsAndDeferredIndexesGoThroughTheServer)
{
    ASSERT_TRUE(exec("create table t(a); create index ti on t(a)"));
    EXPECT_EQ(60, mDb->commitTransaction().getCode());
    // A begin with 2 leaves the count at 0 although a transaction is active, while a begin with 1,
    // further down, counts 1. So isTransactionActive() tells the state, not the count. A second
    // begin is refused with 54.
    ASSERT_EQ(0, mDb->beginTransaction(2).getCode());
    EXPECT_EQ(0, mDb->getTransactionCount());
    EXPECT_TRUE(mDb->isTransactionActive());
    EXPECT_EQ(54, mDb->beginTransaction(2).getCode());

    TZyVector<CZyString> tables;
    tables.push_back(CZyString("t"));
    // Drops the index and keeps what is needed to restore it: first its create statement, then an
    // ANALYZE of the table, in the order in which they have to run.
    ASSERT_EQ(0, mDb->dropIndexes(tables).getCode());
    ASSERT_EQ(2u, mDb->getPendingStatements().size());
    EXPECT_STREQ("CREATE INDEX ti on t(a)", mDb->getPendingStatements()[0].getBuffer());
    EXPECT_STREQ("ANALYZE \"main\".\"t\"", mDb->getPendingStatements()[1].getBuffer());
    bool exists = true;
    ASSERT_TRUE(mDb->existsObject(CZyString("ti"), exists));
    EXPECT_FALSE(exists);
    ASSERT_TRUE(exec("insert into t values(1)"));
    // Runs the kept statements after the insert and before the commit, so the index comes back in
    // the same transaction that dropped it.
    ASSERT_EQ(0, mDb->executeDeferredStatements(false).getCode());
    ASSERT_EQ(0, mDb->commitTransaction().getCode());
    mDb->deleteTransaction();
    ASSERT_TRUE(mDb->existsObject(CZyString("ti"), exists));
    EXPECT_TRUE(exists);

    ASSERT_EQ(0, mDb->beginTransaction(1).getCode());
    EXPECT_EQ(1, mDb->getTransactionCount());
    ASSERT_TRUE(exec("insert into t values(2)"));
    ASSERT_EQ(0, mDb->rollbackTransaction().getCode());
    mDb->deleteTransaction();
    // Only the 1 that was committed is left; the 2 went with the rollback.
    EXPECT_EQ("1\n", sqlite("music", "select a from t"));
}
