#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyPath.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
std::string str(const CZyString& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}
} // namespace

TEST(PathTest, CanonifyLeafAndBranchTable)
{
    struct SCase
    {
        const char* text;
        const char* canonical;
        const char* leaf;
        const char* branch;
    };
    const SCase cases[] = {
        {"", "", "", ""},
        {"/", "/", "", "/"},
        {"//", "/", "", "/"},
        {"a", "a", "a", ""},
        {"a//", "a", "a//", ""},
        {"///a///", "/a", "a///", "//"},
        {"//a///b/", "/a/b", "b/", "//a//"},
        {"/a/b", "/a/b", "b", "/a"},
        {"/a/b/", "/a/b", "b/", "/a"},
        {"/a", "/a", "a", "/"},
        {"a/b", "a/b", "b", "a"},
        {"/a//b", "/a/b", "b", "/a/"},
        {"a/./b/", "a/./b", "b/", "a/."},
        {"/x/../y", "/x/../y", "y", "/x/.."},
        {"/d\xc3\xa9j\xc3\xa0//f\xc3\xbc", "/d\xc3\xa9j\xc3\xa0/f\xc3\xbc", "f\xc3\xbc", "/d\xc3\xa9j\xc3\xa0/"},
    };
    for (const auto& c : cases)
    {
        const CZyPath path(c.text);
        EXPECT_EQ(c.canonical, str(CZyPath::canonify(CZyString(c.text)))) << c.text;
        EXPECT_EQ(c.leaf, str(path.getLeaf())) << c.text;
        EXPECT_EQ(c.branch, str(path.getBranch())) << c.text;
        EXPECT_EQ(c.text, str(path.getString())) << "queries must not change the path";
    }
}

TEST(PathTest, RootTest)
{
    struct SCase
    {
        const char* text;
        bool root;
    };
    const SCase cases[] = {{"/", true}, {"//", true},  {"C:", true},   {"c:/", true}, {"C", false},
                           {"", false}, {"/a", false}, {"CD:", false}, {"1:", false}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.root, CZyPath(c.text).isRoot()) << c.text;
    }
}

TEST(PathTest, EqualityCanonifiesTheLeftSideOnly)
{
    CZyPath left("/a//b/");
    CZyPath right("/a/b");
    CZyPath messyRight("/a///b");
    EXPECT_TRUE(left == right);
    EXPECT_EQ("/a/b", str(left.getString()));
    EXPECT_TRUE(right == messyRight);
    EXPECT_EQ("/a///b", str(messyRight.getString()));
    EXPECT_TRUE(CZyPath("/a/b") != CZyPath("/a/c"));
    EXPECT_TRUE(CZyPath("/A") != CZyPath("/a"));
}

TEST(PathTest, JoinKeepsSlashesAndRejectsOverlongResults)
{
    EXPECT_EQ("a//b", str((CZyPath("a/") / "b").getString()));
    EXPECT_EQ("a/", str((CZyPath("a") / CZyPath()).getString()));
    CZyPath p("/base");
    p /= "x";
    p /= CZyPath("y");
    EXPECT_EQ("/base/x/y", str(p.getString()));

    const CZyPath longOne(std::string(1000, 'a').c_str());
    const CZyPath thirty(std::string(30, 'b').c_str());
    EXPECT_TRUE((longOne / thirty).getString().isEmpty());
    const CZyPath fits(std::string(1022, 'a').c_str());
    EXPECT_EQ(1023u, (fits / "").getString().getByteLength());
    EXPECT_TRUE((fits / "b").getString().isEmpty());
}

TEST(PathTest, ValidityCountsCharacters)
{
    EXPECT_FALSE(CZyPath().isValid());
    EXPECT_TRUE(CZyPath(std::string(1023, 'a').c_str()).isValid());
    EXPECT_FALSE(CZyPath(std::string(1024, 'a').c_str()).isValid());
    std::string wide;
    for (int i = 0; i < 600; ++i)
    {
        wide += "\xc3\xa9"; // 600 characters in 1200 bytes
    }
    EXPECT_TRUE(CZyPath(wide.c_str()).isValid());
    char text[] = "a\\b\\\\c";
    CZyPath::convertSeparators(text);
    EXPECT_STREQ("a/b//c", text);
    CZyPath::convertSeparators(nullptr);
}

TEST(PathTest, StreamFormIsThatOfTheString)
{
    CZyByteStream stream;
    stream << CZyPath("/a/b");
    const unsigned char expected[] = {4, 0, 0, 0, '/', 'a', '/', 'b'};
    ASSERT_EQ(sizeof expected, stream.getLength());
    EXPECT_EQ(0, std::memcmp(expected, stream.getData(), sizeof expected));
    CZyPath back;
    stream >> back;
    EXPECT_EQ("/a/b", str(back.getString()));
}
