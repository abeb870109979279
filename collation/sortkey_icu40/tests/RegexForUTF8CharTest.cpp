/*
 * Runs CRegexForUTF8Char with a pattern given in the call and with the pattern kept from an
 * earlier call, and checks position, status and captured groups. Positions count UTF-16 units,
 * although texts and groups are UTF-8. A result of -1 means no match when status is 0 and a
 * failure otherwise. Captured groups are appended to the caller's vector, so whatever it held
 * before stays in front.
 */
#include <sortkey_icu40/CollationKey.hpp>
#include <sortkey_icu40/RegexForUTF8Char.hpp>

#include <gtest/gtest.h>

#include <unicode/utypes.h>

#include <string>
#include <vector>

namespace
{
std::string repeat(const char* s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
    {
        out += s;
    }
    return out;
}

std::vector<std::string> texts(const TZyVector<CZyString>& v)
{
    std::vector<std::string> out;
    for (const CZyString& s : v)
    {
        out.push_back(s.getBuffer());
    }
    return out;
}
} // namespace

TEST(CRegexForUTF8Char, Searches)
{
    // One search on a fresh object. When groups is false, groupsAfter must be empty, since the
    // vector is then not passed to the search.
    struct Case
    {
        const char* what;
        const char* dataPath;
        const char* pattern; // null: search with the last pattern
        const char* text;
        int start;
        bool groups;
        int result;
        int status;
        std::vector<std::string> groupsAfter; // behind the element "kept"
    };
    // In "äb" the letter "b" is at byte 2 but at unit 1, so 1 is expected. The supplementary
    // character takes four bytes and two units, so the "b" behind it is at 2.
    const Case cases[] = {
        {"empty pattern", "icudt40l.dat", "", "abc", 0, false, -1, 0x10503, {}},
        {"empty text", "icudt40l.dat", "b", "", 0, false, -1, 0x10503, {}},
        {"no data path", "", "b", "abc", 0, false, -1, 0x10502, {}},
        {"last pattern before any", "icudt40l.dat", nullptr, "abc", 0, false, -1, 0x10503, {}},
        {"one letter from 0", "icudt40l.dat", "b", "abc", 0, false, 1, 0, {}},
        {"one letter from 2", "icudt40l.dat", "b", "abc", 2, false, -1, 0, {}},
        {"start beyond the text", "icudt40l.dat", "b", "abc", 9, false, -1, U_INDEX_OUTOFBOUNDS_ERROR, {}},
        {"syntax error", "icudt40l.dat", "(b", "abc", 0, false, -1, U_REGEX_MISMATCHED_PAREN, {}},
        {"two groups", "icudt40l.dat", "(b)(c+)", "abcc", 0, true, 1, 0, {"b", "cc"}},
        {"non-ASCII group", "icudt40l.dat", "x(ä+ß)", "axääßz", 0, true, 1, 0, {"ääß"}},
        {"unmatched group is empty", "icudt40l.dat", "a(q)?", "za", 0, true, 1, 0, {""}},
        {"UTF-16 positions", "icudt40l.dat", "b", "äb", 0, false, 1, 0, {}},
        {"supplementary character counts two",
         "icudt40l.dat",
         "b",
         "\xF0\x9F\x98\x80"
         "b",
         0,
         false,
         2,
         0,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A value that no row expects, so a call that does not write status is noticed.
        int status = -7;
        CRegexForUTF8Char regex(c.dataPath, status);
        // An empty data path is already reported by the constructor, and the searches afterwards
        // report the same code again.
        EXPECT_EQ(c.dataPath[0] == '\0' ? 0x10502 : 0, status);
        TZyVector<CZyString> groups;
        groups.push_back("kept");
        for (int round = 0; round < 2; ++round) // the second search reuses or rebuilds the pattern
        {
            SCOPED_TRACE(round);
            int result = 99;
            status = -7;
            if (c.pattern == nullptr)
            {
                result = c.groups ? regex.searchForGroup(c.text, c.start, status, groups)
                                  : regex.searchFor(c.text, c.start, status);
            }
            else
            {
                result = c.groups ? regex.searchFor(c.pattern, c.text, c.start, groups, status)
                                  : regex.searchFor(c.pattern, c.text, c.start, status);
            }
            EXPECT_EQ(c.result, result);
            EXPECT_EQ(c.status, status);
            std::vector<std::string> expected{"kept"};
            // The expected groups are added once per round: "(b)(c+)" gives kept, b, cc after the
            // first round and kept, b, cc, b, cc after the second.
            for (int r = 0; r <= round; ++r)
            {
                expected.insert(expected.end(), c.groupsAfter.begin(), c.groupsAfter.end());
            }
            EXPECT_EQ(expected, texts(groups));
        }
    }
}

TEST(CRegexForUTF8Char, LastPatternOnNewTexts)
{
    CCollationKey::cleanup(); // whatever ran before in this process
    int status = -7;
    CRegexForUTF8Char regex("icudt40l.dat", status);
    // Constructing the object has not started ICU; the flag turns true only with the first search
    // below.
    EXPECT_FALSE(CCollationKey::getCollationKeyStartup());
    EXPECT_EQ(1, regex.searchFor("(b)", "abc", 0, status));
    EXPECT_TRUE(CCollationKey::getCollationKeyStartup());
    // The kept matcher is bound to each new text.
    EXPECT_EQ(3, regex.searchFor(std::string("xyzb").c_str(), 0, status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(-1, regex.searchFor("xyz", 0, status));
    EXPECT_EQ(0, status);
    // With a kept pattern an empty text is a plain miss with status 0, whereas the table above
    // expects an error when the pattern comes with the call.
    EXPECT_EQ(-1, regex.searchFor("", 0, status));
    EXPECT_EQ(0, status);
    TZyVector<CZyString> groups;
    EXPECT_EQ(2, regex.searchForGroup("ääb", 0, status, groups));
    EXPECT_EQ(std::vector<std::string>{"b"}, texts(groups));
    // A long text and pattern leave the stack buffers.
    const std::string longText = repeat("ä", 400) + "needle";
    // 400 times "ä" is 800 bytes but 400 units, so the match starts at 400.
    EXPECT_EQ(400, regex.searchFor("ne+dle", longText.c_str(), 0, status));
    EXPECT_EQ(0, status);
    // Searches append, so the "b" from above would otherwise stay in front of the long group.
    groups.clear();
    const std::string longGroup = repeat("ö", 200);
    EXPECT_EQ(1, regex.searchFor("(ö+)", ("a" + longGroup + "b").c_str(), 0, groups, status));
    EXPECT_EQ(std::vector<std::string>{longGroup}, texts(groups));
}
