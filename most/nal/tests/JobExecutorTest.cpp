// The NAL's job executor: order, waits for answers, retries, steps and
// cancellation, with jobs that record what is done to them.
#include <most/GJobExecutor.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Drives the job executor by hand and compares the log its jobs write with the expected order of
// execute, cancel and destroy. The owner only counts triggers and notes retry times; nothing runs
// until a test calls run, and no timer expires until a test says so. Jobs are scripted through
// their answers, readiness and step count, and are handed to the executor, which destroys them. A
// job pointer is therefore valid only until its job has been destroyed.
struct ExecutorOwner : IGJobExecutorOwner
{
    int triggers = 0;
    std::vector<tZyUInt32> retryTimers;
    void onJobExecutorTrigger() override { ++triggers; }
    void onJobExecutorStartRetryTimer(tZyUInt32 t) override { retryTimers.push_back(t); }
};

// Holds the log by reference, so the log must outlive the job, including one that is destroyed
// only with its executor.
struct RecordingJob : CGJobBase
{
    RecordingJob(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    std::vector<std::string>& log;
    std::string name;
    // What execute answers, in turn (then 1); 0 keeps the job waiting.
    std::vector<tZyUInt32> answers;
    tZyUInt32 ready = 1;
    int steps = 0; // further steps wanted

    tZyUInt32 execute(CGJobExecutor& executor) override
    {
        log.push_back("execute " + name);
        tZyUInt32 a = 1;
        if (!answers.empty())
        {
            a = answers.front();
            answers.erase(answers.begin());
        }
        // A waiting job needs to know its executor before it returns 0, since wake has to trigger
        // that executor later.
        if (a == 0)
            setWaitContext(&executor);
        return a;
    }
    void cancel() override
    {
        log.push_back("cancel " + name);
        CGJobBase::cancel();
    }
    // The log entry comes first because the job is gone after the delete. Jobs must be created
    // with new.
    void destroy() override
    {
        log.push_back("destroy " + name);
        delete this;
    }
    tZyUInt32 isReady() override { return ready; }
    // With steps at 2 the answers are 1, 1, 0, which makes three executions in all. The count ends
    // at -1, and further calls still answer 0.
    tZyUInt32 hasNextStep() override { return steps-- > 0 ? 1 : 0; }
    void setRetryTime(tZyUInt8 t) { mRetryTime = t; }
};

class JobExecutor : public ::testing::Test
{
protected:
    RecordingJob* job(const std::string& name) { return new RecordingJob(log, name); }
    void runAll()
    {
        // The limit of 20 runs makes a job that never finishes fail the log comparison instead of
        // hanging the test.
        for (int i = 0; i < 20 && executor.run(); ++i)
        {
        }
    }
    // Declared before the executor and so destroyed after it: jobs still held at the end write to
    // the log while the executor destroys them.
    std::vector<std::string> log;
    ExecutorOwner owner;
    CGJobExecutor executor{owner};
};

// Arrival order is kept in the sequence number, 1 to 4 here, which decides between jobs of equal
// priority. The numbers are read before runAll, which leaves the pointers dangling.
TEST_F(JobExecutor, HigherPrioritiesFirstEqualOnesInOrderOfArrival)
{
    RecordingJob* jobs[] = {job("5a"), job("9a"), job("5b"), job("9b")};
    executor.add(jobs[0], 5);
    executor.add(jobs[1], 9);
    executor.add(jobs[2], 5);
    executor.add(jobs[3], 9);
    EXPECT_EQ(4, owner.triggers);
    EXPECT_EQ(1u, jobs[0]->getSequence());
    EXPECT_EQ(4u, jobs[3]->getSequence());
    EXPECT_EQ(executor.getQueueID(), jobs[2]->getQueueID());
    ExecutorOwner other;
    CGJobExecutor second(other);
    EXPECT_EQ(executor.getQueueID() + 1, second.getQueueID()) << "one up per executor";
    runAll();
    EXPECT_EQ((std::vector<std::string>{"execute 9a", "destroy 9a", "execute 9b", "destroy 9b", "execute 5a",
                                        "destroy 5a", "execute 5b", "destroy 5b"}),
              log);
    EXPECT_EQ(0u, executor.run());
}

// A waiting job blocks the executor: "next" has the same priority and is ready, yet it does not
// start until "w" has been woken and is finished.
TEST_F(JobExecutor, AJobWaitingForItsAnswerRunsAgainOnlyWhenWoken)
{
    RecordingJob* j = job("w");
    j->answers = {0, 1};
    executor.add(j, 1);
    executor.add(job("next"), 1);
    EXPECT_EQ(1u, executor.run()) << "it waits; its answer wakes the executor";
    // Both adds have triggered already, so the wake is measured against this count.
    int triggers = owner.triggers;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u, executor.run());
    EXPECT_EQ((std::vector<std::string>{"execute w"}), log);
    EXPECT_TRUE(j->isWaiting());
    j->wake();
    EXPECT_EQ(triggers + 1, owner.triggers);
    EXPECT_FALSE(j->isWaiting());
    j->wake();
    EXPECT_EQ(triggers + 1, owner.triggers) << "woken once";
    runAll();
    EXPECT_EQ((std::vector<std::string>{"execute w", "execute w", "destroy w", "execute next", "destroy next"}), log);
}

// Readiness is asked before execute, so the log stays empty while the job is not ready. Runs
// during the wait start no second timer. Expiry only triggers the owner; it is the next run that
// asks again and, if need be, starts the timer anew.
TEST_F(JobExecutor, AJobNotReadyWaitsForTheRetryTimer)
{
    RecordingJob* j = job("r");
    j->ready = 0;
    j->setRetryTime(50);
    executor.add(j, 1);
    EXPECT_EQ(0u, executor.run());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0u, executor.run());
    EXPECT_EQ((std::vector<tZyUInt32>{50}), owner.retryTimers) << "started once";
    EXPECT_TRUE(log.empty());
    int triggers = owner.triggers;
    executor.onRetryTimerExpired();
    EXPECT_EQ(triggers + 1, owner.triggers);
    EXPECT_EQ(0u, executor.run()) << "still not ready: the timer again";
    EXPECT_EQ((std::vector<tZyUInt32>{50, 50}), owner.retryTimers);
    j->ready = 1;
    executor.onRetryTimerExpired();
    runAll();
    EXPECT_EQ((std::vector<std::string>{"execute r", "destroy r"}), log);
}

TEST_F(JobExecutor, AnotherStepRunsTheJobAgain)
{
    RecordingJob* j = job("s");
    j->steps = 2;
    executor.add(j, 1);
    EXPECT_EQ(1u, executor.run());
    EXPECT_EQ(1u, executor.run());
    EXPECT_EQ(0u, executor.run());
    EXPECT_EQ((std::vector<std::string>{"execute s", "execute s", "execute s", "destroy s"}), log);
}

// Queued jobs go first and without a cancel, as they never started. The running job is cancelled
// and then destroyed.
TEST_F(JobExecutor, CancelAllDuringAWaitDestroysEveryJob)
{
    RecordingJob* j = job("w");
    j->answers = {0};
    executor.add(j, 1);
    executor.add(job("q1"), 1);
    executor.add(job("q2"), 1);
    EXPECT_EQ(1u, executor.run());
    executor.cancelAll();
    EXPECT_EQ((std::vector<std::string>{"execute w", "destroy q1", "destroy q2", "cancel w", "destroy w"}), log);
    // A late answer finds no running job.
    EXPECT_EQ(nullptr, executor.getRunningJob());
    EXPECT_EQ(0u, executor.getQueuedCount());
    EXPECT_EQ(0u, executor.run());
    // A job that may not be cancelled is destroyed without its cancel.
    RecordingJob* k = job("k");
    k->answers = {0};
    k->setCancellable(false);
    executor.add(k, 1);
    executor.run();
    executor.cancelAll();
    EXPECT_EQ("destroy k", log.back());
    // The entry before the last is the "execute k" of the run above, which shows that no cancel
    // came between.
    EXPECT_NE("cancel k", log[log.size() - 2]);
}

// The second add changes neither priority nor sequence: the job keeps 3 and 1, not 7 and 2. It is
// also queued once only, as a second entry would lead to a second destroy of a deleted job.
TEST_F(JobExecutor, AddingAQueuedJobAgainOnlyTriggers)
{
    RecordingJob* j = job("a");
    executor.add(j, 3);
    executor.add(j, 7);
    EXPECT_EQ(2, owner.triggers);
    EXPECT_EQ(1u, executor.getQueuedCount());
    EXPECT_EQ(3u, j->getPriority());
    EXPECT_EQ(1u, j->getSequence());
    runAll();
    EXPECT_EQ((std::vector<std::string>{"execute a", "destroy a"}), log);
}

// The inner block ends the executor while the log is still there to be read. Unlike cancelAll, the
// destructor starts with the running job and does not cancel it, then destroys the queued one.
TEST(JobExecutorLifetime, TheExecutorDestroysItsRunningAndQueuedJobs)
{
    std::vector<std::string> log;
    ExecutorOwner owner;
    {
        CGJobExecutor executor(owner);
        auto* w = new RecordingJob(log, "w");
        w->answers = {0};
        executor.add(w, 1);
        executor.add(new RecordingJob(log, "q"), 1);
        executor.run();
    }
    EXPECT_EQ((std::vector<std::string>{"execute w", "destroy w", "destroy q"}), log);
}

} // namespace
