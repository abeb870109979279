// Process administration, the signal loop and the abort timer in a
// process of their own.
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <string>

namespace
{
class AppProcess : public ::testing::Test
{
protected:
    std::unique_ptr<plat::test::Process> start(std::vector<std::string> args)
    {
        args.insert(args.begin(), plat::test::World::binary("fw_app_admin"));
        return mWorld.spawn("local", args);
    }

    plat::test::World mWorld;
};

TEST_F(AppProcess, JoinOfAChildThatExitedWithThreeFailsAndClearsTheSlot)
{
    std::unique_ptr<plat::test::Process> process = start({"join3"});
    std::string line;
    ASSERT_TRUE(process->expect("join ", &line));
    EXPECT_EQ("join -1 slot -1", line);
}

TEST_F(AppProcess, TheWaitGoesOnThroughSignalsAndForeignChildrenUntilUnblocked)
{
    std::unique_ptr<plat::test::Process> process = start({"wait"});
    // An unblock before the wait changed nothing: the loop still waits.
    ASSERT_TRUE(process->expect("waiting"));
    ASSERT_TRUE(process->kill(SIGTERM));
    ASSERT_TRUE(process->expect("handler terminate"));
    ASSERT_TRUE(process->kill(SIGINT));
    ASSERT_TRUE(process->expect("handler interrupted"));
    ASSERT_TRUE(process->kill(SIGPWR));
    ASSERT_TRUE(process->expect("handler powerfail"));
    // Every line of its input reaches it, none its child (which has its own).
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE(process->writeLine("foreign"));
        ASSERT_TRUE(process->expect("foreign done")) << i;
    }
    // Still waiting: another signal is still handled.
    ASSERT_TRUE(process->kill(SIGQUIT));
    std::string line;
    ASSERT_TRUE(process->readLine(line));
    EXPECT_EQ("handler terminate", line);
    ASSERT_TRUE(process->writeLine("unblock"));
    ASSERT_TRUE(process->readLine(line));
    EXPECT_EQ("wait -2", line);
    int const status = process->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(AppProcess, AShutdownThatHangsIsEndedByTheAbortTimer)
{
    std::unique_ptr<plat::test::Process> process = start({"abort", "300"});
    ASSERT_TRUE(process->expect("armed"));
    int const status = process->wait(20000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGABRT, WTERMSIG(status));
}
} // namespace
