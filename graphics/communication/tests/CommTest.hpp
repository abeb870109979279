// A fresh world with a system log for every test, and the checks that read it.
#pragma once

#include <plat/test/World.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace commtest
{

class CommTest : public ::testing::Test
{
public:
    CommTest()
    {
        world.enableSlog("local");
        world.enableKtrace("local");
        world.enter("local");
    }

    // Texts of the system log from index from on, those containing part.
    std::vector<std::string> lines(const std::string& part, size_t from = 0) const
    {
        std::vector<std::string> found;
        const auto records = world.slog("local");
        for (size_t i = from; i < records.size(); ++i)
        {
            if (records[i].text.find(part) != std::string::npos)
            {
                found.push_back(records[i].text);
            }
        }
        return found;
    }
    size_t logSize() const { return world.slog("local").size(); }
    std::vector<plat::test::SlogRecord> records() const { return world.slog("local"); }

protected:
    plat::test::World world;
};

// The child's log line, matched once it has died (its standard error is not
// where the library writes).
MATCHER_P3(LoggedSince, test, from, part, std::string("a log line containing \"") + part + "\"")
{
    (void)arg;
    const auto found = test->lines(part, from);
    if (found.empty())
    {
        *result_listener << "the log has no such line";
        return false;
    }
    return true;
}

} // namespace commtest

// statement stops the process with SIGSEGV after logging a line with text.
// The sanitizers' own report of the signal is turned off in the child.
#define EXPECT_STOPS_WITH(statement, text)                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        const size_t logFrom_ = logSize();                                                                             \
        EXPECT_EXIT(                                                                                                   \
            {                                                                                                          \
                std::signal(SIGSEGV, SIG_DFL);                                                                         \
                statement;                                                                                             \
            },                                                                                                         \
            ::testing::KilledBySignal(SIGSEGV), ::commtest::LoggedSince(this, logFrom_, std::string(text)));           \
    } while (0)
