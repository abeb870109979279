// The job base: progress, finish, the dummy object, the executor's calls.
#include "SwdlJobsTestSupport.hpp"
#include "TestJobs.hpp"

#include <swdl_common/ZySWDLEvents.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <atomic>
#include <memory>

namespace
{
using swdljobs::CRecordingObject;
using swdljobs::CTestJob;
using swdljobs::JobsTest;

void nothing(CTestJob&) {}

class JobBase : public JobsTest
{
};

TEST_F(JobBase, ProgressInPercent)
{
    struct
    {
        tZyUInt32 total;
        std::vector<tZyUInt32> steps;
        std::vector<int> percents;
        tZyUInt32 current;
    } const cases[] = {
        {0, {1}, {100}, 0},
        {3, {1}, {34}, 1},
        {3, {1, 5}, {34, 100}, 3},
        {200, {1, 199}, {1, 100}, 200},
    };
    for (auto const& c : cases)
    {
        CRecordingObject object("progress");
        inService(
            [&]
            {
                CTestJob job(&object, nothing);
                job.setInitialProgress(c.total);
                for (tZyUInt32 s : c.steps)
                {
                    job.progress(s);
                }
                EXPECT_EQ(c.percents, object.percents()) << c.total;
                EXPECT_EQ(c.current, job.getCurrentProgress()) << c.total;
            });
    }
}

TEST_F(JobBase, FinishOnceSetsProgressAndTheResult)
{
    CRecordingObject object("once");
    object.setJobCount(2);
    inService(
        [&]
        {
            {
                CTestJob ok(&object, nothing);
                ok.setInitialProgress(10);
                ok.progress(2);
                ok.finish(0);
                EXPECT_EQ(10u, ok.getCurrentProgress());
                EXPECT_TRUE(ok.isFinished());
                EXPECT_FALSE(ok.isRunning());
            }
            CTestJob failed(&object, nothing);
            failed.setInitialProgress(10);
            failed.progress(2);
            failed.finish(0x3016);
            failed.finish(0);
            EXPECT_EQ(2u, failed.getCurrentProgress());
            EXPECT_EQ(0x3016u, failed.getErrorCode());
        });
    EXPECT_EQ(1, slog("CALLED FINISH MORE THAN ONCE"));
    // The trace and the system-log line.
    EXPECT_EQ(2, slog("finishes with error 3016h"));
    // Each destructor hands its code to the object.
    EXPECT_EQ((std::vector<int>{0, 0x3016}), object.results());
}

TEST_F(JobBase, AJobWithoutObjectWorksOnTheDummy)
{
    inService(
        []
        {
            CTestJob job(nullptr, nothing);
            IZySWDLBaseData* const dummy = job.getDataObject();
            ASSERT_NE(nullptr, dummy);
            EXPECT_EQ(CZySWDLJobBase::getDummyDataObject(), dummy);
            EXPECT_STREQ("dummy", dummy->getName().getBuffer());
            job.setInitialProgress(2);
            job.progress(1);
            job.finish(0);
        });
    EXPECT_EQ(1, slog("The TotalProgress of the Job dummy is ABSOLUT 2"));
    EXPECT_EQ(1, slog("finishes with OK"));
}

class CFinishedSeen : public IZySWDLJobFinishedEventConsumer
{
public:
    void processEvent(CZySWDLJobFinishedEvent const& e) override
    {
        thread.store(CZyThread::currentContextID());
        code.store(e.getData().errorCode);
        ++seen;
    }
    std::atomic<int> seen{0};
    std::atomic<unsigned> thread{0};
    std::atomic<tZyUInt32> code{0};
};

TEST_F(JobBase, AWorkerJobIsCalledAgainUntilItFinishes)
{
    CRecordingObject object("again");
    object.setJobCount(1);
    std::atomic<int> destroyed{0};
    std::atomic<tZyUInt64> firstStart{0};
    std::atomic<tZyUInt64> secondStart{0};
    std::unique_ptr<CFinishedSeen> consumer;
    std::unique_ptr<CZyJobExecutor> executor;
    inService(
        [&]
        {
            consumer.reset(new CFinishedSeen);
            CZySWDLJobFinishedEvent::addListener(*consumer);
            executor.reset(new CZyJobExecutor("SWDLJobWorkerThread0", true));
            executor->execute(new CTestJob(
                                  &object,
                                  [&](CTestJob& job)
                                  {
                                      if (job.calls == 1)
                                      {
                                          firstStart.store(job.getStartTime());
                                          return; // not finished: called again
                                      }
                                      secondStart.store(job.getStartTime());
                                      job.finish(0x3016);
                                  },
                                  true, &destroyed),
                              127);
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return consumer->seen.load() == 1 && destroyed.load() == 1; }));
    EXPECT_NE(0u, firstStart.load());
    EXPECT_EQ(firstStart.load(), secondStart.load());
    EXPECT_EQ(mService, consumer->thread.load());
    EXPECT_EQ(0x3016u, consumer->code.load());
    EXPECT_EQ(std::vector<int>{0x3016}, object.results());
    EXPECT_EQ(2, slog("[SWDL JobBase] Job finished:")); // FALSE, then TRUE
    EXPECT_EQ(1, slog("[SWDL JobBase] Job finished:FALSE"));
    inService(
        [&]
        {
            executor.reset();
            consumer.reset();
        });
}
} // namespace
