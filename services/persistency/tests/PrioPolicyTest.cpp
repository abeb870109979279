/*
 * Checks how the command line options for job priorities affect the priority of the file I/O
 * worker. useCommandLine() installs a set of options and rebuilds the policy from them, so it has
 * to come before the first job of a test. priorityAfter() then queues a read or write job followed
 * by a probe, which reports the priority the job left behind.
 */
#include "PersFwKit.hpp"

#include <persistency/PersJobPrioPolicy.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <plat/neutrino.h>
#include <runtime/ZyJobExecutor.hpp>

#include <atomic>

namespace
{
// Notes the worker's priority when it runs.
class CPriorityProbe : public CZyJob
{
public:
    explicit CPriorityProbe(std::atomic<int>& out) : mOut(out) {}
    bool execute(int&) override
    {
        // Stays -1 if the query fails, and priorityAfter() takes -1 for "not run yet", so a failed
        // query ends as a timeout and not as a false priority.
        int priority = -1;
        plat_thread_get_priority(plat_thread_self(), &priority);
        mOut = priority;
        return true;
    }

private:
    std::atomic<int>& mOut;
};

// Takes the list by value because argv needs writable characters. Its pointers aim into args, so
// args must not change once they are taken.
void useCommandLine(std::vector<std::string> args)
{
    args.insert(args.begin(), "Persistency");
    std::vector<char*> argv;
    for (std::string& a : args)
    {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    ZyPrivate::refillCommandLine(static_cast<int>(args.size()), argv.data());
    // Has to follow the refill, as the new policy is meant to see the new options.
    CPersJobPrioPolicy::recreate();
}

class PrioPolicyTest : public PersFwTest
{
protected:
    void TearDown() override
    {
        // The base goes first: it joins the worker, so no job can still be using the policy when
        // it is replaced. The empty list keeps options from leaking into the next test.
        PersFwTest::TearDown();
        useCommandLine({});
    }
    void cleanup() override { none.release(); }

    // Runs a job of the kind, then a probe; the worker's priority after it.
    int priorityAfter(bool write)
    {
        std::atomic<int> seen{-1};
        inService(
            [&]
            {
                // Attached in the service thread on the first call, reused by later calls and
                // released there by cleanup().
                if (none.isEmpty())
                {
                    none.attach(new CIoHandlerNone(0));
                }
                CZyJobExecutor& worker = guardianHolder().ensureGuardian()->worker();
                // The cast gives both branches a common type; pointers to two different job
                // classes have none of their own.
                CZyJob* const job = write ? static_cast<CZyJob*>(new CIoHandlerNorWriteJob(none, 1, 0, false, false, 0))
                                          : new CIoHandlerNorReadJob(none, 1);
                worker.execute(job, sPersJobPriority);
                // Queued after the job and with the same priority, so that it sees what the job
                // left.
                worker.execute(new CPriorityProbe(seen), sPersJobPriority);
            });
        EXPECT_TRUE(fwtest::waitUntil([&] { return seen.load() != -1; }));
        return seen.load();
    }

    ZyTrackedRef none;
};
} // namespace

TEST_F(PrioPolicyTest, WithoutOptionsJobsLeaveTheWorkersPriority)
{
    useCommandLine({});
    EXPECT_EQ(sWorkerPriority, priorityAfter(true));
    EXPECT_EQ(sWorkerPriority, priorityAfter(false));
    EXPECT_FALSE(CPersJobPrioPolicy::instance().control().configured());
    EXPECT_FALSE(CPersJobPrioPolicy::instance().control().initialised());
}

TEST_F(PrioPolicyTest, WriteLevelIsSetForWritesAndTheRecordedLevelComesBackForReads)
{
    useCommandLine({"-pers-prio-write=0xA"});
    CThreadPrioCtl const& ctl = CPersJobPrioPolicy::instance().control();
    EXPECT_EQ(10, ctl.level(CPersJobPrioPolicy::WRITE));
    // The first job makes the policy record the worker's own 20 for the levels without an option,
    // so READ and OTHER are checked only after it.
    EXPECT_EQ(sWorkerPriority, priorityAfter(false));
    EXPECT_EQ(sWorkerPriority, ctl.level(CPersJobPrioPolicy::READ));
    EXPECT_EQ(sWorkerPriority, ctl.level(CPersJobPrioPolicy::OTHER));
    EXPECT_EQ(10, priorityAfter(true));
    // Means something only after the write above, which left the worker at 10: the read has to
    // bring it back to 20.
    EXPECT_EQ(sWorkerPriority, priorityAfter(false));
}

TEST_F(PrioPolicyTest, OptionWithoutArgumentIsReportedAndIgnored)
{
    useCommandLine({"-pers-prio-read"});
    EXPECT_FALSE(CPersJobPrioPolicy::instance().control().configured());
    // At least one, since the message may be logged more than once.
    EXPECT_GE(fwtest::countSlog(world(), "CPersJobPrioPolicy: option 'pers-prio-read': requires an argument!"), 1);
    EXPECT_EQ(sWorkerPriority, priorityAfter(true));
}
