// The service's SQL functions and registered collations, through real SQL.
#include "SqlTestSupport.hpp"

#include <sqlite3.h>

#include <string>

// Runs short selects on a connection the fixture provides and compares the first cell, as text,
// with the expected one. One test walks a table of scalar function calls, one sorts four names
// with and without a registered German collation, and one merges collation settings with no
// database at all. A test has to open mDb before it calls value, which takes the handle from
// there.
class SqlFunctionTest : public SqlDbFixture
{
protected:
    // The first column of the first row as text, or "NULL".
    std::string value(char const* sql)
    {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(mDb->getHandle(), sql, -1, &st, nullptr), SQLITE_OK) << sql;
        // Stays when preparing fails or no row comes, so neither can pass for an SQL NULL.
        std::string out = "no row";
        if (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
        {
            // The text is fetched before its byte count, so the count is that of the UTF-8 form. A
            // null pointer means SQL NULL, not an empty string.
            unsigned char const* const t = sqlite3_column_text(st, 0);
            out = t != nullptr ? std::string(reinterpret_cast<char const*>(t), sqlite3_column_bytes(st, 0)) : "NULL";
        }
        sqlite3_finalize(st);
        return out;
    }
};

TEST_F(SqlFunctionTest, FunctionsOnEveryConnection)
{
    openDb();
    struct SCase
    {
        char const* sql;
        char const* expected;
    };
    // Integer squares wrap at 64 bits: 3037000500 squared is 9223372037000250000, and less 2^64
    // that is -9223372036709301616. charat counts characters from 1, not bytes, and takes 0 like
    // 1. The sharp s literal is split because the e after it would be read as another hex digit.
    SCase const cases[] = {
        {"select powerof2(3)", "9"},
        {"select powerof2(-3)", "9"},
        {"select powerof2(2.5)", "6.25"},
        {"select powerof2('3')", "9.0"},
        {"select powerof2(NULL)", "NULL"},
        {"select powerof2(3037000500)", "-9223372036709301616"},
        {"select charat('a\xc3\xa4z', 2)", "\xc3\xa4"},
        {"select charat('a\xc3\xa4z', 4)", ""},
        {"select charat('a\xc3\xa4z', 0)", "a"},
        {"select charat('', 1)", ""},
        {"select charat(NULL, 1)", "NULL"},
        {"select concat('a', NULL, 'c')", "ac"},
        {"select concat(1, 2, 3)", "123"},
        {"select concat(NULL, NULL, NULL)", ""},
        {"select UTF8ToUpper('stra\xc3\x9f"
         "e')",
         "STRASSE"},
        {"select UTF8ToLower('\xc3\x84ND')", "\xc3\xa4nd"},
        {"select UTF8ToUpper(NULL)", "NULL"},
        {"select regex('^ab', 'abc')", "abc"},
        {"select regex('x', 'abc')", "NULL"},
        {"select regex('(b', 'abc')", "NULL"},
        {"select regex(NULL, 'abc')", "NULL"},
    };
    for (SCase const& c : cases)
    {
        EXPECT_EQ(value(c.sql), c.expected) << c.sql;
    }
    sqlite3_stmt* st = nullptr;
    // Two arguments already fail at prepare; st is then null, which finalize accepts.
    EXPECT_NE(sqlite3_prepare_v2(mDb->getHandle(), "select concat('a', 'b')", -1, &st, nullptr), SQLITE_OK);
    sqlite3_finalize(st);
}

TEST_F(SqlFunctionTest, CollationsOrderRows)
{
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    CCollationKey german(CZyString("icudt40l.dat"), CZyString("de"), err);
    ASSERT_EQ(err, ICollationKey::COLLATION_ERROR_NONE);
    tDmsCollationKeys keys;
    keys.push_back(TZyPair<CZyString, CCollationKey*>(CZyString("GERMAN"), &german));
    makeDb();
    tDmsTableList tables;
    ASSERT_EQ(mDb->openWithCollations(keys, tables).getCode(), 0);
    EXPECT_TRUE(mDb->hasCollations());
    ASSERT_TRUE(mDb->execute("create table t(name text)"));
    ASSERT_TRUE(mDb->execute("insert into t values('Zebra'), ('\xc3\x84pfel'), ('apfel'), ('Birne')"));
    // The inner select sorts and group_concat joins the rows as they arrive. In German order the
    // umlaut only decides between otherwise equal letters, so it follows apfel directly.
    EXPECT_EQ(value("select group_concat(name, ',') from (select name from t order by name collate GERMAN)"),
              "apfel,\xc3\x84pfel,Birne,Zebra");
    // The default order compares bytes: capitals come before small letters, and the umlaut's first
    // byte, 0xC3, after both.
    EXPECT_EQ(value("select group_concat(name, ',') from (select name from t order by name)"),
              "Birne,Zebra,apfel,\xc3\x84pfel");
    ASSERT_EQ(tables.size(), 1u);
    mDb->close();
    EXPECT_FALSE(mDb->hasCollations());
}

TEST(DmsCollationAdapter, MergeKeepsKeysAgainstNull)
{
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    CCollationKey key(CZyString("icudt40l.dat"), CZyString("en"), err);
    tDmsCollationTable table;
    tDmsCollationKeys none;
    none.push_back(TZyPair<CZyString, CCollationKey*>(CZyString("c"), nullptr));
    DmsCollation::mergeCollationSettings(table, none);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].second, CDmsCollationAdapter());
    tDmsCollationKeys some;
    some.push_back(TZyPair<CZyString, CCollationKey*>(CZyString("c"), &key));
    DmsCollation::mergeCollationSettings(table, some);
    EXPECT_EQ(table[0].second.getKey(), &key);
    // A null key merged over an existing one must not clear it.
    DmsCollation::mergeCollationSettings(table, none);
    EXPECT_EQ(table[0].second.getKey(), &key);
    // The cast only supplies a second, different address; no collation key lives there, so
    // comparing adapters must not look behind the pointer.
    EXPECT_NE(CDmsCollationAdapter(&key, nullptr),
              CDmsCollationAdapter(&key, reinterpret_cast<ICollationKey*>(&table)));
    EXPECT_LT(table[0].second.compare(CZyString("a"), CZyString("b"), err), 0);
}
