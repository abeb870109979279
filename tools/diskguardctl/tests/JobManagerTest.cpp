// The job manager with test jobs, in death tests: a job that ends in time,
// one that reacts to its time-out notification with an exit code of its
// own, and one that ignores it.
#include "CommonHelpers.hpp"
#include "JobControl.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Waits in run() until told to end; the time-out notification ends it with
// an exit code, or is ignored when that code is -1.
class CTestJob : public IJob
{
public:
    CTestJob(uint32_t timeoutMs, int codeOnTimeout, bool endAtOnce = false)
        : m_timeout(timeoutMs), m_code(codeOnTimeout), m_done(endAtOnce)
    {
    }
    uint32_t getTimeout() const override { return m_timeout; }
    CZyString getName() const override { return "TestJob"; }
    void run() override
    {
        std::unique_lock<std::mutex> l(m_mutex);
        m_cv.wait(l, [this] { return m_done || m_timedOut; });
        if (m_timedOut)
            CommonHelpers::exitTool(m_code);
    }
    void notifyTimeout() override
    {
        if (m_code < 0)
            return;
        std::lock_guard<std::mutex> l(m_mutex);
        m_timedOut = true;
        m_cv.notify_all();
    }

private:
    uint32_t m_timeout;
    int m_code;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done;
    bool m_timedOut = false;
};

class DiskGuardJobManagerDeathTest : public ::testing::Test
{
protected:
    DiskGuardJobManagerDeathTest() { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

TEST_F(DiskGuardJobManagerDeathTest, JobThatEndsInTimeReturns)
{
    EXPECT_EXIT(
        {
            CTestJob job(10000, 3, true);
            CJobManager manager("JobExecutor", &job);
            manager.execute();
            CommonHelpers::exitTool(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DiskGuardJobManagerDeathTest, ReactionToTheTimeoutEndsWithTheJobsCode)
{
    EXPECT_EXIT(
        {
            CTestJob job(50, 3);
            CJobManager("JobExecutor", &job).execute();
            CommonHelpers::exitTool(0);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(DiskGuardJobManagerDeathTest, IgnoredTimeoutEndsWith33)
{
    EXPECT_EXIT(
        {
            CTestJob job(50, -1);
            CJobManager("", &job).execute();
            CommonHelpers::exitTool(0);
        },
        ::testing::ExitedWithCode(33),
        "Error: FATAL ERROR\\[file=JobControl.cpp,line=[0-9]+\\]: CJobManager\\[jobName=TestJob,jobTimeout=50\\]: "
        "timeout ignored!");
}

TEST_F(DiskGuardJobManagerDeathTest, NothingToExecute)
{
    EXPECT_EXIT(
        {
            CJobManager("JobExecutor", nullptr).execute();
            CommonHelpers::exitTool(0);
        },
        ::testing::ExitedWithCode(0), "Warning: CJobManager: nothing to execute!");
}

// Eight threads call the exit function at once: the first ends the process
// with its code and one exit message, the others never return.
TEST_F(DiskGuardJobManagerDeathTest, ExitFromSeveralThreadsAtOnceEndsOnce)
{
    EXPECT_EXIT(
        {
            CommonHelpers::setVerbose(true);
            std::fflush(stdout);
            dup2(2, 1); // the exit message where the matcher reads
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back(
                    [&ready, i]
                    {
                        ++ready;
                        while (ready < 8)
                        {
                        }
                        CommonHelpers::exitTool(40 + i);
                    });
            for (auto& t : threads)
                t.join();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) >= 40 && WEXITSTATUS(status) < 48; },
        "^Info: diskguardctl version 1\\.0\\.2 \\(build 'DMBUILDID:DISKWARDD:4'\\): abnormal termination, exit code "
        "4[0-7]\n$");
}

TEST(DiskGuardJobManager, EmptyThreadNameHasItsDefault)
{
    EXPECT_STREQ(CJobManager("", nullptr).threadName(), "JobExecutor_WorkerThread_NotSpecified");
    EXPECT_STREQ(CJobManager("JobExecutor", nullptr).threadName(), "JobExecutor");
}

} // namespace
