// The role's connection on real database files: settings, statements,
// result sets, transactions, busy handling and attached databases. Every
// database a test leaves is checked with the sqlite3 tool.
#include "SqlTestSupport.hpp"

#include <sqlstore_values/DmsRecordsetForm.hpp>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Holds a read lock on the database in a child process until told to go.
class CLockHolder
{
public:
    // Two pipes order the two processes: the child reports on "up" once its lock is held, then
    // waits on "down" for the word to go. When the constructor returns, the lock is therefore in
    // place and no sleep is needed.
    explicit CLockHolder(std::string const& path)
    {
        int up[2];
        int down[2];
        EXPECT_EQ(pipe(up), 0);
        EXPECT_EQ(pipe(down), 0);
        mPid = fork();
        if (mPid == 0)
        {
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            sqlite3_stmt* st = nullptr;
            // A plain begin takes no lock yet; the first step of the select does. The open
            // transaction and the unfinished statement then keep the read lock until the child is
            // released.
            sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
            sqlite3_prepare_v2(db, "select * from t", -1, &st, nullptr);
            sqlite3_step(st);
            char c = 'r';
            (void)!write(up[1], &c, 1);
            (void)!read(down[0], &c, 1);
            // The statement has to be finalized first, since sqlite3_close refuses a connection
            // that still has one.
            sqlite3_finalize(st);
            sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            // _exit leaves without running the exit handlers and destructors the child inherited
            // from the test process.
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(up[0], &c, 1), 1);
        // The write end of "down" is the one descriptor the parent keeps; release writes to it and
        // closes it.
        mRelease = down[1];
        close(up[0]);
        close(up[1]);
        close(down[0]);
    }
    ~CLockHolder() { release(); }
    // May be called early and again by the destructor: the pid is set to -1 after the first time,
    // so the second call does nothing. The waitpid makes sure the child is gone, and its lock with
    // it, before the caller goes on.
    void release()
    {
        if (mPid > 0)
        {
            char c = 'g';
            (void)!write(mRelease, &c, 1);
            close(mRelease);
            int status = 0;
            waitpid(mPid, &status, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid;
    int mRelease;
};
} // namespace

class SqlDatabaseTest : public SqlDbFixture
{
protected:
    // Both paths are named for every test here, although only AttachedDatabasesAndTableList
    // creates the second one.
    std::vector<std::string> filesToCheck() const override { return {mPath, mDir + "/o'ther.db"}; }
};

TEST_F(SqlDatabaseTest, OpenCloseAndClosedAnswers)
{
    // This connection is neither configured nor opened. The calls below must answer 50, and the
    // outputs must be set to -1, which differs from the 0 they start with.
    CSqlDatabase db(nullptr, CZyString("Test"), SSqlDatabaseSettings(), nullptr, nullptr, true, CZyString(),
                    CZyString(), false);
    long long used = 0;
    EXPECT_EQ(db.getMemoryUsed(used).getCode(), 50);
    EXPECT_EQ(used, -1);
    int released = 0;
    EXPECT_EQ(db.releaseMemory(100, released).getCode(), 50);
    EXPECT_EQ(released, -1);
    EXPECT_FALSE(db.execute("create table t(a)"));
    EXPECT_EQ(db.getLastErrorCode(), 50);

    CSqlDatabase& open = openDb();
    // openDb has already opened it, so a second open is refused with 51 and the connection stays
    // usable.
    EXPECT_EQ(open.open().getCode(), 51);
    EXPECT_EQ(open.getMemoryUsed(used).getCode(), 0);
    EXPECT_GT(used, 0);
    EXPECT_TRUE(open.execute("create table t(a integer)"));
    bool exists = false;
    EXPECT_TRUE(open.existsObject(CZyString("t"), exists));
    EXPECT_TRUE(exists);
    // The return value says that the lookup worked, the output whether the object was found. A
    // missing object is therefore true with exists false.
    EXPECT_TRUE(open.existsObject(CZyString("u"), exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(open.checkIntegrity().getCode(), 0);
    // Extensions stay off.
    EXPECT_FALSE(open.execute("select load_extension('libm.so.6')"));
    EXPECT_EQ(open.close().getCode(), 0);
    EXPECT_FALSE(open.isOpen());
}

TEST_F(SqlDatabaseTest, SettingsBecomePragmas)
{
    SSqlDatabaseSettings settings;
    CDmsVarMap map(CDmsVarMapImpl::create(4));
    map->insert(CZyString("PAGE_SIZE"), CDmsVarValue(1000));
    map->insert(CZyString("CACHE_SIZE"), CDmsVarValue(-2097152));
    map->insert(CZyString("SYNCHRONOUS_MODE"), CDmsVarValue(0));
    map->insert(CZyString("user_version"), CDmsVarValue(7));
    settings.apply(map);
    EXPECT_EQ(settings.pageSize, 8192);
    EXPECT_EQ(settings.cacheSize, 500);
    openDb(settings);
    EXPECT_EQ(queryInt("pragma page_size"), 8192);
    EXPECT_EQ(queryInt("pragma cache_size"), 500);
    EXPECT_EQ(queryInt("pragma synchronous"), 0);
    EXPECT_EQ(queryInt("pragma user_version"), 7);
    // Nothing in the map sets temp_store, so the 2 (memory) comes from the settings' own defaults.
    EXPECT_EQ(queryInt("pragma temp_store"), 2);
    mDb->close();

    // Mode 3 leaves SQLite's default (FULL).
    openDb(SSqlDatabaseSettings());
    // The synchronous mode belongs to the connection and is not stored in the file, so the 0 of
    // the first connection has no effect here.
    EXPECT_EQ(queryInt("pragma synchronous"), 2);
    EXPECT_TRUE(mDb->execute("create table t(a)"));
    mDb->close();

    // A name that is not an identifier is refused, and nothing of it runs.
    SSqlDatabaseSettings hostile;
    hostile.addExtraPragma(CZyString("x = 1; drop table t; --"), CDmsVarValue(1));
    // Here the name is fine and the value carries the second statement. Table t, created just
    // above, is the witness: it would be gone if either text had run as SQL.
    hostile.addExtraPragma(CZyString("user_version"), CDmsVarValue(CZyString("3; drop table t")));
    openDb(hostile);
    bool exists = false;
    EXPECT_TRUE(mDb->existsObject(CZyString("t"), exists));
    EXPECT_TRUE(exists);
}

TEST_F(SqlDatabaseTest, StatementsBindAndRead)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(id integer primary key, name varchar(20), big bigint, ratio double)"));

    TZyRefCountPointer<CSqlStatement> insert(db.createStatement("insert into t(id, name, big) values(?, ?, ?)", true));
    ASSERT_FALSE(insert.isNull());
    CDmsVarRow two(CDmsVarRowImpl::create(2));
    two->push_back(CDmsVarValue(1));
    two->push_back(CDmsVarValue(CZyString("a")));
    // Two values for three placeholders: the count must match, so the binding is refused. The same
    // statement then accepts a row of three.
    EXPECT_FALSE(insert->bindParameters(two));
    CDmsVarRow three(CDmsVarRowImpl::create(3));
    // 3000000000 is above 2147483647, so an id cut to 32 bits on its way in or out would show.
    three->push_back(CDmsVarValue(3000000000LL));
    three->push_back(CDmsVarValue(CZyString("first")));
    three->push_back(CDmsVarValue(4294967296LL));
    ASSERT_TRUE(insert->bindParameters(three));
    int changes = 0;
    ASSERT_TRUE(insert->execute(changes));
    EXPECT_EQ(changes, 1);

    // The last inserted row id, above 2^31, stands in for LASTOBJECTID.
    TZyRefCountPointer<CSqlStatement> copy(db.createStatement("insert into t(name, big) values('copy', ?)", true));
    CDmsVarRow last(CDmsVarRowImpl::create(1));
    // The text is replaced at binding by the row id of the last insert. The column big of the
    // copied row must then hold 3000000000, which the count below looks for.
    last->push_back(CDmsVarValue(CZyString("LASTOBJECTID")));
    ASSERT_TRUE(copy->bindParameters(last));
    ASSERT_TRUE(copy->execute(changes));
    EXPECT_EQ(queryInt("select count(*) from t where big = 3000000000"), 1);

    // Without an id SQLite takes the largest row id plus one, so the ids are 3000000000,
    // 3000000001 and 3000000002. Ordered by id, the rows are "first", "copy" and "s", which gives
    // the row numbers 0 to 2 used below.
    TZyRefCountPointer<CSqlStatement> small(
        db.createStatement("insert into t(name, big, ratio) values('s', -5, 0.5)", true));
    ASSERT_TRUE(small->execute(changes));

    // Declared types: VARCHAR text, BIGINT integer, DOUBLE blob, count(*) string.
    TZyRefCountPointer<CSqlStatement> select(
        db.createStatement("select name, big, ratio, count(*) over () from t order by id", true));
    ASSERT_FALSE(select.isNull());
    // The codes follow the declared type: 3 text, 1 integer, 4 blob. An expression such as
    // count(*) has no declared type and gets 3.
    EXPECT_EQ(select->getColumnDeclType(0), 3);
    EXPECT_EQ(select->getColumnDeclType(1), 1);
    EXPECT_EQ(select->getColumnDeclType(2), 4);
    EXPECT_EQ(select->getColumnDeclType(3), 3);
    EXPECT_EQ(select->getColumnIndex(CZyString("big")), 1);
    TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(select->executeQuery());
    ASSERT_FALSE(rows.isNull());
    CDmsRecordset set(new CDmsRecordsetImpl());
    // get() hands out a pointer to const, so filling needs the cast. The set was made on the line
    // before and nobody else holds it.
    ASSERT_TRUE(const_cast<CDmsRecordsetImpl*>(set.get())->set(rows, true, EMPTY_TYPES, -1, -1));
    ASSERT_EQ(set->size(), 3);
    CDmsRecordsetImpl const* r = set.get();
    EXPECT_EQ(r->getValue(0, 0).getType(), CDmsVarValue::TYPE_STRING);
    // The width is chosen for each value and not for the column: 4294967296 needs 64 bits, while
    // -5 in the same column comes back as a 32-bit integer.
    EXPECT_EQ(r->getValue(0, 1).getType(), CDmsVarValue::TYPE_INT64);
    EXPECT_EQ(r->getValue(0, 1).getInt64(), 4294967296LL);
    EXPECT_EQ(r->getValue(2, 1).getType(), CDmsVarValue::TYPE_INT32);
    EXPECT_EQ(r->getValue(2, 1).getInt32(), -5);
    EXPECT_EQ(r->getValue(2, 2).getType(), CDmsVarValue::TYPE_BLOB);
    // The first insert gave no ratio. A NULL stays a NULL whatever type the column declares.
    EXPECT_EQ(r->getValue(0, 2).getType(), CDmsVarValue::TYPE_NULL);
    EXPECT_STREQ(r->getValue(0, 3).getString().getBuffer(), "3");
    EXPECT_STREQ(r->getSchema()->getColumnName(0).getBuffer(), "name");

    // A select without rows: next is false at once and getters give defaults.
    TZyRefCountPointer<CSqlStatement> none(db.createStatement("select name from t where id < 0", true));
    TZyRefCountPointer<IDmsSqlRecordsetImpl> empty(none->executeQuery());
    ASSERT_FALSE(empty.isNull());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(empty->next());
    // With no row to read, getText gives an empty text and not a null pointer, so a caller may use
    // the result directly.
    EXPECT_STREQ(static_cast<CSqlRecordset*>(empty.get())->getText(0), "");

    // Two statements in one text, and trailing blanks.
    EXPECT_EQ(db.createStatement("select 1; select 2", true), nullptr);
    EXPECT_EQ(db.getLastError().getCode(), 52);
    EXPECT_STREQ(db.getLastError().getText().getBuffer(), "Statment is not valid");
    TZyRefCountPointer<CSqlStatement> blanks(db.createStatement("select 1 \t\r\n  ", true));
    EXPECT_FALSE(blanks.isNull());
}

TEST_F(SqlDatabaseTest, RecordsetResetReadsFromTheFirstRow)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(id integer primary key)"));
    ASSERT_TRUE(db.execute("insert into t values(1), (2), (3)"));
    // random() marks a run of the query: the same number after a reset means the same row was
    // kept, a new run would give another one.
    TZyRefCountPointer<CSqlStatement> select(db.createStatement("select id, random() from t order by id", true));
    ASSERT_FALSE(select.isNull());
    // Reads on from where the record set stands and strings the ids together, so "23" means that
    // the first row had already been taken.
    auto const ids = [](CSqlRecordset& rows)
    {
        std::string seen;
        while (rows.next())
        {
            seen += std::to_string(rows.getInt32(0));
        }
        return seen;
    };

    // A reset before the first row is read keeps the row the query stepped to.
    TZyRefCountPointer<IDmsSqlRecordsetImpl> fresh(select->executeQuery());
    ASSERT_FALSE(fresh.isNull());
    CSqlRecordset& rows = *static_cast<CSqlRecordset*>(fresh.get());
    // Readable before the first next, because executeQuery has already stepped to the first row.
    // That next only hands out the row and must not step again, or the row would be lost.
    long long const first = rows.getInt64(1);
    ASSERT_TRUE(rows.reset());
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.getInt32(0), 1);
    EXPECT_EQ(rows.getInt64(1), first);
    EXPECT_EQ(ids(rows), "23");

    // Read to the end, or reset under it through its statement: run again.
    ASSERT_TRUE(rows.reset());
    EXPECT_EQ(ids(rows), "123");
    TZyRefCountPointer<IDmsSqlRecordsetImpl> again(select->executeQuery());
    ASSERT_FALSE(again.isNull());
    // Resets the statement underneath the record set, which still counts on the row it was stepped
    // to. The reset that follows has to notice this and run the query again.
    ASSERT_TRUE(select->reset());
    ASSERT_TRUE(again->reset());
    EXPECT_EQ(ids(*static_cast<CSqlRecordset*>(again.get())), "123");

    // The container fill resets first: every row arrives once.
    TZyRefCountPointer<IDmsSqlRecordsetImpl> filled(select->executeQuery());
    CDmsRecordset set(new CDmsRecordsetImpl());
    // With a row already stepped to, a fill that handled the reset wrongly would lose the first
    // row or take it twice; three rows with ids 1 to 3 rule out both.
    ASSERT_TRUE(const_cast<CDmsRecordsetImpl*>(set.get())->set(filled, true, EMPTY_TYPES, -1, -1));
    ASSERT_EQ(set->size(), 3);
    EXPECT_EQ(set.get()->getValue(0, 0).getInt32(), 1);
    EXPECT_EQ(set.get()->getValue(2, 0).getInt32(), 3);
}

// The result set reads each cell once; every cell must still be what the
// separate NULL test and value read of the same row give, blob bytes and all.
TEST_F(SqlDatabaseTest, ResultSetCellsMatchTheRowReads)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(id integer, big bigint, ratio real, name text, payload blob)"));
    // Many values do not fit their column on purpose. SQLite converts where it can, so 7 in the
    // text column is stored as "7", and keeps the rest as given, such as 'abc' in the bigint
    // column.
    ASSERT_TRUE(db.execute("insert into t values(1, 5000000000, 0.25, 'a\xc3\xa9', x'00ff0010'), "
                           "(null, -7, null, null, x''), (3, null, 1.5, '', null), (4, 2, 3, 'x', 'text in a blob'), "
                           "(0, 'abc', 0.0, 7, ''), (-0.0, 0.5, 'zero', '0', 0)"));
    char const* const query = "select id, big, ratio, name, payload, 42 from t order by rowid";
    TZyRefCountPointer<CSqlStatement> select(db.createStatement(query, true));
    ASSERT_FALSE(select.isNull());
    CDmsRecordset set(new CDmsRecordsetImpl());
    ASSERT_TRUE(const_cast<CDmsRecordsetImpl*>(set.get())->set(select->executeQuery(), true, EMPTY_TYPES, -1, -1));
    ASSERT_EQ(set->size(), 6);
    CDmsRecordsetImpl const* const cells = set.get();

    TZyRefCountPointer<CSqlStatement> again(db.createStatement(query, true));
    TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(again->executeQuery());
    ASSERT_FALSE(rows.isNull());
    for (int r = 0; r < 6; ++r)
    {
        ASSERT_TRUE(rows->next());
        // One column more than the query has: for column 6 getCell must still agree with the
        // separate reads. The filled set is compared only for the six real columns.
        for (int c = 0; c < 7; ++c)
        {
            CDmsVarValue const expected = rows->isNull(c) ? CDmsVarValue::makeNull() : rows->getValue(c);
            EXPECT_EQ(rows->getCell(c), expected) << "row " << r << " column " << c;
            if (c < 6)
            {
                EXPECT_EQ(cells->getValue(r, c), expected) << "row " << r << " column " << c;
            }
        }
    }
    // Kept in a variable so that the value outlives the blob pointer taken from it.
    CDmsVarValue const bytes = cells->getValue(0, 4);
    CBlob const* const blob = bytes.getBlob();
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(blob->getLength(), 4u);
    // Both strings are built with a length of 4, since the first byte is zero and a comparison as
    // C text would stop there.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(blob->getData()), 4), std::string("\x00\xff\x00\x10", 4));
    EXPECT_EQ(cells->getValue(0, 1).getInt64(), 5000000000LL);
    EXPECT_EQ(cells->getValue(1, 0).getType(), CDmsVarValue::TYPE_NULL);
    // The cell was stored as text; the declared type of the column decides, and it comes back as a
    // blob.
    EXPECT_EQ(cells->getValue(3, 4).getType(), CDmsVarValue::TYPE_BLOB);
    EXPECT_STREQ(cells->getValue(0, 3).getString().getBuffer(), "a\xc3\xa9");
    // Zeros and empty cells that are not NULL stay values.
    EXPECT_EQ(cells->getValue(4, 0), CDmsVarValue(0));
    EXPECT_EQ(cells->getValue(4, 2), CDmsVarValue(0.0));
    // The number 0 in the blob column is read as its text, so the blob holds the single character
    // "0" and not a zero byte.
    EXPECT_EQ(cells->getValue(5, 4), CDmsVarValue::makeBlob("0", 1));
    EXPECT_NE(cells->getValue(4, 4).getType(), CDmsVarValue::TYPE_NULL);
    EXPECT_NE(cells->getValue(2, 3).getType(), CDmsVarValue::TYPE_NULL);
}

// The answer's bytes written straight from the rows are the bytes of the
// result set filled from them, for every kind of cell and over many rows.
TEST_F(SqlDatabaseTest, TheFormWrittenFromTheRowsIsTheFilledResultSetsForm)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(id integer, big bigint, ratio real, name text, payload blob, odd numeric)"));
    // Eight rows chosen for the edges of the format: -2147483649 and 2147483648 lie just outside
    // 32 bits, 2147483647 and -2147483648 just inside. Beside them stand empty and missing cells,
    // zero blobs and text cast from raw bytes, one of them with a zero byte inside.
    ASSERT_TRUE(db.execute("insert into t values(1, 5000000000, 0.25, 'a\xc3\xa9', x'00ff0010', 1), "
                           "(null, -7, null, null, x'', null), (3, null, 1.5, '', null, 'x'), "
                           "(4, 2, 3, 'x', 'text in a blob', 2.5), (0, 'abc', 0.0, 7, '', x'01'), "
                           "(-0.0, 0.5, 'zero', '0', 0, 0), (-2147483649, 2147483648, -1e300, "
                           "cast(x'6f6bff6166746572' as text), zeroblob(3), ''), "
                           "(2147483647, -2147483648, 1, cast(x'610062' as text), x'00', null)"));
    // execute formats its text first, so "%%" leaves a single "%" for SQLite's own printf, which
    // pads the row id to 500 digits. The join repeats each row 3 * 60 times, which makes 8 + 8 * 3
    // * 60 = 1448 rows, many of them long.
    ASSERT_TRUE(db.execute("insert into t select id + 10, big * 3, ratio / 7, name || printf('%%0500d', t.rowid), "
                           "payload, odd from t, (select 1 union select 2 union select 3) "
                           "cross join (with recursive n(i) as (select 1 union all select i + 1 from n where i < 60) "
                           "select i from n)"));
    char const* const query = "select id, big, ratio, name, payload, odd, 42, null from t order by rowid";
    for (bool const withSchema : {true, false})
    {
        TZyRefCountPointer<CSqlStatement> filled(db.createStatement(query, true));
        ASSERT_FALSE(filled.isNull());
        CDmsRecordset set(new CDmsRecordsetImpl());
        ASSERT_TRUE(const_cast<CDmsRecordsetImpl*>(set.get())->set(filled->executeQuery(), true, EMPTY_TYPES, -1, -1));
        ASSERT_EQ(set->size(), 8 + 8 * 3 * 60);
        if (!withSchema)
        {
            // Emptying the schema before getBuffer gives the bytes to expect for take(false).
            set.get()->getSchema()->clear();
        }
        CZyBuffer const expected = set.get()->getBuffer();

        // A second statement for the same query, so the form is written from rows of its own and
        // not from the set it is compared with.
        TZyRefCountPointer<CSqlStatement> written(db.createStatement(query, true));
        CDmsRecordsetForm form;
        ASSERT_TRUE(form.fill(TZyRefCountPointer<IDmsSqlRecordsetImpl>(written->executeQuery())));
        EXPECT_EQ(form.getRowCount(), set->size());
        CZyBuffer const got = form.take(withSchema);
        // The sizes are asserted first, because the comparison reads expected.getSize() bytes from
        // both buffers.
        ASSERT_EQ(got.getSize(), expected.getSize()) << withSchema;
        EXPECT_EQ(0, std::memcmp(got.getData(), expected.getData(), expected.getSize())) << withSchema;
    }
    // A select without rows: its columns and nothing else.
    TZyRefCountPointer<CSqlStatement> none(db.createStatement("select id, name from t where 0", true));
    // The set without rows is the reference here; its buffer still carries the two column names
    // and types, and the form must match it.
    CDmsRecordset empty(
        CDmsRecordsetImpl::create(TZyRefCountPointer<IDmsSqlRecordsetImpl>(none->executeQuery()), -1, -1));
    TZyRefCountPointer<CSqlStatement> noneAgain(db.createStatement("select id, name from t where 0", true));
    CDmsRecordsetForm form;
    ASSERT_TRUE(form.fill(TZyRefCountPointer<IDmsSqlRecordsetImpl>(noneAgain->executeQuery())));
    CZyBuffer const got = form.take(true);
    CZyBuffer const expected = empty.get()->getBuffer();
    ASSERT_EQ(got.getSize(), expected.getSize());
    EXPECT_EQ(0, std::memcmp(got.getData(), expected.getData(), expected.getSize()));
}

// SQLite drops an interrupt made while no statement runs, so a cancel that
// comes just before a select's first step is lost; the cancel check stops
// the select all the same, and once removed statements run again.
TEST_F(SqlDatabaseTest, TheCancelCheckStopsASelectThatAnEarlierInterruptMissed)
{
    CSqlDatabase& db = openDb();
    // Long enough to be stopped on the way: the count goes through 20 million rows before it has
    // its single result row. If nothing stopped it, next would be true.
    char const* const longSelect =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000000) SELECT count(*) FROM c";
    std::atomic<int> cancelled{0};
    // The check is a plain function, so the flag travels as a void pointer. The flag must
    // therefore live for as long as the check is set.
    db.setCancelCheck([](void* flag) { return static_cast<std::atomic<int>*>(flag)->load(); }, &cancelled);
    TZyRefCountPointer<CSqlStatement> select(db.createStatement(longSelect, true));
    ASSERT_FALSE(select.isNull());
    // No statement is running yet, so this interrupt is the one that gets lost. Only the flag set
    // after it can stop the select.
    db.cancel();
    cancelled = 1;
    TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(select->executeQuery());
    // Either form is right: the query already steps once in executeQuery, so the stop may show as
    // no record set or as a next that fails.
    EXPECT_TRUE(rows.isNull() || !rows->next());
    EXPECT_EQ(SQLITE_INTERRUPT, db.getLastErrorCode());

    // Removed while the flag is still alive; the connection belongs to the fixture and outlives
    // this local variable. It also lets the statements below run, as the flag is still 1.
    db.setCancelCheck(nullptr, nullptr);
    EXPECT_TRUE(db.execute("create table t(a integer)"));
    EXPECT_TRUE(db.execute("insert into t values(7)"));
    TZyRefCountPointer<CSqlStatement> small(db.createStatement("select a from t", true));
    TZyRefCountPointer<IDmsSqlRecordsetImpl> seven(small->executeQuery());
    ASSERT_FALSE(seven.isNull());
    ASSERT_TRUE(seven->next());
    EXPECT_EQ(seven->getCell(0), CDmsVarValue(7));
}

// A cancel comes from the service thread while the worker may be closing
// and reopening the connection (shutdown, corruption recovery): it meets an
// open connection or none, never one being freed. The sanitizers watch.
TEST_F(SqlDatabaseTest, ACancelFromAnotherThreadNeverMeetsAClosingConnection)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a integer)"));
    // Shared by the two threads without a lock, hence atomic. The two counters prove at the end
    // that the other thread really ran and met an open connection.
    std::atomic<bool> stop{false};
    std::atomic<long> cancels{0};
    std::atomic<long> seenOpen{0};
    std::thread canceller(
        [&]
        {
            while (!stop.load())
            {
                db.cancel();
                if (db.isOpen())
                {
                    ++seenOpen;
                }
                ++cancels;
            }
        });
    int const cycles = 200;
    // The loop uses only EXPECT. An ASSERT would leave the test with the thread still running, and
    // destroying it then ends the process.
    for (int i = 0; i < cycles; ++i)
    {
        // An interrupt may stop this insert; only the handle's life matters.
        (void)db.execute("insert into t values(%d)", i);
        EXPECT_EQ(db.close().getCode(), 0);
        EXPECT_FALSE(db.isOpen());
        // The settings' pragmas may be interrupted too; the connection stays.
        int const opened = db.open().getCode();
        // Both answers are accepted, but in either case the connection must be open afterwards, or
        // the next turn would close nothing.
        EXPECT_TRUE(opened == 0 || opened == SQLITE_INTERRUPT) << opened;
        EXPECT_TRUE(db.isOpen());
    }
    // The other thread is joined before the last statements, so no new interrupt can reach them.
    stop = true;
    canceller.join();
    EXPECT_GT(cancels.load(), 0);
    EXPECT_GT(seenOpen.load(), 0);
    // Left as a usable connection: a late interrupt is dropped before the next statement.
    EXPECT_TRUE(db.execute("insert into t values(-1)"));
    // At least one, because an interrupt may have stopped inserts in the loop. Only the row
    // inserted after the join is certain.
    EXPECT_GE(queryInt("select count(*) from t"), 1);
}

// Suspend and shutdown ask from the service thread whether a transaction is
// active while the worker may be ending or deleting it: the answer follows
// the worker and never reads a transaction that is gone.
TEST_F(SqlDatabaseTest, TransactionStateAskedFromAnotherThreadFollowsTheWorker)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a integer)"));
    std::atomic<bool> stop{false};
    std::atomic<long> seenActive{0};
    std::thread service(
        [&]
        {
            while (!stop.load())
            {
                if (db.isTransactionActive())
                {
                    ++seenActive;
                }
            }
        });
    int kept = 0;
    // Stops at the first failure and does not repeat it up to 300 times, and still reaches the
    // stop and join below, which an early return would skip.
    for (int i = 0; i < 300 && !HasFailure(); ++i)
    {
        // Four kinds of turn follow one another: commit, rollback, deletion while active, and a
        // transaction of mode 0. Two of the four keep their row, so 300 turns leave 150.
        EXPECT_EQ(db.beginTransaction(i % 4 == 3 ? 0 : 1).getCode(), 0);
        EXPECT_TRUE(db.isTransactionActive());
        EXPECT_TRUE(db.execute("insert into t values(%d)", i));
        switch (i % 4)
        {
        case 0:
            EXPECT_EQ(db.commitTransaction().getCode(), 0);
            ++kept;
            break;
        case 1:
            EXPECT_EQ(db.rollbackTransaction().getCode(), 0);
            break;
        case 2:
            // Deleted while active: rolled back.
            break;
        default:
            // Mode 0 ran no SQL: the insert stands.
            EXPECT_EQ(db.commitTransaction().getCode(), 0);
            ++kept;
            break;
        }
        // Only the turn that neither committed nor rolled back is still active here.
        // deleteTransaction must then end it, or its row would spoil the count at the end.
        EXPECT_EQ(db.isTransactionActive(), i % 4 == 2);
        db.deleteTransaction();
        EXPECT_FALSE(db.isTransactionActive());
    }
    stop = true;
    service.join();
    EXPECT_GT(seenActive.load(), 0);
    // Checks the turns against the data: a rollback that did not happen gives too many rows, a
    // lost commit too few.
    EXPECT_EQ(queryInt("select count(*) from t"), kept);
}

// A repeated select keeps its prepared statement and the columns read for
// it; a schema change made by another connection meanwhile shows in the
// columns it reads, their names and types, and closing the connection
// finalizes what it kept.
TEST_F(SqlDatabaseTest, ACachedSelectIsKeptAndFollowsSchemaChanges)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a integer)"));
    ASSERT_TRUE(db.execute("insert into t values(1)"));
    char const* const query = "select * from t where a = ?";
    CDmsVarRow one(CDmsVarRowImpl::create(1));
    one->push_back(CDmsVarValue(1));
    // Kept only to be compared with later handles; the test never uses it on SQLite directly.
    sqlite3_stmt* kept = nullptr;
    {
        TZyRefCountPointer<CSqlStatement> select(db.createCachedStatement(query, true));
        ASSERT_FALSE(select.isNull());
        kept = select->getHandle();
        ASSERT_TRUE(select->bindParameters(one));
        TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(select->executeQuery());
        ASSERT_FALSE(rows.isNull());
        ASSERT_TRUE(rows->next());
        EXPECT_EQ(rows->getCell(0), CDmsVarValue(1));
    }
    {
        // Kept, with its binding cleared: nothing equals NULL.
        TZyRefCountPointer<CSqlStatement> again(db.createCachedStatement(query, true));
        ASSERT_FALSE(again.isNull());
        // The same handle shows that the text was not prepared a second time.
        EXPECT_EQ(again->getHandle(), kept);
        EXPECT_EQ(again->getColumnName(0), CZyString("a"));
        EXPECT_EQ(again->getColumnDeclType(0), 1);
        TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(again->executeQuery());
        ASSERT_FALSE(rows.isNull());
        // Also reads the select to its end, so it holds no read lock when the other process alters
        // the table next.
        EXPECT_FALSE(rows->next());
    }
    // A process of its own makes the change, so this connection hears of it only from the file.
    // Error output is joined to the result, and an empty result therefore means that the tool
    // succeeded.
    ASSERT_EQ(
        run("sqlite3 '" + shellQuoted(mPath) + "' \"alter table t add column b text; update t set b = 'x'\" 2>&1"), "");
    {
        TZyRefCountPointer<CSqlStatement> changed(db.createCachedStatement(query, true));
        ASSERT_FALSE(changed.isNull());
        // SQLite compiles a statement again under its old handle when it finds the schema changed.
        // The same handle therefore does not mean the old columns.
        EXPECT_EQ(changed->getHandle(), kept);
        ASSERT_TRUE(changed->bindParameters(one));
        TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(changed->executeQuery());
        ASSERT_FALSE(rows.isNull());
        ASSERT_TRUE(rows->next());
        // Asked after executeQuery on purpose: the new schema is noticed at the first step, and
        // only then does the "*" stand for a and b.
        EXPECT_EQ(changed->getColumnCount(), 2);
        EXPECT_EQ(changed->getColumnName(1), CZyString("b"));
        EXPECT_EQ(changed->getColumnDeclType(1), 3);
        EXPECT_EQ(rows->getCell(0), CDmsVarValue(1));
        EXPECT_EQ(rows->getCell(1), CDmsVarValue(CZyString("x")));
    }
    EXPECT_EQ(db.close().getCode(), 0);
}

TEST_F(SqlDatabaseTest, MixedParameters)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a, b, c)"));
    // One named value and two by position. The accepted text uses up both values of the row and
    // takes the name from the map, giving a = 1, b = 'n', c = 2.
    CDmsVarMap map(CDmsVarMapImpl::create(1));
    map->insert(CZyString("name"), CDmsVarValue(CZyString("n")));
    CDmsVarRow row(CDmsVarRowImpl::create(2));
    row->push_back(CDmsVarValue(1));
    row->push_back(CDmsVarValue(2));
    struct SCase
    {
        char const* sql;
        int code;
    };
    // The refused texts differ in one point each: a name the map lacks, a third "?" for two
    // values, the "@" form of a name, and a numbered "?1". They answer 79 and are never executed.
    SCase const cases[] = {
        {"insert into t values(?, :name, ?)", 0},   {"insert into t values(:missing, ?, ?)", 79},
        {"insert into t values(?, ?, ?)", 79},      {"insert into t values(@name, ?, ?)", 79},
        {"insert into t values(?1, ?, :name)", 79},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.sql);
        TZyRefCountPointer<CSqlStatement> st(db.createStatement(c.sql, true));
        ASSERT_FALSE(st.isNull());
        CDmsResult result;
        st->bindMixedParameters(map, row, result);
        EXPECT_EQ(result.getCode(), c.code);
        if (c.code == 0)
        {
            int changes = 0;
            EXPECT_TRUE(st->execute(changes));
        }
    }
    // One matching row shows that the named value in the middle did not shift the positions: the
    // second "?" took the second value of the row.
    EXPECT_EQ(queryInt("select count(*) from t where a = 1 and b = 'n' and c = 2"), 1);
}

TEST_F(SqlDatabaseTest, TransactionsAndBusyHandling)
{
    CObserver observer(0);
    CSqlDatabase& db = openDb(SSqlDatabaseSettings(), &observer);
    ASSERT_TRUE(db.execute("create table t(a)"));
    EXPECT_EQ(db.commitTransaction().getCode(), 60);

    // A transaction object used directly, without the connection's beginTransaction. Its commit
    // answers 3 when nothing was begun, 0 on success and 2 when the database is busy.
    CSqlTransaction tx(&db);
    EXPECT_EQ(tx.commit(false, 2), 3);
    EXPECT_FALSE(tx.rollback());
    // Mode 0: active without SQL, and a commit without SQL.
    EXPECT_TRUE(tx.begin(0));
    EXPECT_TRUE(tx.isActive());
    // The connection reports only the transaction begun through itself, so it knows nothing of
    // this one.
    EXPECT_FALSE(db.isTransactionActive());
    EXPECT_EQ(tx.commit(false, 2), 0);

    for (int mode = 1; mode <= 3; ++mode)
    {
        ASSERT_EQ(db.beginTransaction(mode).getCode(), 0) << mode;
        // A second begin is refused with 54 and must leave the first transaction active, which the
        // next lines rely on.
        EXPECT_EQ(db.beginTransaction(mode).getCode(), 54);
        EXPECT_TRUE(db.isTransactionActive());
        EXPECT_TRUE(db.execute("insert into t values(%d)", mode));
        EXPECT_EQ(mode == 2 ? db.rollbackTransaction().getCode() : db.commitTransaction().getCode(), 0);
        db.deleteTransaction();
    }
    // Modes 1 and 3 were committed and mode 2 rolled back, so both the counter and the table show
    // 2.
    EXPECT_EQ(db.getTransactionCount(), 2);
    EXPECT_EQ(queryInt("select count(*) from t"), 2);

    {
        // Another process reads: the commit is refused busy and stays active.
        CLockHolder reader(mPath);
        CSqlTransaction busy(&db);
        ASSERT_TRUE(busy.begin(1));
        // A reader does not block the insert, which only reserves the write; the commit needs the
        // file for itself and meets the lock.
        ASSERT_TRUE(db.execute("insert into t values(9)"));
        EXPECT_EQ(busy.commit(false, 2), 2);
        EXPECT_TRUE(busy.isActive());
        reader.release();
        // The same transaction is committed again without a new insert: the busy answer lost
        // nothing.
        EXPECT_EQ(busy.commit(false, 2), 0);
    }
    mDb->close();

    // Mode 2 asks the observer until it answers 0.
    CObserver asking(2);
    openDb(SSqlDatabaseSettings(), &asking);
    {
        CLockHolder reader(mPath);
        ASSERT_TRUE(mDb->execute("begin"));
        ASSERT_TRUE(mDb->execute("insert into t values(10)"));
        EXPECT_FALSE(mDb->execute("commit"));
        EXPECT_EQ(mDb->getLastErrorCode(), SQLITE_BUSY);
        // The observer is asked again after each wait it grants, and the fourth answer ends it;
        // only then does the commit give the busy code.
        EXPECT_EQ(asking.calls, 4);
        reader.release();
        // The refused commit left the SQL transaction open, so repeating it once the reader has
        // gone is enough.
        EXPECT_TRUE(mDb->execute("commit"));
    }
    mDb->close();

    // Mode 1 retries for 60 calls of 25 ms before the busy answer.
    CObserver sleeping(1);
    openDb(SSqlDatabaseSettings(), &sleeping);
    {
        CLockHolder reader(mPath);
        ASSERT_TRUE(mDb->execute("begin"));
        ASSERT_TRUE(mDb->execute("insert into t values(11)"));
        auto const start = std::chrono::steady_clock::now();
        EXPECT_FALSE(mDb->execute("commit"));
        // Only the lower bound is tested, 60 * 25 = 1500 ms, because a loaded machine may take
        // longer. The steady clock is not moved by changes of the system time.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60 * 25));
        // In this mode the connection waits by itself and never asks the observer.
        EXPECT_EQ(sleeping.calls, 0);
        reader.release();
        EXPECT_TRUE(mDb->execute("commit"));
    }
}

TEST_F(SqlDatabaseTest, AttachedDatabasesAndTableList)
{
    CSqlDatabase& db = openDb();
    ASSERT_TRUE(db.execute("create table t(a)"));
    ASSERT_TRUE(db.execute("create temp table tmp(a)"));
    // The quote in the file name would end an SQL text early if the name were pasted into the
    // statement as it is.
    std::string const other = mDir + "/o'ther.db";
    // The alias and the file name are taken as they stand.
    ASSERT_TRUE(db.attachDatabase(other.c_str(), "x; drop table t"));
    ASSERT_TRUE(db.execute("create table \"x; drop table t\".u(b)"));
    bool exists = false;
    EXPECT_TRUE(db.existsObject(CZyString("t"), exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(access(other.c_str(), F_OK), 0);

    tDmsTableList list;
    ASSERT_TRUE(db.getTableList(list));
    ASSERT_EQ(list.size(), 2u);
    // The main database is listed under a default CZyString, an attached one under its alias. The
    // result is an index, tested for being negative before it is cast and used.
    int const main = list.find(CZyString());
    int const attached = list.find(CZyString("x; drop table t"));
    ASSERT_GE(main, 0);
    ASSERT_GE(attached, 0);
    TZyVector<CZyString> const& mainTables = list[static_cast<std::size_t>(main)].second.tables;
    // The temporary table is listed with the main database. Tables of an attached database carry
    // the alias in front, as in "x; drop table t.u".
    ASSERT_EQ(mainTables.size(), 2u);
    EXPECT_STREQ(mainTables[0].getBuffer(), "t");
    EXPECT_STREQ(mainTables[1].getBuffer(), "tmp");
    TZyVector<CZyString> const& otherTables = list[static_cast<std::size_t>(attached)].second.tables;
    ASSERT_EQ(otherTables.size(), 1u);
    EXPECT_STREQ(otherTables[0].getBuffer(), "x; drop table t.u");
    int version = 0;
    EXPECT_TRUE(db.getSchemaVersion(version));
    EXPECT_GT(version, 1);
    EXPECT_TRUE(db.detachDatabase("x; drop table t"));
    // The same list is passed again and must end with one entry, so the call replaces the old
    // content and does not add to it.
    ASSERT_TRUE(db.getTableList(list));
    EXPECT_EQ(list.size(), 1u);
}

namespace
{
// One type for both hooks. It holds the lines by reference, so they can still be read once the
// writers are taken off; the vector has to outlive the writers.
struct STraceLog : ISqlTraceWriter, ISqlProfileWriter
{
    explicit STraceLog(std::vector<std::string>& lines) : lines(lines) {}
    void trace(char const* sql) override { lines.push_back(std::string("trace ") + sql); }
    // The duration is left out, since it differs from run to run and the lines are compared
    // exactly.
    void profile(char const* sql, unsigned long long) override { lines.push_back(std::string("profile ") + sql); }
    std::vector<std::string>& lines;
};
} // namespace

TEST_F(SqlDatabaseTest, IndexesDroppedAndDeferredStatements)
{
    CSqlDatabase& db = openDb();
    // The unique column gives t a second index, made by SQLite itself, which has no SQL of its own
    // and cannot be dropped. Only "i b" may therefore be dropped and deferred.
    ASSERT_TRUE(db.execute("create table t(a unique, b)"));
    ASSERT_TRUE(db.execute("create index \"i b\" on t(b)"));
    ASSERT_TRUE(db.execute("create table u(a)"));
    TZyVector<CZyString> none;
    none.push_back(CZyString("u"));
    // Table u has no index, so nothing is deferred for it, not even the analysis.
    EXPECT_EQ(db.dropIndexes(none).getCode(), 0);
    EXPECT_TRUE(db.getDeferredStatements().empty());

    // A table name that tries to close the quote is only a name: it
    // matches no index.
    TZyVector<CZyString> hostile;
    // Pasted into the query unquoted, this text would make the condition true for every index, and
    // "i b" would be gone.
    hostile.push_back(CZyString("x') or 1=1 --"));
    ASSERT_EQ(db.dropIndexes(hostile).getCode(), 0);
    EXPECT_TRUE(db.getDeferredStatements().empty());
    bool exists = false;
    EXPECT_TRUE(db.existsObject(CZyString("i b"), exists));
    EXPECT_TRUE(exists);

    TZyVector<CZyString> tables;
    tables.push_back(CZyString("t"));
    ASSERT_EQ(db.dropIndexes(tables).getCode(), 0);
    EXPECT_TRUE(db.existsObject(CZyString("i b"), exists));
    EXPECT_FALSE(exists);
    // The index's own SQL, then the analysis of the table.
    ASSERT_EQ(db.getDeferredStatements().size(), 2u);
    // Running the deferred statements also empties their list, so a later dropIndexes starts with
    // a fresh one.
    EXPECT_EQ(db.executeDeferredStatements(false).getCode(), 0);
    EXPECT_TRUE(db.existsObject(CZyString("i b"), exists));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(db.getDeferredStatements().empty());

    ASSERT_EQ(db.dropIndexes(tables).getCode(), 0);
    // With true the statements are not run: the call succeeds, but the index dropped just before
    // does not come back.
    EXPECT_EQ(db.executeDeferredStatements(true).getCode(), 0);
    EXPECT_TRUE(db.existsObject(CZyString("i b"), exists));
    EXPECT_FALSE(exists);

    EXPECT_GT(db.getFreeSize(), 0u);
    EXPECT_NE(db.getFreeSize(), 0xFFFFFFFFu);
}

TEST_F(SqlDatabaseTest, TraceAndProfileHooks)
{
    CSqlDatabase& db = openDb();
    std::vector<std::string> lines;
    db.setSqlTraceWriter(new STraceLog(lines));
    ASSERT_TRUE(db.execute("create table t(a)"));
    // Set only after the table was created, so that statement has a trace line and no profile
    // line. The last insert runs with both hooks off and leaves none.
    db.setSqlProfileWriter(new STraceLog(lines));
    ASSERT_TRUE(db.execute("insert into t values(1)"));
    db.setSqlTraceWriter(nullptr);
    db.setSqlProfileWriter(nullptr);
    ASSERT_TRUE(db.execute("insert into t values(2)"));
    // The trace is written when a statement starts and the profile when it ends, which fixes the
    // order of the last two lines.
    std::vector<std::string> const expected = {"trace create table t(a)", "trace insert into t values(1)",
                                               "profile insert into t values(1)"};
    EXPECT_EQ(lines, expected);
}
