// The tool's argument text and the two-level option scanner (in-process).
#include <toolhub/toolhub_client_cmd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct Args
{
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto& s : words)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
};

std::string toolText(std::vector<std::string> words, const char* opts = TOOLHUB_PLUGIN_OPTSTRING)
{
    words.insert(words.begin(), "cmd");
    Args a(words);
    char* text = nullptr;
    EXPECT_EQ(0, parse_tool_params(a.argc(), a.argv.data(), opts, &text));
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}
} // namespace

TEST(ToolParams, WordsBecomeTheArgumentText)
{
    const struct
    {
        std::vector<std::string> words;
        std::string text;
    } cases[] = {
        {{"-c", "-d", "500"}, "-c -d 500"},
        {{"--f", "/x", "--s", "2", "-c"}, "-c"},
        {{"--s1,3", "-c"}, "-c"},     // the argument in the word itself
        {{"--q", "-c", "x"}, "-c x"}, // an option without argument leaves the next word
        {{"--tid=2", "-l", "3"}, "-l 3"},
        {{"-n", "a b"}, "-n\"a b\""},                 // the next word with a blank
        {{"-na b"}, "-n\"a b\""},                     // one word with a blank
        {{"-na b", "-m", "c d"}, "-n\"a b\" -m c d"}, // no quoting after a quoted single word
        {{"-n", "a b", "-m", "c d"}, "-n\"a b\" -m\"c d\""},
        {{"-n", "-m"}, "-n -m"},
        {{"plain word", "x"}, "plain word x"},
        {{"--"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, toolText(c.words)) << c.words.size();
    // The preload command's letters: e and s take no argument there.
    EXPECT_EQ("x", toolText({"--t", "proc=a,cmd=b", "--e", "x"}, TOOLHUB_PRELOAD_OPTSTRING));
}

TEST(ToolParams, TextGrowsPastItsFirstThousandBytes)
{
    std::vector<std::string> words(300, "-abcdefgh");
    std::string want;
    for (size_t i = 0; i < words.size(); ++i)
        want += (i ? " " : "") + words[i];
    EXPECT_EQ(want, toolText(words));
}

TEST(ScanOptions, TwoLevels)
{
    Args a({"cmd", "-c", "v1", "v2", "--s", "1,3", "--iv", "--qv", "-d", "--x", "--a", "--", "--q"});
    optind = 1;
    opterr = 0;
    int client = -1;
    std::string got;
    for (int c; (c = getopt_client(a.argc(), a.argv.data(), TOOLHUB_PLUGIN_OPTSTRING, &client)) != -1;)
    {
        got += char(c);
        got += client ? "1" : "0";
        if (optarg)
            got += std::string("(") + optarg + ")";
        got += " ";
    }
    // the last --a takes "--" as its argument; the scan then ends at --q's end
    EXPECT_EQ("-0 s1(1,3) i1(v) q1 v1 -0 ?1 a1(--) q1 ", got);
    EXPECT_EQ(a.argc(), optind);
}

TEST(ScanOptions, StopsAtAPlainWordAndReportsMissingArguments)
{
    Args a({"./bin/thcmd", "--s", "showmem", "1,3", "--q"});
    optind = 1;
    opterr = 1;
    int client = -1;
    EXPECT_EQ('s', getopt_client(a.argc(), a.argv.data(), TOOLHUB_PLUGIN_OPTSTRING, &client));
    EXPECT_STREQ("showmem", optarg);
    EXPECT_EQ(-1, getopt_client(a.argc(), a.argv.data(), TOOLHUB_PLUGIN_OPTSTRING, &client));
    EXPECT_EQ(3, optind);

    Args b({"./bin/thcmd", "--qz", "--a"});
    optind = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ('q', getopt_client(b.argc(), b.argv.data(), TOOLHUB_PLUGIN_OPTSTRING, &client));
    EXPECT_EQ('?', getopt_client(b.argc(), b.argv.data(), TOOLHUB_PLUGIN_OPTSTRING, &client));
    EXPECT_EQ('z', optopt);
    EXPECT_EQ('?', getopt_client(b.argc(), b.argv.data(), TOOLHUB_PLUGIN_OPTSTRING, &client));
    EXPECT_EQ('a', optopt);
    EXPECT_EQ("thcmd: illegal option -- z\nthcmd: option requires an argument -- a\n",
              testing::internal::GetCapturedStderr());
    // a leading ":" keeps it quiet
    optind = 1;
    testing::internal::CaptureStderr();
    getopt_client(b.argc(), b.argv.data(), ":q", &client);
    EXPECT_EQ('?', getopt_client(b.argc(), b.argv.data(), ":q", &client));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}
