// The client calls on real database files in a fresh world: one table of
// call sequences, each with the codes, cells and bytes it must give.
#include <plat/qdb.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Turns variable arguments into the va_list that plat_qdb_vmprintf takes. The text comes back as
// an allocation that the caller hands to std::free.
char* qdbFormat(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    char* const text = plat_qdb_vmprintf(format, args);
    va_end(args);
    return text;
}

// Gives the new statement's id, or -1 when the text is refused. The length passed counts the
// terminating zero: "select 2" is 8 characters and goes in as 9.
int qdbPrepare(plat_qdb_hdl_t* h, char const* sql)
{
    return plat_qdb_stmt_init(h, sql, static_cast<uint32_t>(std::strlen(sql) + 1u));
}

// Copies a cell out so that it can be compared by value. A null cell, an empty blob and a cell out
// of range all give an empty vector, so a test that must tell them apart checks the type, length
// or pointer as well. A text cell's bytes include its terminating zero.
std::vector<unsigned char> cellBytes(plat_qdb_result_t* r, int row, int col)
{
    unsigned char const* const p = static_cast<unsigned char const*>(plat_qdb_cell(r, row, col));
    int const n = plat_qdb_cell_length(r, row, col);
    return p != nullptr && n > 0 ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

// The address given is that of a parameter, which ends with this function, while the value is used
// by a later plat_qdb_stmt_exec. Cases that read the value back therefore count on the bytes
// having been taken during the call.
int bindInt(plat_qdb_hdl_t* h, int index, int64_t v)
{
    return plat_qdb_binding(h, index, PLAT_QDB_INTEGER, &v, 8);
}
} // namespace

class QdbCallsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A value left in the environment would send the bare name "music" to another directory
        // than the one made here.
        unsetenv("PLAT_QDB_DIR");
        mDir = mWorld.nodeDir("local") + "/qdb";
        ASSERT_EQ(0, mkdir(mDir.c_str(), 0755));
        // An empty file is an empty database.
        std::ofstream(mDir + "/music.db").flush();
        mDb = plat_qdb_connect("music", 1);
        ASSERT_NE(nullptr, mDb);
        ASSERT_EQ(0, plat_qdb_statement(mDb, "create table t(a, b); create table big(n)"));
    }
    void TearDown() override
    {
        // A test that disconnects by itself sets mDb to null so that the handle is not closed
        // twice here. The null it starts with also covers a SetUp that failed before its connect.
        if (mDb != nullptr)
        {
            EXPECT_EQ(0, plat_qdb_disconnect(mDb));
        }
    }

    // Declared first, so it is built before the other members and destroyed after them, when
    // TearDown has already closed the connection to the database inside it.
    plat::test::World mWorld;
    std::string mDir;
    plat_qdb_hdl_t* mDb = nullptr;
};

// The cases share one connection and run in table order, so each must free its statements and take
// its pending result. The ids 0 and 1 expected below hold only if no earlier statement is still
// prepared, and the row counts rely on what earlier cases left in t.
TEST_F(QdbCallsTest, CallsGiveTheirCodesCellsAndBytes)
{
    struct Case
    {
        char const* what;
        std::function<void(plat_qdb_hdl_t*)> check;
    };
    // A lambda cannot capture a member by name, so the directory is copied to a local that the
    // first case captures by value.
    std::string const dir = mDir;
    Case const cases[] = {
        {"a database the server does not know",
         [dir](plat_qdb_hdl_t*)
         {
             struct
             {
                 char const* name;
             } const missing[] = {{"nothere"}, {"/nonexistent/dir/x.db"}, {""}};
             for (auto const& m : missing)
             {
                 // Cleared for each name, so that the code of the name before cannot pass for this
                 // one's.
                 errno = 0;
                 EXPECT_EQ(nullptr, plat_qdb_connect(m.name, 1)) << m.name;
                 // Only the empty name has a zero first character and expects EINVAL. "nothere"
                 // and the absolute path are well formed but lead to no file, so they expect
                 // ENOENT.
                 EXPECT_EQ(*m.name != 0 ? ENOENT : EINVAL, errno) << m.name;
             }
             struct stat st;
             EXPECT_NE(0, stat((dir + "/nothere.db").c_str(), &st)) << "a failed connect creates nothing";
             // PLAT_QDB_DIR moves the bare names; a path is taken as it is.
             std::string const other = dir + "/other";
             ASSERT_EQ(0, mkdir(other.c_str(), 0755));
             std::ofstream(other + "/second.db").flush();
             setenv("PLAT_QDB_DIR", other.c_str(), 1);
             plat_qdb_hdl_t* const second = plat_qdb_connect("second", 0);
             // The variable replaces the usual directory and does not add to it: music.db exists
             // in the old place but not in "other", so the bare name fails while the variable is
             // set.
             EXPECT_EQ(nullptr, plat_qdb_connect("music", 0));
             // Taken back before the ASSERT, which would return from the lambda on failure and
             // leave the variable set for the cases that follow.
             unsetenv("PLAT_QDB_DIR");
             ASSERT_NE(nullptr, second);
             EXPECT_EQ(0, plat_qdb_disconnect(second));
             plat_qdb_hdl_t* const byPath = plat_qdb_connect((other + "/second.db").c_str(), 0);
             ASSERT_NE(nullptr, byPath);
             EXPECT_EQ(0, plat_qdb_disconnect(byPath));
         }},
        {"one statement per init, ids reused after free",
         [](plat_qdb_hdl_t* h)
         {
             EXPECT_EQ(-1, qdbPrepare(h, "select 1; select 2"));
             EXPECT_EQ(21, plat_qdb_geterrcode(h));
             EXPECT_EQ(-1, qdbPrepare(h, "  "));
             EXPECT_EQ(-1, qdbPrepare(h, "select x from nowhere"));
             EXPECT_EQ(1, plat_qdb_geterrcode(h));
             EXPECT_STREQ("no such table: nowhere", plat_qdb_geterrmsg(h));
             // What follows the first statement here is a comment and a lone semicolon, which do
             // not count as a second statement. Compare "select 1; select 2" above, which is
             // refused whole.
             int const a = qdbPrepare(h, "select 1; -- a comment\n ;");
             int const b = qdbPrepare(h, "select 2");
             // The three refused texts above used up no id, so the first good one still gets 0.
             EXPECT_EQ(0, a);
             EXPECT_EQ(1, b);
             EXPECT_EQ(0, plat_qdb_stmt_free(h, a));
             EXPECT_EQ(-1, plat_qdb_stmt_free(h, a));
             EXPECT_EQ(-1, plat_qdb_stmt_exec(h, a, nullptr, 0));
             // Id 0 was freed while 1 is still held, so the next statement gets 0 again and not 2.
             // From here on 0 means "select 3", and freeing it succeeds once more.
             EXPECT_EQ(0, qdbPrepare(h, "select 3"));
             EXPECT_EQ(0, plat_qdb_stmt_free(h, 0));
             EXPECT_EQ(0, plat_qdb_stmt_free(h, b));
         }},
        {"bad bindings",
         [](plat_qdb_hdl_t* h)
         {
             int64_t const v = 7;
             // Bindings are given to the connection and not to a statement, so these can be tried
             // before anything is prepared. Refused in turn are index 0, since parameters count
             // from 1, the types 4 and 0, which are not among the cell types 1, 2, 3, 5 and 6
             // listed in the next case, and a null pointer with a length above zero.
             EXPECT_EQ(-1, plat_qdb_binding(h, 0, PLAT_QDB_INTEGER, &v, 8));
             EXPECT_EQ(-1, plat_qdb_binding(h, 1, 4, &v, 8));
             EXPECT_EQ(-1, plat_qdb_binding(h, 1, 0, &v, 8));
             EXPECT_EQ(-1, plat_qdb_binding(h, 1, PLAT_QDB_INTEGER, nullptr, 8));
             EXPECT_EQ(-1, plat_qdb_binding(h, 1, PLAT_QDB_TEXT, nullptr, 3));
             int const id = qdbPrepare(h, "select ?1, ?2");
             ASSERT_GE(id, 0);
             // Index 3 of two parameters fails the run and is gone after it.
             EXPECT_EQ(0, bindInt(h, 3, 1));
             EXPECT_EQ(-1, plat_qdb_stmt_exec(h, id, nullptr, 0));
             EXPECT_EQ(25, plat_qdb_geterrcode(h));
             // The same statement now runs with no bindings at all, which shows that the failed
             // run consumed the bad one. A parameter without a binding reads as null.
             EXPECT_EQ(0, plat_qdb_stmt_exec(h, id, nullptr, 0));
             plat_qdb_result_t* const r = plat_qdb_getresult(h);
             EXPECT_EQ(PLAT_QDB_NULL, plat_qdb_cell_type(r, 0, 0));
             plat_qdb_freeresult(r);
             // The other runs in this file pass a null pointer and 0 in the last two places. A
             // pointer with 1 is refused, though the same statement has just run.
             EXPECT_EQ(-1, plat_qdb_stmt_exec(h, id, &v, 1));
             plat_qdb_stmt_free(h, id);
         }},
        {"one row of each cell type",
         [](plat_qdb_hdl_t* h)
         {
             // The integer is 2^40 + 5, too large for 32 bits, so a cell cut to an int would show.
             // In little-endian order the 5 is byte 0 and the 2^40 is a 1 in byte 5.
             int const id = qdbPrepare(h, "select 1099511627781 as i, 2.5 as d, 'abc' as t, x'0102ff' as b, null as n");
             ASSERT_GE(id, 0);
             ASSERT_EQ(0, plat_qdb_stmt_exec(h, id, nullptr, 0));
             plat_qdb_result_t* const r = plat_qdb_getresult(h);
             ASSERT_NE(nullptr, r);
             EXPECT_EQ(nullptr, plat_qdb_getresult(h)) << "the pending result is taken once";
             EXPECT_EQ(1, plat_qdb_rows(r));
             EXPECT_EQ(5, plat_qdb_columns(r));
             // Expected type, length and bytes by column. Numbers take 8 bytes, with 2.5 being the
             // double 0x4004000000000000 stored low byte first. Text counts its terminating zero,
             // so 'abc' has length 4, while a blob has just its own bytes and null has none.
             struct
             {
                 int type;
                 int length;
                 std::vector<unsigned char> bytes;
             } const cells[] = {
                 {1, 8, {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
                 {2, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40}},
                 {3, 4, {'a', 'b', 'c', 0x00}},
                 {5, 3, {0x01, 0x02, 0xff}},
                 {6, 0, {}},
             };
             for (int c = 0; c < 5; ++c)
             {
                 EXPECT_EQ(cells[c].type, plat_qdb_cell_type(r, 0, c)) << c;
                 EXPECT_EQ(cells[c].length, plat_qdb_cell_length(r, 0, c)) << c;
                 EXPECT_EQ(cells[c].bytes, cellBytes(r, 0, c)) << c;
             }
             EXPECT_EQ(nullptr, plat_qdb_cell(r, 0, 4));
             EXPECT_STREQ("t", plat_qdb_column_name(r, 2));
             EXPECT_EQ(3, plat_qdb_column_index(r, "b"));
             EXPECT_EQ(-1, plat_qdb_column_index(r, "zz"));
             // The result has columns 0 to 4 and the single row 0, so 5, row 1 and row -1 each lie
             // just outside. Calls that give a number answer -1 there, and calls that give a
             // pointer answer null.
             EXPECT_EQ(nullptr, plat_qdb_column_name(r, 5));
             EXPECT_EQ(-1, plat_qdb_cell_type(r, 1, 0));
             EXPECT_EQ(-1, plat_qdb_cell_length(r, 0, 5));
             EXPECT_EQ(nullptr, plat_qdb_cell(r, -1, 0));
             EXPECT_EQ(-1, plat_qdb_rows(nullptr));
             plat_qdb_freeresult(r);
             plat_qdb_stmt_free(h, id);
         }},
        {"bound values of each type come back as cells",
         [](plat_qdb_hdl_t* h)
         {
             int const id = qdbPrepare(h, "select ?1, ?2, ?3, ?4, ?5");
             ASSERT_GE(id, 0);
             double const d = -0.5;
             EXPECT_EQ(0, bindInt(h, 1, -2));
             EXPECT_EQ(0, plat_qdb_binding(h, 2, PLAT_QDB_FLOAT, &d, 8));
             // The length rules, not the terminator: of this literal only "xyz" is bound. It comes
             // back as four bytes, because a text cell gets a terminating zero of its own.
             EXPECT_EQ(0, plat_qdb_binding(h, 3, PLAT_QDB_TEXT, "xyz-ignored", 3));
             EXPECT_EQ(0, plat_qdb_binding(h, 4, PLAT_QDB_BLOB, "\x00\x01", 2));
             EXPECT_EQ(0, plat_qdb_binding(h, 5, PLAT_QDB_NULL, nullptr, 0));
             ASSERT_EQ(0, plat_qdb_stmt_exec(h, id, nullptr, 0));
             plat_qdb_result_t* const r = plat_qdb_getresult(h);
             // -2 in two's complement, low byte first: fe, then seven times ff.
             EXPECT_EQ((std::vector<unsigned char>{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
                       cellBytes(r, 0, 0));
             // -0.5 is the double 0xbfe0000000000000, so only the last two bytes, e0 and bf, are
             // not zero.
             EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0xe0, 0xbf}), cellBytes(r, 0, 1));
             EXPECT_EQ((std::vector<unsigned char>{'x', 'y', 'z', 0}), cellBytes(r, 0, 2));
             EXPECT_EQ((std::vector<unsigned char>{0, 1}), cellBytes(r, 0, 3));
             EXPECT_EQ(PLAT_QDB_NULL, plat_qdb_cell_type(r, 0, 4));
             plat_qdb_freeresult(r);
             plat_qdb_stmt_free(h, id);
         }},
        {"%q quotes a literal, %w an identifier",
         [](plat_qdb_hdl_t*)
         {
             // The quotes around each value stand in the format itself; the conversions only
             // double the ones inside. %w turns odd"name into odd""name, and %q turns it's into
             // it''s.
             char* const text = qdbFormat("insert into \"%w\" values('%q', %d)", "odd\"name", "it's", 5);
             ASSERT_NE(nullptr, text);
             EXPECT_STREQ("insert into \"odd\"\"name\" values('it''s', 5)", text);
             std::free(text);
         }},
        {"statement runs every statement and keeps no rows",
         [](plat_qdb_hdl_t* h)
         {
             EXPECT_EQ(0, plat_qdb_statement(h, "insert into t values(1, 'x'); insert into t values(2, 'y'); "
                                                "select * from t"));
             // The select ran but its rows were dropped, so nothing is pending. This holds only
             // because the cases before took their own results.
             EXPECT_EQ(nullptr, plat_qdb_getresult(h));
             EXPECT_EQ(-1, plat_qdb_statement(h, "delete from nothere"));
             EXPECT_EQ(1, plat_qdb_geterrcode(h));
             EXPECT_STREQ("no such table: nothere", plat_qdb_geterrmsg(h));
             // A run that succeeds sets the error code back to 0. It also empties t for the next
             // case.
             EXPECT_EQ(0, plat_qdb_statement(h, "delete from t"));
             EXPECT_EQ(0, plat_qdb_geterrcode(h));
         }},
        {"row changes and last insert id",
         [](plat_qdb_hdl_t* h)
         {
             // The parameter ?1 occurs three times, so one binding fills all three rows.
             int const id = qdbPrepare(h, "insert into t values(?1, 'r'), (?1, 'r'), (?1, 'r')");
             ASSERT_GE(id, 0);
             EXPECT_EQ(0, bindInt(h, 1, 9));
             ASSERT_EQ(0, plat_qdb_stmt_exec(h, id, nullptr, 0));
             EXPECT_EQ(3, plat_qdb_rowchanges(h, nullptr));
             int64_t const last = plat_qdb_last_insert_rowid(h, nullptr);
             // A lower bound only, since the exact rowid depends on the rows t held before. Three
             // rows were just added, so the last has at least rowid 3.
             EXPECT_GE(last, 3);
             // An insert leaves a result as well, with no rows and no columns. It is kept over the
             // next two statements so that its figures can be compared with the connection's at
             // the end.
             plat_qdb_result_t* const r = plat_qdb_getresult(h);
             EXPECT_EQ(0, plat_qdb_rows(r));
             EXPECT_EQ(0, plat_qdb_columns(r));
             EXPECT_EQ(0, plat_qdb_statement(h, "update t set b = 's' where a = 9"));
             EXPECT_EQ(3, plat_qdb_rowchanges(h, nullptr));
             EXPECT_EQ(0, plat_qdb_statement(h, "insert into t values(10, 'q')"));
             EXPECT_EQ(1, plat_qdb_rowchanges(h, nullptr));
             // The update in between changed three rows but inserted none, so the new row follows
             // directly on the last inserted one.
             EXPECT_EQ(last + 1, plat_qdb_last_insert_rowid(h, nullptr));
             // A result keeps the figures of the run that made it.
             EXPECT_EQ(3, plat_qdb_rowchanges(h, r));
             EXPECT_EQ(last, plat_qdb_last_insert_rowid(h, r));
             plat_qdb_freeresult(r);
             plat_qdb_stmt_free(h, id);
         }},
        {"busy time-out and memory figures",
         [](plat_qdb_hdl_t* h)
         {
             EXPECT_EQ(1, plat_qdb_setbusytimeout(h, 100));
             EXPECT_GT(plat_qdb_sql_memory_used(h), 0);
             // A high-water mark cannot lie below the present use.
             EXPECT_GE(plat_qdb_sql_memory_highwater(h, 0), plat_qdb_sql_memory_used(h));
             EXPECT_GE(plat_qdb_sql_release_memory(h, 1024), 0);
             EXPECT_EQ(-1, plat_qdb_sql_memory_used(nullptr));
         }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A failed ASSERT leaves only the case's own lambda, so the remaining cases still run, on
        // a connection with whatever the failed one did not free.
        c.check(mDb);
    }
}

TEST_F(QdbCallsTest, InterruptFromAnotherThreadStopsALongQuery)
{
    // The recursion has no limit, so the query ends only through the interrupt. If the interrupt
    // were lost, this test would hang and not fail.
    int const id = qdbPrepare(mDb, "with recursive c(x) as (select 1 union all select x + 1 from c) "
                                   "select count(*) from c");
    ASSERT_GE(id, 0);
    // One interrupt, whether it comes before the run starts or while it steps.
    std::thread stopper([&] { EXPECT_EQ(0, plat_qdb_interrupt(mDb)); });
    int const rc = plat_qdb_stmt_exec(mDb, id, nullptr, 0);
    // Joined before mDb is closed and cleared below, because the thread reads that member through
    // its reference capture.
    stopper.join();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(9, plat_qdb_geterrcode(mDb));
    EXPECT_STREQ("interrupted", plat_qdb_geterrmsg(mDb));
    // The connection serves on.
    EXPECT_EQ(0, plat_qdb_statement(mDb, "insert into t values(1, 2)"));
    EXPECT_EQ(0, plat_qdb_stmt_free(mDb, id));
    // An interrupt that comes after the disconnect finds no connection.
    plat_qdb_hdl_t* const gone = mDb;
    EXPECT_EQ(0, plat_qdb_disconnect(mDb));
    mDb = nullptr;
    EXPECT_EQ(-1, plat_qdb_interrupt(gone));
    EXPECT_EQ(-1, plat_qdb_interrupt(nullptr));
}

// SQLite drops an interrupt that comes while no statement runs; the
// connection keeps it for its next run, of either kind, and stops that one
// at its start. The run's end drops it: the run after that is not stopped.
TEST_F(QdbCallsTest, AnInterruptWhileNothingRunsStopsTheNextRunAlone)
{
    // This one stops at a million rows, so a lost interrupt shows as a run that succeeds, and not
    // as a hang.
    char const* const longSelect = "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000) "
                                   "select count(*) from c";
    int const id = qdbPrepare(mDb, longSelect);
    ASSERT_GE(id, 0);
    struct
    {
        char const* what;
        // Both ways run the same SQL, once by its statement id and once as text, so a difference
        // between them comes from the call.
        std::function<int()> run;
    } const runs[] = {
        {"prepared", [&] { return plat_qdb_stmt_exec(mDb, id, nullptr, 0); }},
        {"text", [&] { return plat_qdb_statement(mDb, longSelect); }},
    };
    for (auto const& r : runs)
    {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(0, plat_qdb_interrupt(mDb));
        EXPECT_EQ(-1, r.run());
        EXPECT_EQ(9, plat_qdb_geterrcode(mDb));
        EXPECT_STREQ("interrupted", plat_qdb_geterrmsg(mDb));
        // Shows that the interrupt was spent on the run before. It also means the next round
        // starts with no interrupt left over.
        EXPECT_EQ(0, plat_qdb_statement(mDb, "insert into t values(1, 2)"));
    }
    EXPECT_EQ(0, plat_qdb_stmt_free(mDb, id));
}

// A prepared select run after another connection changed the table: SQLite
// prepares it again at its first step, and the result has the table's
// columns as they are now, with a cell for each.
TEST_F(QdbCallsTest, AResultHasTheColumnsOfATableAnotherConnectionChanged)
{
    // The changes add up, each starting from the table the one before left: a b, then a b c, then
    // a b c d, then x b c d, then x c d. The order of the rows therefore matters. With runBefore
    // the statement also runs once on the old columns just before the change; in the first case it
    // has not run at all.
    struct Case
    {
        char const* change;
        bool runBefore;
        std::vector<std::string> names;
        int lastType;
    };
    Case const cases[] = {
        {"alter table t add column c", false, {"a", "b", "c"}, PLAT_QDB_NULL},
        {"alter table t add column d default 4", true, {"a", "b", "c", "d"}, PLAT_QDB_INTEGER},
        {"alter table t rename column a to x", true, {"x", "b", "c", "d"}, PLAT_QDB_INTEGER},
        {"alter table t drop column b", false, {"x", "c", "d"}, PLAT_QDB_INTEGER},
    };
    ASSERT_EQ(0, plat_qdb_statement(mDb, "insert into t values(1, 2)"));
    int const id = qdbPrepare(mDb, "select * from t");
    ASSERT_GE(id, 0);
    // A second connection to the same file makes the changes, so the connection that holds the
    // prepared select does not make them itself.
    plat_qdb_hdl_t* const other = plat_qdb_connect("music", 1);
    ASSERT_NE(nullptr, other);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.change);
        if (c.runBefore)
        {
            ASSERT_EQ(0, plat_qdb_stmt_exec(mDb, id, nullptr, 0));
            // Takes the old result away, so that the one read after the change can only be the new
            // run's.
            plat_qdb_freeresult(plat_qdb_getresult(mDb));
        }
        ASSERT_EQ(0, plat_qdb_statement(other, c.change)) << plat_qdb_geterrmsg(other);
        ASSERT_EQ(0, plat_qdb_stmt_exec(mDb, id, nullptr, 0)) << plat_qdb_geterrmsg(mDb);
        plat_qdb_result_t* const r = plat_qdb_getresult(mDb);
        ASSERT_NE(nullptr, r);
        int const n = static_cast<int>(c.names.size());
        EXPECT_EQ(n, plat_qdb_columns(r));
        for (int col = 0; col < n; ++col)
        {
            EXPECT_STREQ(c.names[static_cast<std::size_t>(col)].c_str(), plat_qdb_column_name(r, col)) << col;
            EXPECT_EQ(col, plat_qdb_column_index(r, c.names[static_cast<std::size_t>(col)].c_str()));
        }
        // n is one past the last column. A column count left from before the drop would still give
        // a name here.
        EXPECT_EQ(nullptr, plat_qdb_column_name(r, n));
        ASSERT_EQ(1, plat_qdb_rows(r));
        // The first cell is the row's 1; the last, the newest column's null
        // or default 4.
        EXPECT_EQ(std::vector<unsigned char>({1, 0, 0, 0, 0, 0, 0, 0}), cellBytes(r, 0, 0));
        EXPECT_EQ(c.lastType, plat_qdb_cell_type(r, 0, n - 1));
        // A null cell has no bytes to compare. After the drop the last column is still d, so its 4
        // is expected again.
        if (c.lastType == PLAT_QDB_INTEGER)
        {
            EXPECT_EQ(std::vector<unsigned char>({4, 0, 0, 0, 0, 0, 0, 0}), cellBytes(r, 0, n - 1));
        }
        EXPECT_EQ(-1, plat_qdb_cell_type(r, 0, n));
        plat_qdb_freeresult(r);
    }
    // TearDown knows only mDb, so this connection is closed here.
    EXPECT_EQ(0, plat_qdb_disconnect(other));
    EXPECT_EQ(0, plat_qdb_stmt_free(mDb, id));
}

// The cells that row i of the table "many" holds, read as row `at` of a
// result; false after the first wrong cell.
bool manyRowIsThere(plat_qdb_result_t* r, int at, int i)
{
    SCOPED_TRACE("row " + std::to_string(at) + " of i " + std::to_string(i));
    // Large enough for the longer of the two paddings, 600 digits and a terminating zero.
    char padded[700];
    std::snprintf(padded, sizeof padded, "%0300d", i);
    std::string const text = std::string(padded).substr(0, static_cast<std::size_t>(i * 7 % 300));
    std::snprintf(padded, sizeof padded, "%0600d", i * 31);
    std::string blob = std::string(padded).substr(0, static_cast<std::size_t>(i * 13 % 600));
    // Within 3000 rows this picks i = 3, 1000, 1997 and 2994, with blobs of 100003 to 102994 zero
    // bytes in place of the short ones.
    if (i % 997 == 3)
    {
        blob.assign(static_cast<std::size_t>(100000 + i), '\0');
    }
    std::vector<unsigned char> number(8);
    for (int b = 0; b < 8; ++b)
    {
        // Low byte first, as integer cells are stored: i = 258 gives 2, 1 and six zeros.
        number[static_cast<std::size_t>(b)] = static_cast<unsigned char>(static_cast<uint64_t>(i) >> (8 * b));
    }
    EXPECT_EQ(PLAT_QDB_INTEGER, plat_qdb_cell_type(r, at, 0));
    EXPECT_EQ(number, cellBytes(r, at, 0));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(plat_qdb_cell(r, at, 0)) % 8u) << "numbers are 8-byte aligned";
    double read = 0.0;
    std::memcpy(&read, plat_qdb_cell(r, at, 1), sizeof read);
    EXPECT_EQ(PLAT_QDB_FLOAT, plat_qdb_cell_type(r, at, 1));
    // Halves of small integers are exact in a double, so plain equality is enough.
    EXPECT_EQ(i * 0.5, read);
    if (i % 5 == 4)
    {
        EXPECT_EQ(PLAT_QDB_NULL, plat_qdb_cell_type(r, at, 2));
        EXPECT_EQ(nullptr, plat_qdb_cell(r, at, 2));
    }
    else
    {
        EXPECT_EQ(PLAT_QDB_TEXT, plat_qdb_cell_type(r, at, 2));
        // One more for the terminating zero, even when the text is empty: row 0 has no characters
        // and a length of 1.
        EXPECT_EQ(static_cast<int>(text.size()) + 1, plat_qdb_cell_length(r, at, 2));
        EXPECT_STREQ(text.c_str(), static_cast<char const*>(plat_qdb_cell(r, at, 2)));
    }
    EXPECT_EQ(PLAT_QDB_BLOB, plat_qdb_cell_type(r, at, 3));
    EXPECT_EQ(static_cast<int>(blob.size()), plat_qdb_cell_length(r, at, 3));
    // An empty blob has bytes too: only a null cell has none.
    EXPECT_NE(nullptr, plat_qdb_cell(r, at, 3));
    std::vector<unsigned char> const bytes = cellBytes(r, at, 3);
    // Compared as strings with a length, because the large blobs consist of zero bytes, at which a
    // C string comparison would stop.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), blob);
    // Asks about the whole test and not just this row, so after any earlier failure it gives false
    // for a correct row too.
    return !::testing::Test::HasFailure();
}

// A result of thousands of rows with cells of every type and of lengths from
// none to larger than any chunk of a result: every cell is the one its row
// gave, and stays where it was read until the result is freed. A result built
// in the memory of a freed one has its own cells, and one that outlives the
// connection or another result freed meanwhile keeps them.
TEST_F(QdbCallsTest, ALargeResultGivesEveryCellOfEveryRow)
{
    // Must match the limit in the insert below, where i runs from 0 to 2999.
    int const rows = 3000;
    ASSERT_EQ(0, plat_qdb_statement(mDb, "create table many(i, r, t, b)"));
    ASSERT_EQ(0, plat_qdb_statement(
                     mDb, "with recursive n(i) as (select 0 union all select i + 1 from n where i < 2999) "
                          "insert into many select i, i * 0.5, "
                          "case when i % 5 = 4 then null else substr(printf('%0300d', i), 1, (i * 7) % 300) end, "
                          "case when i % 997 = 3 then zeroblob(100000 + i) "
                          "else cast(substr(printf('%0600d', i * 31), 1, (i * 13) % 600) as blob) end from n"));
    int const up = qdbPrepare(mDb, "select i, r, t, b from many order by i");
    // The same rows in reverse. A result that kept cells of a freed one would then show the wrong
    // i, for instance 0 where its first row must hold 2999.
    int const down = qdbPrepare(mDb, "select i, r, t, b from many order by i desc");
    ASSERT_GE(up, 0);
    ASSERT_GE(down, 0);
    auto const run = [this](int id)
    {
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda gives one
        // back. The callers check the pointer.
        EXPECT_EQ(0, plat_qdb_stmt_exec(mDb, id, nullptr, 0));
        return plat_qdb_getresult(mDb);
    };
    auto const allThere = [rows](plat_qdb_result_t* r, bool descending)
    {
        EXPECT_EQ(rows, plat_qdb_rows(r));
        EXPECT_EQ(4, plat_qdb_columns(r));
        bool ok = true;
        // Stops at the first bad row, which keeps one fault from filling the log with thousands of
        // messages.
        for (int at = 0; at < rows && ok; ++at)
        {
            ok = manyRowIsThere(r, at, descending ? rows - 1 - at : at);
        }
        EXPECT_EQ(-1, plat_qdb_cell_type(r, rows, 0));
        EXPECT_EQ(nullptr, plat_qdb_cell(r, 0, 4));
    };

    plat_qdb_result_t* const first = run(up);
    ASSERT_NE(nullptr, first);
    // The address of each cell at the first read, row by row, so row 2, column 3 is entry 2 * 4 +
    // 3 = 11. They are compared after all cells have been read once more; null cells have a null
    // address both times.
    std::vector<void const*> seen;
    for (int row = 0; row < rows; ++row)
    {
        for (int col = 0; col < 4; ++col)
        {
            seen.push_back(plat_qdb_cell(first, row, col));
        }
    }
    allThere(first, false);
    for (int row = 0; row < rows; ++row)
    {
        for (int col = 0; col < 4; ++col)
        {
            ASSERT_EQ(seen[static_cast<std::size_t>(row * 4 + col)], plat_qdb_cell(first, row, col)) << row;
        }
    }
    // Freed before the next run, so that its memory is there to be used again.
    plat_qdb_freeresult(first);

    plat_qdb_result_t* const second = run(down);
    ASSERT_NE(nullptr, second);
    {
        SCOPED_TRACE("built where the first was");
        allThere(second, true);
    }
    // Built while the second result is still alive, which is then freed, so the two must not share
    // cells.
    plat_qdb_result_t* const third = run(up);
    ASSERT_NE(nullptr, third);
    plat_qdb_freeresult(second);
    // Both statements are still prepared, and the disconnect must succeed all the same.
    EXPECT_EQ(0, plat_qdb_disconnect(mDb));
    mDb = nullptr;
    {
        SCOPED_TRACE("after another freed and the disconnect");
        allThere(third, false);
    }
    // A result is freed by itself, here after its connection is gone.
    plat_qdb_freeresult(third);
}
