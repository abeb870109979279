/*
 * Checks the library's logger by what reaches the node's log. A test sets a verbosity with
 * CLogger::init, or leaves the logger reset, streams statements that finish with _ENDLOG, and
 * compares the result with texts it composes itself. SetUp turns the log on before it enters the
 * world, and lines() then keeps only what carries the library's mark. The loggers are static
 * objects and a number base outlives its statement, so the order of statements inside a test
 * matters.
 */
#include <someip/Logger.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace SomeIP;

namespace
{

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
    }

    // Texts of the library's lines in the node's log, oldest first.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const auto& r : world.slog("local"))
            if (r.text.find("SomeIP:") != std::string::npos)
                out.push_back(r.text);
        return out;
    }

    // Expected form of an unnamed line: process 42 and thread 43 give "000042 43 : SomeIP: "
    // before the text. The thread id is the caller's, so this matches only lines logged on the
    // calling thread.
    static std::string base(const std::string& text)
    {
        char head[64];
        std::snprintf(head, sizeof head, "%06d %d : SomeIP: ", static_cast<int>(getpid()), static_cast<int>(gettid()));
        return head + text;
    }

    static std::string named(const char* name, const std::string& text)
    {
        char head[64];
        std::snprintf(head, sizeof head, "%06d %d %s : SomeIP: ", static_cast<int>(getpid()),
                      static_cast<int>(gettid()), name);
        return head + text;
    }

    plat::test::World world;
};

TEST_F(LoggerTest, NothingBeforeInit)
{
    CLogger::resetForTest();
    logError() << "early " << 1 << CLogger::_ENDLOG;
    logError() << CLogger::_ENDLOG;
    EXPECT_TRUE(lines().empty());
}

TEST_F(LoggerTest, VerbosityAndForms)
{
    std::vector<std::string> want;
    for (int verbosity : {2, 3, 4})
    {
        CLogger::init(std::cerr, verbosity);
        for (int level = 1; level <= 4; ++level)
        {
            CLogger::_delegateLogger.setLevel(level) << "v" << verbosity << " L" << level << CLogger::_ENDLOG;
            // Levels up to and including the verbosity get through, so 2, 3 and 4 let 2 + 3 + 4 =
            // 9 lines pass.
            if (level <= verbosity)
                want.push_back(base("v" + std::to_string(verbosity) + " L" + std::to_string(level)));
        }
    }
    // A statement that is only an end gives the named form; the next one is
    // filtered by its own level again.
    CLogger::init(std::cerr, 2);
    logWarning() << CLogger::_ENDLOG;
    want.push_back(named("WARNING", ""));
    logDebug() << "dropped" << CLogger::_ENDLOG;
    // Value kinds: a byte is a character, bool a digit; hex stays on for the
    // logger's next statement.
    logError() << "c=" << static_cast<unsigned char>(65) << " b=" << true << " n=" << -7L << " h=" << std::hex << 255u
               << CLogger::_ENDLOG;
    want.push_back(base("c=A b=1 n=-7 h=ff"));
    logError() << 26 << std::dec << " " << 26 << CLogger::_ENDLOG;
    want.push_back(base("1a 26"));
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(lines().front().substr(0, 7), base("").substr(0, 7)); // six digits and a blank
}

TEST_F(LoggerTest, MessageLoggerOnlyFromThree)
{
    CLogger::init(std::cerr, 4);
    CMsgLogger::init(std::cerr, true, 2);
    *CMsgLogger::_msgLog << 'x' << 5 << '\n' << CLogger::_ENDLOG;
    EXPECT_TRUE(lines().empty());
    // The newline ends a first, empty line, and the rest goes to a second one. std::dec comes last
    // so that hex does not stay on for the logger's next statement.
    CMsgLogger::init(std::cerr, true, 3);
    *CMsgLogger::_msgLog << '\n' << std::hex << std::setw(2) << 0xabu << 'y' << std::dec << CLogger::_ENDLOG;
    EXPECT_EQ(lines(), (std::vector<std::string>{base(""), base("aby")}));
}

// Two threads' statements never mix: every line is one whole statement of one thread.
TEST_F(LoggerTest, ThreadsNeverMixStatements)
{
    // The debug thread needs 3: at 2 its lines would be dropped and its count would stay 0.
    CLogger::init(std::cerr, 3);
    const int n = 10000;
    auto writer = [](const char* tag, bool debug)
    {
        for (int i = 0; i < n; ++i)
        {
            if (debug)
                logDebug() << tag << " " << i << " " << tag << CLogger::_ENDLOG;
            else
                logError() << tag << " " << i << " " << tag << CLogger::_ENDLOG;
        }
    };
    std::thread a(writer, "alpha", true);
    std::thread b(writer, "beta", false);
    a.join();
    b.join();
    int seen[2] = {0, 0};
    for (const auto& l : lines())
    {
        const auto colon = l.find(" : SomeIP: ");
        ASSERT_NE(colon, std::string::npos) << l;
        // The separator " : SomeIP: " is 11 characters long, so only the statement's text is left.
        const std::string text = l.substr(colon + 11);
        char t1[16], t2[16];
        int i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "%15s %d %15s", t1, &i, t2), 3) << l;
        ASSERT_STREQ(t1, t2) << l;
        const int k = std::string(t1) == "alpha" ? 0 : 1;
        // Each thread's numbers must come in sequence, which catches lost, doubled and reordered
        // lines as well as mixed ones.
        ASSERT_EQ(i, seen[k]) << l;
        ++seen[k];
    }
    EXPECT_EQ(seen[0], n);
    EXPECT_EQ(seen[1], n);
}

} // namespace
