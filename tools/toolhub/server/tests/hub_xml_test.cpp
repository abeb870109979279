// The tokenizer of toolhub's XML files and the start-up file.
#include "hub_fixture.hpp"

#include "toolhub_xml.h"

#include <cstdlib>
#include <fstream>

using namespace hubtest;

namespace
{
// Keeps copies of a token's type and text, so that whole sequences can be compared with ==.
struct Tok
{
    int type;
    std::string text;
    bool operator==(const Tok& o) const { return type == o.type && text == o.text; }
};

// Lets a failed comparison print tokens in readable form, such as the type, a colon and the quoted
// text.
std::ostream& operator<<(std::ostream& os, const Tok& t)
{
    return os << t.type << ":'" << t.text << "'";
}

// Collects tokens until nextToken returns null. Null stands for the end as well as for an error,
// so callers have to ask errorMessage which it was. The tokenizer is the caller's, which keeps
// that state available.
std::vector<Tok> tokens(const std::string& src, XMLTokenizer& t)
{
    t.setSource(src.c_str(), src.size());
    std::vector<Tok> out;
    while (const Token* k = t.nextToken())
        out.push_back({k->type(), k->text()});
    return out;
}
} // namespace

TEST(XmlTokenizer, TokenSequences)
{
    const std::string utf8 = "gr\xc3\xbc\xc3\x9f \xe2\x82\xac";
    struct Case
    {
        std::string src;
        // Blanks before a value are dropped, while those inside and after it stay: "  v a l  "
        // becomes "v a l  ". Bytes of multi-byte characters in a value pass unchanged.
        std::vector<Tok> want;
    } cases[] = {
        {"<a>  v a l  </a>", {{TOKEN_TAG, "<a>"}, {TOKEN_VALUE, "v a l  "}, {TOKEN_TAG, "</a>"}}},
        {"<!-- a > b --><x>", {{TOKEN_COMMENT, "<!-- a > b -->"}, {TOKEN_TAG, "<x>"}}},
        {"<v>" + utf8 + "</v>", {{TOKEN_TAG, "<v>"}, {TOKEN_VALUE, utf8}, {TOKEN_TAG, "</v>"}}},
        // Non-ASCII bytes between tokens are skipped like blanks.
        {"\xc3\xbc<a>\xff\x80<b>", {{TOKEN_TAG, "<a>"}, {TOKEN_TAG, "<b>"}}},
        {"<a>\r\n<b>x\r\n</b>\r\n",
         {{TOKEN_TAG, "<a>"}, {TOKEN_TAG, "<b>"}, {TOKEN_VALUE, "x\r\n"}, {TOKEN_TAG, "</b>"}}},
        {"tail", {{TOKEN_VALUE, "tail"}}},
        {"", {}},
        {" \t\r\n", {}},
    };
    for (const Case& c : cases)
    {
        XMLTokenizer t;
        EXPECT_EQ(c.want, tokens(c.src, t)) << c.src;
        // An empty or blank source gives no tokens and is no error either.
        EXPECT_EQ(nullptr, t.errorMessage()) << c.src;
        EXPECT_EQ(-1, t.errorPosition());
    }
}

TEST(XmlTokenizer, ErrorsCarryPositionLineAndColumn)
{
    struct Case
    {
        std::string src;
        size_t good; // tokens before the error
        const char* message;
        long pos;
        int line, column;
    } cases[] = {
        {"<a>" + std::string(2048, 'x') + "</a>", 1, "token length exceeded", 2051, 1, 2051},
        {"<a>" + std::string(2047, 'x') + "</a>", 3, nullptr, -1, 0, 0},
        {"<a>\r\n  <b", 1, "unexpected end of source", 9, 2, 4},
        {"<a>\n<!-- open", 1, "unexpected end of source", 13, 2, 9},
    };
    for (const Case& c : cases)
    {
        XMLTokenizer t;
        EXPECT_EQ(c.good, tokens(c.src, t).size()) << c.src.substr(0, 20);
        // The source with 2047 characters is the longest that still passes, so it has no position
        // to check.
        if (!c.message)
        {
            EXPECT_EQ(nullptr, t.errorMessage());
            continue;
        }
        ASSERT_NE(nullptr, t.errorMessage());
        EXPECT_STREQ(c.message, t.errorMessage());
        EXPECT_EQ(c.pos, t.errorPosition());
        EXPECT_EQ(c.line, t.errorLine());
        EXPECT_EQ(c.column, t.errorColumn());
        EXPECT_EQ(nullptr, t.nextToken()); // the first error stays
    }
}

TEST(XmlTokenizer, RepeatGivesTheLastTokenAgain)
{
    XMLTokenizer t;
    const std::string src = "<a>v";
    t.setSource(src.c_str(), src.size());
    ASSERT_NE(nullptr, t.nextToken());
    // The repeat applies to the next call only: that one returns the first tag again, and the call
    // after it moves on to the value.
    t.repeatToken();
    const Token* k = t.nextToken();
    ASSERT_NE(nullptr, k);
    EXPECT_TRUE(k->equals("<a>"));
    k = t.nextToken();
    ASSERT_NE(nullptr, k);
    EXPECT_TRUE(k->equals("v"));
    EXPECT_EQ(nullptr, t.nextToken());
}

TEST(XmlToken, HoldsAtMost2047Characters)
{
    Token k;
    for (int i = 0; i < kTokenMaxText; ++i)
        ASSERT_TRUE(k.append('a'));
    // A refused character leaves the token as it was, so its length stays at the maximum until
    // clear.
    EXPECT_FALSE(k.append('b'));
    EXPECT_EQ(size_t(kTokenMaxText), k.length());
    k.clear();
    EXPECT_TRUE(k.equals(""));
}

class Startup : public Hub
{
protected:
    std::string dir;

    void SetUp() override
    {
        Hub::SetUp();
        dir = w.nodeDir("local") + "/cfg";
        mkdir(dir.c_str(), 0755);
    }

    // Replaces the file as a whole. The hub reads it when it starts, so a test writes first and
    // starts afterwards.
    void write(const std::string& text) { std::ofstream(dir + "/toolhub_startup.cfg") << text; }
};

TEST_F(Startup, FileOverridesOrIsRefusedWithItsPosition)
{
    const std::string root = "<toolhub-startup-config>";
    const std::string end = "</toolhub-startup-config>";
    // A file text with the log lines it must cause and those it must not. The absent ones show
    // that a refused file changes no setting: without its end tag, the level 2 in it is not taken
    // over.
    struct Case
    {
        std::string text;
        std::vector<std::string> logged;
        std::vector<std::string> absent;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<!-- unit -->\n" + root + "<toolhub_verbose_level>2</toolhub_verbose_level>" + end,
         {"[toolhub] startup: now use toolhub verbose level: 2",
          "startup parsing " + dir + "/toolhub_startup.cfg done"},
         {"internal config dir is now", "external config dir is now"}},
        {root + "<local_config_path>/l</local_config_path><external_config_path>/e</external_config_path>" + end,
         {"[toolhub] startup: internal config dir is now: /l", "[toolhub] startup: external config dir is now: /e"},
         {"verbose level"}},
        {"", {"[toolhub] startup parser: eTagExpected <toolhub-startup-config> (line 1, column 0)"}, {"now"}},
        {root + end, {"startup parsing " + dir + "/toolhub_startup.cfg done"}, {"now", "startup parser:"}},
        {root + "\n<toolhub_verbose_level>2</toolhub_verbose_level>\n",
         {"[toolhub] startup parser: eTagExpected </toolhub-startup-config> (line 3, column 0)"},
         {"verbose level: 2"}},
        {root + end + "\n<x>", {"[toolhub] startup parser: eExtraTokenAfterEnd <x> (line 2, column 3)"}, {"done"}},
        {root + "<toolhub_verbose_level></toolhub_verbose_level>" + end,
         {"[toolhub] startup parser: eTagValueExpected (line 1, column 71)"},
         {"done"}},
    };
    for (const Case& c : cases)
    {
        // All cases share one log, so only records added after this mark count for the current
        // one.
        const size_t from = w.slog("local").size();
        write(c.text);
        auto hub = start({"-t", "-c", dir});
        for (const auto& l : c.logged)
            EXPECT_TRUE(loggedSince(from, l)) << l << " for " << c.text;
        for (const auto& l : c.absent)
            EXPECT_FALSE(loggedSince(from, l)) << l << " for " << c.text;
        hub.reset();
    }
}

TEST_F(Startup, MissingFileIsIgnored)
{
    auto hub = start({"-t", "-c", dir});
    // The hub starts without the file and logs the system's text for the failed open.
    EXPECT_TRUE(logged("[toolhub] ignored: '" + dir + "/toolhub_startup.cfg' - No such file or directory"));
}
