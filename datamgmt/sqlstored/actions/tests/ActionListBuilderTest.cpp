// The action lists that requests become: kinds in order, result codes, and
// what the service's own statements carry.
#include "ActionTestSupport.hpp"

#include <sys/stat.h>

using acttest::kinds;
using acttest::query;

namespace
{
// Puts the test directory in place of each '@', so the case tables can name files before the
// directory is known. With dir "/tmp/x", "@/l.db" becomes "/tmp/x/l.db". The text comes in by
// value, so the caller's string stays as it was.
std::string withDir(std::string text, std::string const& dir)
{
    // The search resumes behind the inserted directory, not at its start. A directory name that
    // itself holds '@' would otherwise be expanded again and again without end.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    {
        text.replace(at, 1u, dir);
    }
    return text;
}
} // namespace

// Fills the catalog with one entry for each way a name can expand: several statements, none, a
// nested name and a circle. Most tests only build action lists and look at them; the actions are
// not evaluated.
class ActionListBuilderTest : public ActionFixture
{
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        openDb();
        config.catalog.add("$two", "insert into t values(1)");
        config.catalog.add("$two", "insert into t values(2)");
        // The subscript alone creates an entry with no statements. A lookup of it succeeds, unlike
        // one of "$missing", and the builder tells the two apart: 77 here, 78 there.
        config.catalog.entries["$empty"];
        config.catalog.add("$inner", "insert into t values('b1')");
        config.catalog.add("$inner", "insert into t values('b2')");
        config.catalog.add("$outer", "insert into t values('a')");
        config.catalog.add("$outer", "$inner");
        config.catalog.add("$outer", "insert into t values('c')");
        // A catalog that refers to itself.
        config.catalog.add("$loop", "$loop");
        // Gives the external open a file that exists. Its counterpart, missing.db, is never
        // written and must answer 14.
        acttest::writeText(mDir + "/other.db", "");
    }

    // Builds one request from several statement texts and returns the kinds of its actions as one
    // string, with the builder's result in code. The kinds have to be read before the list is
    // discarded, and the discard keeps one case's actions out of the next.
    std::string buildKinds(std::vector<std::string> const& texts, int transactionId, int& code)
    {
        std::vector<CDmsQuery> queries;
        for (std::string const& t : texts)
        {
            queries.push_back(query(withDir(t, mDir).c_str()));
        }
        code = build(queries, transactionId).getCode();
        std::string const out = kinds(actions);
        acttest::discard(actions);
        return out;
    }
};

TEST_F(ActionListBuilderTest, RequestsBecomeActionsOfTheirKinds)
{
    // A transactionId of -1 makes the builder wrap data changes in its own begin and commit; with
    // an id such as 4 the same three statements stay bare. The create statements get no such
    // wrapping. The code is that of the build alone, and a failing part does not always empty the
    // list: in the last case both inserts stay although "$missing" answers 78.
    struct
    {
        std::vector<std::string> queries;
        int transactionId;
        char const* kinds;
        int code;
    } const cases[] = {
        {{"insert into t values(1)", "update t set a = 2", "delete from t"}, -1, "begin exec exec exec commit", 0},
        {{"insert into t values(1)", "update t set a = 2", "delete from t"}, 4, "exec exec exec", 0},
        {{"create table t(a)", "create view v as select 1", "create index i on t(a)"}, -1, "create create create", 0},
        {{"create database main as @/made/dir/main.db"}, -1, "open", 0},
        {{"create database mem as IN_MEMORY"}, -1, "open", 0},
        {{"create database main as @/l.db load @/image.db"}, -1, "copy2 open", 0},
        {{"create database main as @/l.db LOAD Compressed @/image.gz"}, -1, "copy1 open", 0},
        {{"create database main as @/l.db load compressed @/image.gz uncompressed @/image.db"}, -1, "copy1 open", 0},
        {{"create database main as @/l.db load zipped @/image.gz"}, -1, "", 81},
        {{"create database main as @/l.db read @/image.db"}, -1, "", 81},
        {{"create database main as @/l.db load"}, -1, "", 50},
        {{"close database"}, -1, "close", 0},
        {{"close database save compressed"}, -1, "close copy4", 0},
        {{"close database save @/out.db"}, -1, "close copy5", 0},
        {{"close database save uncompressed @/out.db"}, -1, "close copy5", 0},
        {{"close database save zipped @/out.db"}, -1, "close", 0},
        {{"open external database other as @/other.db"}, -1, "open", 0},
        {{"open external database other as @/missing.db"}, -1, "", 14},
        {{"open external database other @/other.db"}, -1, "", 0},
        {{"attach database '@/other.db' as o", "detach database o"}, -1, "attach attach", 0},
        {{"begin", "insert into t values(1)", "commit"}, 3, "begin exec commit", 0},
        {{""}, -1, "", 0},
        {{"$missing"}, -1, "", 78},
        {{"$empty"}, -1, "", 77},
        {{"$loop"}, -1, "", 78},
        {{"$two", "insert into t values(3)"}, -1, "begin exec exec exec commit", 0},
        {{"$outer"}, -1, "begin exec exec exec exec commit", 0},
        {{"insert into t values(1)", "$missing", "insert into t values(2)"}, -1, "begin exec commit", 78},
    };
    // The checks in this loop do not stop the test, so one wrong case still lets the later ones
    // report. The first statement serves as the label in the message.
    for (auto const& c : cases)
    {
        int code = -1;
        std::string const got = buildKinds(c.queries, c.transactionId, code);
        std::string const name = c.queries.empty() ? std::string() : c.queries[0];
        EXPECT_EQ(got, c.kinds) << name;
        EXPECT_EQ(code, c.code) << name;
    }
    // The first open case names a file below made/dir, and no action has been evaluated. The
    // directory must therefore come from building the list. The mask drops the file type bits and
    // leaves the permissions to compare.
    struct stat st;
    ASSERT_EQ(stat((mDir + "/made/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777u, 0755u);
}

// "$outer" holds a, "$inner" and c, and "$inner" holds b1 and b2. The nested entry is expanded
// where it stands, which gives a, b1, b2, c and not the nested statements at the end.
TEST_F(ActionListBuilderTest, NestedCatalogEntriesFlattenInOrder)
{
    ASSERT_EQ(build({query("$outer")}).getCode(), 0);
    std::vector<std::string> texts;
    for (CDmsAction const* a : actions)
    {
        // The cast passes over the begin and commit around the statements, so only the texts of
        // execute actions are gathered.
        if (auto const* e = dynamic_cast<CDmsActionExecute const*>(a))
        {
            texts.push_back(e->getQuery()->getStatement().getBuffer());
        }
    }
    std::vector<std::string> const expected = {"insert into t values('a')", "insert into t values('b1')",
                                               "insert into t values('b2')", "insert into t values('c')"};
    EXPECT_EQ(texts, expected);
}

TEST_F(ActionListBuilderTest, LoadClausesCarryImagePathsAndModes)
{
    ASSERT_EQ(
        build(
            {query(withDir("create database main as @/l.db load compressed @/i.gz uncompressed @/i.db", mDir).c_str())})
            .getCode(),
        0);
    // The indices and casts below rely on exactly two actions. The copy comes first because it
    // supplies the file which the open then uses.
    ASSERT_EQ(actions.size(), 2u);
    auto const* copy = dynamic_cast<CDmsActionFileCopy const*>(actions[0]);
    auto const* open = dynamic_cast<CDmsActionOpenDatabase const*>(actions[1]);
    ASSERT_TRUE(copy != nullptr && open != nullptr);
    EXPECT_EQ(copy->getMode(), 1);
    EXPECT_EQ(std::string(copy->getSourcePath().getBuffer()), mDir + "/i.gz");
    EXPECT_EQ(std::string(copy->getDestinationPath().getBuffer()), mDir + "/l.db");
    EXPECT_EQ(std::string(copy->getAlternativePath().getBuffer()), mDir + "/i.db");
    // The open carries the local file as its path; the image only shows up in the location's image
    // fields. Both actions know the uncompressed alternative.
    EXPECT_EQ(std::string(open->getLocation().path.getBuffer()), mDir + "/l.db");
    EXPECT_STREQ(open->getLocation().name.getBuffer(), "main");
    EXPECT_TRUE(open->getLocation().imageCompressed);
    EXPECT_EQ(std::string(open->getLocation().alternativeImagePath.getBuffer()), mDir + "/i.db");
    // Deletes what copy and open point to. Neither may be used again until it is set from the next
    // list.
    acttest::discard(actions);

    ASSERT_EQ(build({query("create database m as IN_MEMORY load /x")}).getCode(), 0);
    // With a load clause the open is the second action and its path is empty. Without one, further
    // down, it is the first, its path is ":memory:" and its name is "memoryDatabase" instead of
    // the name in the statement.
    open = dynamic_cast<CDmsActionOpenDatabase const*>(actions[1]);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->getLocation().path.isEmpty());
    acttest::discard(actions);

    ASSERT_EQ(build({query("create database mem as IN_MEMORY")}).getCode(), 0);
    open = dynamic_cast<CDmsActionOpenDatabase const*>(actions[0]);
    ASSERT_NE(open, nullptr);
    EXPECT_STREQ(open->getLocation().path.getBuffer(), ":memory:");
    EXPECT_STREQ(open->getLocation().name.getBuffer(), "memoryDatabase");
    EXPECT_TRUE(open->getLocation().inMemory);
}

TEST_F(ActionListBuilderTest, CloseSavesToTheImageTheAlternativeOrTheDatabase)
{
    // The first four statements name no file, so the target comes from the connection's location:
    // the image, else the alternative, else the database file. When the image is chosen, the
    // alternative stays as fallback. A path in the statement beats both images and leaves no
    // fallback. Mode 4 belongs to "compressed", mode 5 to a plain save.
    struct
    {
        char const* statement;
        char const* image;
        char const* alternative;
        int mode;
        char const* destination;
        char const* fallback;
    } const cases[] = {
        {"close database save compressed", "@/img.gz", "@/img.db", 4, "@/img.gz", "@/img.db"},
        {"close database save compressed", "", "@/img.db", 4, "@/img.db", ""},
        {"close database save compressed", "", "", 4, "@/role.db", ""},
        {"close database save", "@/img.gz", "", 5, "@/img.gz", ""},
        {"close database save @/elsewhere.db", "@/img.gz", "@/img.db", 5, "@/elsewhere.db", ""},
        {"close database save compressed @/elsewhere.gz", "@/img.gz", "", 4, "@/elsewhere.gz", ""},
    };
    for (auto const& c : cases)
    {
        SDmsDatabaseLocation location;
        location.path = CZyString(mPath.c_str());
        location.name = CZyString("main");
        location.imagePath = CZyString(withDir(c.image, mDir).c_str());
        location.alternativeImagePath = CZyString(withDir(c.alternative, mDir).c_str());
        // Has to precede the build, which takes the image paths from the connection's location and
        // not from the statement.
        db().configure(location);
        ASSERT_EQ(build({query(withDir(c.statement, mDir).c_str())}).getCode(), 0) << c.statement;
        ASSERT_EQ(actions.size(), 2u) << c.statement;
        // The close is at index 0 and the copy at 1: the file is closed before it is copied.
        auto const* copy = dynamic_cast<CDmsActionFileCopy const*>(actions[1]);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getMode(), c.mode) << c.statement;
        EXPECT_EQ(std::string(copy->getSourcePath().getBuffer()), mPath);
        EXPECT_EQ(std::string(copy->getDestinationPath().getBuffer()), withDir(c.destination, mDir)) << c.statement;
        EXPECT_EQ(std::string(copy->getAlternativePath().getBuffer()), withDir(c.fallback, mDir)) << c.statement;
        acttest::discard(actions);
    }
}

TEST_F(ActionListBuilderTest, ObjectIdSlotsAndQuietStatementsFollowTheFlags)
{
    // After the text come notify, quiet, parameters and the table. Only the second statement is
    // quiet and asks for the parameters.
    config.catalog.add("$three", "insert into t values(1)", 1, 0, 0, "t");
    config.catalog.add("$three", "insert into t values(2)", 1, 1, 1, "t");
    config.catalog.add("$three", "insert into u values(3)", 1, 0, 0, "u");
    // A slot of -1 means that the statement has none. With 0x1 each statement gets the slot of its
    // position; adding 0x20 leaves only the last one, slot 2. With 0x40 and 0x20 only the first
    // keeps one, slot 0.
    struct
    {
        int flags;
        int slots[3];
    } const cases[] = {{0x0, {-1, -1, -1}}, {0x1, {0, 1, 2}}, {0x20 | 0x1, {-1, -1, 2}}, {0x40 | 0x20, {0, -1, -1}}};
    for (auto const& c : cases)
    {
        CDmsVarTable const parameters = acttest::table({acttest::row({CDmsVarValue(1)})});
        ASSERT_EQ(build({query("$three", parameters, c.flags)}).getCode(), 0);
        ASSERT_EQ(kinds(actions), "begin exec exec exec commit");
        for (int i = 0; i < 3; ++i)
        {
            // Index 0 is the begin, so statement i is found at i + 1.
            auto const* e = dynamic_cast<CDmsActionExecute const*>(actions[static_cast<std::size_t>(i) + 1u]);
            EXPECT_EQ(e->getQuery()->getObjectIdSlot(), c.slots[i]) << c.flags << " " << i;
            // The quiet mark of the catalog entry arrives as execution flag 0x8, although the
            // request's own flags never contain it.
            EXPECT_EQ(e->getQuery()->getExecutionFlags() & 0x8, i == 1 ? 0x8 : 0);
            // The first statement and the one asking for them get the parameters.
            EXPECT_EQ(e->getQuery()->getParameters()->size(), i == 2 ? 0 : 1) << i;
        }
        acttest::discard(actions);
    }
    // Two of the statements name "t", yet it is listed once, in order of first appearance. The
    // names are known from building alone, as nothing has run.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_STREQ(changed[0].getBuffer(), "t");
    EXPECT_STREQ(changed[1].getBuffer(), "u");
}
