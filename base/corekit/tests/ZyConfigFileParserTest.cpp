#include <corekit/ZyConfigFileParser.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct SRecorder : public CZyConfigFileParser::ICallback
{
    explicit SRecorder(int stopAfter = -1) : stopAfter(stopAfter) {}
    bool processLine(unsigned short id, char* line) override
    {
        lines.push_back(std::to_string(id) + ":" + line);
        return stopAfter < 0 || static_cast<int>(lines.size()) < stopAfter;
    }
    int stopAfter;
    std::vector<std::string> lines;
};

class ConfigFileParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zy_cfgXXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        mPath = pattern;
    }
    void TearDown() override { unlink(mPath.c_str()); }
    void write(const std::string& text)
    {
        std::FILE* f = std::fopen(mPath.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string mPath;
};
} // namespace

TEST_F(ConfigFileParserTest, CommentsEscapesTrimAndSections)
{
    write("before=skipped\n"
          "[Main] trailing text\n"
          "# only a comment\n"
          "key = 1   # note\n"
          "value\\#1\n"
          "value\\#1 # note\n"
          "x\\##\n"
          "   indented\t \r\n"
          "\n"
          "caf\xc3\xa9 \x01\n"
          "[ Main ]\n"
          "in blank-named section\n"
          "[Other\n"
          "after malformed header\n"
          "[Unknown]\n"
          "in unknown section\n"
          "[Second]\n"
          "last");
    CZyConfigFileParser parser;
    SRecorder main, blanks, second;
    ASSERT_TRUE(parser.addSectionCallback("Main", 7, &main));
    ASSERT_TRUE(parser.addSectionCallback(" Main ", 8, &blanks));
    ASSERT_TRUE(parser.addSectionCallback("Second", 9, &second));
    ASSERT_TRUE(parser.parse(mPath.c_str()));
    EXPECT_EQ(
        (std::vector<std::string>{"7:key = 1", "7:value#1", "7:value#1", "7:x#", "7:   indented", "7:caf\xc3\xa9"}),
        main.lines);
    EXPECT_EQ((std::vector<std::string>{"8:in blank-named section"}), blanks.lines);
    EXPECT_EQ((std::vector<std::string>{"9:last"}), second.lines);
}

TEST_F(ConfigFileParserTest, RegistrationIsUniqueAndFalseStopsParsing)
{
    write("[S]\na\nb\nc\n");
    CZyConfigFileParser parser;
    SRecorder first(2), other;
    ASSERT_TRUE(parser.addSectionCallback("S", 1, &first));
    EXPECT_FALSE(parser.addSectionCallback("S", 2, &other));
    EXPECT_TRUE(parser.parse(mPath.c_str()));
    EXPECT_EQ((std::vector<std::string>{"1:a", "1:b"}), first.lines);
    EXPECT_TRUE(other.lines.empty());
}

TEST_F(ConfigFileParserTest, MissingFileFailsAndLongLinesArriveInPieces)
{
    CZyConfigFileParser parser;
    EXPECT_FALSE(parser.parse("/nonexistent/dir/file.cfg"));

    write("[S]\n" + std::string(1500, 'a') + "\n");
    SRecorder rec;
    parser.addSectionCallback("S", 0, &rec);
    ASSERT_TRUE(parser.parse(mPath.c_str()));
    ASSERT_EQ(2u, rec.lines.size());
    EXPECT_EQ(2u + 1023u, rec.lines[0].size());
    EXPECT_EQ(2u + 477u, rec.lines[1].size());
}
