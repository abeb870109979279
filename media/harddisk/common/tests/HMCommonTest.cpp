// Leveled and module log lines by verbosity, their codes in the node's
// system log, and the fatal forms.
#include <hddmgr_common/HMCommon.hpp>

#include <plat/slog.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

using plat::test::World;

// Verbosity and output target belong to the process and not to the world, so they are set before
// each test and put back after it. Otherwise one test would decide what the next one logs.
class HMCommonLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(1);
        HMCommon::setDebugOutput(HMCommon::DBG_OUT_SLOG);
    }
    void TearDown() override
    {
        HMCommon::setVerbosity(1);
        HMCommon::setDebugOutput(HMCommon::DBG_OUT_SLOG);
    }
    // Compares the whole text, so a record with anything added before or after the message doesn't
    // count.
    bool logged(const std::string& text)
    {
        for (const auto& r : world.slog("local"))
            if (r.text == text)
                return true;
        return false;
    }
    World world;
};

TEST_F(HMCommonLog, VerbosityDecidesWhichCategoriesAndKindsAppear)
{
    // Per -v value: which of categories 0..5 and of kinds 0..4 are written.
    struct Case
    {
        int v;
        const char* categories;
        const char* kinds;
    };
    // Character n of a string stands for category or kind n. At -v 0, "110001" lets categories 0,
    // 1 and 5 through and "00001" kind 4 alone. Rows 3 and 4 differ in the kinds but not in the
    // categories.
    const Case cases[] = {
        {0, "110001", "00001"}, {1, "111001", "00111"}, {2, "111101", "01111"},
        {3, "111111", "01111"}, {4, "111111", "11111"},
    };
    for (const Case& c : cases)
    {
        HMCommon::setVerbosity(c.v);
        // The texts carry the -v value, so a record left from an earlier round can't satisfy the
        // check of a later one.
        for (int cat = 0; cat < 6; ++cat)
            HMCommon::logMsg(0, cat, "v%i cat%i", c.v, cat);
        for (int kind = 0; kind < 5; ++kind)
            HMCommon::logDbg(HMCommon::MOD_ITC, kind, "v%i kind%i", c.v, kind);
        for (int cat = 0; cat < 6; ++cat)
            EXPECT_EQ(c.categories[cat] == '1', logged("v" + std::to_string(c.v) + " cat" + std::to_string(cat)))
                << "-v " << c.v << " category " << cat;
        for (int kind = 0; kind < 5; ++kind)
            EXPECT_EQ(c.kinds[kind] == '1', logged("v" + std::to_string(c.v) + " kind" + std::to_string(kind)))
                << "-v " << c.v << " kind " << kind;
    }
    // 9 is cut to the highest level of each scale: 3 for the categories and 4 for the kinds.
    HMCommon::setVerbosity(9);
    EXPECT_EQ(3, HMCommon::verbosity());
    EXPECT_EQ(4, HMCommon::debugLevel());
}

TEST_F(HMCommonLog, CodesAndSeveritiesAsTheLogToolShowsThem)
{
    // At 4 all the categories and kinds of the table above are written, so none of the four
    // messages is filtered out.
    HMCommon::setVerbosity(4);
    HMCommon::logMsg(3, HMCommon::LOG_WARNING, "leveled warning");
    HMCommon::logMsg(0, HMCommon::LOG_MILESTONE, "leveled milestone");
    HMCommon::logDbg(HMCommon::MOD_SAFEMODE, HMCommon::DBG_PROGRESS, "module progress");
    HMCommon::logDbg(HMCommon::MOD_FATAL, HMCommon::DBG_INTERNAL, "module internal");
    auto tool = world.spawn("local", {World::binary("plat-sloginfo")});
    struct Want
    {
        const char* text;
        int major;
        const char* severity;
    };
    // The leveled codes follow the first argument of logMsg: 3 gives 403 and 0 gives 400.
    const Want wants[] = {{"leveled warning", 403, "warning"},
                          {"leveled milestone", 400, "error"},
                          {"module progress", 423, "info"},
                          {"module internal", 480, "critical"}};
    std::vector<std::string> lines;
    std::string line;
    // Reads until the tool has no more lines, so the search below works on its complete output.
    while (tool->readLine(line))
        lines.push_back(line);
    for (const Want& w : wants)
    {
        // Without this flag a message that never reached the log would pass, because the column
        // check runs just on lines that contain the text.
        bool found = false;
        for (const std::string& l : lines)
        {
            if (l.find(w.text) == std::string::npos)
                continue;
            found = true;
            // The tool's columns: major (5), minor (8), severity (8), text.
            char cols[64];
            snprintf(cols, sizeof cols, " %5d %8d %-8s %s", w.major, 20002, w.severity, w.text);
            EXPECT_NE(std::string::npos, l.find(cols)) << l;
        }
        EXPECT_TRUE(found) << w.text << " in " << lines.size() << " lines";
    }
}

// Callers may log between a failed call and their use of errno, so logging must not change it.
// Each step uses another value, so one left from the step before can't pass.
TEST_F(HMCommonLog, ErrnoSurvivesEveryLogCall)
{
    HMCommon::setVerbosity(4);
    errno = EXDEV;
    HMCommon::logMsg(0, HMCommon::LOG_ERROR, "keeps %s", "errno");
    EXPECT_EQ(EXDEV, errno);
    errno = ENOSPC;
    HMCommon::logDbg(HMCommon::MOD_ITC, HMCommon::DBG_TRACE, "keeps errno too");
    EXPECT_EQ(ENOSPC, errno);
    errno = EPERM;
    HMCommon::logMsg(0, HMCommon::LOG_TRACE, "filtered %i", 1);
    HMCommon::setVerbosity(0);
    HMCommon::logMsg(0, HMCommon::LOG_TRACE, "filtered %i", 2);
    // Covers both calls above, at verbosity 4 and at 0, and the setVerbosity between them.
    EXPECT_EQ(EPERM, errno);
}

TEST(HMCommonNames, BaseNameOfEitherSeparator)
{
    EXPECT_STREQ("HMTimer.cpp", HMCommon::baseName("C:\\work\\hdd\\HMTimer.cpp"));
    EXPECT_STREQ("HMTimer.cpp", HMCommon::baseName("/work/hdd/HMTimer.cpp"));
    // With mixed separators the last one of either sort counts. A name without any comes back
    // whole.
    EXPECT_STREQ("HMTimer.cpp", HMCommon::baseName("a/b\\HMTimer.cpp"));
    EXPECT_STREQ("plain", HMCommon::baseName("plain"));
}

// The death tests match against standard error, so the messages have to be sent there first.
void logsToStderr()
{
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
}

TEST(HMCommonDeath, AssertionFatalAndCheckEndThroughTheHookWithMinusOne)
{
    logsToStderr();
    // The path is cut to its base name in the message. Brackets are escaped because the expected
    // text is a regular expression.
    EXPECT_EXIT(HMCommon::assertionFailed("x\\y\\Pool.cpp", 12, "a == b"), ::testing::ExitedWithCode(255),
                "diskwardd: Code bug detected, ASSERTION FAILED\\[file=Pool.cpp,line=12\\]!: a == b");
    // The line number is matched as digits, so the test survives edits that move this statement.
    EXPECT_EXIT(HM_FATAL("pthread_create() failed with <%i|%s>", 11, "again"), ::testing::ExitedWithCode(255),
                "diskwardd: FATAL ERROR\\[file=HMCommonTest.cpp,line=[0-9]+\\]: pthread_create\\(\\) failed with "
                "<11\\|again>");
    // The hook is set inside the statement and therefore in the child process, which leaves the
    // parent's hook alone. Exit code 3 proves that the hook ended the process, since the default
    // way gives 255.
    EXPECT_EXIT(
        {
            HMCommon::setTerminateHook(
                [](int code)
                {
                    fprintf(stderr, "hook %i\n", code);
                    _exit(3);
                });
            HM_CHECK(1 == 2);
        },
        ::testing::ExitedWithCode(3), "hook -1");
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_SLOG);
}

} // namespace
