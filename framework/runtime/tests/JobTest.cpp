/*
 * Tests job IDs and queues, the runner that executes jobs in the calling thread, and the executor
 * that runs them in a thread of its own. Test jobs write their steps, cancels and destructions to
 * a locked log, and the tests wait for an entry to know how far a job has come. A gate semaphore
 * holds a job inside its step, so that others can be queued, cancelled or stopped at a known
 * moment. The fixture brings up the framework with a watched thread row "Jobs", which the
 * executors name.
 */
#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyJobExecutor.hpp>
#include <runtime/ZyJobRunner.hpp>

#include <corekit/ZySemaphoreAccess.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fwtest::FrameworkTest;
using fwtest::SThreadRow;
using fwtest::waitUntil;

// Sets the spin time and returns the previous one, which the spinning test uses to restore it.
extern "C" int plat__spin_us(int us);

namespace
{
// What the jobs of one test did, in order.
struct SLog
{
    // Jobs write from the executor's thread while the test reads from its own.
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string const& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so callers can walk the entries without holding the lock.
        return entries;
    }
    // Counts whole entries only: "step p5" does not match "step p5a".
    std::size_t count(std::string const& entry)
    {
        std::size_t n = 0;
        for (std::string const& e : get())
        {
            n += e == entry ? 1 : 0;
        }
        return n;
    }
};

// Steps: waits for its gate when it has one, finishes after `steps`
// steps or, while `untilCancelled`, once cancelled.
class CTestJob : public CZyJob
{
public:
    CTestJob(SLog& log, std::string name, ZyOSTypes::SEMHANDLE* gate = nullptr, int steps = 1)
        : mLog(log), mName(std::move(name)), mpGate(gate), mSteps(steps)
    {
    }
    // The last entry a job writes. Tests wait for it to know that the executor is done with the
    // job.
    ~CTestJob() override { mLog.add("destroyed " + mName); }
    void cancel() override
    {
        mLog.add("cancel " + mName);
        // The base class keeps the state that isCancelled() reports. Without this call a job with
        // `untilCancelled` would never finish.
        CZyJob::cancel();
    }
    bool execute(int&) override
    {
        // Logged before the wait at the gate: once a test sees this entry, the job is inside its
        // step and stays there until the gate opens.
        mLog.add("step " + mName);
        CZyThread* const thread = CZyThread::getCurrentThread();
        mSequences.push_back(thread != nullptr ? thread->getWatchdog().getSequence() : 0u);
        if (mpGate != nullptr)
        {
            ZySemaphoreAccess::lock(*mpGate, -1);
            // Only the first step waits. Later steps of the same job run straight through.
            mpGate = nullptr;
        }
        if (untilCancelled)
        {
            return isCancelled();
        }
        // True means finished. With two steps the first call leaves 1 and returns false, the
        // second leaves 0 and returns true.
        return --mSteps <= 0;
    }
    bool untilCancelled = false;

    std::vector<std::uint32_t> mSequences; // watchdog measurement at each step

private:
    SLog& mLog;
    std::string mName;
    ZyOSTypes::SEMHANDLE* mpGate;
    int mSteps;
};

// Declares a log and a gate that outlive the executors and runners, since those are locals of the
// test bodies.
class JobTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        // Has to be set before bringUp(), which starts the framework with these settings.
        watchdogSetup().enabled = true;
        std::vector<SThreadRow> rows = defaultRows();
        ZyOSTypes::SZyThreadParam watched = fwtest::defaultParam();
        watched.watchdogLimit = 60000;
        // The executors find this row by its name, and their thread then runs under context ID 30.
        rows.push_back({"Jobs", 30, watched, ""});
        bringUp(rows);
        // Starts closed: a job that was given the gate waits until the test unlocks it.
        ZySemaphoreAccess::create(mGate, 0, 1, false);
    }
    void TearDown() override
    {
        // The framework goes down first, so that none of its threads can still be using the gate
        // when it is destroyed.
        bringDown();
        ZySemaphoreAccess::destroy(mGate);
    }
    ZyOSTypes::SEMHANDLE mGate;
    SLog mLog;
};
} // namespace

TEST(JobIDTest, CompareOrdersByQueueThenSerial)
{
    struct
    {
        CZyJobID a;
        CZyJobID b;
        // The sign is the reverse of strcmp(): -1 means that a is the larger one. The queue
        // decides first, so 2.1 against 1.9 gives -1 despite the smaller serial. Serials compare
        // as unsigned, so 0xFFFFFFFF is larger than 1. The pair 0, 0 equals the invalid ID.
        int result;
    } const cases[] = {
        {CZyJobID(0, 0), CZyJobID::invalid, 0},         {CZyJobID(1, 5), CZyJobID(1, 5), 0},
        {CZyJobID(2, 1), CZyJobID(1, 9), -1},           {CZyJobID(1, 9), CZyJobID(2, 1), 1},
        {CZyJobID(1, 0xFFFFFFFFu), CZyJobID(1, 1), -1}, {CZyJobID(1, 1), CZyJobID(1, 2), 1},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.result, CZyJobID::compare(c.a, c.b)) << c.a.getQueueId() << "." << c.a.getSerial();
    }
}

TEST(JobQueueTest, SerialWrapSkipsZero)
{
    SLog log;
    CZyJobQueue queue;
    // The next serial is 0xFFFFFFFF, and the one after it would wrap to 0. Zero is skipped because
    // a job 0 in queue 0 would have the invalid ID.
    queue.setSerialForTest(0xFFFFFFFEu);
    EXPECT_EQ(0xFFFFFFFFu, queue.insert(new CTestJob(log, "a"), 1).getSerial());
    CZyJobID const wrapped = queue.insert(new CTestJob(log, "b"), 1);
    EXPECT_EQ(1u, wrapped.getSerial());
    EXPECT_NE(CZyJobID::invalid, wrapped);
    EXPECT_TRUE(queue.contains(wrapped));
}

TEST(JobQueueTest, NullAndAlreadyQueuedJobsAreRefused)
{
    SLog log;
    CZyJobQueue queue;
    CZyJobQueue other;
    CTestJob* const job = new CTestJob(log, "a");
    EXPECT_EQ(CZyJobID::invalid, queue.insert(nullptr, 1));
    CZyJobID const id = queue.insert(job, 7);
    // A job can be in one queue at a time. Both refusals must leave it as it was: still in the
    // first queue, still with priority 7.
    EXPECT_EQ(CZyJobID::invalid, other.insert(job, 1));
    EXPECT_EQ(CZyJobID::invalid, queue.insert(job, 1));
    EXPECT_EQ(&queue, job->getQueue());
    EXPECT_EQ(7u, job->getPriority());
    EXPECT_EQ(nullptr, other.remove(id));
    // remove() hands the job back without destroying it, so the test owns it again and has to
    // destroy it itself.
    EXPECT_EQ(job, queue.remove(id));
    EXPECT_EQ(nullptr, job->getQueue());
    job->destroy();
}

TEST_F(JobTest, FirstQueueOfAProcessHasIdZeroAndGivesItsFirstJobSerialOne)
{
    // Runs in a fresh process, because earlier tests in this one may already have used up queue ID
    // 0.
    std::unique_ptr<plat::test::Process> p =
        world().spawn("local", {plat::test::World::binary("fw_runtime_firstqueue")});
    std::string line;
    ASSERT_TRUE(p->expect("queue ", &line));
    EXPECT_EQ("queue 0 job 0 1", line);
    EXPECT_EQ(0, p->wait());
}

TEST_F(JobTest, JobsRunByPriorityAndInInsertionOrderAmongEquals)
{
    CZyJobExecutor executor("Jobs");
    ASSERT_EQ(CZyJobExecutor::STARTED, executor.getStartState());
    // Keeps the executor's thread occupied, so that all five jobs below are queued before it
    // chooses among them.
    executor.execute(new CTestJob(mLog, "busy", &mGate), 9);
    ASSERT_TRUE(waitUntil([&] { return mLog.count("step busy") == 1; }));
    int const priorities[] = {1, 5, 5, 3, 5};
    char const* const names[] = {"p1", "p5a", "p5b", "p3", "p5c"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NE(CZyJobID::invalid,
                  executor.execute(new CTestJob(mLog, names[i]), static_cast<unsigned char>(priorities[i])));
    }
    ZySemaphoreAccess::unlock(mGate);
    // p1 has the lowest priority and runs last, so its end means that all the others have run.
    ASSERT_TRUE(waitUntil([&] { return mLog.count("destroyed p1") == 1; }));
    std::vector<std::string> steps;
    for (std::string const& e : mLog.get())
    {
        if (e.compare(0, 5, "step ") == 0)
        {
            steps.push_back(e.substr(5));
        }
    }
    // The larger number goes first: the three jobs of priority 5 in the order they were handed in,
    // then 3, then 1.
    EXPECT_EQ((std::vector<std::string>{"busy", "p5a", "p5b", "p5c", "p3", "p1"}), steps);
}

TEST_F(JobTest, CancellingQueuedAndRunningJobs)
{
    CZyJobExecutor executor("Jobs");
    CTestJob* const running = new CTestJob(mLog, "running", &mGate);
    // Set before the hand-over, because from then on the executor's thread may be running the job.
    running->untilCancelled = true;
    CZyJobID const runningId = executor.execute(running, 5);
    ASSERT_TRUE(waitUntil([&] { return mLog.count("step running") == 1; }));
    CZyJobID const queuedId = executor.execute(new CTestJob(mLog, "queued"), 5);
    // A serial this queue has not given out. An ID that is not found counts as completed, whether
    // its job has finished or never existed, but it cannot be cancelled.
    CZyJobID const never(runningId.getQueueId(), 999);

    EXPECT_FALSE(executor.isCompleted(runningId));
    EXPECT_FALSE(executor.isCompleted(queuedId));
    EXPECT_TRUE(executor.isCompleted(never));
    EXPECT_TRUE(executor.isCompleted(CZyJobID::invalid));
    EXPECT_FALSE(executor.cancel(never));

    // Queued: destroyed at once, without its cancel().
    EXPECT_TRUE(executor.cancel(queuedId));
    EXPECT_EQ(1u, mLog.count("destroyed queued"));
    EXPECT_EQ(0u, mLog.count("cancel queued"));
    EXPECT_TRUE(executor.isCompleted(queuedId));

    // Running: asked once, and it goes on until its step says finished.
    EXPECT_TRUE(executor.cancel(runningId));
    // Still true, since the job is still there, but the job's own cancel() is not called a second
    // time.
    EXPECT_TRUE(executor.cancel(runningId));
    EXPECT_EQ(1u, mLog.count("cancel running"));
    EXPECT_EQ(0u, mLog.count("destroyed running"));
    EXPECT_FALSE(executor.isCompleted(runningId));
    // The step now returns isCancelled(), which is true, so the job finishes in the step it was
    // held in.
    ZySemaphoreAccess::unlock(mGate);
    ASSERT_TRUE(waitUntil([&] { return mLog.count("destroyed running") == 1; }));
    EXPECT_TRUE(executor.isCompleted(runningId));
    EXPECT_EQ(1u, mLog.count("cancel running"));
}

TEST_F(JobTest, StopRunsQueuedJobsAndALaterExecuteStartsANewThread)
{
    CZyJobExecutor executor("Jobs");
    executor.execute(new CTestJob(mLog, "first", &mGate), 5);
    ASSERT_TRUE(waitUntil([&] { return mLog.count("step first") == 1; }));
    executor.execute(new CTestJob(mLog, "second"), 5);
    executor.execute(new CTestJob(mLog, "third"), 5);
    ZySemaphoreAccess::unlock(mGate);
    // Returns only after the queued jobs have run and the thread has ended, so the checks below
    // need no waiting.
    EXPECT_TRUE(executor.stop());
    EXPECT_EQ(1u, mLog.count("destroyed second"));
    EXPECT_EQ(1u, mLog.count("destroyed third"));
    EXPECT_EQ(CZyThread::INVALID_CONTEXT_ID, executor.getThreadContextID());
    EXPECT_EQ(CZyJobExecutor::NOT_STARTED, executor.getStartState());

    // The stopped executor starts its thread again for this job, in the same row and so under the
    // same context ID.
    EXPECT_NE(CZyJobID::invalid, executor.execute(new CTestJob(mLog, "again"), 5));
    EXPECT_EQ(30, executor.getThreadContextID());
    ASSERT_TRUE(waitUntil([&] { return mLog.count("destroyed again") == 1; }));
}

TEST_F(JobTest, JobsHandedInFromSeveralThreadsAtOnceAllRun)
{
    // Wake-ups that meet one already pending are merged: none may be lost,
    // whichever moment of the executor's loop it meets.
    CZyJobExecutor executor("Jobs");
    constexpr int kThreads = 4;
    constexpr int kJobs = 300;
    std::vector<std::thread> handers;
    for (int t = 0; t < kThreads; ++t)
    {
        // The thread number is captured by value, because the loop changes it while the threads
        // run.
        handers.emplace_back(
            [&, t]
            {
                for (int j = 0; j < kJobs; ++j)
                {
                    executor.execute(new CTestJob(mLog, std::to_string(t)), 5);
                    // A short break at every eighth job varies the moments at which the wake-ups
                    // arrive.
                    if (j % 8 == 0)
                    {
                        std::this_thread::yield();
                    }
                }
            });
    }
    for (std::thread& hander : handers)
    {
        hander.join();
    }
    // Each job leaves two entries, its step and its destruction: 2 * 4 * 300 = 2400.
    ASSERT_TRUE(waitUntil([&] { return mLog.get().size() == 2u * kThreads * kJobs; }));
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(static_cast<std::size_t>(kJobs), mLog.count("step " + std::to_string(t)));
    }
}

TEST_F(JobTest, JobsHandedInOneAtATimeWhileTheRunnerSpinsAllRun)
{
    // With spinning on, each job comes while the runner spins for it, now
    // before, now after it has tried its semaphore: none may be missed.
    struct SSpinOn
    {
        // The destructor restores the old value even when an ASSERT leaves the test early.
        // Declared before the executor, so spinning stays on until that is gone.
        int const before = plat__spin_us(200);
        ~SSpinOn() { plat__spin_us(before); }
    } const spinOn;
    class CCountJob : public CZyJob
    {
    public:
        explicit CCountJob(std::atomic<int>& done) : mDone(done) {}
        bool execute(int&) override
        {
            mDone.fetch_add(1);
            return true;
        }

    private:
        std::atomic<int>& mDone;
    };
    // Also declared before the executor, whose jobs hold a reference to it.
    std::atomic<int> done{0};
    CZyJobExecutor executor("Jobs");
    constexpr int kJobs = 2000;
    for (int j = 0; j < kJobs; ++j)
    {
        executor.execute(new CCountJob(done), 5);
        // Limits the wait, so that a missed job fails the test instead of hanging it.
        auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.load() <= j && std::chrono::steady_clock::now() < bound)
        {
            std::this_thread::yield();
        }
        ASSERT_EQ(j + 1, done.load()) << "job " << j << " did not run";
        // Zero to seven yields between jobs shift the moment at which the next one meets the
        // runner.
        for (int k = 0; k < j % 8; ++k)
        {
            std::this_thread::yield();
        }
    }
}

TEST_F(JobTest, CancelAllDestroysQueuedJobsAndAsksTheRunningOne)
{
    CZyJobExecutor executor("Jobs");
    CTestJob* const running = new CTestJob(mLog, "running", &mGate);
    running->untilCancelled = true;
    executor.execute(running, 5);
    ASSERT_TRUE(waitUntil([&] { return mLog.count("step running") == 1; }));
    executor.execute(new CTestJob(mLog, "queued"), 5);
    // The queued job is destroyed without having run a step. The running one is only asked, and
    // remains until its step returns.
    executor.cancelAll();
    EXPECT_EQ(1u, mLog.count("destroyed queued"));
    EXPECT_EQ(0u, mLog.count("step queued"));
    EXPECT_EQ(1u, mLog.count("cancel running"));
    // The gate must open before stop(), which waits for the running job to finish.
    ZySemaphoreAccess::unlock(mGate);
    EXPECT_TRUE(executor.stop());
    EXPECT_EQ(1u, mLog.count("destroyed running"));
}

TEST_F(JobTest, AnExecutorWhoseThreadCannotStartDestroysTheJob)
{
    // No thread row has this name, so the start fails.
    CZyJobExecutor executor("NoSuchThread");
    EXPECT_EQ(CZyJobExecutor::START_FAILED, executor.getStartState());
    // The executor takes over the job even when it cannot run it: it destroys the job and returns
    // the invalid ID, so the caller must not delete it.
    EXPECT_EQ(CZyJobID::invalid, executor.execute(new CTestJob(mLog, "lost"), 5));
    EXPECT_EQ(1u, mLog.count("destroyed lost"));
    // Stopping without a thread succeeds and also clears the failed state.
    EXPECT_TRUE(executor.stop());
    EXPECT_EQ(CZyJobExecutor::NOT_STARTED, executor.getStartState());
}

TEST_F(JobTest, AnUnfinishedStepIsCalledAgainWithTheWatchdogResumedBeforeEach)
{
    CZyJobExecutor executor("Jobs");
    std::vector<std::uint32_t> sequences;
    std::atomic<bool> done{false};
    struct SCopy : CTestJob
    {
        SCopy(SLog& log, std::vector<std::uint32_t>& out, std::atomic<bool>& done)
            : CTestJob(log, "multi", nullptr, 4), mOut(out), mDone(done)
        {
        }
        // The recorded sequences go away with the job, so they are copied out here, while the base
        // part still exists.
        ~SCopy() override
        {
            mOut = mSequences;
            // Set after the copy: once the test sees the flag, the vector is complete and can be
            // read without a lock.
            mDone = true;
        }
        std::vector<std::uint32_t>& mOut;
        std::atomic<bool>& mDone;
    };
    executor.execute(new SCopy(mLog, sequences, done), 5);
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    ASSERT_EQ(4u, sequences.size());
    for (std::size_t i = 1; i < sequences.size(); ++i)
    {
        // The watchdog's sequence goes up by exactly one from step to step, for example 7, 8, 9,
        // 10 for the four steps.
        EXPECT_EQ(sequences[i - 1] + 1u, sequences[i]);
    }
}

TEST_F(JobTest, RunnerExecutesStepsInTheCallingThread)
{
    CZyJobRunner runner;
    EXPECT_FALSE(runner.hasJobs());
    EXPECT_FALSE(runner.executeNextJob());
    // Returns the previous ID. CURRENT_CONTEXT_ID is replaced by the caller's own, which is 0 in
    // the test's thread.
    EXPECT_EQ(CZyThread::INVALID_CONTEXT_ID, runner.setThreadContextID(CZyThread::CURRENT_CONTEXT_ID));
    EXPECT_EQ(0, runner.getThreadContextID());
    EXPECT_EQ(0, runner.setThreadContextID(CZyThread::INVALID_CONTEXT_ID));
    CZyJobID const two = runner.execute(new CTestJob(mLog, "two", nullptr, 2), 1);
    // Handed in second but with the higher priority, so it runs first.
    CZyJobID const one = runner.execute(new CTestJob(mLog, "one"), 2);
    EXPECT_TRUE(runner.hasJobs());
    // The result tells whether the job just run wants another step, not whether jobs are left: it
    // is false here although "two" is still waiting.
    EXPECT_FALSE(runner.executeNextJob()); // "one" finished in its first step
    EXPECT_TRUE(runner.isCompleted(one));
    EXPECT_TRUE(runner.executeNextJob()); // "two" wants another step
    EXPECT_FALSE(runner.isCompleted(two));
    EXPECT_TRUE(runner.hasJobs());
    EXPECT_FALSE(runner.executeNextJob());
    EXPECT_FALSE(runner.hasJobs());
    EXPECT_EQ((std::vector<std::string>{"step one", "destroyed one", "step two", "step two", "destroyed two"}),
              mLog.get());
    CZyJobID const queued = runner.execute(new CTestJob(mLog, "queued"), 1);
    EXPECT_TRUE(runner.cancel(queued));
    EXPECT_EQ(1u, mLog.count("destroyed queued"));
    // Left queued on purpose of the scope's end: the runner goes away with a job in its queue,
    // while the log, a fixture member, is still there.
    runner.execute(new CTestJob(mLog, "left"), 1);
}

TEST_F(JobTest, AJobsPauseEndsWhenItsExecutorStops)
{
    // Outside an executor's thread the pause is a plain sleep.
    EXPECT_TRUE(CZyJobExecutor::pause(1));
    class CPausingJob : public CZyJob
    {
    public:
        explicit CPausingJob(SLog& log) : mLog(log) {}
        bool execute(int&) override
        {
            mLog.add("pausing");
            // True means that the pause lasted its full time, false that the stop cut it short.
            bool const first = CZyJobExecutor::pause(60000);
            // Begins after the stop was requested, so it has to return false without waiting.
            bool const later = CZyJobExecutor::pause(60000);
            mLog.add(std::string("ended ") + (first ? "1" : "0") + (later ? "1" : "0"));
            return true;
        }

    private:
        SLog& mLog;
    };
    CZyJobExecutor executor("Jobs");
    executor.execute(new CPausingJob(mLog), 5);
    // The entry is written just before the pause, so the stop may arrive slightly ahead of it or
    // during it. Both have to end it.
    ASSERT_TRUE(waitUntil([&] { return mLog.count("pausing") == 1; }));
    // Both pauses end at the stop, the later one at once.
    EXPECT_TRUE(executor.stop());
    // stop() has waited for the job, so its final entry is already in the log.
    EXPECT_EQ(1u, mLog.count("ended 00"));
}
