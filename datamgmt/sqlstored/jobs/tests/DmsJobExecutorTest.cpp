#include "JobTestSupport.hpp"

#include <sqlstored/DmsJobExecutor.hpp>

#include <atomic>
#include <memory>

using fwtest::waitUntil;

namespace
{
// Runs until told to stop, then ends with the step after; ended is set
// just before execute says so.
class CStoppableJob : public CZyJob
{
public:
    CStoppableJob(std::atomic<bool>& running, std::atomic<bool>& stop, std::atomic<bool>& ended)
        : mRunning(running), mStop(stop), mEnded(ended)
    {
    }
    bool execute(int&) override
    {
        mRunning = true;
        if (!mStop.load())
        {
            sched_yield();
            return false;
        }
        mEnded = true;
        return true;
    }

private:
    std::atomic<bool>& mRunning;
    std::atomic<bool>& mStop;
    std::atomic<bool>& mEnded;
};
} // namespace

// A job that ends as soon as it is asked to cancel, and that its worker has
// finished before the cancel is through, still counts as cancelled; one the
// executor no longer holds does not, and is not touched.
TEST_F(SqlJobFixture, ACancelThatEndsTheJobAtOnceCountsAsCancelled)
{
    std::unique_ptr<CDmsJobExecutor> dms;
    inService(
        [&]
        {
            executor.reset();
            dms.reset(new CDmsJobExecutor("DmsSqlCommandWorkerThread_Dms"));
        });
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    CZyJobID id;
    inService([&] { id = dms->execute(new CStoppableJob(running, stop, ended), 10); });
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    bool waited = false;
    bool const cancelled = dms->cancelLiveJob(id,
                                              [&]
                                              {
                                                  stop = true;
                                                  waited = waitUntil([&] { return ended.load(); });
                                              });
    EXPECT_TRUE(waited);
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(waitUntil([&] { return dms->isCompleted(id); }));
    bool touched = false;
    EXPECT_FALSE(dms->cancelLiveJob(id, [&] { touched = true; }));
    EXPECT_FALSE(touched);
    inService([&] { dms.reset(); });
}
