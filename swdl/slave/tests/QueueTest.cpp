// The update handler and its queues on framework threads; thread names are
// read inside the jobs.
#include "SwdlJobsTestSupport.hpp"
#include "TestJobs.hpp"

#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLKeys.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using swdljobs::CRecordingObject;
using swdljobs::CTestJob;
using swdljobs::JobsTest;

// Holds the jobs that wait on it until opened.
class CGate
{
public:
    void open()
    {
        // The flag stays set once open, so a job that reaches wait() after this call passes at
        // once; nothing closes a gate again.
        std::lock_guard<std::mutex> const guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mLock);
        // The predicate covers both a gate opened before the wait began and a spurious wake-up.
        mChanged.wait(lock, [this] { return mOpen; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = false;
};

// What the jobs saw: per label its thread and the order of starts and ends.
class CLog
{
public:
    // The thread is stored under the whole event text, so "start a1" is the key that thread("a1")
    // looks up. End events pass no thread and leave the map alone.
    void add(std::string const& event, std::string const& thread = "")
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mEvents.push_back(event);
        if (!thread.empty())
        {
            mThreads[event] = thread;
        }
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mEvents;
    }
    std::string thread(std::string const& label)
    {
        std::lock_guard<std::mutex> const guard(mLock);
        // For a label that never started, operator[] inserts and returns an empty string, so a
        // comparison with a thread name fails cleanly.
        return mThreads["start " + label];
    }
    // Gives the position of the first match, or -1 when the event is absent. It searches the copy
    // from events(), which takes mLock itself; holding the non-recursive mutex here as well would
    // deadlock.
    int indexOf(std::string const& event)
    {
        std::vector<std::string> const e = events();
        for (size_t i = 0; i < e.size(); ++i)
        {
            if (e[i] == event)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mEvents;
    std::map<std::string, std::string> mThreads;
};

// Fixture that owns the handler, the objects, the gates and the log. Jobs are counted on
// destruction, so a test can tell "has run" from "has been deleted".
class Queues : public JobsTest
{
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        // The base set-up must come first, because it starts the service thread in which the
        // handler is built.
        inService([this] { mHandler.reset(new CZySWDLUpdateHandler(nullptr)); });
    }
    void TearDown() override
    {
        // After a failed assertion a job may still stand at its gate. Opening all gates first lets
        // its thread finish, so that the tear-down is not left with a blocked job.
        for (auto& g : mGates)
        {
            g.second.open();
        }
        inService(
            [this]
            {
                mHandler.reset();
                // The error flag outlives the handler, so it is cleared here to keep one test's
                // failure out of the next.
                CZySWDLUpdateHandler::resetErrorMode();
            });
        // Jobs hold plain pointers to these objects, so the objects go only after the handler.
        mObjects.clear();
        JobsTest::TearDown();
    }
    // An object with the given parameters and job count 1.
    CRecordingObject* object(std::string const& name, std::vector<std::pair<char const*, std::string>> params)
    {
        // The fixture keeps ownership and the returned pointer stays valid until TearDown: a
        // growing vector moves the unique_ptrs, not the objects.
        mObjects.emplace_back(new CRecordingObject(name.c_str()));
        TZyVector<SGSwdl::KeyValue> kv;
        for (auto const& p : params)
        {
            kv.push_back(SGSwdl::KeyValue(p.first, p.second.c_str()));
        }
        mObjects.back()->setParameters(kv);
        mObjects.back()->setJobCount(1);
        return mObjects.back().get();
    }
    // Posts a job of the label on the object from the service thread; it
    // waits for its gate (when it has one) and ends with code.
    void post(IZySWDLBaseData* o, std::string const& label, tZyUInt32 code = 0, bool worker = true)
    {
        // The gate is looked up when the job is posted, so a test must create its entry in mGates
        // before calling post(). Using count() first avoids inserting a closed gate that nobody
        // would open.
        CGate* const gate = mGates.count(label) != 0 ? &mGates[label] : nullptr;
        CTestJob* const job = new CTestJob(
            o,
            [this, label, code, gate](CTestJob& j)
            {
                // Logged before the gate, so a test can wait for "start x" and know that the job
                // is running and held.
                mLog.add("start " + label, j.thread);
                if (gate != nullptr)
                {
                    gate->wait();
                }
                // Logged before finish(), so a seen "end x" does not mean that the job is deleted
                // yet; destroyed() waits for that.
                mLog.add("end " + label);
                j.finish(code);
            },
            worker, &mDestroyed);
        inService([job] { CZySWDLJobAddedEvent::create(job)->send(); });
    }
    // The handler's state belongs to the service thread.
    bool errorMode()
    {
        bool on = false;
        inService([&on] { on = CZySWDLUpdateHandler::isInErrorMode(); });
        return on;
    }
    // Every job posted so far has reached its queue.
    void flush()
    {
        inService([] {});
    }
    bool ended(std::string const& label)
    {
        return fwtest::waitUntil([this, label] { return mLog.indexOf("end " + label) >= 0; });
    }
    // n is the total since the test began, not since the last call, and it must match exactly: a
    // count already past n never satisfies the wait.
    bool destroyed(int n)
    {
        return fwtest::waitUntil([this, n] { return mDestroyed.load() == n; });
    }

    std::unique_ptr<CZySWDLUpdateHandler> mHandler;
    std::vector<std::unique_ptr<CRecordingObject>> mObjects;
    // Jobs keep pointers to these gates; a std::map leaves its elements in place when others are
    // added.
    std::map<std::string, CGate> mGates;
    CLog mLog;
    // Atomic because jobs raise it from their destructors while the test thread polls it.
    std::atomic<int> mDestroyed{0};
};

TEST_F(Queues, OneQueueRunsInTurnAndQueuesRunBesideEachOther)
{
    // Naming the entry is enough to create a closed gate, which holds a1 once it runs.
    mGates["a1"];
    post(object("a1", {{"QueueId", "A"}}), "a1");
    post(object("a2", {{"QueueId", "A"}}), "a2");
    post(object("b", {{"QueueId", "B"}}), "b");
    // b ends while a1 still waits: the queues run beside each other.
    ASSERT_TRUE(ended("b"));
    EXPECT_EQ(-1, mLog.indexOf("start a2"));
    mGates["a1"].open();
    ASSERT_TRUE(ended("a2"));
    ASSERT_TRUE(destroyed(3));
    EXPECT_LT(mLog.indexOf("end a1"), mLog.indexOf("start a2"));
    // Named queues take numbered threads in the order their ids first appear: A gets 1, B gets 2.
    // Number 0 belongs to the default queue.
    EXPECT_EQ("SWDLJobWorkerThread1", mLog.thread("a1"));
    EXPECT_EQ("SWDLJobWorkerThread1", mLog.thread("a2"));
    EXPECT_EQ("SWDLJobWorkerThread2", mLog.thread("b"));
    // Of the two jobs with id A, the first creates the queue and the second finds it.
    EXPECT_EQ(1, slog("create new queue for id A"));
    EXPECT_EQ(1, slog("found existing queue for id A"));
}

TEST_F(Queues, FileCopyAndDefaultQueues)
{
    post(object("fil", {{"Tag", "FIL"}}), "fil");
    // A QueueId wins over the FIL tag: this job goes to a numbered queue, while the same tag
    // without an id goes to the file copy thread.
    post(object("filq", {{"Tag", "FIL"}, {"QueueId", "Q"}}), "filq");
    post(object("plain", {{"Tag", "IOC"}}), "plain");
    ASSERT_TRUE(destroyed(3));
    EXPECT_EQ("SWDLFileCopyJobWorkerThread", mLog.thread("fil"));
    EXPECT_EQ("SWDLJobWorkerThread1", mLog.thread("filq"));
    EXPECT_EQ("SWDLJobWorkerThread0", mLog.thread("plain"));
}

TEST_F(Queues, AServiceThreadJobRunsInTheServiceThread)
{
    // The last argument makes startInWorkerThread() return false, so no worker queue is involved.
    post(object("svc", {}), "svc", 0, false);
    ASSERT_TRUE(destroyed(1));
    EXPECT_EQ("EvA", mLog.thread("svc"));
    EXPECT_EQ(1, slog("in ServiceThread context"));
}

TEST_F(Queues, AFailureEmptiesEveryQueueAndTheDeletedJobsReportIt)
{
    // Two gates hold the running jobs of two queues, a1 in A and f in the default queue, so that
    // a2, p1 and p2 are still pending when f fails.
    mGates["a1"];
    mGates["f"];
    CRecordingObject* const a2 = object("a2", {{"QueueId", "A"}});
    CRecordingObject* const p1 = object("p1", {});
    CRecordingObject* const p2 = object("p2", {});
    post(object("a1", {{"QueueId", "A"}}), "a1");
    post(a2, "a2");
    post(object("f", {}), "f", 0x3016);
    post(p1, "p1");
    post(p2, "p2");
    // All jobs must be queued before f fails. One arriving later would be deleted by the error
    // mode instead and add to the "we ARE in ErrorMode" count checked below.
    flush();
    // Four deletions follow: f itself and the three pending jobs. a1 still stands at its gate and
    // is not counted yet.
    mGates["f"].open();
    // a2, p1 and p2 are deleted unrun with the failing code.
    ASSERT_TRUE(destroyed(4));
    EXPECT_TRUE(errorMode());
    EXPECT_EQ(std::vector<int>{0x3016}, a2->results());
    EXPECT_EQ(std::vector<int>{0x3016}, p1->results());
    EXPECT_EQ(std::vector<int>{0x3016}, p2->results());
    EXPECT_EQ(1, slog("ERROR 3016h detected - resetting all the queues"));

    // In error mode a new job is deleted on arrival with that code.
    CRecordingObject* const late = object("late", {});
    post(late, "late");
    ASSERT_TRUE(destroyed(5));
    EXPECT_EQ(std::vector<int>{0x3016}, late->results());
    EXPECT_EQ(1, slog("we ARE in ErrorMode"));

    // The running job of another queue runs to its end.
    mGates["a1"].open();
    ASSERT_TRUE(destroyed(6));
    EXPECT_GE(mLog.indexOf("end a1"), 0);
    for (char const* unrun : {"start a2", "start p1", "start p2", "start late"})
    {
        EXPECT_EQ(-1, mLog.indexOf(unrun)) << unrun;
    }

    inService([] { CZySWDLUpdateHandler::resetErrorMode(); });
    EXPECT_FALSE(errorMode());
    // With the flag cleared, jobs run again; this is the seventh job of the test to be deleted.
    post(object("after", {}), "after");
    ASSERT_TRUE(ended("after"));
    ASSERT_TRUE(destroyed(7));
}

TEST_F(Queues, ResetErrorModeDeletesPendingJobsWithCodeZero)
{
    mGates["run"];
    CRecordingObject* const pending = object("pending", {});
    post(object("run", {}), "run");
    post(pending, "pending");
    // The first job must have started before the reset, or it would be pending too and be deleted
    // with the other.
    ASSERT_TRUE(fwtest::waitUntil([this] { return mLog.indexOf("start run") >= 0; }));
    inService([] { CZySWDLUpdateHandler::resetErrorMode(); });
    ASSERT_TRUE(destroyed(1));
    EXPECT_EQ(std::vector<int>{0}, pending->results());
    mGates["run"].open();
    ASSERT_TRUE(destroyed(2));
    EXPECT_EQ(-1, mLog.indexOf("start pending"));
}

TEST_F(Queues, ResetErrorModeWithoutAHandlerOnlyClearsTheFlag)
{
    post(object("f", {}), "f", 0x3016);
    ASSERT_TRUE(destroyed(1));
    inService([this] { mHandler.reset(); });
    // The error mode survives the handler's destruction, so it is not kept in the handler object.
    EXPECT_TRUE(errorMode());
    inService([] { CZySWDLUpdateHandler::resetErrorMode(); });
    EXPECT_FALSE(errorMode());
}

TEST_F(Queues, AFinishedEventOfAnotherJobChangesNothing)
{
    mGates["run"];
    post(object("run", {}), "run");
    post(object("next", {}), "next");
    ASSERT_TRUE(fwtest::waitUntil([this] { return mLog.indexOf("start run") >= 0; }));
    CRecordingObject stranger("stranger");
    inService(
        [&stranger]
        {
            // Never given to a queue; its event names an error code.
            CTestJob* const other = new CTestJob(&stranger, [](CTestJob&) {});
            CZySWDLJobFinishedEvent::create(CZySWDLJobFinishedEventData{other, 0x3016})->send();
            CZySWDLJobFinishedEvent::create(CZySWDLJobFinishedEventData{nullptr, 0x3016})->send();
            delete other;
        });
    inService([] {}); // the events above are dispatched before this
    EXPECT_FALSE(errorMode());
    // Had either event been taken for the end of the running job, "next" would have been started
    // or deleted with the error code.
    EXPECT_EQ(-1, mLog.indexOf("start next"));
    mGates["run"].open();
    ASSERT_TRUE(ended("next"));
    ASSERT_TRUE(destroyed(2));
}

TEST_F(Queues, FifteenQueueIdsGiveFourteenQueuesAndTheFallback)
{
    // Ids q0 to q13 take threads 1 to 14, which uses up the numbered ones; q14 finds none left and
    // runs in thread 0.
    for (int i = 0; i < 15; ++i)
    {
        std::string const id = "q" + std::to_string(i);
        post(object(id, {{"QueueId", id}}), id);
    }
    ASSERT_TRUE(destroyed(15));
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ("SWDLJobWorkerThread" + std::to_string(i + 1), mLog.thread("q" + std::to_string(i))) << i;
    }
    EXPECT_EQ("SWDLJobWorkerThread0", mLog.thread("q14"));
    EXPECT_EQ(14, slog("create new queue for id"));
    EXPECT_EQ(1, slog("[SWDL_CORE] UpdateHandler -- execute Job in default queue"));

    // A new handler starts its names again.
    inService([this] { mHandler.reset(new CZySWDLUpdateHandler(nullptr)); });
    post(object("again", {{"QueueId", "q0"}}), "again");
    ASSERT_TRUE(destroyed(16));
    // The same id q0 gets thread 1 again, so neither the numbering nor the used-up queues carry
    // over to the new handler.
    EXPECT_EQ("SWDLJobWorkerThread1", mLog.thread("again"));
}
class QueuesWithoutAThread : public Queues
{
protected:
    // Set in the constructor because gtest calls SetUp() afterwards, and that is where the thread
    // table is built without this row.
    QueuesWithoutAThread() { mMissingRow = "SWDLJobWorkerThread1"; }
};

TEST_F(QueuesWithoutAThread, AJobWithoutAnExecutorThreadFails)
{
    // The first named queue would use thread 1, the one missing here, so the job is deleted unrun
    // with 0x120E and the handler enters error mode.
    CRecordingObject* const o = object("nothread", {{"QueueId", "A"}});
    post(o, "nothread");
    ASSERT_TRUE(destroyed(1));
    EXPECT_EQ(std::vector<int>{0x120E}, o->results());
    EXPECT_EQ(-1, mLog.indexOf("start nothread"));
    EXPECT_TRUE(errorMode());
    EXPECT_EQ(1, slog("no executor thread for job"));
}
} // namespace
