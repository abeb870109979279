// A text asked with an offset that changes every time: the connection keeps
// it prepared with the offset bound only where it runs as the written text.
#include "SqlTestSupport.hpp"

#include <sqlstored/SqlStatementCache.hpp>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace
{
// Checks that a statement kept with its offset as a parameter can't be told from one prepared with
// the number written in. The text check is tested alone on a table of strings; the other tests ask
// a connection for statements and use the prepared SQL to see which form it chose. Both forms then
// run on the same ten rows and must agree in column names, cells and parameter count. The last
// test looks at the text handed to the profile writer.
char const* const sName = "$WND_STARTPOS";

// Puts the number in place of each occurrence, even inside literals and comments: with 3, "limit 2
// offset $WND_STARTPOS" becomes "limit 2 offset 3". The search can go on at the same position
// because digits never contain the name.
std::string written(std::string text, int offset)
{
    std::string const number = std::to_string(offset);
    for (std::size_t at = text.find(sName); at != std::string::npos; at = text.find(sName, at))
    {
        text.replace(at, std::strlen(sName), number);
    }
    return text;
}

// Every row, its cells joined, and the column names first.
std::vector<std::string> rowsOf(CSqlStatement& statement)
{
    std::vector<std::string> out;
    // Names are compared too, since an unnamed expression takes its column name from its text: a
    // kept parameter in the select list could show there even where the cells agree.
    std::string names;
    for (int c = 0; c < statement.getColumnCount(); ++c)
    {
        names += statement.getColumnName(c).getBuffer() + std::string("|");
    }
    out.push_back(names);
    TZyRefCountPointer<IDmsSqlRecordsetImpl> rows(statement.executeQuery());
    EXPECT_FALSE(rows.isNull());
    while (!rows.isNull() && rows->next())
    {
        std::string line;
        for (int c = 0; c < statement.getColumnCount(); ++c)
        {
            // Cells that aren't strings are read as integers, which is enough for the id, grp and
            // title columns used here.
            CDmsVarValue const v = rows->getCell(c);
            line += (v.getType() == CDmsVarValue::TYPE_STRING ? std::string(v.getString().getBuffer())
                                                              : std::to_string(v.getInt64())) +
                    "|";
        }
        out.push_back(line);
    }
    return out;
}

// Collects the reported texts in a vector owned by the test, which must outlive the writer's use
// by the connection.
class CProfileLines : public ISqlProfileWriter
{
public:
    explicit CProfileLines(std::vector<std::string>& lines) : mLines(lines) {}
    void profile(char const* sql, unsigned long long) override { mLines.push_back(sql); }

private:
    std::vector<std::string>& mLines;
};

class SqlStatementCacheTest : public SqlDbFixture
{
protected:
    void SetUp() override
    {
        SqlDbFixture::SetUp();
        // Fills ids 1 to 10 with grp running 1, 2, 0 and titles t1 to t10. The doubled percent
        // sign reaches SQLite as a single one, the remainder operator.
        ASSERT_TRUE(openDb().execute("create table t(id integer primary key, grp integer, title text);"
                                     "with recursive n(i) as (select 1 union all select i+1 from n where i<10) "
                                     "insert into t select i, i %% 3, 't' || i from n"));
    }

    // The rows through the connection's form and through the written text
    // prepared as it is; kept tells which form the connection chose.
    void compare(char const* text, CDmsVarRow const& parameters, bool expectKept,
                 std::vector<int> const& offsets = {0, 3, 7, 2})
    {
        for (int offset : offsets)
        {
            std::string const plain = written(text, offset);
            TZyRefCountPointer<CSqlStatement> through(
                mDb->createCachedStatementWithOffset(text, sName, offset, plain.c_str(), true));
            ASSERT_FALSE(through.isNull()) << text;
            // sqlite3_sql returns the text a statement was prepared from, so it still has the name
            // in it exactly when the kept form was chosen.
            bool const kept = std::string(sqlite3_sql(through->getHandle())) == text;
            EXPECT_EQ(expectKept, kept) << text;
            // There is no third form: what isn't the kept text must be the written one.
            EXPECT_EQ(kept, std::string(sqlite3_sql(through->getHandle())) != plain) << text;
            TZyRefCountPointer<CSqlStatement> direct(mDb->createStatement(plain.c_str(), true));
            ASSERT_FALSE(direct.isNull()) << plain;
            // The offset's own parameter must stay hidden. With two question marks both counts are
            // 2, although SQLite sees three parameters in the kept form.
            EXPECT_EQ(direct->getParameterCount(), through->getParameterCount()) << text;
            if (parameters->size() > 0)
            {
                CDmsResult a;
                CDmsResult b;
                through->bindMixedParameters(CDmsVarMap(new CDmsVarMapImpl()), parameters, a);
                direct->bindMixedParameters(CDmsVarMap(new CDmsVarMapImpl()), parameters, b);
                ASSERT_EQ(b.getCode(), a.getCode()) << text;
            }
            EXPECT_EQ(rowsOf(*direct), rowsOf(*through)) << plain;
        }
    }

    static CDmsVarRow noRow() { return CDmsVarRow(new CDmsVarRowImpl(0)); }
};
} // namespace

// One occurrence in a wrong place rules out the whole text, even beside a proper offset, and so
// does a text without the name. A keyword counts in either case, with comments or line breaks
// before the name, but not when it stands in a comment itself.
TEST(SqlOffsetOperand, OnlyAnOffsetOperandOutsideLiteralsAndComments)
{
    // After LIMIT the name is an offset only if a comma follows; otherwise it is the row count.
    // The endings .5, X, (x) and ::x would join the name or its number into another token, for
    // example 3.5, while +1 leaves it a whole operand.
    struct
    {
        char const* text;
        bool expected;
    } const cases[] = {
        {"select * from t limit 5 offset $WND_STARTPOS", true},
        {"select * from t LIMIT $WND_STARTPOS, 5", true},
        {"select * from (select * from t limit 2 OFFSET /* c */ $WND_STARTPOS) limit 9 offset $WND_STARTPOS;", true},
        {"select * from t limit 5 offset\n$WND_STARTPOS+1", true},
        {"select * from t order by $WND_STARTPOS", false},
        {"select * from t limit $WND_STARTPOS", false},
        {"select * from t limit $WND_STARTPOS offset 2", false},
        {"select '$WND_STARTPOS' from t limit 5 offset $WND_STARTPOS", false},
        {"select * from t limit 5 offset $WND_STARTPOS -- $WND_STARTPOS", false},
        {"select * from t where id > -- offset\n$WND_STARTPOS", false},
        {"select * from t limit 5 offset $WND_STARTPOS.5", false},
        {"select * from t limit 5 offset $WND_STARTPOSX", false},
        {"select * from t limit 5 offset $WND_STARTPOS(x)", false},
        {"select * from t limit 5 offset $WND_STARTPOS::x", false},
        {"select * from t limit 5 offsetx $WND_STARTPOS", false},
        {"select \"offset $WND_STARTPOS\" from t", false},
        {"select * from t limit 5 offset 1", false},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.expected, isSqlOffsetOperandOnly(c.text, sName)) << c.text;
    }
}

TEST_F(SqlStatementCacheTest, AKeptOffsetGivesTheWrittenTextsRowsAndIsReused)
{
    compare("select id, title from t order by id limit 3 offset $WND_STARTPOS", noRow(), true);
    // In "limit 5, n" the second number is the count, so the written text is taken. With nothing
    // bound, grp = NULL matches no row and only the column names are compared.
    compare("select id, title from t where grp = ? and title like ? order by id limit 5, $WND_STARTPOS", noRow(),
            false);
    // Both question marks come before the offset and keep indexes 1 and 2 in either form, so this
    // text can be kept.
    CDmsVarRow two(new CDmsVarRowImpl(2));
    two->push_back(CDmsVarValue(1));
    two->push_back(CDmsVarValue(CZyString("t%")));
    compare("select id, title from t where grp = ? and title like ? order by id limit 2 offset $WND_STARTPOS", two,
            true);

    // The same handle for every offset: one preparation.
    char const* const text = "select title from t order by id limit 2 offset $WND_STARTPOS";
    sqlite3_stmt* first = nullptr;
    for (int offset = 0; offset < 8; ++offset)
    {
        std::string const plain = written(text, offset);
        TZyRefCountPointer<CSqlStatement> s(
            mDb->createCachedStatementWithOffset(text, sName, offset, plain.c_str(), true));
        ASSERT_FALSE(s.isNull());
        // The first round sets the handle that the seven later ones must get again; each statement
        // is released before the next is asked for.
        first = first == nullptr ? s->getHandle() : first;
        EXPECT_EQ(first, s->getHandle());
    }
}

// Each case would answer other rows, columns or a failed binding if the
// kept form were taken for it.
TEST_F(SqlStatementCacheTest, WhatWouldRunOtherwiseTakesTheWrittenText)
{
    CDmsVarRow one(new CDmsVarRowImpl(1));
    // In the first case the name would take index 1 and move the question mark to 2, so this value
    // would no longer meet the id it is meant for.
    one->push_back(CDmsVarValue(2));
    char const* const cases[] = {
        // A "?" after the name: its index would move.
        "select title from (select * from t order by id limit 4 offset $WND_STARTPOS) where id <> ?",
        // In a literal and a comment: text, not a parameter.
        "select '$WND_STARTPOS' || title from t where grp <> ? order by id limit 2 offset $WND_STARTPOS",
        "select title /* $WND_STARTPOS */ from t where grp <> ? order by id limit 2 offset $WND_STARTPOS",
        // A column's name (a column number follows).
        "select title, $WND_STARTPOS from t where id > ? order by id",
        // A LIMIT's literal steers the plan.
        "select title from t where id > ? order by grp limit $WND_STARTPOS",
    };
    for (char const* text : cases)
    {
        compare(text, one, false);
    }
    // Only 1 and 2 are valid column numbers for two columns. Written as 1 the rows sort by grp, so
    // ids 3, 6, 9 come first; a bound 1 would be a constant and leave them in id order.
    compare("select grp, title from t where id > ? order by $WND_STARTPOS, id", one, false, {1, 2});
}

TEST_F(SqlStatementCacheTest, TheProfileShowsTheWrittenText)
{
    std::vector<std::string> lines;
    mDb->setSqlProfileWriter(new CProfileLines(lines));
    char const* const text = "select title from t order by id limit 2 offset $WND_STARTPOS";
    for (int offset : {1, 4})
    {
        std::string const plain = written(text, offset);
        // Cleared before the statement is requested, so a line reported while the connection
        // prepares or checks it would be counted as well.
        lines.clear();
        {
            TZyRefCountPointer<CSqlStatement> s(
                mDb->createCachedStatementWithOffset(text, sName, offset, plain.c_str(), true));
            ASSERT_FALSE(s.isNull());
            // Makes sure the kept form is the one that runs; with the written text the check below
            // would prove nothing.
            ASSERT_EQ(std::string(text), sqlite3_sql(s->getHandle()));
            rowsOf(*s);
        }
        // One line, of the run itself: none of the connection's own checks.
        EXPECT_EQ(std::vector<std::string>{plain}, lines);
    }
    // The connection belongs to the fixture and outlives lines, so the writer is taken off before
    // the vector goes.
    mDb->setSqlProfileWriter(nullptr);
}
