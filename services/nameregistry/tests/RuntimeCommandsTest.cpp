/*
 * Feeds text commands to RuntimeCommands::runCommand and checks both the result and the effect.
 * Settings commands are judged by the shared Log settings they change, the others by the calls
 * that reach a FakeLink. That link must be installed with setMasterLink first and taken out again
 * before it goes out of scope.
 */
#include "Job.hpp"
#include "Log.hpp"
#include "MasterLink.hpp"
#include "RuntimeCommands.hpp"

#include <gtest/gtest.h>

namespace
{
class FakeLink : public MasterLink
{
public:
    bool isUp() const override { return false; }
    const char* path() const override { return "/net/master/srv/nameregistry"; }
    void queue(Job* job) override { Job::destroy(job); }
    int queuedJobs() const override { return 0; }
    std::uint32_t cumulativeJobs() const override { return 0; }
    void stopWorker() override { ++stops; }
    void startWorker(int waitMs) override { starts.push_back(waitMs); }

    int stops = 0;
    std::vector<int> starts;
};

TEST(RuntimeCommands, Table)
{
    Log::Settings& s = Log::settings();
    struct Case
    {
        const char* text;
        int result;
        int verbosity, strategy;
        bool console;
    } cases[] = {
        {"verbose=3", 1, 3, 1, false},   {"verbose=0", 1, 0, 1, false},      {"console=1", 1, 0, 1, true},
        {"console=0", 1, 0, 1, false},   {"connect=pooled", 1, 0, 2, false}, {"connect=immediate", 1, 0, 0, false},
        {"connect=xyz", 0, 0, 0, false}, {"connect=d", 1, 0, 1, false},      {"disconnect=slave", 0, 0, 1, false},
        {"reconnect=x", 0, 0, 1, false}, {"hello", 0, 0, 1, false},          {"", 0, 0, 1, false},
    };
    s.verbosity = 0;
    s.strategy = 1;
    s.console = false;
    // Settings carry over from row to row, so a row also shows what its command leaves alone:
    // connect=xyz gives 0 and the strategy 0 set by connect=immediate stays.
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.result, RuntimeCommands::runCommand(c.text)) << c.text;
        EXPECT_EQ(c.verbosity, s.verbosity.load()) << c.text;
        EXPECT_EQ(c.strategy, s.strategy.load()) << c.text;
        EXPECT_EQ(c.console, s.console.load()) << c.text;
    }
    // A null command gives 1, unlike the empty string in the table, which gives 0.
    EXPECT_EQ(1, RuntimeCommands::runCommand(nullptr));
}

TEST(RuntimeCommands, MasterLinkWorker)
{
    FakeLink link;
    EXPECT_EQ(1, RuntimeCommands::runCommand("disconnect=master")); // no link: nothing to stop
    RuntimeCommands::setMasterLink(&link);
    EXPECT_EQ(1, RuntimeCommands::runCommand("disconnect=master"));
    EXPECT_EQ(1, RuntimeCommands::runCommand("reconnect=m"));
    RuntimeCommands::setMasterLink(nullptr);
    // The first disconnect ran before the link was set, so two successful disconnects make one
    // stop.
    EXPECT_EQ(1, link.stops);
    EXPECT_EQ((std::vector<int>{1000}), link.starts);
}
} // namespace
