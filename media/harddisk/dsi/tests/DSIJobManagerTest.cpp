// The pool of request jobs: sixty at most, refusals when exhausted or
// terminating, the usage figures, and no job handed out twice.
#include <hddmgr_core/DSIJob.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace
{

using NHDDMgrDSI::CDSIJob;
using NHDDMgrDSI::CDSIJobManager;

class JobPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        CDSIJobManager::resetForTests();
    }
    void TearDown() override
    {
        CDSIJobManager::resetForTests();
        HMCommon::setVerbosity(1);
    }
    plat::test::World world;
};

TEST_F(JobPool, SixtyJobsThenRefusalsUntilOneIsReleased)
{
    std::vector<CDSIJob*> jobs;
    for (int i = 0; i < CDSIJobManager::JOB_CNT; ++i)
    {
        CDSIJob* j = CDSIJobManager::createJob(0, 5, i % 3, 100 + i);
        ASSERT_NE(j, nullptr) << i;
        EXPECT_EQ(j->inUse, 1);
        EXPECT_EQ(j->requestId, 5);
        EXPECT_EQ(j->priority, i % 3);
        EXPECT_EQ(j->sessionHandle, 100 + i);
        EXPECT_EQ(j->param1, 0u);
        jobs.push_back(j);
    }
    EXPECT_EQ(std::set<CDSIJob*>(jobs.begin(), jobs.end()).size(), jobs.size());
    EXPECT_EQ(CDSIJobManager::createJob(2, 16, 1, 7), nullptr);
    EXPECT_EQ(hddmgr_test::logCount(world, "DSI job queue is full!"), 1);
    jobs[10]->param2 = 99;
    CDSIJobManager::releaseJob(jobs[10]);
    CDSIJob* again = CDSIJobManager::createJob(1, 7, 0, 8);
    ASSERT_EQ(again, jobs[10]);
    EXPECT_EQ(again->param2, 0u); // nothing left of the earlier request
    EXPECT_EQ(again->interfaceId, 1);
    int32_t busy = 0, peak = 0;
    for (int i = 0; i < 20; ++i)
        CDSIJobManager::releaseJob(jobs[size_t(20 + i)]);
    CDSIJobManager::getUsageStatistics(busy, peak);
    EXPECT_EQ(busy, 40);
    EXPECT_EQ(peak, 60);
    EXPECT_EQ(hddmgr_test::logCount(world, "releaseJob : gsDSIQueryBusyCnt=40"), 1);
}

TEST_F(JobPool, NoJobDuringTermination)
{
    CDSIJobManager::reportTermination();
    EXPECT_EQ(CDSIJobManager::createJob(0, 3, 0, 1), nullptr);
    EXPECT_EQ(hddmgr_test::logCount(world, "Unable to service <0, 3> client request during HddMgr termination"), 1);
    int32_t busy = -1, peak = -1;
    CDSIJobManager::getUsageStatistics(busy, peak);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(peak, 0);
}

TEST_F(JobPool, ConcurrentTakersNeverShareAJob)
{
    const int kThreads = 4;
    const int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<int> clashes(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t, &clashes]
            {
                for (int r = 0; r < kRounds; ++r)
                {
                    CDSIJob* j = CDSIJobManager::createJob(0, 1, 0, t);
                    if (!j)
                        continue;
                    if (j->sessionHandle != t)
                        ++clashes[size_t(t)];
                    j->param1 = std::uintptr_t(t);
                    if (j->param1 != std::uintptr_t(t))
                        ++clashes[size_t(t)];
                    CDSIJobManager::releaseJob(j);
                }
            });
    for (std::thread& th : threads)
        th.join();
    for (int c : clashes)
        EXPECT_EQ(c, 0);
    int32_t busy = -1, peak = -1;
    CDSIJobManager::getUsageStatistics(busy, peak);
    EXPECT_EQ(busy, 0);
    EXPECT_LE(peak, kThreads);
}

TEST_F(JobPool, ReleasingAJobOfNoPoolIsFatal)
{
    EXPECT_EXIT(
        {
            CDSIJob stray;
            CDSIJobManager::releaseJob(&stray);
        },
        ::testing::ExitedWithCode(255), "");
}

} // namespace
