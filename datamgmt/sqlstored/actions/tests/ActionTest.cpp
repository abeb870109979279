// Actions on a real connection: parameter rows, alternatives, ignored
// errors, object ids, transactions and their failures, create and attach.
#include "ActionTestSupport.hpp"

#include <plat/test/World.hpp>

using acttest::query;
using acttest::row;
using acttest::table;

namespace
{
// Packs a statement with its parameter rows, execution flags and alternative as an action expects
// it. The defaults give a plain statement: no rows, no flags, no alternative.
tDmsStatementInfoPtr statement(char const* sql, CDmsVarTable const& parameters = CDmsVarTable(EMPTY_VAR_TABLE),
                               int flags = 0, char const* alternative = "")
{
    tDmsStatementInfoPtr info(new CDmsStatementInfo(CZyString(sql)));
    info->setParameters(parameters);
    info->setExecutionFlags(flags);
    info->setAlternativeStatement(CZyString(alternative));
    return info;
}

// An empty map of named values, for statements whose text uses no names.
CDmsVarMap noNames()
{
    return CDmsVarMap(CDmsVarMapImpl::create(0));
}

// Makes one row of a single column for each value. rowsOf({1, 2, 3}) thus runs a statement with
// one '?' three times, not once with three values.
CDmsVarTable rowsOf(std::initializer_list<int> values)
{
    CDmsVarTable t(CDmsVarTableImpl::create(0));
    for (int v : values)
    {
        t->push_back(row({CDmsVarValue(v)}));
    }
    return t;
}

// A real connection whose next rollbacks answer a code of the test's choice.
class CRollbackRefusingDb : public CSqlDatabase
{
public:
    explicit CRollbackRefusingDb(std::string const& path)
        : CSqlDatabase(path.c_str(), CZyString("Test"), SSqlDatabaseSettings(), nullptr, nullptr, false, CZyString(),
                       CZyString(), false)
    {
    }
    // While refuseWith is set, the answer comes back without the base class being called, so no
    // real rollback takes place. Zero passes the call through.
    CDmsResult rollbackTransaction() override
    {
        return refuseWith != 0 ? CDmsResult(refuseWith, CZyString("refused")) : CSqlDatabase::rollbackTransaction();
    }
    // Stays in force until changed; a test must set it back to 0 before it can really roll back.
    int refuseWith = 0;
};
} // namespace

class ActionTest : public ActionFixture
{
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        openDb();
        // The unique column gives the tests an error they can cause at will, by inserting a value
        // twice. The second column starts at 0 and counts how often an alternative has run.
        ASSERT_TRUE(db().execute("create table t(a integer unique, n integer default 0)"));
    }

    // Puts the action into the fixture's list and runs that list. Callers pass a new object and
    // give it up; a test that wants to look at the action afterwards evaluates it directly
    // instead.
    CDmsResult runOne(CDmsAction* action)
    {
        actions.push_back(action);
        return runAll();
    }
};

TEST_F(ActionTest, EveryParameterRowRunsUntilOneFails)
{
    // Evaluated directly and held here, because the number of changed rows is read from the action
    // after it has run.
    std::unique_ptr<CDmsActionExecute> const three(
        new CDmsActionExecute(statement("insert into t(a) values(?)", rowsOf({1, 2, 3})), -1, noNames()));
    ASSERT_TRUE(three->eval(mDb.get()));
    EXPECT_EQ(three->getResult().getCode(), 0);
    // The count adds up over the parameter rows: three rows with one insert each.
    EXPECT_EQ(three->getChangedRows(), 3);
    EXPECT_EQ(sql("select group_concat(a) from t"), "1,2,3\n");

    // Row 2 breaks the unique rule; row 3 never runs.
    CDmsResult const failed =
        runOne(new CDmsActionExecute(statement("insert into t(a) values(?)", rowsOf({4, 4, 5})), -1, noNames()));
    // 19 is SQLite's constraint error. No begin stands in front of this action, so the first 4 was
    // committed on its own and stays, while 5 is missing.
    EXPECT_EQ(failed.getCode(), 19);
    EXPECT_EQ(sql("select group_concat(a) from t"), "1,2,3,4\n");

    // No rows: the command still runs once.
    EXPECT_EQ(runOne(new CDmsActionExecute(statement("insert into t(a) values(9)"), -1, noNames())).getCode(), 0);
    EXPECT_EQ(sql("select count(*) from t where a = 9"), "1\n");
}

TEST_F(ActionTest, AlternativesAndPreparationFailures)
{
    ASSERT_TRUE(db().execute("insert into t(a) values(1)"));
    // The insert fails for the existing row; its alternative counts it.
    EXPECT_EQ(runOne(new CDmsActionExecute(statement("insert into t(a) values(?)", rowsOf({1, 2}), 0,
                                                     "update t set n = n + 1 where a = ?"),
                                           -1, noNames()))
                  .getCode(),
              0);
    // Row 1 already exists, so its insert fails and the alternative raises n from 0 to 1. Row 2
    // goes in normally and keeps n at 0. The alternative is bound to the same parameter row as the
    // command it replaces.
    EXPECT_EQ(sql("select a || ':' || n from t order by a"), "1:1\n2:0\n");

    // A command that cannot be prepared: its alternative runs for every row.
    EXPECT_EQ(runOne(new CDmsActionExecute(statement("insert into missing(a) values(?)", rowsOf({1, 2}), 0,
                                                     "update t set n = n + 10 where a = ?"),
                                           -1, noNames()))
                  .getCode(),
              0);
    // Neither row could use the command, so the alternative added 10 to both: 1 + 10 = 11 and 0 +
    // 10 = 10.
    EXPECT_EQ(sql("select a || ':' || n from t order by a"), "1:11\n2:10\n");
    // Here the alternative is an insert itself and puts in the value 3. Its success is the
    // action's result, and nothing of the failed preparation remains.
    CDmsResult const altFails = runOne(new CDmsActionExecute(
        statement("insert into missing(a) values(?)", rowsOf({3}), 0, "insert into t(a) values(?)"), -1, noNames()));
    EXPECT_EQ(altFails.getCode(), 0);
    // When the alternative fails too, its error is the one reported: 19 for the existing 1, not
    // the 1 of the failed preparation.
    EXPECT_EQ(runOne(new CDmsActionExecute(
                         statement("insert into missing(a) values(?)", rowsOf({3}), 0, "insert into t(a) values(1)"),
                         -1, noNames()))
                  .getCode(),
              19);

    // Without an alternative, SQLite's own code and message for the failed preparation come
    // through.
    CDmsResult const unprepared =
        runOne(new CDmsActionExecute(statement("insert into missing values(1)"), -1, noNames()));
    EXPECT_EQ(unprepared.getCode(), 1);
    EXPECT_NE(std::string(unprepared.getText().getBuffer()).find("no such table"), std::string::npos);
    CDmsResult const empty = runOne(new CDmsActionExecute(statement(""), -1, noNames()));
    EXPECT_EQ(empty.getCode(), 21);
    EXPECT_STREQ(empty.getText().getBuffer(), "Preparation failed due to empty SQL statement");
}

TEST_F(ActionTest, IgnoredErrorsAreDroppedButNotCorruption)
{
    // Flag 0x8 covers a statement that cannot even be prepared.
    EXPECT_EQ(runOne(new CDmsActionExecute(
                         statement("insert into missing values(1)", CDmsVarTable(EMPTY_VAR_TABLE), 0x8), -1, noNames()))
                  .getCode(),
              0);
    // The flag also changes which rows run. The second 5 fails and is dropped, and 6 still goes
    // in, whereas without the flag the rows end at the first failure.
    EXPECT_EQ(
        runOne(new CDmsActionExecute(statement("insert into t(a) values(?)", rowsOf({5, 5, 6}), 0x8), -1, noNames()))
            .getCode(),
        0);
    EXPECT_EQ(sql("select group_concat(a) from t"), "5,6\n");

    // A damaged page: the database is replaced by an empty one (74), which
    // is reported whatever the flags say.
    ASSERT_TRUE(db().execute("create table big(id integer primary key, payload text)"));
    // One transaction around the thousand inserts, so that they are not each committed to disk
    // separately.
    ASSERT_TRUE(db().execute("begin"));
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_TRUE(
            db().execute("insert into big(payload) values('row %d xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx')", i));
    }
    ASSERT_TRUE(db().execute("commit"));
    // The file is edited behind SQLite's back, so the connection must have let go of it first.
    db().close();
    std::vector<unsigned char> bytes = readFile(mPath);
    // The range filled below ends at 5 * 8192 = 40960 bytes. A shorter file would put it outside
    // the buffer.
    ASSERT_GT(bytes.size(), 5u * 8192u);
    // Overwrites bytes 32768 to 40959 only. The start of the file, with SQLite's header, stays
    // intact, so the damage is not met before a statement reaches that part.
    std::fill(bytes.begin() + 4 * 8192, bytes.begin() + 5 * 8192, 0x55);
    writeFile(mPath, bytes);
    // Opened without the check at open: the update meets the damage.
    mDb.reset();
    openDb(SSqlDatabaseSettings(), nullptr, false);
    CDmsResult const corrupt = runOne(new CDmsActionExecute(
        statement("update big set payload = 'y'", CDmsVarTable(EMPTY_VAR_TABLE), 0x8), -1, noNames()));
    EXPECT_EQ(corrupt.getCode(), 74);
    // The damaged file has been replaced on disk as well: it is now empty, and the rows of big are
    // gone.
    EXPECT_EQ(readFile(mPath).size(), 0u);
}

TEST_F(ActionTest, CollectedIdsFeedTheNextStatementRowByRow)
{
    ASSERT_TRUE(db().execute("create table p(id integer primary key, name text)"));
    ASSERT_TRUE(db().execute("create table c(parent integer, v integer)"));
    // SQLite numbers a new row of an integer primary key one above the largest in the table. The
    // old row with 40 makes the next ids 41 and 42, which cannot be mistaken for row positions.
    ASSERT_TRUE(db().execute("insert into p(id, name) values(40, 'old')"));
    CDmsVarTable const names = table({row({CDmsVarValue(CZyString("a"))}), row({CDmsVarValue(CZyString("b"))})});
    // Flag 0x1 makes the first statement collect the id of each row it inserts. LASTOBJECTID in
    // the second then takes the id at the position of its own parameter row: 41 for the first, 42
    // for the second.
    ASSERT_EQ(execute({query("insert into p(name) values(?)", names, 0x1),
                       query("insert into c(parent, v) values(LASTOBJECTID, ?)", rowsOf({1, 2, 3}))})
                  .getCode(),
              0);
    CDmsVarRow const& ids = db().getLastObjectIdRow();
    ASSERT_EQ(ids->size(), 2);
    EXPECT_EQ(ids.get()->get(0).getType(), CDmsVarValue::TYPE_INT64);
    EXPECT_EQ(ids.get()->get(0).getInt64(), 41);
    EXPECT_EQ(ids.get()->get(1).getInt64(), 42);
    // The third row has no collected id: 0.
    EXPECT_EQ(sql("select group_concat(parent || ':' || v) from c"), "41:1,42:2,0:3\n");
}

TEST_F(ActionTest, ImplicitTransactionEndsWithTheFirstFailure)
{
    // Building and running are separate here so that the list can be checked in between, with the
    // begin and commit which the request did not ask for.
    ASSERT_EQ(build({query("insert into t(a) values(1)"), query("insert into t(a) values(1)"),
                     query("insert into t(a) values(2)")})
                  .getCode(),
              0);
    EXPECT_EQ(acttest::kinds(actions), "begin exec exec exec commit");
    EXPECT_EQ(runAll().getCode(), 19);
    EXPECT_FALSE(db().isTransactionActive());
    // The first insert had succeeded before the second broke the unique rule. A count of 0 shows
    // that it was undone and that the third never ran.
    EXPECT_EQ(sql("select count(*) from t"), "0\n");

    // Inserting 1 again works only because the failed run left nothing behind.
    ASSERT_EQ(execute({query("insert into t(a) values(1)"), query("insert into t(a) values(2)")}).getCode(), 0);
    EXPECT_FALSE(db().isTransactionActive());
    EXPECT_EQ(sql("select count(*) from t"), "2\n");
}

TEST_F(ActionTest, ClientTransactionsAndForeignIds)
{
    CDmsActionBeginTransaction begin(7, &config, 2, TZyVector<CZyString>());
    ASSERT_TRUE(begin.eval(mDb.get()));
    ASSERT_EQ(begin.getResult().getCode(), 0);
    ASSERT_TRUE(db().isTransactionActive());
    // The connection's counter supplies the id by which later statements name this transaction.
    // The begin also puts it into the object id row, as that row's only value.
    int const id = db().getTransactionCount();
    ASSERT_EQ(db().getLastObjectIdRow()->size(), 1);
    EXPECT_EQ(db().getLastObjectIdRow().get()->get(0).getInt32(), id);

    // An id that does not match the running transaction is refused before the insert takes effect.
    // The next call inserts the same value under the right id, which the unique column would
    // reject if this one had gone in.
    CDmsResult const foreign =
        runOne(new CDmsActionExecute(statement("insert into t(a) values(1)"), id + 1, noNames()));
    EXPECT_EQ(foreign.getCode(), 72);
    EXPECT_STREQ(foreign.getText().getBuffer(), "Wrong transaction id. Another transaction is currently ongoing ");
    EXPECT_EQ(runOne(new CDmsActionExecute(statement("insert into t(a) values(1)"), id, noNames())).getCode(), 0);

    // A second implicit transaction waits while the client's runs.
    config.waitForTransaction = true;
    CDmsActionBeginTransaction waiting(-1, &config, 2, TZyVector<CZyString>());
    // False means that the action is not finished and may be evaluated again, even though its
    // result already holds 72. The same object is tried once more after the rollback, and then
    // begins its transaction.
    EXPECT_FALSE(waiting.eval(mDb.get()));
    EXPECT_EQ(waiting.getResult().getCode(), 72);

    EXPECT_EQ(runOne(new CDmsActionRollbackTransaction()).getCode(), 0);
    EXPECT_FALSE(db().isTransactionActive());
    // The rollback also empties the object id row, so the id of the ended transaction is no longer
    // offered.
    EXPECT_EQ(db().getLastObjectIdRow()->size(), 0);
    EXPECT_EQ(sql("select count(*) from t"), "0\n");
    EXPECT_TRUE(waiting.eval(mDb.get()));
    EXPECT_EQ(waiting.getResult().getCode(), 0);
    // Ends the transaction that the waiting action opened with its second evaluation.
    EXPECT_EQ(runOne(new CDmsActionCommitTransaction()).getCode(), 0);
    EXPECT_FALSE(db().isTransactionActive());
}

TEST_F(ActionTest, BusyCommitKeepsTheTransaction)
{
    ASSERT_TRUE(db().execute("insert into t(a) values(1)"));
    plat::test::World world;
    // Another process reads inside its own transaction: the commit cannot
    // take the file.
    std::unique_ptr<plat::test::Process> reader = world.spawn("local", {"/usr/bin/sqlite3", mPath});
    // BEGIN alone takes no lock in SQLite; the SELECT does, and the shared lock then lasts until
    // the reader's COMMIT.
    ASSERT_TRUE(reader->writeLine("BEGIN; SELECT count(*) FROM t;"));
    std::string line;
    // Waiting for the answer makes sure that the lock is held before this side goes on. The 1 is
    // the row inserted above.
    ASSERT_TRUE(reader->readLine(line));
    ASSERT_EQ(line, "1");

    ASSERT_EQ(runOne(new CDmsActionBeginTransaction(-1, &config, 2, TZyVector<CZyString>())).getCode(), 0);
    ASSERT_EQ(runOne(new CDmsActionExecute(statement("insert into t(a) values(2)"), -1, noNames())).getCode(), 0);
    // Writing inside the transaction is possible beside a reader, but the commit needs the file
    // alone and gets 5, SQLite's busy code. The transaction has to stay active, or the later
    // commit would have nothing to write.
    EXPECT_EQ(runOne(new CDmsActionCommitTransaction()).getCode(), 5);
    EXPECT_TRUE(db().isTransactionActive());

    // The extra SELECT is a signal: once "released" arrives, the COMMIT before it has been carried
    // out and the next attempt cannot run into the old lock.
    ASSERT_TRUE(reader->writeLine("COMMIT; SELECT 'released';"));
    ASSERT_TRUE(reader->expect("released"));
    EXPECT_EQ(runOne(new CDmsActionCommitTransaction()).getCode(), 0);
    EXPECT_FALSE(db().isTransactionActive());
    ASSERT_TRUE(reader->writeLine(".quit"));
    EXPECT_EQ(reader->wait(), 0);
    EXPECT_EQ(sql("select count(*) from t"), "2\n");
}

TEST_F(ActionTest, RefusedRollbackReleasesOnlyForTransientCodes)
{
    // Closes the fixture's connection, so that the refusing one is alone on the file.
    mDb.reset();
    CRollbackRefusingDb refusing(mPath);
    ASSERT_EQ(refusing.open().getCode(), 0);
    // The field released says whether the connection counts the transaction as over although the
    // rollback was refused. It does for SQLite's busy (5), full (13) and I/O error (10), but not
    // for a general error (1) or a constraint (19).
    struct
    {
        int code;
        bool released;
    } const cases[] = {{5, true}, {13, true}, {10, true}, {1, false}, {19, false}};
    for (auto const& c : cases)
    {
        ASSERT_EQ(refusing.beginTransaction(2).getCode(), 0);
        refusing.refuseWith = c.code;
        CDmsActionRollbackTransaction rollback;
        // The action is finished even when refused; the refusal shows only in its result.
        EXPECT_TRUE(rollback.eval(&refusing));
        EXPECT_EQ(rollback.getResult().getCode(), c.code);
        EXPECT_EQ(refusing.isTransactionActive(), !c.released) << c.code;
        refusing.refuseWith = 0;
        // Where the transaction was kept, it is ended by hand for the next case's begin. This
        // works only after refuseWith is back at 0, and the transaction object is deleted after
        // the real rollback.
        if (refusing.isTransactionActive())
        {
            ASSERT_EQ(refusing.rollbackTransaction().getCode(), 0);
            refusing.deleteTransaction();
        }
    }
}

TEST_F(ActionTest, CreateOnlyWhatIsMissing)
{
    // t exists: nothing runs, no error.
    EXPECT_EQ(runOne(new CDmsActionCreateIfNotExists(statement("create table t(x)"), -1, noNames())).getCode(), 0);
    EXPECT_EQ(runOne(new CDmsActionCreateIfNotExists(statement("create table"), -1, noNames())).getCode(), 0);
    EXPECT_EQ(runOne(new CDmsActionCreateIfNotExists(statement("create index ti on t(a)"), -1, noNames())).getCode(),
              0);
    // The name ti is taken, so this index on another column is skipped without an error. The
    // stored text, which still ends in (a), proves that the first one was not replaced.
    EXPECT_EQ(runOne(new CDmsActionCreateIfNotExists(statement("create index ti on t(n)"), -1, noNames())).getCode(),
              0);
    EXPECT_EQ(sql("select group_concat(name) from sqlite_master where type = 'index' and name = 'ti'"), "ti\n");
    EXPECT_EQ(sql("select sql like '%(a)' from sqlite_master where name = 'ti'"), "1\n");
    // Kept outside the list so that changesSchema can be asked after the run. The upper case
    // keywords show that the kind of object is recognised in either case.
    CDmsActionCreateIfNotExists view(statement("CREATE VIEW v AS SELECT a FROM t"), -1, noNames());
    EXPECT_TRUE(view.eval(mDb.get()));
    EXPECT_EQ(view.getResult().getCode(), 0);
    EXPECT_TRUE(view.changesSchema());
    EXPECT_EQ(sql("select count(*) from sqlite_master where name = 'v'"), "1\n");
}

TEST_F(ActionTest, AttachRequiringAnExistingFile)
{
    std::string const other = mDir + "/other.db";
    acttest::writeText(other, "");
    // The cases share one connection and their order matters: the detach needs the attach before
    // it. Flag 0x80 demands an existing file and answers 14 otherwise. The third case gets 14
    // although its file exists, as it lacks the word "database".
    struct
    {
        std::string sql;
        int flags;
        int code;
        char const* text;
    } const cases[] = {
        {"attach database " + mDir + "/missing.db as m", 0x80, 14, "Database file must exist for this mode of attach"},
        {"attach database", 0x80, 14, "Syntax error in attach or detach with wrong flag"},
        {"attach '" + other + "' as o", 0x80, 14, "Database file must exist for this mode of attach"},
        {"attach database '" + other + "' as o", 0, 0, ""},
        {"detach database o", 0, 0, ""},
    };
    for (auto const& c : cases)
    {
        CDmsActionAttachDetach attach(statement(c.sql.c_str(), CDmsVarTable(EMPTY_VAR_TABLE), c.flags), -1, noNames());
        EXPECT_TRUE(attach.eval(mDb.get()));
        EXPECT_EQ(attach.getResult().getCode(), c.code) << c.sql;
        EXPECT_STREQ(attach.getResult().getText().getBuffer(), c.text) << c.sql;
        // Holds for the refused cases too: the answer does not depend on how the evaluation ended.
        EXPECT_TRUE(attach.changesSchema());
    }
    // A plain attach in SQLite may create a missing file; the refused one must leave none behind.
    EXPECT_FALSE(acttest::fileExists(mDir + "/missing.db"));
}

TEST_F(ActionTest, ClosedConnectionsAndOpenAndClose)
{
    db().close();
    // The actions are created inside the table and never enter the fixture's list, so the loop
    // deletes each after its checks. The texts are compared exactly, including the space at the
    // end that some of them have. Closing a closed database has its own code, 50.
    struct
    {
        CDmsAction* action;
        int code;
        char const* text;
    } const cases[] = {
        {new CDmsActionExecute(statement("select 1"), -1, noNames()), 53, "Database is closed "},
        {new CDmsActionCreateIfNotExists(statement("create table z(a)"), -1, noNames()), 53, "Database is closed"},
        {new CDmsActionBeginTransaction(-1, &config, 2, TZyVector<CZyString>()), 53, "Database is closed "},
        {new CDmsActionCommitTransaction(), 53, "Database is closed "},
        {new CDmsActionRollbackTransaction(), 53, "Database is closed "},
        {new CDmsActionCloseDatabase(), 50, ""},
    };
    for (auto const& c : cases)
    {
        EXPECT_TRUE(c.action->eval(mDb.get()));
        EXPECT_EQ(c.action->getResult().getCode(), c.code) << c.text;
        EXPECT_STREQ(c.action->getResult().getText().getBuffer(), c.text);
        delete c.action;
    }

    SDmsDatabaseLocation elsewhere;
    // The directory "none" does not exist, so SQLite cannot create the file and the open must
    // fail.
    elsewhere.path = CZyString((mDir + "/none/x.db").c_str());
    elsewhere.name = CZyString("x");
    CDmsActionOpenDatabase failing(nullptr, 0, elsewhere);
    EXPECT_TRUE(failing.eval(mDb.get()));
    EXPECT_NE(failing.getResult().getCode(), 0);
    // The same open with flag 0x8 reports 0, as failed statements do under that flag.
    CDmsActionOpenDatabase quiet(nullptr, 0x8, elsewhere);
    EXPECT_TRUE(quiet.eval(mDb.get()));
    EXPECT_EQ(quiet.getResult().getCode(), 0);

    SDmsDatabaseLocation back;
    back.path = CZyString(mPath.c_str());
    back.name = CZyString("main");
    // The connection object outlives its close: this opens the same object again on the original
    // file.
    CDmsActionOpenDatabase open(&config, 0, back);
    EXPECT_TRUE(open.eval(mDb.get()));
    EXPECT_EQ(open.getResult().getCode(), 0);
    EXPECT_TRUE(db().isOpen());
    EXPECT_TRUE(open.changesSchema());
    EXPECT_EQ(runOne(new CDmsActionCloseDatabase()).getCode(), 0);
    EXPECT_FALSE(db().isOpen());
}

TEST_F(ActionTest, SubstitutedValuesStayOneLiteral)
{
    ASSERT_TRUE(db().execute("create table s(v text, w)"));
    config.catalog.add("$put_replace", "insert into s(v, w) values(?, ?)");
    // One name is the beginning of the other. Replacing &id first would turn &idx into 3x, so the
    // names must be matched as a whole.
    config.catalog.add("$named", "insert into s(v, w) values(&idx, &id)");
    std::string const hostile = "x'); drop table s; --?";
    // Both values contain a '?', and the named text below contains "&id". Inserted text must not
    // be searched for markers again, or a value would end up inside another one.
    CDmsVarTable const parameters =
        table({row({CDmsVarValue(CZyString(hostile.c_str())), CDmsVarValue(CZyString("?"))})});
    CDmsVarMap named(CDmsVarMapImpl::create(2));
    named->insert(CZyString("id"), CDmsVarValue(3));
    named->insert(CZyString("idx"), CDmsVarValue(CZyString("it's -- &id")));
    // The catalog statement has no markers left for binding.
    ASSERT_EQ(execute({query("$put_replace", parameters), query("$named")}, -1, named).getCode(), 0);
    // quote() shows each value as an SQL literal. The doubled quotes are part of that notation,
    // and the table still being there shows that the "drop table" stayed text.
    EXPECT_EQ(sql("select quote(v) || '|' || quote(w) from s order by rowid"),
              "'x''); drop table s; --?'|'?'\n'it''s -- &id'|3\n");

    config.catalog.add("$short_replace", "insert into s(v) values(?)");
    // The statement has one marker but the row has two values. The mismatch is refused with 78,
    // and the count stays at the two rows from before.
    EXPECT_EQ(execute({query("$short_replace", parameters)}).getCode(), 78);
    EXPECT_EQ(sql("select count(*) from s"), "2\n");
}
