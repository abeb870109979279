// Statements and result sets on the server connection: column types from
// the cells, reads of every cell type, bindings, the cursor and result sets
// that outlive their result.
#include "QdbTestSupport.hpp"

#include <sqlstore_values/DmsRecordsetForm.hpp>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

using acttest::row;

// Runs statements through CSqlStatementQDB and reads their result sets, following a value from the
// bound parameter to the cell read back. A statement comes from statement(), or from
// createCachedStatement() where its server id is to be kept, and rowsOf() executes it. A result
// set reads its statement's rows, so much here concerns lifetimes: what a result set, a statement
// or an id is still worth after a new query, a close or a new connection. The last two tests
// cancel a statement, from another thread and through the cancel check.
class QdbStatementTest : public QdbFixture
{
};

TEST_F(QdbStatementTest, ColumnTypesComeFromTheFirstCellThatIsNotNull)
{
    // The type codes expected are 1 for integer, 2 for real, 3 for text, 4 for blob and 5 for null
    // or unknown. Column b has null, 7, 'text' and counts as integer: the first value that is not
    // null decides and later ones do not change it. Column a has only nulls and stays 5.
    ASSERT_TRUE(exec("create table t(a, b, c, d, e); "
                     "insert into t values(null, null, 'x', null, null); "
                     "insert into t values(null, 7, 1, 2.5, x'00'); "
                     "insert into t values(null, 'text', 2, 1, null)"));
    tQdbTestStatement const st = statement("select a, b, c, d, e from t order by rowid");
    tQdbTestRows const rows = rowsOf(st);
    ASSERT_FALSE(rows.isNull());
    int const expected[] = {5, 1, 3, 2, 4};
    // The types are asked for before the first next(), so executing the query must already have
    // settled them, even for d and e, whose first value is in the second row.
    TZyRefCountPointer<IDmsViewSchemaImpl> const schema = rows->getViewSchema();
    ASSERT_EQ(5, schema->getColumnCount());
    for (int c = 0; c < 5; ++c)
    {
        EXPECT_EQ(expected[c], schema->getColumnType(c)) << c;
        EXPECT_EQ(expected[c], rows->getColumnType(c)) << c;
        EXPECT_EQ(expected[c], st->getColumnDeclType(c)) << c;
    }
    // A column index beyond the result gives the unknown type 5, and a name that is not found
    // gives -1.
    EXPECT_EQ(5, st->getColumnDeclType(5));
    EXPECT_STREQ("c", schema->getColumnName(2).getBuffer());
    EXPECT_EQ(3, schema->getColumnIndex(CZyString("d")));
    EXPECT_EQ(-1, st->getColumnIndex(CZyString("zz")));
    EXPECT_EQ(-1, st->getColumnIndex(CZyString()));

    // No rows: every column is null or unknown.
    tQdbTestStatement const none = statement("select a, b from t where 0");
    tQdbTestRows const empty = rowsOf(none);
    ASSERT_FALSE(empty.isNull());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(empty->next());
    EXPECT_EQ(5, empty->getColumnType(1));
}

TEST_F(QdbStatementTest, CellReadsConvertTruncateAndSaturate)
{
    // Integers are cut to their low 32 bits: 1099511627781 is 2^40 + 5 and reads as 5. Reals are
    // cut towards zero and stop at the limits instead, so 1e12 reads as INT_MAX and 1e19 as
    // LLONG_MAX. Text and blobs read as 0 in every numeric form, even '12abc', which SQLite's own
    // cast would turn into 12. As text, the blob x'41' gives its bytes, "A".
    struct
    {
        char const* value;
        int int32;
        long long int64;
        double real;
        char const* text;
    } const cases[] = {
        {"1099511627781", 5, 1099511627781LL, 1099511627781.0, "1099511627781"},
        {"-4294967297", -1, -4294967297LL, -4294967297.0, "-4294967297"},
        {"2.9", 2, 2, 2.9, "2.9"},
        {"-2.9", -2, -2, -2.9, "-2.9"},
        {"1e12", INT_MAX, 1000000000000LL, 1e12, "1000000000000"},
        {"-1e12", INT_MIN, -1000000000000LL, -1e12, "-1000000000000"},
        {"1e19", INT_MAX, LLONG_MAX, 1e19, "1e+19"},
        {"'12abc'", 0, 0, 0.0, "12abc"},
        {"x'41'", 0, 0, 0.0, "A"},
    };
    for (auto const& c : cases)
    {
        std::string const sql = std::string("select ") + c.value;
        tQdbTestStatement const st = statement(sql.c_str());
        tQdbTestRows const rows = rowsOf(st);
        ASSERT_FALSE(rows.isNull()) << c.value;
        ASSERT_TRUE(rows->next()) << c.value;
        EXPECT_EQ(c.int32, rows->getInt32(0)) << c.value;
        EXPECT_EQ(c.int64, rows->getInt64(0)) << c.value;
        EXPECT_DOUBLE_EQ(c.real, rows->getDouble(0)) << c.value;
        EXPECT_STREQ(c.text, rows->getText(0)) << c.value;
        EXPECT_FALSE(rows->isNull(0)) << c.value;
    }

    tQdbTestStatement const st = statement("select null, x'0001ff', 'abc', 3000000000, 12");
    tQdbTestRows const rows = rowsOf(st);
    ASSERT_TRUE(rows->next());
    // Starts at -1 to show that getBlob() sets the length to 0 for a null cell as well as for a
    // missing column.
    int length = -1;
    EXPECT_EQ(nullptr, rows->getBlob(0, length));
    EXPECT_EQ(0, length);
    EXPECT_TRUE(rows->isNull(0));
    // For a null cell getText() gives a null pointer while getString() gives an empty string, so
    // only the first tells null from empty text.
    EXPECT_EQ(nullptr, rows->getText(0));
    EXPECT_STREQ("", rows->getString(0).getBuffer());
    unsigned char const* const blob = static_cast<unsigned char const*>(rows->getBlob(1, length));
    ASSERT_EQ(3, length);
    EXPECT_EQ(0xff, blob[2]);
    EXPECT_EQ(nullptr, rows->getBlob(9, length)) << "a column beyond the result";
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, rows->getInt32(9));
    // The values by column type: int32 where it fits, else int64.
    EXPECT_EQ(CDmsVarValue::TYPE_NULL, rows->getValue(0).getType());
    EXPECT_EQ(CDmsVarValue::TYPE_BLOB, rows->getValue(1).getType());
    EXPECT_STREQ("abc", rows->getValue(2).getString().getBuffer());
    // 3000000000 is above INT_MAX, 2147483647, and so becomes an int64 value; 12 fits and stays
    // int32.
    EXPECT_EQ(CDmsVarValue::TYPE_INT64, rows->getValue(3).getType());
    EXPECT_EQ(CDmsVarValue::TYPE_INT32, rows->getValue(4).getType());
    // A column beyond the result is TYPE_NONE, which is not the TYPE_NULL of a cell that holds
    // null.
    EXPECT_EQ(CDmsVarValue::TYPE_NONE, rows->getValue(5).getType());
    EXPECT_EQ(CDmsVarValue::TYPE_NULL, rows->getCell(0).getType());
}

// The answer's bytes written straight from the server's rows are those of
// the result set filled from them.
TEST_F(QdbStatementTest, TheFormWrittenFromTheRowsIsTheFilledResultSetsForm)
{
    // The first four rows mix types within the columns and bring in nulls, empty text and blobs,
    // the smallest 32-bit integer and a character of two bytes. The last insert joins the table
    // with itself twice and adds 4 x 4 x 4 = 64 rows. Their text in c grows by 300 digits, except
    // where c is null and stays so.
    ASSERT_TRUE(
        exec("create table t(a, b, c, d, e); "
             "insert into t values(1, 2.5, 'x', x'00ff', null); "
             "insert into t values(null, null, null, null, 7); "
             "insert into t values(5000000000, 0, '', x'', 'text'); "
             "insert into t values(-2147483648, -1e300, 'a\xc3\xa9', zeroblob(2), 1.5); "
             "insert into t select t.a, t.b, t.c || printf('%0300d', t.rowid), t.d, t.e from t, t as u, t as v"));
    char const* const sql = "select a, b, c, d, e, 42 from t order by rowid";
    tQdbTestStatement const filled = statement(sql);
    tQdbTestRows const rows = rowsOf(filled);
    ASSERT_FALSE(rows.isNull());
    CDmsRecordset set(new CDmsRecordsetImpl());
    // This is the reference: a result set filled in the usual way. The const_cast is needed
    // because CDmsRecordset hands out its content as const.
    ASSERT_TRUE(const_cast<CDmsRecordsetImpl*>(set.get())->set(TZyRefCountPointer<IDmsSqlRecordsetImpl>(rows.get()),
                                                               true, EMPTY_TYPES, -1, -1));
    ASSERT_EQ(4 + 64, set->size());
    CZyBuffer const expected = set.get()->getBuffer();

    // Filling walks through all the rows, so the form gets a statement and a run of its own.
    tQdbTestStatement const written = statement(sql);
    tQdbTestRows const again = rowsOf(written);
    ASSERT_FALSE(again.isNull());
    CDmsRecordsetForm form;
    ASSERT_TRUE(form.fill(TZyRefCountPointer<IDmsSqlRecordsetImpl>(again.get())));
    CZyBuffer const got = form.take(true);
    // The sizes must agree before the bytes are compared, since memcmp reads the same length from
    // both buffers.
    ASSERT_EQ(expected.getSize(), got.getSize());
    EXPECT_EQ(0, std::memcmp(expected.getData(), got.getData(), got.getSize()));
}

TEST_F(QdbStatementTest, BindingsOfEveryTypeAndTheLastObjectId)
{
    ASSERT_TRUE(exec("create table t(a)"));
    ASSERT_TRUE(exec("insert into t values(1); insert into t values(2)"));
    // Read before any binding, as the number that the text LASTOBJECTID must turn into. The
    // selects that follow insert nothing and leave it at 2.
    long long const lastId = mDb->getLastInsertRowId();
    ASSERT_EQ(2, lastId);
    tQdbTestStatement const st = statement("select ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9");
    // The unsigned 4000000000 must arrive as it is; squeezed into a signed 32-bit integer it would
    // read as -294967296. The bool arrives as 1, and an ordinary text with a quote in it is bound
    // unchanged.
    ASSERT_TRUE(st->bindParameters(
        row({CDmsVarValue(-3), CDmsVarValue(4000000000u), CDmsVarValue(-5LL), CDmsVarValue(0.25), CDmsVarValue(true),
             CDmsVarValue(CZyString("LASTOBJECTID")), CDmsVarValue(CZyString("it's")),
             CDmsVarValue::makeBlob("\x01\x02", 2), CDmsVarValue::makeNull()})));
    tQdbTestRows const rows = rowsOf(st);
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(-3, rows->getInt64(0));
    EXPECT_EQ(4000000000LL, rows->getInt64(1));
    EXPECT_EQ(-5, rows->getInt64(2));
    EXPECT_DOUBLE_EQ(0.25, rows->getDouble(3));
    EXPECT_EQ(1, rows->getInt32(4));
    EXPECT_EQ(lastId, rows->getInt64(5));
    EXPECT_STREQ("it's", rows->getText(6));
    int length = 0;
    EXPECT_NE(nullptr, rows->getBlob(7, length));
    EXPECT_EQ(2, length);
    EXPECT_TRUE(rows->isNull(8));

    // A value that does not bind leaves nothing behind for the next run.
    tQdbTestStatement const three = statement("select ?1, ?2, ?3");
    // A default CDmsVarValue has no type that can be bound, so the call fails at the third value,
    // after 1 and 2 were given. The mixed form reports the same case as code 79 in its result
    // argument.
    EXPECT_FALSE(three->bindParameters(row({CDmsVarValue(1), CDmsVarValue(2), CDmsVarValue()})));
    CDmsResult bound;
    three->bindMixedParameters(CDmsVarMap(), row({CDmsVarValue()}), bound);
    EXPECT_EQ(79, bound.getCode());
    tQdbTestStatement const one = statement("select ?1");
    // If a value of the failed call were still in place, this statement could read 1 instead of 7.
    ASSERT_TRUE(one->bindParameters(row({CDmsVarValue(7)})));
    int value = 0;
    ASSERT_TRUE(one->queryIntValue(value));
    EXPECT_EQ(7, value);

    // Binding by name is not supported.
    CDmsVarMap named(CDmsVarMapImpl::create(1));
    // With no names to bind, an empty map and a default one both count as success. The first entry
    // makes the call fail.
    EXPECT_TRUE(one->bindNamedParameters(named));
    EXPECT_TRUE(one->bindNamedParameters(CDmsVarMap()));
    named->insert(CZyString("a"), CDmsVarValue(1));
    EXPECT_FALSE(one->bindNamedParameters(named));

    int changes = -1;
    tQdbTestStatement const insert = statement("insert into t values(?1)");
    // The replacement works for inserts too: the latest row id is still 2, so the third row holds
    // 2.
    ASSERT_TRUE(insert->bindParameters(row({CDmsVarValue(CZyString("LASTOBJECTID"))})));
    ASSERT_TRUE(insert->execute(changes));
    EXPECT_EQ(1, changes);
    EXPECT_EQ("1\n2\n2\n", sqlite("music", "select a from t order by rowid"));
}

TEST_F(QdbStatementTest, TheCursorWalksThreeRowsAndResets)
{
    tQdbTestStatement const st = statement("select 1 union all select 2 union all select 3");
    tQdbTestRows const rows = rowsOf(st);
    // Before the first next() a read gives 0 and not the first row's value.
    EXPECT_EQ(0, rows->getInt32(0)) << "before the first row";
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int n = 1; n <= 3; ++n)
        {
            ASSERT_TRUE(rows->next()) << pass << " " << n;
            EXPECT_EQ(n, rows->getInt32(0));
        }
        EXPECT_FALSE(rows->next());
        // A next() that returns false does not move the cursor, so the last row stays readable.
        // reset() puts it before the first row again, and the second pass has to see 1, 2, 3 once
        // more.
        EXPECT_EQ(3, rows->getInt32(0)) << "stays on the last row";
        EXPECT_TRUE(rows->reset());
    }
}

TEST_F(QdbStatementTest, AResultSetReadsEmptyOnceItsStatementMovedOn)
{
    ASSERT_TRUE(exec("create table t(a); insert into t values(1); insert into t values(2)"));
    // Three ways to take the rows away from a result set that is still held: running the statement
    // again, closing it, and preparing another text into the same object.
    struct
    {
        char const* what;
        std::function<void(CSqlStatementQDB&)> moveOn;
    } const cases[] = {
        {"a second query",
         [](CSqlStatementQDB& st)
         {
             TZyRefCountPointer<IDmsSqlRecordsetImpl> const second(st.executeQuery());
             EXPECT_FALSE(second.isNull());
         }},
        {"close", [](CSqlStatementQDB& st) { st.close(); }},
        {"a new text", [this](CSqlStatementQDB& st) { mDb->prepare("select 5", st, false); }},
    };
    for (auto const& c : cases)
    {
        tQdbTestStatement st = statement("select a from t order by a");
        TZyRefCountPointer<IDmsSqlRecordsetImpl> const first(st->executeQuery());
        ASSERT_FALSE(first.isNull()) << c.what;
        // The cursor stands on a row when the statement moves on, so the reads below ask for a
        // cell that was there a moment ago.
        ASSERT_TRUE(first->next()) << c.what;
        c.moveOn(*st);
        EXPECT_TRUE(first->isEmpty()) << c.what;
        // A cell that is gone is not null: isNull() says false and getValue() gives TYPE_NONE.
        // Code that only tests for null would take it for a value, while isEmpty() and next() do
        // tell that the rows are gone.
        EXPECT_FALSE(first->isNull(0)) << c.what;
        EXPECT_EQ(CDmsVarValue::TYPE_NONE, first->getValue(0).getType()) << c.what;
        EXPECT_EQ(0, first->getViewSchema()->getColumnCount()) << c.what;
        EXPECT_FALSE(first->next()) << c.what;
    }

    // The result set keeps its statement: it reads on after the last other
    // reference went.
    tQdbTestStatement st = statement("select a from t order by a");
    TZyRefCountPointer<IDmsSqlRecordsetImpl> const rows(st->executeQuery());
    // From here the result set holds the only reference to the statement. Were it to keep a plain
    // pointer, the reads below would touch a freed object.
    st = nullptr;
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(1, rows->getValue(0).getInt32());
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(2, rows->getValue(0).getInt32());

    // A container filled from it holds its own copy.
    TZyRefCountPointer<CDmsRecordsetImpl> const copy(CDmsRecordsetImpl::create(
        TZyRefCountPointer<IDmsSqlRecordsetImpl>(statement("select a from t order by a")->executeQuery()), -1, -1));
    ASSERT_EQ(2, copy->size());
    EXPECT_EQ(2, copy->getValue(1, 0).getInt32());
}

TEST_F(QdbStatementTest, AStatementOfAnEarlierConnectionFreesNothingOfTheNext)
{
    tQdbTestStatement const old = statement("select 1");
    // The server numbers its statements for each connection from 0. The ids are checked here and
    // again below because the test proves something only if both statements really have the same
    // one.
    ASSERT_EQ(0, old->getId());
    mDb->configure(DmsQdb::databaseEntry(CZyString("music"), CZyString("Dms"), CZyString(), CZyString()));
    ASSERT_EQ(0, mDb->open().getCode());
    // The new connection gives the same id to another statement.
    tQdbTestStatement const current = statement("select 2");
    ASSERT_EQ(0, current->getId());
    // The close must succeed without sending its id to the server: on the new connection id 0
    // belongs to `current`, which would lose its statement and could no longer give 2.
    EXPECT_TRUE(old->close());
    int value = 0;
    ASSERT_TRUE(current->queryIntValue(value));
    EXPECT_EQ(2, value);
}

// A select asked again runs on the id its first statement left behind; one
// whose columns follow the schema ("*") is prepared anew, so it sees a column
// added meanwhile (a kept one would read its old columns once: the server
// takes them before the first step); the ids kept end with the connection.
TEST_F(QdbStatementTest, ARepeatedSelectRunsOnItsKeptIdUntilTheConnectionEnds)
{
    ASSERT_TRUE(exec("create table t(a integer); insert into t values(1)"));
    char const* const named = "select a from t";
    char const* const all = "select * from t";
    // Gives the first cell of the first row, or -1 if there are no rows or the query failed. Its
    // result set is gone on return, so the statement can be run again.
    auto firstValue = [](tQdbTestStatement const& st)
    {
        tQdbTestRows const rows = rowsOf(st);
        return !rows.isNull() && rows->next() ? rows->getInt32(0) : -1;
    };
    int kept = -1;
    {
        // The block ends both statements. Only after that can the next lines tell whether the id
        // was kept or given back to the server.
        tQdbTestStatement const first(mDb->createCachedStatement(named, true));
        ASSERT_FALSE(first.isNull());
        kept = first->getId();
        EXPECT_EQ(1, firstValue(first));
        tQdbTestStatement const star(mDb->createCachedStatement(all, true));
        ASSERT_FALSE(star.isNull());
        EXPECT_EQ(1, firstValue(star));
    }
    // Kept, not freed: the server gives another statement another id.
    EXPECT_NE(kept, statement("select 2")->getId());
    tQdbTestStatement const again(mDb->createCachedStatement(named, true));
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(kept, again->getId());
    EXPECT_EQ(1, firstValue(again));

    // The update gives the existing row a value in the new column, so the test sees the content of
    // b and not just its name.
    ASSERT_TRUE(exec("alter table t add column b text; update t set b = 'x'"));
    tQdbTestStatement const star(mDb->createCachedStatement(all, true));
    ASSERT_FALSE(star.isNull());
    tQdbTestRows const rows = rowsOf(star);
    ASSERT_FALSE(rows.isNull());
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(2, rows->getViewSchema()->getColumnCount());
    EXPECT_STREQ("x", rows->getString(1).getBuffer());

    // The ids kept so far belong to the connection that ends here, while `again` and `star` still
    // exist. The same text has to be prepared afresh; running an old id on the new connection
    // could reach another statement or none.
    mDb->configure(DmsQdb::databaseEntry(CZyString("music"), CZyString("Dms"), CZyString(), CZyString()));
    ASSERT_EQ(0, mDb->open().getCode());
    tQdbTestStatement const fresh(mDb->createCachedStatement(named, true));
    ASSERT_FALSE(fresh.isNull());
    EXPECT_EQ(1, firstValue(fresh));
}

// Another program changes the table between two runs of a kept select: the
// rows carry the table's columns as they are now.
TEST_F(QdbStatementTest, AKeptSelectReadsTheColumnsOfATableAnotherProgramChanged)
{
    ASSERT_TRUE(exec("create table t(a integer); insert into t values(1)"));
    char const* const all = "select * from t";
    // Both the statement and its rows end with the following block, before the table changes, so
    // that the later run starts from a new statement object.
    int kept = -1;
    {
        tQdbTestStatement const first(mDb->createCachedStatement(all, true));
        ASSERT_FALSE(first.isNull());
        kept = first->getId();
        tQdbTestRows const rows = rowsOf(first);
        ASSERT_FALSE(rows.isNull());
        EXPECT_EQ(1, rows->getViewSchema()->getColumnCount());
    }
    // The column comes with a default, so the existing row reads 'x' without an update. The change
    // goes past mDb, which gets no notice of it.
    ASSERT_EQ("", sqlite("music", "alter table t add column b text default 'x'"));
    tQdbTestStatement const again(mDb->createCachedStatement(all, true));
    ASSERT_FALSE(again.isNull());
    // The id is the one seen before although the result now has two columns. Equal ids therefore
    // promise nothing about the columns; these have to be taken from the rows of each run.
    EXPECT_EQ(kept, again->getId());
    tQdbTestRows const rows = rowsOf(again);
    ASSERT_FALSE(rows.isNull());
    ASSERT_TRUE(rows->next());
    ASSERT_EQ(2, rows->getViewSchema()->getColumnCount());
    EXPECT_STREQ("a", rows->getViewSchema()->getColumnName(0).getBuffer());
    EXPECT_STREQ("b", rows->getViewSchema()->getColumnName(1).getBuffer());
    EXPECT_EQ(1, rows->getInt32(0));
    EXPECT_STREQ("x", rows->getString(1).getBuffer());
}

TEST_F(QdbStatementTest, CancelFromAnotherThreadStopsARunningQuery)
{
    // The recursion has no limit, so the count never comes to an end by itself and only a cancel
    // can bring executeQuery() back.
    tQdbTestStatement const st = statement("with recursive c(x) as (select 1 union all select x + 1 from c) "
                                           "select count(*) from c");
    ASSERT_FALSE(st.isNull());
    std::atomic<bool> done{false};
    std::thread canceller(
        [&]
        {
            // A cancel that arrives before the statement runs has no effect, so a single one could
            // come too early and leave the query running for good. It is repeated every 5 ms until
            // the main thread reports the query's return.
            while (!done.load())
            {
                mDb->cancel();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    // The result is only stored here and checked after the join. An ASSERT in between could leave
    // the test with the thread still running, and destroying a std::thread that was not joined
    // ends the program.
    IDmsSqlRecordsetImpl* const rows = st->executeQuery();
    done = true;
    canceller.join();
    EXPECT_EQ(nullptr, rows);
    EXPECT_EQ(9, mDb->getLastError().getCode());
    EXPECT_EQ(9, mDb->getStoredError());
    // The connection is still usable after the cancelled query.
    EXPECT_TRUE(exec("select 1"));
}

// A cancel while no statement runs reaches nothing, so it cannot stop a later
// statement; a job's cancel made just before its statement starts is seen
// by the cancel check there, and stops that statement alone.
TEST_F(QdbStatementTest, ACancelBeforeAStatementStopsItOnlyThroughTheCancelCheck)
{
    // This recursion stops at 1000000, so the query ends by itself and a full count shows that the
    // cancel before it did nothing.
    tQdbTestStatement const st = statement("with recursive c(x) as (select 1 union all select x + 1 from c "
                                           "where x < 1000000) select count(*) from c");
    ASSERT_FALSE(st.isNull());
    mDb->cancel();
    tQdbTestRows const counted = rowsOf(st);
    ASSERT_FALSE(counted.isNull());
    ASSERT_TRUE(counted->next());
    EXPECT_EQ(1000000, counted->getInt32(0));

    std::atomic<int> cancelled{0};
    // The check gets the address of a local variable and may be asked on any later statement, so
    // it must be removed before the test returns.
    mDb->setCancelCheck([](void* flag) { return static_cast<std::atomic<int>*>(flag)->load(); }, &cancelled);
    mDb->cancel();
    // The flag is set only after cancel(). That call finds no running statement, so the failure
    // below comes from the check, which reads 1 when the statement starts.
    cancelled = 1;
    EXPECT_EQ(nullptr, st->executeQuery());
    EXPECT_EQ(9, mDb->getLastError().getCode());

    // With the check removed, another statement runs, and so does the cancelled one: `st` needs no
    // new prepare after its code 9.
    mDb->setCancelCheck(nullptr, nullptr);
    EXPECT_TRUE(exec("create table t(a integer)"));
    tQdbTestRows const again = rowsOf(st);
    ASSERT_FALSE(again.isNull());
    EXPECT_TRUE(again->next());
}
