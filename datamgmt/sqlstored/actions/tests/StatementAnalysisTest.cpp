// Statement words and kinds, values pasted into SQL text as literals, and the
// directory helpers.
#include "ActionTestSupport.hpp"

#include <sqlstored/DmsStringUtilities.hpp>

#include <plat/test/World.hpp>

#include <sys/stat.h>

using acttest::row;

namespace
{
// Splits at spaces and opening parentheses before classifying, so "(begin" starts with the word
// "begin". The words are handed out as well if the caller passes a list.
ESqlCommand kindOfText(char const* text, TZyVector<CZyString>* words = nullptr)
{
    TZyVector<CZyString> split;
    CDmsStringUtilities::split(CZyString(text), CZyString("( "), split);
    if (words != nullptr)
    {
        *words = split;
    }
    return CDmsStringUtilities::classifyStatement(split);
}

// Looks for the text anywhere within a record, so a test needn't know what the logger puts around
// it.
bool slogHas(plat::test::World const& world, std::string const& text)
{
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        if (r.text.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}
} // namespace

TEST(StatementAnalysis, ClassifiesByLeadingWordsInAnyCase)
{
    // Whole words count, not prefixes: "Beginning" and "created" match nothing. "create" alone
    // lacks the second word that would tell its kind, and text without words falls to
    // eOtherStatement.
    struct
    {
        char const* text;
        ESqlCommand kind;
    } const cases[] = {
        {"CrEaTe DataBase main as /x", eCreateDatabase},
        {"CREATE TABLE t(a int)", eCreateTable},
        {"create View v as select 1", eCreateView},
        {"Close DATABASE save compressed", eCloseDatabase},
        {"OPEN external Database x as /y", eOpenExternalDatabase},
        {"create INDEX i on t(a)", eCreateIndex},
        {"Begin Transaction", eBeginTransaction},
        {"ROLLBACK", eRollbackTransaction},
        {"Commit", eCommitTransaction},
        {"ATTACH database '/x' as y", eAttachDatabase},
        {"detach DATABASE y", eDetachDatabase},
        {"CONNECT to x", eConnectQDB},
        {"Beginning of something", eOtherStatement},
        {"created table t", eOtherStatement},
        {"create", eOtherStatement},
        {"insert into t values(1)", eOtherStatement},
        {"", eOtherStatement},
        {"   ", eOtherStatement},
        {"(begin", eBeginTransaction},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(kindOfText(c.text), c.kind) << c.text;
    }
    TZyVector<CZyString> words;
    kindOfText("CREATE TABLE t(a int)", &words);
    // The opening parenthesis is consumed as a separator while the closing one stays in "int)",
    // and the words keep their case. Checking the count first keeps the indexing below in range.
    ASSERT_EQ(words.size(), 5u);
    char const* const expected[] = {"CREATE", "TABLE", "t", "a", "int)"};
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_STREQ(words[i].getBuffer(), expected[i]);
    }
    EXPECT_STREQ(CDmsStringUtilities::getCommandName(eCloseDatabase), "eCloseDatabase");
}

TEST(StatementAnalysis, ValuesBecomeLiteralsOfTheirType)
{
    // The leading zero byte shows that a blob is written by its length and not up to a terminator.
    unsigned char const bytes[] = {0x00, 0xAB, 0x7F};
    // 4000000000 doesn't fit a signed 32-bit integer and must not turn negative. 3.0 keeps its
    // fraction so that SQL reads a real number, a quote inside a string is doubled, and an unset
    // value reads NULL just as an explicit null does.
    struct
    {
        CDmsVarValue value;
        char const* literal;
    } const cases[] = {
        {CDmsVarValue(-7), "-7"},
        {CDmsVarValue(4000000000u), "4000000000"},
        {CDmsVarValue(static_cast<long long>(1) << 40), "1099511627776"},
        {CDmsVarValue(true), "1"},
        {CDmsVarValue(2.5), "2.5"},
        {CDmsVarValue(3.0), "3.0"},
        {CDmsVarValue(CZyString("it's")), "'it''s'"},
        {CDmsVarValue(CBlob(bytes, 3u)), "X'00AB7F'"},
        {CDmsVarValue(), "NULL"},
        {CDmsVarValue::makeNull(), "NULL"},
    };
    for (auto const& c : cases)
    {
        EXPECT_STREQ(CDmsStringUtilities::toSqlLiteral(c.value).getBuffer(), c.literal) << c.literal;
    }
}

TEST(StatementAnalysis, ReplaceFillsEachMarkOnceAndReportsCountMismatches)
{
    plat::test::World world;
    world.enableSlog("local");
    world.enter();

    CZyString text("select ? , ?");
    // Marks are filled from left to right. The "?" inside the first value must not count as a
    // mark, or 3 would land in the string and the second mark would stay open.
    ASSERT_TRUE(CDmsStringUtilities::handleReplace(text, row({CDmsVarValue(CZyString("a?b")), CDmsVarValue(3)})));
    EXPECT_STREQ(text.getBuffer(), "select 'a?b' , 3");

    CZyString tooFewMarks("values(?, ?)");
    EXPECT_FALSE(
        CDmsStringUtilities::handleReplace(tooFewMarks, row({CDmsVarValue(1), CDmsVarValue(2), CDmsVarValue(3)})));
    // Three values for two marks are refused with the text left as it was, not half filled.
    EXPECT_STREQ(tooFewMarks.getBuffer(), "values(?, ?)");
    EXPECT_TRUE(slogHas(world, "In Function: handleReplace,  error more strings to replace than ?"));

    CZyString tooManyMarks("values(?, ?, ?)");
    // The opposite mismatch, three marks for one value, also returns false but has its own
    // message.
    EXPECT_FALSE(CDmsStringUtilities::handleReplace(tooManyMarks, row({CDmsVarValue(1)})));
    EXPECT_TRUE(slogHas(world, "In Function: handleReplace,  error more ? than strings to replace"));
}

TEST(StatementAnalysis, NamedParametersReplaceWholeNamesOnly)
{
    CDmsVarMap named(CDmsVarMapImpl::create(2));
    named->insert(CZyString("id"), CDmsVarValue(1));
    named->insert(CZyString("idx"), CDmsVarValue(CZyString("&id")));
    // "id" is the start of "idx", so a plain search for "&id" would turn "&idx" into "1x". The map
    // holds bare names; the "&" is passed separately.
    CZyString text("a=&id and b=&idx and c=&id_2 and d=&id");
    CDmsStringUtilities::replaceNamedParameters(text, named, CZyString("&"));
    // The inserted "&id" is data, and "&id_2" is no parameter of the map.
    EXPECT_STREQ(text.getBuffer(), "a=1 and b='&id' and c=&id_2 and d=1");
}

TEST(StatementAnalysis, DirectoriesOfAPathAreMade0755AndFailuresReported)
{
    // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/dmsdirXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string const base(dir);
    // The doubled slash counts as one. The last part is taken for a file name, so directories are
    // made down to c and db.sqlite itself is not created.
    std::string const file = base + "/a//b/c/db.sqlite";
    EXPECT_EQ(CDmsStringUtilities::checkDirectory(CZyString(file.c_str())).getCode(), 0);
    struct stat st;
    ASSERT_EQ(stat((base + "/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777u, 0755u);
    EXPECT_NE(stat((base + "/a/b/c/db.sqlite").c_str(), &st), 0);
    // Existing directories: nothing to do.
    EXPECT_EQ(CDmsStringUtilities::makePath(CZyString(file.c_str())).getCode(), 0);
    acttest::writeText(base + "/plain", "x");
    // "plain" is a regular file, so no directory can be made below it and the failure comes back
    // as code 10.
    EXPECT_EQ(CDmsStringUtilities::checkDirectory(CZyString((base + "/plain/sub/db").c_str())).getCode(), 10);

    // An empty path answers false, just as a missing file does.
    EXPECT_FALSE(CDmsStringUtilities::checkExistensOfFile(CZyString()));
    EXPECT_FALSE(CDmsStringUtilities::checkExistensOfFile(CZyString((base + "/missing").c_str())));
    EXPECT_TRUE(CDmsStringUtilities::checkExistensOfFile(CZyString((base + "/plain").c_str())));
    run("rm -rf '" + base + "'");
}
