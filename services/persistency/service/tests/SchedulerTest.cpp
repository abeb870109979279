// The scheduler's admission by resource masks and the process frame, in the
// framework's service thread.
#include <persistency/Scheduler.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Records its start, end and destruction; ends only when told.
class CTestProcess : public CProcess
{
public:
    // The service thread adds entries while the test thread polls them, so each method takes the
    // lock. get returns a copy, which lets the caller walk the entries without holding it.
    struct SLog
    {
        std::mutex lock;
        std::vector<std::string> events;
        void add(std::string e)
        {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(std::move(e));
        }
        void clear()
        {
            std::lock_guard<std::mutex> g(lock);
            events.clear();
        }
        std::vector<std::string> get()
        {
            std::lock_guard<std::mutex> g(lock);
            return events;
        }
    };

    // The log is kept by reference and written to even in the destructor, so it must outlive the
    // process.
    CTestProcess(SLog& log, std::string tag, std::uint32_t shared, std::uint32_t exclusive, std::uint32_t timeout = 0u)
        : CProcess(0x1u), mLog(log), mTag(std::move(tag))
    {
        setName(mTag.c_str());
        setMasks(shared, exclusive);
        setTimeout(timeout);
    }
    ~CTestProcess() override { mLog.add("delete " + mTag); }
    void doStart() override { mLog.add("start " + mTag); }
    void done(bool success) override
    {
        // Logged before the base call, since that call can lead to the deletion of the process and
        // so of mTag.
        mLog.add(std::string(success ? "done " : "failed ") + mTag);
        CProcess::done(success);
    }

private:
    SLog& mLog;
    std::string mTag;
};

class SchedulerTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows;
        rows.push_back({"Root", 0, fwtest::defaultParam(), ""});
        rows.push_back({"Persistency", 1, fwtest::defaultParam(), ""});
        bringUp(rows);
        service = startEventThread("Persistency");
        ASSERT_NE(32767, service);
        // The scheduler is created, used and destroyed in the service thread, so its list needs no
        // lock here.
        runIn(service, [this] { scheduler = std::make_unique<CScheduler>(); });
    }
    void TearDown() override
    {
        // log is declared after scheduler and would be destroyed before it. The reset here, while
        // the service thread still runs, keeps the scheduler from outliving the log.
        runIn(service, [this] { scheduler.reset(); });
        FrameworkTest::TearDown();
    }

    bool seen(std::string const& e)
    {
        // Matches whole entries, and also those logged before the call: only clear makes an old
        // entry stop counting.
        return fwtest::waitUntil(
            [&]
            {
                for (auto const& x : log.get())
                    if (x == e)
                        return true;
                return false;
            },
            10000);
    }
    // Which of the tags have started once the service thread is idle.
    std::vector<std::string> started()
    {
        // The first empty job waits behind work already queued for the thread, the second behind
        // work which that work queued in turn.
        runIn(service, [] {});
        runIn(service, [] {});
        std::vector<std::string> s;
        // rfind with position 0 tests for the prefix, and substr(6) drops it: "start p0" gives
        // "p0". The tags come in the order of starting, not of the list.
        for (auto const& x : log.get())
            if (x.rfind("start ", 0) == 0)
                s.push_back(x.substr(6));
        return s;
    }
    // Must run in the service thread, where the list changes. The result is null once the process
    // has left the list.
    CProcess* find(std::string const& name)
    {
        for (CProcess* p : scheduler->getProcesses())
            if (p->getName() == CZyString(name.c_str()))
                return p;
        return nullptr;
    }
    void finish(std::string const& name)
    {
        // The name must belong to a process still in the list, as the result of find is used
        // directly.
        runIn(service, [&] { find(name)->done(true); });
    }

    unsigned short service = 32767;
    std::unique_ptr<CScheduler> scheduler;
    CTestProcess::SLog log;
};

TEST_F(SchedulerTest, AdmitsByMasksInTwoPasses)
{
    // A process has to wait while its exclusive mask meets either mask of an admitted one, or its
    // shared mask meets an exclusive one. In the row of default masks, 0x4FFFF has bit 0 in common
    // with 0x1 and bit 18 with 0x40000, so p1 and p2 wait; 0x80000 meets none of its bits, so p3
    // starts beside p0.
    struct
    {
        char const* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> masks; // shared, exclusive
        // The tags expected to start before any process has ended, in order of starting.
        std::vector<std::string> first;
    } const rows[] = {
        {"disjoint exclusive masks", {{0u, 0x1u}, {0u, 0x2u}}, {"p0", "p1"}},
        {"shared against exclusive", {{0x4u, 0u}, {0u, 0x4u}}, {"p0"}},
        {"exclusive against shared", {{0u, 0x4u}, {0x4u, 0u}}, {"p0"}},
        {"readers share", {{0x40u, 0u}, {0x40u, 0u}, {0x40u, 0x1u}}, {"p0", "p1", "p2"}},
        {"default masks exclude", {{0u, 0x4FFFFu}, {0u, 0x1u}, {0x40000u, 0u}, {0u, 0x80000u}}, {"p0", "p3"}},
        {"a later one overtakes", {{0u, 0x1u}, {0u, 0x1u}, {0u, 0x2u}}, {"p0", "p2"}},
    };
    for (auto const& r : rows)
    {
        SCOPED_TRACE(r.what);
        // The tags p0, p1 and so on repeat in each row, so entries of the row before would count
        // as starts of this one.
        log.clear();
        runIn(service,
              [&]
              {
                  for (std::size_t i = 0; i < r.masks.size(); ++i)
                      scheduler->add(
                          new CTestProcess(log, "p" + std::to_string(i), r.masks[i].first, r.masks[i].second));
                  // Admitted only: nothing starts inside add.
                  for (CProcess* p : scheduler->getProcesses())
                      EXPECT_NE(CProcess::RUNNING, p->getState());
              });
        EXPECT_EQ(r.first, started());
        // Ending the first lets the rest in, in list order.
        finish("p0");
        ASSERT_TRUE(seen("delete p0"));
        // Everything left fits beside what still runs.
        EXPECT_TRUE(fwtest::waitUntil([&] { return started().size() == r.masks.size(); }, 10000));
        // Empties the scheduler for the next row. The loop relies on done taking the process out
        // of the list before it returns; otherwise front would stay the same.
        runIn(service,
              [&]
              {
                  while (!scheduler->getProcesses().empty())
                      scheduler->getProcesses().front()->done(true);
              });
    }
}

TEST_F(SchedulerTest, ProcessFrameTimeOutsAndEnd)
{
    runIn(service,
          [&]
          {
              // The exclusive masks 0x1 and 0x2 are disjoint, so both processes run side by side
              // and neither waits for the other's end.
              scheduler->add(new CTestProcess(log, "never", 0u, 0x1u, 0u));
              scheduler->add(new CTestProcess(log, "timed", 0u, 0x2u, 3000u));
          });
    ASSERT_TRUE(seen("start never"));
    // The test never calls done for this process: the failure comes from its timeout alone.
    ASSERT_TRUE(seen("failed timed"));
    ASSERT_TRUE(seen("delete timed"));
    bool neverRuns = false;
    // A timeout of 0 means no timer at all. The null check also shows that the process is still
    // listed after the other one failed.
    runIn(service, [&] { neverRuns = find("never") != nullptr && !find("never")->isTimerRunning(); });
    EXPECT_TRUE(neverRuns);
    finish("never");
    ASSERT_TRUE(seen("done never"));

    // Without OnDone the process deletes itself after the error.
    runIn(service,
          [&]
          {
              // Never added to the scheduler, so nothing else owns it; p must not be used after
              // done.
              CTestProcess* p = new CTestProcess(log, "alone", 0u, 0u);
              p->start();
              p->done(true);
          });
    EXPECT_TRUE(seen("delete alone"));
}
} // namespace
